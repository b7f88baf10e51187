// The cache processor's jobs: a table from job code to job, assembled from one row list per job
// family.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Interfaces/KwDocCom.h"
#include "Interfaces/KwPaperSizes.h"
#include "Platform/Shares/Shares.h"
#include "Serravo/KwPageWorker/CommandLine.h"
#include "Serravo/KwPageWorker/Components.h"
#include "Serravo/KwPageWorker/WorkerSettings.h"

namespace kw::pageworker {

// What a job works with: the run's command line and settings, the log, the engine's components,
// the configured account (null when none is configured) and the engine session.
struct JobContext {
  const CMyCommandLineInfo& commandLine;
  WorkerSettings& settings;
  const std::string& logPath;
  ComponentFactory& components;
  const ShareAccount* account;
  IKwEngine* engine = nullptr;
};

// A job runs on the document object of the session, not yet opened.
using JobFunction = void (*)(JobContext& job, IKwDoc* document);

struct JobEntry {
  std::int32_t code;
  JobFunction run;
};

// The rows of each family.
std::span<const JobEntry> PublishJobs();     // 1, 2, 6, 12
std::span<const JobEntry> ConversionJobs();  // 3, 5, 7
std::span<const JobEntry> RasterJobs();      // raster, compare and OCR: 4, 13, 14
std::span<const JobEntry> PdfMarkupJobs();   // 8 to 11

// Makes the page count known by loading pages; false (the failure logged) when loading ends
// before it is.
bool CountPages(const JobContext& job, IKwDoc* document, LONG& count);

// The units per inch at which a document of `width` x `height` fits onto the paper, turned to the
// document's orientation: its size is in units of `unitsPerInch`, or millimetres times `scale`
// when it has no units (a scale of 0 counts as 1); 0 when the document has no size.
double UnitsPerInchOnPaper(double width, double height, LONG unitsPerInch, double scale, PaperMillimetres paper);

// Runs the job of `code` on the document; a code without a job does nothing.
void RunJob(std::int32_t code, JobContext& job, IKwDoc* document);

}  // namespace kw::pageworker
