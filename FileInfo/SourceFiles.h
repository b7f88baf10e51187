// The files the component opens: share files over Platform/Shares, local files directly, and the
// module's table of handles that name them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "Platform/Com/Types.h"
#include "Platform/Shares/Shares.h"
#include "Platform/System/Result.h"
#include "Platform/System/UniqueFd.h"

namespace kw {

// A source file open for reading: a file on a share, or a local regular file (a folder, pipe or
// device is refused, and opening never waits).
class SourceFile {
 public:
  // `account` is used for share paths only; nullptr reads them anonymously.
  static Result<std::shared_ptr<SourceFile>> Open(const std::string& path, const ShareAccount* account);

  Result<ShareFileStatus> Status();

 private:
  explicit SourceFile(std::variant<UniqueFd, ShareFile> file) : file_(std::move(file)) {}

  std::mutex mutex_;
  std::variant<UniqueFd, ShareFile> file_;
};

// Copies a share or local file to a local file, which appears complete or not at all.
Result<void> CopySourceFile(const std::string& from, const std::string& to, const ShareAccount* account);

// The handles of the module: positive numbers naming open files until released. Numbers are
// not reused while the process runs (short of 2^31 opens), so a stale handle never names
// another file.
class HandleTable {
 public:
  static HandleTable& Instance();

  LONG Add(std::shared_ptr<SourceFile> file);
  std::shared_ptr<SourceFile> Find(LONG handle);
  void Release(LONG handle);

 private:
  std::mutex mutex_;
  std::map<LONG, std::shared_ptr<SourceFile>> files_;
  LONG last_ = 0;
};

}  // namespace kw
