/*
 * Renders the document's current page through GDI into a temporary 32-bit DIB section and copies
 * the pixels into the caller's bitmap before the GDI objects are released.
 */
#include "Filters/Document/KwImport_PDF/bench/PageBitmap.h"

#include <cmath>

#include "Platform/Gdi/Gdi.h"

namespace kw::pdffilter {

HRESULT DrawCurrentPage(IKwDoc* document, IKwDisplay* display, double scale, PageBitmap& bitmap) {
  double xMin, yMin, zMin, xMax, yMax, zMax;
  HRESULT hr = document->GetExtents(&xMin, &yMin, &zMin, &xMax, &yMax, &zMax);
  if (FAILED(hr)) return hr;
  // Rounds up so that a partial pixel keeps its place; the small subtraction stops floating-point
  // noise from adding one, so 816.0000000001 gives 816, not 817.
  bitmap.width = int(std::ceil((xMax - xMin) * scale - 1e-9));
  bitmap.height = int(std::ceil((yMax - yMin) * scale - 1e-9));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = bitmap.width;
  // A negative height makes the DIB top-down, so the first row in memory is the top one.
  info.bmiHeader.biHeight = -bitmap.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP handle = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (handle == nullptr || bits == nullptr) {
    if (handle != nullptr) DeleteObject(handle);
    if (dc != nullptr) DeleteDC(dc);
    return E_OUTOFMEMORY;
  }
  HGDIOBJ previous = SelectObject(dc, handle);
  const RECT all{0, 0, bitmap.width, bitmap.height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  hr = display->Draw(LONG(reinterpret_cast<std::uintptr_t>(dc)), document, 0.0, 0, 0, bitmap.width, bitmap.height, 0.0,
                     0.0, scale, scale);
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  bitmap.pixels.assign(pixels, pixels + std::size_t(bitmap.width) * std::size_t(bitmap.height));
  // BI_RGB gives the high byte no meaning, so it is cleared.
  for (std::uint32_t& pixel : bitmap.pixels) pixel &= 0xFFFFFF;
  // A bitmap must not be deleted while it is selected into a DC.
  SelectObject(dc, previous);
  DeleteObject(handle);
  DeleteDC(dc);
  return hr;
}

}  // namespace kw::pdffilter
