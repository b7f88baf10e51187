#include "Platform/Shares/Shares.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "Platform/System/Addresses.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Escape.h"
#include "Platform/System/LoadedLibrary.h"

namespace kw {

// A libsmbclient context lent to one operation (or one open file), with the account it logs on
// with.
class ShareSession {
 public:
  static Result<std::unique_ptr<ShareSession>> Create(const ShareOptions& options);
  ~ShareSession();

  SMBCCTX* context() const { return context_; }

 private:
  // Private, so that sessions come only from Create, and one without a context exists only while
  // Create runs or fails.
  ShareSession() = default;
  // Called back by libsmbclient in the middle of a library call, when the calling thread already
  // holds LibraryMutex; locking it here would deadlock.
  static void Authenticate(SMBCCTX* context, const char* server, const char* share, char* workgroup, int workgroupSize,
                           char* user, int userSize, char* password, int passwordSize);

  SMBCCTX* context_ = nullptr;
  bool hasAccount_ = false;
  ShareAccount account_;
};

namespace {

// libsmbclient keeps global state beside its contexts (its configuration, and the stack of
// talloc frames that every call pushes and pops): two calls at once, even on different contexts,
// corrupt it. Every call into the library holds this lock; whole operations still interleave.
std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

using LibraryLock = std::lock_guard<std::mutex>;

// libsmbclient is loaded the first time a share is used: it brings in some sixty Samba
// libraries, whose loading would otherwise cost every process that links this one (the server,
// each cache processor run) tens of milliseconds at its start, shares or not.
struct SmbClient {
  // Each type is taken from the library's header, so a pointer cannot differ from the declared
  // signature.
  decltype(&::smbc_new_context) newContext;
  decltype(&::smbc_init_context) initContext;
  decltype(&::smbc_free_context) freeContext;
  decltype(&::smbc_setFunctionAuthDataWithContext) setAuthentication;
  decltype(&::smbc_setOptionUseCCache) setUseCCache;
  decltype(&::smbc_setOptionDebugToStderr) setDebugToStderr;
  decltype(&::smbc_setOptionUserData) setUserData;
  decltype(&::smbc_getOptionUserData) getUserData;
  decltype(&::smbc_setOptionNoAutoAnonymousLogin) setNoAutoAnonymousLogin;
  decltype(&::smbc_setTimeout) setTimeout;
  // From here on the functions are getters: each returns the function set in a context, which is
  // why callers write stat(context)(context, ...).
  decltype(&::smbc_getFunctionPurgeCachedServers) purgeCachedServers;
  decltype(&::smbc_getFunctionStat) stat;
  decltype(&::smbc_getFunctionOpen) open;
  decltype(&::smbc_getFunctionRead) read;
  decltype(&::smbc_getFunctionFstat) fstat;
  decltype(&::smbc_getFunctionClose) close;
};

constexpr const char* kSmbClientLibrary = "libsmbclient.so.0";

// The library, loaded once and kept; null when it cannot be loaded. Called with LibraryMutex held.
const SmbClient* LoadedSmbClient() {
  return LoadedFunctions<SmbClient>(kSmbClientLibrary, [](void* library, SmbClient& client) {
    // One missing symbol makes the whole load fail, so no caller has to test a single pointer.
    return FindSymbol(library, "smbc_new_context", client.newContext) &&
           FindSymbol(library, "smbc_init_context", client.initContext) &&
           FindSymbol(library, "smbc_free_context", client.freeContext) &&
           FindSymbol(library, "smbc_setFunctionAuthDataWithContext", client.setAuthentication) &&
           FindSymbol(library, "smbc_setOptionUseCCache", client.setUseCCache) &&
           FindSymbol(library, "smbc_setOptionDebugToStderr", client.setDebugToStderr) &&
           FindSymbol(library, "smbc_setOptionUserData", client.setUserData) &&
           FindSymbol(library, "smbc_getOptionUserData", client.getUserData) &&
           FindSymbol(library, "smbc_setOptionNoAutoAnonymousLogin", client.setNoAutoAnonymousLogin) &&
           FindSymbol(library, "smbc_setTimeout", client.setTimeout) &&
           FindSymbol(library, "smbc_getFunctionPurgeCachedServers", client.purgeCachedServers) &&
           FindSymbol(library, "smbc_getFunctionStat", client.stat) &&
           FindSymbol(library, "smbc_getFunctionOpen", client.open) &&
           FindSymbol(library, "smbc_getFunctionRead", client.read) &&
           FindSymbol(library, "smbc_getFunctionFstat", client.fstat) &&
           FindSymbol(library, "smbc_getFunctionClose", client.close);
  });
}

// The loaded library; only sessions call it, and a session exists only once it was loaded.
const SmbClient& Smb() { return *LoadedSmbClient(); }

// Contexts without a connection, kept for later operations: each new context leaks a little
// memory inside libsmbclient (its log file name), so contexts are reused instead of freed.
// Guarded by LibraryMutex; never freed, so it stays reachable to the end.
std::vector<SMBCCTX*>& IdleContexts() {
  static auto* idle = new std::vector<SMBCCTX*>();
  return *idle;
}
constexpr std::size_t kMaxIdleContexts = 8;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Leaves out '@', ':', '%' and the like, so the host part of a URL cannot smuggle in a user name,
// a port or an escape.
bool IsHostCharacter(char c) { return IsAsciiAlphanumeric(c) || c == '-' || c == '_' || c == '.'; }

bool IsValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, because bytes of UTF-8 names from 0x80 up would be negative as a signed char and
  // fail the control character test.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("*?:\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// Copies `value` into a buffer of libsmbclient; an empty buffer when it does not fit whole.
void CopyIntoBuffer(const std::string& value, char* buffer, int size) {
  if (size <= 0) return;
  // The terminator needs a byte too: 8 characters do not fit into a buffer of 8. An empty result
  // is preferred to a shortened name or password, which would be a different one.
  if (value.size() >= static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return;
  }
  memcpy(buffer, value.c_str(), value.size() + 1);
}

ShareFileStatus StatusOf(const struct stat& st) {
  ShareFileStatus status;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.modified = st.st_mtim;
  status.isFolder = S_ISDIR(st.st_mode);
  return status;
}

}  // namespace

// A plain memset on memory about to be freed may be optimised away; explicit_bzero is not.
ShareAccount::~ShareAccount() { explicit_bzero(password.data(), password.size()); }

Result<std::string> ShareUrl(std::string_view path) {
  if (!IsShareAddress(path)) return std::errc::invalid_argument;
  std::vector<std::string_view> parts;
  // Skips the two leading separators of the address.
  size_t start = 2;
  while (true) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    // Doubled and trailing separators produce an empty part, which IsValidName refuses below.
    parts.push_back(path.substr(start, end - start));
    if (end == path.size()) break;
    start = end + 1;
  }
  if (parts.size() < 2) return std::errc::invalid_argument;
  const std::string_view host = parts[0];
  if (host.empty() || host.size() > 255 || host == "." || host == ".." ||
      !std::all_of(host.begin(), host.end(), IsHostCharacter)) {
    return std::errc::invalid_argument;
  }
  if (!std::all_of(parts.begin() + 1, parts.end(), IsValidName)) return std::errc::invalid_argument;

  std::string url = "smb://";
  url += host;
  for (auto part = parts.begin() + 1; part != parts.end(); ++part) {
    url += '/';
    url += PercentEncode(*part, kUnreservedPunctuation);
  }
  return url;
}

// Takes an idle context or makes a new one, then sets what differs between sessions: user data,
// anonymous login and timeout. Settings common to all contexts are made once, before initContext.
Result<std::unique_ptr<ShareSession>> ShareSession::Create(const ShareOptions& options) {
  std::unique_ptr<ShareSession> session(new ShareSession());
  if (options.account) {
    session->hasAccount_ = true;
    session->account_ = *options.account;
  }
  LibraryLock lock(LibraryMutex());
  if (LoadedSmbClient() == nullptr) return std::errc::function_not_supported;
  const SmbClient& smb = Smb();
  std::vector<SMBCCTX*>& idle = IdleContexts();
  SMBCCTX* context = nullptr;
  if (!idle.empty()) {
    context = idle.back();
    idle.pop_back();
  } else {
    context = smb.newContext();
    if (!context) return LastError();
    smb.setAuthentication(context, &ShareSession::Authenticate);
    smb.setUseCCache(context, false);
    smb.setDebugToStderr(context, true);
    if (!smb.initContext(context)) {
      // Saved first, since freeing the context could replace the error.
      const std::error_code error = LastError();
      smb.freeContext(context, 1);
      return error;
    }
  }
  // Lets Authenticate find this session. The pointer stays valid because the session lives on the
  // heap and its destructor clears it.
  smb.setUserData(context, session.get());
  // With an account given, a refused logon must fail instead of quietly going on as an anonymous
  // user.
  smb.setNoAutoAnonymousLogin(context, session->hasAccount_);
  // libsmbclient counts in milliseconds, so the range runs up to one hour. Clamping comes before
  // the cast, so a huge value cannot overflow int, and 0 becomes 1.
  smb.setTimeout(context, static_cast<int>(std::clamp<long long>(options.timeout.count(), 1, 3'600'000)));
  session->context_ = context;
  return session;
}

// Returns the context to the idle list only when all its connections could be closed and fewer
// than 8 are waiting; otherwise it is freed.
ShareSession::~ShareSession() {
  if (!context_) return;
  LibraryLock lock(LibraryMutex());
  Smb().setUserData(context_, nullptr);
  // Closing every connection also means the next operation logs on afresh, with its own account.
  const bool purged = Smb().purgeCachedServers(context_)(context_) == 0;
  std::vector<SMBCCTX*>& idle = IdleContexts();
  if (purged && idle.size() < kMaxIdleContexts) {
    idle.push_back(context_);
  } else {
    Smb().freeContext(context_, 1);
  }
}

void ShareSession::Authenticate(SMBCCTX* context, const char* /*server*/, const char* /*share*/, char* workgroup,
                                int workgroupSize, char* user, int userSize, char* password, int passwordSize) {
  auto* session = static_cast<ShareSession*>(Smb().getUserData(context));
  // Without an account, empty user and password ask for an anonymous logon, and the workgroup
  // stays as the library proposed it.
  if (!session || !session->hasAccount_) {
    CopyIntoBuffer({}, user, userSize);
    CopyIntoBuffer({}, password, passwordSize);
    return;
  }
  CopyIntoBuffer(session->account_.user, user, userSize);
  CopyIntoBuffer(session->account_.password, password, passwordSize);
  CopyIntoBuffer(session->account_.domain, workgroup, workgroupSize);
}

Result<ShareFileStatus> StatShareFile(std::string_view path, const ShareOptions& options) {
  auto url = ShareUrl(path);
  if (!url) return url.error();
  auto session = ShareSession::Create(options);
  if (!session) return session.error();
  SMBCCTX* context = (*session)->context();
  struct stat st {};
  {
    // The lock ends with this block, before the session's destructor takes it again.
    LibraryLock lock(LibraryMutex());
    if (Smb().stat(context)(context, url->c_str(), &st) != 0) return LastError();
  }
  if (S_ISDIR(st.st_mode)) return std::errc::is_a_directory;
  return StatusOf(st);
}

ShareFile::ShareFile(std::unique_ptr<ShareSession> session, void* file) : session_(std::move(session)), file_(file) {}

ShareFile::ShareFile(ShareFile&& other) noexcept
    : session_(std::move(other.session_)), file_(std::exchange(other.file_, nullptr)) {}

// Closes the file held so far before taking over the other one. Without the self-assignment test,
// Close would destroy the very session about to be moved.
ShareFile& ShareFile::operator=(ShareFile&& other) noexcept {
  if (this != &other) {
    Close();
    session_ = std::move(other.session_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

ShareFile::~ShareFile() { Close(); }

// The file is closed through its context first, and the session is given back after the lock is
// released, since its destructor locks too. A second call finds nothing to do.
void ShareFile::Close() {
  if (file_ && session_) {
    LibraryLock lock(LibraryMutex());
    SMBCCTX* context = session_->context();
    Smb().close(context)(context, static_cast<SMBCFILE*>(file_));
  }
  file_ = nullptr;
  session_.reset();
}

Result<ShareFile> ShareFile::Open(std::string_view path, const ShareOptions& options) {
  auto url = ShareUrl(path);
  if (!url) return url.error();
  auto session = ShareSession::Create(options);
  if (!session) return session.error();
  SMBCCTX* context = (*session)->context();
  SMBCFILE* file = nullptr;
  {
    LibraryLock lock(LibraryMutex());
    file = Smb().open(context)(context, url->c_str(), O_RDONLY, 0);
    if (!file) return LastError();
  }
  // From here the ShareFile owns the handle, so the early returns below close it. Status locks for
  // itself, hence the block above.
  ShareFile opened(std::move(*session), file);
  auto status = opened.Status();
  if (!status) return status.error();
  if (status->isFolder) return std::errc::is_a_directory;
  return opened;
}

// May return fewer bytes than asked for; 0 means the end of the file.
Result<std::size_t> ShareFile::Read(void* buffer, std::size_t size) {
  if (!file_) return std::errc::bad_file_descriptor;
  LibraryLock lock(LibraryMutex());
  SMBCCTX* context = session_->context();
  const ssize_t read = Smb().read(context)(context, static_cast<SMBCFILE*>(file_), buffer, size);
  if (read < 0) return LastError();
  return static_cast<std::size_t>(read);
}

Result<ShareFileStatus> ShareFile::Status() {
  if (!file_) return std::errc::bad_file_descriptor;
  LibraryLock lock(LibraryMutex());
  SMBCCTX* context = session_->context();
  struct stat st {};
  if (Smb().fstat(context)(context, static_cast<SMBCFILE*>(file_), &st) != 0) return LastError();
  return StatusOf(st);
}

// Copies in blocks of 64 KiB (1 << 16 bytes). Commit is reached only after a read of 0 bytes, so a
// failed read or write returns before the target is committed.
Result<void> CopyShareFile(std::string_view path, const std::string& target, const ShareOptions& options) {
  auto source = ShareFile::Open(path, options);
  if (!source) return source.error();
  auto output = AtomicFile::Create(target);
  if (!output) return output.error();
  std::vector<char> buffer(1 << 16);
  while (true) {
    auto read = source->Read(buffer.data(), buffer.size());
    if (!read) return read.error();
    if (*read == 0) break;
    if (auto written = output->Write(std::string_view(buffer.data(), *read)); !written) return written;
  }
  return output->Commit();
}

}  // namespace kw
