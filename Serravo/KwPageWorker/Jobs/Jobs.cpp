/*
 * Turns a job code into a call and holds two calculations for the jobs. RunJob looks the code up
 * in the family tables through FindJob and passes the job context and document on. CountPages
 * changes the document's current page as it works, while UnitsPerInchOnPaper is arithmetic alone.
 */
#include "Serravo/KwPageWorker/Jobs/Jobs.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {
namespace {

const JobEntry* FindJob(std::int32_t code) {
  for (const auto family : {PublishJobs, ConversionJobs, RasterJobs, PdfMarkupJobs}) {
    for (const JobEntry& entry : family()) {
      // The pointer outlives the loop because it leads into a family's static table, not into the
      // span.
      if (entry.code == code) return &entry;
    }
  }
  return nullptr;
}

}  // namespace

bool CountPages(const JobContext& job, IKwDoc* document, LONG& count) {
  HRESULT hr = document->GetPageCount(&count);
  for (LONG index = 0; SUCCEEDED(hr) && count < 0; ++index) {
    // A page past the last one fails to load, which makes the count known.
    const HRESULT loaded = document->SelectPage(index);
    hr = document->GetPageCount(&count);
    // Storing the load failure in hr both ends the loop and gives the log its reason.
    if (SUCCEEDED(hr) && count < 0 && FAILED(loaded)) hr = loaded;
  }
  if (count >= 0) return true;
  LogError(job.logPath, FAILED(hr) ? hr : E_FAIL, "SelectPage");
  return false;
}

void RunJob(std::int32_t code, JobContext& job, IKwDoc* document) {
  if (const JobEntry* entry = FindJob(code)) entry->run(job, document);
}

double UnitsPerInchOnPaper(double width, double height, LONG unitsPerInch, double scale, PaperMillimetres paper) {
  // Expects the paper in portrait form, as width by height.
  if (width > height) std::swap(paper.width, paper.height);
  if (unitsPerInch != 0) {
    width = width / unitsPerInch * 25.4;
    height = height / unitsPerInch * 25.4;
  } else if (scale != 0.0) {
    width /= scale;
    height /= scale;
  }
  if (!(width > 0) || !(height > 0)) return 0;
  // The tighter side decides: 420 x 297 mm on A4 turned to 297 x 210 gives min(0.707, 0.707), so a
  // document without units gets 25.4 / 0.707, about 35.9.
  const double fit = std::min(paper.width / width, paper.height / height);
  if (!(fit > 0) || !std::isfinite(fit)) return 0;
  return unitsPerInch == 0 ? 25.4 / fit : unitsPerInch / fit;
}

}  // namespace kw::pageworker
