// A data object over a stream, as the engine hands one to a filter or a save filter.
#pragma once

#include "Filters/Framework/KwFilterContract.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Stream.h"

namespace kw::gltf::testing {

// Answers only what a reader of a stream needs, the storage and its type; the other calls fail
// with E_NOTIMPL, so code under test that leans on them sees a failed HRESULT. The stream is held
// through a ComPtr member.
class StreamDataObject final : public ComObject<StreamDataObject, IKwDataObject> {
 public:
  explicit StreamDataObject(IStream* stream) : stream_(stream) {}

  HRESULT get_Storage(IUnknown** storage) override {
    if (storage == nullptr) return E_POINTER;
    *storage = stream_.Get();
    // By COM's rule the caller gets a reference of its own to release. A null stream still gives
    // S_OK, with a null storage.
    if (*storage != nullptr) (*storage)->AddRef();
    return S_OK;
  }
  HRESULT get_StorageType(KW_STORAGE_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    *type = KW_STORAGE_STREAM;
    return S_OK;
  }
  // From here on the out parameters are left untouched, so a caller must look at the HRESULT
  // before using them.
  HRESULT AttachToStorage(IUnknown*) override { return E_NOTIMPL; }
  HRESULT BindToStorage(BSTR, BOOL) override { return E_NOTIMPL; }
  HRESULT ResetStorage() override { return E_NOTIMPL; }
  HRESULT get_StorageName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_TemporaryName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_StorageScheme(KW_STORAGE_SCHEME*) override { return E_NOTIMPL; }
  HRESULT get_FileSize(BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT get_CreationTime(BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT get_LastAccessTime(BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT get_LastWriteTime(BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT BindToStorageWrite(BSTR, KW_STORAGE_TYPE) override { return E_NOTIMPL; }

 private:
  ComPtr<IStream> stream_;
};

}  // namespace kw::gltf::testing
