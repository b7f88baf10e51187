// The RND reader on every input.
#include "Filters/Vector/KwImport_RND/KwImportRND.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_RND_MODULE, CLSID_KwImportRND, data, size, "drawing.rnd");
  return 0;
}
