/*
 * Imports PDF files into the engine's document tree. OpenDocument checks the input, settles which
 * file path to use, tries to open it with the password setting and creates the contents node. The
 * first GetNode that loads then completes the import, asking for a password if needed, and puts
 * the document's attributes; each page is loaded when its node is first asked for. Pages are not
 * converted here: the page block receives the live PDF instance with sizes, links and layers. The
 * steps share pdf_, openResult_, pageCount_ and notOpened_, which together tell how far the import
 * has come.
 */
#include "Filters/Document/KwImport_PDF/KwImportPDF.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "Common/Text.h"
#include "Filters/Document/KwImport_PDF/PdfPageFrame.h"
#include "Filters/Document/KwImport_PDF/PdfPageVectors.h"
#include "Interfaces/KwLinkCom.h"
#include "Interfaces/NelEngine.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Activation.h"
#include "Platform/System/Files.h"
#include "Platform/System/Utf.h"
#include "Platform/System/Addresses.h"

using kw::Bstr;
using kw::ComPtr;
using kw::Variant;
using kw::filter::PutAttribute;
using kw::pdffilter::kMostLayers;
using kw::pdffilter::PageFrame;
using kw::pdffilter::PointsToEngineUnits;

namespace {

constexpr std::size_t kHeaderBytes = 255;
constexpr std::size_t kCopyChunk = 64 * 1024;
// The kind the bookmark list is handed with each entry.
constexpr LONG kBookmarkKind = 6;
// With 72 points to the inch, a page 612 points wide is 612 / 72 * 600 = 5100 units wide.
constexpr double kEngineUnitsPerInch = 600.0;

// The document information entries of SummaryInformation, in the order of their keys.
constexpr const char* kSummaryNames[] = {"Author", "Creator", "Keywords", "Producer", "Subject", "Title", "Company"};

template <class T>
HRESULT CreateEngineObject(const char* progId, ComPtr<T>& object) {
  return kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, T::iid, reinterpret_cast<void**>(&object));
}

Variant Dispatch(IDispatch* object) { return Variant(object); }

// Reads the first bytes of the stream (up to `bytes`); empty when the stream fails.
std::vector<BYTE> ReadHead(IStream* stream, std::size_t bytes) {
  std::vector<BYTE> head(bytes);
  std::size_t filled = 0;
  if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) return {};
  // A read may deliver fewer bytes than asked for, so the loop goes on until the buffer is full or
  // a read delivers none.
  while (filled < bytes) {
    ULONG read = 0;
    if (FAILED(stream->Read(head.data() + filled, ULONG(bytes - filled), &read))) return {};
    if (read == 0) break;
    filled += read;
  }
  head.resize(filled);
  return head;
}

struct NamedValue {
  const char* name;
  Variant value;
};

// Puts the values in order with one attribute class; the first failure ends it.
template <class Target>
HRESULT PutAll(Target* target, std::initializer_list<NamedValue> values, LONG type) {
  for (const NamedValue& entry : values) {
    if (HRESULT hr = PutAttribute(target, entry.name, entry.value, type); FAILED(hr)) return hr;
  }
  return S_OK;
}

std::u16string_view View(const char16_t* text, int length) {
  return text != nullptr && length > 0 ? std::u16string_view(text, std::size_t(length)) : std::u16string_view();
}

}  // namespace

namespace kw::pdffilter {

// Accepts a head whose first '%' starts "%PDF-", a digit, a point and a digit. For "abc%PDF-1.7"
// followed by more bytes, the leading "abc" is blanked and trimmed away, and version becomes
// "1.7". Heads of 30 bytes or fewer are refused, and version is changed only when the result is
// true.
bool IsPdfSignature(std::span<const BYTE> head, std::string& version) {
  const std::size_t count = std::min(head.size(), kHeaderBytes);
  if (count <= 30) return false;
  char text[kHeaderBytes + 1] = {};
  std::memcpy(text, head.data(), count);
  // Everything before the first '%' (the last byte read is not looked at) becomes blank.
  for (std::size_t i = 0; i + 1 < count && text[i] != '%'; ++i) text[i] = ' ';
  // The blanking also covered zero bytes before the '%', which would otherwise end the text for
  // strlen.
  if (std::strlen(text) <= 4) return false;
  const char* start = kw::TrimLeft(text);
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // The tests run left to right and stop at the first mismatch, so a signature cut off at the end
  // of the buffer is not read past its terminating zero.
  if (std::strncmp(start, "%PDF-", 5) != 0 || !digit(start[5]) || start[6] != '.' || !digit(start[7])) {
    return false;
  }
  version.assign(start + 5, 3);
  return true;
}

}  // namespace kw::pdffilter

// The page being loaded: its number, its frame and the annotations that may be links, copied
// while the page was open.
struct CKwImportPDF::Page {
  struct Annotation {
    int type;
    PdfRect rect;
    // Absent and empty are kept apart: AddLinks falls back to the author only when the contents
    // are absent, not when they are empty.
    std::optional<std::string> first, second;  // the author, the contents
    int destPage;
    int destType;
    PdfRect destPos;
    std::string target;
  };

  int number;
  PageFrame frame;
  std::vector<Annotation> annotations;
};

void CKwImportPDF::BuildSettingsTable(kw::filter::FilterSettings& table) {
  using Setting = kw::filter::FilterSetting;
  table["Password"] = Setting::Text(KW_SETTING_TEXT, password_);
  table["Bookmarks"] = Setting::Number(KW_SETTING_PAGE_NUMBER, bookmarks_);
  table["Hyperlinks"] = Setting::Number(KW_SETTING_PAGE_NUMBER, hyperlinks_);
  table["Layers"] = Setting::Number(KW_SETTING_PAGE_NUMBER, layers_);
}

HRESULT CKwImportPDF::OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* /*filters*/) {
  return kw::filter::Guarded([&] { return Open(dataObject, document); });
}

HRESULT CKwImportPDF::GetNode(VARIANT nodeSpec, BOOL load, IDispatch** nodeObject) {
  return kw::filter::Guarded([&] { return Node(nodeSpec, load, nodeObject); });
}

// ---- opening ----

HRESULT CKwImportPDF::Open(IKwDataObject* dataObject, IKwDocument* document) {
  // The input is checked before the reset below, so a refused input leaves a PDF opened earlier as
  // it was.
  if (dataObject == nullptr || document == nullptr) return E_POINTER;
  ComPtr<IUnknown> storage;
  if (FAILED(dataObject->get_Storage(&storage)) || !storage) {
    return Fail(E_FAIL, "The input has no storage");
  }
  KW_STORAGE_TYPE type = KW_STORAGE_NONE;
  ComPtr<IStream> stream = storage.As<IStream>();
  if (FAILED(dataObject->get_StorageType(&type)) || type != KW_STORAGE_STREAM || !stream) {
    return Fail(E_FAIL, "The input is not a stream");
  }
  Bstr storageName;
  if (FAILED(dataObject->get_StorageName(&storageName))) {
    return Fail(E_FAIL, "The input has no name");
  }
  std::string version;
  if (!kw::pdffilter::IsPdfSignature(ReadHead(stream.Get(), kHeaderBytes), version)) {
    return Fail(E_FAIL, "The file is not a PDF document");
  }

  // The PDF instance is released before the temporary copy it may have been opened from. Setting
  // notOpened_ makes the next loading GetNode run OpenPdfDocument for the new file.
  pdf_.reset();
  copy_ = {};
  notOpened_ = true;
  pageCount_ = 0;
  signed_ = false;
  links_.Reset();
  if (HRESULT hr = TakeSource(stream.Get(), storageName); FAILED(hr)) return hr;
  // A file that opens is imported at once, so that its page count is known; one that needs a
  // password waits for the first loading GetNode.
  OpenSource(password_.ToUtf8());
  // A password result is no failure here: pageCount_ stays 0, which tells OpenPdfDocument to open
  // the file again.
  if (openResult_ == 0) {
    if (HRESULT hr = CountPages(); FAILED(hr)) return hr;
  } else if (!kw::IsPdfPasswordResult(openResult_)) {
    return FailUnopened();
  }

  ComPtr<IDispatch> child;
  if (FAILED(document->CreateChild(Variant("Contents"), Variant(SHORT{KW_CONTENTS}), VARIANT_TRUE, nullptr, &child))) {
    return Fail(E_FAIL, "The document refused its contents node");
  }
  ComPtr<IKwContents> contents = child.As<IKwContents>();
  if (!contents) return Fail(E_FAIL, "The document's contents node is not a contents node");
  HRESULT hr = PutAttribute(document, "DocType", Variant(LONG{KW_DOC_PDF}), 2);
  if (SUCCEEDED(hr)) hr = PutAttribute(document, "Format", Variant("Adobe PDF " + version), 0);
  // The count is -1 until OpenPdfDocument puts the real one, even when the pages are already
  // counted.
  if (SUCCEEDED(hr)) hr = PutAttribute(contents.Get(), "TotalNodes", Variant(LONG{-1}), 0);
  if (FAILED(hr)) return hr;

  stream_ = stream;
  document_ = document;
  contents_ = contents;
  return S_OK;
}

// Sets sourcePath_, the path that OpenSource uses now and on a later retry. A storage name that is
// not a URL is taken as the path itself, and the stream is not read.
HRESULT CKwImportPDF::TakeSource(IStream* stream, const Bstr& storageName) {
  if (!kw::IsUrlAddress(storageName.View())) {
    sourcePath_ = storageName.View();
    return S_OK;
  }
  // A downloaded PDF is opened from a complete copy in the temporary folder.
  kw::Result<kw::TempFile> file = kw::TempFile::Create(kw::TempFolder(), "pdf", ".pdf");
  if (!file) return Fail(E_FAIL, "No temporary copy of the downloaded PDF can be made");
  // The signature check has already moved the stream, so the copy has to start from the beginning
  // again.
  if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) {
    return Fail(E_FAIL, "The downloaded PDF cannot be read");
  }
  std::vector<BYTE> buffer(kCopyChunk);
  std::uint64_t copied = 0;
  for (;;) {
    ULONG read = 0;
    if (FAILED(stream->Read(buffer.data(), ULONG(buffer.size()), &read))) {
      return Fail(E_FAIL, "The downloaded PDF cannot be read");
    }
    if (read == 0) break;
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), read);
    if (!kw::WriteAll(file->fd(), bytes)) {
      return Fail(E_FAIL, "The temporary copy of the downloaded PDF cannot be written");
    }
    copied += read;
  }
  // Catches a download cut short: if the stream states 200000 bytes and 150000 arrived, the open
  // fails. A stream that cannot state its size is accepted as read.
  STATSTG stat{};
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart != copied) {
    return Fail(E_FAIL, "The downloaded PDF ended before its size");
  }
  // The PDF library opens the copy by its path, so the descriptor is no longer needed. The path is
  // read before the move, and copy_ keeps the file because a password retry opens it again.
  file->Close();
  sourcePath_ = kw::Utf8ToUtf16(file->path());
  copy_ = std::move(*file);
  return S_OK;
}

// Replaces the instance and records the outcome in openResult_, 0 for success; callers test that,
// as nothing is returned. After a failure pdf_ is null.
void CKwImportPDF::OpenSource(const std::string& password) {
  kw::Result<kw::pdf::Handle> opened =
      kw::pdf::Open(kw::Utf16ToUtf8(sourcePath_), kw::pdf::OpenOptions().WithPassword(password));
  openResult_ = opened ? 0 : kw::pdf::ResultOf(opened.error());
  pdf_ = opened ? std::move(*opened) : nullptr;
}

HRESULT CKwImportPDF::FailUnopened() {
  return openResult_ == PDF_E_OUT_OF_MEMORY
             ? FailOpen(E_OUTOFMEMORY, "No PDF instance can be made")
             : FailOpen(E_FAIL, "The PDF document is damaged beyond repair or cannot be read");
}

// Puts the members back to the state of a file not imported. With pageCount_ 0 and notOpened_
// still set, the next loading GetNode starts again from opening the file.
HRESULT CKwImportPDF::FailOpen(HRESULT hr, std::string_view description) {
  pdf_.reset();
  openResult_ = PDF_E_NO_IMPORT_FILE;
  pageCount_ = 0;
  return Fail(hr, description);
}

HRESULT CKwImportPDF::CountPages() {
  pageCount_ = pdfGetPageCount(pdf_.get());
  // Zero cannot pass as a count, since pageCount_ 0 means not imported to OpenPdfDocument and
  // Node.
  if (pageCount_ <= 0) {
    return FailOpen(E_FAIL, "The PDF document has no pages that can be read");
  }
  return S_OK;
}

// Completes the import when a node is first loaded. A file that Open could already read has its
// pages counted and goes straight to the attributes.
HRESULT CKwImportPDF::OpenPdfDocument() {
  if (pageCount_ == 0) {
    // Not imported: the file needs a password, or an earlier load failed and released the
    // instance. A new instance tries the Password setting first, then the Password event's answer.
    OpenSource(password_.ToUtf8());
    // Only a password result fires the event. Its answer is tried even when it is empty, and any
    // failure of that second try is reported as a password problem.
    if (kw::IsPdfPasswordResult(openResult_)) {
      Bstr answer;
      Fire_Password(&answer);
      OpenSource(answer.ToUtf8());
      if (openResult_ != 0) {
        return FailOpen(E_FAIL, answer.View().empty() && password_.View().empty()
                                    ? "The PDF document needs a password and none was given"
                                    : "The PDF document needs a password and the one given is "
                                      "not accepted");
      }
    } else if (openResult_ != 0) {
      return FailUnopened();
    }
    if (HRESULT hr = CountPages(); FAILED(hr)) return hr;
  }
  if (HRESULT hr = PutAttribute(contents_.Get(), "TotalNodes", Variant(LONG{pageCount_}), 0); FAILED(hr)) {
    return FailOpen(hr, "The page count cannot be handed over");
  }
  // These five return nothing, so missing bookmarks or properties do not stop the load.
  PutBookmarks();
  PutLinkList();
  PutSummaryInformation();
  PutCustomProperties();
  PutSignature();
  // Cleared last, so that a failure above makes the next loading call try again.
  notOpened_ = false;
  return S_OK;
}

HRESULT CKwImportPDF::PutOnDocument(std::string_view name, const VARIANT& value, LONG type) {
  return PutAttribute(document_.Get(), name, value, type);
}

// Every bookmark goes directly under the list's root, the outline's nesting is not kept. The
// destination rectangle is handed over in engine units as it is, without turning y.
void CKwImportPDF::PutBookmarks() {
  const int count = bookmarks_ != 0 ? pdfGetBookmarkCount(pdf_.get()) : 0;
  if (count <= 0) return;
  ComPtr<IKwTOC> toc;
  if (FAILED(CreateEngineObject(PROGID_KWTOC, toc))) return;
  LONG root = -1;
  toc->GetRoot(&root);
  for (int i = 0; i < count; ++i) {
    PdfBookmark bookmark{};
    if (!pdfGetBookmark(pdf_.get(), i, &bookmark) || bookmark.TitleLen <= 0) continue;
    const Bstr title(std::string_view(bookmark.Title, std::size_t(bookmark.TitleLen)));
    const PdfRect& d = bookmark.DestPos;
    // The list counts pages from 0, so a destination on page 5 goes in as 4.
    toc->AddEntry(root, title, bookmark.DestPage - 1, kBookmarkKind, PointsToEngineUnits(d.Left),
                  PointsToEngineUnits(d.Top), PointsToEngineUnits(d.Right), PointsToEngineUnits(d.Bottom), 0, nullptr);
  }
  PutOnDocument("TOC", Dispatch(toc.Get()), 2);
}

// The link list is handed over whatever the Hyperlinks setting says; pages fill it as they load.
void CKwImportPDF::PutLinkList() {
  // An existing list is used again; when none can be made, links_ stays empty and LoadPage reads
  // no annotations.
  if (!links_ && FAILED(CreateEngineObject(PROGID_KWHYPERLINK, links_))) links_.Reset();
  if (links_) PutOnDocument("HyperLink", Dispatch(links_.Get()), 2);
}

void CKwImportPDF::PutSummaryInformation() {
  ComPtr<IKwAttributes> set;
  if (FAILED(kw::filter::CreateAttributeSet(set))) return;
  // The key itself is the index into kSummaryNames, so the names must stay in the library's key
  // order, with one for each key from diAuthor to diCompany.
  for (int key = diAuthor; key <= diCompany; ++key) {
    const char16_t* value = nullptr;
    const int length = pdfGetInDocInfo(pdf_.get(), key, &value);
    if (value == nullptr) continue;
    PutAttribute(set.Get(), kSummaryNames[key], Variant(View(value, length)), 2);
  }
  PutOnDocument("SummaryInformation", Dispatch(set.Get()), 2);
}

void CKwImportPDF::PutCustomProperties() {
  ComPtr<IKwAttributes> set;
  if (FAILED(kw::filter::CreateAttributeSet(set))) return;
  const int count = pdfGetDocInfoCount(pdf_.get());
  for (int i = 0; i < count; ++i) {
    int type = 0, unicode = 0;
    const char* key = nullptr;
    const char* value = nullptr;
    const int length = pdfGetDocInfoEx(pdf_.get(), i, &type, &key, &value, &unicode);
    if (length < 0 || type != diCustom || key == nullptr || value == nullptr) continue;
    PutAttribute(set.Get(), key, Variant(std::string_view(value, std::size_t(length))), 2);
  }
  PutOnDocument("CustomProperties", Dispatch(set.Get()), 2);
}

void CKwImportPDF::PutSignature() {
  const int count = pdfGetFieldCount(pdf_.get());
  for (int i = 0; i < count && !signed_; ++i) {
    PdfField field{sizeof(PdfField), 0, 0, nullptr};
    if (!pdfGetFieldEx(pdf_.get(), i, &field)) continue;
    // Tells that the document has a signature field with a handle, not whether the signature is
    // valid. The first match sets signed_, which ends the loop.
    if (field.FieldType == ftSignature && field.Handle != 0) {
      signed_ = true;
      PutOnDocument("DigitallySigned", Variant(LONG{1}), 2);
    }
  }
}

// ---- pages ----

HRESULT CKwImportPDF::Node(const VARIANT& nodeSpec, BOOL load, IDispatch** nodeObject) {
  LONG kind = 0;
  LONG index = 0;
  if (HRESULT hr = ParseNodeSpec(nodeSpec, kind, index); FAILED(hr)) return hr;
  // A request that names no particular page gets the first one.
  const LONG n = kind == KW_NODE_SPECIFIC ? index : 1;
  if (!contents_) return Fail(E_FAIL, "No document is open");
  if (n < 1) return Fail(E_FAIL, "Pages are counted from 1");
  // Without load a node can be looked up while the page count is still unknown, as for a file
  // waiting for its password.
  if (load && notOpened_) {
    if (HRESULT hr = OpenPdfDocument(); FAILED(hr)) return hr;
  }
  // Once the page count is known, a page past it gets no node.
  if (pageCount_ > 0 && n > pageCount_) return Fail(E_FAIL, "The document has no such page");

  kw::filter::PageNode page;
  if (HRESULT hr = kw::filter::FindPageNode(contents_.Get(), Variant(n), page); FAILED(hr)) {
    return hr;
  }
  // Loading a page twice would add its links to the shared list a second time.
  if (load && !page.loaded) {
    if (HRESULT hr = LoadPage(int(n), page.node.Get()); FAILED(hr)) return hr;
  }
  return kw::filter::ReturnNode(page.node.Get(), nodeObject);
}

HRESULT CKwImportPDF::LoadPage(int n, IKwContainer* node) {
  // pdf_ keeps ownership. The pointer goes to the engine as a number in DynaPDF, so it is valid
  // only until pdf_ is reset or replaced.
  PDF* pdf = pdf_.get();
  PdfPage* handle = pdfGetPageObject(pdf, n);
  if (handle == nullptr || pdfEditPage(pdf, n) != 1) {
    return Fail(E_FAIL, "The page cannot be read");
  }
  Page page{n, {}, {}};
  const double unit = pdfGetUserUnit(pdf);
  if (hyperlinks_ != 0 && links_) {
    const int count = pdfGetPageAnnotCount(pdf);
    for (int i = 0; i < count; ++i) {
      PdfAnnotation a{};
      if (!pdfGetPageAnnotEx(pdf, i, &a)) continue;
      auto text = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
      page.annotations.push_back({a.Type, a.Rect, text(a.Author), text(a.Content), a.DestPage, a.DestType, a.DestPos,
                                  a.Target ? a.Target : ""});
    }
  }
  pdfEndPage(pdf);
  const std::optional<PageFrame> frame = kw::pdffilter::FrameOfPage(pdf, n, unit);
  if (!frame) return Fail(E_FAIL, "The page has no page box");
  page.frame = *frame;

  // Sizes in points, the user unit applied: before (w, h) and after (W, H) the rotation.
  const LONG rotation = std::abs(pdfGetPageOrientation(handle));
  // For a page of 612 by 792 points turned by 90 degrees, w and h are 612 and 792, W and H 792 and
  // 612.
  const double w = frame->Width(), h = frame->Height();
  const double W = frame->TurnedWidth(), H = frame->TurnedHeight();
  // Engine units, 6600 and 5100 for that page; DynaPageKwWidth and DynaPageKwHeight get W and H in
  // points instead. The local kw does not hide the namespace in kw::filter below, because a name
  // before :: is looked up only among namespaces, types and templates.
  const double kw = PointsToEngineUnits(W), kh = PointsToEngineUnits(H);

  if (n == 1) {
    if (HRESULT hr = PutAttribute(node, "Default", Variant(true), 0); FAILED(hr)) return hr;
  }
  ComPtr<IKwVectorBlockD> block;
  if (FAILED(kw::filter::CreateBlock(node, KW_VECTOR_BLOCKD, block))) {
    return Fail(E_FAIL, "The page refused its block");
  }
  // Neither result is looked at, so a page still loads when its links or layers cannot be handed
  // over.
  AddLinks(page);
  PutLayers(node);

  // The block is the live page of the instance; it is not ended.
  HRESULT hr = PutAll(block.Get(),
                      {{"DynaPDF", Variant(LONGLONG(reinterpret_cast<std::intptr_t>(pdf)))},
                       {"DynaPage", Variant(LONG{n})},
                       {"DynaUserScale", Variant(unit)},
                       {"DynaPageWidth", Variant(w)},
                       {"DynaPageHeight", Variant(h)},
                       {"DynaPageKwWidth", Variant(W)},
                       {"DynaPageKwHeight", Variant(H)},
                       {"DynaPageRot", Variant(rotation)},
                       {"NoAddLineFeed", Variant(true)},
                       {"NoAddSpaces", Variant(true)},
                       {"CropMinX", Variant(0.0)},
                       {"CropMinY", Variant(0.0)},
                       {"CropMaxX", Variant(kw)},
                       {"CropMaxY", Variant(kh)}},
                      2);
  if (SUCCEEDED(hr)) {
    // Loaded stands last and PutAll stops at the first failure, so the page is marked loaded only
    // after every value before it was accepted.
    hr = PutAll(node,
                {{"NodeID", Variant(LONG{n})},
                 {"LpiX", Variant(kEngineUnitsPerInch)},
                 {"LpiY", Variant(kEngineUnitsPerInch)},
                 {"CropMinX", Variant(0.0)},
                 {"CropMinY", Variant(0.0)},
                 {"CropMaxX", Variant(kw)},
                 {"CropMaxY", Variant(kh)},
                 {"MediaMinX", Variant(0.0)},
                 {"MediaMinY", Variant(0.0)},
                 {"MediaMaxX", Variant(kw)},
                 {"MediaMaxY", Variant(kh)},
                 {"Loaded", Variant(true)}},
                2);
  }
  if (FAILED(hr)) return hr;
  return PutAttribute(node, "NeedBitmapPrinting", Variant(true), 0);
}

// Link areas (and the areas page links show) are in engine units of their own page, the page as
// it is drawn; positions a destination gives without an area stay in points times 600/72.
HRESULT CKwImportPDF::AddLinks(const Page& page) {
  // LoadPage collects annotations only when links_ exists, so links_ is used below without a test.
  if (page.annotations.empty()) return S_OK;
  const LONG p = page.number - 1;
  const auto k = PointsToEngineUnits;
  // Each destination page is measured once per call, and a frame that could not be read is
  // remembered as well. References into a std::map stay valid when more pages are added.
  std::map<int, std::optional<PageFrame>> frames;  // of destination pages
  auto frameOf = [&](int number) -> const std::optional<PageFrame>& {
    auto [it, added] = frames.try_emplace(number);
    if (added) it->second = kw::pdffilter::ReadPageFrame(pdf_.get(), number);
    return it->second;
  };
  for (const Page::Annotation& a : page.annotations) {
    const RECTD area = page.frame.ToEngine(a.rect);
    switch (a.type) {
      case atFileLink:
      case atWebLink: links_->AddLink(Bstr(a.target), Bstr(""), p, area.left, area.top, area.right, area.bottom); break;
      case atPageLink:
        // This kind gives a whole rectangle. PDF counts y from the bottom and the engine from the
        // top, so y is first turned with this page's height: with 792 points, Top 720 becomes 72
        // points, or 600 units. The target page's own frame replaces this result when it can be
        // read.
        if (a.destType == dtFitR) {
          RECTD dest{k(a.destPos.Left), k(page.frame.TurnedHeight() - a.destPos.Top), k(a.destPos.Right),
                     k(page.frame.TurnedHeight() - a.destPos.Bottom)};
          if (a.destPage > 0) {
            if (const std::optional<PageFrame>& target = frameOf(a.destPage)) {
              dest = target->ToEngine(a.destPos);
            }
          }
          links_->AddPageLink(a.destPage, dest.left, dest.top, dest.right, dest.bottom, p, area.left, area.top,
                              area.right, area.bottom);
        } else if (a.destPage > 0) {
          // Just a position is given here, so right and bottom are 0. The destination page counts
          // from 1, the source page p from 0. Without a destination page no link is added.
          links_->AddPageLink(a.destPage, k(a.destPos.Left), k(a.destPos.Top), 0, 0, p, area.left, area.top, area.right,
                              area.bottom);
        }
        break;
      case atText: {
        // The contents win over the author, and with neither the text is empty. The conditional
        // yields a temporary copy, which lives as long as the reference bound to it.
        const std::string& text = a.second ? *a.second : a.first ? *a.first : std::string();
        links_->AddFileLink(Bstr(text), p, area.left, area.top, area.right, area.bottom);
        break;
      }
      default: break;
    }
  }
  return S_OK;
}

HRESULT CKwImportPDF::PutLayers(IKwContainer* node) {
  int count = layers_ != 0 ? pdfGetOCGCount(pdf_.get()) : 0;
  // Too many layers means none at all, not the first kMostLayers.
  if (count > kMostLayers) count = 0;
  if (count <= 0) return S_OK;
  // Loaded before the loop reads the groups, because a layer configuration can change which of
  // them are visible.
  if (pdfGetLayerConfigCount(pdf_.get()) > 0) pdfLoadLayerConfig(pdf_.get(), 0);
  ComPtr<IKwLayers> list;
  if (FAILED(CreateEngineObject(PROGID_KWLAYERS, list))) return S_OK;
  for (int i = 0; i < count; ++i) {
    PdfOCG group{sizeof(PdfOCG), 0, 0, nullptr};
    // A group that cannot be read leaves a gap in the numbers: if group 1 of three fails, the list
    // holds 0 and 2, so each number stays the group's index in the PDF.
    if (!pdfGetOCG(pdf_.get(), i, &group)) continue;
    const SHORT visible = (group.Flags & ocfVisible) != 0 ? 1 : 0;
    list->AddLayer(i, Bstr(group.Name), 0, visible);
  }
  return PutAttribute(node, "Layers", Dispatch(list.Get()), 2);
}
