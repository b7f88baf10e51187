// The settings file reader (INI profiles) on every input: every section and key read, and a value
// written into the text.
#include "Interfaces/testing/ReaderFuzzing.h"
#include "Platform/Profile/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kw::fuzz::InputFile file(data, size, ".ini");
  int sections = 0;
  for (const std::string& section : kw::GetProfileSectionNames(file.path())) {
    if (++sections > 16) break;
    (void)kw::GetProfileSection(file.path(), section);
    int keys = 0;
    for (const std::string& key : kw::GetProfileKeyNames(file.path(), section)) {
      if (++keys > 16) break;
      (void)kw::GetProfileString(file.path(), section, key, "");
      (void)kw::GetProfileInt(file.path(), section, key, 0);
    }
  }
  (void)kw::ProfileTextWithValue(std::string_view(reinterpret_cast<const char*>(data), size), "STREAMING", "TimeOut",
                                 "60");
  return 0;
}
