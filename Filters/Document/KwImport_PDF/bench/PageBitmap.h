// The current page of an engine document drawn by KwViewCom.KwDisplay into a 32-bit bitmap in
// memory, on white, as the server's workers draw pages. Shared by the benchmark and the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "Interfaces/Engine.h"

namespace kw::pdffilter {

struct PageBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows from the top
};

// `scale` pixels per document unit; the display's failure, or E_OUTOFMEMORY without a bitmap.
HRESULT DrawCurrentPage(IKwDoc* document, IKwDisplay* display, double scale, PageBitmap& bitmap);

}  // namespace kw::pdffilter
