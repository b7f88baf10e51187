/*
 * Supplies fake engine, settings, document and converter objects, so that code driving them
 * through COM can be tested by the calls it makes. FakeFactory::Create picks the class by name or
 * class id, and each object keeps a reference to that factory. Calls of interest are appended as
 * text to the factory's one list, so their order holds across objects, and Only picks out those a
 * test cares about. What the document and WebPublish answer is read from the factory at the time
 * of the call. Methods without a part in this return E_NOTIMPL.
 */
#include "Serravo/KwPageWorker/tests/FakeComponents.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Com/Bstr.h"

namespace kw::pageworker::test {
namespace {

std::string Text(BSTR text) { return BstrToUtf8(text); }

// %g gives six significant digits and no trailing zeros, so 25.0 is recorded as "25" and 0.1 as
// "0.1"; expected texts have to be written that way.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Base of every fake object. It holds no list of its own, which is why calls on the engine, a
// document and a converter end up in one sequence.
class Recorder {
 public:
  explicit Recorder(FakeFactory& factory) : factory_(factory) {}

 protected:
  // Returns S_OK so that a method that just records can return this directly; methods with a
  // configured result drop it and return their own.
  HRESULT Note(std::string call) {
    factory_.calls.push_back(std::move(call));
    return S_OK;
  }
  // Not owned: the factory has to outlive every object it made, since each recorded call writes
  // into it.
  FakeFactory& factory_;
};

// The filter queries return E_NOTIMPL and leave their output arguments untouched, so a caller must
// not read them.
class Engine final : public ComObject<Engine, IKwEngine>, Recorder {
 public:
  using Recorder::Recorder;
  HRESULT SetFilterKey(LONG root, BSTR key) override {
    return Note("SetFilterKey " + std::to_string(root) + " " + Text(key));
  }
  HRESULT EndSession() override { return Note("EndSession"); }
  HRESULT GetImportFilterCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRasterSaveFilterCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetVectorSaveFilterCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetImportFilterInfo(LONG, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetRasterSaveFilterInfo(LONG, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetVectorSaveFilterInfo(LONG, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  HRESULT ApplyLoadSettings(IKwLoadSettings* settings) override {
    // Records whether settings were passed, not what they hold; their contents show up as the
    // earlier SetInteger and SetString entries.
    return Note(settings ? "ApplyLoadSettings" : "ApplyLoadSettings null");
  }
  HRESULT GetRasterSaveFilterInfoEx(LONG, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, LONG*, LONG*, LONG*) override {
    return E_NOTIMPL;
  }
  HRESULT ApplySaveSettings(IKwSaveSettings* settings) override {
    return Note(settings ? "ApplySaveSettings" : "ApplySaveSettings null");
  }
};

// Each setting becomes one entry of id and value, so setting the same id twice leaves two entries
// in call order.
class LoadSettings final : public ComObject<LoadSettings, IKwLoadSettings>, Recorder {
 public:
  using Recorder::Recorder;
  HRESULT SetInteger(LONG id, LONG value) override {
    return Note("SetInteger " + std::to_string(id) + " " + std::to_string(value));
  }
  HRESULT SetString(LONG id, BSTR text) override { return Note("SetString " + std::to_string(id) + " " + Text(text)); }
};

class SaveSettings final : public ComObject<SaveSettings, IKwSaveSettings>, Recorder {
 public:
  using Recorder::Recorder;
  HRESULT SetInteger(LONG id, LONG value) override {
    // The "Save" in front keeps these apart from the load settings in the shared list: the prefix
    // "SetInteger" does not match "Save SetInteger 1 2".
    return Note("Save SetInteger " + std::to_string(id) + " " + std::to_string(value));
  }
};

// Plays a document whose page count may be unknown until a page past the end is asked for. Its
// pages, failures and references come from factory_.document, so a test can change them even after
// the object exists.
class Document final : public ComObject<Document, IKwDoc, ConnectionPointContainer>, Recorder {
 public:
  using Recorder::Recorder;

  HRESULT Open(BSTR path) override {
    // Recorded before the result is looked at, so a failed open is in the list too.
    Note("Open " + Text(path));
    if (FAILED(factory_.document.openResult)) return factory_.document.openResult;
    // A successful open forgets an end found earlier, so the count is unknown again unless
    // countKnown is set.
    endFound_ = false;
    if (factory_.document.onOpen) {
      // Lets the test raise document events from within Open; without an onOpen handler nothing is
      // fired.
      events_.Fire([&](_IKwDocEvents* sink) {
        factory_.document.onOpen(sink);
        return S_OK;
      });
    }
    return S_OK;
  }
  HRESULT Close() override { return Note("Close"); }
  HRESULT GetDocumentInfo(BSTR*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetPageCount(LONG* count) override {
    // The count is -1 until it is known. With two pages and countKnown false, SelectPage(0) and
    // SelectPage(1) succeed and the count stays -1; SelectPage(2) fails, and from then on the
    // count is 2.
    const FakeDocument& d = factory_.document;
    *count = d.countKnown || endFound_ ? d.pages : -1;
    return S_OK;
  }
  HRESULT GetWidth(double*) override { return E_NOTIMPL; }
  HRESULT GetHeight(double*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPage(IDispatch**) override { return E_NOTIMPL; }
  HRESULT SelectPage(LONG index) override {
    Note("SelectPage " + std::to_string(index));
    const FakeDocument& d = factory_.document;
    // Checked before the end of the document: with a failure set, pages from failFrom on return
    // it, even past the last page, and the end is then not marked as found.
    if (FAILED(d.selectFailure) && index >= d.failFrom) return d.selectFailure;
    if (index >= d.pages) {
      endFound_ = true;  // as the engine: loading past the last page makes the count known
      return E_INVALIDARG;
    }
    return S_OK;
  }
  HRESULT GetViewObject(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetPageExtents(double, double*, double*) override { return E_NOTIMPL; }
  HRESULT GetUnitsPerInch(LONG*) override { return E_NOTIMPL; }
  HRESULT GetGeometry(double*, double*, double*) override { return E_NOTIMPL; }
  HRESULT GetPageInfo(LONG, BSTR*, BSTR*, LONG*, double*, LONG*, LONG*, double*, double*) override { return E_NOTIMPL; }
  HRESULT CreateFromDIB(LONG) override { return E_NOTIMPL; }
  HRESULT SetGeometry(double, double, double) override { return E_NOTIMPL; }
  HRESULT GetVectorBlock(IDispatch**) override { return E_NOTIMPL; }
  HRESULT SetSourceName(BSTR name) override { return Note("SetSourceName " + Text(name)); }
  HRESULT GetPalette(LONG*) override { return E_NOTIMPL; }
  HRESULT AppendPageFromDIB(LONG) override { return E_NOTIMPL; }
  // Uses the same openResult as Open, but fires no events and leaves endFound_ as it was.
  HRESULT OpenForXrefs(BSTR path, LONG mode) override {
    Note("OpenForXrefs " + Text(path) + " " + std::to_string(mode));
    return factory_.document.openResult;
  }
  HRESULT GetXrefCount(LONG* count) override {
    *count = LONG(factory_.document.xrefs.size());
    // Queries like this one and GetPageCount are not recorded, so the list does not depend on how
    // often a caller asks.
    return S_OK;
  }
  // The index must lie between 0 and the count less one, because at() throws for others. The
  // string is newly allocated and, as usual in COM, the caller frees it.
  HRESULT GetXref(LONG index, BSTR* path) override {
    *path = SysAllocStringLen(factory_.document.xrefs.at(std::size_t(index)).data(),
                              UINT(factory_.document.xrefs.at(std::size_t(index)).size()));
    return S_OK;
  }
  HRESULT AppendVectorBlock(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT ConvertCtbToJson(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT GetLayoutCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetLayoutName(LONG, BSTR*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentLayout(LONG*) override { return E_NOTIMPL; }
  HRESULT SetCurrentLayout(LONG) override { return E_NOTIMPL; }
  HRESULT GetExtents(double*, double*, double*, double*, double*, double*) override { return E_NOTIMPL; }
  HRESULT GetDirectionY(LONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPage(LONG*) override { return E_NOTIMPL; }
  HRESULT SetCurrentPage(LONG) override { return E_NOTIMPL; }
  HRESULT GetUnits(double*, double*, double*) override { return E_NOTIMPL; }
  HRESULT GetFileName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetPartCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetPartInfo(LONG, BSTR*, BSTR*, BSTR*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetNodeChildCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetNodeChild(LONG, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetNodePart(LONG, LONG*) override { return E_NOTIMPL; }

 private:
  ConnectionPoint<_IKwDocEvents> events_{this};
  // Set when SelectPage runs past the last page and cleared by a successful Open.
  bool endFound_ = false;
};

// Entries list the arguments in call order, and a document argument appears only as "doc" or
// "null", so a test sees that one was passed but not which.
class Converter final : public ComObject<Converter, IKwConverter>, Recorder {
 public:
  using Recorder::Recorder;
  HRESULT RasterSave(BSTR, IKwDoc*, BSTR) override { return E_NOTIMPL; }
  HRESULT SetPublishFlag(LONG flag) override { return Note("SetPublishFlag " + std::to_string(flag)); }
  HRESULT VectorSaveTransform(BSTR, IKwDoc*, BSTR, double, double, double) override { return E_NOTIMPL; }
  HRESULT SaveAsFormat(BSTR, IKwDoc*, BSTR, double, double, double) override { return E_NOTIMPL; }
  HRESULT Publish(BSTR out, IKwDoc* doc, LONG thumbnails, LONG width, LONG height, double reserved) override {
    return Note("Publish " + Text(out) + (doc ? " doc " : " null ") + std::to_string(thumbnails) + " " +
                std::to_string(width) + " " + std::to_string(height) + " " + Number(reserved));
  }
  // The quotes make an empty text visible. For output "out", layout 0, page 2 and a 160 by 120
  // thumbnail the entry may read "PublishPage out doc 0 2 0 '' 1 160 120 0".
  HRESULT PublishPage(BSTR out, IKwDoc* doc, LONG layout, LONG page, LONG reserved1, BSTR reserved2, LONG thumbnail,
                      LONG width, LONG height, double reserved3) override {
    return Note("PublishPage " + Text(out) + (doc ? " doc " : " null ") + std::to_string(layout) + " " +
                std::to_string(page) + " " + std::to_string(reserved1) + " '" + Text(reserved2) + "' " +
                std::to_string(thumbnail) + " " + std::to_string(width) + " " + std::to_string(height) + " " +
                Number(reserved3));
  }
  HRESULT SetImageSizes(LONG large, LONG small, LONG thumbnail) override {
    return Note("SetImageSizes " + std::to_string(large) + " " + std::to_string(small) + " " +
                std::to_string(thumbnail));
  }
  HRESULT VectorSaveTransformEx(BSTR, IKwDoc*, BSTR, double, double, double, LONG) override { return E_NOTIMPL; }
  HRESULT SetLoadAs3D(LONG flag) override { return Note("SetLoadAs3D " + std::to_string(flag)); }
  HRESULT WebPublishPrintImages(BSTR in, IKwDoc* doc) override {
    return Note("WebPublishPrintImages " + Text(in) + (doc ? " doc" : " null"));
  }
  // Flags are recorded in hexadecimal, so 3 appears as "0x3". The entry is made first and the
  // configured result returned after it, which keeps failing calls in the list.
  HRESULT WebPublish(BSTR out, IKwDoc* doc, LONG flags, BSTR folder) override {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(flags));
    Note("WebPublish " + Text(out) + (doc ? " doc " : " null ") + hex + " '" + Text(folder) + "'");
    return factory_.webPublishResult;
  }
  HRESULT SaveCompareResult(BSTR, BSTR, BSTR, BSTR, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT SaveCompareResultEx(BSTR, BSTR, BSTR, BSTR, LONG, LONG, LONG, LONG, LONG, double, double, double,
                              double) override {
    return E_NOTIMPL;
  }
  HRESULT SetComparePaperFormat(BSTR) override { return E_NOTIMPL; }
  HRESULT IsOCRAvailable(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT CreateSearchablePDF(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT SetMaxEmbeddedSize(LONG size) override { return Note("SetMaxEmbeddedSize " + std::to_string(size)); }
  HRESULT SetThreads(LONG threads) override { return Note("SetThreads " + std::to_string(threads)); }
};

// The local pointer holds the object while QueryInterface adds the caller's reference. When it
// goes out of scope only the caller's remains, or the object is destroyed if the interface was
// refused.
template <class T>
HRESULT Make(FakeFactory& factory, REFIID iid, void** object) {
  ComPtr<T> made = MakeComObject<T>(factory);
  if (!made) return E_OUTOFMEMORY;
  return made->QueryInterface(iid, object);
}

}  // namespace

HRESULT FakeFactory::Create(std::string_view progId, REFIID iid, void** object) {
  *object = nullptr;
  // Names in missing are treated as not registered, which lets a test take away one component. The
  // output is already null by then.
  if (std::find(missing.begin(), missing.end(), progId) != missing.end()) return REGDB_E_CLASSNOTREG;
  if (progId == PROGID_KWENGINE) return Make<Engine>(*this, iid, object);
  if (progId == PROGID_KWLOADSETTINGS) return Make<LoadSettings>(*this, iid, object);
  if (progId == PROGID_KWSAVESETTINGS) return Make<SaveSettings>(*this, iid, object);
  if (progId == PROGID_KWCONVERTER) return Make<Converter>(*this, iid, object);
  return REGDB_E_CLASSNOTREG;
}

HRESULT FakeFactory::Create(REFCLSID clsid, REFIID iid, void** object) {
  *object = nullptr;
  // The document is the one class made by id; listing the text "CLSID_KwDoc" in missing takes it
  // away.
  if (clsid != CLSID_KwDoc || std::find(missing.begin(), missing.end(), "CLSID_KwDoc") != missing.end()) {
    return REGDB_E_CLASSNOTREG;
  }
  return Make<Document>(*this, iid, object);
}

// Keeps the recorded order and repeated calls; with no prefixes the result is empty.
Calls FakeFactory::Only(std::initializer_list<std::string_view> prefixes) const {
  Calls out;
  for (const std::string& call : calls) {
    for (std::string_view prefix : prefixes) {
      // A prefix also matches longer names: "Open" takes in "OpenForXrefs", and "Publish" takes in
      // "PublishPage". Ending it with a space limits it to the one call.
      if (call.starts_with(prefix)) {
        out.push_back(call);
        // Stops at the first match, so a call that fits two prefixes is listed once.
        break;
      }
    }
  }
  return out;
}

}  // namespace kw::pageworker::test
