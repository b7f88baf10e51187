// The Photoshop reader on every input.
#include "Filters/Raster/KwImport_PSD/KwImportPSD.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_PSD_MODULE, CLSID_KwImportPSD, data, size, "image.psd");
  return 0;
}
