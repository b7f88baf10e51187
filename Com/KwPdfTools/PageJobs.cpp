// Merge, split, single-page extraction and crop.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Com/KwPdfTools/PdfJobs.h"
#include "Common/Paths.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/Utf.h"
#include "Platform/System/Addresses.h"

namespace kw::pdftools {
namespace {

// A new instance with an empty output document that pdfCloseFile writes to `output`, and `input`
// open for import: E_FAIL when it cannot be opened, E_ACCESSDENIED when its permissions restrict
// anything, since its pages would go into files without its protection (no owner password is ever
// given here).
Result<pdf::Handle> OpenForCopy(const std::string& input, const std::string& output) {
  Result<pdf::Handle> opened = pdf::Open(input, pdf::OpenOptions().WithoutPages().WritingTo(output));
  if (opened && !pdf::Permits(opened->get(), pdf::Change::kProtection)) return std::errc::permission_denied;
  return opened;
}

HRESULT OpenFailure(const std::error_code& error) {
  return error == std::errc::permission_denied ? E_ACCESSDENIED : E_FAIL;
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
    if (!pdf::Permits(pdf.get(), pdf::Change::kProtection)) return E_ACCESSDENIED;
    const int first = pdfGetPageCount(pdf.get()) + 1;
    // Files added without a page list (in a batch that has some) are merged whole.
    static const std::vector<int> kAllPages{-1};
    const std::vector<int>& list = usesPageLists && i < pageLists.size() ? pageLists[i] : kAllPages;
    if (HRESULT hr = CopyPages(pdf.get(), list); FAILED(hr)) return hr;
    if (addLabels && !usesPageLists && i < labels.size() && pdfGetPageCount(pdf.get()) >= first) {
      const std::u16string label = kw::Utf8ToUtf16(labels[i]);
      if (pdfAddPageLabelW(pdf.get(), first, plfNone, label.c_str(), 0) < 0) return E_FAIL;
    }
    if (pdfCloseImportFile(pdf.get()) < 0) return E_FAIL;
  }
  if (pdfGetPageCount(pdf.get()) <= 0) return E_FAIL;  // nothing to write: every page list was empty
  return pdfCloseFile(pdf.get()) < 0 ? E_FAIL : S_OK;
}

namespace {

// The outputs of a split: written one after the other from the one open input, each under its own
// name, and committed together when all are written (nothing appears when one fails).
class SplitOutputs {
 public:
  explicit SplitOutputs(PDF* source) : source_(source) { pdf::WriteOutputsInto(source_, &batch_); }
  SplitOutputs(const SplitOutputs&) = delete;
  SplitOutputs& operator=(const SplitOutputs&) = delete;
  ~SplitOutputs() {
    pdf::WriteOutputsInto(source_, nullptr);
    // A commit that failed part-way takes back what it renamed.
    if (!committed_)
      for (const auto& file : batch_.committed()) std::remove(file.c_str());
  }

  bool Start(const std::string& name) {
    pages_ = 0;
    return pdfCreateNewPDFA(source_, name.c_str()) >= 0;
  }
  bool Add(int page) { return pdfImportPageEx(source_, page, 1.0, 1.0) > 0 && ++pages_ > 0; }
  bool Close() { return pdf::CloseOutput(source_) > 0; }
  int pages() const { return pages_; }
  bool Commit() { return committed_ = static_cast<bool>(batch_.Commit()); }

 private:
  PDF* source_;
  AtomicFileBatch batch_;
  int pages_ = 0;
  bool committed_ = false;
};

// The input open once for a split, and its page count; E_FAIL for a file without pages.
HRESULT OpenSplitInput(const std::string& input, pdf::Handle& source, int& count) {
  Result<pdf::Handle> opened = OpenForCopy(input, {});
  if (!opened) return OpenFailure(opened.error());
  source = std::move(*opened);
  count = pdfGetInPageCount(source.get());
  return count > 0 ? S_OK : E_FAIL;
}

// The size of page `page` of the open input written alone into a temporary file, which is removed.
std::optional<std::uint32_t> WrittenPageSize(PDF* pages, int page) {
  Result<TempFile> file = TempFile::Create(TempFolder(), "kwp", ".pdf");
  if (!file) return std::nullopt;
  file->Close();
  if (pdfCreateNewPDFA(pages, file->path().c_str()) < 0 || pdfImportPageEx(pages, page, 1.0, 1.0) < 0 ||
      pdf::CloseOutput(pages) < 0)
    return std::nullopt;
  return FileSizeOfPath(Utf8ToUtf16(file->path()).c_str());
}

// An output name of a split by size: the prefix, the number as three digits and the suffix, a bare
// name confined to `folder`.
std::optional<std::string> SizedSplitName(const std::string& folder, const std::string& prefix,
                                          const std::string& suffix, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  auto path = kw::ResolveNameInside(folder, prefix + digits + suffix + ".pdf");
  if (!path) return std::nullopt;
  return *path;
}

}  // namespace

HRESULT SplitPdf(const std::string& input, const std::string& folder, const std::string& label, long pagesPerFile) {
  std::string base(kw::FileNameOfPathA(input));
  base = base.substr(0, base.find('.'));
  pdf::Handle source;
  int count = 0;
  if (HRESULT hr = OpenSplitInput(input, source, count); FAILED(hr)) return hr;
  const int perFile = pagesPerFile > 0 ? static_cast<int>(std::min<long>(pagesPerFile, count)) : count;
  SplitOutputs outputs(source.get());
  for (int first = 1, number = 1; first <= count; first += perFile, ++number) {
    auto name = SplitName(folder, base, label, number);
    if (!name) return E_INVALIDARG;
    if (!outputs.Start(*name)) return E_FAIL;
    for (int page = first; page < first + perFile && page <= count; ++page)
      if (!outputs.Add(page)) return E_FAIL;
    if (!outputs.Close()) return E_FAIL;
  }
  return outputs.Commit() ? S_OK : E_FAIL;
}

HRESULT SplitPdfBySize(const std::string& input, const std::string& folder, std::uint32_t sizeLimit,
                       const std::string& prefix, const std::string& suffix) {
  pdf::Handle source;
  int count = 0;
  if (HRESULT hr = OpenSplitInput(input, source, count); FAILED(hr)) return hr;
  // The pages are measured through an instance of their own, so that the output stays open.
  Result<pdf::Handle> measure = OpenForCopy(input, {});
  if (!measure) return OpenFailure(measure.error());
  SplitOutputs outputs(source.get());
  int number = 1;
  std::uint64_t bytes = 0;
  auto name = SizedSplitName(folder, prefix, suffix, number);
  if (!name) return E_INVALIDARG;
  if (!outputs.Start(*name)) return E_FAIL;
  for (int page = 1; page <= count; ++page) {
    const std::optional<std::uint32_t> size = WrittenPageSize(measure->get(), page);
    if (!size) return E_FAIL;
    if (bytes + *size >= sizeLimit && outputs.pages() > 0) {
      if (!outputs.Close()) return E_FAIL;
      name = SizedSplitName(folder, prefix, suffix, ++number);
      if (!name) return E_INVALIDARG;
      if (!outputs.Start(*name)) return E_FAIL;
      bytes = 0;
    }
    if (!outputs.Add(page)) return E_FAIL;
    bytes += *size;
  }
  if (!outputs.Close()) return E_FAIL;
  return outputs.Commit() ? S_OK : E_FAIL;
}

HRESULT ExtractPdfPage(const std::string& input, const std::string& output, long page) {
  if (output.empty()) return E_FAIL;
  Result<pdf::Handle> opened = OpenForCopy(input, output);
  if (!opened) return OpenFailure(opened.error());
  const pdf::Handle& pdf = *opened;
  const int count = pdfGetInPageCount(pdf.get());
  if (count < 0) return E_FAIL;
  if (page < 0 || page >= count) return E_INVALIDARG;
  if (pdfImportPageEx(pdf.get(), static_cast<int>(page) + 1, 1.0, 1.0) < 0) return E_FAIL;
  return pdfCloseFile(pdf.get()) < 0 ? E_FAIL : S_OK;
}

HRESULT ExtractPdfPageUnchecked(const std::string& input, const std::string& output, long page) {
  // The page number is tested after all: a page the file does not have is E_INVALIDARG.
  return ExtractPdfPage(input, output, page);
}

std::uint32_t FileSizeOfPath(const char16_t* path) {
  if (!path) return 0;
  struct stat status {};
  if (::stat(Utf16ToUtf8(path).c_str(), &status) != 0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size));
}

std::u16string AppendPathPart(std::u16string_view folder, std::u16string_view name) {
  const bool web = IsUrlAddress(folder);
  const char16_t separator = web ? u'/' : u'\\';
  std::u16string path(folder);
  if (path.empty() || path.back() != separator) path += separator;
  path += name;
  return path;
}

HRESULT CropPdfPage(const std::string& file, long page, double xmin, double ymin, double xmax, double ymax) {
  Result<pdf::Handle> opened = pdf::Open(file, pdf::OpenOptions().WritingTo(file));
  if (!opened) return pdf::ResultOf(opened.error()) == PDF_E_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  const pdf::Handle& pdf = *opened;
  if (!pdf::Permits(pdf.get(), pdf::Change::kContent)) return E_ACCESSDENIED;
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
  // A signed file keeps its signatures: the new box is appended, or the file stays as it was.
  pdfSetKeepSignatures(pdf.get(), 1);
  // The file is replaced only when the changed one is complete.
  const int written = pdfCloseFile(pdf.get());
  return written < 0 ? FailureOf(written) : S_OK;
}

}  // namespace kw::pdftools
