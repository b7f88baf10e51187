// The settings file of one cache processor run: a private copy of kwhttpgate.ini carrying the
// value the server holds of every setting both programs read (so that one value governs both,
// whatever the file or the cache processor's defaults say) and the run's own values (the keys the
// original wrote into the shared file around a run, such as XrefsExtra), handed to the worker
// with /c. The copy lies in a folder of its own (mode 0700,
// "kwr<server process id>-XXXXXX") in the temporary folder, outside the served cache folder, has mode 0600, and is
// removed with its folder when the object goes. The shared file is never written.
#pragma once

#include <string>
#include <string_view>

#include "Platform/System/Result.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwHttpGate/Settings.h"

namespace kw {

class RunSettingsFile {
 public:
  // Copies `settingsFile` (a missing one gives an empty copy) with the values of `held` of every
  // setting both programs read.
  static Result<RunSettingsFile> Create(const std::string& settingsFile, const SettingValues& held);

  const std::string& path() const { return path_; }

  // Sets the key of a setting in the copy. A value holding CR, LF or NUL is refused (EINVAL).
  Result<void> Set(std::string SettingValues::*setting, std::string_view value);

 private:
  RunSettingsFile(TempDir folder, std::string text)
      : folder_(std::move(folder)), path_(folder_.path() + "/kwhttpgate.ini"), text_(std::move(text)) {}
  Result<void> Write() const;
  // Sets the keys in the text of the copy, without writing it.
  Result<void> Change(std::string_view section, std::string_view key, std::string_view value);

  TempDir folder_;
  std::string path_;
  std::string text_;  // what the copy holds
};

// Removes the per-run folders that servers which are no longer running left in the temporary
// folder (their folders carry their process ids).
void SweepAbandonedRunSettings();

// The XrefsExtra keys of sections Microstation and AutoCAD: each section's Xrefs, ";" and the
// folder of the document reference.
Result<void> SetXrefsExtra(RunSettingsFile& file, const GateSettings& settings, std::string_view reference);

}  // namespace kw
