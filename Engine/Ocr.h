// OCR through the installed Tesseract program: a scanned page (a TIFF, one page a directory, or
// any picture Tesseract reads) made into a searchable PDF, the pictures with their text behind.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Com/Types.h"

namespace kw::engine {

// How long one Tesseract run may take.
inline constexpr std::uint32_t kOcrTimeLimitMs = 600'000;

// Whether the program "tesseract" is found in PATH.
bool IsOcrInstalled();

// Runs Tesseract (English) on `input` in a temporary folder of its own, under the time limit and
// in a process group of its own, and writes the searchable PDF to `output`, complete or not at
// all. E_FAIL, with error information, when Tesseract is missing, fails or overruns.
HRESULT MakeSearchablePdf(const std::string& input, const std::string& output);

}  // namespace kw::engine
