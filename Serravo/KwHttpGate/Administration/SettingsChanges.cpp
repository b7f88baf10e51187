/*
 * Works out a change of the settings as plain data and, in a separate step, writes it to the
 * settings file. A ChangeBuilder starts from a copy of the current settings; each accepted value
 * alters the copy and adds a key to write, each rejected one adds a refusal. The form save, the
 * thumbnail command and the cache command all go through it. WriteSettingsChange does not look at
 * the refusals, so a caller has to stop on them, and on those of FolderRefusals, before it writes.
 */
#include "Serravo/KwHttpGate/Administration/SettingsChanges.h"

#include <cstdint>

#include "Platform/Profile/Profile.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Files.h"
#include "Platform/System/Numbers.h"
#include "Serravo/Shared/PasswordScramble.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr int kMillisecondsPerMinute = 60000;

// "Yes" (without case) or a decimal number of at least 1.
bool SwitchedOn(std::string_view value) { return EqualsIgnoringCase(value, "Yes") || ParseInt64(value) >= 1; }

// Builds a change value by value: each step checks its value, sets the member of the setting's
// row and records the key to write; a value that cannot be stored is recorded as a refusal
// instead.
class ChangeBuilder {
 public:
  explicit ChangeBuilder(const GateSettings& current) { change_.settings = current; }

  GateSettings& settings() { return change_.settings; }
  SettingsChange Finish() { return std::move(change_); }

  // A refusal leaves the setting and the list of writes as they are and does not stop the builder,
  // so one pass gathers the reasons for several bad values.
  void Refuse(const SettingRow& row, std::string_view why) {
    change_.refusals.push_back(std::string(row.form.label) + ": " + std::string(why));
  }

  // Writes the row's key with the value it holds now.
  void Write(const SettingRow& row) { change_.writes.push_back({row.section, row.key, SettingText(row, settings())}); }

  void SetSwitch(const SettingRow& row, bool on) {
    settings().*row.number = on ? 1 : 0;
    // The member must be set before this call, since Write takes the text from the settings at
    // that moment.
    Write(row);
  }

  // A number within the row's range, given in units of `factor` (no digits give 0).
  void SetNumber(const SettingRow& row, std::string_view text, int factor = 1) {
    const std::int64_t value = ParseInt64(text);
    // The range is turned into the unit of the form, so that the check and the message use the
    // number as the administrator typed it. With a row range of 60000 to 3600000 and a factor of
    // 60000 the limits are 1 and 60: "5" is stored as 300000, "61" is refused. Checking before the
    // multiplication also keeps a huge number from overflowing.
    const std::int64_t min = row.min / factor, max = row.max / factor;
    if (value < min || value > max) {
      Refuse(row, "the number must lie between " + std::to_string(min) + " and " + std::to_string(max));
      return;
    }
    settings().*row.number = static_cast<int>(value * factor);
    Write(row);
  }

  void SetText(const SettingRow& row, std::string text) {
    // A maxLength of 0 means no limit.
    if (row.maxLength != 0 && text.size() > row.maxLength) {
      Refuse(row, "the text is longer than " + std::to_string(row.maxLength) + " characters");
    } else if (!SettingsFileKeeps(text)) {
      Refuse(row, "the settings file cannot keep this text (line breaks, blanks or quotes at its ends)");
    } else {
      settings().*row.text = std::move(text);
      Write(row);
    }
  }

  // The password is held plain and written scrambled; the plain text is never written.
  void SetPassword(const SettingRow& row, std::string password) {
    // The test runs on a scrambled copy because scrambling can turn ordinary characters into ones
    // the file cannot keep. The start value comes from the settings as changed so far, so a change
    // to it must come before the password.
    std::string scrambled = password;
    ScramblePassword(scrambled, static_cast<std::uint8_t>(settings().passwordScrambleStart));
    if (!SettingsFileKeeps(scrambled)) {
      Refuse(row, "the settings file cannot keep this password in its scrambled form; choose another");
      return;
    }
    settings().*row.text = std::move(password);
    Write(row);
  }

 private:
  SettingsChange change_;
};

// Takes one field of the settings form by its row's rule.
void TakeField(ChangeBuilder& change, const SettingRow& row, const FormFields& fields) {
  const std::string_view value = FieldText(fields, row.form.name);
  // Only the folder rule has to tell a field posted empty from one not posted; the other rules go
  // by the value alone.
  const bool present = fields.find(row.form.name) != fields.end();
  switch (row.form.rule) {
    case FormRule::kSwitch:
      if (!value.empty()) change.SetSwitch(row, SwitchedOn(value));
      return;
    case FormRule::kInvertedSwitch:
      // The form asks the opposite question here: "No" stores 1 and "Yes" stores 0. Numbers are
      // not turned round, so "1" stores 1 and "0" stores 0.
      if (!value.empty()) change.SetSwitch(row, EqualsIgnoringCase(value, "No") || ParseInt64(value) >= 1);
      return;
    case FormRule::kOnlyOn:
      // This rule can turn the setting on but not off; the key is written in either case, with the
      // value the setting then has.
      if (SwitchedOn(value)) change.settings().*row.number = 1;
      change.Write(row);
      return;
    case FormRule::kNumber:
      if (!value.empty()) change.SetNumber(row, value);
      return;
    case FormRule::kMinutes:
      if (!value.empty()) change.SetNumber(row, value, kMillisecondsPerMinute);
      return;
    case FormRule::kText:
      if (!value.empty()) change.SetText(row, UrlDecode(value));
      return;
    // A folder posted empty is cleared, while one not posted is written again with its present
    // value.
    case FormRule::kFolder: change.SetText(row, present ? UrlDecode(value) : change.settings().*row.text); return;
    case FormRule::kPassword:
      // An empty field keeps the password that is set.
      if (!value.empty()) change.SetPassword(row, UrlDecode(value));
      return;
  }
}

}  // namespace

bool SettingsFileKeeps(std::string_view value) {
  // The length 3 is given because the set ends in a zero byte, which would otherwise end the
  // literal. Line breaks must be caught before the parse, as they would split the value over
  // several lines of the trial file.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  const IniFile file = IniFile::Parse("[S]\nK=" + std::string(value) + "\n");
  return file.GetString("S", "K", "") == value;
}

SettingsChange SettingsFormChange(const GateSettings& current, const FormFields& fields) {
  ChangeBuilder change(current);
  // Returns the settings unchanged, with nothing to write and nothing refused.
  if (current.locked != 0) return change.Finish();
  for (const SettingRow* row : FormRowsInSaveOrder()) TakeField(change, *row, fields);
  SettingsChange result = change.Finish();
  // Compared after the fields are taken, so a folder that was refused or posted unchanged does not
  // cause a reload.
  result.symbolsFolderChanged = result.settings.symbolsFolder != current.symbolsFolder;
  return result;
}

SettingsChange ThumbnailChange(const GateSettings& current, std::int32_t createThumbnails, std::int32_t width,
                               std::int32_t height) {
  ChangeBuilder change(current);
  // The numbers go through text so that they meet the same range check and message as the form's
  // fields.
  change.SetNumber(SettingOf(&SettingValues::thumbnailHeight), std::to_string(height));
  change.SetNumber(SettingOf(&SettingValues::thumbnailWidth), std::to_string(width));
  change.settings().createThumbnails = createThumbnails;
  change.Write(SettingOf(&SettingValues::createThumbnails));
  return change.Finish();
}

SettingsChange CacheChange(const GateSettings& current, std::string_view folder, std::int32_t size) {
  ChangeBuilder change(current);
  const SettingRow& folderRow = SettingOf(&SettingValues::cacheFolder);
  // SetText takes an empty folder, as the form needs, so this command has to refuse it itself. The
  // size is still checked afterwards, and both reasons can be reported together.
  if (folder.empty()) {
    change.Refuse(folderRow, "the folder must not be empty");
  } else {
    change.SetText(folderRow, std::string(folder));
  }
  change.SetNumber(SettingOf(&SettingValues::cacheSize), std::to_string(size));
  return change.Finish();
}

std::vector<std::string> FolderRefusals(const GateSettings& current, const GateSettings& changed,
                                        std::string_view moduleFolder) {
  std::vector<std::string> refusals;
  for (const auto& problem : {CacheFolderProblem(changed, moduleFolder), UploadFolderProblem(changed, moduleFolder)}) {
    if (problem) refusals.push_back(*problem);
  }
  for (std::string SettingValues::*folder : {&SettingValues::cacheFolder, &SettingValues::uploadFolder}) {
    const std::string& named = changed.*folder;
    // Existence is asked only of a folder that the change names anew. If /cache has vanished but
    // stays as it was, other settings can still be saved; a change to a missing /other is refused.
    if (!named.empty() && named != current.*folder && !DirectoryExists(named)) {
      refusals.push_back(std::string(SettingOf(folder).form.label) + ": " + named + " is no folder that exists");
    }
  }
  return refusals;
}

// The keys are written one at a time and nothing is taken back: if the third of five fails, the
// first two are already in the file and the last two are not tried.
Outcome WriteSettingsChange(const std::string& settingsFile, const SettingsChange& change) {
  for (const SettingWrite& write : change.writes) {
    const Result<void> written = WriteProfileString(settingsFile, write.section, write.key, write.value);
    if (!written) {
      return Failure{"The settings file could not be written (" + std::string(write.section) + " " +
                     std::string(write.key) + "): " + written.error().message()};
    }
  }
  return {};
}

}  // namespace kw
