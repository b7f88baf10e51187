// The VEC reader on every input.
#include "Filters/Vector/KwImport_VEC/KwImportVEC.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_VEC_MODULE, CLSID_KwImportVEC, data, size, "drawing.vec");
  return 0;
}
