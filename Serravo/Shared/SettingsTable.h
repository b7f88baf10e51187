// The settings file (kwhttpgate.ini) described once: every key that the server or the cache
// processor reads, with its type, default, range, the field and label of the administration's
// settings form and the engine's setting ids it is handed to. The readers of both programs, the
// settings form and its save, the values a run's settings copy carries and the cache processor's
// setting pushes all work from this table: a setting is added by adding its row (and its member).
//
// Reading (ReadSettings): a key that is missing or empty keeps the value held; integers are read
// as _wtoi reads them (leading decimal digits, none give 0); flags become 0 or 1; the document
// server's password is stored scrambled and held plain.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Interfaces/KwConfigCom.h"
#include "Platform/Profile/Profile.h"

namespace kw {

// Every setting of the table, named after its key. Defaults come from the table.
struct SettingValues {
  // A default that names a file or folder beside the module lies in `moduleFolder`; without one
  // it stays empty. Every member has its row in the table, which gives its default.
  SettingValues() : SettingValues(std::string_view()) {}
  explicit SettingValues(std::string_view moduleFolder);

  // SYSTEM
  int locked;
  int serverLoginHidden;
  int enableWhiteListing;
  int corsCredentials;
  int enableCorsWhiteListing;
  int processPriority;
  std::string temp;
  int logAllFileRequests;
  std::string serverStorage;
  // Host names the administration answers to besides the listen address, separated by commas
  // or blanks.
  std::string serverNames;
  // STAMPS
  std::string stampsFolder;
  // CACHE
  std::string cacheFolder;
  std::string gzip;
  int alwaysOverwriteUrl;
  int alwaysOverwriteKwml;
  int cacheSize;
  // THUMBNAIL
  int createThumbnails;
  int thumbnailWidth;
  int thumbnailHeight;
  // STREAMING
  int embedAllImages;
  int createPrintImages;
  int pageMode;
  int timeOut;       // milliseconds, 0: no limit
  int maxProcesses;  // 0: no limit
  int maxMemory;     // megabytes, 0: no limit
  int largeImageSize;
  int smallImageSize;
  int maxEmbeddedSize;
  // UPLOAD
  std::string uploadFolder;
  int maxUploadSize;        // megabytes one uploaded file may reach
  int maxUploadFolderSize;  // megabytes all uploaded files may reach
  // AutoCAD (Fonts: the server makes an empty value the upload folder followed by ";")
  int acadUseFonts;
  int acadLoadBlocks;
  int acadUseDefaultLayerSettings;
  std::string acadFonts;
  std::string acadXrefs;
  std::string acadXrefsExtra;  // a run's own: appended to Xrefs by the cache processor
  int acadOpenWithExtents;
  int acadRenderMode;
  int acadRenderDeviation;
  int acadLoadXdata;
  int acadIgnoreFrozenLayers;
  int acadAllowRasterColor;
  // PDF
  int pdfUseRendering;
  int pdfRendererAntialiase;
  int pdfRenderDpi;
  int pdfMapExtTrueTypeFontsViaUnicode;
  int pdfDisableFreeTypeHinting;
  int pdfBookmarks;
  int pdfHyperlinks;
  int pdfLayers;
  std::string pdfPassword;  // a run's own: the password of the PDF it opens
  // The signing certificate (PKCS#12) of the PDF markup jobs and its password, stored as it is.
  std::string pfxFile;
  std::string pfxPassword;
  // Microstation
  std::string msXrefs;
  std::string msXrefsExtra;  // a run's own: appended to Xrefs by the cache processor
  std::string msFontResource;
  int msRecalcExtents;
  int msRenderDeviation;
  // CAD
  int loadAs3D;
  int copyXrefs;
  // Publish: a run's own
  std::string xrefUrl;
  std::string authHeader;
  // COMPARE
  int compareDpi;
  int compareBpp;
  std::string paperFormat;
  // Document Server: the configured account, the password held plain
  std::string user;
  std::string domain;
  std::string password;
  int passwordScrambleStart;
  // Symbols
  std::string symbolsFolder;
  // PRINT
  std::string printProgram;
};

// Which program reads a key.
enum SettingReaders : unsigned { kServerReads = 1, kWorkerReads = 2, kBothRead = 3 };

enum class SettingType {
  kInteger,
  kFlag,  // an integer held as 0 or 1
  kText,
  kPassword,  // a text stored scrambled, held plain
};

// How the save of the settings form takes a field, and how the form shows the setting. An empty
// or absent field changes nothing, unless the rule says otherwise.
enum class FormRule {
  kSwitch,          // "Yes" (any case) or a number of at least 1: 1, else 0; shown "Yes" or "No"
  kInvertedSwitch,  // "No" (any case) or a number of at least 1: 1, else 0; shown inverted
  kOnlyOn,          // a switch that the form turns on but never off; its key is always written
  kNumber,          // a decimal number within the row's range; no digits give 0
  kMinutes,         // as kNumber, given and shown in minutes, held in milliseconds
  kText,            // URL-decoded; at most the row's longest length
  kFolder,          // as kText, but a present field also empties it; its key is always written
  kPassword,        // as kText, written scrambled, never shown
};

// The headings of the settings form, in the form's order; kNone: a field the save reads that the
// form does not show.
enum class FormHeading {
  kNone,
  kConfig,
  kAuthentication,  // left out while SYSTEM ServerLoginHidden is set
  kCache,
  kUpload,
  kSymbols,
  kStreaming,
  kThumbnails,
  kAutoCad,
  kMicrostation,
};

std::string_view FormHeadingText(FormHeading heading);

struct FormField {
  std::string_view name;  // empty: not a field of the form
  std::string_view label;
  FormRule rule = FormRule::kSwitch;
  FormHeading heading = FormHeading::kNone;
  int place = 0;                // the field's place on the form
  int step = 0;                 // the field's place in the save, which writes the keys in this order
  int size = 10;                // the input's size
  std::string_view after = {};  // markup after the input
};

// Who hands the engine its settings: the cache processor before every job, the server through its
// own settings object (PushEngineSettings of the engine-backed pages), a subset.
enum class EnginePusher { kCacheProcessor, kServer };

// Which of a row's ids the server hands as well.
enum class ServerHands { kNone, kFirst, kBoth };

// The engine's load-setting ids a key is handed to, in this order. The pushes of a text that
// waits until it is set, and of a presence id, come after all others.
struct EngineIds {
  LONG first = 0;  // 0: none
  LONG second = 0;
  bool asFlag = false;   // an integer handed as 1 when not 0
  bool whenSet = false;  // a text handed only when not empty, after the others
  LONG presenceId = 0;   // set to 1 when the text is not empty, after the others
  ServerHands server = ServerHands::kNone;
};

struct SettingRow {
  std::string_view section;
  std::string_view key;
  SettingType type = SettingType::kInteger;
  SettingReaders readers = kBothRead;
  int SettingValues::*number = nullptr;        // kInteger and kFlag
  std::string SettingValues::*text = nullptr;  // kText and kPassword
  int defaultNumber = 0;
  std::string_view defaultText = {};
  bool besideModule = false;  // the default text is a name beside the module folder
  int min = 0;                // the range the form's save admits
  int max = INT_MAX;
  std::size_t maxLength = 0;  // the longest text the form's save admits; 0: any
  FormField form = {};
  EngineIds engine = {};

  constexpr SettingRow OnForm(FormField field) const {
    SettingRow row = *this;
    row.form = field;
    return row;
  }
  constexpr SettingRow ToEngine(EngineIds ids) const {
    SettingRow row = *this;
    row.engine = ids;
    return row;
  }
  constexpr SettingRow Within(int low, int high) const {
    SettingRow row = *this;
    row.min = low;
    row.max = high;
    return row;
  }
  constexpr SettingRow AtMost(std::size_t length) const {
    SettingRow row = *this;
    row.maxLength = length;
    return row;
  }
  constexpr SettingRow BesideModule() const {
    SettingRow row = *this;
    row.besideModule = true;
    return row;
  }
};

// Every row, in the order of the cache processor's setting pushes.
std::span<const SettingRow> SettingsTable();

// The row of a member.
const SettingRow& SettingOf(int SettingValues::*member);
const SettingRow& SettingOf(std::string SettingValues::*member);

// The form's fields in their places on the form, and in the order of the save.
std::span<const SettingRow* const> FormRowsInPlace();
std::span<const SettingRow* const> FormRowsInSaveOrder();

// Reads the keys that `readers` read over the values held. With `maxCharacters` not 0, a longer
// value is cut there, as a profile read's buffer cuts it.
void ReadSettings(const IniFile& file, SettingReaders readers, std::size_t maxCharacters, SettingValues& values);

// The text the settings file holds for the row's value (the password scrambled).
std::string SettingText(const SettingRow& row, const SettingValues& values);

// Hands the engine the settings of `pusher`, by their ids, in the table's order: every value is
// handed; the answer is the first failure, or S_OK.
HRESULT PushEngineSettings(IKwLoadSettings* settings, const SettingValues& values,
                           EnginePusher pusher = EnginePusher::kCacheProcessor);

}  // namespace kw
