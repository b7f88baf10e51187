// The PDF reader on every input, as a file: its pages' content turned into vector blocks, and the
// outline, links, information and layers it hands over.
#include "Filters/Document/KwImport_PDF/KwImportPDF.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kw::fuzz::InputFile file(data, size, ".pdf");
  kw::fuzz::LoadPages(kw::fuzz::FilterOf(KWIMPORT_PDF_MODULE, CLSID_KwImportPDF),
                      kw::testing::FakeDataObject::FromFile(file.path()));
  return 0;
}
