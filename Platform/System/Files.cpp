/*
 * Reads, writes, copies, inspects and removes files through system calls, returning failures as
 * errors. Reading and copying by path share one opener that accepts regular files only. A copy
 * goes into an atomic file, through the kernel if possible and otherwise through a buffer, and
 * takes the target's place only at the final commit. Reads and writes repeat after an interrupt,
 * and partial transfers are continued.
 */
#include "Platform/System/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/UniqueFd.h"

namespace kw {
namespace {

// Opens a regular file for reading. O_NONBLOCK keeps a pipe from blocking the open; it has no
// effect on regular files, the only kind accepted.
Result<UniqueFd> OpenRegularForReading(const std::string& path, struct stat& info) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return LastError();
  // The open descriptor is examined rather than the path, so the type and mode belong to the very
  // file that will be read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return LastError();
  if (!S_ISREG(info.st_mode)) return std::errc::invalid_argument;
  return fd;
}

// Copies the rest of `in` to `out`: in the kernel where it can, by reads and writes otherwise
// (also when the kernel copies nothing at once, as it does for files of pseudo file systems).
Result<void> CopyContents(int in, int out) {
  for (bool first = true;; first = false) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    // Zero on the first call can also mean an empty source; the read loop then finds the end at
    // once and succeeds.
    if (copied == 0 && first) break;
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // Leaving after some data was copied loses nothing: with null offsets the kernel advances both
    // descriptors' positions, and the loop below continues from there.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return LastError();
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (auto written = WriteAll(out, {buffer, static_cast<std::size_t>(got)}); !written) return written;
  }
}

}  // namespace

Result<std::string> ReadAll(int fd, std::size_t maxBytes) {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // The subtraction cannot wrap, since the bytes held never exceed the limit. With a limit of 10
    // and 8 held, a read of 3 exceeds the remaining 2 and fails.
    if (static_cast<std::size_t>(got) > maxBytes - bytes.size()) return std::errc::file_too_large;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) {
  struct stat info {};
  auto fd = OpenRegularForReading(path, info);
  if (!fd) return fd.error();
  // Refuses a large file before reading any of it. ReadAll applies the limit again, because the
  // file may grow, or report a size smaller than its contents.
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return std::errc::file_too_large;
  return ReadAll(fd->get(), maxBytes);
}

Result<void> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A write may take only part of the bytes; the view shrinks to the remainder for the next
    // round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // Any failure of stat counts as absence, including a folder that may not be searched.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<std::uint64_t> FileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return LastError();
  return static_cast<std::uint64_t>(info.st_size);
}

FileVersion VersionOfStatus(const struct stat& status) {
  return FileVersion{status.st_dev, status.st_ino, std::uint64_t(status.st_size), status.st_mtim.tv_sec,
                     status.st_mtim.tv_nsec};
}

Result<FileVersion> VersionOfFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return LastError();
  return VersionOfStatus(info);
}

Result<void> CopyFile(const std::string& from, const std::string& to) {
  struct stat info {};
  auto in = OpenRegularForReading(from, info);
  if (!in) return in.error();
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  auto out = AtomicFile::Create(to, info.st_mode & 07777);
  if (!out) return out.error();
  // An error returns before the commit, so an incomplete copy does not replace the target.
  if (auto copied = CopyContents(in->get(), out->fd()); !copied) return copied;
  return out->Commit();
}

Result<bool> RemoveIfExists(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  // Absence is judged from unlink's own error, not by a test beforehand, so a file that another
  // process removes first still gives false.
  if (errno == ENOENT) return false;
  return LastError();
}

}  // namespace kw
