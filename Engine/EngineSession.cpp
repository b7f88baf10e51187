/*
 * Lists the formats that can be read and written, one entry per index, and collects numbered
 * settings for the session. Import and catalog save filters are read afresh from the catalog on
 * each count or info call, under the key set by SetFilterKey, so an index holds only while key and
 * catalog stay the same. Raster save formats come from a fixed table, and vector save formats are
 * the built-in ones followed by the catalog's. Applied settings objects are merged into the
 * SessionSettings that the session shares with its registration.
 */
#include "Engine/EngineSession.h"

#include <vector>

#include "Engine/Catalog.h"
#include "Engine/RasterSave.h"
#include "Interfaces/KwConvertCom.h"
#include "KwVersion.h"

namespace kw::engine {

namespace {

// A null BSTR is also a valid empty string, so a null result counts as out of memory only when
// there was text to convert.
HRESULT PutText(BSTR* out, const std::string& text) {
  *out = Utf8ToBstr(text);
  return *out == nullptr && !text.empty() ? E_OUTOFMEMORY : S_OK;
}

// Fills the five texts of a filter entry; E_POINTER when one is missing.
HRESULT PutTexts(BSTR* name, BSTR* progId, BSTR* format, BSTR* extension, BSTR* version,
                 const std::string (&texts)[5]) {
  BSTR* outs[5] = {name, progId, format, extension, version};
  // Nulling each output before any string is made lets the cleanup below free all five whichever
  // text failed, as SysFreeString accepts null.
  for (BSTR* out : outs) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
  }
  for (int i = 0; i < 5; ++i) {
    HRESULT hr = PutText(outs[i], texts[i]);
    if (FAILED(hr)) {
      // If the text at index 3 fails, those at 0 to 2 are already allocated; they are freed here
      // so that the caller never owns part of an entry.
      for (BSTR* out : outs) {
        SysFreeString(*out);
        *out = nullptr;
      }
      return hr;
    }
  }
  return S_OK;
}

// The raster formats the converter writes itself (RasterSave.h), listed as raster save filters:
// every one keeps up to 24 bits a pixel.
constexpr LONG kRasterSaveBitsPerPixel = 24;

// Null for an index outside the table; otherwise a pointer into the table itself, which the caller
// must not free.
const RasterSaveFormat* RasterSaveFormatAt(LONG index) {
  if (index < 0 || std::size_t(index) >= std::size(kRasterSaveFormats)) return nullptr;
  return &kRasterSaveFormats[index];
}

// Shared by both raster info methods, so an index gives the same five texts in each.
HRESULT PutRasterTexts(const RasterSaveFormat& f, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                       BSTR* version) {
  return PutTexts(name, progId, format, extension, version,
                  {"KwRasterSave_" + std::string(f.name), PROGID_KWCONVERTER, std::string(f.name),
                   std::string(f.extension), KW_VERSION_TEXT});
}

// The document formats the converter writes itself, listed before the catalog's save filters.
struct BuiltInVectorFormat {
  const char* name;
  const char* format;
  const char* extension;
};
// The position here is the public index: PDF is 0, KWC is 1 and the catalog's save filters start
// at 2. Adding a row shifts all of the catalog's indexes.
constexpr BuiltInVectorFormat kBuiltInVectorFormats[] = {
    {"KwVectorSave_PDF", kAcrobatPdfFormat, "pdf"},
    {"KwVectorSave_KWC", kPageFileFormat, "kwc"},
};

// `kind` is the CatalogEntry test an entry must pass to stay. The survivors keep the catalog's
// order, which the count and info methods both rely on.
std::vector<CatalogEntry> Entries(const std::string& key, bool (CatalogEntry::*kind)() const) {
  std::vector<CatalogEntry> entries = ReadCatalog(key);
  std::erase_if(entries, [&](const CatalogEntry& e) { return !(e.*kind)(); });
  return entries;
}

}  // namespace

HRESULT SettingsData::Set(LONG id, const VARIANT& value) {
  try {
    // Setting an id again overwrites its earlier value.
    values_[id] = Variant(value);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT LoadSettings::SetInteger(LONG id, LONG value) { return Set(id, Variant(value)); }

HRESULT LoadSettings::SetString(LONG id, BSTR text) {
  // A null BSTR is stored as an empty string, not skipped. The length comes from the BSTR, so
  // embedded null characters are kept.
  return Set(id, Variant(std::u16string_view(text ? text : u"", SysStringLen(text))));
}

HRESULT SaveSettings::SetInteger(LONG id, LONG value) { return Set(id, Variant(value)); }

// The registration is built from settings_, so settings_ must stay declared before registration_
// in the class.
EngineSession::EngineSession()
    : settings_(std::make_shared<SessionSettings>()), registration_(std::make_unique<SessionRegistration>(settings_)) {}

HRESULT EngineSession::SetFilterKey(LONG root, BSTR key) {
  if (root != 0 && root != 1) return E_INVALIDARG;
  const std::string text = BstrToUtf8(key);
  if (text.empty()) return E_INVALIDARG;
  // Later catalog reads use this key at once; a refused key leaves the earlier one in place.
  settings_->catalogKey = text;
  return S_OK;
}

HRESULT EngineSession::EndSession() {
  // Only the registration goes; settings_ stays, so the other methods still work afterwards, and a
  // second call does nothing.
  registration_.reset();
  return S_OK;
}

HRESULT EngineSession::GetImportFilterCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(Entries(settings_->catalogKey, &CatalogEntry::IsImport).size());
  return S_OK;
}

HRESULT EngineSession::GetRasterSaveFilterCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(std::size(kRasterSaveFormats));
  return S_OK;
}

HRESULT EngineSession::GetVectorSaveFilterCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(std::size(kBuiltInVectorFormats) + Entries(settings_->catalogKey, &CatalogEntry::IsSave).size());
  return S_OK;
}

HRESULT EngineSession::GetImportFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                                           BSTR* version, LONG* setup) {
  // Only `setup` is checked here; PutTexts checks the five text pointers.
  if (setup == nullptr) return E_POINTER;
  const std::vector<CatalogEntry> entries = Entries(settings_->catalogKey, &CatalogEntry::IsImport);
  if (index < 0 || std::size_t(index) >= entries.size()) return E_INVALIDARG;
  const CatalogEntry& e = entries[std::size_t(index)];
  *setup = LONG(e.setup);
  return PutTexts(name, progId, format, extension, version, {e.name, e.progId, e.format, e.extension, e.version});
}

HRESULT EngineSession::GetRasterSaveFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                                               BSTR* version, LONG* bitsPerPixel, LONG* reserved) {
  if (bitsPerPixel == nullptr || reserved == nullptr) return E_POINTER;
  const RasterSaveFormat* f = RasterSaveFormatAt(index);
  if (f == nullptr) return E_INVALIDARG;
  *bitsPerPixel = kRasterSaveBitsPerPixel;
  *reserved = 0;
  return PutRasterTexts(*f, name, progId, format, extension, version);
}

HRESULT EngineSession::GetVectorSaveFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                                               BSTR* version, LONG* blockSupport) {
  if (blockSupport == nullptr) return E_POINTER;
  if (index >= 0 && std::size_t(index) < std::size(kBuiltInVectorFormats)) {
    const BuiltInVectorFormat& f = kBuiltInVectorFormats[index];
    *blockSupport = 0;
    return PutTexts(name, progId, format, extension, version,
                    {f.name, PROGID_KWCONVERTER, f.format, f.extension, KW_VERSION_TEXT});
  }
  // Turns the public index into a catalog index: with two built-in formats, 3 becomes 1, the
  // second catalog save filter. A negative index stays negative and is refused below.
  index -= LONG(std::size(kBuiltInVectorFormats));
  const std::vector<CatalogEntry> entries = Entries(settings_->catalogKey, &CatalogEntry::IsSave);
  if (index < 0 || std::size_t(index) >= entries.size()) return E_INVALIDARG;
  const CatalogEntry& e = entries[std::size_t(index)];
  *blockSupport = LONG(e.blockSupport);
  return PutTexts(name, progId, format, extension, version,
                  {e.name, e.progId, e.saveFormat, e.saveExtension, e.version});
}

HRESULT EngineSession::ApplyLoadSettings(IKwLoadSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  const SettingsData* data = EngineCast<SettingsData>(settings);
  // A settings object implemented outside this module has no SettingsData behind it and is
  // refused.
  if (data == nullptr) return E_INVALIDARG;
  try {
    // Ids not in `settings` keep their session values. If memory runs out midway, the ids already
    // merged stay merged.
    for (const auto& [id, value] : data->Values()) settings_->load[id] = value;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT EngineSession::GetRasterSaveFilterInfoEx(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                                                 BSTR* version, LONG* bitsPerPixel, LONG* reserved, LONG* multiPage) {
  if (bitsPerPixel == nullptr || reserved == nullptr || multiPage == nullptr) return E_POINTER;
  const RasterSaveFormat* f = RasterSaveFormatAt(index);
  if (f == nullptr) return E_INVALIDARG;
  *bitsPerPixel = kRasterSaveBitsPerPixel;
  *reserved = 0;
  *multiPage = f->multiPage ? 1 : 0;
  return PutRasterTexts(*f, name, progId, format, extension, version);
}

HRESULT EngineSession::ApplySaveSettings(IKwSaveSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  const SettingsData* data = EngineCast<SettingsData>(settings);
  if (data == nullptr) return E_INVALIDARG;
  // Save settings are reduced to integers here, while load settings are stored from the variant
  // itself.
  for (const auto& [id, value] : data->Values()) settings_->save[id] = GetI4(value, 0);
  return S_OK;
}

}  // namespace kw::engine
