// The command line of the cache processor: job switches, value options and flag options.
//
// Switch names are compared without regard to ASCII case. A job switch sets the job code (the
// last one given wins); a value option waits for a value, which the next free value on the line
// fills, in the fixed order of kValueOrder when several wait at once; a flag option sets its flag.
// Integers are read as _wtoi reads them, doubles as wcstod in the "C" locale; unknown switches and
// values that no option waits for are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kw::pageworker {

// Job codes.
enum Job : std::int32_t {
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

class CMyCommandLineInfo {
 public:
  // One argument: `text` without its leading "/" when it is a switch. `last` is not used.
  void ParseParam(std::string_view text, bool isSwitch, bool last);

  // Hands argv[1..] to ParseParam. An argument is a switch when it begins with "/" ("-" does not
  // count), except that the argument right after a value option is always that option's value,
  // whatever its first character: absolute paths begin with "/" here.
  void ParseArguments(std::span<const std::string> arguments);

  // Whether a value option is waiting for its value.
  bool ValuePending() const;

  std::int32_t job = kJobPublish;

  std::string input;           // /i
  std::string output;          // /o
  std::string settingsFile;    // /c
  std::string cacheFolder;     // /d
  std::string xrefList;        // /x
  std::string uploadName;      // /r
  std::string markupFile;      // /red
  std::string markupXml;       // /redxml
  std::string format;          // /format
  std::string paper;           // /paper
  std::string xrefUrl;         // /xu
  std::string publishFolder;   // /z
  std::string secondInput;     // /fi
  std::string reason;          // /Reason
  std::string location;        // /Location
  std::int32_t page = -1;      // /p
  std::int32_t layout = -1;    // /l
  std::int32_t rasterWidth = 0;       // /rw
  std::int32_t rasterHeight = 0;      // /rh
  std::int32_t resolution = 0;        // /rd
  std::int32_t bitsPerPixel = 0;      // /rb
  std::int32_t monochromeColor = 0;   // /rc
  std::int32_t backColor = 255;       // /cbc
  std::int32_t frontColor = 0xFF0000; // /cfc
  std::int32_t equalColor = 0;        // /cec
  std::int32_t sign = 0;              // /sign
  double unitsPerInch = 0.0;  // /upi
  double xOffset = 0.0;       // /xoff
  double yOffset = 0.0;       // /yoff
  double xScale = 1.0;        // /scx
  double yScale = 1.0;        // /scy

  std::int32_t allPages = 1;        // /ra
  std::int32_t keepColors = 0;      // /rk
  std::int32_t monochrome = 0;      // /rm
  std::int32_t rasterMonochrome = 0;  // /rr

 private:
  struct ValueOption {
    const char* name;
    void (*store)(CMyCommandLineInfo& info, std::string_view value);
  };
  // The value options in the order in which waiting options take values.
  static const ValueOption kValueOptions[];

  void TakeValue(std::string_view value);

  // One pending flag per entry of kValueOptions, in that order.
  std::uint64_t pending_ = 0;
};

}  // namespace kw::pageworker
