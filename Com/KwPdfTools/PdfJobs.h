// The PDF jobs of the component that work on files alone: merge, split, page extraction and crop,
// PDF/A conformance, protection, signing and optimisation. Every output is written under a
// temporary name and renamed into place; a job that fails writes no output and leaves its inputs
// as they were.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Com/Types.h"
#include "Platform/Pdf/Pdf.h"

namespace kw::pdftools {

// The merge batch between PDFMergeStart and PDFMergeClose: files, their labels and page lists
// paired by position.
struct MergeBatch {
  std::vector<std::string> files;
  std::vector<std::string> labels;
  std::vector<std::vector<int>> pageLists;  // pages from 1; -1 first: every page
  bool usesPageLists = false;

  void Clear() { *this = MergeBatch(); }
  // `text` is one file, or several separated by ';' (unless it begins with ';'); each is labelled
  // with its file name.
  void Add(const std::string& text);
  void Add(const std::string& file, const std::string& label);
  // The file must exist; E_FAIL otherwise. The pages are numbers separated by ';' or ','.
  HRESULT AddWithPages(const std::string& file, const std::string& pages);
  // Writes the merged file; E_FAIL for an empty batch or an input that cannot be read,
  // E_INVALIDARG for a page list naming a page the file does not have.
  HRESULT Close(const std::string& output, bool addLabels) const;
};

// Merge, split and extraction open each input once and refuse (E_ACCESSDENIED, nothing written) an
// input whose permissions forbid changing it; the pages they copy keep their annotations, the
// form fields of their widgets, the layers and the bookmarks that point into them.
HRESULT SplitPdf(const std::string& input, const std::string& folder, const std::string& label, long pagesPerFile);
// Splits into files named prefix, number from 1 as three digits, suffix and ".pdf" in `folder`: a
// file is closed before the page whose size, written alone, would bring it to `sizeLimit` bytes or
// more, unless it holds no page yet.
HRESULT SplitPdfBySize(const std::string& input, const std::string& folder, std::uint32_t sizeLimit,
                       const std::string& prefix, const std::string& suffix);
HRESULT ExtractPdfPage(const std::string& input, const std::string& output, long page);
// The same: the page number is tested all the same (a page the file lacks gives E_INVALIDARG).
HRESULT ExtractPdfPageUnchecked(const std::string& input, const std::string& output, long page);
HRESULT CropPdfPage(const std::string& file, long page, double xmin, double ymin, double xmax, double ymax);

// `type` is a tagKWPDFCONFORM value; what was changed or left goes to `log`, one line each. The
// log stays empty (no value) only when the input cannot be opened.
HRESULT ConformPdf(const std::string& input, long type, const std::string& output,
                   std::optional<std::vector<std::string>>& log);

// The encryption of PDFProtect and PDFSignEx: passwords, key length and restrictions (Pdf.h).
struct Protection {
  std::string openPassword, ownerPassword;
  long keyLength = 0;
  long restrictions = 0;
  ~Protection();
};
HRESULT ProtectPdf(const std::string& input, const std::string& output, const Protection& protection);

// A visible signature field: its box on page 1 in top-down page coordinates, and the texts it shows.
struct SignatureField {
  double x1, y1, x2, y2;
  std::string reason, location;
};
HRESULT SignPdf(const std::string& input, const std::string& output, const std::string& certFile,
                const std::string& certPassword, const std::optional<SignatureField>& field,
                const std::optional<Protection>& protection);

HRESULT OptimizePdf(const std::string& input, const std::string& output, uint32_t flags,
                    const PdfOptimizeParams& params);

// The low 32 bits of the file's size; 0 for a null path or a file whose size cannot be read.
std::uint32_t FileSizeOfPath(const char16_t* path);
// The folder and the name joined by '/' when the folder begins with "http" or "HTTP", by '\'
// otherwise; no separator is doubled at the folder's end.
std::u16string AppendPathPart(std::u16string_view folder, std::u16string_view name);

// The result of a job for a PDF_E_... failure of the PDF layer: E_ACCESSDENIED when the file does
// not grant the change (its permissions, or a certification that allows no changes), E_FAIL
// otherwise (a change that would break its signatures among them).
inline HRESULT FailureOf(int result) { return result == PDF_E_ACCESS_DENIED ? E_ACCESSDENIED : E_FAIL; }

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret);

}  // namespace kw::pdftools
