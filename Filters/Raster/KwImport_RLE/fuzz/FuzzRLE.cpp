// The Intergraph run-length reader on every input.
#include "Filters/Raster/KwImport_RLE/KwImportRLE.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kw::fuzz::LoadWithFilter(KWIMPORT_RLE_MODULE, CLSID_KwImportRLE, data, size, "image.rle");
  return 0;
}
