#include "Serravo/KwPageWorker/Jobs/Jobs.h"

#include <array>

#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {
namespace {

const JobEntry* FindJob(std::int32_t code) {
  for (const auto family : {PublishJobs, ConversionJobs, RasterJobs, PdfMarkupJobs}) {
    for (const JobEntry& entry : family()) {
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
    if (SUCCEEDED(hr) && count < 0 && FAILED(loaded)) hr = loaded;
  }
  if (count >= 0) return true;
  LogError(job.logPath, FAILED(hr) ? hr : E_FAIL, "SelectPage");
  return false;
}

void RunJob(std::int32_t code, JobContext& job, IKwDoc* document) {
  if (const JobEntry* entry = FindJob(code)) entry->run(job, document);
}

}  // namespace kw::pageworker
