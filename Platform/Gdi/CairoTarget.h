// Drawing with Cairo into the bitmap selected into a GDI device context.
#pragma once

#include "Platform/Gdi/Gdi.h"

#include <cairo.h>

#include <memory>

namespace kw::gdi {

// Gives a cairo_t that draws into the bitmap selected into a memory device context.
//
// 32-bit top-down bitmaps (top-down DIB sections and device bitmaps) are drawn in place as
// CAIRO_FORMAT_RGB24. Every other bitmap is drawn through a scratch RGB24 copy of its pixels that
// Finish() converts back: the nearest colour-table entry for 4 and 8 bits, the luminance threshold
// of Gdi.h for 1 bit, 5-5-5 for 16 bits; only pixels that the drawing changed are written, so
// untouched palette indices stay as they were. A 1-bit bitmap is drawn without anti-aliasing. Afterwards the fourth
// byte of 32-bit pixels is 0, as GDI drawing leaves it.
//
// The bitmap must stay selected, and nothing else may draw into it, until Finish() (the destructor
// calls it). Without a drawable bitmap (display context, stock bitmap, bad handle) or beyond
// Cairo's size limit of 32767 pixels, get() is a cairo_t in an error state on which drawing does
// nothing, and ok() is false.
class CairoTarget {
 public:
  explicit CairoTarget(HDC hdc);
  ~CairoTarget();
  CairoTarget(const CairoTarget&) = delete;
  CairoTarget& operator=(const CairoTarget&) = delete;

  cairo_t* get() const noexcept;  // never null
  bool ok() const noexcept;
  int width() const noexcept;
  int height() const noexcept;
  int bitCount() const noexcept;  // of the bitmap drawn into; 0 without one

  // Completes the drawing: converts the scratch copy back into the bitmap. Later drawing on get()
  // has no effect. False when there was nothing to draw into or Cairo reported an error.
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kw::gdi
