// Outputs that appear complete or not at all.
//
// An output that another process or a later request judges by its existence is written under a
// temporary name in the target's folder and renamed into place when complete, so that a failed
// or killed writer never leaves a partial file under the target's name.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "Platform/System/Result.h"
#include "Platform/System/TempFile.h"

namespace kw {

class AtomicFile {
 public:
  // Starts the output `target`. Its temporary file lies in the target's folder and gets `mode`,
  // or, without one, the mode of a newly created file (0666 less the process's umask).
  static Result<AtomicFile> Create(const std::string& target, std::optional<mode_t> mode = std::nullopt);

  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return temp_.path(); }
  int fd() const { return temp_.fd(); }

  Result<void> Write(std::string_view bytes);

  // Flushes the file to disk and renames it to the target. Without a successful commit, the
  // temporary file is removed when the object goes and the target is left as it was.
  Result<void> Commit();

 private:
  AtomicFile(TempFile temp, std::string target) : temp_(std::move(temp)), target_(std::move(target)) {}

  TempFile temp_;
  std::string target_;
};

// Whether a file name is that of an AtomicFile's temporary file (".<target name>.XXXXXX.tmp"),
// for every target when `target` is empty, else for that target's name.
bool IsAtomicTemporaryName(std::string_view name, std::string_view target = {});

// Removes the temporary files that writers of `target` left behind when they were killed; only
// for when no writer of that target is running.
void RemoveAbandonedTemporaries(const std::string& target);

// Writes `bytes` to `path` through an AtomicFile.
Result<void> WriteFileAtomically(const std::string& path, std::string_view bytes,
                                 std::optional<mode_t> mode = std::nullopt);

}  // namespace kw
