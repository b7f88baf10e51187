// Test helpers: DIB sections made from a header and a colour table, and an independent reader of
// pixels in DIB layout.
#pragma once

#include "Platform/Gdi/Gdi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kw::gdi::test {

// COLORREF keeps red in its low byte while RGBQUAD stores blue first, so the channels are named
// one by one. RGB(255, 0, 0) becomes the bytes 0, 0, 255, 0.
inline RGBQUAD Quad(COLORREF c) { return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);

// A BITMAPINFO with room for 256 colours.
struct DibInfo {
  // At most 256 colours fit behind the header. With an empty list at 8 bits or fewer, biClrUsed
  // stays 0, which in a DIB means a full table; its entries are then the zeroed ones, all black.
  explicit DibInfo(int width, int height, int bitCount, bool topDown = false,
                   const std::vector<COLORREF>& colors = {}) {
    std::memset(&bytes, 0, sizeof bytes);
    BITMAPINFOHEADER& h = header();
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    // A negative biHeight is how a DIB header says that the top row is stored first.
    h.biHeight = topDown ? -height : height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bitCount);
    h.biCompression = BI_RGB;
    h.biClrUsed = DWORD(colors.size());
    for (std::size_t i = 0; i < colors.size(); ++i) table()[i] = Quad(colors[i]);
  }
  BITMAPINFOHEADER& header() { return info()->bmiHeader; }
  BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(bytes); }
  // The table follows the 40-byte header directly. All three accessors work from this object's own
  // bytes and keep no pointer, so a copied DibInfo refers to its own storage.
  RGBQUAD* table() { return reinterpret_cast<RGBQUAD*>(bytes + sizeof(BITMAPINFOHEADER)); }
  alignas(4) BYTE bytes[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)];
};

// Pixels laid out as a DIB: rows padded to 4 bytes, bottom-up unless top-down.
struct DibPixels {
  const BYTE* bits;
  int width;
  int height;
  int bitCount;
  bool topDown;
  std::vector<RGBQUAD> colors;

  // Row 0 is the top of the picture in either order. In a bottom-up picture of height 4, y = 0
  // gives memory row 3.
  const BYTE* Row(int y) const {
    const int memoryRow = topDown ? y : height - 1 - y;
    return bits + std::size_t(memoryRow) * kw::DibRowBytes(std::uint64_t(width), std::uint64_t(bitCount));
  }
  int Index(int x, int y) const {
    const BYTE* row = Row(y);
    switch (bitCount) {
      // The leftmost pixel is in the highest bit: x = 0 shifts by 7, x = 7 by 0.
      case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
      case 4: return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
      default: return row[x];
    }
  }
  COLORREF Color(int x, int y) const {
    const BYTE* row = Row(y);
    switch (bitCount) {
      case 1:
      case 4:
      case 8: {
        // An index beyond the colours given makes at() throw, so a stray pixel value fails the
        // test instead of reading past the table.
        const RGBQUAD q = colors.at(std::size_t(Index(x, y)));
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
      }
      case 16: {
        const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
        // 16-bit pixels hold five bits a channel, red highest. Scaling maps 31 to 255 and 16 to
        // 131, rounded down.
        auto level = [](unsigned five) { return BYTE(five * 255 / 31); };
        return RGB(level(v >> 10 & 31), level(v >> 5 & 31), level(v & 31));
      }
      case 24: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
      default: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
  }
};

// A memory context holding a new DIB section, released at the end of the test.
class DibCanvas {
 public:
  DibCanvas(int width, int height, int bitCount, bool topDown, std::vector<COLORREF> colors = {})
      : info_(width, height, bitCount, topDown, colors), dc_(CreateCompatibleDC(nullptr)) {
    // The call stores the address of the section's pixels in bits_. That memory belongs to the
    // bitmap, so bits() and pixels() are valid only while the canvas lives.
    bitmap_ = CreateDIBSection(dc_, info_.info(), DIB_RGB_COLORS, &bits_, nullptr, 0);
    original_ = SelectObject(dc_, bitmap_);
    std::vector<RGBQUAD> table;
    for (COLORREF c : colors) table.push_back(Quad(c));
    pixels_ = DibPixels{static_cast<const BYTE*>(bits_), width, height, bitCount, topDown, table};
  }
  ~DibCanvas() {
    // A bitmap has to leave its context before it is deleted, so the original goes back first.
    SelectObject(dc_, original_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  BYTE* bits() const { return static_cast<BYTE*>(bits_); }
  const DibPixels& pixels() const { return pixels_; }

  void Fill(COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    RECT all{0, 0, pixels_.width, pixels_.height};
    // FillRect leaves out the right and bottom edges, so a rectangle ending at width and height
    // covers exactly the whole picture.
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
  }
  // Rectangle with a solid pen of the given width and a solid brush (or the stock null objects).
  void Frame(RECT r, HGDIOBJ pen, HGDIOBJ brush) {
    HGDIOBJ oldPen = SelectObject(dc_, pen);
    HGDIOBJ oldBrush = SelectObject(dc_, brush);
    EXPECT_TRUE(Rectangle(dc_, r.left, r.top, r.right, r.bottom));
    // With the old objects back in the context, the caller is free to delete its pen and brush.
    SelectObject(dc_, oldPen);
    SelectObject(dc_, oldBrush);
  }

 private:
  DibInfo info_;
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ original_ = nullptr;
  void* bits_ = nullptr;
  DibPixels pixels_;
};

// Every DIB depth in both row orders, for parameterised tests.
struct Depth {
  int bitCount;
  bool topDown;
};
inline const auto kAllDepths = ::testing::Values(Depth{1, false}, Depth{1, true}, Depth{4, false}, Depth{4, true},
                                                 Depth{8, false}, Depth{8, true}, Depth{16, false}, Depth{16, true},
                                                 Depth{24, false}, Depth{24, true}, Depth{32, false}, Depth{32, true});
inline std::string DepthName(const ::testing::TestParamInfo<Depth>& info) {
  // Test name suffixes may hold only letters, digits and underscores, hence a form such as
  // 16TopDown.
  return std::to_string(info.param.bitCount) + (info.param.topDown ? "TopDown" : "BottomUp");
}

// The digits follow the COLORREF value, blue first: pure red prints as 0000FF.
inline std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", unsigned(c));
  return text;
}

}  // namespace kw::gdi::test
