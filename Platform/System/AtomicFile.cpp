/*
 * Writes outputs to temporary files beside their targets and renames them once complete, so that a
 * target changes in one step. A single file goes through Create, Write and Commit, which
 * WriteFileAtomically chains. A batch takes finished files through Add, and its Commit flushes
 * their file systems before the first rename, so that a target's name does not reach the disk
 * ahead of its data.
 */
#include "Platform/System/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <set>

#include "Platform/System/Files.h"

namespace kw {
namespace {

// The process's file creation mask, read without changing it (umask() would, for a moment, for
// every thread).
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return 022;
  unsigned mask = 022;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask);
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(const std::string& target, std::optional<mode_t> mode) {
  const std::filesystem::path targetPath(target);
  const std::string name = targetPath.filename().string();
  // Empty for a path that ends in a slash, which can only name a folder.
  if (name.empty()) return std::errc::is_a_directory;
  const std::string folder = targetPath.parent_path().string();

  // A hidden name with a .tmp suffix, short enough for any target name.
  auto temp =
      TempFile::Create(folder.empty() ? "." : folder, std::string(".").append(name, 0, 200).append("."), ".tmp");
  if (!temp) return temp.error();
  // fchmod does not apply the umask, so it is taken off here: 0666 less 022 gives 0644.
  const mode_t wanted = mode.value_or(0666 & ~CurrentUmask());
  if (::fchmod(temp->fd(), wanted) != 0) return LastError();
  return AtomicFile(std::move(*temp), target);
}

bool IsAtomicTemporaryName(std::string_view name, std::string_view target) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kUnique = 6;  // the XXXXXX of the temporary name
  if (name.size() < 2 + kUnique + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return false;
  // For ".a.out.Ab12Cd.tmp", 17 characters long, dot is 17 - 4 - 6 - 1 = 6, and the five
  // characters between the two dots are "a.out".
  const std::size_t dot = name.size() - kSuffix.size() - kUnique - 1;
  if (name[dot] != '.') return false;
  // Create puts at most 200 bytes of the target's name into the temporary one, so a longer target
  // is compared by that part.
  return target.empty() || name.substr(1, dot - 1) == target.substr(0, 200);
}

void RemoveAbandonedTemporaries(const std::string& target) {
  const std::filesystem::path targetPath(target);
  const std::string name = targetPath.filename().string();
  const std::filesystem::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : ".";
  std::error_code error;
  // With the error_code forms, a folder that is missing or cannot be read ends the loop instead of
  // throwing.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (IsAtomicTemporaryName(it->path().filename().string(), name)) {
      std::error_code ignored;  // gone already, or not ours to remove: nothing to do
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

Result<void> AtomicFile::Write(std::string_view bytes) { return WriteAll(fd(), bytes); }

Result<void> AtomicFile::Commit() { return temp_.CommitTo(target_); }

Result<void> AtomicFileBatch::Add(AtomicFile file) {
  file.temp_.Close();
  try {
    files_.push_back(std::move(file));
  } catch (const std::bad_alloc&) {
    return std::errc::not_enough_memory;
  }
  return {};
}

Result<void> AtomicFileBatch::Commit() {
  std::set<std::string> folders;
  std::set<dev_t> flushed;
  for (const AtomicFile& file : files_) {
    const std::string folder = std::filesystem::path(file.tempPath()).parent_path().string();
    if (!folders.insert(folder).second) continue;
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) return LastError();
    // syncfs flushes a whole file system, so a second folder on the same device needs no further
    // call.
    if (flushed.insert(status.st_dev).second && ::syncfs(fd.get()) != 0) return LastError();
  }
  for (AtomicFile& file : files_) {
    if (auto renamed = file.temp_.CommitFlushedTo(file.target_); !renamed) return renamed;
    // Recorded after each rename, so that a failure midway leaves the list of targets already
    // replaced.
    committed_.push_back(file.target_);
  }
  for (const std::string& target : committed_) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    if (folders.erase(folder)) SyncFolderOf(target);
  }
  files_.clear();
  return {};
}

Result<void> WriteFileAtomically(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
  auto file = AtomicFile::Create(path, mode);
  if (!file) return file.error();
  if (auto written = file->Write(bytes); !written) return written;
  return file->Commit();
}

}  // namespace kw
