// The archive library on every input, as FileListZIP and FileExtractStream use it: opened, every
// entry listed and extracted into a folder of its own.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Interfaces/testing/ReaderFuzzing.h"
#include "Platform/Archive/KwArchive.h"

namespace {

// Loaded() fills these by position, so a field added or moved here needs the same change in its
// initialiser.
struct Library {
  kw::archive::OpenArchiveFn open;
  kw::archive::GetNumberOfFilesFn count;
  kw::archive::GetFileInfoFn info;
  kw::archive::ExtractToFileFn extract;
  kw::archive::CloseArchiveFn close;
};

template <class Fn>
Fn Symbol(void* module, const char* name) {
  void* symbol = dlsym(module, name);
  // A missing entry point ends the run at once; a null pointer would otherwise crash later and
  // look like a finding on some input.
  if (symbol == nullptr) std::abort();
  return reinterpret_cast<Fn>(symbol);
}

const Library& Loaded() {
  // The static initialiser runs on the first input only. The module is never closed, so the
  // pointers stay valid for all later inputs.
  static const Library library = [] {
    void* module = dlopen(KWARCHIVE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) std::abort();
    return Library{Symbol<kw::archive::OpenArchiveFn>(module, kw::archive::kOpenArchive),
                   Symbol<kw::archive::GetNumberOfFilesFn>(module, kw::archive::kGetNumberOfFiles),
                   Symbol<kw::archive::GetFileInfoFn>(module, kw::archive::kGetFileInfo),
                   Symbol<kw::archive::ExtractToFileFn>(module, kw::archive::kExtractToFile),
                   Symbol<kw::archive::CloseArchiveFn>(module, kw::archive::kCloseArchive)};
  }();
  return library;
}

// Widens byte by byte without decoding UTF-8, so the path must be ASCII to arrive unchanged.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Library& zip = Loaded();
  const kw::fuzz::InputFile file(data, size, ".zip");
  const std::int32_t archive = zip.open(Wide(file.path()).c_str());
  if (archive == 0) return 0;
  std::string folder = file.path() + ".d";
  std::filesystem::create_directory(folder);
  const std::int32_t entries = zip.count(archive);
  // The library accepts up to 65536 entries; stopping at 16 bounds the time one input can take.
  for (std::int32_t index = 0; index < entries && index < 16; ++index) {
    char16_t name[260];
    std::int32_t flag = 0, bytes = 0, time = 0;
    zip.info(archive, index, name, 260, &flag, &bytes, &time);
    // The same target name serves each regular entry, so from the second one on extraction also
    // goes through replacing an existing file.
    if (flag == 0) zip.extract(archive, index, Wide(folder).c_str(), u"entry");
  }
  zip.close(archive);
  std::filesystem::remove_all(folder);
  return 0;
}
