// The VC5 drawing reader on every input.
#include "Filters/Vector/KwImport_VC5/KwImportVC5.h"
#include "Interfaces/testing/ReaderFuzzing.h"

// The engine objects the reader creates by ProgID (layers, pen tables) come from the stand-in.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kw::fuzz::RegisterFakeEngineObjects(KWFAKEENGINEOBJECTS_MODULE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_VC5_MODULE, CLSID_KwImportVC5, data, size, "drawing.vc5");
  return 0;
}
