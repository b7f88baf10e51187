#include "Serravo/KwHttpGate/RunSettings.h"

#include "Common/Paths.h"
#include "Platform/Profile/Profile.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"

namespace kw {
namespace {

constexpr std::size_t kMaxSettingsBytes = 16u << 20;
constexpr mode_t kPrivateFileMode = 0600;

}  // namespace

Result<RunSettingsFile> RunSettingsFile::Create(const std::string& settingsFile) {
  Result<std::string> text = ReadFile(settingsFile, kMaxSettingsBytes);
  if (!text && text.error() != std::errc::no_such_file_or_directory) return text.error();
  Result<TempDir> folder = TempDir::Create(TempFolder(), "kwr");
  if (!folder) return folder.error();
  std::string path = folder->path() + "/kwhttpgate.ini";
  if (Result<void> written = WriteFileAtomically(path, text ? *text : std::string(), kPrivateFileMode); !written) {
    return written.error();
  }
  return RunSettingsFile(std::move(*folder), std::move(path));
}

Result<void> RunSettingsFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  return WriteProfileString(path_, section, key, value, kPrivateFileMode);
}

Result<void> SetXrefsExtra(RunSettingsFile& file, const GateSettings& settings, std::string_view reference) {
  const std::string folder = DirectoryOfPathA(reference);
  if (Result<void> set = file.Set(kMicrostationSection, kXrefsExtraKey, settings.msXrefs + ";" + folder); !set) {
    return set;
  }
  return file.Set(kAutoCadSection, kXrefsExtraKey, settings.acadXrefs + ";" + folder);
}

}  // namespace kw
