/*
 * Reads a bilevel image behind a fixed big-endian header and hands its rows to the raster output.
 * ReadHeader fills header_, which ReadImage and the three decoders then rely on. ReadImage puts
 * the page attributes, checks the sizes, creates the storage and seeks to the data, in this order,
 * before one decoder reads on from that position. Data that ends early fails the load; a stop
 * asked for through Progress returns S_OK here and gets its result from AbortResult.
 */
#include "Filters/Raster/KwImport_GTX/KwImportGTX.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/Bilevel/RasterG4Decoder.h"
#include "Filters/Raster/Bilevel/RunListRows.h"
#include "Filters/Raster/Ccitt/CCITTG3Dec.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/ByteFields.h"

namespace {

using kw::LoadU16BE;
using kw::LoadU32BE;

constexpr std::size_t kInputBufferBytes = 2048;
// A run list holds 16000 entries: 7999 runs and the end mark.
constexpr std::size_t kMaxRnlPositions = 15998;
// As an end position 0xFFFF closes the row, so no run can end at 65535, even in a wider image.
constexpr std::uint16_t kRnlRowEnd = 0xFFFF;
constexpr std::uint16_t kRnlLastPair = 0x8000;
// A Group 3 line but the last ends with an EOL.
constexpr std::uint64_t kEolBits = 12;

// Keeps a resolution above the LONG range positive: 0x80000000 becomes 2147483647.
LONG ClampToLong(std::uint32_t value) {
  return static_cast<LONG>(std::min<std::uint32_t>(value, std::numeric_limits<LONG>::max()));
}

// The Group 3 decoder feeding the raster block: every line goes as a run list, also an empty
// one, and Progress fires every 64 lines.
class GtxG3Decoder final : public CCITTG3Dec {
 public:
  GtxG3Decoder(IStream* stream, kw::filter::RasterOutput& output, LONG width, LONG height)
      : stream_(stream), output_(output), rows_(width), height_(height) {}

 protected:
  std::size_t ReadData(std::uint8_t* buffer, std::size_t size) override {
    return kw::filter::ReadCodedData(stream_, buffer, size);
  }

  bool WriteChanges(const std::int32_t* positions, std::int32_t count) override {
    // A row the engine refuses does not stop the image.
    rows_.Add(output_, line_, std::span(positions, static_cast<std::size_t>(count)));
    // False ends Decode with kStopped; as refused rows are ignored, only Progress can stop the
    // image from here. line_ is the row just added, counted from 0.
    return output_.Progress(line_++, height_);
  }

 private:
  IStream* stream_;
  kw::filter::RasterOutput& output_;
  kw::filter::RunListRows rows_;
  LONG height_;
  LONG line_ = 0;
};

}  // namespace

// Sets the fields before it judges them, so after false they hold the refused values. A
// compression over 2 has to be refused here because the later switches take whatever is not Group
// 3 or 4 as RNL. The data offset is left to LongEnough.
bool GtxHeader::Parse(std::span<const BYTE, kSize> b) {
  compression = b[4];
  dataOffset = LoadU32BE(&b[10]);
  dpiX = LoadU32BE(&b[18]);
  dpiY = LoadU32BE(&b[22]);
  height = LoadU32BE(&b[26]);
  width = LoadU32BE(&b[30]);
  fillOrder = b[54];
  return std::memcmp(b.data(), "GTX ", 4) == 0 && compression <= kGroup4 && width != 0 && height != 0;
}

std::string_view GtxHeader::CompressionText() const {
  switch (compression) {
    case kGroup3: return "CCITT Group 3";
    case kGroup4: return "CCITT Group 4";
    default: return "RNL";
  }
}

int GtxHeader::DecoderFillOrder() const { return fillOrder == 1 ? kw::ccitt::kFillOrderReversed : 1; }

HRESULT CKwImportGTX::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, GtxHeader::kSize);
  if (FAILED(in.Seek(0))) return E_FAIL;
  // Bytes past the end of a short file stay 0: a file cut before the width fails in Parse, one cut
  // right after it gets fill order 0.
  BYTE bytes[GtxHeader::kSize] = {};
  for (BYTE& byte : bytes) {
    if (!in.ReadByte(byte)) break;
  }
  return header_.Parse(bytes) ? S_OK : E_FAIL;
}

HRESULT CKwImportGTX::PutLoadAttributes(IKwContainer* page) const {
  HRESULT hr = kw::filter::PutAttribute(page, "Compression", kw::Variant(header_.CompressionText()), 2);
  // The horizontal resolution alone decides for both: with dpiX 0 a known dpiY is not put on the
  // page, though CreateStorage still gets it.
  if (SUCCEEDED(hr) && header_.dpiX != 0) {
    hr = kw::filter::PutAttribute(page, "LpiX", kw::Variant(double(header_.dpiX)), 0);
    if (SUCCEEDED(hr)) {
      hr = kw::filter::PutAttribute(page, "LpiY", kw::Variant(double(header_.dpiY)), 0);
    }
  }
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page, "BitsPerPixel", kw::Variant(LONG{1}), 2);
  return hr;
}

// Tests the least the data needs, so true does not mean that the data is complete. Four bytes
// allow one RNL row, 32 Group 4 lines, or 32 / 12 + 1 = 3 Group 3 lines. The offset is compared
// first because size - dataOffset is unsigned and would wrap.
bool CKwImportGTX::LongEnough(IStream* stream) const {
  const std::uint64_t size = kw::filter::StreamSize(stream);
  if (size < header_.dataOffset) return false;
  const std::uint64_t bytes = size - header_.dataOffset;
  switch (header_.compression) {
    case GtxHeader::kGroup3: return header_.height <= bytes * 8 / kEolBits + 1;
    case GtxHeader::kGroup4: return header_.height <= bytes * 8;  // at least a bit a line
    default: return header_.height <= bytes / 4;                  // at least a pair a row
  }
}

HRESULT CKwImportGTX::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  if (HRESULT hr = PutLoadAttributes(page); FAILED(hr)) return hr;
  // Has to come before the LONG casts below: a height of 0x80000000 would turn negative.
  if (header_.width > std::uint32_t(kw::ccitt::kMaxLineWidth) ||
      header_.height > std::uint32_t(std::numeric_limits<LONG>::max())) {
    return Fail(E_FAIL, "The GTX image is larger than this reader takes");
  }
  if (!LongEnough(stream)) return Fail(E_FAIL, "The GTX file is too short for its image");
  if (HRESULT hr = output.CreateStorage(LONG(header_.width), LONG(header_.height), 1, ClampToLong(header_.dpiX),
                                        ClampToLong(header_.dpiY), header_.CompressionText(), 0, nullptr);
      FAILED(hr)) {
    return hr;
  }
  LARGE_INTEGER data{LONGLONG{header_.dataOffset}};
  if (FAILED(stream->Seek(data, STREAM_SEEK_SET, nullptr))) {
    return Fail(E_FAIL, "The GTX image data cannot be reached");
  }
  switch (header_.compression) {
    case GtxHeader::kGroup3: return DecodeG3(stream, output);
    case GtxHeader::kGroup4: return DecodeG4(stream, output);
    default: return DecodeRnl(stream, output);
  }
}

HRESULT CKwImportGTX::DecodeRnl(IStream* stream, kw::filter::RasterOutput& output) {
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  const LONG width = LONG(header_.width);
  const LONG height = LONG(header_.height);
  kw::filter::RunListRows rows(width);
  std::vector<std::int32_t> list;
  for (LONG row = 0; row < height; ++row) {
    list.clear();
    for (;;) {
      // (end, length): a set run of the length ending just before end; bit 15 of the length
      // marks the row's last pair.
      BYTE pair[4];
      if (!in.Read(pair)) return Fail(E_FAIL, "The GTX run lists end before the last row");
      const std::uint16_t end = LoadU16BE(pair);
      const std::uint16_t length = LoadU16BE(pair + 2);
      // A run may end at the width (its last pixel is the row's last); runs past it and the
      // row-end mark add nothing.
      if (end != kRnlRowEnd && end <= width && list.size() < kMaxRnlPositions) {
        // The start is end - length, held at 0: (100, 30) gives 70 to 100, (20, 30) gives 0 to 20.
        // Runs keep the file's order. Once the list is full, further pairs are still read up to
        // the row's last, or the next row would begin in the middle of this one.
        list.push_back(end - std::min<std::int32_t>(end, length & ~kRnlLastPair));
        list.push_back(end);
      }
      // Also reached by a pair that added nothing, so a dropped run with bit 15 set still ends its
      // row.
      if (end == kRnlRowEnd || (length & kRnlLastPair) != 0) break;
    }
    rows.Add(output, row, list);  // a refused row does not stop the image
    if (!output.Progress(row, height)) return S_OK;
  }
  return S_OK;
}

HRESULT CKwImportGTX::DecodeG3(IStream* stream, kw::filter::RasterOutput& output) {
  GtxG3Decoder decoder(stream, output, LONG(header_.width), LONG(header_.height));
  switch (decoder.Decode(LONG(header_.width), LONG(header_.height), header_.DecoderFillOrder())) {
    case CCITTG3Dec::Result::kComplete:
    case CCITTG3Dec::Result::kStopped: return S_OK;
    case CCITTG3Dec::Result::kEndOfData: return Fail(E_FAIL, "The GTX Group 3 data ends before the last line");
    default: return Fail(E_FAIL, "The GTX Group 3 image cannot be decoded");
  }
}

HRESULT CKwImportGTX::DecodeG4(IStream* stream, kw::filter::RasterOutput& output) {
  myCCITTG4Dec decoder(stream, output, LONG(header_.width), LONG(header_.height));
  // An end-of-block code before the last line counts as success and leaves the rows that came;
  // data that runs out without one is a failure.
  switch (decoder.Run(header_.DecoderFillOrder())) {
    case CCITTG4Dec::Result::kComplete:
    case CCITTG4Dec::Result::kEndOfBlock:
    case CCITTG4Dec::Result::kStopped:  // aborted, or the engine refused a row
      return S_OK;
    case CCITTG4Dec::Result::kEndOfData: return Fail(E_FAIL, "The GTX Group 4 data ends before the last line");
    default: return Fail(E_FAIL, "The GTX Group 4 image cannot be decoded");
  }
}
