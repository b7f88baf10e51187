// The filter collection (IKwFilters): the engine's view of the filter catalog, handed to every
// filter so that it can open companion documents through the same catalog.
#pragma once

#include "Engine/Catalog.h"
#include "Engine/EngineObject.h"
#include "Engine/Session.h"

namespace kw::engine {

class DocumentNode;

class FiltersData : public EngineObject {
 public:
  // A new collection reads the catalog of the thread's current session.
  FiltersData() : settings_(CurrentSession()) {}

  KW_OBJECT_TYPE ObjectType() const override { return KW_FILTERS; }

  const SessionSettings& Settings() const { return settings_; }
  void SetSettings(SessionSettings settings) { settings_ = std::move(settings); }
  // Documents opened through this collection other than the owner count as the owner's
  // references; the owner leaves when it closes.
  void SetOwner(DocumentNode* owner) { owner_ = owner; }
  DocumentNode* Owner() const { return owner_; }

 protected:
  SessionSettings settings_;
  DocumentNode* owner_ = nullptr;
  KW_REGISTRY_KEY mainKey_ = KW_REGKEY_LOCAL_MACHINE;
};

class Filters final : public EngineComObject<Filters, FiltersData, IKwFilters, IKwAttributes> {
 public:
  // The import filters of the catalog whose Extension patterns match the storage's file name, in
  // catalog order, then every other import filter, until one's OpenDocument succeeds. Before each
  // attempt the stream is rewound and the filter gets the PDF settings (161 to 163) it has; an
  // engine document also relays the filter's events. E_FAIL when no filter reads the file.
  HRESULT LocateFilter(IKwDataObject* dataObject, IKwDocument* document, IUnknown** filter) override;
  HRESULT ShowFilterSetup(LONG parentWindow, LONG posX, LONG posY, BSTR caption) override;
  HRESULT Update() override;
  HRESULT RegisterFilterExtensions(IDispatch* filterInfo) override;
  HRESULT LoadFilterSettings() override;
  HRESULT SaveFilterSettings() override;
  HRESULT get_FilterMainKey(KW_REGISTRY_KEY* key) override;
  HRESULT put_FilterMainKey(KW_REGISTRY_KEY key) override;
  // The catalog key below HKEY_LOCAL_MACHINE.
  HRESULT get_FilterBaseKey(BSTR* key) override;
  HRESULT put_FilterBaseKey(BSTR key) override;
  // The save filter of the catalog entry whose SaveFormat is saveFormat (ASCII case ignored),
  // and the storage it writes to; E_FAIL when the catalog has none.
  HRESULT LocateSaveFilter(BSTR saveFormat, KW_STORAGE_TYPE* storageType, IUnknown** filter) override;
  HRESULT ShowFilterSetup2(LONG parentWindow, LONG posX, LONG posY, BSTR caption, LONG filterType) override;
  HRESULT ShowFilterSetup3(LONG parentWindow, LONG posX, LONG posY, BSTR caption, BSTR filterName) override;
  HRESULT GetFilterSet(LONG filterType, IDispatch** filterSet) override;
  HRESULT GetSaveFilters(IDispatch* document, LONG ignoreBlocks, IDispatch** filterSet) override;

  // The collection has no children of its own.
  HRESULT get__EnumChildren(IUnknown** enumerator) override;
  HRESULT GetChild(VARIANT index, VARIANT* descriptor, VARIANT* parentIndex, IDispatch** child) override;
  HRESULT AddChild(VARIANT index, IDispatch* child, BOOL isProtected, VARIANT* descriptor) override;
  HRESULT CreateChild(VARIANT index, VARIANT type, BOOL isProtected, VARIANT* descriptor, IDispatch** child) override;
  HRESULT RemoveChild(VARIANT index) override;
  HRESULT RemoveAllChildren() override;
  HRESULT get_ChildCount(LONG* count) override;
  HRESULT get_ProtectChildren(BOOL* protect) override;
  HRESULT put_ProtectChildren(BOOL protect) override;

 private:
  void HandSettings(IKwFilter* filter) const;
};

}  // namespace kw::engine
