// The data object (NelEngine.KwDataObject): the input a filter reads, or the output a save filter
// writes, as a stream over a file.
#pragma once

#include <string>

#include "Interfaces/KwFilterContract.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Stream.h"
#include "Platform/System/TempFile.h"

namespace kw::engine {

class DataObject final : public ComObject<DataObject, IKwDataObject> {
 public:
  HRESULT AttachToStorage(IUnknown* storage) override;
  // Opens a local file for reading; fails when it is missing or not a regular file. A web address
  // (http, https) is downloaded first (DownloadDocument) and read from its temporary copy, which
  // goes with the storage; the storage keeps the address as its name.
  HRESULT BindToStorage(BSTR displayName, BOOL allowTempFile) override;
  HRESULT ResetStorage() override;
  HRESULT get_Storage(IUnknown** storage) override;
  HRESULT get_StorageName(BSTR* name) override;
  HRESULT get_TemporaryName(BSTR* name) override;
  HRESULT get_StorageType(KW_STORAGE_TYPE* type) override;
  HRESULT get_StorageScheme(KW_STORAGE_SCHEME* scheme) override;
  HRESULT get_FileSize(BOOL highValue, LONG* value) override;
  HRESULT get_CreationTime(BOOL highValue, LONG* value) override;
  HRESULT get_LastAccessTime(BOOL highValue, LONG* value) override;
  HRESULT get_LastWriteTime(BOOL highValue, LONG* value) override;
  // Creates (or empties) a local file for writing; only KW_STORAGE_STREAM.
  HRESULT BindToStorageWrite(BSTR displayName, KW_STORAGE_TYPE storageType) override;

 private:
  HRESULT SizeHalf(BOOL highValue, LONG* value) const;
  HRESULT StatTime(BOOL highValue, LONG* value, FILETIME STATSTG::*field) const;

  ComPtr<IStream> stream_;
  std::u16string name_;
  TempFile download_;  // the copy of a downloaded document
};

// A stream that writes the file `target` under a temporary name beside it and puts it in place on
// Commit (STGC_DEFAULT); without a commit the temporary file is removed when the stream goes.
// Stat names it `target`, so that writers place their side files beside it. Writes only.
HRESULT CreateOutputStream(const std::u16string& target, IStream** stream);

// Sets the stream of any data object back to its start.
void RewindStorage(IKwDataObject* data);

// Downloads the document at `url` through the download layer (http and https only, redirects
// checked, size and time bounded, TLS verified) into a temporary file of the temporary folder
// named with the URL's extension; `failure` says why when it cannot.
Result<TempFile> DownloadDocument(const std::string& url, std::string& failure);

}  // namespace kw::engine
