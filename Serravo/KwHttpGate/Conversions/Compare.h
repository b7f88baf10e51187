// The comparison of two documents through one run of the cache processor's compare job, answered
// with the PDF it made or with the place where it lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Roads/Road.h"

namespace kw {

struct CompareRequest {
  std::string back;   // the first document
  std::string front;  // the second document
  std::int32_t resolution = 300;
  std::int32_t backColor = 255;  // 0x00BBGGRR
  std::int32_t frontColor = 0xFF0000;
  std::int32_t equalColor = 0;
  bool answerPdf = false;  // the PDF itself, else its place as text
  double xOffset = 0, yOffset = 0, xScale = 1, yScale = 1;
  std::string outputFolder;             // inside the temporary or the cache folder; empty: the temporary folder
  std::string outputName;               // a plain file name; empty: DefaultCompareName
  std::vector<RunSetting> runSettings;  // further keys of the run's own settings file
};

// "%08X.pdf" of the checksum (UrlCrc32 from 0) of the file names of the back and front documents,
// the resolution, the bits per pixel and the three colours, joined by "-".
std::string DefaultCompareName(const CompareRequest& request, std::int32_t bitsPerPixel);

// The text answer for a result: its file name when an output folder was given, else its web path
// (WebPathOfOutput).
std::string CompareAnswerText(const GateSettings& settings, const CompareRequest& request,
                              const std::string& resultPath);

// Runs the comparison (the bits per pixel are COMPARE BPP) and answers. The documents pass the
// document roads' checks and are fetched like theirs; a result left by an earlier comparison is
// removed first, so that only what this run made is answered.
Reply ComparePDFFiles(Server& server, const Request& http, const CompareRequest& request);

// The URL command ComparePDF (back, front): each decoded once more, compared at COMPARE DPI with the
// default colours, answered as text.
Reply ComparePdfCommand(Server& server, const Request& request, const std::string& back, const std::string& front);

}  // namespace kw
