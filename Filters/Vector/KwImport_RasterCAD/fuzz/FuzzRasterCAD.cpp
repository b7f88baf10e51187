// The RasterCAD workspace reader on every input (its companions are not there).
#include "Filters/Vector/KwImport_RasterCAD/KwImportRasterCAD.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_RASTERCAD_MODULE, CLSID_KwImportRasterCAD, data, size, "site.ref");
  return 0;
}
