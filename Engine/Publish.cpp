// The converter's publish outputs: page files, the web publication with data.xml, and print
// images.
#include <optional>

#include "Common/Paths.h"
#include "Common/Text.h"
#include "Engine/Components.h"
#include "Engine/FilterSave.h"
#include "Engine/KwDoc.h"
#include "Engine/Lists.h"
#include "Engine/PageFile.h"
#include "Engine/PageImage.h"
#include "Engine/PageThreads.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Utf.h"

namespace kw::engine {
namespace {

constexpr LONG kDefaultThumbnailSize = 160;
constexpr double kPrintResolution = 200;

std::string Text(BSTR text) { return BstrToUtf8(text); }

HRESULT OpenDocumentOf(IKwDoc* document, KwDoc*& doc) {
  if (document == nullptr) return E_POINTER;
  doc = EngineCast<KwDoc>(document);
  if (doc == nullptr) return ReportError("The document is not one of this engine", IKwConverter::iid, E_INVALIDARG);
  LONG count = 0;
  return doc->GetPageCount(&count);  // E_UNEXPECTED without an open document
}

HRESULT AllPages(KwDoc& doc, std::vector<LONG>& pages) {
  LONG count = 0;
  HRESULT hr = CountDocumentPages(doc, count);
  if (FAILED(hr)) return hr;
  if (count == 0) return ReportError("The document has no page", IKwConverter::iid, E_FAIL);
  pages.clear();
  for (LONG index = 0; index < count; ++index) pages.push_back(index);
  return S_OK;
}

HRESULT WriteOutput(const std::string& path, std::string_view bytes) {
  if (Result<void> written = WriteFileAtomically(path, bytes); !written) {
    return ReportError("Cannot write " + path + ": " + written.error().message(), IKwConverter::iid,
                       HresultFromErrno(written.error().value()));
  }
  return S_OK;
}

HRESULT WritePng(KwDoc& doc, const MeasuredPage& page, double scale, const std::string& path) {
  PageImage image;
  std::string png;
  HRESULT hr = DrawDocumentPage(doc, page, scale, image);
  if (SUCCEEDED(hr)) hr = EncodePng(image, png);
  if (SUCCEEDED(hr)) hr = WriteOutput(path, png);
  return hr;
}

std::string PrintImageName(LONG index) { return "print_" + std::to_string(index + 1) + ".png"; }

// The page's print image, at the print resolution, in the folder.
HRESULT WritePrintImage(KwDoc& doc, const MeasuredPage& page, const std::string& folder) {
  return WritePng(doc, page, ScaleForResolution(page.geometry, kPrintResolution),
                  JoinPathA(folder, PrintImageName(page.index)));
}

// The page file of the whole document, or of one page.
HRESULT PublishPages(IKwDoc* document, BSTR outputPath, std::optional<LONG> page, int imageSize, bool thumbnail,
                     LONG width, LONG height) {
  KwDoc* doc = nullptr;
  HRESULT hr = OpenDocumentOf(document, doc);
  if (FAILED(hr)) return hr;
  PageFileRequest request;
  request.target = Text(outputPath);
  request.imageSize = imageSize;
  request.thumbnail = thumbnail;
  request.thumbnailWidth = width;
  request.thumbnailHeight = height;
  if (page) {
    if (*page < 0) return ReportError("No such page", IKwConverter::iid, E_INVALIDARG);
    request.pages = {*page};
  } else {
    request.wholeDocument = true;
    if (FAILED(hr = AllPages(*doc, request.pages))) return hr;
  }
  return WritePageFile(*doc, request);
}

}  // namespace

HRESULT Converter::SaveAsFormat(BSTR outputPath, IKwDoc* document, BSTR format, double, double, double) {
  if (!EqualsIgnoringCase(Text(format), kPageFileFormat)) return Save(outputPath, document, format);
  return PublishPages(document, outputPath, std::nullopt, largeImageSize_, true, 160, 120);
}

HRESULT Converter::Publish(BSTR outputPath, IKwDoc* document, LONG thumbnails, LONG width, LONG height, double) {
  return PublishPages(document, outputPath, std::nullopt, largeImageSize_, thumbnails != 0, width, height);
}

HRESULT Converter::PublishPage(BSTR outputPath, IKwDoc* document, LONG layout, LONG page, LONG, BSTR, LONG thumbnail,
                               LONG width, LONG height, double) {
  if (layout != 0) return ReportError("No such layout", IKwConverter::iid, E_INVALIDARG);
  return PublishPages(document, outputPath, page, largeImageSize_, thumbnail != 0, width, height);
}

HRESULT Converter::SetImageSizes(LONG largeSize, LONG smallSize, LONG thumbnailSize) {
  for (const LONG size : {largeSize, smallSize, thumbnailSize}) {
    if (size < 0 || size > kMaxImageSide) {
      return ReportError("Image sizes lie between 0 and " + std::to_string(kMaxImageSide), IKwConverter::iid,
                         E_INVALIDARG);
    }
  }
  if (largeSize > 0) largeImageSize_ = largeSize;
  smallImageSize_ = smallSize;
  thumbnailSize_ = thumbnailSize;
  return S_OK;
}

HRESULT Converter::SavePageStream(const std::string& target, KwDoc& document, LONG page, const std::string& format,
                                  bool embedAllImages) {
  DocumentNode* node = document.Document();
  if (node == nullptr) return E_UNEXPECTED;
  HRESULT hr = document.SetCurrentPage(page);
  if (FAILED(hr)) return hr;
  ComPtr<AttributeObject> options = MakeComObject<AttributeObject>();
  if (!options) return E_OUTOFMEMORY;
  // The filter embeds every image unless told otherwise.
  options->Attributes().Put(u"EmbedAllImages", Variant(SHORT(embedAllImages ? 1 : 0)), 2);
  // A photograph's side file is made at the size pages are published at, not at the camera's.
  options->Attributes().Put(u"MaxImageSize", Variant(largeImageSize_), 2);
  FilterSaveRequest request;
  request.target = Utf8ToUtf16(target);
  request.format = format;
  request.settings = node->Settings();
  request.options = options.Get();
  request.sourceDocument = static_cast<IKwDoc*>(&document);
  request.maxEmbeddedSize = maxEmbeddedSize_;
  request.page = document.CurrentPageNode();
  return SaveThroughFilter(*node, request);
}

struct Converter::WebPageOptions {
  std::string folder;     // beside data.xml
  std::string format;     // of the page streams
  std::string extension;  // of the page streams' files
  LONG flags = 0;
  LONG thumbnailSize = kDefaultThumbnailSize;
};

HRESULT Converter::PublishWebPage(KwDoc& doc, LONG index, const WebPageOptions& options, std::string& element) {
  const std::string number = std::to_string(index + 1);
  const std::string stream = "page_" + number + options.extension;
  MeasuredPage page;
  HRESULT hr = MeasureDocumentPage(doc, index, page);
  if (FAILED(hr)) return hr;
  hr = SavePageStream(JoinPathA(options.folder, stream), doc, index, options.format,
                      (options.flags & kWebPublishEmbedAllImages) != 0);
  if (FAILED(hr)) return hr;
  element = "<page index=\"" + number + "\" name=\"Page " + number + "\" width=\"" +
            XmlNumber(page.geometry.bounds.Width()) + "\" height=\"" + XmlNumber(page.geometry.bounds.Height()) +
            "\" unitsperinch=\"" + XmlNumber(page.geometry.unitsPerInch) + "\" stream=\"" + stream + "\"";
  if ((options.flags & kWebPublishNoThumbnails) == 0) {
    const std::string thumbnail = "thumb_" + number + ".png";
    hr = WritePng(doc, page, ScaleForLongerSide(page.geometry, options.thumbnailSize),
                  JoinPathA(options.folder, thumbnail));
    if (FAILED(hr)) return hr;
    element += " thumbnail=\"" + thumbnail + "\"";
  }
  if ((options.flags & kWebPublishNoPrintImages) == 0) {
    if (FAILED(hr = WritePrintImage(doc, page, options.folder))) return hr;
    element += " printimage=\"" + PrintImageName(index) + "\"";
  }
  element += "/>\n";
  return S_OK;
}

HRESULT Converter::WebPublish(BSTR outputPath, IKwDoc* document, LONG flags, BSTR /*folder*/) {
  KwDoc* doc = nullptr;
  HRESULT hr = OpenDocumentOf(document, doc);
  if (FAILED(hr)) return hr;
  const std::string output = Text(outputPath);
  if (output.empty()) return E_INVALIDARG;
  std::vector<LONG> pages;
  if (FAILED(hr = AllPages(*doc, pages))) return hr;

  BSTR info = nullptr;
  LONG docType = -1, infoFlags = 1;
  doc->GetDocumentInfo(&info, &infoFlags, &docType);
  SysFreeString(info);
  const bool model = docType == KW_DOC_3D;
  WebPageOptions options;
  options.folder = DirectoryOfPathA(output) == output ? std::string() : DirectoryOfPathA(output);
  options.format = model ? filter::kSaveFormat3DBinary : filter::kSaveFormat2DBinary;
  options.extension = model ? ".kw3b" : ".kw2b";
  options.flags = flags;
  if (thumbnailSize_ > 0) options.thumbnailSize = thumbnailSize_;

  std::vector<std::string> elements(pages.size());
  hr = ForEachPage(*doc, pages.size(), int(threads_), [&](KwDoc& handle, std::size_t i) {
    return PublishWebPage(handle, pages[i], options, elements[i]);
  });
  if (FAILED(hr)) return hr;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document version=\"1\" name=\"" +
                    XmlAttribute(doc->DisplayName()) + "\" format=\"" + options.format + "\" doctype=\"" +
                    std::to_string(docType) + "\" pages=\"" + std::to_string(pages.size()) + "\">\n";
  for (const std::string& element : elements) xml += element;
  xml += "</document>\n";
  return WriteOutput(output, xml);
}

HRESULT Converter::WebPublishPrintImages(BSTR inputPath, IKwDoc* document) {
  KwDoc* doc = nullptr;
  HRESULT hr = OpenDocumentOf(document, doc);
  if (FAILED(hr)) return hr;
  const std::string input = Text(inputPath);
  if (input.empty()) return E_INVALIDARG;
  const std::string folder = DirectoryOfPathA(input) == input ? std::string() : DirectoryOfPathA(input);
  std::vector<LONG> pages;
  if (FAILED(hr = AllPages(*doc, pages))) return hr;
  return ForEachPage(*doc, pages.size(), int(threads_), [&](KwDoc& handle, std::size_t i) {
    MeasuredPage page;
    const HRESULT measured = MeasureDocumentPage(handle, pages[i], page);
    return FAILED(measured) ? measured : WritePrintImage(handle, page, folder);
  });
}

}  // namespace kw::engine
