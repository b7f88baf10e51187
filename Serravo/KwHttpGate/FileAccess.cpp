#include "Serravo/KwHttpGate/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "Interfaces/KwFileAccess.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Shares/Shares.h"
#include "Platform/System/Time.h"
#include "Platform/System/UniqueFd.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Platform/System/Addresses.h"

namespace kw {
namespace {

std::string Hex(const char* format, unsigned value) {
  char text[160];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Creates the component. Its class factory is found in the registry once and kept, so that the
// cache ids of a busy server cost no registry reads; a component that is not registered is
// looked for again by the next call.
HRESULT CreateFileInfo(ComPtr<IGetFileInfo>& info) {
  static std::mutex mutex;
  static ComPtr<IClassFactory> kept;
  ComPtr<IClassFactory> factory;
  {
    const std::lock_guard lock(mutex);
    factory = kept;
  }
  if (!factory) {
    CLSID clsid;
    HRESULT hr = kw::CLSIDFromProgID(kGetFileInfoProgId, clsid);
    if (SUCCEEDED(hr)) {
      hr = ::CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory));
    }
    if (FAILED(hr)) return hr;
    const std::lock_guard lock(mutex);
    kept = factory;
  }
  return factory->CreateInstance(nullptr, IID_IGetFileInfo, reinterpret_cast<void**>(&info));
}

// What a user of the component logs when it cannot be created or the logon fails (printf
// formats of one hexadecimal number).
struct SessionMessages {
  const char* createFailed;
  const char* logonFailed;
};

// The component, logged on with the account when one is configured; null when it cannot be
// created.
class FileInfoSession {
 public:
  FileInfoSession(const SessionMessages& messages, const SourceAccount& account, const ErrorLog& log) {
    const HRESULT hr = CreateFileInfo(info_);
    if (FAILED(hr)) {
      info_.Reset();
      (void)log.Write(Hex(messages.createFailed, static_cast<unsigned>(hr)));
      return;
    }
    if (account.user.empty()) return;
    // The outcome is known only through LoginFailed; without the logon the work goes on anonymously.
    info_->Impersonate(Bstr(account.user), Bstr(account.domain), Bstr(account.password));
    impersonating_ = true;
    LONG failed = 0;
    info_->get_LoginFailed(&failed);
    if (failed == -1) (void)log.Write(Hex(messages.logonFailed, static_cast<unsigned>(failed)));
  }
  FileInfoSession(const FileInfoSession&) = delete;
  FileInfoSession& operator=(const FileInfoSession&) = delete;
  ~FileInfoSession() {
    if (impersonating_) info_->UnImpersonate();
  }

  IGetFileInfo* get() const { return info_.Get(); }

 private:
  ComPtr<IGetFileInfo> info_;
  bool impersonating_ = false;
};

}  // namespace

std::string LocalFileCacheId(const std::string& path, std::optional<struct stat>* seen) {
  std::uint32_t size = 0xFFFFFFFF;
  std::uint32_t date = 0xFFFFFFFF;
  struct stat status {};
  bool looked = seen != nullptr && seen->has_value();
  if (looked) {
    status = **seen;
  } else {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    looked = file && ::fstat(file.get(), &status) == 0;
    if (looked && seen != nullptr) *seen = status;
  }
  if (looked && S_ISREG(status.st_mode)) {
    size = static_cast<std::uint32_t>(status.st_size);
    date = DosDateTime(status.st_mtim.tv_sec).value_or(0xFFFFFFFF);
  }
  return FormatFileCacheId(path, size, date);
}

Result<std::string> CreateCacheIDFromUNC(const std::string& path, const SourceAccount& account, const ErrorLog& log) {
  if (!IsShareAddress(path)) return std::errc::invalid_argument;
  const FileInfoSession session({"CreateCacheIDFromUNC: IKwGetFileInfo CoCreateInstance failed, error code : %x",
                                 "CreateCacheIDFromUNC: IKwGetFileInf Impersonation Failed, error code: %x"},
                                account, log);
  IGetFileInfo* info = session.get();
  if (info == nullptr) return std::errc::invalid_argument;
  // A file the component cannot open reads as all ones, as the original did.
  info->SetFilePath(Bstr(path));
  LONG handle = 0, size = -1, date = -1;
  info->GetFileHandle(&handle);
  info->get_FileSize(&size);
  info->get_DateTime(&date);
  info->ReleaseHandle(handle);
  return FormatFileCacheId(path, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(date));
}

HRESULT CopyUNCFile(const std::string& from, const std::string& to, const SourceAccount& account, const ErrorLog& log) {
  if (!IsShareAddress(from)) return E_INVALIDARG;
  const FileInfoSession session({"CopyUNCFile: IKwGetFileInfo CoCreateInstance failed, error code : %x",
                                 "CopyUNCFile: IKwGetFileInfo Impersonation Failed, error code: %x"},
                                account, log);
  IGetFileInfo* info = session.get();
  if (info == nullptr) return E_FAIL;
  return info->UNCCopyFile(Bstr(from), Bstr(to));
}

}  // namespace kw
