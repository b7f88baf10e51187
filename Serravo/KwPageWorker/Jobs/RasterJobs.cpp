// Jobs 4, 13 and 14: conversion into raster images, the comparison of two documents and OCR.
#include "Serravo/KwPageWorker/Jobs/Jobs.h"

namespace kw::pageworker {
namespace {

constexpr JobEntry kJobs[] = {
    {kJobConvertToRaster, "Convert to Raster", nullptr},
    {kJobCompare, "Compare", nullptr},
    {kJobOcr, "OCR", nullptr},
};

}  // namespace

std::span<const JobEntry> RasterJobs() { return kJobs; }

}  // namespace kw::pageworker
