/*
 * Builds the settings text of one run in memory and writes it out whole to a file in a folder of
 * the run's own. Create reads the shared file, puts the server's values over it and writes once; a
 * later Set changes the text and writes again. The folder's name carries the process id, which the
 * sweep reads back to tell the folders of dead servers from those still in use.
 */
#include "Serravo/KwHttpGate/RunSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "Common/Paths.h"
#include "Platform/Profile/Profile.h"
#include "Platform/System/Files.h"
#include "Platform/System/UniqueFd.h"

namespace kw {
namespace {

constexpr std::size_t kMaxSettingsBytes = 16u << 20;
constexpr mode_t kPrivateFileMode = 0600;
constexpr std::string_view kRunFolderPrefix = "kwr";

// The process id of a per-run folder's name "kwr<pid>-XXXXXX"; 0 for any other name.
pid_t RunFolderOwner(std::string_view name) {
  if (!name.starts_with(kRunFolderPrefix)) return 0;
  name.remove_prefix(kRunFolderPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The name must end in a NUL: end may point at the terminator, and the tail is measured up to
  // it. "kwr412-aB3xYz" gives 412; "kwr412" and "kwr412-ab" give 0.
  if (error != std::errc{} || end == name.data() || *end != '-' || std::string_view(end + 1).size() != 6) return 0;
  return pid;
}

}  // namespace

void SweepAbandonedRunSettings() {
  std::error_code error;
  for (std::filesystem::directory_iterator it(TempFolder(), error), end; !error && it != end; it.increment(error)) {
    const pid_t owner = RunFolderOwner(it->path().filename().string());
    std::error_code ignored;
    // Signal 0 delivers nothing and only tests for the process. ESRCH alone proves it gone; EPERM
    // means it exists but may not be signalled. is_directory follows links, so links are excluded
    // separately.
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH && it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

Result<RunSettingsFile> RunSettingsFile::Create(const std::string& settingsFile, const SettingValues& held) {
  Result<std::string> text = ReadFile(settingsFile, kMaxSettingsBytes);
  if (!text && text.error() != std::errc::no_such_file_or_directory) return text.error();
  Result<TempDir> folder =
      TempDir::Create(TempFolder(), std::string(kRunFolderPrefix) + std::to_string(::getpid()) + "-");
  if (!folder) return folder.error();
  RunSettingsFile file(std::move(*folder), text ? std::move(*text) : std::string());
  const IniFile copied = IniFile::Parse(file.text_);
  for (const SettingRow& row : SettingsTable()) {
    if (row.readers != kBothRead) continue;
    const std::string value = SettingText(row, held);
    // copied holds the text as it was read, so a key that already has the server's value keeps its
    // line untouched.
    if (copied.Find(row.section, row.key) == value) continue;
    if (Result<void> changed = file.Change(row.section, row.key, value); !changed) return changed.error();
  }
  if (Result<void> written = file.Write(); !written) return written.error();
  return file;
}

Result<void> RunSettingsFile::Set(std::string SettingValues::*setting, std::string_view value) {
  const SettingRow& row = SettingOf(setting);
  if (Result<void> changed = Change(row.section, row.key, value); !changed) return changed;
  return Write();
}

Result<void> RunSettingsFile::Change(std::string_view section, std::string_view key, std::string_view value) {
  Result<std::string> changed = ProfileTextWithValue(text_, section, key, value);
  if (!changed) return changed.error();
  text_ = std::move(*changed);
  return {};
}

// The copy lives in a private folder only while the run does and is never read before the run
// starts: it is written in place, without the flushes that make a lasting file safe.
Result<void> RunSettingsFile::Write() const {
  // O_TRUNC drops the rest of a longer old text; O_NOFOLLOW makes the open fail when the last path
  // component is a symbolic link.
  UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!file) return LastError();
  return WriteAll(file.get(), text_);
}

Result<void> SetXrefsExtra(RunSettingsFile& file, const GateSettings& settings, std::string_view reference) {
  const std::string folder = DirectoryOfPathA(reference);
  // Empty Xrefs still give the leading ";". Each Set writes the file, so a failure of the second
  // leaves the first key changed.
  if (Result<void> set = file.Set(&SettingValues::msXrefsExtra, settings.msXrefs + ";" + folder); !set) return set;
  return file.Set(&SettingValues::acadXrefsExtra, settings.acadXrefs + ";" + folder);
}

}  // namespace kw
