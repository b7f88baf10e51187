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
#include <vector>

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

  // For a writer that replaces the temporary file by its path (MuPDF removes a file it writes and
  // creates it anew): the descriptor is closed, so that the commit flushes the file the path names
  // and not the one the writer removed.
  void CloseDescriptor() { temp_.Close(); }

  // Flushes the file to disk and renames it to the target. Without a successful commit, the
  // temporary file is removed when the object goes and the target is left as it was.
  Result<void> Commit();

 private:
  friend class AtomicFileBatch;
  AtomicFile(TempFile temp, std::string target) : temp_(std::move(temp)), target_(std::move(target)) {}

  TempFile temp_;
  std::string target_;
};

// Outputs committed together, as a job that writes many files does: each is written as an
// AtomicFile and handed over finished; Commit flushes them to disk at once (one flush of each file
// system they lie on, not one per file), renames each to its target in the order given and makes
// each folder's renames durable once. Without a successful commit, the temporary files that are
// left are removed when the batch goes.
class AtomicFileBatch {
 public:
  // Takes the finished file (its descriptor closed: a batch may hold more files than a process
  // may keep open).
  Result<void> Add(AtomicFile file);
  // On failure the files renamed before it stay under their targets (committed() tells which).
  Result<void> Commit();
  const std::vector<std::string>& committed() const { return committed_; }

 private:
  std::vector<AtomicFile> files_;
  std::vector<std::string> committed_;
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
