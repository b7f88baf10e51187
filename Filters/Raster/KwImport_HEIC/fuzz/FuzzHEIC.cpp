// The HEIC reader on every input.
#include "Filters/Raster/KwImport_HEIC/KwImportHEIC.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_HEIC_MODULE, CLSID_KwImportHEIC, data, size, "image.heic");
  return 0;
}
