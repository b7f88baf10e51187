// Small file helpers: whole-file reads and writes, existence, size and version tests, copies,
// removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/System/Result.h"

struct stat;

namespace kw {

// Reads a whole regular file. Fails with EFBIG when it holds more than `maxBytes`, and with
// EINVAL when the path names something other than a regular file (a folder, a pipe, a device).
Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes);

// Reads from a descriptor up to its end; fails with EFBIG past `maxBytes`.
Result<std::string> ReadAll(int fd, std::size_t maxBytes);

// Writes all of `bytes`, resuming after short writes and interrupts.
Result<void> WriteAll(int fd, std::string_view bytes);

// Whether the path names a regular file, or a folder (symbolic links followed).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// The size of a file in bytes.
Result<std::uint64_t> FileSize(const std::string& path);

// What tells one version of a file from another: where it lies, its size and its modification
// time.
struct FileVersion {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of a file whose status was read.
FileVersion VersionOfStatus(const struct stat& status);

// The version of the file at `path` (symbolic links followed).
Result<FileVersion> VersionOfFile(const std::string& path);

// Copies a regular file to `to`, replacing it atomically: the copy is written under a temporary
// name in the target's folder and renamed into place when complete. The copy gets the source's
// permission bits.
Result<void> CopyFile(const std::string& from, const std::string& to);

// Removes a file; true when it was removed, false when there was none.
Result<bool> RemoveIfExists(const std::string& path);

}  // namespace kw
