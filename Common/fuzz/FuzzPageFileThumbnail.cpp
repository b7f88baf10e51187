// Page files as the server reads them (headers and the thumbnail), on every input.
#include "Common/PageFile.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kw::pagefile::ReadHeader(bytes);
  const kw::fuzz::InputFile file(data, size, ".kwc");
  (void)kw::ReadPageFileThumbnail(file.path());
  return 0;
}
