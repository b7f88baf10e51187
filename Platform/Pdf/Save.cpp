// Writing the output document: the page content, the embedded font subsets, then the file,
// complete or not at all.
#include "Platform/Pdf/Instance.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace kw::pdf {

// Called by pdfEndPage while the page is still open.
int FinishOpenPage(PDF* pdf) {
  if (!pdf->writer || !pdf->pageNumber) return 1;
  if (pdf->writer->appearance) {  // an appearance left open is dropped
    pdf->writer->appearance.reset();
    pdf->writer->appearanceAnnot = -1;
  }
  return FlushPageCanvas(pdf);
}

}  // namespace kw::pdf

int pdfOpenOutputFileW(PDF* pdf, const char16_t* outputPath) {
  if (!pdf || !outputPath) return PDF_E_INVALID_ARGUMENT;
  try {
    pdf->outputPath = kw::Utf16ToUtf8(outputPath);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  return 1;
}

int pdfCloseFile(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  int result = 1;
  if (pdf->pageNumber) result = pdfEndPage(pdf);
  if (result >= 0) result = EmbedFonts(pdf);
  if (result >= 0 && pdf->outputPath.empty()) result = PDF_E_INVALID_ARGUMENT;
  if (result >= 0) {
    // MuPDF may still read the import file lazily, and the output may replace it: the document is
    // written beside the target and renamed over it only when complete.
    auto output = kw::AtomicFile::Create(pdf->outputPath);
    if (!output) {
      result = PDF_E_FILE;
    } else {
      fz_context* ctx = pdf->ctx;
      pdf_write_options options = pdf_default_write_options;
      options.do_compress = 1;
      options.do_compress_images = 1;
      options.do_compress_fonts = 1;
      options.do_garbage = 1;
      ApplyEncryption(pdf, options);
      const std::string& path = output->tempPath();
      result = MuTry(ctx, PDF_E_FILE, [&] { pdf_save_document(ctx, pdf->out.get(), path.c_str(), &options); });
      if (!result) result = output->Commit() ? 1 : PDF_E_FILE;
    }
  }
  pdf->Close();
  return result;
}
