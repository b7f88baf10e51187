// The import filter contract: what the engine hands a filter (data object, document node, filter
// collection), the filter interface itself, its outgoing events and the setup interface of
// filters with settings.
#pragma once

#include "Interfaces/KwAttributeOps.h"
#include "Interfaces/KwFilterTypes.h"

// Access to the input of a filter (or the output of a save filter).
struct IKwDataObject : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("1ACCB221-D83A-4D5E-BF59-E9EB0FD3D7CC");

  virtual HRESULT AttachToStorage(IUnknown* storage) = 0;
  virtual HRESULT BindToStorage(BSTR displayName, BOOL allowTempFile) = 0;
  virtual HRESULT ResetStorage() = 0;
  virtual HRESULT get_Storage(IUnknown** storage) = 0;
  virtual HRESULT get_StorageName(BSTR* name) = 0;
  virtual HRESULT get_TemporaryName(BSTR* name) = 0;
  virtual HRESULT get_StorageType(KW_STORAGE_TYPE* type) = 0;
  virtual HRESULT get_StorageScheme(KW_STORAGE_SCHEME* scheme) = 0;
  virtual HRESULT get_FileSize(BOOL highValue, LONG* value) = 0;
  virtual HRESULT get_CreationTime(BOOL highValue, LONG* value) = 0;
  virtual HRESULT get_LastAccessTime(BOOL highValue, LONG* value) = 0;
  virtual HRESULT get_LastWriteTime(BOOL highValue, LONG* value) = 0;
  virtual HRESULT BindToStorageWrite(BSTR displayName, KW_STORAGE_TYPE storageType) = 0;
};

// A node of the engine's document: the document itself and, with the same operations, its
// contents and page nodes.
struct IKwDocument : kw::contract::ChildOps<kw::contract::AttributeOps<IDispatch>> {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("87718CEA-6D76-11D2-9388-00A0C9442BDF");

  virtual HRESULT get_Parents(IDispatch** parents) = 0;
  virtual HRESULT get_ParentCount(LONG* count) = 0;
  virtual HRESULT GetParent(LONG index, VARIANT* descriptor, VARIANT* childIndex, IDispatch** parent) = 0;
  virtual HRESULT LoadDocument(VARIANT* source, IDispatch* filters) = 0;
  virtual HRESULT SaveDocument(VARIANT* target, IDispatch* filters, IDispatch* descriptor) = 0;
  virtual HRESULT Close() = 0;
  // Opens a file through the filter catalog.
  virtual HRESULT Open(VARIANT* source, IDispatch* filters) = 0;
  virtual HRESULT ReleaseDoc() = 0;
};

// The engine's filter collection.
struct IKwFilters : kw::contract::ChildOps<kw::contract::AttributeOps<IDispatch>> {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("5B9B76A7-0392-11D3-B664-F7B660AA4720");

  virtual HRESULT LocateFilter(IKwDataObject* dataObject, IKwDocument* document, IUnknown** filter) = 0;
  virtual HRESULT ShowFilterSetup(LONG parentWindow, LONG posX, LONG posY, BSTR caption) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT RegisterFilterExtensions(IDispatch* filterInfo) = 0;
  virtual HRESULT LoadFilterSettings() = 0;
  virtual HRESULT SaveFilterSettings() = 0;
  virtual HRESULT get_FilterMainKey(KW_REGISTRY_KEY* key) = 0;
  virtual HRESULT put_FilterMainKey(KW_REGISTRY_KEY key) = 0;
  virtual HRESULT get_FilterBaseKey(BSTR* key) = 0;
  virtual HRESULT put_FilterBaseKey(BSTR key) = 0;
  virtual HRESULT LocateSaveFilter(BSTR saveFormat, KW_STORAGE_TYPE* storageType, IUnknown** filter) = 0;
  virtual HRESULT ShowFilterSetup2(LONG parentWindow, LONG posX, LONG posY, BSTR caption, LONG filterType) = 0;
  virtual HRESULT ShowFilterSetup3(LONG parentWindow, LONG posX, LONG posY, BSTR caption, BSTR filterName) = 0;
  virtual HRESULT GetFilterSet(LONG filterType, IDispatch** filterSet) = 0;
  virtual HRESULT GetSaveFilters(IDispatch* document, LONG ignoreBlocks, IDispatch** filterSet) = 0;
};

// Every import filter.
struct IKwFilter : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("6B55B456-8847-11D2-9388-00A0C9442BDF");

  virtual HRESULT OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* filters) = 0;
  virtual HRESULT GetNode(VARIANT nodeSpec, BOOL load, IDispatch** nodeObject) = 0;
};

// The outgoing events of every filter, called through this table (never through IDispatch).
struct _IKwFilterEvents : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("F72B8CA5-78F6-485A-A269-3386D857E2E3");

  // Progress in percent; a sink sets *abort to VARIANT_TRUE to stop the filter.
  virtual HRESULT Progress(LONG progress, VARIANT_BOOL* abort) = 0;
  virtual HRESULT FontPath(BSTR* fontPath, LONG* action) = 0;
  virtual HRESULT XrefPath(BSTR* xrefPath, LONG* action) = 0;
  virtual HRESULT XrefPathEx(BSTR* xrefPath, BSTR xrefOriginalPath, LONG* action) = 0;
  virtual HRESULT Password(BSTR* password) = 0;
};

// The settings of a filter, exchanged as an attribute set.
struct IKwSetup : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("7A222B60-D3D9-11D3-B665-B1123EBA7C43");

  virtual HRESULT GetSettings(IUnknown** settings) = 0;
  virtual HRESULT PutSettings(IUnknown* settings) = 0;
  virtual HRESULT GetFilterCLSID(BSTR* clsid) = 0;
};

inline constexpr IID IID_IKwDataObject = IKwDataObject::iid;
inline constexpr IID IID_IKwDocument = IKwDocument::iid;
inline constexpr IID IID_IKwFilters = IKwFilters::iid;
inline constexpr IID IID_IKwFilter = IKwFilter::iid;
inline constexpr IID DIID__IKwFilterEvents = _IKwFilterEvents::iid;
inline constexpr IID IID_IKwSetup = IKwSetup::iid;
