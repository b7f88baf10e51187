// The glTF reader on every input, as a .gltf file (JSON).
#include "Filters/Model/KwImport_GLTF/KwImportGLTF.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_GLTF_MODULE, CLSID_KwImportGLTF, data, size, "model.gltf");
  return 0;
}
