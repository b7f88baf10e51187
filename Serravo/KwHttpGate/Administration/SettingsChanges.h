// Changes of the settings by an administrator: the settings form's save, SetThumbnail and
// SetCache, each setting taken by the rule, range and label of its row of the settings table. A
// change is worked out in full before anything is stored: every value is checked, and a change
// with a value the settings file cannot keep (a line break, blanks or quotes that a read would
// strip, a scrambled password that turns into such bytes), a number out of its range or a text
// longer than its row admits is refused whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Result.h"
#include "Serravo/KwHttpGate/FormData.h"
#include "Serravo/KwHttpGate/Settings.h"

namespace kw {

// One key of the settings file to write.
struct SettingWrite {
  std::string_view section;
  std::string_view key;
  std::string value;
};

struct SettingsChange {
  GateSettings settings;              // the settings after the change
  std::vector<SettingWrite> writes;   // in order
  std::vector<std::string> refusals;  // "label: why", one per refused value
  bool symbolsFolderChanged = false;  // the symbol libraries are to be read again
};

// Whether the settings file gives `value` back unchanged when it is written as a key's value.
bool SettingsFileKeeps(std::string_view value);

// The save of the settings form (field names as the form posts them), field by field in the
// order of the table's save steps. A locked configuration changes nothing.
SettingsChange SettingsFormChange(const GateSettings& current, const FormFields& fields);

// SetThumbnail: THUMBNAIL height, width and createthumbnails, written in that order.
SettingsChange ThumbnailChange(const GateSettings& current, std::int32_t createThumbnails, std::int32_t width,
                               std::int32_t height);

// SetCache: CACHE folder and size. An empty folder is refused.
SettingsChange CacheChange(const GateSettings& current, std::string_view folder, std::int32_t size);

// Why the folders of a change cannot be saved: a cache or upload folder the server refuses
// (CacheFolderProblem, UploadFolderProblem), or one that the change names anew and that is no
// folder that exists. One "label: why" text each.
std::vector<std::string> FolderRefusals(const GateSettings& current, const GateSettings& changed,
                                        std::string_view moduleFolder);

// Writes the change's keys in order; the first failure ends the writing.
Outcome WriteSettingsChange(const std::string& settingsFile, const SettingsChange& change);

}  // namespace kw
