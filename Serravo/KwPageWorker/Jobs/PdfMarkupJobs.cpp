// Jobs 8 to 11: markups written into a PDF as annotations or burnt into its pages, from a PDF or
// from a document converted to PDF first.
#include "Serravo/KwPageWorker/Jobs/Jobs.h"

namespace kw::pageworker {
namespace {

constexpr JobEntry kJobs[] = {
    {kJobPdfAnnotate, "PDF Annotate", nullptr},
    {kJobPdfBurnin, "PDF Burnin", nullptr},
    {kJobConvertToPdfAnnotate, "Convert to PDF Annotate", nullptr},
    {kJobConvertToPdfBurnin, "Convert to PDF Burnin", nullptr},
};

}  // namespace

std::span<const JobEntry> PdfMarkupJobs() { return kJobs; }

}  // namespace kw::pageworker
