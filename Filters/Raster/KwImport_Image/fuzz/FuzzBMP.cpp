// The bitmap reader on every input.
#include "Filters/Raster/KwImport_Image/KwImportBMP.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_IMAGE_MODULE, CLSID_KwImportBMP, data, size, "image.bmp");
  return 0;
}
