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

void RunJob(std::int32_t code, JobContext& job, IKwDoc* document) {
  const JobEntry* entry = FindJob(code);
  if (entry == nullptr) return;
  if (entry->run != nullptr) return entry->run(job, document);
  LogLine(job.logPath, entry->label);
  LogError(job.logPath, E_NOTIMPL, entry->label);
}

}  // namespace kw::pageworker
