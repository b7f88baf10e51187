// Merge, split, single-page extraction and crop.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "Com/KwPdfTools/PdfJobs.h"
#include "Common/Paths.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/Utf.h"

namespace kw::pdftools {
namespace {

// A new instance with an empty output document that pdfCloseFile writes to `output`, and `input`
// open for import; null when either fails.
pdf::Handle OpenForCopy(const std::string& input, const std::string& output) {
  Result<pdf::Handle> opened = pdf::Open(input, pdf::OpenOptions().WithoutPages().WritingTo(output));
  return opened ? std::move(*opened) : nullptr;
}

// Reads "2,1;3" as 2, 1, 3: each piece a decimal number with an optional sign, reading stops at
// the first other character, no digits give 0.
std::vector<int> ParsePageList(const std::string& text) {
  std::vector<int> pages;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(";,", start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pages.push_back(static_cast<int>(std::strtol(piece.c_str(), nullptr, 10)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pages;
}

// Copies the pages of `list` (every page for -1 first) of the open import file to the end of the
// output document; E_INVALIDARG for a page it does not have.
HRESULT CopyPages(PDF* pdf, const std::vector<int>& list) {
  const int count = pdfGetInPageCount(pdf);
  if (count < 0) return E_FAIL;
  if (!list.empty() && list.front() == -1) {
    for (int page = 1; page <= count; ++page)
      if (pdfImportPageEx(pdf, page, 1.0, 1.0) < 0) return E_FAIL;
    return S_OK;
  }
  for (int page : list) {
    if (page < 1 || page > count) return E_INVALIDARG;
    if (pdfImportPageEx(pdf, page, 1.0, 1.0) < 0) return E_FAIL;
  }
  return S_OK;
}

// An output name of a split, a bare name confined to `folder`.
std::optional<std::string> SplitName(const std::string& folder, const std::string& base, const std::string& label,
                                     int number) {
  const std::string name = base + (label.empty() ? "" : "_" + label) + "_" + std::to_string(number) + ".pdf";
  auto path = kw::ResolveNameInside(folder, name);
  if (!path) return std::nullopt;
  return *path;
}

}  // namespace

void MergeBatch::Add(const std::string& text) {
  if (text.find(';') == std::string::npos || text.front() == ';') {
    Add(text, std::string(kw::FileNameOfPathA(text)));
    return;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const std::string file = text.substr(start, end - start);
      Add(file, std::string(kw::FileNameOfPathA(file)));
    }
    start = end + 1;
  }
}

void MergeBatch::Add(const std::string& file, const std::string& label) {
  files.push_back(file);
  labels.push_back(label);
}

HRESULT MergeBatch::AddWithPages(const std::string& file, const std::string& pages) {
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) return E_FAIL;
  files.push_back(file);
  pageLists.push_back(ParsePageList(pages));
  usesPageLists = true;
  return S_OK;
}

HRESULT MergeBatch::Close(const std::string& output, bool addLabels) const {
  if (files.empty() || output.empty()) return E_FAIL;
  Result<pdf::Handle> created = pdf::Create(output);
  if (!created) return E_FAIL;
  const pdf::Handle& pdf = *created;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].empty()) continue;
    // An input that cannot be read fails the merge rather than leaving a hole in it.
    if (pdfOpenImportFileA(pdf.get(), files[i].c_str(), ptOpen, nullptr) < 0) return E_FAIL;
    const int first = pdfGetPageCount(pdf.get()) + 1;
    // Files added without a page list (in a batch that has some) are merged whole.
    static const std::vector<int> kAllPages{-1};
    const std::vector<int>& list = usesPageLists && i < pageLists.size() ? pageLists[i] : kAllPages;
    if (HRESULT hr = CopyPages(pdf.get(), list); FAILED(hr)) return hr;
    if (addLabels && !usesPageLists && i < labels.size() && pdfGetPageCount(pdf.get()) >= first) {
      const std::u16string label = kw::Utf8ToUtf16(labels[i]);
      if (pdfAddPageLabelW(pdf.get(), first, plfNone, label.c_str(), 0) < 0) return E_FAIL;
    }
    pdfCloseImportFile(pdf.get());
  }
  if (pdfGetPageCount(pdf.get()) <= 0) return E_FAIL;  // nothing to write: every page list was empty
  return pdfCloseFile(pdf.get()) < 0 ? E_FAIL : S_OK;
}

HRESULT SplitPdf(const std::string& input, const std::string& folder, const std::string& label, long pagesPerFile) {
  std::string base(kw::FileNameOfPathA(input));
  base = base.substr(0, base.find('.'));
  pdf::Handle source = OpenForCopy(input, {});
  if (!source) return E_FAIL;
  const int count = pdfGetInPageCount(source.get());
  if (count <= 0) return E_FAIL;
  const int perFile = pagesPerFile > 0 ? static_cast<int>(std::min<long>(pagesPerFile, count)) : count;
  std::vector<std::string> written;
  auto undo = [&](HRESULT hr) {
    for (const auto& file : written) std::remove(file.c_str());
    return hr;
  };
  for (int first = 1, number = 1; first <= count; first += perFile, ++number) {
    auto name = SplitName(folder, base, label, number);
    if (!name) return undo(E_INVALIDARG);
    pdf::Handle part = OpenForCopy(input, *name);
    if (!part) return undo(E_FAIL);
    for (int page = first; page < first + perFile && page <= count; ++page)
      if (pdfImportPageEx(part.get(), page, 1.0, 1.0) < 0) return undo(E_FAIL);
    if (pdfCloseFile(part.get()) < 0) return undo(E_FAIL);
    written.push_back(*name);
  }
  return S_OK;
}

HRESULT ExtractPdfPage(const std::string& input, const std::string& output, long page) {
  pdf::Handle pdf = OpenForCopy(input, output);
  if (!pdf || output.empty()) return E_FAIL;
  const int count = pdfGetInPageCount(pdf.get());
  if (count < 0) return E_FAIL;
  if (page < 0 || page >= count) return E_INVALIDARG;
  if (pdfImportPageEx(pdf.get(), static_cast<int>(page) + 1, 1.0, 1.0) < 0) return E_FAIL;
  return pdfCloseFile(pdf.get()) < 0 ? E_FAIL : S_OK;
}

HRESULT CropPdfPage(const std::string& file, long page, double xmin, double ymin, double xmax, double ymax) {
  Result<pdf::Handle> opened = pdf::Open(file, pdf::OpenOptions().WritingTo(file));
  if (!opened) return pdf::ResultOf(opened.error()) == PDF_E_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  const pdf::Handle& pdf = *opened;
  PdfPage* handle = page >= 0 && page < INT32_MAX ? pdfGetPageObject(pdf.get(), static_cast<int>(page) + 1) : nullptr;
  if (!handle) return S_OK;  // no such page: the file stays as it is
  const PdfFloatRect box{static_cast<float>(xmin), static_cast<float>(ymax), static_cast<float>(xmax),
                         static_cast<float>(ymin)};
  // A box without area is refused and the file stays as it is; a page that cannot be changed (a
  // damaged file) is a failure.
  const bool hasArea = std::isfinite(xmin) && std::isfinite(ymin) && std::isfinite(xmax) && std::isfinite(ymax) &&
                       box.Left != box.Right && box.Bottom != box.Top;
  if (!hasArea) return S_OK;
  if (!pdfSetPageBBox(handle, pbMediaBox, &box)) return E_FAIL;
  // The file is replaced only when the changed one is complete.
  return pdfCloseFile(pdf.get()) < 0 ? E_FAIL : S_OK;
}

}  // namespace kw::pdftools
