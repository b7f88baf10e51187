// The JPEG reader on every input.
#include "Filters/Raster/KwImport_Image/KwImportJPEG.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_IMAGE_MODULE, CLSID_KwImportJPEG, data, size, "image.jpg");
  return 0;
}
