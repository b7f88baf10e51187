/*
 * Carries out a subset of GDI in memory: handles resolve to reference-counted objects, and drawing
 * means pixel loops on the bitmap that a device context holds. Where a context has no bitmap to
 * draw into, fills and copies into it report success without effect, while StretchBlt() cannot
 * read from it. DIB headers that come with a colour table or pixels pass CheckDibHeader() before
 * their sizes are used. Conversions between formats pair a source and a target PixelCodec.
 * SelectionLock() guards the link between a bitmap and its context, which SelectObject(),
 * DeleteObject() and DeleteDC() keep consistent.
 */
#include "Platform/Gdi/Gdi.h"

#include "Platform/Gdi/GdiObjects.h"
#include "Platform/Gdi/Pixels.h"
#include "Platform/System/Ascii.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

using namespace kw::gdi::detail;

namespace {

constexpr int kDisplayWidth = 1920;
constexpr int kDisplayHeight = 1080;
constexpr int kDisplayDpi = 96;

// Gives the context a pen, a brush and a palette from the start, so drawing code can use them
// without a null test; selecting only swaps them for other existing objects. A memory context also
// starts with the stock bitmap, while a display context is given none.
HDC AddDc(bool memory) {
  auto dc = std::make_shared<Dc>();
  dc->memory = memory;
  dc->pen = StockPen(BLACK_PEN);
  dc->brush = StockBrush(WHITE_BRUSH);
  dc->palette = DefaultPalette();
  if (memory) dc->bitmap = StockBitmap();
  return static_cast<HDC>(ToHandle(Register(dc)));
}

bool IsDisplayDriver(const char* name) { return name && kw::EqualsIgnoringCase(name, "DISPLAY"); }
bool IsDisplayDriver(const char16_t* name) { return name && kw::EqualsIgnoringCase(name, u"DISPLAY"); }

// The colour table that follows a BITMAPINFO's header (unaligned-safe copies).
std::vector<RGBQUAD> ColorTableOf(const BITMAPINFO* info, int count) {
  // A negative count gives an empty table. The entries are read from biSize bytes into info, so
  // headers longer than BITMAPINFOHEADER work too, but biSize and count have to be checked by the
  // caller first.
  std::vector<RGBQUAD> colors(std::size_t(std::max(count, 0)));
  if (!colors.empty())
    std::memcpy(colors.data(), reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize,
                colors.size() * sizeof(RGBQUAD));
  return colors;
}

// Takes red first, although RGBQUAD stores blue first.
RGBQUAD Quad(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }

// The 16 standard colours of 4-bit device-independent pictures.
std::vector<RGBQUAD> StandardColors16() {
  static constexpr BYTE kColors[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                          {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                          {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  std::vector<RGBQUAD> colors;
  for (const auto& c : kColors) colors.push_back(Quad(c[0], c[1], c[2]));
  return colors;
}

// The 8-bit table used with the default palette: its 20 static colours at 0-9 and 246-255, a
// 6 x 6 x 6 colour cube at 10-225 and 20 greys at 226-245.
std::vector<RGBQUAD> HalftoneColors256() {
  std::vector<RGBQUAD> colors(256);
  const auto& statics = DefaultPalette()->entries;
  for (int i = 0; i < 10; ++i) {
    const PALETTEENTRY& low = statics[std::size_t(i)];
    const PALETTEENTRY& high = statics[std::size_t(10 + i)];
    colors[std::size_t(i)] = Quad(low.peRed, low.peGreen, low.peBlue);
    colors[std::size_t(246 + i)] = Quad(high.peRed, high.peGreen, high.peBlue);
  }
  // Red varies fastest and blue slowest: i = 100 has the steps 4, 4 and 2, so entry 110 is (204,
  // 204, 102).
  for (int i = 0; i < 216; ++i)
    colors[std::size_t(10 + i)] = Quad(BYTE(51 * (i % 6)), BYTE(51 * (i / 6 % 6)), BYTE(51 * (i / 36)));
  for (int i = 0; i < 20; ++i) {
    // Dividing by 21 leaves out both ends, as black and white are already in the cube: the levels
    // run from 12 at i = 0 to 242 at i = 19.
    const BYTE level = BYTE(255 * (i + 1) / 21);
    colors[std::size_t(226 + i)] = Quad(level, level, level);
  }
  return colors;
}

// The colour table GetDIBits writes for `bitCount` (8 or fewer) bits.
std::vector<RGBQUAD> OutputColors(const Dc& dc, const Bitmap& bitmap, int bitCount) {
  const std::size_t full = std::size_t{1} << bitCount;
  std::vector<RGBQUAD> colors;
  // The bitmap's own table comes first when the depths agree, so its pixel indices keep their
  // meaning. Next comes a palette other than the stock one, and last a fixed table for the depth.
  if (bitmap.bitCount == bitCount && !bitmap.colors.empty()) {
    colors = bitmap.colors;
  } else if (dc.palette && !dc.palette->stock) {
    for (std::size_t i = 0; i < std::min(full, dc.palette->entries.size()); ++i) {
      const PALETTEENTRY& e = dc.palette->entries[i];
      colors.push_back(Quad(e.peRed, e.peGreen, e.peBlue));
    }
  } else if (bitCount == 1) {
    colors = {Quad(0, 0, 0), Quad(255, 255, 255)};
  } else if (bitCount == 4) {
    colors = StandardColors16();
  } else {
    colors = HalftoneColors256();
  }
  // Pads a short palette with black, so the caller can rely on exactly 2^bitCount entries: a
  // 16-colour palette used for 8 bits leaves entries 16 to 255 black.
  colors.resize(full, RGBQUAD{0, 0, 0, 0});
  return colors;
}

// Bits per pixel of the device bitmaps a context makes: monochrome while a memory context holds a
// monochrome bitmap, else the display's 32.
int CompatibleBitCount(const Dc& dc) { return dc.memory && dc.bitmap && dc.bitmap->bitCount == 1 ? 1 : 32; }

const std::vector<RGBQUAD> kMonochrome = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};

std::shared_ptr<Bitmap> NewDeviceBitmap(int width, int height, int bitCount) {
  auto bitmap = NewBitmap(width, height, bitCount, true, 2);
  if (bitmap && bitCount == 1) bitmap->colors = kMonochrome;
  return bitmap;
}

HBITMAP AddBitmap(std::shared_ptr<Bitmap> bitmap) {
  if (!bitmap) return nullptr;
  return static_cast<HBITMAP>(ToHandle(Register(std::move(bitmap))));
}

// The right and bottom edges are exclusive. The edges are long long because Rectangle() adds pen
// widths to int coordinates, which could pass the range of int.
void Fill(const Bitmap& bitmap, long long left, long long top, long long right, long long bottom, COLORREF color) {
  PixelCodec codec = bitmap.Codec();
  FillPixels(bitmap.View(), codec, left, top, right, bottom, PixelFromColorRef(color));
}

// A source DIB given as header, colour table and pixels.
struct DibSource {
  DibFormat format;
  std::vector<RGBQUAD> colors;
  ImageView view;
};

std::optional<DibSource> ReadDibSource(const void* bits, const BITMAPINFO* info, UINT usage) {
  if (!bits || !info || usage != DIB_RGB_COLORS) return std::nullopt;
  const auto format = CheckDibHeader(info->bmiHeader);
  if (!format) return std::nullopt;
  DibSource source{*format, ColorTableOf(info, format->colorCount), {}};
  // The view points into the caller's pixels and does not copy them. It is valid only as long as
  // they are, and the const_cast means that code using the view must only read through it.
  source.view = ImageView{const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(bits)), format->stride,
                          format->width, format->height, format->topDown};
  return source;
}

}  // namespace

// ---- Device contexts ----

HDC CreateCompatibleDC(HDC hdc) {
  // A null handle is accepted and gives an ordinary memory context; any other value has to name an
  // existing context.
  if (hdc && !LookupDc(hdc)) return nullptr;
  return AddDc(true);
}

HDC CreateDCW(const char16_t* driver, const char16_t*, const char16_t*, const DEVMODEW*) {
  return IsDisplayDriver(driver) ? AddDc(false) : nullptr;
}

HDC CreateDCA(const char* driver, const char*, const char*, const DEVMODEA*) {
  return IsDisplayDriver(driver) ? AddDc(false) : nullptr;
}

BOOL DeleteDC(HDC hdc) {
  const auto dc = LookupDc(hdc);
  if (!dc) return 0;
  std::lock_guard lock(SelectionLock());
  // Clears the link so that the bitmap can be selected elsewhere or deleted afterwards. The stock
  // bitmap carries no link, as many contexts hold it at once.
  if (dc->bitmap && !dc->bitmap->stock) dc->bitmap->selectedInto = 0;
  dc->bitmap.reset();
  return Unregister(dc->handle) ? 1 : 0;
}

int GetDeviceCaps(HDC hdc, int index) {
  if (!LookupDc(hdc)) return 0;
  switch (index) {
    // Millimetres from pixels, with 25.4 mm to the inch scaled by 10 to stay in integers: 1920 *
    // 254 / 960 is 508, and the height gives 285 after truncation.
    case HORZSIZE: return kDisplayWidth * 254 / (kDisplayDpi * 10);
    case VERTSIZE: return kDisplayHeight * 254 / (kDisplayDpi * 10);
    case HORZRES: return kDisplayWidth;
    case VERTRES: return kDisplayHeight;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;  // more than 256 colours
    case RASTERCAPS:
      return 0x0001 | 0x0008 | 0x0080 | 0x0200 | 0x0800;  // BITBLT, BITMAP64, DI_BITMAP, DIBTODEV, STRETCHBLT
    case LOGPIXELSX:
    case LOGPIXELSY: return kDisplayDpi;
    case SIZEPALETTE: return 0;
    case COLORRES: return 24;
    default: return 0;
  }
}

// ---- Objects ----

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  const auto dc = LookupDc(hdc);
  const auto object = Find(handle);
  if (!dc || !object) return nullptr;
  switch (object->kind) {
    case Kind::Pen: {
      auto previous = std::exchange(dc->pen, std::static_pointer_cast<Pen>(object));
      return ToHandle(previous->handle);
    }
    case Kind::Brush: {
      auto previous = std::exchange(dc->brush, std::static_pointer_cast<Brush>(object));
      return ToHandle(previous->handle);
    }
    case Kind::Bitmap: {
      // Only memory contexts can hold a bitmap; a display context refuses it.
      if (!dc->memory) return nullptr;
      auto bitmap = std::static_pointer_cast<Bitmap>(object);
      // The test and the update share one lock; otherwise two contexts could both find the bitmap
      // free and both take it.
      std::lock_guard lock(SelectionLock());
      if (!bitmap->stock && bitmap->selectedInto != 0 && bitmap->selectedInto != dc->handle)
        return nullptr;  // selected into another context
      auto previous = std::exchange(dc->bitmap, bitmap);
      // The old link is cleared before the new one is set. When a bitmap is selected again into
      // its own context, previous and bitmap are the same object, and the reverse order would
      // leave it marked as free while still selected.
      if (previous && !previous->stock) previous->selectedInto = 0;
      if (!bitmap->stock) bitmap->selectedInto = dc->handle;
      return ToHandle(previous->handle);
    }
    default: return nullptr;  // palettes go through SelectPalette
  }
}

BOOL DeleteObject(HGDIOBJ handle) {
  const auto object = Find(handle);
  if (!object || object->kind == Kind::Dc) return 0;
  // Deleting a stock object succeeds and changes nothing, so callers need not tell stock objects
  // from their own.
  if (object->stock) return 1;
  if (object->kind == Kind::Bitmap) {
    // Held across the test and the removal, so no SelectObject() can take the bitmap in between. A
    // bitmap still selected is refused and stays registered.
    std::lock_guard lock(SelectionLock());
    if (std::static_pointer_cast<Bitmap>(object)->selectedInto != 0) return 0;
    return Unregister(object->handle) ? 1 : 0;
  }
  // A pen, brush or palette still selected stays alive with its context.
  return Unregister(object->handle) ? 1 : 0;
}

HGDIOBJ GetStockObject(int index) {
  if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return ToHandle(StockBrush(index)->handle);
  if (index >= WHITE_PEN && index <= NULL_PEN) return ToHandle(StockPen(index)->handle);
  if (index == DEFAULT_PALETTE) return ToHandle(DefaultPalette()->handle);
  return nullptr;
}

int GetObject(HGDIOBJ handle, int size, void* buffer) {
  const auto object = Find(handle);
  if (!object) return 0;
  if (object->kind == Kind::Palette) {
    // For a palette the data is just its entry count as a WORD; a null buffer asks how many bytes
    // are needed.
    if (!buffer) return int(sizeof(WORD));
    if (size < int(sizeof(WORD))) return 0;
    const WORD count = WORD(std::static_pointer_cast<Palette>(object)->entries.size());
    std::memcpy(buffer, &count, sizeof count);
    return int(sizeof(WORD));
  }
  if (object->kind != Kind::Bitmap) return 0;
  const auto& bitmap = static_cast<const Bitmap&>(*object);
  // Filled completely for device bitmaps too, since its dsBm part doubles as the plain BITMAP
  // answer. The pixel pointer is given out only for DIB sections.
  DIBSECTION section{};
  section.dsBm = BITMAP{0,
                        bitmap.width,
                        bitmap.height,
                        LONG(bitmap.stride),
                        1,
                        WORD(bitmap.bitCount),
                        bitmap.dibSection ? bitmap.bits.get() : nullptr};
  section.dsBmih = bitmap.header;
  if (!buffer) return bitmap.dibSection ? int(sizeof(DIBSECTION)) : int(sizeof(BITMAP));
  // A DIB section with a buffer too small for DIBSECTION falls through and gets just the leading
  // BITMAP, so the return value tells the caller which of the two was written.
  if (bitmap.dibSection && size >= int(sizeof(DIBSECTION))) {
    std::memcpy(buffer, &section, sizeof section);
    return int(sizeof(DIBSECTION));
  }
  if (size < int(sizeof(BITMAP))) return 0;
  std::memcpy(buffer, &section.dsBm, sizeof(BITMAP));
  return int(sizeof(BITMAP));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_INSIDEFRAME && style != PS_NULL) return nullptr;
  // A negative width becomes 0, which Rectangle() draws as one pixel. Only the low 24 bits of the
  // colour are kept.
  auto pen = std::make_shared<Pen>(style, std::max(width, 0), color & 0xFFFFFF);
  return static_cast<HPEN>(ToHandle(Register(pen)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto brush = std::make_shared<Brush>(false, color & 0xFFFFFF);
  return static_cast<HBRUSH>(ToHandle(Register(brush)));
}

// ---- Bitmaps ----

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so every failure below leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
  const auto format = CheckDibHeader(info->bmiHeader);
  if (!format) return nullptr;
  auto bitmap = NewBitmap(format->width, format->height, format->bitCount, format->topDown, 4);
  if (!bitmap) return nullptr;
  bitmap->dibSection = true;
  bitmap->colors = ColorTableOf(info, format->colorCount);
  bitmap->header = info->bmiHeader;
  // The stored header is the plain BITMAPINFOHEADER part even if the caller passed a longer one,
  // so its size field is set to match.
  bitmap->header.biSize = sizeof(BITMAPINFOHEADER);
  bitmap->header.biSizeImage = DWORD(format->imageSize);
  // Taken before the bitmap is moved into AddBitmap(), after which the local pointer is empty. The
  // bitmap still owns this memory, so the caller must neither free it nor use it once the bitmap
  // is gone.
  std::uint8_t* pixels = bitmap->bits.get();
  HBITMAP handle = AddBitmap(std::move(bitmap));
  if (handle && bits) *bits = pixels;
  return handle;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (width < 0 || height < 0) return nullptr;
  // An empty size is not an error but yields the shared stock bitmap, before planes and depth are
  // even looked at.
  if (width == 0 || height == 0) return static_cast<HBITMAP>(ToHandle(StockBitmap()->handle));
  if (planes != 1 || (bitCount != 1 && bitCount != 32)) return nullptr;
  auto bitmap = NewDeviceBitmap(width, height, int(bitCount));
  if (!bitmap) return nullptr;
  // Copied as one block, so the caller's rows must have the same stride and order as the new
  // bitmap's and supply byteSize bytes in all.
  if (bits) std::memcpy(bitmap->bits.get(), bits, bitmap->byteSize);
  return AddBitmap(std::move(bitmap));
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
  const auto dc = LookupDc(hdc);
  if (!dc || !header) return nullptr;
  const LONG width = header->biWidth;
  // INT32_MIN has no positive counterpart in 32 bits, so it is mapped to 0 and refused by the next
  // test.
  const LONG height = header->biHeight == INT32_MIN ? 0 : (header->biHeight < 0 ? -header->biHeight : header->biHeight);
  if (width <= 0 || height <= 0) return nullptr;
  std::optional<DibSource> source;
  if (init & CBM_INIT) {
    // Checked before the bitmap is created, so unusable source data fails the call early. Without
    // CBM_INIT, bits and info are not looked at.
    source = ReadDibSource(bits, info, usage);
    if (!source) return nullptr;
  }
  auto bitmap = NewDeviceBitmap(width, height, CompatibleBitCount(*dc));
  if (!bitmap) return nullptr;
  if (source) {
    const PixelCodec sourceCodec(source->format.bitCount, source->colors);
    PixelCodec targetCodec = bitmap->Codec();
    // One rectangle serves both sides, so pixels are copied one to one and only their format
    // changes. Its size comes from info, while the new bitmap's size comes from header.
    const Span2D rect{0, 0, source->format.width, source->format.height};
    StretchPixels(source->view, sourceCodec, rect, bitmap->View(), targetCodec, rect, COLORONCOLOR);
  }
  return AddBitmap(std::move(bitmap));
}

// Answers at three levels. Without bits and with a biBitCount of 0 it only describes the bitmap in
// the header; without bits but with a depth it also writes the colour table for that depth; with
// bits it converts the requested scan lines too and returns how many it wrote.
int GetDIBits(HDC hdc, HBITMAP handle, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info, UINT usage) {
  const auto dc = LookupDc(hdc);
  const auto bitmap = LookupBitmap(handle);
  if (!dc || !bitmap || !info || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& request = info->bmiHeader;
  // The colour table is later written biSize bytes into info, so a size that is not a known header
  // length is refused before anything is changed.
  if (request.biSize != 40 && request.biSize != 108 && request.biSize != 124) return 0;

  if (!bits && request.biBitCount == 0) {
    request.biWidth = bitmap->width;
    request.biHeight = bitmap->height;
    request.biPlanes = 1;
    request.biBitCount = WORD(bitmap->bitCount);
    request.biCompression = BI_RGB;
    request.biSizeImage =
        DWORD(kw::DibRowBytes(std::uint64_t(bitmap->width), bitmap->bitCount) * std::uint64_t(bitmap->height));
    request.biXPelsPerMeter = request.biYPelsPerMeter = 0;
    request.biClrUsed = request.biClrImportant = 0;
    return bitmap->height;
  }
  if (!bits) {
    // Describe the bitmap in the requested format.
    request.biWidth = bitmap->width;
    // The sign is the caller's choice of row order, negative for top-down, so only the magnitude
    // is replaced.
    request.biHeight = request.biHeight < 0 ? -bitmap->height : bitmap->height;
  }
  // The caller's count is dropped because a table is written in full: at 8 bits, info must have
  // room for 256 entries after the header.
  request.biClrUsed = 0;
  const auto format = CheckDibHeader(request);
  if (!format || format->width != bitmap->width || format->height != bitmap->height) return 0;
  request.biSizeImage = DWORD(format->imageSize);

  std::vector<RGBQUAD> colors;
  if (format->bitCount <= 8) {
    colors = OutputColors(*dc, *bitmap, format->bitCount);
    std::memcpy(reinterpret_cast<BYTE*>(info) + request.biSize, colors.data(), colors.size() * sizeof(RGBQUAD));
  }
  if (!bits) return bitmap->height;

  if (startScan >= UINT(format->height)) return 0;
  // The test above keeps this subtraction from wrapping. With a height of 100 and startScan 90, a
  // request for 50 lines gives 10.
  const int lines = int(std::min<UINT>(scanLines, UINT(format->height) - startScan));
  const PixelCodec sourceCodec = bitmap->Codec();
  PixelCodec targetCodec(format->bitCount, colors);
  const bool copyBytes = sourceCodec.SameFormat(targetCodec);
  const std::size_t usedBytes = (std::size_t(format->width) * std::size_t(format->bitCount) + 7) / 8;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (int i = 0; i < lines; ++i) {
    const int scan = int(startScan) + i;
    // Row() counts picture rows from the top, but scan 0 of a bottom-up DIB is the bottom row:
    // with a height of 100, it reads row 99.
    const int pictureRow = format->topDown ? scan : format->height - 1 - scan;
    std::uint8_t* row = out + std::size_t(i) * format->stride;
    const std::uint8_t* in = bitmap->Row(pictureRow);
    // Clears the whole stride, so the padding after the pixels is 0 whichever branch fills the
    // row.
    std::memset(row, 0, format->stride);
    if (copyBytes) {
      std::memcpy(row, in, usedBytes);
      const unsigned usedBits = unsigned(std::uint64_t(format->width) * unsigned(format->bitCount) % 8);
      // A 1-bit row 10 pixels wide uses 2 bits of its last byte, so the mask is 0xC0.
      if (usedBits != 0) row[usedBytes - 1] &= BYTE(0xFF << (8 - usedBits));  // clear the padding bits
    } else {
      for (int x = 0; x < format->width; ++x) targetCodec.Put(row, x, sourceCodec.Read(in, x));
    }
  }
  return lines;
}

LONG GetBitmapBits(HBITMAP handle, LONG size, void* bits) {
  const auto bitmap = LookupBitmap(handle);
  if (!bitmap || !bits || size <= 0) return 0;
  const std::size_t total = std::min<std::size_t>(std::size_t(size), bitmap->byteSize);
  auto* out = static_cast<std::uint8_t*>(bits);
  std::size_t copied = 0;
  for (int y = 0; y < bitmap->height && copied < total; ++y) {
    // The last row may be cut short: with a stride of 8 and a total of 20, the steps copy 8, 8 and
    // 4 bytes. Rows are fetched through Row(), so the output runs from the top down even for a
    // bottom-up bitmap.
    const std::size_t n = std::min(bitmap->stride, total - copied);
    std::memcpy(out + copied, bitmap->Row(y), n);
    copied += n;
  }
  return LONG(copied);
}

// ---- Palettes ----

HPALETTE CreatePalette(const LOGPALETTE* logical) {
  if (!logical || logical->palVersion != 0x300) return nullptr;
  const WORD count = logical->palNumEntries;
  if (count == 0 || count > 1024) return nullptr;
  auto palette = std::make_shared<Palette>();
  palette->entries.resize(count);
  // LOGPALETTE declares only the first entry of its array, so the rest are reached by byte offset.
  // The caller must supply all palNumEntries of them.
  std::memcpy(palette->entries.data(), reinterpret_cast<const BYTE*>(logical) + offsetof(LOGPALETTE, palPalEntry),
              count * sizeof(PALETTEENTRY));
  return static_cast<HPALETTE>(ToHandle(Register(palette)));
}

HPALETTE SelectPalette(HDC hdc, HPALETTE handle, BOOL) {
  const auto dc = LookupDc(hdc);
  auto palette = Lookup<Palette>(handle, Kind::Palette);
  if (!dc || !palette) return nullptr;
  // The context shares ownership of the palette, so it stays usable there even after
  // DeleteObject() has removed its handle.
  auto previous = std::exchange(dc->palette, std::move(palette));
  return static_cast<HPALETTE>(ToHandle(previous->handle));
}

// There is no system palette to map entries into, so a valid context reports 0 entries changed.
UINT RealizePalette(HDC hdc) { return LookupDc(hdc) ? 0 : GDI_ERROR; }

UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY* entries) {
  const auto palette = Lookup<Palette>(handle, Kind::Palette);
  if (!palette) return 0;
  const UINT size = UINT(palette->entries.size());
  if (!entries) return size;
  if (start >= size) return 0;
  // start is below size here, so the difference cannot wrap: 20 entries, start 15 and count 10
  // give 5.
  const UINT n = std::min(count, size - start);
  std::memcpy(entries, palette->entries.data() + start, n * sizeof(PALETTEENTRY));
  return n;
}

namespace {
// The raw pointer is kept alive by the context's selection, not by this function, so the bitmap
// must stay selected while a caller uses it. A result also guarantees that start lies inside the
// table, which the callers' subtractions depend on.
Bitmap* SelectedDibWithTable(HDC hdc, UINT start) {
  const auto dc = LookupDc(hdc);
  Bitmap* bitmap = dc ? dc->Target() : nullptr;
  if (!bitmap || !bitmap->dibSection || bitmap->bitCount > 8) return nullptr;
  return start < bitmap->colors.size() ? bitmap : nullptr;
}
}  // namespace

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors) {
  Bitmap* bitmap = colors ? SelectedDibWithTable(hdc, start) : nullptr;
  if (!bitmap) return 0;
  const UINT n = std::min<UINT>(count, UINT(bitmap->colors.size()) - start);
  // Only the table changes. Pixels keep their indices, so those that use the replaced entries take
  // on the new colours.
  std::memcpy(bitmap->colors.data() + start, colors, n * sizeof(RGBQUAD));
  return n;
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors) {
  Bitmap* bitmap = colors ? SelectedDibWithTable(hdc, start) : nullptr;
  if (!bitmap) return 0;
  const UINT n = std::min<UINT>(count, UINT(bitmap->colors.size()) - start);
  std::memcpy(colors, bitmap->colors.data() + start, n * sizeof(RGBQUAD));
  return n;
}

// ---- Drawing ----

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  const auto dc = LookupDc(hdc);
  if (!dc) return 0;
  Bitmap* bitmap = dc->Target();
  if (!bitmap) return 1;
  // Corners may come in any order. The wider type leaves room for the pen width added below.
  long long l = std::min(left, right), r = std::max(left, right);
  long long t = std::min(top, bottom), b = std::max(top, bottom);
  const Pen& pen = *dc->pen;
  const Brush& brush = *dc->brush;
  if (pen.style == PS_NULL) {
    // Without a pen the filled area ends one pixel before the right and bottom edges.
    if (!brush.hollow) Fill(*bitmap, l, t, r - 1, b - 1, brush.color);
    return 1;
  }
  const long long width = std::max(pen.width, 1);
  if (pen.style == PS_SOLID) {  // the frame is centred on the outline
    // An even width puts its extra pixel to the right and below: width 4 gives outward 1 and
    // inward 2, so a left edge at 10 covers columns 9 to 12. PS_INSIDEFRAME skips this step, which
    // keeps the whole frame within the given edges.
    const long long outward = (width - 1) / 2, inward = width - 1 - outward;
    l -= outward;
    t -= outward;
    r += inward;
    b += inward;
  }
  if (!brush.hollow) Fill(*bitmap, l + width, t + width, r - width, b - width, brush.color);
  // The top and bottom strips take the full width and the side strips only the rows between them,
  // so the corners are not painted twice.
  Fill(*bitmap, l, t, r, t + width, pen.color);
  Fill(*bitmap, l, b - width, r, b, pen.color);
  Fill(*bitmap, l, t + width, l + width, b - width, pen.color);
  Fill(*bitmap, r - width, t + width, r, b - width, pen.color);
  return 1;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH handle) {
  const auto dc = LookupDc(hdc);
  const auto brush = Lookup<Brush>(handle, Kind::Brush);
  if (!dc || !rect || !brush) return 0;
  // Unlike in Rectangle(), the edges are passed on unsorted and the pen plays no part. A hollow
  // brush paints nothing but still counts as success.
  if (Bitmap* bitmap = dc->Target(); bitmap && !brush->hollow)
    Fill(*bitmap, rect->left, rect->top, rect->right, rect->bottom, brush->color);
  return 1;
}

int SetStretchBltMode(HDC hdc, int mode) {
  const auto dc = LookupDc(hdc);
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  // Returns the mode that was set before; 0 is left to mean failure.
  return std::exchange(dc->stretchMode, mode);
}

int GetStretchBltMode(HDC hdc) {
  const auto dc = LookupDc(hdc);
  return dc ? dc->stretchMode : 0;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  const auto dc = LookupDc(hdc);
  if (!dc || rop != SRCCOPY) return 0;
  const auto source = ReadDibSource(bits, info, usage);
  if (!source) return 0;
  // Widened before negating, because INT32_MIN would overflow; its magnitude is then caught by the
  // next test, as the return value is an int.
  const long long lines = srcHeight < 0 ? -(long long)srcHeight : srcHeight;
  if (lines > INT32_MAX) return 0;
  if (Bitmap* target = dc->Target()) {
    // The source rectangle of a bottom-up DIB is measured from its bottom row; turn it into
    // picture rows counted from the top, keeping the sign of its extent.
    Span2D sourceRect{xSrc, ySrc, srcWidth, srcHeight};
    if (!source->format.topDown) {
      // With a height of 100, ySrc 10 and srcHeight 20, low is 10 and top is 70, so picture rows
      // 70 to 89 are read. With ySrc 30 and srcHeight -20 the rows are the same, but origin is 90
      // and the negative extent runs upwards from there.
      const long long low = std::min<long long>(ySrc, (long long)ySrc + srcHeight);
      const long long top = source->format.height - low - lines;
      const long long origin = srcHeight >= 0 ? top : top + lines;
      if (origin < INT32_MIN || origin > INT32_MAX) return 0;
      sourceRect.y = int(origin);
    }
    const PixelCodec sourceCodec(source->format.bitCount, source->colors);
    PixelCodec targetCodec = target->Codec();
    StretchPixels(source->view, sourceCodec, sourceRect, target->View(), targetCodec,
                  Span2D{xDest, yDest, destWidth, destHeight}, dc->stretchMode);
  }
  // Reports the source lines even when there was no bitmap to draw into.
  return int(lines);
}

BOOL StretchBlt(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc, int ySrc,
                int srcWidth, int srcHeight, DWORD rop) {
  const auto destDc = LookupDc(dest);
  const auto srcDc = LookupDc(src);
  if (!destDc || !srcDc || rop != SRCCOPY) return 0;
  const Bitmap* source = srcDc->Target();
  if (!source) return 0;  // there are no screen pixels to read
  Bitmap* target = destDc->Target();
  // Tested after the source, so an unreadable source fails the call even when the target has
  // nothing to draw into.
  if (!target) return 1;
  ImageView sourceView = source->View();
  std::vector<std::uint8_t> copy;
  if (source == target) {  // overlapping copies read from a snapshot
    copy.assign(source->bits.get(), source->bits.get() + source->byteSize);
    // Only the pointer is replaced: the copy has the same layout, so the view's stride and row
    // order still hold. The copy has to outlive the StretchPixels() call below.
    sourceView.bits = copy.data();
  }
  const PixelCodec sourceCodec = source->Codec();
  PixelCodec targetCodec = target->Codec();
  StretchPixels(sourceView, sourceCodec, Span2D{xSrc, ySrc, srcWidth, srcHeight}, target->View(), targetCodec,
                Span2D{xDest, yDest, destWidth, destHeight}, destDc->stretchMode);
  return 1;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
  // Equal extents on both sides make this a one-to-one copy, with the same checks and the same
  // snapshot for copies within one bitmap.
  return StretchBlt(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}
