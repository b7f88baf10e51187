// The ESP reader on every input.
#include "Filters/Raster/KwImport_ESP/KwImportESP.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_ESP_MODULE, CLSID_KwImportESP, data, size, "image.esp");
  return 0;
}
