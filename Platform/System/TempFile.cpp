/*
 * Creates temporary files and folders under unique names and removes them again unless ownership
 * is given up. A non-empty path_ is the mark of ownership: the destructors act on it, and moving,
 * releasing or committing empties it. A file is committed by flushing it, renaming it over the
 * target and then flushing the target's folder, in that order.
 */
#include "Platform/System/TempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "Platform/System/Files.h"

namespace kw {
namespace {

// A separator would place the file in another folder, and a NUL would cut the template short when
// it is passed on as a C string.
bool IsPlainNamePart(std::string_view text) {
  return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

std::string JoinFolder(const std::string& folder, std::string_view name) {
  std::string path = folder.empty() ? std::string(".") : folder;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

// Best effort: the rename itself has already happened and is visible to every reader, so a
// failure here does not undo or fail the operation.
void SyncFolderOf(const std::string& path) {
  // A bare file name has an empty parent, which stands for the current folder.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

Result<TempFile> TempFile::Create(const std::string& folder, std::string_view prefix, std::string_view suffix) {
  if (!IsPlainNamePart(prefix) || !IsPlainNamePart(suffix)) return std::errc::invalid_argument;
  std::string name = JoinFolder(folder, prefix);
  name += "XXXXXX";
  name += suffix;
  // The call overwrites the six X in place and needs the suffix length to find them: for
  // "/tmp/kwXXXXXX.pdf" it is 4.
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return LastError();
  return TempFile(std::move(name), fd);
}

Result<UniqueFd> CreateUnnamedFile(const std::string& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // These three are the ways in which kernels or file systems without O_TMPFILE refuse it; other
  // errors, such as a missing folder, are real.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return LastError();
  Result<TempFile> named = TempFile::Create(folder, "kwm");
  if (!named) return named.error();
  UniqueFd kept(::dup(named->fd()));
  if (!kept) return LastError();
  return kept;  // the name goes with `named`
}

// A moved-from string need not be empty, so exchange empties it explicitly; otherwise both objects
// could unlink the same file.
TempFile::TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file owned so far is deleted before the new one is taken over; the self test keeps an
    // object from deleting its own.
    Remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempFile::~TempFile() { Remove(); }

void TempFile::Remove() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::string TempFile::Release() {
  fd_.reset();
  return std::exchange(path_, {});
}

Result<void> TempFile::CommitTo(const std::string& target) {
  if (path_.empty()) return std::errc::bad_file_descriptor;
  if (!fd_) fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));  // closed earlier: flush it all the same
  // Flushed before the rename, so that after a crash the target's name does not stand for data
  // that never reached the disk.
  if (!fd_ || ::fsync(fd_.get()) != 0) return LastError();
  if (auto committed = CommitFlushedTo(target); !committed) return committed;
  SyncFolderOf(target);
  return {};
}

Result<void> TempFile::CommitFlushedTo(const std::string& target) {
  if (path_.empty()) return std::errc::bad_file_descriptor;
  fd_.reset();
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    // rename cannot cross file systems. After any other error path_ stays set, so the temporary
    // file is still removed with the object.
    if (errno != EXDEV) return LastError();
    if (auto copied = CopyFile(path_, target); !copied) return copied;
    Remove();
    return {};
  }
  path_.clear();
  return {};
}

Result<TempDir> TempDir::Create(const std::string& parent, std::string_view prefix) {
  if (!IsPlainNamePart(prefix)) return std::errc::invalid_argument;
  std::string name = JoinFolder(parent, prefix);
  name += "XXXXXX";
  if (!::mkdtemp(name.data())) return LastError();
  return TempDir(std::move(name));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempDir::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;  // nothing is left to tell in a destructor
  // The overload with an error code does not throw for file system errors, which matters because
  // the destructor calls this.
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace kw
