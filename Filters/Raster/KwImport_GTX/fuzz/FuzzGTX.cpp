// The GTX reader on every input.
#include "Filters/Raster/KwImport_GTX/KwImportGTX.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_GTX_MODULE, CLSID_KwImportGTX, data, size, "image.gtx");
  return 0;
}
