// One run of the cache processor kwpageworker: its job and the values of its switches. The server
// describes a run by its fields and turns it into an argument vector (PageWorkerArguments), which
// carries the switches of the run's job (the job table beside the job codes); the cache processor
// parses its arguments back into one with the same switch tables, so every switch is spelled here
// only.
//
// On the command line a job switch sets the job (the last one given wins; /x sets job 2 with its
// value); a value switch takes the next argument as its value, whatever that argument begins
// with; a flag switch sets its flag to 1. Switch names are compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Job codes.
enum PageWorkerJob : std::int32_t {
  kJobPublish = 1,
  kJobExtractXrefs = 2,
  kJobConvert = 3,
  kJobConvertToRaster = 4,
  kJobMarkupExport = 5,
  kJobWebPublish = 6,
  kJobMarkupConvert = 7,
  kJobPdfAnnotate = 8,
  kJobPdfBurnin = 9,
  kJobConvertToPdfAnnotate = 10,
  kJobConvertToPdfBurnin = 11,
  kJobPublishPrintImages = 12,
  kJobCompare = 13,
  kJobOcr = 14,
};

struct PageWorkerRun {
  std::int32_t job = kJobPublish;

  std::string input;                   // /i
  std::string output;                  // /o
  std::string settingsFile;            // /c
  std::string cacheFolder;             // /d
  std::string xrefList;                // /x
  std::string uploadName;              // /r
  std::string markupFile;              // /red
  std::string markupXml;               // /redxml
  std::string format;                  // /format
  std::string paper;                   // /paper
  std::string xrefUrl;                 // /xu
  std::string publishFolder;           // /z
  std::string secondInput;             // /fi
  std::string reason;                  // /Reason
  std::string location;                // /Location
  std::int32_t page = -1;              // /p
  std::int32_t layout = -1;            // /l
  std::int32_t rasterWidth = 0;        // /rw
  std::int32_t rasterHeight = 0;       // /rh
  std::int32_t resolution = 0;         // /rd
  std::int32_t bitsPerPixel = 0;       // /rb
  std::int32_t monochromeColor = 0;    // /rc
  std::int32_t backColor = 255;        // /cbc
  std::int32_t frontColor = 0xFF0000;  // /cfc
  std::int32_t equalColor = 0;         // /cec
  std::int32_t sign = 0;               // /sign
  double unitsPerInch = 0.0;           // /upi
  double xOffset = 0.0;                // /xoff
  double yOffset = 0.0;                // /yoff
  double xScale = 1.0;                 // /scx
  double yScale = 1.0;                 // /scy

  std::int32_t allPages = 1;          // /ra
  std::int32_t keepColors = 0;        // /rk
  std::int32_t monochrome = 0;        // /rm
  std::int32_t rasterMonochrome = 0;  // /rr

  bool operator==(const PageWorkerRun&) const = default;
};

// The switches that carry a value or set a flag, by what they set.
enum class RunSwitch {
  kPage,
  kLayout,
  kOutput,
  kInput,
  kSecondInput,
  kSettingsFile,
  kCacheFolder,
  kPublishFolder,
  kXrefList,
  kUploadName,
  kUnitsPerInch,
  kMarkupFile,
  kMarkupXml,
  kFormat,
  kRasterHeight,
  kRasterWidth,
  kBitsPerPixel,
  kResolution,
  kMonochromeColor,
  kPaper,
  kXrefUrl,
  kFrontColor,
  kBackColor,
  kEqualColor,
  kXOffset,
  kYOffset,
  kXScale,
  kYScale,
  kSign,
  kLocation,
  kReason,
  kAllPages,
  kKeepColors,
  kMonochrome,
  kRasterMonochrome,
};

// A switch of a job's command line, with the test of the run that puts it there (none: always; a
// flag goes there only when it is set).
struct JobSwitchUse {
  RunSwitch id;
  bool (*when)(const PageWorkerRun& run) = nullptr;
};

// A job: its switch (none for jobs 1 and 2) and the switches of its command line, in their order.
struct JobSwitch {
  const char* name;
  std::int32_t job;
  std::span<const JobSwitchUse> switches;
};

struct ValueSwitch {
  const char* name;
  RunSwitch id;
  // Reads the value as the cache processor reads it (integers as _wtoi, doubles as wcstod in the
  // "C" locale) into the run; /x also sets job 2.
  void (*store)(PageWorkerRun& run, std::string_view value);
  // The run's value as text that reads back to the same value.
  std::string (*text)(const PageWorkerRun& run);
};

struct FlagSwitch {
  const char* name;
  RunSwitch id;
  std::int32_t PageWorkerRun::*flag;
};

// The jobs; jobs 1 and 2 have no switch of their own (a null name).
std::span<const JobSwitch> JobSwitches();
// The value switches in the order in which waiting switches take values.
std::span<const ValueSwitch> ValueSwitches();
std::span<const FlagSwitch> FlagSwitches();

// The argument vector of a run: `program`, the job's switch when it has one, then the switches of
// the job that the run carries, in the job's order: a value switch with its value, a flag switch
// when its flag is set. A run of an unknown job gives the program alone.
std::vector<std::string> PageWorkerArguments(const std::string& program, const PageWorkerRun& run);

}  // namespace kw
