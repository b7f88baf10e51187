// The Intergraph type 2 and 27 reader on every input.
#include "Filters/Raster/KwImport_RGB/KwImportRGB.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_RGB_MODULE, CLSID_KwImportRGB, data, size, "image.rgb");
  return 0;
}
