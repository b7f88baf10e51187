#include "Filters/Vector/KwImport_RND/KwImportRND.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "Common/Geometry.h"
#include "Common/Text.h"
#include "Platform/Com/Variant.h"

namespace {

constexpr std::string_view kSignature = "AutoShade Rendering Slide";
constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kInputBufferBytes = 2048;

// Record types.
constexpr BYTE kColor = 8;
constexpr BYTE kPolyline = 10;
constexpr BYTE kSkipped50 = 12;
constexpr BYTE kShadedPolygon = 13;
constexpr BYTE kSpan = 14;

// A colour component scaled from 0..maximum to 0..255, kept to its low 8 bits. A maximum of 0
// leaves the component as it is.
BYTE ScaledComponent(std::uint16_t value, std::int16_t maximum) {
  const int scaled = maximum == 0 ? value : value * 255 / maximum;
  return static_cast<BYTE>(scaled & 0xFF);
}

// A shade component: trunc(component * factor * 255), kept to its low 8 bits.
BYTE ShadeComponent(double component, double factor) {
  return static_cast<BYTE>(kw::TruncateToInt(component * factor * 255) & 0xFF);
}

}  // namespace

// Reads the records of one slide into a vector block. Reading ends at the end of the data, after
// a sink asked to stop, or with the failure of a block call.
class CKwImportRND::Records {
 public:
  Records(CKwImportRND& filter, IStream* stream, IKwVectorBlock* block, const BYTE* header)
      : filter_(filter),
        in_(stream, kInputBufferBytes),
        block_(block),
        spansDrawn_((header[116] | header[117] << 8) != 0),
        colorMaximum_(static_cast<std::int16_t>(header[118] | header[119] << 8)) {}

  HRESULT ReadAll() {
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) && !filter_.Aborted()) {
      BYTE type = 0;
      if (!Byte(type)) break;
      hr = Record(type);
      if (in_.AtEnd()) break;  // the record was cut short
    }
    return hr;
  }

 private:
  // Each read that made the reader fetch another buffer from the stream fires Progress with the
  // bytes fetched so far against the file size.
  template <class Read>
  bool Fetched(Read&& read) {
    const std::uint64_t before = in_.BytesFetched();
    const bool ok = read();
    if (in_.BytesFetched() != before) {
      filter_.FireProgress(kw::filter::ProgressPercent(in_.BytesFetched(), filter_.fileSize_));
    }
    return ok;
  }
  bool Byte(BYTE& value) {
    return Fetched([&] { return in_.ReadByte(value); });
  }
  bool U16(std::uint16_t& value) {
    return Fetched([&] { return in_.ReadU16LE(value); });
  }
  bool I16(std::int16_t& value) {
    return Fetched([&] { return in_.ReadI16LE(value); });
  }
  bool F64(double& value) {
    return Fetched([&] { return in_.ReadF64LE(value); });
  }
  bool Skip(std::uint64_t count) {
    return Fetched([&] { return in_.Skip(count); });
  }
  // n points of int16 x, y.
  bool Points(std::uint16_t n, std::vector<LONG>& points) {
    points.resize(2 * std::size_t{n});
    for (LONG& coordinate : points) {
      std::int16_t value = 0;
      if (!I16(value)) return false;
      coordinate = value;
    }
    return true;
  }

  HRESULT Record(BYTE type) {
    switch (type) {
      case kColor: return ColorRecord();
      case kPolyline: return PolylineRecord();
      case kSkipped50: Skip(50); return S_OK;
      case kShadedPolygon: return ShadedPolygonRecord();
      case kSpan: return spansDrawn_ ? SpanRecord() : SkippedSpanRecord();
      default: return S_OK;  // the type byte alone
    }
  }

  HRESULT ColorRecord() {
    std::uint16_t index = 0, red = 0, green = 0, blue = 0;
    if (!U16(index) || !U16(red) || !U16(green) || !U16(blue)) return S_OK;
    if (index < filter_.colors_.size()) {
      filter_.colors_[index] = {ScaledComponent(red, colorMaximum_), ScaledComponent(green, colorMaximum_),
                                ScaledComponent(blue, colorMaximum_)};
    }
    return S_OK;
  }

  // Indexes beyond the table draw in black.
  Rgb TableColor(std::uint16_t index) const { return index < filter_.colors_.size() ? filter_.colors_[index] : Rgb{}; }

  HRESULT PolylineRecord() {
    std::uint16_t index = 0, n = 0;
    if (!Skip(2) || !U16(index) || !Skip(2) || !U16(n) || !Points(n, points_)) return S_OK;
    if (n == 0) return S_OK;
    return Draw(TableColor(index), n);
  }

  HRESULT ShadedPolygonRecord() {
    double red = 0, green = 0, blue = 0, factor = 0;
    std::uint16_t n = 0;
    if (!Skip(2 + 24) || !F64(red) || !F64(green) || !F64(blue) || !F64(factor) || !U16(n) || !Points(n, points_) ||
        !Skip(8 * std::uint64_t{n})) {
      return S_OK;
    }
    const Rgb color{ShadeComponent(red, factor), ShadeComponent(green, factor), ShadeComponent(blue, factor)};
    return Draw(color, n);
  }

  HRESULT SpanRecord() {
    std::int16_t x = 0, y = 0, length = 0;
    BYTE index = 0;
    if (!I16(x) || !I16(y) || !I16(length) || !Skip(2) || !Byte(index)) return S_OK;
    HRESULT hr = Colors(TableColor(index));
    if (SUCCEEDED(hr)) hr = block_->AppendRectangle(x, y, LONG{x} + length, LONG{y} + 1, TRUE);
    return hr;
  }

  HRESULT SkippedSpanRecord() {
    std::uint16_t length = 0;
    if (Skip(6) && U16(length)) Skip(length);
    return S_OK;
  }

  HRESULT Colors(const Rgb& color) {
    HRESULT hr = block_->AppendDrawColor1(color.red, color.green, color.blue);
    if (SUCCEEDED(hr)) hr = block_->AppendFillColor1(color.red, color.green, color.blue);
    return hr;
  }

  // One point, one line, or a filled polygon (also of no points) of the points read.
  HRESULT Draw(const Rgb& color, std::uint16_t n) {
    HRESULT hr = Colors(color);
    if (FAILED(hr)) return hr;
    const std::vector<LONG>& p = points_;
    if (n == 1) return block_->AppendPoint(p[0], p[1]);
    if (n == 2) return block_->AppendLine(p[0], p[1], p[2], p[3]);
    return block_->AppendPolygon(n, points_.data(), TRUE);
  }

  CKwImportRND& filter_;
  kw::filter::StreamReader in_;
  IKwVectorBlock* block_;
  bool spansDrawn_;
  std::int16_t colorMaximum_;
  std::vector<LONG> points_;
};

HRESULT CKwImportRND::OpenDrawing(IKwFilters* /*filters*/) {
  kw::filter::StreamReader in(document_.Stream(), kSignature.size());
  BYTE signature[kSignature.size()];
  if (FAILED(in.Seek(0)) || !in.Read(signature)) return E_FAIL;
  if (!kw::EqualsIgnoringCase(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature),
                              kSignature)) {
    return E_FAIL;
  }
  fileSize_ = kw::filter::StreamSize(document_.Stream());
  return CreateDrawingContents("AutoShade Render");
}

HRESULT CKwImportRND::LoadDrawing(IKwContainer* page) {
  kw::ComPtr<IKwVectorBlock> block;
  if (FAILED(kw::filter::CreateBlock(page, KW_VECTOR_BLOCK, block))) return E_FAIL;

  // The header comes straight from the stream; the records through the reader's buffer. A slide
  // too short for its header has no records.
  IStream* stream = document_.Stream();
  BYTE header[kHeaderBytes] = {};
  ULONG read = 0;
  if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr)) ||
      FAILED(stream->Read(header, sizeof header, &read))) {
    return Fail(E_FAIL, "The rendering slide cannot be read");
  }
  ResetAbort();
  if (read == sizeof header) {
    if (HRESULT hr = Records(*this, stream, block.Get(), header).ReadAll(); FAILED(hr)) return hr;
  }
  if (Aborted()) return E_ABORT;
  return kw::filter::EndPageLoad(page, block.Get());
}
