// The TGA reader on every input, as a file named .tga (it claims files by their name).
#include "Filters/Raster/KwImport_TGA/KwImportTGA.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_TGA_MODULE, CLSID_KwImportTGA, data, size, "image.tga");
  return 0;
}
