/*
 * Reads a drawing made of 14-byte records and replays it as calls on a vector block. OpenDrawing
 * accepts or refuses the stream by its first record and notes the stream's size, which the later
 * load needs for its progress percentages. LoadDrawing then creates the block on the page and runs
 * one Drawing pass over it: header, colour definitions, then drawing records until the end record,
 * the end of the data, an abort or a failing block call. The colour table belongs to the filter
 * and outlives the pass, while the current point and the point buffer live in the pass.
 */
#include "Filters/Vector/KwImport_VEC/KwImportVEC.h"

#include <vector>

#include "Common/Geometry.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Platform/Com/Variant.h"

namespace {

// Three 32-bit reals and a 16-bit code: 3 x 4 + 2.
constexpr std::size_t kRecordBytes = 14;
constexpr std::size_t kWindowBytes = 2048;
// LoadDrawing stores the same factor on the page as OriginalScaling, so the two must change
// together.
constexpr float kDrawingScale = 100;

// Record codes.
constexpr std::int16_t kHeader = -32000;
// A definition is a pair of records: this one has the index in x, and the kColorValues record
// after it has red, green and blue in x, y and f.
constexpr std::int16_t kColorIndex = -15;
constexpr std::int16_t kColorValues = -16;
constexpr std::int16_t kEndOfColors = -32766;
constexpr std::int16_t kSelectColor = -11;
// Ends the colour definitions; as a drawing record it has no effect.
constexpr std::int16_t kEndsColors = -12;
constexpr std::int16_t kMove = 0;
constexpr std::int16_t kLine = 1;
constexpr std::int16_t kPolyline = -50;
constexpr std::int16_t kPolylineContinuation = -51;
constexpr std::int16_t kEndOfDrawing = -32767;

// What x, y and f mean depends on the code: a point, a colour index in x, colour values, or a
// point count in f.
struct Record {
  float x = 0, y = 0, f = 0;
  std::int16_t code = 0;
};

constexpr std::array<std::array<LONG, 3>, 16> kDefaultColors = {{
    {0, 0, 0},
    {255, 255, 255},
    {255, 0, 0},
    {0, 255, 64},
    {0, 0, 255},
    {255, 255, 0},
    {0, 255, 255},
    {255, 0, 255},
    {128, 128, 128},
    {192, 192, 192},
    {128, 0, 0},
    {0, 128, 0},
    {0, 64, 128},
    {128, 128, 0},
    {128, 0, 128},
    {0, 128, 128},
}};

// Both bounds are inclusive, and a NaN fails the comparisons.
bool IsHeader(const Record& record) { return record.code == kHeader && record.x >= 100.0f && record.x <= 519.9f; }

// A drawing coordinate in block units, truncated toward zero.
LONG Scaled(float value) { return kw::TruncateToInt(double(value * kDrawingScale)); }

}  // namespace

// One pass over the records of a drawing into a vector block.
class CKwImportVEC::Drawing {
 public:
  Drawing(CKwImportVEC& filter, IStream* stream, IKwVectorBlock* block)
      : filter_(filter), in_(stream, kWindowBytes), block_(block) {}

  // Reads the drawing; a failing block call ends it with its result. E_FAIL when the first
  // record is not the header.
  HRESULT Read() {
    Record record;
    // OpenDrawing has already read from this stream, so the pass goes back to the start.
    if (FAILED(in_.Seek(0)) || !Next(record) || record.code != kHeader) return E_FAIL;
    // The record that ended the definitions may itself be a move or a colour selection, so the
    // loop draws it before reading another.
    record = ColorDefinitions(record);
    const std::uint64_t total = filter_.fileSize_ / kRecordBytes;
    LONG lastProgress = -1;
    while (!atEnd_ && !filter_.Aborted()) {
      if (HRESULT hr = Draw(record); FAILED(hr)) return hr;
      const LONG progress = kw::filter::ProgressPercent(recordsRead_, total);
      if (progress != lastProgress) {
        filter_.FireProgress(progress);
        lastProgress = progress;
      }
      // Draw may have reached the end. If this read fails, the loop stops before the partly filled
      // record could be drawn.
      if (!atEnd_) Next(record);
    }
    return S_OK;
  }

 private:
  // The next whole record; false (and the end of the data reached) when none is left.
  bool Next(Record& record) {
    ++recordsRead_;
    if (in_.ReadF32LE(record.x) && in_.ReadF32LE(record.y) && in_.ReadF32LE(record.f) && in_.ReadI16LE(record.code)) {
      return true;
    }
    atEnd_ = true;
    return false;
  }

  // Reads the colour definitions that follow the header; returns the record that ends them.
  Record ColorDefinitions(Record record) {
    for (std::size_t i = 0; i < kDefaultColors.size(); ++i) {
      const auto& [red, green, blue] = kDefaultColors[i];
      filter_.colors_[i] = {red, green, blue};
    }
    if (record.code == kEndOfColors) return record;
    while (Next(record)) {
      // A line is not among these codes, so lines that come before the first of them are passed
      // over.
      if (record.code == kEndsColors || record.code == kSelectColor || record.code == kMove) {
        return record;
      }
      if (record.code == kColorIndex) {
        const int index = kw::TruncateToInt(record.x);
        if (!Next(record)) break;
        // An index outside the table drops the definition, but its value record has been consumed
        // all the same.
        if (record.code == kColorValues && index >= 0 && index <= 255) {
          filter_.colors_[std::size_t(index)] = {kw::TruncateToInt(record.x), kw::TruncateToInt(record.y),
                                                 kw::TruncateToInt(record.f)};
        }
      }
      // Also catches an end record that stood where the colour values were expected.
      if (record.code == kEndOfColors) return record;
    }
    return record;
  }

  // Carries out one record. Codes without a case have no effect.
  HRESULT Draw(const Record& record) {
    switch (record.code) {
      case kEndOfDrawing: atEnd_ = true; return S_OK;
      case kMove:
        x_ = record.x;
        y_ = record.y;
        return S_OK;
      case kLine: {
        // The current point is kept in drawing units and scaled for each call, so truncation does
        // not add up along a chain of lines.
        const HRESULT hr = block_->AppendLine(Scaled(x_), Scaled(y_), Scaled(record.x), Scaled(record.y));
        x_ = record.x;
        y_ = record.y;
        return hr;
      }
      case kSelectColor: {
        const int index = kw::TruncateToInt(record.x);
        if (index < 0 || index > 255) return S_OK;  // outside the table: no colour change
        const Rgb& c = filter_.colors_[std::size_t(index)];
        HRESULT hr = block_->AppendDrawColor1(c.red, c.green, c.blue);
        if (SUCCEEDED(hr)) hr = block_->AppendFillColor1(c.red, c.green, c.blue);
        return hr;
      }
      case kPolyline: return Polyline(kw::TruncateToInt(record.f), record);
      default: return S_OK;
    }
  }

  // A filled polygon of the point records that follow (at most `announced`), then the records
  // that continue the polyline up to the one that ends it, which is consumed.
  HRESULT Polyline(int announced, Record record) {
    points_.clear();
    // The announced count is only an upper limit: the first record that is not a move ends the
    // points early, and zero or less reads none.
    for (int i = 0; i < announced; ++i) {
      if (!Next(record)) break;
      if (record.code != kMove) break;
      points_.push_back(Scaled(record.x));
      points_.push_back(Scaled(record.y));
    }
    HRESULT hr = S_OK;
    const std::size_t count = points_.size() / 2;
    // Fewer than three points draw nothing, but their records are still consumed.
    if (count > 2) hr = block_->AppendPolygon(LONG(count), points_.data(), TRUE);
    // After a full count, record is the last point, so reading goes on past surplus points and
    // continuations. The first record of another code is swallowed, even a colour selection. If no
    // points were announced, record is still the kPolyline one and nothing more is read. The
    // atEnd_ test is needed because a failed read can leave the old code in place.
    while (!atEnd_ && (record.code == kMove || record.code == kPolylineContinuation)) {
      Next(record);
    }
    return hr;
  }

  CKwImportVEC& filter_;
  kw::filter::StreamReader in_;
  IKwVectorBlock* block_;
  std::uint64_t recordsRead_ = 0;
  bool atEnd_ = false;
  float x_ = 0, y_ = 0;  // the current point
  std::vector<LONG> points_;
};

HRESULT CKwImportVEC::OpenDrawing(IKwFilters* /*filters*/) {
  kw::filter::StreamReader in(document_.Stream(), kRecordBytes);
  Record first;
  if (FAILED(in.Seek(0)) || !in.ReadF32LE(first.x) || !in.ReadF32LE(first.y) || !in.ReadF32LE(first.f) ||
      !in.ReadI16LE(first.code) || !IsHeader(first)) {
    return E_FAIL;
  }
  fileSize_ = kw::filter::StreamSize(document_.Stream());
  return CreateDrawingContents("Data Design Systems VEC");
}

HRESULT CKwImportVEC::LoadDrawing(IKwContainer* page) {
  kw::ComPtr<IKwVectorBlock> block;
  if (FAILED(kw::filter::CreateBlock(page, KW_VECTOR_BLOCK, block))) return E_FAIL;
  ResetAbort();
  if (HRESULT hr = Drawing(*this, document_.Stream(), block.Get()).Read(); FAILED(hr)) {
    return hr == E_FAIL ? Fail(E_FAIL, "The VEC drawing has no header record") : hr;
  }
  // An aborted pass returns S_OK, so it has to be told apart here, before the page is given its
  // scale and completed.
  if (Aborted()) return E_ABORT;
  if (HRESULT hr = kw::filter::PutAttribute(page, "OriginalScaling", kw::Variant(100.0), 2); FAILED(hr)) {
    return hr;
  }
  return kw::filter::EndPageLoad(page, block.Get());
}
