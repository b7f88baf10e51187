// The class GetFileInfo of KwFileAccess.
//
// Windows logs an account on and impersonates it around each file operation. Linux has no such
// per-thread identity for a library to take: the object holds the account instead, and share
// paths are read over libsmbclient under it. Local paths are always read by the process itself.
// When the object is logged on, a share that refuses the account fails the operation; it is not
// retried anonymously.
#include <optional>
#include <string>

#include "FileInfo/SourceFiles.h"
#include "Interfaces/KwFileAccess.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Module.h"
#include "Platform/Registry/ModuleRegistration.h"
#include "Platform/System/Time.h"

namespace {

constexpr LONG kNoHandle = 0;
constexpr LONG kInvalidHandle = -1;  // INVALID_HANDLE_VALUE as a 32-bit number
constexpr LONG kFailed = -1;

class CGetFileInfo final : public kw::ComObject<CGetFileInfo, IGetFileInfo> {
 public:
  ~CGetFileInfo() override { CloseStoredHandle(); }

  HRESULT SetFilePath(BSTR FileName) override {
    CloseStoredHandle();
    path_ = kw::BstrToUtf8(FileName);
    auto file = kw::SourceFile::Open(path_, Account());
    if (!file) {
      handle_ = kInvalidHandle;
      return E_FAIL;
    }
    handle_ = kw::HandleTable::Instance().Add(std::move(*file));
    return S_OK;
  }

  HRESULT GetFileHandle(LONG* Handle) override {
    if (!Handle) return E_POINTER;
    *Handle = handle_;
    return S_OK;
  }

  HRESULT Impersonate(BSTR UserName, BSTR Domain, BSTR Password) override {
    const bool loggedOn = SUCCEEDED(PerformLogon(UserName, Domain, Password));
    loggedOn_ = loggedOn;
    loginResult_ = loggedOn ? 0 : kFailed;
    return S_OK;
  }

  HRESULT UnImpersonate() override {
    account_.reset();
    loggedOn_ = false;
    return S_OK;
  }

  // There is no logon to ask for: the account is kept for the share operations, whose server
  // judges it. Only an account that cannot be one (no user name) fails here.
  HRESULT PerformLogon(BSTR UserName, BSTR Domain, BSTR Password) override {
    account_.reset();
    const std::string user = kw::BstrToUtf8(UserName);
    std::string domain = kw::BstrToUtf8(Domain);
    if (user.empty() || HoldsControlCharacter(user) || HoldsControlCharacter(domain)) return E_FAIL;
    if (domain == ".") domain.clear();  // the local computer: the share server's own accounts
    account_.emplace(user, domain, kw::BstrToUtf8(Password));
    return S_OK;
  }

  HRESULT get_LoginFailed(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = loginResult_;
    return S_OK;
  }

  HRESULT ReleaseHandle(LONG Handle) override {
    kw::HandleTable::Instance().Release(Handle);
    if (Handle == handle_) handle_ = kNoHandle;
    return S_OK;
  }

  HRESULT get_FileSize(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    auto status = StoredFileStatus();
    *pVal = status ? static_cast<LONG>(static_cast<DWORD>(status->size)) : kFailed;
    return S_OK;
  }

  HRESULT get_DateTime(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    auto status = StoredFileStatus();
    std::optional<std::uint32_t> packed;
    if (status) packed = kw::DosDateTime(status->modified.tv_sec);
    *pVal = packed ? static_cast<LONG>(*packed) : kFailed;
    return S_OK;
  }

  HRESULT UNCCopyFile(BSTR FromPath, BSTR ToPath) override {
    auto copied = kw::CopySourceFile(kw::BstrToUtf8(FromPath), kw::BstrToUtf8(ToPath), Account());
    return copied ? S_OK : E_FAIL;
  }

 private:
  static bool HoldsControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
  }

  // The account share operations run under: the logged-on one, or none.
  const kw::ShareAccount* Account() const { return loggedOn_ && account_ ? &*account_ : nullptr; }

  kw::Result<kw::ShareFileStatus> StoredFileStatus() const {
    auto file = kw::HandleTable::Instance().Find(handle_);
    if (!file) return std::errc::bad_file_descriptor;
    return file->Status();
  }

  // A handle this object opened is closed when it is replaced or when the object goes; one the
  // caller released already names nothing.
  void CloseStoredHandle() {
    if (handle_ != kNoHandle && handle_ != kInvalidHandle) kw::HandleTable::Instance().Release(handle_);
    handle_ = kNoHandle;
  }

  std::string path_;
  LONG handle_ = kNoHandle;
  std::optional<kw::ShareAccount> account_;  // stands for the logon token
  bool loggedOn_ = false;
  LONG loginResult_ = kFailed;
};

constexpr char kRegistrationScript[] = R"(
HKCR
{
    KwFileAccess.GetFileInfo.1 = s 'GetFileInfo Class'
    {
        CLSID = s '{35AA51A1-11CD-478F-987C-E07D56FD13EF}'
    }
    KwFileAccess.GetFileInfo = s 'GetFileInfo Class'
    {
        CLSID = s '{35AA51A1-11CD-478F-987C-E07D56FD13EF}'
        CurVer = s 'KwFileAccess.GetFileInfo.1'
    }
    NoRemove CLSID
    {
        ForceRemove {35AA51A1-11CD-478F-987C-E07D56FD13EF} = s 'GetFileInfo Class'
        {
            ProgID = s 'KwFileAccess.GetFileInfo.1'
            VersionIndependentProgID = s 'KwFileAccess.GetFileInfo'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'TypeLib' = s '{005B2EAC-26AE-4300-858F-9715D12BA056}'
        }
    }
})";

constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<CGetFileInfo>(CLSID_GetFileInfo, kGetFileInfoProgId, kRegistrationScript),
};

}  // namespace

KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(nullptr)
