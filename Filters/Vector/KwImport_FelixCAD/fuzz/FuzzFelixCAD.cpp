// The FelixCAD reader on every input.
#include "Filters/Vector/KwImport_FelixCAD/KwImportFelixCAD.h"
#include "Interfaces/testing/ReaderFuzzing.h"

// The engine objects the reader creates by ProgID (layers, pen tables) come from the stand-in.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kw::fuzz::RegisterFakeEngineObjects(KWFAKEENGINEOBJECTS_MODULE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_FELIXCAD_MODULE, CLSID_KwImportFelixCAD, data, size, "drawing.flx");
  return 0;
}
