/*
 * Finds the filter that can read a file or write a format, using the catalog that
 * settings_.catalogKey names. Reading goes by trial: import entries are put in order, each filter
 * is created, given its settings and asked to open the document, and the first success ends the
 * search. Saving goes by lookup, with one entry chosen by its format name and no trial. Both
 * lookups read the key on each call, so a key put through put_FilterBaseKey counts from the next
 * one. The main key is merely stored and returned here.
 */
#include "Engine/Filters.h"

#include "Common/Paths.h"
#include "Engine/DataObject.h"
#include "Engine/Document.h"
#include "Engine/Lists.h"
#include "Interfaces/KwConfigCom.h"
#include "Platform/Registry/Activation.h"
#include "Platform/System/Utf.h"
#include "Platform/System/Addresses.h"

namespace kw::engine {

namespace {

// The settings of the PDF filter that the engine hands over from its load settings.
struct HandedSetting {
  // The number under which the load settings hold the value; name is the attribute under which a
  // filter knows it.
  LONG id;
  const char16_t* name;
};
constexpr HandedSetting kHandedSettings[] = {
    {kSettingPdfBookmarks, u"Bookmarks"},
    {kSettingPdfHyperlinks, u"Hyperlinks"},
    {kSettingPdfLayers, u"Layers"},
};

// Builds the text from its parts: "No filter reads ", u"plan.dwg" and the reason "bad header" give
// "No filter reads plan.dwg: bad header". An empty reason leaves out the colon too.
HRESULT NoFilter(std::string_view what, std::u16string_view name, std::string_view reason = {}) {
  std::string description = std::string(what) + Utf16ToUtf8(name);
  if (!reason.empty()) description += ": " + std::string(reason);
  return ReportError(description, IKwFilters::iid, E_FAIL);
}

// A foreign document: the filter is tried without the engine's event relay.
HRESULT TryForeign(IKwFilter* filter, IKwDataObject* data, IKwDocument* document, IKwFilters* filters) {
  // An earlier candidate may have read part of the stream, so each attempt starts from its
  // beginning.
  RewindStorage(data);
  return filter->OpenDocument(data, document, filters);
}

}  // namespace

// Handing over is optional: a filter without a setup interface or readable settings is left as it
// is, and the attempt to open goes on.
void Filters::HandSettings(IKwFilter* filter) const {
  ComPtr<IKwSetup> setup;
  if (FAILED(filter->QueryInterface(IKwSetup::iid, reinterpret_cast<void**>(&setup)))) return;
  ComPtr<IUnknown> current;
  if (FAILED(setup->GetSettings(&current)) || !current) return;
  ComPtr<IKwAttributes> known = current.As<IKwAttributes>();
  if (!known) return;
  ComPtr<AttributeObject> handed = MakeComObject<AttributeObject>();
  if (!handed) return;
  for (const HandedSetting& setting : kHandedSettings) {
    // A setting that was not given leaves the filter's own default in place.
    const std::optional<LONG> value = settings_.LoadInteger(setting.id);
    if (!value) continue;
    // The read is a probe: its value is dropped, and its failure means that the filter does not
    // have this setting.
    Variant ignored;
    if (FAILED(known->GetAttribute(Bstr(std::u16string_view(setting.name)), nullptr, &ignored))) continue;
    handed->Attributes().Put(setting.name, Variant(*value), 0);
  }
  // A filter that knows none of the given settings gets no call, rather than an empty set.
  if (handed->Attributes().size() > 0) setup->PutSettings(static_cast<IKwAttributes*>(handed.Get()));
}

HRESULT Filters::LocateFilter(IKwDataObject* dataObject, IKwDocument* document, IUnknown** filter) {
  if (filter == nullptr || dataObject == nullptr || document == nullptr) return E_POINTER;
  *filter = nullptr;
  Bstr storageName;
  HRESULT hr = dataObject->get_StorageName(&storageName);
  if (FAILED(hr)) return hr;
  // A web address's file name ends before its query.
  std::u16string_view name = storageName.View();
  // Local names stay whole, since they may contain these characters themselves. With neither
  // present, find_first_of returns npos and substr keeps everything.
  if (IsUrlAddress(name)) name = name.substr(0, name.find_first_of(u"?#"));
  const std::string fileName = Utf16ToUtf8(FileNameOfPath(name));

  std::vector<CatalogEntry> entries = ReadCatalog(settings_.catalogKey);
  std::erase_if(entries, [](const CatalogEntry& e) { return !e.IsImport(); });
  // The partition must be stable to keep catalog order within both groups. For a .pdf file, the
  // entries A (dwg), B (pdf), C (dwg) are tried as B, A, C.
  std::stable_partition(entries.begin(), entries.end(),
                        [&](const CatalogEntry& e) { return MatchesExtension(e.extension, fileName); });

  DocumentNode* engineDocument = EngineCast<DocumentNode>(document);
  // The reference is noted before any attempt, so a companion that no filter can open is still
  // listed with the owner.
  if (owner_ != nullptr && engineDocument != owner_) owner_->NoteReference(storageName.View());
  // Why the first filter whose extension matches refused the file, when it said so.
  std::string reason;
  for (const CatalogEntry& entry : entries) {
    const bool matches = MatchesExtension(entry.extension, fileName);
    ComPtr<IKwFilter> candidate;
    if (FAILED(kw::CoCreateInstance(entry.progId, nullptr, CLSCTX_ALL, IKwFilter::iid,
                                    reinterpret_cast<void**>(&candidate)))) {
      // A filter that cannot be created is passed over and adds nothing to the reason.
      continue;
    }
    HandSettings(candidate);
    // Clears what creation or the settings left on the thread, so that a description taken after a
    // failure comes from this attempt.
    SetErrorInfo(0, nullptr);
    hr = engineDocument != nullptr ? engineDocument->TryFilter(candidate, entry.progId, dataObject, this)
                                   : TryForeign(candidate, dataObject, document, this);
    if (SUCCEEDED(hr)) {
      *filter = candidate.Detach();
      return S_OK;
    }
    // Taken after each failure, but kept only from a filter whose extension matches; the others
    // are expected to refuse a foreign format, and their words would mislead.
    std::string why = TakeErrorDescription();
    if (matches && reason.empty()) reason = std::move(why);
  }
  // The individual failure codes are dropped: the caller gets E_FAIL, with the kept reason in the
  // description.
  return NoFilter("No filter reads ", FileNameOfPath(storageName.View()), reason);
}

HRESULT Filters::ShowFilterSetup(LONG, LONG, LONG, BSTR) { return E_NOTIMPL; }
HRESULT Filters::Update() { return S_OK; }
HRESULT Filters::RegisterFilterExtensions(IDispatch*) { return E_NOTIMPL; }
HRESULT Filters::LoadFilterSettings() { return E_NOTIMPL; }
HRESULT Filters::SaveFilterSettings() { return E_NOTIMPL; }

HRESULT Filters::get_FilterMainKey(KW_REGISTRY_KEY* key) {
  if (key == nullptr) return E_POINTER;
  *key = mainKey_;
  return S_OK;
}

HRESULT Filters::put_FilterMainKey(KW_REGISTRY_KEY key) {
  // Compares by order, so it relies on the accepted keys lying between these two enumerators.
  if (key < KW_REGKEY_CURRENT_USER || key > KW_REGKEY_LOCAL_MACHINE) return E_INVALIDARG;
  mainKey_ = key;
  return S_OK;
}

HRESULT Filters::get_FilterBaseKey(BSTR* key) {
  if (key == nullptr) return E_POINTER;
  *key = Utf8ToBstr(settings_.catalogKey);
  return *key == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT Filters::put_FilterBaseKey(BSTR key) {
  const std::string text = BstrToUtf8(key);
  // An empty key is refused and the former one stays in use.
  if (text.empty()) return E_INVALIDARG;
  settings_.catalogKey = text;
  return S_OK;
}

HRESULT Filters::LocateSaveFilter(BSTR saveFormat, KW_STORAGE_TYPE* storageType, IUnknown** filter) {
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  // Preset so that each failure below leaves a defined value; the entry's storage type is written
  // only once its filter exists. The pointer itself may be null.
  if (storageType != nullptr) *storageType = KW_STORAGE_NONE;
  const std::string format = BstrToUtf8(saveFormat);
  const std::optional<CatalogEntry> entry = FindSaveEntry(settings_.catalogKey, format);
  if (!entry) return NoFilter("No filter saves ", Utf8ToUtf16(format));
  ComPtr<IKwFilterSave> save;
  // A filter that is listed but cannot be created returns its own failure code, which tells it
  // apart from a missing entry.
  if (const HRESULT hr = CreateSaveFilter(*entry, &save); FAILED(hr)) return hr;
  if (storageType != nullptr) *storageType = static_cast<KW_STORAGE_TYPE>(entry->storageType);
  *filter = save.Detach();
  return S_OK;
}

HRESULT Filters::ShowFilterSetup2(LONG, LONG, LONG, BSTR, LONG) { return E_NOTIMPL; }
HRESULT Filters::ShowFilterSetup3(LONG, LONG, LONG, BSTR, BSTR) { return E_NOTIMPL; }

HRESULT Filters::GetFilterSet(LONG, IDispatch** filterSet) {
  // The result is cleared even though the call is refused, so a caller never releases a stale
  // pointer.
  if (filterSet != nullptr) *filterSet = nullptr;
  return E_NOTIMPL;
}

HRESULT Filters::GetSaveFilters(IDispatch*, LONG, IDispatch** filterSet) {
  if (filterSet != nullptr) *filterSet = nullptr;
  return E_NOTIMPL;
}

HRESULT Filters::get__EnumChildren(IUnknown** enumerator) {
  if (enumerator != nullptr) *enumerator = nullptr;
  return E_NOTIMPL;
}
HRESULT Filters::GetChild(VARIANT, VARIANT*, VARIANT*, IDispatch** child) {
  if (child != nullptr) *child = nullptr;
  return E_NOTIMPL;
}
HRESULT Filters::AddChild(VARIANT, IDispatch*, BOOL, VARIANT*) { return E_NOTIMPL; }
HRESULT Filters::CreateChild(VARIANT, VARIANT, BOOL, VARIANT*, IDispatch** child) {
  if (child != nullptr) *child = nullptr;
  return E_NOTIMPL;
}
HRESULT Filters::RemoveChild(VARIANT) { return E_NOTIMPL; }
HRESULT Filters::RemoveAllChildren() { return E_NOTIMPL; }
HRESULT Filters::get_ChildCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT Filters::get_ProtectChildren(BOOL* protect) {
  if (protect == nullptr) return E_POINTER;
  *protect = TRUE;
  return S_OK;
}
HRESULT Filters::put_ProtectChildren(BOOL) { return E_NOTIMPL; }

}  // namespace kw::engine
