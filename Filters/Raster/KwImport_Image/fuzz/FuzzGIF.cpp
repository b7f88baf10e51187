// The GIF reader on every input.
#include "Filters/Raster/KwImport_Image/KwImportGIF.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_IMAGE_MODULE, CLSID_KwImportGIF, data, size, "image.gif");
  return 0;
}
