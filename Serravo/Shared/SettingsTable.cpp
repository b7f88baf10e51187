/*
 * Ties each setting's place in the settings file to a member of SettingValues, with its default,
 * its readers, the engine ids it goes out under and its form field. The functions below walk this
 * one table, so a new setting is mainly a new row. The constructor fills in the defaults,
 * ReadSettings then reads the file into the values, and PushEngineSettings hands them to the
 * engine; SettingText gives the text form of a single value. The rules the table must keep are
 * checked while compiling.
 */
#include "Serravo/Shared/SettingsTable.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "Common/Paths.h"
#include "Platform/Com/Bstr.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw {
namespace {

using V = SettingValues;
using enum FormRule;
using enum FormHeading;

// Names no type, so the row keeps the default type of SettingRow; WellFormed holds only while that
// default is a numeric one. The engine ids and the form field are chained on with ToEngine and
// OnForm.
constexpr SettingRow Integer(std::string_view section, std::string_view key, int V::*member, int value,
                             SettingReaders readers) {
  return {.section = section, .key = key, .readers = readers, .number = member, .defaultNumber = value};
}

constexpr SettingRow Flag(std::string_view section, std::string_view key, int V::*member, int value,
                          SettingReaders readers) {
  SettingRow row = Integer(section, key, member, value, readers);
  row.type = SettingType::kFlag;
  return row;
}

// The default is held as a view, so it must outlive the table, as string literals do. For a row
// marked BesideModule it is a name that the constructor joins to the module folder.
constexpr SettingRow Text(std::string_view section, std::string_view key, std::string V::*member,
                          std::string_view value, SettingReaders readers) {
  return {.section = section,
          .key = key,
          .type = SettingType::kText,
          .readers = readers,
          .text = member,
          .defaultText = value};
}

// The default is empty. The type makes ReadSettings leave the row for its second pass and makes
// SettingText scramble the value; a text row that merely has "Password" in its key gets neither.
constexpr SettingRow Password(std::string_view section, std::string_view key, std::string V::*member,
                              SettingReaders readers) {
  SettingRow row = Text(section, key, member, {}, readers);
  row.type = SettingType::kPassword;
  return row;
}

// The rows the cache processor hands the engine come first, in the order of its pushes. A form
// field is {name, label, rule, heading, place on the form, step of the save, size, text after}.
constexpr SettingRow kTable[] = {
    Integer("AutoCAD", "UseFonts", &V::acadUseFonts, 1, kBothRead)
        .ToEngine({.first = kSettingAcadUseFonts1, .second = kSettingAcadUseFonts2, .server = ServerHands::kBoth})
        .OnForm({"UseAcadFonts", "Use AutoCAD Fonts", kSwitch, kAutoCad, 20, 12}),
    Integer("AutoCAD", "LoadBlocks", &V::acadLoadBlocks, 1, kBothRead)
        .ToEngine({.first = kSettingAcadLoadBlocks1, .second = kSettingAcadLoadBlocks2, .server = ServerHands::kBoth})
        .OnForm({"AcadLoadBlocks", "Load Blocks and Attributes", kSwitch, kAutoCad, 21, 16}),
    Integer("AutoCAD", "UseDefaultLayerSettings", &V::acadUseDefaultLayerSettings, 0, kBothRead)
        .ToEngine({.first = kSettingAcadUseDefaultLayerSettings, .server = ServerHands::kFirst})
        .OnForm({"UseDefaultLayerSettings", "Use Default Layer Settings", kSwitch, kAutoCad, 22, 14}),
    Text("AutoCAD", "Fonts", &V::acadFonts, {}, kBothRead)
        .ToEngine({.first = kSettingAcadFonts1, .second = kSettingAcadFonts2, .server = ServerHands::kBoth})
        .OnForm({"AcadFonts", "AutoCAD Font Folders", kText, kAutoCad, 19, 10, 80}),
    Text("AutoCAD", "Xrefs", &V::acadXrefs, {}, kBothRead)
        .ToEngine({.first = kSettingAcadXrefs1, .second = kSettingAcadXrefs2, .server = ServerHands::kBoth})
        .OnForm({"AcadXrefs", "AutoCAD XRef Folders", kText, kAutoCad, 18, 11, 80}),
    Integer("AutoCAD", "OpenWithExtents", &V::acadOpenWithExtents, 1, kBothRead)
        .ToEngine({.first = kSettingAcadOpenWithExtents, .server = ServerHands::kFirst})
        .OnForm({"LoadWithExtents", "Load With Extents", kSwitch, kAutoCad, 24, 15}),
    // The cache processor's own default was 0; the server's 1 governs both.
    Integer("AutoCAD", "RenderMode", &V::acadRenderMode, 1, kBothRead)
        .ToEngine({kSettingAcadRenderMode})
        .OnForm({"AcadRenderMode", "Render Mode", kNumber, kAutoCad, 23, 13, 10,
                 "&nbsp;&nbsp;<i>0 = Legacy mode (Ardello or Vistagate), 1 = Default Lumora mode</i>"}),
    Integer("AutoCAD", "RenderDeviation", &V::acadRenderDeviation, 2, kWorkerReads)
        .ToEngine({kSettingAcadRenderDeviation}),
    Integer("AutoCAD", "LoadXDATA", &V::acadLoadXdata, 1, kWorkerReads).ToEngine({kSettingAcadLoadXdata}),
    Integer("AutoCAD", "IgnoreFrozenLayers", &V::acadIgnoreFrozenLayers, 0, kWorkerReads)
        .ToEngine({kSettingAcadIgnoreFrozenLayers}),
    Integer("AutoCAD", "AllowRasterColor", &V::acadAllowRasterColor, 0, kWorkerReads)
        .ToEngine({.first = kSettingAcadAllowRasterColor, .asFlag = true}),
    Flag("PDF", "UseRendering", &V::pdfUseRendering, 0, kBothRead)
        .ToEngine({kSettingPdfUseRendering})
        .OnForm({"PDFUseRender", "PDF Rendering", kSwitch, kNone, 0, 27}),
    Flag("PDF", "RendererAntialiase", &V::pdfRendererAntialiase, 1, kBothRead)
        .ToEngine({kSettingPdfRendererAntialias})
        .OnForm({"PDFRendererAntialiase", "PDF Renderer Antialiasing", kSwitch, kNone, 0, 28}),
    Integer("PDF", "RenderDPI", &V::pdfRenderDpi, 200, kBothRead)
        .ToEngine({kSettingPdfRenderDpi})
        .OnForm({"PDFRenderDPI", "PDF Render DPI", kNumber, kNone, 0, 29}),
    Flag("PDF", "MapExtTrueTypeFontsViaUnicode", &V::pdfMapExtTrueTypeFontsViaUnicode, 1, kBothRead)
        .ToEngine({kSettingPdfMapExtTrueTypeFontsViaUnicode}),
    Flag("PDF", "DisableFreeTypeHinting", &V::pdfDisableFreeTypeHinting, 0, kBothRead)
        .ToEngine({kSettingPdfDisableFreeTypeHinting}),
    Text("Microstation", "Xrefs", &V::msXrefs, {}, kBothRead)
        .ToEngine({.first = kSettingMsXrefs2, .second = kSettingMsXrefs1, .server = ServerHands::kBoth})
        .OnForm({"MsXrefs", "Microstation XRef Folders", kText, kMicrostation, 25, 17, 80}),
    Text("Microstation", "FontResource", &V::msFontResource, {}, kBothRead)
        .ToEngine({.first = kSettingMsFontResource1,
                   .second = kSettingMsFontResource2,
                   .presenceId = kSettingMsFontResourceSet,
                   .server = ServerHands::kFirst})
        .OnForm({"MsFont", "Microstation Font Resource", kText, kMicrostation, 26, 18, 80}),
    Integer("Microstation", "RecalcExtents", &V::msRecalcExtents, 1, kWorkerReads).ToEngine({kSettingMsRecalcExtents}),
    Integer("Microstation", "RenderDeviation", &V::msRenderDeviation, 2, kWorkerReads)
        .ToEngine({kSettingMsRenderDeviation}),
    Integer("PDF", "Bookmarks", &V::pdfBookmarks, 1, kWorkerReads).ToEngine({kSettingPdfBookmarks}),
    Integer("PDF", "Hyperlinks", &V::pdfHyperlinks, 1, kWorkerReads).ToEngine({kSettingPdfHyperlinks}),
    Integer("PDF", "Layers", &V::pdfLayers, 1, kWorkerReads).ToEngine({kSettingPdfLayers}),
    Text("PDF", "Password", &V::pdfPassword, {}, kWorkerReads)
        .ToEngine({.first = kSettingPdfPassword, .whenSet = true}),
    Text("PDF", "PFXFile", &V::pfxFile, {}, kWorkerReads),
    Text("PDF", "PFXPassword", &V::pfxPassword, {}, kWorkerReads),

    Text("AutoCAD", "XrefsExtra", &V::acadXrefsExtra, {}, kWorkerReads),
    Text("Microstation", "XrefsExtra", &V::msXrefsExtra, {}, kWorkerReads),
    Integer("SYSTEM", "Locked", &V::locked, 0, kServerReads)
        .OnForm({"ConfigLocked", "Lock Configuration", kOnlyOn, kConfig, 1, 4}),
    Integer("SYSTEM", "ServerLoginHidden", &V::serverLoginHidden, 0, kServerReads),
    Integer("SYSTEM", "EnableWhiteListing", &V::enableWhiteListing, 0, kBothRead),
    Integer("SYSTEM", "CORSCredentials", &V::corsCredentials, 0, kServerReads),
    Integer("SYSTEM", "EnableCORSWhiteListing", &V::enableCorsWhiteListing, 0, kServerReads),
    Integer("SYSTEM", "ProcessPriority", &V::processPriority, 2, kServerReads),
    Text("SYSTEM", "TEMP", &V::temp, "cache", kServerReads).BesideModule(),
    Integer("SYSTEM", "LogAllFileRequests", &V::logAllFileRequests, 0, kServerReads),
    Text("SYSTEM", "ServerStorage", &V::serverStorage, {}, kServerReads),
    Text("SYSTEM", "ServerNames", &V::serverNames, {}, kServerReads),
    Text("STAMPS", "folder", &V::stampsFolder, "stamps", kServerReads).BesideModule(),
    Text("CACHE", "folder", &V::cacheFolder, "cache", kServerReads)
        .BesideModule()
        .AtMost(259)
        .OnForm({"CacheFolder", "Cache Folder", kText, kCache, 5, 1, 80}),
    Text("CACHE", "gzip", &V::gzip, {}, kServerReads),
    Integer("CACHE", "alwaysoverwriteurl", &V::alwaysOverwriteUrl, 1, kServerReads)
        .OnForm({"CacheAlwaysOverwrite", "Always Overwrite Cache for URL", kSwitch, kCache, 7, 3, 20}),
    Integer("CACHE", "alwaysoverwritekwml", &V::alwaysOverwriteKwml, 1, kServerReads),
    Integer("CACHE", "size", &V::cacheSize, 104857600, kServerReads)
        .OnForm({"CacheSize", "Cache Size", kNumber, kCache, 6, 2, 20}),
    Integer("THUMBNAIL", "createthumbnails", &V::createThumbnails, 1, kBothRead)
        .OnForm({"CreateThumbNails", "Create Thumbnails", kSwitch, kThumbnails, 15, 5}),
    Integer("THUMBNAIL", "width", &V::thumbnailWidth, 160, kBothRead)
        .OnForm({"ThumbnailWidth", "Thumbnail Width", kNumber, kThumbnails, 16, 6}),
    Integer("THUMBNAIL", "height", &V::thumbnailHeight, 120, kBothRead)
        .OnForm({"ThumbnailHeight", "Thumbnail Height", kNumber, kThumbnails, 17, 7}),
    Integer("STREAMING", "EmbedAllImages", &V::embedAllImages, 0, kBothRead)
        .OnForm({"VectorEmbedAll", "Embed All Images in Vector Streams", kSwitch, kStreaming, 11, 23}),
    // The cache processor's own default was 1; the server's 0 governs both.
    Integer("STREAMING", "CreatePrintImages", &V::createPrintImages, 0, kBothRead)
        .OnForm({"DelayedPrintImage", "Delayed Print Image Generation", kInvertedSwitch, kStreaming, 12, 22}),
    Integer("STREAMING", "PageMode", &V::pageMode, 0, kServerReads)
        .OnForm({"PageMode", "Page Mode", kSwitch, kStreaming, 10, 26}),
    Integer("STREAMING", "TimeOut", &V::timeOut, 0, kServerReads)
        .OnForm({"ConvTimeOut", "Conversion Timout", kMinutes, kStreaming, 13, 24, 10, " Minutes"}),
    Integer("STREAMING", "MaxProcesses", &V::maxProcesses, 0, kServerReads),
    Integer("STREAMING", "MaxMemory", &V::maxMemory, 0, kServerReads)
        .OnForm({"ConvMaxMemory", "Maximum Memory Usage", kNumber, kStreaming, 14, 25, 10, " MB"}),
    Integer("STREAMING", "LargeImageSize", &V::largeImageSize, 4000, kWorkerReads),
    Integer("STREAMING", "SmallImageSize", &V::smallImageSize, 1280, kWorkerReads),
    Integer("STREAMING", "MaxEmbeddedSize", &V::maxEmbeddedSize, 0, kWorkerReads),
    Text("UPLOAD", "folder", &V::uploadFolder, {}, kServerReads)
        .OnForm({"UploadFolder", "Upload Folder", kFolder, kUpload, 8, 8, 80}),
    Integer("UPLOAD", "MaxSize", &V::maxUploadSize, 1024, kServerReads),
    Integer("UPLOAD", "MaxFolderSize", &V::maxUploadFolderSize, 10240, kServerReads),
    Integer("CAD", "LoadAs3D", &V::loadAs3D, 1, kWorkerReads),
    Flag("CAD", "CopyXrefs", &V::copyXrefs, 1, kWorkerReads),
    Text("Publish", "xrefurl", &V::xrefUrl, {}, kWorkerReads),
    Text("Publish", "autheader", &V::authHeader, {}, kWorkerReads),
    Integer("COMPARE", "DPI", &V::compareDpi, 300, kServerReads),
    Integer("COMPARE", "BPP", &V::compareBpp, 24, kServerReads),
    Text("COMPARE", "PAPERFORMAT", &V::paperFormat, "A3", kWorkerReads),
    Text("Document Server", "User", &V::user, {}, kBothRead)
        .OnForm({"UserName", "User Name", kText, kAuthentication, 2, 19, 30}),
    Text("Document Server", "Domain", &V::domain, {}, kBothRead)
        .OnForm({"ServerDomain", "Server Domain", kText, kAuthentication, 3, 20, 30}),
    Password("Document Server", "Password", &V::password, kBothRead)
        .OnForm({"Password", "Password", kPassword, kAuthentication, 4, 21, 20,
                 "&nbsp;&nbsp;(Leave blank if no change is required)"}),
    Integer("Document Server", "PasswordScrambleStart", &V::passwordScrambleStart, kDefaultPasswordScrambleStart,
            kBothRead),
    Text("Symbols", "folder", &V::symbolsFolder, {}, kServerReads)
        .OnForm({"LibraryPath", "Library Folder", kFolder, kSymbols, 9, 9, 80}),
    Text("PRINT", "Program", &V::printProgram, "kwPrintJob", kServerReads).BesideModule(),
};

// Each row holds the member of its type; form fields have places and save steps of their own.
constexpr bool WellFormed() {
  // Each row is held against each other row. That is quadratic, but it runs in the compiler and
  // costs the program nothing.
  for (const SettingRow& row : kTable) {
    const bool number = row.type == SettingType::kInteger || row.type == SettingType::kFlag;
    // A numeric row has `number` and no `text`, a text or password row the reverse. The functions
    // below test only one of the two pointers before they use the other, so a row with both or
    // neither would break them.
    if ((row.number != nullptr) != number || (row.text != nullptr) == number) return false;
    for (const SettingRow& other : kTable) {
      if (&other == &row) continue;
      // Two rows on one member would overwrite each other's value, and SettingOf would find only
      // the first of them.
      if (number && other.number == row.number) return false;
      if (!number && other.text == row.text) return false;
      // An empty name means that the row has no form field, so its step and place do not count.
      if (row.form.name.empty() || other.form.name.empty()) continue;
      // Steps must differ among all form fields, also those that are not shown, because the save
      // order takes in both.
      if (other.form.step == row.form.step) return false;
      // Places matter only between shown fields. The three PDF fields under kNone all have place 0
      // and would clash without this test.
      if (row.form.heading != kNone && other.form.heading != kNone && other.form.place == row.form.place) return false;
    }
  }
  return true;
}
// A table that breaks one of these rules stops the build here.
static_assert(WellFormed());

// The form's rows ordered by `place`; with `shownOnly`, only those the form shows.
template <int FormField::*place>
std::vector<const SettingRow*> FormRowsBy(bool shownOnly) {
  // The pointers go into kTable, which lives as long as the program, so they can be kept.
  std::vector<const SettingRow*> rows;
  for (const SettingRow& row : kTable) {
    // Rows under kNone have a field but are not shown. The save order keeps them: the PDF fields
    // with steps 27 to 29 come last there, while the order by place leaves them out.
    if (!row.form.name.empty() && (!shownOnly || row.form.heading != kNone)) rows.push_back(&row);
  }
  // This sort does not keep the order of equal keys. WellFormed rules out equal steps, and equal
  // places among shown fields, so the result is the same each time; sorting by place with hidden
  // fields included would lose that.
  std::ranges::sort(rows, {}, [](const SettingRow* row) { return row->form.*place; });
  return rows;
}

// The id is a parameter because one row can go out under two ids. The kind of member decides
// between SetString and SetInteger.
HRESULT PushValue(IKwLoadSettings* settings, const SettingRow& row, const SettingValues& values, LONG id) {
  if (row.number == nullptr) return settings->SetString(id, Bstr(values.*row.text));
  const int value = values.*row.number;
  // With asFlag any nonzero number goes out as 1: an AllowRasterColor of 5 is handed as 1. Other
  // rows hand the number as it is.
  return settings->SetInteger(id, row.engine.asFlag ? (value != 0 ? 1 : 0) : value);
}

// The ids of the row that `pusher` hands (0: none).
std::array<LONG, 2> PushedIds(const SettingRow& row, EnginePusher pusher) {
  // The cache processor hands only rows it also reads, under both ids; `server` plays no part for
  // it.
  if (pusher == EnginePusher::kCacheProcessor) {
    if ((row.readers & kWorkerReads) == 0) return {0, 0};
    return {row.engine.first, row.engine.second};
  }
  // The server hands what the row allows it, which can be less than the row has: the Microstation
  // FontResource has two ids, but the server hands only the first, the cache processor both.
  switch (row.engine.server) {
    case ServerHands::kNone: return {0, 0};
    case ServerHands::kFirst: return {row.engine.first, 0};
    case ServerHands::kBoth: return {row.engine.first, row.engine.second};
  }
  // A value that the switch does not name hands nothing.
  return {0, 0};
}

}  // namespace

// Goes by the table, so a member without a row gets no value here.
SettingValues::SettingValues(std::string_view moduleFolder) {
  for (const SettingRow& row : kTable) {
    if (row.number != nullptr) {
      this->*row.number = row.defaultNumber;
    } else if (row.besideModule) {
      // With an empty module folder the text stays empty. The bare default, such as "cache", would
      // be a relative path that depends on the current directory.
      this->*row.text = moduleFolder.empty() ? std::string() : JoinPathA(moduleFolder, row.defaultText);
    } else {
      this->*row.text = std::string(row.defaultText);
    }
  }
}

// The empty text for kNone is no heading to print; FormRowsInPlace leaves such rows out.
std::string_view FormHeadingText(FormHeading heading) {
  switch (heading) {
    case kNone: return {};
    case kConfig: return "Config Settings";
    case kAuthentication: return "Document Server Authentication";
    case kCache: return "Cache Settings";
    case kUpload: return "Upload Settings";
    case kSymbols: return "Symbol Library Settings";
    case kStreaming: return "Streaming & Conversion Settings";
    case kThumbnails: return "Thumbnail Settings";
    case kAutoCad: return "AutoCAD Settings";
    case kMicrostation: return "Microstation Settings";
  }
  return {};
}

std::span<const SettingRow> SettingsTable() { return kTable; }

// A member without a row is a fault of this file, which the tests show.
const SettingRow& SettingOf(int SettingValues::*member) {
  // Compares the member pointers themselves. Text rows hold a null `number`, so they never match a
  // real member, but a null `member` would match the first of them; callers must pass a real one.
  const auto found = std::ranges::find(kTable, member, &SettingRow::number);
  if (found == std::end(kTable)) std::abort();
  return *found;
}

// Works as the int overload does, with the roles turned round: numeric rows hold a null `text`.
// WellFormed makes the match the only one.
const SettingRow& SettingOf(std::string SettingValues::*member) {
  const auto found = std::ranges::find(kTable, member, &SettingRow::text);
  if (found == std::end(kTable)) std::abort();
  return *found;
}

// The list is built at the first call and then kept. C++ makes that first build safe between
// threads, and as the vector never changes afterwards, the span stays valid.
std::span<const SettingRow* const> FormRowsInPlace() {
  static const std::vector<const SettingRow*> rows = FormRowsBy<&FormField::place>(true);
  return rows;
}

// Unlike the order by place, this one includes the fields the form does not show. The two orders
// are independent: CacheFolder has place 5 but step 1, ConfigLocked place 1 but step 4.
std::span<const SettingRow* const> FormRowsInSaveOrder() {
  static const std::vector<const SettingRow*> rows = FormRowsBy<&FormField::step>(false);
  return rows;
}

// Reads in two passes, because a password can be unscrambled only with PasswordScrambleStart, and
// that row stands after the password's row. A row is read when its readers share a bit with
// `readers`; the members of other rows keep what they held, so the caller should pass values that
// already have their defaults.
void ReadSettings(const IniFile& file, SettingReaders readers, std::size_t maxCharacters, SettingValues& values) {
  const auto read = [&](const SettingRow& row) { return (row.readers & readers) != 0; };
  for (const SettingRow& row : kTable) {
    if (!read(row)) continue;
    // The section is made anew for each row, since the rows of a section need not stand together:
    // those of PDF are split by Microstation rows.
    const SettingsSection section(file, row.section, maxCharacters);
    switch (row.type) {
      case SettingType::kInteger: section.Integer(row.key, values.*row.number); break;
      case SettingType::kFlag: section.Flag(row.key, values.*row.number); break;
      case SettingType::kText: section.Text(row.key, values.*row.text); break;
      case SettingType::kPassword: break;  // below, once the scramble's start is known
    }
  }
  for (const SettingRow& row : kTable) {
    if (!read(row) || row.type != SettingType::kPassword) continue;
    // When there is no stored password, the member keeps its earlier value, which is empty in
    // fresh SettingValues.
    if (std::optional<std::string> stored = SettingsSection(file, row.section, maxCharacters).NonEmpty(row.key)) {
      // The cast keeps the low byte of the setting, so 300 works as 44. SettingText casts in the
      // same way; the two must agree, or a saved password would not read back.
      UnscramblePassword(*stored, static_cast<std::uint8_t>(values.passwordScrambleStart));
      values.*row.text = std::move(*stored);
    }
  }
}

// A password comes out scrambled with the start value in `values`: with 0x4B, "ab" becomes "*.",
// as 0x61 XOR 0x4B is 0x2A and 0x62 XOR 0x4C is 0x2E. ReadSettings gets the password back only if
// it uses the same start value, so a change of PasswordScrambleStart calls for writing the
// password again.
std::string SettingText(const SettingRow& row, const SettingValues& values) {
  if (row.number != nullptr) return std::to_string(values.*row.number);
  // This is a copy, so the scrambling below leaves the password in `values` readable.
  std::string text = values.*row.text;
  if (row.type == SettingType::kPassword)
    ScramblePassword(text, static_cast<std::uint8_t>(values.passwordScrambleStart));
  return text;
}

// Pushes in two passes: first the ordinary values, empty texts included, then what depends on a
// text being set. A failed push does not stop the others; the caller gets the first failure, or
// S_OK if there was none.
HRESULT PushEngineSettings(IKwLoadSettings* settings, const SettingValues& values, EnginePusher pusher) {
  HRESULT first = S_OK;
  const auto note = [&first](HRESULT hr) {
    // Once a failure is held, later ones are ignored. Success codes other than S_OK are not passed
    // on.
    if (SUCCEEDED(first) && FAILED(hr)) first = hr;
  };
  for (const SettingRow& row : kTable) {
    // These rows wait for the second pass, so an empty PDF password is not handed over at all,
    // instead of as an empty string.
    if (row.engine.whenSet) continue;
    // `first` goes out before `second`, whatever the names of the ids say: the Microstation Xrefs
    // row has kSettingMsXrefs2 as its first.
    for (const LONG id : PushedIds(row, pusher)) {
      if (id != 0) note(PushValue(settings, row, values, id));
    }
  }
  for (const SettingRow& row : kTable) {
    // A first id of 0 means that this pusher does not hand the row. The null test must come before
    // the look at the text, because numeric rows have no text member to read.
    if (PushedIds(row, pusher)[0] == 0 || row.text == nullptr || (values.*row.text).empty()) continue;
    // Only the first id is used here; a second id on a whenSet row would not be pushed.
    if (row.engine.whenSet) note(PushValue(settings, row, values, row.engine.first));
    // The mark follows the text, which went out in the first pass. With a font resource set the
    // engine gets the path and then a 1 under presenceId; with none it gets the empty path and no
    // mark, not a 0.
    if (row.engine.presenceId != 0) note(settings->SetInteger(row.engine.presenceId, 1));
  }
  return first;
}

}  // namespace kw
