// Internal: the objects behind GDI handles and the process-wide handle table.
#pragma once

#include "Platform/Gdi/Gdi.h"
#include "Platform/Gdi/Pixels.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace kw::gdi::detail {

enum class Kind { Pen, Brush, Palette, Bitmap, Dc };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const Kind kind;
  std::uint32_t handle = 0;  // set when registered
  bool stock = false;
};

struct Pen : Object {
  Pen(int s, int w, COLORREF c) : Object(Kind::Pen), style(s), width(w), color(c) {}
  int style;
  int width;
  COLORREF color;
};

struct Brush : Object {
  Brush(bool h, COLORREF c) : Object(Kind::Brush), hollow(h), color(c) {}
  bool hollow;
  COLORREF color;
};

struct Palette : Object {
  Palette() : Object(Kind::Palette) {}
  std::vector<PALETTEENTRY> entries;
};

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// A device bitmap or a DIB section. Rows are addressed in picture order (0 = top row).
struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}

  int width = 0;
  int height = 0;
  int bitCount = 0;
  bool topDown = true;  // memory order of the rows
  bool dibSection = false;
  std::size_t stride = 0;  // bytes per row in memory
  std::size_t byteSize = 0;
  std::unique_ptr<std::uint8_t, FreeDeleter> bits;
  std::vector<RGBQUAD> colors;     // 2^bitCount entries for 1, 4 and 8 bits
  BITMAPINFOHEADER header{};       // DIB sections: the header they were made from, size filled in
  std::uint32_t selectedInto = 0;  // the context holding it (0: none); guarded by the table lock

  std::uint8_t* Row(int y) const {
    const std::size_t memoryRow = topDown ? std::size_t(y) : std::size_t(height - 1 - y);
    return bits.get() + memoryRow * stride;
  }
  ImageView View() const { return ImageView{bits.get(), stride, width, height, topDown}; }
  PixelCodec Codec() const { return PixelCodec(bitCount, colors); }
};

struct Dc : Object {
  Dc() : Object(Kind::Dc) {}
  bool memory = false;             // false: the display
  std::shared_ptr<Bitmap> bitmap;  // memory contexts only; the stock bitmap at first
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Palette> palette;
  int stretchMode = BLACKONWHITE;

  // The bitmap drawing goes to, or null (display, stock bitmap).
  Bitmap* Target() const { return bitmap && !bitmap->stock ? bitmap.get() : nullptr; }
};

// Registers an object and gives its handle; 0 when the table is full.
std::uint32_t Register(std::shared_ptr<Object> object);
// The live object of the given kind behind a handle, or null.
std::shared_ptr<Object> Find(const void* handle);
template <typename T>
std::shared_ptr<T> Lookup(const void* handle, Kind kind) {
  auto object = Find(handle);
  if (!object || object->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}
inline std::shared_ptr<Dc> LookupDc(const void* h) { return Lookup<Dc>(h, Kind::Dc); }
inline std::shared_ptr<Bitmap> LookupBitmap(const void* h) { return Lookup<Bitmap>(h, Kind::Bitmap); }

// Removes a handle; false when it is not live or is a stock object.
bool Unregister(std::uint32_t handle);
// The lock that guards bitmap selection bookkeeping.
std::mutex& SelectionLock();

std::shared_ptr<Bitmap> StockBitmap();
std::shared_ptr<Pen> StockPen(int index);
std::shared_ptr<Brush> StockBrush(int index);
std::shared_ptr<Palette> DefaultPalette();

inline void* ToHandle(std::uint32_t id) { return reinterpret_cast<void*>(std::uintptr_t{id}); }
template <typename H>
H HandleOf(const Object& object) {
  return static_cast<H>(ToHandle(object.handle));
}

// A new bitmap with zeroed pixels, or null when the size is out of range or memory is short.
std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bitCount, bool topDown, std::size_t rowAlignment);

}  // namespace kw::gdi::detail
