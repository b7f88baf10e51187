/*
 * Turns a bitmap file into picture rows in two passes. ReadHeader only fills header_ and tells
 * whether the file can be read; ReadImage parses the header again, since that also leaves the
 * stream where the colour table begins, then describes the picture to a PictureSink and feeds it
 * rows. Plain rows pass through RowDecoder one at a time, while run-length coded data goes to
 * RunLengthRows, which calls the sink itself. Both rely on BmpHeader::Read having refused odd
 * depths, codings and sizes. A sink result other than S_OK ends the loading without the closing
 * End call.
 */
#include "Filters/Raster/KwImport_Image/KwImportBMP.h"

#include <algorithm>
#include <bit>
#include <string>

#include "Filters/Raster/KwImport_Image/PictureSink.h"
#include "Platform/Image/Dib.h"

namespace {

constexpr std::size_t kInputBufferBytes = 64 * 1024;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;
constexpr std::uint32_t kJpegInside = 4;
constexpr std::uint32_t kPngInside = 5;
// Counted in pixels, 1048576 a side. Read enforces it, so the 64-bit sizes fit the LONG values
// used for layouts and row numbers.
constexpr std::int64_t kMaxSide = 1 << 20;

// Widens to 64 bits, so that negating the lowest 32-bit height in Rows() cannot overflow.
bool ReadLong(kw::filter::StreamReader& in, std::int64_t& value) {
  std::int32_t v = 0;
  if (!in.ReadI32LE(v)) return false;
  value = v;
  return true;
}

// A masked channel scaled to 8 bits.
struct Channel {
  // For the green mask 0x03E0, shift becomes 5 and max 31. An absent channel keeps max 0, which Of
  // tests before it divides.
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  BYTE Of(std::uint32_t pixel) const {
    if (max == 0) return 0;
    // 64 bits because a wide mask times 255 would overflow 32. Adding half of max rounds to
    // nearest: 16 in a 5-bit channel gives (4080 + 15) / 31 = 132, and 31 gives exactly 255.
    const std::uint64_t v = (pixel & mask) >> shift;
    return BYTE((v * 255 + max / 2) / max);
  }
};

// Turns file rows into storage rows: indexes widened to a byte each, masked colours into blue,
// green, red (and alpha) bytes.
class RowDecoder {
 public:
  // Keeps a reference to the header, which must outlive the decoder and stay unchanged, as the
  // channels are worked out just once here.
  explicit RowDecoder(const BmpHeader& header)
      : header_(header),
        red_(header.masks[0]),
        green_(header.masks[1]),
        blue_(header.masks[2]),
        alpha_(header.masks[3]) {}

  // Expects a full file row in `in` and room in `out` for width pixels of 1, 3 or 4 bytes. It
  // checks neither; ReadImage sizes both buffers.
  void Decode(std::span<const BYTE> in, std::span<BYTE> out) const {
    const auto width = std::size_t(header_.width);
    const std::uint32_t bits = header_.bits;
    if (bits <= 8) {
      const unsigned perByte = 8 / bits;
      const unsigned valueMask = (1u << bits) - 1;
      for (std::size_t x = 0; x < width; ++x) {
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0; at 1 bit, x = 0 shifts by 7.
        const unsigned shift = bits * (perByte - 1 - unsigned(x % perByte));
        out[x] = BYTE((in[x / perByte] >> shift) & valueMask);
      }
    } else if (bits == 24) {
      // The file already stores blue, green, red, so the pixels are copied as they are and the
      // row's padding is left behind.
      std::copy_n(in.begin(), width * 3, out.begin());
    } else {
      const std::size_t step = bits / 8;
      // Must agree with the bitsPerPixel that ReadImage puts in the layout, since the sink's row
      // size follows from that; both ask HasAlpha.
      const std::size_t outStep = header_.HasAlpha() ? 4 : 3;
      for (std::size_t x = 0; x < width; ++x) {
        const BYTE* p = in.data() + x * step;
        // The last byte is cast before its shift, because a set top bit moved up by 24 would not
        // fit a signed int.
        const std::uint32_t pixel = step == 2
                                        ? std::uint32_t(p[0] | p[1] << 8)
                                        : std::uint32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
        BYTE* o = out.data() + x * outStep;
        o[0] = blue_.Of(pixel);
        o[1] = green_.Of(pixel);
        o[2] = red_.Of(pixel);
        if (outStep == 4) o[3] = alpha_.Of(pixel);
      }
    }
  }

 private:
  const BmpHeader& header_;
  Channel red_, green_, blue_, alpha_;
};

// Run-length coded rows (BI_RLE8, BI_RLE4) decoded into 8-bit index rows as the codes reach them;
// pixels the codes skip keep index 0.
class RunLengthRows {
 public:
  RunLengthRows(kw::filter::StreamReader& in, const BmpHeader& header, kw::image::PictureSink& sink)
      : in_(in),
        fourBits_(header.compression == 2),
        sink_(sink),
        width_(std::size_t(header.width)),
        height_(LONG(header.Rows())),
        topDown_(header.height < 0),
        row_(sink.RowBytes(), 0) {}

  // S_OK when every row was handed over (or the load stopped), E_FAIL when the data ends first.
  HRESULT Decode() {
    // Counts rows rather than waiting for an end code, so anything after the last row, including
    // that code, stays unread.
    while (rowsDone_ < height_) {
      BYTE count = 0, value = 0;
      if (!in_.ReadByte(count) || !in_.ReadByte(value)) return E_FAIL;
      if (count > 0) {
        // A 4-bit run alternates the two halves of its value, high half first: count 5 with value
        // 0x3A gives 3, 10, 3, 10, 3.
        for (unsigned i = 0; i < count; ++i) Put(fourBits_ ? BYTE(i % 2 == 0 ? value >> 4 : value & 15) : value);
        continue;
      }
      HRESULT hr = S_OK;
      // After a zero count the second byte is an escape: 0 ends the row, 1 ends the picture (the
      // remaining rows are still handed over, blank), 2 moves the position, and 3 or more is the
      // length of a literal run.
      if (value == 0) {
        hr = EndRow();
      } else if (value == 1) {
        while (hr == S_OK && rowsDone_ < height_) hr = EndRow();
      } else if (value == 2) {
        BYTE dx = 0, dy = 0;
        if (!in_.ReadByte(dx) || !in_.ReadByte(dy)) return E_FAIL;
        // A move down hands over every row it leaves, so the sink misses none. EndRow resets the
        // column, hence it is saved and restored before dx is added.
        for (unsigned i = 0; i < dy && hr == S_OK && rowsDone_ < height_; ++i) {
          const std::size_t x = x_;
          hr = EndRow();
          x_ = x;
        }
        x_ += dx;
      } else if (HRESULT literal = Literal(value); FAILED(literal)) {
        return literal;
      }
      // S_FALSE from the sink is a stop, not a failure, and is returned as S_OK; the caller must
      // ask Stopped to tell it from a finished picture.
      if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    }
    return S_OK;
  }

  bool Stopped() const { return stopped_; }

 private:
  // Pixels past the right edge are dropped, but the column still advances; codes do not wrap into
  // the next row.
  void Put(BYTE index) {
    if (x_ < width_) row_[x_] = index;
    ++x_;
  }

  // `count` is in pixels, not bytes. Five 4-bit pixels take 3 bytes, an odd number, so one padding
  // byte is skipped after them.
  HRESULT Literal(unsigned count) {
    BYTE byte = 0;
    const unsigned bytes = fourBits_ ? (count + 1) / 2 : count;
    for (unsigned i = 0; i < count; ++i) {
      if ((!fourBits_ || i % 2 == 0) && !in_.ReadByte(byte)) return E_FAIL;
      Put(fourBits_ ? BYTE(i % 2 == 0 ? byte >> 4 : byte & 15) : byte);
    }
    // Literal runs fill whole 16-bit words.
    return bytes % 2 == 1 && !in_.Skip(1) ? E_FAIL : S_OK;
  }

  // Hands over the current row and clears the buffer, so that pixels skipped in the next row do
  // not show this one's. In a bottom-up picture of 10 rows the first call delivers row 9.
  HRESULT EndRow() {
    const LONG y = topDown_ ? rowsDone_ : height_ - 1 - rowsDone_;
    ++rowsDone_;
    x_ = 0;
    const HRESULT hr = sink_.PutRow(y, row_);
    std::fill(row_.begin(), row_.end(), 0);
    if (hr == S_FALSE) stopped_ = true;
    return hr;
  }

  kw::filter::StreamReader& in_;
  bool fourBits_;
  kw::image::PictureSink& sink_;
  std::size_t width_;
  LONG height_;
  bool topDown_;
  std::vector<BYTE> row_;
  std::size_t x_ = 0;
  LONG rowsDone_ = 0;
  bool stopped_ = false;
};

}  // namespace

bool BmpHeader::Read(kw::filter::StreamReader& in) {
  refusal.clear();
  std::uint16_t magic = 0, reserved = 0, planes = 0, bitCount = 0;
  std::uint32_t fileSize = 0;
  // The letters "BM" read as a little-endian number. Leaving here keeps `refusal` empty, which
  // marks the file as no bitmap rather than one refused.
  if (FAILED(in.Seek(0)) || !in.ReadU16LE(magic) || magic != 0x4D42) return false;
  const auto refuse = [&](std::string why) {
    refusal = "The file is a Windows bitmap " + why;
    return false;
  };
  const auto cut = [&] { return refuse("that ends in its header"); };
  if (!in.ReadU32LE(fileSize) || !in.ReadU16LE(reserved) || !in.ReadU16LE(reserved) || !in.ReadU32LE(dataOffset)) {
    return cut();
  }
  if (!in.ReadU32LE(headerSize)) return cut();
  // The core header has unsigned 16-bit sizes, so its height is never negative and its rows run
  // bottom-up.
  if (headerSize == 12) {
    std::uint16_t w = 0, h = 0;
    if (!in.ReadU16LE(w) || !in.ReadU16LE(h) || !in.ReadU16LE(planes) || !in.ReadU16LE(bitCount)) return cut();
    width = w;
    height = h;
  } else {
    if (headerSize < 16 || headerSize > 1024) {
      return refuse("whose header of " + std::to_string(headerSize) + " bytes is of no kind this reader knows");
    }
    if (!ReadLong(in, width) || !ReadLong(in, height) || !in.ReadU16LE(planes) || !in.ReadU16LE(bitCount)) {
      return cut();
    }
    // Compression, image size, resolution, colours used and important, as far as the header
    // holds them; then the masks of the Windows 4 and 5 headers.
    std::uint32_t fields[6] = {};
    // A 40-byte header holds all 6 fields, a 16-byte one none; fields not present stay 0, which
    // means no compression and a full colour table.
    const std::size_t present = std::min<std::size_t>((headerSize - 16) / 4, 6);
    for (std::size_t i = 0; i < present; ++i) {
      if (!in.ReadU32LE(fields[i])) return cut();
    }
    compression = fields[0];
    pixelsPerMetreX = std::int32_t(fields[2]);
    pixelsPerMetreY = std::int32_t(fields[3]);
    colorsUsed = fields[4];
    const std::size_t masksInHeader = headerSize >= 56 ? 4 : headerSize >= 52 ? 3 : 0;
    for (std::size_t i = 0; i < masksInHeader; ++i) {
      if (!in.ReadU32LE(masks[i])) return cut();
    }
    // Passes over what is left of the header, so that the stream stands right behind it: for 108
    // bytes, 108 - 16 - 24 - 16 = 52. The subtraction cannot go below zero, as masks are counted
    // only from 52 bytes on.
    if (!in.Skip(std::uint64_t(headerSize) - 16 - 4 * present - 4 * masksInHeader)) return cut();
    // A Windows 3 header is followed by its masks; OS/2 2.x headers (16 or 64 bytes) have none,
    // and their compression 3 is a Huffman coding.
    if (headerSize == 40 && (compression == kBitFields || compression == kAlphaBitFields)) {
      for (std::size_t i = 0; i < (compression == kBitFields ? 3u : 4u); ++i) {
        if (!in.ReadU32LE(masks[i])) return cut();
      }
    }
    if ((headerSize == 16 || headerSize == 64) && compression == kBitFields) {
      return refuse("coded with OS/2's Huffman coding, which this reader does not read");
    }
  }
  bits = bitCount;
  const bool masked = compression == kBitFields || compression == kAlphaBitFields;
  // Long headers can carry mask values that the coding does not use, so these are dropped for the
  // standard layouts: 5 bits a colour at 16 bits, 8 at 32. Their zero alpha mask makes such
  // pictures 24-bit rows.
  if (!masked) masks = {};
  if (!masked && bits == 16) masks = {0x7C00, 0x03E0, 0x001F, 0};
  if (!masked && bits == 32) masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  const bool depthFits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (!depthFits) return refuse("of " + std::to_string(bits) + " bits per pixel, which this reader does not read");
  if (compression == kJpegInside || compression == kPngInside) {
    return refuse(std::string("that holds a ") + (compression == kJpegInside ? "JPEG" : "PNG") +
                  " picture, which this reader does not read");
  }
  const bool codingFits = compression == 0 || (compression == 1 && bits == 8) || (compression == 2 && bits == 4) ||
                          (masked && (bits == 16 || bits == 32));
  if (!codingFits) {
    return refuse("of compression " + std::to_string(compression) + " at " + std::to_string(bits) +
                  " bits per pixel, which this reader does not read");
  }
  if (width <= 0 || height == 0)
    return refuse("without pixels: its size is " + std::to_string(width) + " x " + std::to_string(height));
  if (width > kMaxSide || height < -kMaxSide || height > kMaxSide) {
    return refuse("of " + std::to_string(width) + " x " + std::to_string(Rows()) +
                  " pixels, more than this reader reads on a side (" + std::to_string(kMaxSide) + ")");
  }
  if (RunLengthCoded() && height < 0) return refuse("run-length coded from its top row, which bitmaps may not be");
  return true;
}

HRESULT CKwImportBMP::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, 256);
  return header_.Read(in) ? S_OK : E_FAIL;
}

HRESULT CKwImportBMP::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (!header_.Read(in)) return Fail(E_FAIL, "The bitmap header cannot be read again");

  kw::image::PictureLayout layout;
  layout.width = LONG(header_.width);
  layout.height = LONG(header_.Rows());
  layout.bitsPerPixel = header_.Indexed() ? 8 : header_.HasAlpha() ? 32 : 24;
  layout.compression = header_.compression == 1 ? "RLE8" : header_.compression == 2 ? "RLE4" : "None";
  // Plain rows hold their pixels; run-length coded ones stay within eight rows a byte.
  if (header_.compression != 1 && header_.compression != 2) layout.mostPixelsPerByte = 8.0 / std::max(header_.bits, 1u);
  if (header_.pixelsPerMetreX > 0 && header_.pixelsPerMetreY > 0) {
    kw::image::SetResolution(layout, header_.pixelsPerMetreX, header_.pixelsPerMetreY, 0.0254);
  }
  if (header_.Indexed()) {
    // The colour table: the entries it says it uses (all the depth allows when 0), as far as
    // they lie before the pixels.
    const std::uint32_t entryBytes = header_.Core() ? 3 : 4;
    // Right only because Read has consumed exactly the headers and masks, and nothing was read
    // since.
    const std::uint64_t tableStart = in.Position();
    // With the table at 54 and the pixels at 1078 there is room for (1078 - 54) / 4 = 256 entries.
    const std::uint64_t room = header_.dataOffset > tableStart ? (header_.dataOffset - tableStart) / entryBytes : 0;
    std::uint64_t count = header_.colorsUsed == 0 ? (1u << header_.bits) : header_.colorsUsed;
    // A data offset of 0 sets no limit here, and the seek below is then left out: the pixels are
    // read from right behind the table.
    count = std::min<std::uint64_t>({count, 256, header_.dataOffset == 0 ? count : room});
    for (std::uint64_t i = 0; i < count; ++i) {
      BYTE entry[4] = {};
      if (!in.Read(std::span(entry, entryBytes))) return Fail(E_FAIL, "The bitmap file ends in its colour table");
      layout.colorTable.push_back(kw::filter::ColorTableEntry(entry[2], entry[1], entry[0]));
    }
    // Indexes past the table show black.
    layout.colorTable.resize(256, 0);
  }
  if (header_.dataOffset != 0 && FAILED(in.Seek(header_.dataOffset))) {
    return Fail(E_FAIL, "The bitmap's pixels cannot be found");
  }

  kw::image::PictureSink sink(page, output);
  if (HRESULT hr = sink.Begin(layout); FAILED(hr)) return hr;
  if (header_.RunLengthCoded()) {
    RunLengthRows rows(in, header_, sink);
    const HRESULT hr = rows.Decode();
    if (hr == E_FAIL) return Fail(E_FAIL, "The bitmap file ends before its last row");
    if (FAILED(hr) || rows.Stopped()) return SUCCEEDED(hr) ? S_OK : hr;
    return sink.End();
  }
  // File rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 16 bytes, not 15.
  const auto fileRow = std::size_t(kw::DibRowBytes(std::uint64_t(header_.width), header_.bits));
  std::vector<BYTE> inRow(fileRow), outRow(sink.RowBytes(), 0);
  const RowDecoder decoder(header_);
  const LONG height = layout.height;
  for (LONG stored = 0; stored < height; ++stored) {
    if (!in.Read(inRow)) return Fail(E_FAIL, "The bitmap file ends before its last row");
    decoder.Decode(inRow, outRow);
    // The sink counts rows from the top, so the first stored row of a bottom-up picture 3 rows
    // high goes to row 2.
    const HRESULT hr = sink.PutRow(header_.height < 0 ? stored : height - 1 - stored, outRow);
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
  }
  return sink.End();
}
