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
  const JobEntry* entry = FindJob(code);
  if (entry == nullptr) return;
  if (entry->run != nullptr) return entry->run(job, document);
  LogLine(job.logPath, entry->label);
  LogError(job.logPath, E_NOTIMPL, entry->label);
}

}  // namespace kw::pageworker
