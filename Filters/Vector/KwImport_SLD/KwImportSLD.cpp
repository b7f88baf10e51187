#include "Filters/Vector/KwImport_SLD/KwImportSLD.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Filters/Framework/KwColorIndexPalette.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/ByteFields.h"

namespace {

constexpr std::size_t kHeaderBytes = 31;
constexpr std::size_t kAspectOffset = 23;
// Level 2 slides store the screen's aspect ratio times this as a 32-bit integer.
constexpr double kAspectUnit = 10'000'000.0;
// Dots whose width and height differ by less than this part are square.
constexpr double kSquareDots = 0.005;
// The colour that is white on AutoCAD's dark screen.
constexpr BYTE kScreenWhite = 7;
constexpr std::size_t kSignatureBytes = 17;
constexpr std::string_view kSignature = "AutoCAD Slide";
constexpr std::size_t kInputBufferBytes = 2048;
constexpr std::uint32_t kRecordsPerProgress = 128;

// Record kinds, by the high byte of a record's first word (below 0xFB: a vector).
constexpr BYTE kOffsetVector = 0xFB;
constexpr BYTE kEndOfSlide = 0xFC;
constexpr BYTE kSolidFill = 0xFD;
constexpr BYTE kCommonEndpoint = 0xFE;
constexpr BYTE kNewColor = 0xFF;

// A point moved by a signed byte offset, kept inside the range of a coordinate.
LONG Moved(LONG coordinate, int offset) {
  const std::int64_t moved = std::int64_t{coordinate} + offset;
  return static_cast<LONG>(
      std::clamp<std::int64_t>(moved, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// The screen's width over its height: a double in level 1 slides, an integer in later ones
// (both least significant byte first); nothing for a value that is no plausible ratio.
std::optional<double> ScreenAspect(BYTE level, std::span<const BYTE, kHeaderBytes> header) {
  const BYTE* at = header.data() + kAspectOffset;
  double aspect = 0;
  if (level == 1) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | at[i];
    aspect = std::bit_cast<double>(bits);
  } else {
    aspect = kw::LoadU32LE(at) / kAspectUnit;
  }
  if (!std::isfinite(aspect) || aspect < 0.01 || aspect > 100) return std::nullopt;
  return aspect;
}

LONG Scaled(LONG value, double scale) {
  return static_cast<LONG>(std::clamp(std::round(value * scale), double(std::numeric_limits<LONG>::min()),
                                      double(std::numeric_limits<LONG>::max())));
}

bool ReadSigned(kw::filter::StreamReader& in, int& value) {
  BYTE byte = 0;
  if (!in.ReadByte(byte)) return false;
  value = static_cast<std::int8_t>(byte);
  return true;
}

}  // namespace

HRESULT CKwImportSLD::OpenDrawing(IKwFilters* /*filters*/) {
  kw::filter::StreamReader in(document_.Stream(), kHeaderBytes);
  BYTE header[kHeaderBytes];
  if (FAILED(in.Seek(0)) || !in.Read(header)) return E_FAIL;
  const std::string_view signature(reinterpret_cast<const char*>(header), kSignatureBytes);
  if (signature.find(kSignature) == std::string_view::npos) return E_FAIL;
  level_ = header[18];
  const std::uint16_t highX = kw::LoadU16LE(header + 19);
  const std::uint16_t highY = kw::LoadU16LE(header + 21);
  scaleX_ = scaleY_ = 1;
  if (const std::optional<double> aspect = ScreenAspect(level_, header); aspect && highX > 0 && highY > 0) {
    // Square dots, within the precision screens record their ratio with, are left as they are.
    const double dotAspect = *aspect * highY / highX;
    if (dotAspect > 1 + kSquareDots) {
      scaleX_ = dotAspect;
    } else if (dotAspect < 1 - kSquareDots) {
      scaleY_ = 1 / dotAspect;
    }
  }
  fileSize_ = kw::filter::StreamSize(document_.Stream());
  return CreateDrawingContents(kSignature);
}

HRESULT CKwImportSLD::LoadDrawing(IKwContainer* page) {
  kw::filter::StreamReader in(document_.Stream(), kInputBufferBytes);
  if (FAILED(in.Seek(level_ == 1 ? 34 : kHeaderBytes))) return E_FAIL;
  kw::ComPtr<IKwVectorBlock> block;
  if (FAILED(kw::filter::CreateBlock(page, KW_VECTOR_BLOCK, block))) return E_FAIL;

  Ending ending = Ending::kEndOfData;
  if (HRESULT hr = ReadRecords(in, block.Get(), ending); FAILED(hr)) return hr;
  if (ending == Ending::kAborted) return E_ABORT;
  if (ending == Ending::kEndOfData) {
    return Fail(E_FAIL, "The slide ends before its end-of-slide record");
  }
  const HRESULT hr = block->EndObject();
  if (FAILED(hr)) return hr;
  if (HRESULT put = kw::filter::PutAttribute(page, "Loaded", kw::Variant(true), 2); FAILED(put)) {
    return put;
  }
  return hr;
}

HRESULT CKwImportSLD::ReadRecords(kw::filter::StreamReader& in, IKwVectorBlock* block, Ending& ending) {
  ResetAbort();
  LONG lastX = 0;
  LONG lastY = 0;
  for (std::uint32_t records = 1;; ++records) {
    if (records % kRecordsPerProgress == 0) {
      if (!FireProgress(kw::filter::ProgressPercent(in.BytesFetched(), fileSize_))) {
        ending = Ending::kAborted;
        return S_OK;
      }
    }
    std::int16_t word = 0;
    if (!in.ReadI16LE(word)) {
      ending = Ending::kEndOfData;
      return S_OK;
    }
    const BYTE kind = static_cast<BYTE>(static_cast<std::uint16_t>(word) >> 8);
    const int low = static_cast<std::int8_t>(word & 0xFF);
    HRESULT hr = S_OK;
    switch (kind) {
      case kOffsetVector: {
        int dy0 = 0, dx1 = 0, dy1 = 0;
        if (!ReadSigned(in, dy0) || !ReadSigned(in, dx1) || !ReadSigned(in, dy1)) {
          ending = Ending::kEndOfData;
          return S_OK;
        }
        hr = AppendLine(block, Moved(lastX, low), Moved(lastY, dy0), Moved(lastX, dx1), Moved(lastY, dy1));
        lastX = Moved(lastX, low);
        lastY = Moved(lastY, dy0);
        break;
      }
      case kEndOfSlide: ending = Ending::kEndOfSlide; return S_OK;
      case kSolidFill: {
        std::int16_t count = 0, y = 0;
        if (!in.ReadI16LE(count) || !in.ReadI16LE(y)) {
          ending = Ending::kEndOfData;
          return S_OK;
        }
        // A fill starts with a negative y; the record closing it (x 0) and strays do nothing.
        if (y < 0 && count > 0 && !ReadSolidFill(in, block, count, hr)) {
          ending = Ending::kEndOfData;
          return S_OK;
        }
        break;
      }
      case kCommonEndpoint: {
        int dy = 0;
        if (!ReadSigned(in, dy)) {
          ending = Ending::kEndOfData;
          return S_OK;
        }
        hr = AppendLine(block, lastX, lastY, Moved(lastX, low), Moved(lastY, dy));
        lastX = Moved(lastX, low);
        lastY = Moved(lastY, dy);
        break;
      }
      case kNewColor: {
        const BYTE index = static_cast<BYTE>(low);
        const kw::filter::PaletteColor& color =
            index == kScreenWhite ? kw::filter::ColorIndexPalette[0] : kw::filter::ColorIndexPalette[index];
        hr = block->AppendDrawColor1(color.red, color.green, color.blue);
        if (SUCCEEDED(hr)) hr = block->AppendFillColor1(color.red, color.green, color.blue);
        break;
      }
      default: {  // a vector: from-x, from-y, to-x, to-y
        std::int16_t fromY = 0, toX = 0, toY = 0;
        if (!in.ReadI16LE(fromY) || !in.ReadI16LE(toX) || !in.ReadI16LE(toY)) {
          ending = Ending::kEndOfData;
          return S_OK;
        }
        hr = AppendLine(block, word, fromY, toX, toY);
        lastX = word;
        lastY = fromY;
        break;
      }
    }
    if (FAILED(hr)) return hr;
  }
}

bool CKwImportSLD::ReadSolidFill(kw::filter::StreamReader& in, IKwVectorBlock* block, std::int16_t count, HRESULT& hr) {
  // Each vertex is a record of its own: a word that is not looked at, then x and y.
  std::vector<LONG> vertices;
  vertices.reserve(2 * static_cast<std::size_t>(count));
  for (std::int16_t i = 0; i < count; ++i) {
    std::int16_t record = 0, x = 0, y = 0;
    if (!in.ReadI16LE(record) || !in.ReadI16LE(x) || !in.ReadI16LE(y)) return false;
    vertices.push_back(ScaledX(x));
    vertices.push_back(ScaledY(y));
  }
  hr = block->AppendPolygon(count, vertices.data(), 1);
  return true;
}

HRESULT CKwImportSLD::AppendLine(IKwVectorBlock* block, LONG fromX, LONG fromY, LONG toX, LONG toY) const {
  return block->AppendLine(ScaledX(fromX), ScaledY(fromY), ScaledX(toX), ScaledY(toY));
}

LONG CKwImportSLD::ScaledX(LONG x) const { return scaleX_ == 1 ? x : Scaled(x, scaleX_); }
LONG CKwImportSLD::ScaledY(LONG y) const { return scaleY_ == 1 ? y : Scaled(y, scaleY_); }
