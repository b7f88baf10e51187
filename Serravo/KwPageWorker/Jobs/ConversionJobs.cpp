// Jobs 3, 5 and 7: conversions into another format, markup export and markup conversion.
#include "Serravo/KwPageWorker/Jobs/Jobs.h"

namespace kw::pageworker {
namespace {

constexpr JobEntry kJobs[] = {
    {kJobConvert, "Convert", nullptr},
    {kJobMarkupExport, "Markup Export", nullptr},
    {kJobMarkupConvert, "Markup Convert", nullptr},
};

}  // namespace

std::span<const JobEntry> ConversionJobs() { return kJobs; }

}  // namespace kw::pageworker
