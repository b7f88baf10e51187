#include "Platform/Registry/Store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "Platform/Registry/RegistryTransaction.h"
#include "Platform/System/Files.h"
#include "Platform/System/ModulePath.h"
#include "Platform/System/UniqueFd.h"

namespace kw::registry {

namespace {

LSTATUS ErrnoStatus(int error) { return static_cast<LSTATUS>(Win32FromErrno(error)); }

// Hive files larger than this are taken as damaged rather than read into memory.
constexpr off_t kMaxHiveFileSize = 64 << 20;

struct LoadedHive {
  bool loaded = false;  // false: read the file before use
  // The version of the file read; none when there was no file. The loaded file stays open, so
  // its inode cannot be reused by a later file while we compare against it.
  std::optional<FileVersion> version;
  UniqueFd pin;
  KeyNode root;
  std::string damage;  // why the file did not parse; empty when it did
  bool dirty = false;  // changed inside a transaction, not yet written
};

struct HiveCopy {
  std::array<KeyNode, kHiveCount> roots;
  std::array<bool, kHiveCount> dirty{};
};

LSTATUS ReadWholeFile(int fd, off_t size, std::string& text) {
  text.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoStatus(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  return ERROR_SUCCESS;
}

LSTATUS WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoStatus(errno);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return ERROR_SUCCESS;
}

class Store {
 public:
  static Store& Instance() {
    static Store store;
    return store;
  }

  // Shared by readers of loaded hives; held alone by anything that loads, changes or saves one.
  std::shared_mutex& Mutex() { return mutex_; }

  // Follows a change of KW_REGISTRY (tests switch folders between cases).
  void UseCurrentFolder() {
    std::filesystem::path folder = RegistryFolder();
    if (folder == folder_) return;
    folder_ = std::move(folder);
    for (LoadedHive& hive : hives_) hive = LoadedHive{};
  }

  // Whether the hive can be read as it is loaded: the registry folder is still the current one,
  // and the hive holds unwritten changes or matches its file.
  bool IsCurrent(HiveId id) const {
    if (RegistryFolder() != folder_) return false;
    const LoadedHive& hive = hives_[Index(id)];
    return hive.dirty || (hive.loaded && FileVersionNow(id) == hive.version);
  }

  // Brings the hive up to date with its file, unless it holds unwritten changes.
  void Refresh(HiveId id) {
    LoadedHive& hive = hives_[Index(id)];
    if (hive.dirty) return;
    if (hive.loaded && FileVersionNow(id) == hive.version) return;
    Load(id);
  }

  LSTATUS Check(HiveId id) const { return hives_[Index(id)].damage.empty() ? ERROR_SUCCESS : ERROR_BADDB; }

  KeyNode& Root(HiveId id) { return hives_[Index(id)].root; }
  void MarkDirty(HiveId id) { hives_[Index(id)].dirty = true; }

  LSTATUS LockFolder(UniqueFd& lock) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return ErrnoStatus(ec.value());
    UniqueFd fd(::open((folder_ / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return ErrnoStatus(errno);
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return ErrnoStatus(errno);
    }
    lock = std::move(fd);
    return ERROR_SUCCESS;
  }

  // Writes the hive into a temporary file that then replaces the hive file.
  LSTATUS Save(HiveId id) {
    LoadedHive& hive = hives_[Index(id)];
    std::string text = FormatHive(HiveName(id), hive.root);
    std::string name(".");
    name.append(HiveName(id)).append(".reg.XXXXXX");
    std::string temp = (folder_ / name).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return ErrnoStatus(errno);
    struct stat st {};
    LSTATUS status = WriteAll(fd.get(), text);
    if (status == ERROR_SUCCESS && (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 ||
                                    ::rename(temp.c_str(), HivePath(id).c_str()) != 0 || ::fstat(fd.get(), &st) != 0)) {
      status = ErrnoStatus(errno);
    }
    if (status != ERROR_SUCCESS) {
      ::unlink(temp.c_str());
      return status;
    }
    hive.version = VersionOfStatus(st);
    hive.pin = std::move(fd);
    hive.dirty = false;
    return ERROR_SUCCESS;
  }

  // Drops the process's copy: the next use reads the file again.
  void Forget(HiveId id) { hives_[Index(id)] = LoadedHive{}; }

  HiveCopy Copy() const {
    HiveCopy copy;
    for (int i = 0; i < kHiveCount; ++i) {
      copy.roots[i] = hives_[i].root;
      copy.dirty[i] = hives_[i].dirty;
    }
    return copy;
  }

  void Restore(HiveCopy&& copy) {
    for (int i = 0; i < kHiveCount; ++i) {
      hives_[i].root = std::move(copy.roots[i]);
      hives_[i].dirty = copy.dirty[i];
      if (!hives_[i].dirty) hives_[i].loaded = false;  // unchanged: the file holds it
    }
  }

  bool Dirty(HiveId id) const { return hives_[Index(id)].dirty; }

 private:
  static int Index(HiveId id) { return static_cast<int>(id); }

  std::filesystem::path HivePath(HiveId id) const { return folder_ / (std::string(HiveName(id)) + ".reg"); }

  // The version of the hive file as it is now; none when there is no file.
  std::optional<FileVersion> FileVersionNow(HiveId id) const {
    struct stat st {};
    if (::stat(HivePath(id).c_str(), &st) != 0) return std::nullopt;
    return VersionOfStatus(st);
  }

  void Load(HiveId id) {
    LoadedHive& hive = hives_[Index(id)];
    hive = LoadedHive{};
    hive.loaded = true;
    UniqueFd fd(::open(HivePath(id).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      if (errno != ENOENT) hive.damage = "cannot open the hive file";
      return;  // no file: an empty hive
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd.get(), &st) != 0 || st.st_size > kMaxHiveFileSize) {
      hive.damage = "cannot read the hive file";
    } else if (ReadWholeFile(fd.get(), st.st_size, text) != ERROR_SUCCESS) {
      hive.damage = "cannot read the hive file";
    } else if (!ParseHive(HiveName(id), text, hive.root, hive.damage)) {
      hive.root = KeyNode{};
    }
    hive.version = VersionOfStatus(st);
    hive.pin = std::move(fd);
  }

  std::shared_mutex mutex_;
  std::filesystem::path folder_;
  std::array<LoadedHive, kHiveCount> hives_;
};

}  // namespace

}  // namespace kw::registry

// ---- transactions ---------------------------------------------------------------------------

namespace kw::registry {

struct TransactionFrame {
  TransactionFrame* outer = nullptr;
  HiveCopy before;  // the state to return to when not committed
  std::unique_lock<std::shared_mutex> guard;
  UniqueFd lock;
  bool open = false;
};

namespace {
thread_local TransactionFrame* t_transaction = nullptr;
}

}  // namespace kw::registry

kw::RegistryTransaction::RegistryTransaction() : frame_(std::make_unique<registry::TransactionFrame>()) {
  using namespace registry;
  Store& store = Store::Instance();
  if (!t_transaction) {
    frame_->guard = std::unique_lock(store.Mutex());
    store.UseCurrentFolder();
    status_ = store.LockFolder(frame_->lock);
    if (status_ != ERROR_SUCCESS) {
      frame_->guard.unlock();
      return;
    }
    for (int i = 0; i < kHiveCount; ++i) store.Refresh(static_cast<HiveId>(i));
  }
  frame_->before = store.Copy();
  frame_->open = true;
  frame_->outer = t_transaction;
  t_transaction = frame_.get();
}

kw::RegistryTransaction::~RegistryTransaction() {
  if (!frame_->open) return;
  registry::Store::Instance().Restore(std::move(frame_->before));
  registry::t_transaction = frame_->outer;
}

LSTATUS kw::RegistryTransaction::Commit() {
  using namespace registry;
  if (!frame_->open) return status_ == ERROR_SUCCESS ? ERROR_INVALID_HANDLE : status_;
  frame_->open = false;
  t_transaction = frame_->outer;
  if (frame_->outer) return ERROR_SUCCESS;  // the outer transaction writes

  Store& store = Store::Instance();
  LSTATUS result = ERROR_SUCCESS;
  for (int i = 0; i < kHiveCount; ++i) {
    auto id = static_cast<HiveId>(i);
    if (!store.Dirty(id)) continue;
    LSTATUS status = store.Save(id);
    if (status != ERROR_SUCCESS) {
      store.Forget(id);
      if (result == ERROR_SUCCESS) result = status;
    }
  }
  frame_->lock.reset();
  frame_->guard.unlock();
  return result;
}

// ---- single operations ----------------------------------------------------------------------

namespace kw::registry {

std::string_view HiveName(HiveId hive) {
  switch (hive) {
    case HiveId::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case HiveId::CurrentUser: return "HKEY_CURRENT_USER";
    case HiveId::LocalMachine: return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

std::filesystem::path RegistryFolder() {
  if (const char* folder = std::getenv("KW_REGISTRY"); folder && *folder) return folder;
  static const std::filesystem::path beside =
      std::filesystem::path(ModuleFolderOfAddress(reinterpret_cast<const void*>(&RegistryFolder)).value_or("")) /
      "registry";
  return beside;
}

LSTATUS ReadHive(HiveId hive, const std::function<LSTATUS(const KeyNode& root)>& fn) {
  Store& store = Store::Instance();
  const auto read = [&]() -> LSTATUS {
    if (LSTATUS status = store.Check(hive); status != ERROR_SUCCESS) return status;
    return fn(store.Root(hive));
  };
  if (t_transaction) return read();  // the transaction holds the store
  {
    std::shared_lock shared(store.Mutex());
    if (store.IsCurrent(hive)) return read();
  }
  std::lock_guard exclusive(store.Mutex());
  store.UseCurrentFolder();
  store.Refresh(hive);
  return read();
}

LSTATUS WriteHive(HiveId hive, const std::function<LSTATUS(KeyNode& root, bool& changed)>& fn) {
  Store& store = Store::Instance();
  bool changed = false;
  if (t_transaction) {
    if (LSTATUS status = store.Check(hive); status != ERROR_SUCCESS) return status;
    LSTATUS status = fn(store.Root(hive), changed);
    if (changed) store.MarkDirty(hive);
    return status;
  }
  std::lock_guard guard(store.Mutex());
  store.UseCurrentFolder();
  UniqueFd lock;
  if (LSTATUS status = store.LockFolder(lock); status != ERROR_SUCCESS) return status;
  store.Refresh(hive);
  if (LSTATUS status = store.Check(hive); status != ERROR_SUCCESS) return status;
  LSTATUS status = fn(store.Root(hive), changed);
  if (!changed) return status;
  LSTATUS saved = store.Save(hive);
  if (saved != ERROR_SUCCESS) {
    store.Forget(hive);
    return saved;
  }
  return status;
}

}  // namespace kw::registry
