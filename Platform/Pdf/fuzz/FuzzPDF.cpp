// The PDF layer on every input: opened as the import filter opens a PDF, then every reading
// function on the document and its first pages (page tree, outline, information, fields, layers,
// boxes, drawing, content and annotations).
#include "Interfaces/testing/ReaderFuzzing.h"
#include "Platform/Pdf/tests/PdfFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kw::fuzz::InputFile file(data, size, ".pdf");
  (void)kw::pdftest::ExercisePdf(file.path());
  return 0;
}
