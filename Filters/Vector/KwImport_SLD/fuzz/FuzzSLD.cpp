// The AutoCAD slide reader on every input.
#include "Filters/Vector/KwImport_SLD/KwImportSLD.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_SLD_MODULE, CLSID_KwImportSLD, data, size, "slide.sld");
  return 0;
}
