// The Sun raster reader on every input.
#include "Filters/Raster/KwImport_RAS/KwImportRAS.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_RAS_MODULE, CLSID_KwImportRAS, data, size, "image.ras");
  return 0;
}
