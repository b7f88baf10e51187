/*
 * Binds a data object to one stream, over a local file, a downloaded copy of a web document or a
 * stream handed in, and answers for its name, size and times. The binding methods build their
 * stream in locals and store it in the members last, so a failed bind keeps the earlier binding.
 * Readers get that same stream through get_Storage, position included, so a second reader needs
 * RewindStorage first. CreateOutputStream is separate: it makes a write-only stream that ends with
 * one Commit.
 */
#include "Engine/DataObject.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Net/Download.h"
#include "Platform/System/Addresses.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

namespace {

// A null BSTR counts as an empty string in COM and becomes an empty view. The view borrows the
// text, so it must not outlive the BSTR.
std::u16string_view View(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

// The cast through DWORD keeps the bits, so a low half of 2^31 or more comes out negative and must
// be read back as unsigned. A size of 5 GiB (0x140000000) gives 1 as the high half and 0x40000000
// as the low one.
LONG Half(ULONGLONG value, BOOL high) { return static_cast<LONG>(static_cast<DWORD>(high ? value >> 32 : value)); }

// The extension of the file a URL names (".pdf"), without its query and fragment; empty unless it
// is a short run of letters and digits.
std::string UrlFileExtension(std::string_view url) {
  // The query goes first, since it may hold slashes and dots of its own: "a/b.pdf?v=1.2/c" is cut
  // to "a/b.pdf", then to "b.pdf", and yields ".pdf".
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.rfind('.');
  // The length counts the dot, so at most eight characters may follow it.
  if (dot == std::string_view::npos || name.size() - dot > 9) return {};
  for (const char c : name.substr(dot + 1))
    if (!IsAsciiAlphanumeric(c)) return {};
  return std::string(name.substr(dot));
}

}  // namespace

Result<TempFile> DownloadDocument(const std::string& url, std::string& failure) {
  Result<TempFile> file = TempFile::Create(TempFolder(), "kwd", UrlFileExtension(url));
  if (!file) {
    failure = "No temporary file for the download: " + file.error().message();
    return file;
  }
  // Closed first because the download is given the path, not the open file.
  file->Close();
  DownloadRequest request;
  request.url = url;
  request.userAgent = "Vistagate";
  const DownloadResult result = DownloadToFile(request, file->path());
  if (!result.ok()) {
    failure = "The document cannot be downloaded: " + result.error;
    return std::errc::io_error;
  }
  return file;
}

HRESULT DataObject::AttachToStorage(IUnknown* storage) {
  if (storage == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  HRESULT hr = storage->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
  if (FAILED(hr)) return hr;
  std::u16string name;
  STATSTG stat{};
  // The name is optional: a stream that reports none is still attached, and get_StorageScheme then
  // answers KW_STORAGE_SCHEME_UNKNOWN. With STATFLAG_DEFAULT the name is allocated for us, so it
  // is freed here.
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_DEFAULT)) && stat.pwcsName != nullptr) {
    name = stat.pwcsName;
    CoTaskMemFree(stat.pwcsName);
  }
  stream_ = std::move(stream);
  name_ = std::move(name);
  return S_OK;
}

HRESULT DataObject::BindToStorage(BSTR displayName, BOOL /*allowTempFile*/) {
  const std::u16string_view name = View(displayName);
  if (name.empty()) return E_INVALIDARG;
  std::string path = Utf16ToUtf8(name);
  TempFile downloaded;
  if (IsUrlAddress(name)) {
    std::string failure;
    Result<TempFile> file = DownloadDocument(path, failure);
    if (!file) return ReportError(failure, IKwDataObject::iid, E_FAIL);
    downloaded = std::move(*file);
    path = downloaded.path();
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, because strerror may change errno before the HRESULT is made from it.
    const int error = errno;
    return ReportError(std::strerror(error), IKwDataObject::iid, HresultFromErrno(error));
  }
  // stat follows symbolic links, so a link to a regular file passes, while a folder, pipe or
  // device is refused before it is opened.
  if (!S_ISREG(st.st_mode)) {
    return ReportError("Not a regular file", IKwDataObject::iid, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnFile(path, STGM_READ, &stream);
  if (FAILED(hr)) return ReportError("The file cannot be read", IKwDataObject::iid, hr);
  // The old stream is let go before download_ is replaced, so this object has stopped reading the
  // old temporary copy when that copy goes. ResetStorage keeps the same order.
  stream_ = std::move(stream);
  name_ = name;
  download_ = std::move(downloaded);
  return S_OK;
}

HRESULT DataObject::ResetStorage() {
  stream_ = nullptr;
  download_ = TempFile();
  name_.clear();
  return S_OK;
}

// The caller receives a counted reference to the stream itself, not a clone, so its reads move the
// position for the other holders too. An unbound object gives E_FAIL and a null pointer.
HRESULT DataObject::get_Storage(IUnknown** storage) {
  if (storage == nullptr) return E_POINTER;
  *storage = stream_.Get();
  if (*storage == nullptr) return E_FAIL;
  (*storage)->AddRef();
  return S_OK;
}

HRESULT DataObject::get_StorageName(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = SysAllocStringLen(name_.data(), UINT(name_.size()));
  return *name == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT DataObject::get_TemporaryName(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  return S_OK;
}

HRESULT DataObject::get_StorageType(KW_STORAGE_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  *type = stream_ ? KW_STORAGE_STREAM : KW_STORAGE_NONE;
  return S_OK;
}

// A document bound by web address also counts as a file, since the test is just a stream with a
// name.
HRESULT DataObject::get_StorageScheme(KW_STORAGE_SCHEME* scheme) {
  if (scheme == nullptr) return E_POINTER;
  *scheme = stream_ && !name_.empty() ? KW_STORAGE_SCHEME_FILE : KW_STORAGE_SCHEME_UNKNOWN;
  return S_OK;
}

// Callers ask once per half and join them as high * 2^32 + low, with the low half unsigned.
// STATFLAG_NONAME avoids a name that would have to be freed.
HRESULT DataObject::SizeHalf(BOOL highValue, LONG* value) const {
  if (value == nullptr) return E_POINTER;
  if (!stream_) return E_FAIL;
  STATSTG stat{};
  HRESULT hr = stream_->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *value = Half(stat.cbSize.QuadPart, highValue);
  return S_OK;
}

HRESULT DataObject::StatTime(BOOL highValue, LONG* value, FILETIME STATSTG::*field) const {
  if (value == nullptr) return E_POINTER;
  if (!stream_) return E_FAIL;
  STATSTG stat{};
  HRESULT hr = stream_->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  const FILETIME& time = stat.*field;
  *value = static_cast<LONG>(highValue ? time.dwHighDateTime : time.dwLowDateTime);
  return S_OK;
}

HRESULT DataObject::get_FileSize(BOOL highValue, LONG* value) { return SizeHalf(highValue, value); }
HRESULT DataObject::get_CreationTime(BOOL highValue, LONG* value) {
  return StatTime(highValue, value, &STATSTG::ctime);
}
HRESULT DataObject::get_LastAccessTime(BOOL highValue, LONG* value) {
  return StatTime(highValue, value, &STATSTG::atime);
}
HRESULT DataObject::get_LastWriteTime(BOOL highValue, LONG* value) {
  return StatTime(highValue, value, &STATSTG::mtime);
}

HRESULT DataObject::BindToStorageWrite(BSTR displayName, KW_STORAGE_TYPE storageType) {
  if (storageType != KW_STORAGE_STREAM) return E_INVALIDARG;
  const std::u16string_view name = View(displayName);
  // A web address can be read but not written, so it is refused before a file of that name is
  // created.
  if (name.empty() || IsUrlAddress(name)) return E_INVALIDARG;
  ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnFile(Utf16ToUtf8(name), STGM_READWRITE | STGM_CREATE, &stream);
  if (FAILED(hr)) return hr;
  stream_ = std::move(stream);
  name_ = name;
  return S_OK;
}

namespace {

// Write-only stream over an AtomicFile. file_ is filled from construction until the first Commit;
// afterwards Write and Commit answer STG_E_REVERTED. Bytes land in the order of the Write calls,
// since seeking and resizing are refused.
class OutputStream final : public ComObject<OutputStream, IStream> {
 public:
  OutputStream(AtomicFile file, std::u16string target) : file_(std::move(file)), target_(std::move(target)) {}

  HRESULT Read(void*, ULONG, ULONG* read) override {
    if (read != nullptr) *read = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    // Zeroed first, so the failure paths below report nothing written. A zero-size write may pass
    // a null buffer.
    if (written != nullptr) *written = 0;
    if (!file_) return STG_E_REVERTED;
    if (size > 0 && buffer == nullptr) return STG_E_INVALIDPOINTER;
    const Result<void> done = file_->Write({static_cast<const char*>(buffer), static_cast<std::size_t>(size)});
    if (!done) return done.error() == std::errc::no_space_on_device ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    if (written != nullptr) *written = size;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Commit(DWORD) override {
    if (!file_) return STG_E_REVERTED;
    const Result<void> done = file_->Commit();
    // Emptied whether or not the commit worked, so a failed commit cannot be repeated on this
    // stream.
    file_.reset();
    return done ? S_OK : STG_E_WRITEFAULT;
  }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = {};
    stat->type = STGTY_STREAM;
    stat->grfMode = STGM_WRITE;
    if ((flags & STATFLAG_NONAME) == 0) {
      // One unit more than the length, for the terminator: a target of 2 units takes 6 bytes. The
      // caller frees the block with CoTaskMemFree.
      const std::size_t bytes = (target_.size() + 1) * sizeof(char16_t);
      stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
      if (stat->pwcsName == nullptr) return E_OUTOFMEMORY;
      std::memcpy(stat->pwcsName, target_.c_str(), bytes);
    }
    return S_OK;
  }
  HRESULT Clone(IStream** clone) override {
    if (clone != nullptr) *clone = nullptr;
    return STG_E_INVALIDFUNCTION;
  }

 private:
  std::optional<AtomicFile> file_;
  std::u16string target_;
};

}  // namespace

HRESULT CreateOutputStream(const std::u16string& target, IStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  if (target.empty() || IsUrlAddress(target)) return E_INVALIDARG;
  Result<AtomicFile> file = AtomicFile::Create(Utf16ToUtf8(target));
  if (!file) return HresultFromErrno(file.error().value());
  ComPtr<OutputStream> output = MakeComObject<OutputStream>(std::move(*file), target);
  if (!output) return E_OUTOFMEMORY;
  *stream = output.Detach();
  return S_OK;
}

void RewindStorage(IKwDataObject* data) {
  ComPtr<IUnknown> storage;
  // Best effort: a missing or unbound data object and a storage without IStream are passed over,
  // and the result of Seek is ignored.
  if (data == nullptr || FAILED(data->get_Storage(&storage)) || !storage) return;
  if (ComPtr<IStream> stream = storage.As<IStream>()) {
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  }
}

}  // namespace kw::engine
