/*
 * Opens, queries and copies source files that lie on a share or on the local disk, choosing
 * between the two by the form of the path. An opened file can be put into the process-wide handle
 * table, which gives it a number and later turns that number back into the shared file object. The
 * file object and the table each have a mutex of their own, so a slow status query does not hold
 * up the table.
 */
#include "FileInfo/SourceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

#include "Platform/System/Files.h"
#include "Platform/System/Addresses.h"

namespace kw {
namespace {

ShareFileStatus StatusOf(const struct stat& st) {
  ShareFileStatus status;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.modified = st.st_mtim;
  return status;
}

}  // namespace

Result<std::shared_ptr<SourceFile>> SourceFile::Open(const std::string& path, const ShareAccount* account) {
  // An embedded NUL would end the path early in c_str() and open a different file.
  if (path.empty() || path.find('\0') != std::string::npos) return std::errc::invalid_argument;
  if (IsShareAddress(path)) {
    auto file = ShareFile::Open(path, {.account = account});
    if (!file) return file.error();
    return std::shared_ptr<SourceFile>(new SourceFile(std::move(*file)));
  }
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return LastError();
  struct stat st {};
  // The check is made on the open descriptor, so it holds for the file that is kept even if the
  // path is renamed meanwhile.
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return std::errc::is_a_directory;
  if (!S_ISREG(st.st_mode)) return std::errc::invalid_argument;
  return std::shared_ptr<SourceFile>(new SourceFile(std::move(fd)));
}

Result<ShareFileStatus> SourceFile::Status() {
  std::lock_guard lock(mutex_);
  if (auto* share = std::get_if<ShareFile>(&file_)) return share->Status();
  struct stat st {};
  if (::fstat(std::get<UniqueFd>(file_).get(), &st) != 0) return LastError();
  return StatusOf(st);
}

Result<void> CopySourceFile(const std::string& from, const std::string& to, const ShareAccount* account) {
  if (to.empty() || IsShareAddress(to)) return std::errc::invalid_argument;  // copies go to local files only
  if (IsShareAddress(from)) return CopyShareFile(from, to, {.account = account});
  return CopyFile(from, to);
}

HandleTable& HandleTable::Instance() {
  static HandleTable table;
  return table;
}

LONG HandleTable::Add(std::shared_ptr<SourceFile> file) {
  std::lock_guard lock(mutex_);
  do {
    // After the largest LONG the count starts again at 1, and the loop passes over numbers still
    // in the table.
    last_ = last_ == std::numeric_limits<LONG>::max() ? 1 : last_ + 1;
  } while (files_.count(last_) != 0);
  files_.emplace(last_, std::move(file));
  return last_;
}

std::shared_ptr<SourceFile> HandleTable::Find(LONG handle) {
  std::lock_guard lock(mutex_);
  auto found = files_.find(handle);
  return found == files_.end() ? nullptr : found->second;
}

void HandleTable::Release(LONG handle) {
  std::shared_ptr<SourceFile> released;  // closed outside the lock
  // Locals are destroyed in reverse order: the lock goes first, then the reference in released.
  std::lock_guard lock(mutex_);
  auto found = files_.find(handle);
  if (found == files_.end()) return;
  released = std::move(found->second);
  files_.erase(found);
}

}  // namespace kw
