/*
 * Converts, scales and fills pixels of memory bitmaps at depths from 1 to 32 bits. A codec built
 * from a depth and colour table decodes stored values to a common 32-bit colour and encodes
 * colours back, searching the table for 4- and 8-bit targets. Stretching makes rectangles
 * positive, maps each axis separately to source spans and then, row by row, copies bytes, samples
 * one pixel or combines a span. Filling clips, encodes its colour once and writes the value by a
 * route chosen for the depth. Positions outside either image are skipped, not treated as errors.
 */
#include "Platform/Gdi/Pixels.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace kw::gdi::detail {

std::optional<DibFormat> CheckDibHeader(const BITMAPINFOHEADER& header) {
  const DWORD headerSize = header.biSize;
  if (headerSize != 40 && headerSize != 108 && headerSize != 124) return std::nullopt;
  if (header.biPlanes != 1 || header.biCompression != BI_RGB) return std::nullopt;
  const std::optional<DibGeometry> geometry = MeasureDib(header);
  if (!geometry) return std::nullopt;

  DibFormat format{*geometry};
  if (format.bitCount <= 8) {
    const DWORD full = DWORD{1} << format.bitCount;
    // Zero means a full table and larger counts are capped: at 4 bits, 0 or 20 gives 16 entries,
    // while 10 stays 10.
    format.colorCount = int(header.biClrUsed != 0 ? std::min(header.biClrUsed, full) : full);
  }
  return format;
}

PixelCodec::PixelCodec(int bitCount, std::span<const RGBQUAD> colors) : bitCount_(bitCount) {
  if (bitCount > 8) return;
  tableSize_ = int(std::min<std::size_t>(colors.size(), std::size_t{1} << bitCount));
  for (int i = 0; i < tableSize_; ++i) table_[std::size_t(i)] = PixelFromQuad(colors[std::size_t(i)]);
  if (bitCount == 1 && tableSize_ == 2) {
    // On equal luminance entry 1 counts as the lighter. A table of white then black gives light_ 0
    // and dark_ 1.
    const bool secondLighter = Luminance(table_[1]) >= Luminance(table_[0]);
    light_ = secondLighter ? 1 : 0;
    dark_ = secondLighter ? 0 : 1;
  }
}

Pixel PixelCodec::Read(const std::uint8_t* row, int x) const {
  const std::uint32_t value = DibPixelValue(row, std::size_t(x), bitCount_);
  switch (bitCount_) {
    case 1:
    case 4:
    // A short table may not cover every index the pixels hold; those beyond it read as black.
    case 8: return int(value) < tableSize_ ? table_[value] : 0;
    case 16: {
      // Repeating the top bits at the bottom reaches the full range: 31 becomes 255 and 16 becomes
      // 132, where a plain shift would stop at 248.
      auto expand = [](unsigned five) { return (five << 3) | (five >> 2); };
      return (expand((value >> 10) & 31) << 16) | (expand((value >> 5) & 31) << 8) | expand(value & 31);
    }
    default: return value;
  }
}

std::uint8_t PixelCodec::Nearest(Pixel p) const {
  const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
  int best = 0;
  int bestDistance = INT_MAX;
  for (int i = 0; i < tableSize_; ++i) {
    const Pixel e = table_[std::size_t(i)];
    const int dr = r - int((e >> 16) & 0xFF), dg = g - int((e >> 8) & 0xFF), db = b - int(e & 0xFF);
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  return std::uint8_t(best);
}

std::uint32_t PixelCodec::Encode(Pixel p) {
  switch (bitCount_) {
    case 1:
      if (tableSize_ < 2) return 0;
      return Luminance(p) >= 128000 ? light_ : dark_;
    case 4:
    case 8: {
      if (!cache_) cache_ = std::make_unique<std::array<CacheSlot, 4096>>();
      const std::uint32_t colour = p & 0xFFFFFF;
      // The wrapping product's top 12 bits choose one of 4096 slots. Colours sharing a slot
      // replace each other, which costs a new search but not a wrong index, as the whole colour is
      // compared.
      CacheSlot& slot = (*cache_)[(colour * 2654435761u) >> 20];
      // Bit 24 marks a slot as filled; without it black, whose value is 0, would match a zero key.
      if (slot.key != (colour | 0x01000000u)) {
        slot.key = colour | 0x01000000u;
        slot.index = Nearest(colour);
      }
      return slot.index;
    }
    case 16: return (((p >> 19) & 31) << 10) | (((p >> 11) & 31) << 5) | ((p >> 3) & 31);
    case 24: return p & 0xFFFFFF;
    default: return p;
  }
}

void PixelCodec::Store(std::uint8_t* row, int x, std::uint32_t value) const {
  PutDibPixelValue(row, std::size_t(x), bitCount_, value);
}

bool PixelCodec::SameFormat(const PixelCodec& other) const {
  if (bitCount_ != other.bitCount_) return false;
  if (bitCount_ > 8) return true;
  return tableSize_ == other.tableSize_ &&
         std::equal(table_.begin(), table_.begin() + tableSize_, other.table_.begin());
}

namespace {

// Moves a signed extent's origin so that the extent is positive; true when it was negative.
bool Normalize(long long& origin, long long& extent) {
  if (extent >= 0) return false;
  origin += extent;
  extent = -extent;
  return true;
}

// The source positions under each destination position along one axis: the span [first, last)
// and the centre sample; first < 0 marks a position that falls outside the source.
struct AxisMap {
  std::vector<int> first, last, centre;
  int destBegin = 0;  // first destination position drawn
};

// Scales with integer division: for 10 source pixels over 4 destination ones, position 1 gets the
// span 2 to 5, end excluded, and centre 3. Extents must be positive, as Normalize and the zero
// check in StretchPixels ensure. The arrays stay empty when nothing of the destination is visible.
AxisMap MapAxis(long long srcOrigin, long long srcExtent, int srcLimit, long long dstOrigin, long long dstExtent,
                int dstLimit, bool mirror) {
  AxisMap map;
  const long long begin = std::max<long long>(dstOrigin, 0);
  const long long end = std::min<long long>(dstOrigin + dstExtent, dstLimit);
  map.destBegin = int(begin);
  if (end <= begin) return map;
  const std::size_t count = std::size_t(end - begin);
  map.first.resize(count);
  map.last.resize(count);
  map.centre.resize(count);
  const long long srcLow = std::max<long long>(srcOrigin, 0);
  const long long srcHigh = std::min<long long>(srcOrigin + srcExtent, srcLimit);
  for (std::size_t i = 0; i < count; ++i) {
    // Counted from the unclipped origin, so cutting off the left or top edge does not shift the
    // picture.
    long long t = begin + (long long)i - dstOrigin;
    if (mirror) t = dstExtent - 1 - t;
    long long first = srcOrigin + t * srcExtent / dstExtent;
    long long last = srcOrigin + (t + 1) * srcExtent / dstExtent;
    // When enlarging, a span can round to nothing: 2 pixels over 5 give position 1 the span 0 to
    // 0, widened to 0 to 1.
    if (last <= first) last = first + 1;
    const long long centre = srcOrigin + (2 * t + 1) * srcExtent / (2 * dstExtent);
    first = std::max(first, srcLow);
    last = std::min(last, srcHigh);
    // The centre is tested too because it is used directly as a pixel position. With origin -4 and
    // 10 pixels over 4, position 1 spans -2 to 1 but has centre -1, so it is skipped although it
    // touches pixel 0.
    const bool outside = first >= last || centre < srcLow || centre >= srcHigh;
    map.first[i] = outside ? -1 : int(first);
    map.last[i] = outside ? -1 : int(last);
    map.centre[i] = int(centre);
  }
  return map;
}

Pixel Combine(const ImageView& src, const PixelCodec& codec, int x0, int x1, int y0, int y1, int mode) {
  if (mode == HALFTONE) {
    std::uint64_t sum[4] = {0, 0, 0, 0};
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = src.Row(y);
      for (int x = x0; x < x1; ++x) {
        const Pixel p = codec.Read(row, x);
        for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
      }
    }
    const std::uint64_t n = std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
    Pixel result = 0;
    // Adding n / 2 rounds to nearest: 0 and 255 average to 128.
    for (int c = 0; c < 4; ++c) result |= Pixel((sum[c] + n / 2) / n) << (8 * c);
    return result;
  }
  const bool andScans = mode == BLACKONWHITE;
  Pixel result = andScans ? 0xFFFFFFFFu : 0u;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = src.Row(y);
    for (int x = x0; x < x1; ++x) result = andScans ? (result & codec.Read(row, x)) : (result | codec.Read(row, x));
  }
  return result;
}

}  // namespace

void StretchPixels(const ImageView& src, const PixelCodec& srcCodec, Span2D srcRect, const ImageView& dst,
                   PixelCodec& dstCodec, Span2D dstRect, int mode) {
  long long sx = srcRect.x, sy = srcRect.y, sw = srcRect.width, sh = srcRect.height;
  long long dx = dstRect.x, dy = dstRect.y, dw = dstRect.width, dh = dstRect.height;
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
  // Both operands run, so both rectangles are normalised; two negative extents cancel out and do
  // not mirror.
  const bool mirrorX = Normalize(sx, sw) != Normalize(dx, dw);
  const bool mirrorY = Normalize(sy, sh) != Normalize(dy, dh);
  const AxisMap columns = MapAxis(sx, sw, src.width, dx, dw, dst.width, mirrorX);
  const AxisMap rows = MapAxis(sy, sh, src.height, dy, dh, dst.height, mirrorY);
  if (columns.first.empty() || rows.first.empty()) return;

  const bool oneToOne = sw == dw && sh == dh && !mirrorX && !mirrorY;
  // Below 8 bits pixels share bytes, so they go through the codec even when the formats match.
  const bool copyBytes = oneToOne && srcCodec.bitCount() >= 8 && srcCodec.SameFormat(dstCodec);
  // When AND or OR enlarges, spans are one pixel wide and there is nothing to combine.
  const bool sampleCentre = mode == COLORONCOLOR || oneToOne || (mode != HALFTONE && sw <= dw && sh <= dh);

  for (std::size_t r = 0; r < rows.first.size(); ++r) {
    if (rows.first[r] < 0) continue;
    std::uint8_t* out = dst.Row(rows.destBegin + int(r));
    if (copyBytes) {
      // Runs of columns inside the source copy as bytes.
      const std::size_t bytesPerPixel = std::size_t(srcCodec.bitCount()) / 8;
      const std::uint8_t* in = src.Row(rows.centre[r]);
      std::size_t c = 0;
      while (c < columns.first.size()) {
        if (columns.first[c] < 0) {
          ++c;
          continue;
        }
        std::size_t end = c;
        while (end < columns.first.size() && columns.first[end] >= 0) ++end;
        std::memcpy(out + std::size_t(columns.destBegin + int(c)) * bytesPerPixel,
                    in + std::size_t(columns.centre[c]) * bytesPerPixel, (end - c) * bytesPerPixel);
        c = end;
      }
      continue;
    }
    const std::uint8_t* centreRow = src.Row(rows.centre[r]);
    for (std::size_t c = 0; c < columns.first.size(); ++c) {
      if (columns.first[c] < 0) continue;
      const Pixel p =
          sampleCentre ? srcCodec.Read(centreRow, columns.centre[c])
                       : Combine(src, srcCodec, columns.first[c], columns.last[c], rows.first[r], rows.last[r], mode);
      dstCodec.Put(out, columns.destBegin + int(c), p);
    }
  }
}

namespace {

// Bits [x0, x1) of a 1-bit row, high bit first: whole bytes at once.
void FillBits(std::uint8_t* row, int x0, int x1, bool set) {
  const auto put = [row, set](int x) {
    const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
    row[x >> 3] = set ? std::uint8_t(row[x >> 3] | mask) : std::uint8_t(row[x >> 3] & ~mask);
  };
  // For [3, 21), bits 3 to 7 go singly, byte 1 at once, then bits 16 to 20. A range inside one
  // byte ends in this loop.
  for (; x0 < x1 && (x0 & 7) != 0; ++x0) put(x0);
  const int bytes = (x1 - x0) / 8;
  if (bytes > 0) std::memset(row + (x0 >> 3), set ? 0xFF : 0x00, std::size_t(bytes));
  for (x0 += 8 * bytes; x0 < x1; ++x0) put(x0);
}

// `count` 32-bit pixels of one value from `at` on: a byte fill when its four bytes are alike
// (white, black), else the first pixel copied over the rest in doubling runs.
void Fill32(std::uint8_t* at, std::size_t count, std::uint32_t value) {
  if ((value & 0xFF) * 0x01010101u == value) {
    std::memset(at, int(value & 0xFF), 4 * count);
    return;
  }
  // Writes a pixel unconditionally, so count must be at least 1; FillPixels returns early on empty
  // ranges.
  std::memcpy(at, &value, 4);
  for (std::size_t done = 1; done < count;) {
    // For 10 pixels the runs are 1, 2, 4 and 2. A run is never longer than the finished part, so
    // source and target do not overlap.
    const std::size_t run = std::min(done, count - done);
    std::memcpy(at + 4 * done, at, 4 * run);
    done += run;
  }
}

}  // namespace

void FillPixels(const ImageView& image, PixelCodec& codec, long long left, long long top, long long right,
                long long bottom, Pixel color) {
  const int x0 = int(std::max<long long>(left, 0));
  const int x1 = int(std::min<long long>(right, image.width));
  const int y0 = int(std::max<long long>(top, 0));
  const int y1 = int(std::min<long long>(bottom, image.height));
  if (x0 >= x1 || y0 >= y1) return;
  const std::uint32_t value = codec.Encode(color);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* row = image.Row(y);
    if (codec.bitCount() == 32) {
      Fill32(row + 4 * std::size_t(x0), std::size_t(x1 - x0), value);
    } else if (codec.bitCount() == 8) {
      std::memset(row + x0, int(value), std::size_t(x1 - x0));
    } else if (codec.bitCount() == 1) {
      // The value is a table index, not a brightness: with white first and black second, filling
      // with black sets bits.
      FillBits(row, x0, x1, value != 0);
    } else {
      for (int x = x0; x < x1; ++x) codec.Store(row, x, value);
    }
  }
}

}  // namespace kw::gdi::detail
