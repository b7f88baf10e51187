/*
 * Opens and closes one output document for the save filter. CreateDocument takes the stream from
 * the data object, reads the options from the descriptor, picks one of four writers by the format
 * text and returns a root save object that shares the writer through its context. The filter keeps
 * its own reference to the writer, so that CloseDocument can finish it after the save objects have
 * drawn into it. One document can be open at a time, and exporter_ marks that state.
 */
#include "Filters/Vector/KwSave_WebStream/FilterSaveXML.h"

#include "Common/Paths.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Vector/KwSave_WebStream/BinaryExport.h"
#include "Filters/Vector/KwSave_WebStream/BinaryExport3D.h"
#include "Filters/Vector/KwSave_WebStream/SaveStructure.h"
#include "Filters/Vector/KwSave_WebStream/XmlExport.h"
#include "Filters/Vector/KwSave_WebStream/XmlExport3D.h"
#include "Platform/System/Utf.h"

namespace kw::websave {

namespace {

constexpr std::size_t kMaxSaveFormat = 259;
constexpr std::size_t kMaxSelection = 99;

// The save options of the descriptor; each keeps its default when absent or of another type.
struct SaveOptions {
  std::string saveFormat;
  LONG pages = 1;
  bool pageMode = false;
  std::string pageNo;
  std::string layoutNo;
  bool haveNavigator = false;
  ComPtr<IUnknown> originalDocument;
  bool embedAllImages = true;
  LONG maxEmbeddedSize = 0;
  LONG maxImageSize = 0;
  bool haveXdata = false;
};

std::string Cut(std::string text, std::size_t bytes) {
  if (text.size() > bytes) text.resize(bytes);
  return text;
}

// Whole numbers of any integer type, and Booleans, as a LONG.
LONG IntegerOf(const VARIANT& value, LONG fallback) {
  // A true VARIANT_BOOL is -1, so it is turned into 1 before it can serve as a number.
  if (value.vt == VT_BOOL) return value.boolVal != 0 ? 1 : 0;
  return GetI4(value, fallback);
}

SaveOptions ReadSaveOptions(IKwDescriptor* descriptor) {
  SaveOptions options;
  // Returns whether the attribute could be read; on failure the option keeps the default from
  // SaveOptions.
  auto read = [descriptor](const char* name, Variant& value) {
    return SUCCEEDED(descriptor->GetAttribute(Bstr(name), nullptr, value.Out()));
  };
  Variant value;
  if (read("SaveFormat", value)) options.saveFormat = Cut(GetString(value), kMaxSaveFormat);
  if (read("Pages", value)) {
    options.pages = IntegerOf(value, 1);
    // A negative count becomes 1, while 0 is passed on as it is.
    if (options.pages < 0) options.pages = 1;
  }
  if (read("PageMode", value)) options.pageMode = IntegerOf(value, 0) != 0;
  if (read("PageNo", value)) options.pageNo = Cut(GetString(value), kMaxSelection);
  if (read("LayoutNo", value)) options.layoutNo = Cut(GetString(value), kMaxSelection);
  if (read("HaveNavigator", value)) options.haveNavigator = IntegerOf(value, 0) != 0;
  if (read("OriginalKwDocument", value)) options.originalDocument = GetUnknown(value);
  if (read("EmbedAllImages", value)) options.embedAllImages = IntegerOf(value, 1) != 0;
  if (read("MaxEmbeddedSize", value)) options.maxEmbeddedSize = IntegerOf(value, 0);
  if (read("MaxImageSize", value)) options.maxImageSize = IntegerOf(value, 0);
  if (read("HaveXDATA", value)) options.haveXdata = IntegerOf(value, 0) != 0;
  return options;
}

}  // namespace

// The match is case-sensitive, and "3D" wins over "2D". "Binary" without a dimension gives Xml2D,
// as does an empty text, so a descriptor without SaveFormat ends up there.
StreamKind StreamKindOf(std::string_view format) {
  const bool has3D = format.find("3D") != std::string_view::npos;
  const bool binary = format.find("Binary") != std::string_view::npos;
  const bool has2D = format.find("2D") != std::string_view::npos;
  if (has3D) return binary ? StreamKind::Binary3D : StreamKind::Xml3D;
  return binary && has2D ? StreamKind::Binary2D : StreamKind::Xml2D;
}

std::unique_ptr<CExport> MakeExporter(StreamKind kind) {
  switch (kind) {
    case StreamKind::Binary2D: return std::make_unique<CBinaryExport>();
    case StreamKind::Xml3D: return std::make_unique<CXMLExport3D>();
    case StreamKind::Binary3D: return std::make_unique<CBinaryExport3D>();
    default: return std::make_unique<CXMLExport>();
  }
}

HRESULT CKwFilterSaveXML::CreateDocument(IKwDataObject* dataObject, IKwDescriptorNative* descriptor,
                                         IUnknown** saveObject) {
  // The result pointer is checked and cleared first, so that the caller finds null after every
  // later error.
  if (saveObject == nullptr) return E_POINTER;
  *saveObject = nullptr;
  if (dataObject == nullptr) return E_POINTER;
  // CloseDocument has to run before the same filter can open another document.
  if (exporter_) return Error("A document is already open", IID_IKwFilterSave, E_FAIL);

  ComPtr<IUnknown> storage;
  if (FAILED(dataObject->get_Storage(&storage)) || !storage)
    return Error("The data object has no storage", IID_IKwFilterSave, E_FAIL);
  ComPtr<IStream> stream = storage.As<IStream>();
  if (!stream) return Error("The storage is not a stream", IID_IKwFilterSave, E_FAIL);
  const std::u16string outputPath = filter::StreamFileName(stream);
  // The path is required because the name of the xdata file is derived from it.
  if (outputPath.empty()) return Error("The output stream has no name", IID_IKwFilterSave, E_FAIL);

  SaveOptions options;
  if (descriptor != nullptr) {
    // The options are read through IKwDescriptor; when the descriptor does not offer that
    // interface, the defaults stand.
    if (ComPtr<IKwDescriptor> attributes = ComPtr<IUnknown>(descriptor).As<IKwDescriptor>())
      options = ReadSaveOptions(attributes);
  }

  const StreamKind kind = StreamKindOf(options.saveFormat);
  std::unique_ptr<CExport> exporter = MakeExporter(kind);
  std::shared_ptr<XdataFile> xdata;
  if (options.haveXdata) {
    // ReplaceFileExtension changes its argument, so it works on a copy of the output path.
    std::u16string xdataPath = outputPath;
    ReplaceFileExtension(xdataPath, u"json");
    xdata = std::make_shared<XdataFile>();
    // The xdata file is optional: if it cannot be created, the save goes on without it.
    if (FAILED(xdata->Create(Utf16ToUtf8(xdataPath)))) xdata.reset();  // left out
  }
  // The options are in place before Open, so the writer has them from its first call on.
  exporter->embedAllImages = options.embedAllImages;
  exporter->maxEmbeddedSize = options.maxEmbeddedSize;
  exporter->maxImageSize = options.maxImageSize;
  if (const HRESULT hr = exporter->Open(stream, options.pages); FAILED(hr))
    return Error("The output cannot be opened", IID_IKwFilterSave, hr);

  SaveContext context;
  // From here on `exporter` is empty and the writer is reached through the context, whose shared
  // pointer lets the save objects and this filter own it together.
  context.exporter = std::shared_ptr<CExport>(std::move(exporter));
  if (kind == StreamKind::Binary2D) context.xdata = xdata;  // the only one with xdata entries
  context.pageCount = options.pages;
  // The navigator and its source document matter to the 3D kinds alone; the 2D kinds keep the
  // defaults of the context.
  if (kind == StreamKind::Xml3D || kind == StreamKind::Binary3D) {
    context.is3D = true;
    context.navigatorTree = options.haveNavigator;
    context.navigator = NavigatorOfDocument(options.originalDocument);
  }
  // Without PageMode, any PageNo or LayoutNo from the descriptor is ignored.
  if (options.pageMode) {
    context.pageToSelect = options.pageNo;
    context.layoutToSelect = options.layoutNo;
  }
  ComPtr<CKwSaveStructure> root = MakeComObject<CKwSaveStructure>(KW_DOCUMENT, context, descriptor);
  if (!root) return E_OUTOFMEMORY;
  // The members are set only once the root exists, so an earlier failure leaves no document open
  // and CreateDocument can be called again.
  exporter_ = context.exporter;
  xdata_ = std::move(xdata);
  stream_ = std::move(stream);
  sourceDocument_ = options.originalDocument;
  // Gives the caller a reference of its own; the one held by `root` ends with this method.
  return root->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(saveObject));
}

// Each step runs even if an earlier one failed, and the first failure is the one returned. With no
// document open it does nothing and returns S_OK, so a second call is harmless.
HRESULT CKwFilterSaveXML::CloseDocument() {
  HRESULT result = S_OK;
  if (exporter_) {
    // EndDocument comes before Close, and Close is called even when EndDocument fails.
    const HRESULT ended = exporter_->EndDocument();
    const HRESULT closed = exporter_->Close();
    result = FAILED(ended) ? ended : closed;
    exporter_.reset();
  }
  if (xdata_) {
    // An error here is reported only if the writer finished without one.
    if (const HRESULT hr = xdata_->Close(); FAILED(hr) && SUCCEEDED(result)) result = hr;
    xdata_.reset();
  }
  return result;
}

}  // namespace kw::websave
