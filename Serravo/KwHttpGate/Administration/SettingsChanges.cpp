#include "Serravo/KwHttpGate/Administration/SettingsChanges.h"

#include <limits>

#include "Platform/Profile/Profile.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Numbers.h"
#include "Serravo/Shared/PasswordScramble.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int32_t>::max();
// Minutes whose milliseconds still fit a 32-bit time-out.
constexpr std::int64_t kMaxTimeOutMinutes = kMaxInt / 60000;

struct Key {
  std::string_view section;
  std::string_view key;
};

// A form field with the label the form shows it under.
struct Field {
  std::string_view name;
  std::string_view label;
};

// "Yes" (without case) or a decimal number of at least 1.
bool SwitchedOn(std::string_view value) { return EqualsIgnoringCase(value, "Yes") || ParseInt64(value) >= 1; }

// Builds a change value by value: each step checks its value, sets the member and records the
// key to write; a value that cannot be stored is recorded as a refusal instead.
class ChangeBuilder {
 public:
  explicit ChangeBuilder(const GateSettings& current) { change_.settings = current; }

  GateSettings& settings() { return change_.settings; }
  SettingsChange Finish() { return std::move(change_); }

  void Write(Key key, std::string value) { change_.writes.push_back({key.section, key.key, std::move(value)}); }
  void Refuse(std::string_view label, std::string_view why) {
    change_.refusals.push_back(std::string(label) + ": " + std::string(why));
  }

  void SetSwitch(Key key, int GateSettings::*member, bool on) {
    settings().*member = on ? 1 : 0;
    Write(key, on ? "1" : "0");
  }

  // A number from 0 to `max`; no digits give 0.
  void SetNumber(std::string_view label, Key key, int GateSettings::*member, std::string_view text,
                 std::int64_t max = kMaxInt, std::int64_t factor = 1) {
    const std::int64_t value = ParseInt64(text);
    if (value < 0 || value > max) {
      Refuse(label, "the number must lie between 0 and " + std::to_string(max));
      return;
    }
    settings().*member = static_cast<int>(value * factor);
    Write(key, std::to_string(value * factor));
  }

  bool CheckText(std::string_view label, std::string_view text) {
    if (SettingsFileKeeps(text)) return true;
    Refuse(label, "the settings file cannot keep this text (line breaks, blanks or quotes at its ends)");
    return false;
  }

  void SetText(std::string_view label, Key key, std::string GateSettings::*member, std::string text) {
    if (!CheckText(label, text)) return;
    settings().*member = text;
    Write(key, std::move(text));
  }

 private:
  SettingsChange change_;
};

// Applies the fields of the settings form that follow one of the common rules; an empty or absent
// field changes nothing.
class FormRules {
 public:
  FormRules(ChangeBuilder& change, const FormFields& fields) : change_(change), fields_(fields) {}

  std::string_view Value(std::string_view name) const { return FieldText(fields_, name); }
  bool Present(std::string_view name) const { return fields_.find(name) != fields_.end(); }

  void Switch(Field field, Key key, int GateSettings::*member) {
    if (!Value(field.name).empty()) change_.SetSwitch(key, member, SwitchedOn(Value(field.name)));
  }
  void Number(Field field, Key key, int GateSettings::*member, std::int64_t max = kMaxInt) {
    if (!Value(field.name).empty()) change_.SetNumber(field.label, key, member, Value(field.name), max);
  }
  void Text(Field field, Key key, std::string GateSettings::*member) {
    if (!Value(field.name).empty()) change_.SetText(field.label, key, member, UrlDecode(Value(field.name)));
  }
  // A switch that a form value can turn on but never off; its key is always written.
  void OnlyOn(Field field, Key key, int GateSettings::*member) {
    if (SwitchedOn(Value(field.name))) change_.settings().*member = 1;
    change_.Write(key, std::to_string(change_.settings().*member));
  }
  // A folder that a present field sets, also to empty; its key is always written.
  void Folder(Field field, Key key, std::string GateSettings::*member) {
    std::string folder = Present(field.name) ? UrlDecode(Value(field.name)) : change_.settings().*member;
    change_.SetText(field.label, key, member, std::move(folder));
  }

 private:
  ChangeBuilder& change_;
  const FormFields& fields_;
};

void SetCacheFolder(ChangeBuilder& change, std::string_view label, std::string folder) {
  if (folder.size() > kMaxCacheFolderBytes) {
    change.Refuse(label, "the folder is longer than " + std::to_string(kMaxCacheFolderBytes) + " characters");
    return;
  }
  change.SetText(label, {"CACHE", "folder"}, &GateSettings::cacheFolder, std::move(folder));
}

void SavePassword(ChangeBuilder& change, std::string password) {
  std::string scrambled = password;
  ScramblePassword(scrambled, change.settings().passwordScrambleStart);
  if (!SettingsFileKeeps(scrambled)) {
    change.Refuse("Password", "the settings file cannot keep this password in its scrambled form; choose another");
    return;
  }
  change.settings().password = std::move(password);
  change.Write({kPasswordScrambleSection, "Password"}, std::move(scrambled));
}

}  // namespace

bool SettingsFileKeeps(std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  const IniFile file = IniFile::Parse("[S]\nK=" + std::string(value) + "\n");
  return file.GetString("S", "K", "") == value;
}

SettingsChange SettingsFormChange(const GateSettings& current, const FormFields& fields) {
  ChangeBuilder change(current);
  if (current.locked != 0) return change.Finish();
  FormRules form(change, fields);
  GateSettings& s = change.settings();

  if (const std::string_view folder = form.Value("CacheFolder"); !folder.empty()) {
    SetCacheFolder(change, "Cache Folder", UrlDecode(folder));
  }
  form.Number({"CacheSize", "Cache Size"}, {"CACHE", "size"}, &GateSettings::cacheSize);
  form.Switch({"CacheAlwaysOverwrite", ""}, {"CACHE", "alwaysoverwriteurl"}, &GateSettings::alwaysOverwriteUrl);
  form.OnlyOn({"ConfigLocked", ""}, {"SYSTEM", "Locked"}, &GateSettings::locked);
  form.Switch({"CreateThumbNails", ""}, {"THUMBNAIL", "createthumbnails"}, &GateSettings::createThumbnails);
  form.Number({"ThumbnailWidth", "Thumbnail Width"}, {"THUMBNAIL", "width"}, &GateSettings::thumbnailWidth);
  form.Number({"ThumbnailHeight", "Thumbnail Height"}, {"THUMBNAIL", "height"}, &GateSettings::thumbnailHeight);
  form.Folder({"UploadFolder", "Upload Folder"}, {"UPLOAD", "folder"}, &GateSettings::uploadFolder);
  const std::string symbolsFolder = s.symbolsFolder;
  form.Folder({"LibraryPath", "Library Folder"}, {"Symbols", "folder"}, &GateSettings::symbolsFolder);
  form.Text({"AcadFonts", "AutoCAD Font Folders"}, {kAutoCadSection, "Fonts"}, &GateSettings::acadFonts);
  form.Text({"AcadXrefs", "AutoCAD XRef Folders"}, {kAutoCadSection, "Xrefs"}, &GateSettings::acadXrefs);
  form.Switch({"UseAcadFonts", ""}, {kAutoCadSection, "UseFonts"}, &GateSettings::acadUseFonts);
  form.Number({"AcadRenderMode", "Render Mode"}, {kAutoCadSection, "RenderMode"}, &GateSettings::acadRenderMode);
  form.Switch({"UseDefaultLayerSettings", ""}, {kAutoCadSection, "UseDefaultLayerSettings"},
              &GateSettings::acadUseDefaultLayerSettings);
  form.Switch({"LoadWithExtents", ""}, {kAutoCadSection, "OpenWithExtents"}, &GateSettings::acadOpenWithExtents);
  form.Switch({"AcadLoadBlocks", ""}, {kAutoCadSection, "LoadBlocks"}, &GateSettings::acadLoadBlocks);
  form.Text({"MsXrefs", "Microstation XRef Folders"}, {kMicrostationSection, "Xrefs"}, &GateSettings::msXrefs);
  form.Text({"MsFont", "Microstation Font Resource"}, {kMicrostationSection, "FontResource"},
            &GateSettings::msFontResource);
  form.Text({"UserName", "User Name"}, {kPasswordScrambleSection, "User"}, &GateSettings::user);
  form.Text({"ServerDomain", "Server Domain"}, {kPasswordScrambleSection, "Domain"}, &GateSettings::domain);
  if (const std::string_view password = form.Value("Password"); !password.empty()) {
    SavePassword(change, UrlDecode(password));
  }
  // Shown inverted: "No" (delayed generation off) creates the print images at once.
  if (const std::string_view delayed = form.Value("DelayedPrintImage"); !delayed.empty()) {
    change.SetSwitch({kStreamingSection, "CreatePrintImages"}, &GateSettings::createPrintImages,
                     EqualsIgnoringCase(delayed, "No") || ParseInt64(delayed) >= 1);
  }
  form.Switch({"VectorEmbedAll", ""}, {kStreamingSection, "EmbedAllImages"}, &GateSettings::embedAllImages);
  if (const std::string_view minutes = form.Value("ConvTimeOut"); !minutes.empty()) {
    change.SetNumber("Conversion Timeout", {kStreamingSection, "TimeOut"}, &GateSettings::timeOut, minutes,
                     kMaxTimeOutMinutes, 60000);
  }
  form.Number({"ConvMaxMemory", "Maximum Memory Usage"}, {kStreamingSection, "MaxMemory"}, &GateSettings::maxMemory);
  form.Switch({"PageMode", ""}, {kStreamingSection, "PageMode"}, &GateSettings::pageMode);
  form.Switch({"PDFUseRender", ""}, {"PDF", "UseRendering"}, &GateSettings::pdfUseRendering);
  form.Switch({"PDFRendererAntialiase", ""}, {"PDF", "RendererAntialiase"}, &GateSettings::pdfRendererAntialiase);
  form.Number({"PDFRenderDPI", "PDF Render DPI"}, {"PDF", "RenderDPI"}, &GateSettings::pdfRenderDpi);

  SettingsChange result = change.Finish();
  result.symbolsFolderChanged = result.settings.symbolsFolder != symbolsFolder;
  return result;
}

SettingsChange ThumbnailChange(const GateSettings& current, std::int32_t createThumbnails, std::int32_t width,
                               std::int32_t height) {
  ChangeBuilder change(current);
  change.SetNumber("Thumbnail Height", {"THUMBNAIL", "height"}, &GateSettings::thumbnailHeight, std::to_string(height));
  change.SetNumber("Thumbnail Width", {"THUMBNAIL", "width"}, &GateSettings::thumbnailWidth, std::to_string(width));
  change.settings().createThumbnails = createThumbnails;
  change.Write({"THUMBNAIL", "createthumbnails"}, std::to_string(createThumbnails));
  return change.Finish();
}

SettingsChange CacheChange(const GateSettings& current, std::string_view folder, std::int32_t size) {
  ChangeBuilder change(current);
  if (folder.empty()) {
    change.Refuse("Cache Folder", "the folder must not be empty");
  } else {
    SetCacheFolder(change, "Cache Folder", std::string(folder));
  }
  change.SetNumber("Cache Size", {"CACHE", "size"}, &GateSettings::cacheSize, std::to_string(size));
  return change.Finish();
}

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
