// Temporary files and folders that remove themselves.
#pragma once

#include <string>
#include <string_view>

#include "Platform/System/Result.h"
#include "Platform/System/UniqueFd.h"

namespace kw {

// The folder for temporary files: $TMPDIR when it names an absolute path, otherwise /tmp;
// without a trailing separator.
std::string TempFolder();

// A new, empty file <folder>/<prefix>XXXXXX<suffix> (mkstemps: a unique name, mode 0600) with a
// descriptor open for reading and writing. The file is removed when the object goes, on every
// path out, unless it was released or committed.
class TempFile {
 public:
  // `prefix` and `suffix` must not hold a separator or NUL (EINVAL otherwise).
  static Result<TempFile> Create(const std::string& folder, std::string_view prefix, std::string_view suffix = {});

  TempFile() = default;  // owns nothing

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Closes the descriptor; the file itself stays until the object goes (so its name can be handed
  // to another program).
  void Close() { fd_.reset(); }

  // Keeps the file: it is no longer removed. Closes the descriptor and returns the path.
  std::string Release();

  // Makes the finished file an output: flushes it to disk and renames it to `target`, replacing
  // what was there. Across file systems it is copied (atomically) instead. Afterwards the object
  // owns nothing.
  Result<void> CommitTo(const std::string& target);
  // CommitTo for a file already flushed to disk (syncfs): renames it, and leaves flushing the
  // target's folder to the caller.
  Result<void> CommitFlushedTo(const std::string& target);

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void Remove();

  std::string path_;
  UniqueFd fd_;
};

// Makes a rename in the folder of `path` durable, best effort (the rename has happened already).
void SyncFolderOf(const std::string& path);

// A new, empty file of `folder` that has no name (O_TMPFILE, or a name removed at once where the
// file system has no unnamed files), open for reading and writing; it goes with its descriptor.
Result<UniqueFd> CreateUnnamedFile(const std::string& folder);

// A new, empty folder <parent>/<prefix>XXXXXX (mkdtemp, mode 0700), removed with everything in it
// when the object goes, unless released.
class TempDir {
 public:
  static Result<TempDir> Create(const std::string& parent = TempFolder(), std::string_view prefix = "kw");

  TempDir() = default;  // owns nothing

  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { Remove(); }

  const std::string& path() const { return path_; }

  // Keeps the folder; returns its path.
  std::string Release() { return std::exchange(path_, {}); }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  void Remove();

  std::string path_;
};

}  // namespace kw
