// The X window dump reader on every input.
#include "Filters/Raster/KwImport_XWD/KwImportXWD.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_XWD_MODULE, CLSID_KwImportXWD, data, size, "image.xwd");
  return 0;
}
