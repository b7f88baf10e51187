/*
 * Reads a VC5 drawing record by record and sends its shapes to a vector block. Read checks the
 * signature and header, then ParseRecords fetches records of a type byte, a length and a body, and
 * DrawRecord hands each body on by its type. Layer and block records only fill tables, so they
 * take effect for the records after them. An insert seeks back to its block's first record, runs
 * ParseRecords again with a Placement and returns, for which position_ has to follow the stream.
 * Attributes go out before their shape, and the first failed call on the block ends the pass.
 */
#include "Filters/Vector/KwImport_VC5/Vc5Drawing.h"

#include <algorithm>
#include <cmath>

#include "Common/Geometry.h"
#include "Filters/Framework/KwColorIndexPalette.h"
#include "Filters/Vector/KwImport_VC5/ByteCursor.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/SafePath.h"

namespace kw::vc5 {

namespace {

// Record types.
constexpr std::uint8_t kPoint = 0, kLine = 1, kArc = 2, kCircle = 3, kPolyline = 4, kPolygon = 5, kText = 6,
                       kShxText = 7, kRectangle = 9, kInsert = 10, kLayer = 252, kBlockDefinition = 253,
                       kBlockEnd = 254;

constexpr std::uint8_t kSignature[3] = {0x01, 0x05, 0xFB};
constexpr std::uint32_t kMaxHeaderBytes = 4096;
constexpr std::uint32_t kMaxBodyBytes = 4096;
// Eight bytes of flip height starting at offset 36 make 44.
constexpr std::size_t kHeaderFieldBytes = 44;  // up to the flip height
constexpr std::size_t kMaxTableEntries = 256;
constexpr std::uint32_t kRecordsPerProgress = 128;
// Block inserts read their block's records again; these bound the work of a whole drawing.
constexpr std::uint64_t kMaxRecordsRead = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxBytesRead = std::uint64_t{1} << 30;
constexpr std::size_t kReadBufferBytes = 64 * 1024;

// Style word bits.
constexpr std::uint32_t kStartArrow = 0x01, kEndArrow = 0x02;
constexpr std::uint32_t kLineStyleBits = 0x1C, kLayerLineStyle = 0x18;
constexpr std::uint32_t kColorBlock = 0x40;
// Colour-block kinds.
constexpr std::uint8_t kFillColor = 1, kHatching = 2;
constexpr std::uint8_t kInsertColorBlock = 3;
// Three doubles and one byte, the hatching that InsertBlock reads field by field: 3 * 8 + 1.
constexpr std::size_t kHatchBytes = 25;
constexpr std::size_t kUnreadTailBytes = 32;
// A colour with this bit takes its layer's colour.
constexpr std::uint32_t kLayerColor = 0x10000000;

constexpr double kFullTurn = 6.2831853072;
constexpr double kDegreesPerChord = 6;
constexpr double kArrowLength = 78.74015748031496;
// Radians: 22.5 degrees to either side of the line for a head at its start, and 157.5 degrees for
// one at its end, where the sides point back along the line.
constexpr double kArrowSpread = 0.39269908125;
constexpr double kArrowBack = 2.74889356875;
constexpr double kShxWidthFactor = 0.85;
constexpr double kRadiansPerDegree = 0.01745329252;
constexpr char kFallbackShxFont[] = "STANDARD.SHX";
constexpr int kTrueTypeCellHeight = 96;
constexpr double kScreenPixelsPerPoint = 96 / 72.0;
constexpr std::uint32_t kBold = 0x80000000, kItalic = 0x20000000;

// Takes the bits in place, unshifted. Values without a case of their own, such as 0, 20 and 24,
// give style 0.
LONG LineStyleOfBits(std::uint32_t bits) {
  switch (bits) {
    case 4: return 1;
    case 8: return 3;
    case 12: return 4;
    case 16: return 2;
    default: return 0;
  }
}

// The colour-index pen of a colour: the first palette entry of the same value.
std::optional<int> PenIndexOfColor(std::uint32_t color) {
  for (std::size_t i = 0; i < kw::filter::ColorIndexPalette.size(); ++i) {
    const kw::filter::PaletteColor& entry = kw::filter::ColorIndexPalette[i];
    const std::uint32_t value = entry.red + 256u * entry.green + 65536u * entry.blue;
    if (value == color) return int(i);
  }
  return std::nullopt;
}

// Texts end at their first NUL, as the C strings they were written from.
std::string_view CString(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

// ---- the block's calls ----

// The vector block, keeping the first failure of its calls; after one, nothing more is sent.
class Vc5Drawing::Output {
 public:
  explicit Output(IKwVectorBlock* block) : block_(block) {}

  HRESULT Result() const { return result_; }

  void Layer(LONG layer) {
    if (Ok()) Call(block_->AppendLayer(layer));
  }
  void LineStyle(LONG style) {
    if (Ok()) Call(block_->AppendLineStyle(style));
  }
  void Colors(LONG red, LONG green, LONG blue) {
    if (Ok()) Call(block_->AppendDrawColor1(red, green, blue));
    if (Ok()) Call(block_->AppendFillColor1(red, green, blue));
  }
  void Pen(LONG pen) {
    if (Ok()) Call(block_->AppendPen(pen));
  }
  void LineWidth(LONG width) {
    if (Ok()) Call(block_->AppendLineWidth(width));
  }
  void Line(LONG x1, LONG y1, LONG x2, LONG y2) {
    if (Ok()) Call(block_->AppendLine(x1, y1, x2, y2));
  }
  void Circle(LONG x, LONG y, LONG radius, bool filled) {
    if (Ok()) Call(block_->AppendCircle(x, y, radius, filled ? 1 : 0));
  }
  // Points are x, y pairs.
  void Polygon(std::vector<LONG>& points, bool filled) {
    if (points.empty() || !Ok()) return;
    Call(block_->AppendPolygon(LONG(points.size() / 2), points.data(), filled ? 1 : 0));
  }
  void FilledPolyPolygon(std::vector<LONG>& points, std::vector<LONG>& counts) {
    if (counts.empty() || !Ok()) return;
    Call(block_->AppendPolyPolygon(LONG(counts.size()), counts.data(), LONG(points.size() / 2), points.data(), 1));
  }

 private:
  bool Ok() const { return SUCCEEDED(result_); }
  // Success codes other than S_OK are not kept; a failure stays in result_, which ParseRecords
  // looks at after each record it draws.
  void Call(HRESULT hr) {
    if (FAILED(hr)) result_ = hr;
  }

  IKwVectorBlock* block_;
  HRESULT result_ = S_OK;
};

// Hatch segments become lines of the block.
class Vc5Drawing::HatchOutput final : public CHatchFill {
 public:
  explicit HatchOutput(Output& out) : out_(out) {}

 protected:
  int OutputSegment(LONG x1, LONG y1, LONG x2, LONG y2) override {
    out_.Line(x1, y1, x2, y2);
    return 0;
  }

 private:
  Output& out_;
};

// Shape-font strokes placed at the text's origin and angle.
class Vc5Drawing::ShxText final : public CFontSHX {
 public:
  ShxText(Output& out, double x, double y, double angle)
      : out_(out), x_(x), y_(y), cos_(std::cos(angle)), sin_(std::sin(angle)) {}

 protected:
  // Text coordinates are turned by the angle and shifted to the origin. The pen position stays a
  // double, and truncation happens only when a line goes out.
  void MoveTo(double a, double b) override {
    currentX_ = x_ + a * cos_ - b * sin_;
    currentY_ = y_ + a * sin_ + b * cos_;
  }
  void LineTo(double a, double b) override {
    out_.Line(TruncateToInt(currentX_), TruncateToInt(currentY_), TruncateToInt(x_ + a * cos_ - b * sin_),
              TruncateToInt(y_ + a * sin_ + b * cos_));
  }

 private:
  Output& out_;
  double x_, y_, cos_, sin_;
  double currentX_ = 0, currentY_ = 0;
};

// TrueType glyphs scaled, turned and placed at the line's origin, each a filled poly-polygon.
class Vc5Drawing::TrueTypeLine final : public CFontTTF {
 public:
  TrueTypeLine(FT_FaceRec_* face, Output& out, LONG x, LONG y, double angle, double scale)
      : CFontTTF(face, kTrueTypeCellHeight),
        out_(out),
        x_(x),
        y_(y),
        cos_(std::cos(angle)),
        sin_(std::sin(angle)),
        scale_(scale) {}

 protected:
  // The contour counts add up to the points, and each point has two values. The glyph is scaled
  // first, then turned about the line's origin, so the advance that CFontTTF put into x turns with
  // it.
  void OutputPolyPolygon(const LONG* points, const LONG* counts, LONG contours) override {
    counts_.assign(counts, counts + contours);
    LONG total = 0;
    for (const LONG count : counts_) total += count;
    placed_.resize(2 * std::size_t(total));
    for (std::size_t i = 0; i < placed_.size(); i += 2) {
      const double px = points[i] * scale_, py = points[i + 1] * scale_;
      placed_[i] = TruncateToInt(px * cos_ - py * sin_ + x_);
      placed_[i + 1] = TruncateToInt(py * cos_ + px * sin_ + y_);
    }
    out_.FilledPolyPolygon(placed_, counts_);
  }

 private:
  Output& out_;
  double x_, y_, cos_, sin_, scale_;
  std::vector<LONG> placed_;
  std::vector<LONG> counts_;
};

// ---- the pass ----

Vc5Drawing::Vc5Drawing(IStream* stream, IKwVectorBlock* block, CProxy_IKwFilterEvents& events, PenUse& pens,
                       ShxFontPlaces fonts)
    : in_(stream, kReadBufferBytes),
      out_(std::make_unique<Output>(block)),
      events_(events),
      pens_(pens),
      fontPlaces_(std::move(fonts)),
      hatch_(std::make_unique<HatchOutput>(*out_)) {}

// Defaulted here because the unique pointers need the complete Output and HatchOutput, which are
// defined in this file.
Vc5Drawing::~Vc5Drawing() = default;

HRESULT Vc5Drawing::Damaged(std::string_view reason) {
  failure_ = reason;
  return E_FAIL;
}

HRESULT Vc5Drawing::Read() {
  if (FAILED(in_.Seek(0))) return Damaged("The drawing cannot be read");
  std::uint8_t signature[3];
  std::uint8_t lengthBytes[4];
  if (!in_.Read(signature) || !in_.Read(lengthBytes)) {
    return Damaged("The drawing ends inside its header");
  }
  if (!std::equal(std::begin(signature), std::end(signature), std::begin(kSignature))) {
    return Damaged("The file is not a VC5 drawing");
  }
  std::uint32_t headerLength = 0;
  ByteCursor(lengthBytes).U32(headerLength);
  if (headerLength > kMaxHeaderBytes) return Damaged("The header is longer than 4096 bytes");
  // Fields that a short header leaves out read as 0.
  std::vector<std::uint8_t> header(std::max<std::size_t>(headerLength, kHeaderFieldBytes), 0);
  if (!in_.Read(std::span(header.data(), headerLength))) {
    return Damaged("The drawing ends inside its header");
  }
  // Counted by hand, since block offsets are taken from position_: with a 44-byte header the first
  // record starts at 3 + 4 + 44 = 51.
  position_ = sizeof signature + sizeof lengthBytes + headerLength;

  ByteCursor fields(header);
  double flipHeight = 0;
  fields.I32(recordTotal_);
  fields.Seek(36);
  fields.F64(flipHeight);
  height_ = TruncateToInt(flipHeight);

  abort_ = VARIANT_FALSE;
  // A total of 0 means there is nothing to draw. Any other total only scales the progress; the
  // records are read until the stream ends.
  HRESULT hr = recordTotal_ != 0 ? ParseRecords(nullptr) : S_OK;
  if (SUCCEEDED(hr)) hr = out_->Result();
  if (FAILED(hr)) return hr;
  return abort_ != VARIANT_FALSE ? E_ABORT : S_OK;
}

Vc5Drawing::ReadResult Vc5Drawing::ReadRecord(Record& record) {
  std::uint8_t head[5];
  // The stream may end only between records: no type byte and no stream error is the normal end,
  // while a missing byte later is damage.
  if (!in_.Read(std::span(head, 1))) {
    return in_.StreamError() == S_OK ? ReadResult::kEnd : ReadResult::kDamaged;
  }
  if (!in_.Read(std::span(head + 1, 4))) return ReadResult::kDamaged;
  record.type = head[0];
  std::uint32_t length = 0;
  ByteCursor(std::span(head + 1, 4)).U32(length);
  if (length > kMaxBodyBytes) return ReadResult::kDamaged;
  record.body.resize(length);
  if (!in_.Read(record.body)) return ReadResult::kDamaged;
  position_ += sizeof head + length;
  return ReadResult::kRecord;
}

// Runs over the drawing with a null insert until the stream ends, or over one block's records with
// a placement until its end record. The limits on records and bytes count over both, so a large
// block inserted many times is stopped too.
HRESULT Vc5Drawing::ParseRecords(const Placement* insert) {
  bool skipping = false;  // inside a block definition
  Record record;
  for (;;) {
    switch (ReadRecord(record)) {
      case ReadResult::kEnd: return S_OK;
      case ReadResult::kDamaged: return Damaged("A record is cut short or longer than 4096 bytes");
      case ReadResult::kRecord: break;
    }
    recordBytesRead_ += record.body.size();
    if (++recordsRead_ > kMaxRecordsRead || recordBytesRead_ > kMaxBytesRead) {
      return Damaged("The drawing's records and inserts are too many to read");
    }
    // Records inside a definition are passed over here and drawn when the block is inserted.
    // Skipping comes after the limits, so these still count towards them.
    if (skipping && record.type != kBlockEnd) continue;
    if (HRESULT hr = DrawRecord(record, insert, skipping); FAILED(hr)) return hr;
    if (FAILED(out_->Result())) return out_->Result();
    if (abort_ != VARIANT_FALSE) return S_OK;  // stopped inside an insert
    if (record.type != kBlockDefinition) {
      // Fires at counts 0, 128, 256 and so on. Records passed over in a definition are not
      // counted, but those drawn by an insert are counted for each insert.
      if (recordCounter_ % kRecordsPerProgress == 0) {
        events_.Fire_Progress(kw::filter::ProgressPercent(recordCounter_, static_cast<std::uint32_t>(recordTotal_)),
                              &abort_);
        if (abort_ != VARIANT_FALSE) return S_OK;
      }
      ++recordCounter_;
    }
    if (record.type == kBlockEnd && insert != nullptr) return S_OK;
  }
}

// The record methods return false when a field does not fit, which becomes a damaged drawing here.
// Bytes left over at a record's end are ignored, and so are unknown types.
HRESULT Vc5Drawing::DrawRecord(const Record& record, const Placement* insert, bool& skipping) {
  ByteCursor body(record.body);
  bool fits = true;
  switch (record.type) {
    case kPoint: fits = DrawPoint(body, insert); break;
    case kLine: fits = DrawLine(body, insert); break;
    case kArc: fits = DrawArc(body, insert); break;
    case kCircle: fits = DrawCircle(body, insert); break;
    case kPolyline: fits = DrawPolyline(body, insert); break;
    case kPolygon: fits = DrawPolygon(body, insert); break;
    case kText: fits = DrawText(body, insert); break;
    case kShxText: fits = DrawShxRecord(body); break;
    case kRectangle: fits = DrawRectangle(body, insert); break;
    // Inserts go one level deep, so a block that inserts itself cannot recurse.
    case kInsert: return insert == nullptr ? InsertBlock(body) : S_OK;  // none within a block
    case kLayer: fits = AddLayer(body); break;
    case kBlockDefinition:
      skipping = true;
      fits = DefineBlock(body);
      break;
    case kBlockEnd: skipping = false; break;
    default: break;  // counted, not drawn
  }
  return fits ? S_OK : Damaged("A record's fields do not fit in it");
}

// Reads the attributes behind a shape's own fields and sends layer, line style and colour to the
// block. The order is: colour block if the style word announces one, 32 skipped bytes, layer name,
// and a colour unless the colour block held a fill colour. Nothing is sent until all of it has
// been read, so a short record leaves the block's attributes alone.
bool Vc5Drawing::ReadTail(ByteCursor& body, std::uint32_t style, bool colorBlock, Tail& tail) {
  std::optional<std::uint32_t> color;
  std::optional<std::uint8_t> kind;
  if (colorBlock && (style & kColorBlock)) {
    std::uint8_t value = 0;
    if (!body.U8(value)) return false;
    kind = value;
    if (value == kFillColor) {
      std::uint32_t fill = 0;
      if (!body.U32(fill)) return false;
      color = fill;
    } else if (value == kHatching && !body.Skip(kHatchBytes)) {
      return false;
    }
  }
  std::string layerName;
  if (!body.Skip(kUnreadTailBytes) || !body.ShortText(layerName)) return false;
  if (!color) {
    std::uint32_t value = 0;
    if (!body.U32(value)) return false;
    color = value;
  }
  tail.layer = FindLayer(layerName);
  tail.filled = kind.has_value() && *kind != kHatching;
  out_->Layer(tail.layer);
  SetLineStyle(style & kLineStyleBits, tail.layer);
  SetColor(*color, tail.layer);
  return true;
}

// ---- records ----

bool Vc5Drawing::DrawPoint(ByteCursor& body, const Placement* insert) {
  double x = 0, y = 0;
  Tail tail;
  if (!body.F64(x) || !body.F64(y) || !body.Skip(8) || !ReadTail(body, 0, false, tail)) {
    return false;
  }
  const Point p = Convert(x, y, insert);
  out_->Line(p.x, p.y, p.x, p.y);
  return true;
}

bool Vc5Drawing::DrawLine(ByteCursor& body, const Placement* insert) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 0;
  std::uint32_t style = 0;
  Tail tail;
  if (!body.F64(x1) || !body.F64(y1) || !body.F64(x2) || !body.F64(y2) || !body.F64(width) || !body.U32(style) ||
      !ReadTail(body, style, false, tail)) {
    return false;
  }
  SetLineWidth(width, tail.layer);
  const Point p = Convert(x1, y1, insert), q = Convert(x2, y2, insert);
  out_->Line(p.x, p.y, q.x, q.y);
  if (style & (kStartArrow | kEndArrow)) {
    // The ends are passed unflipped and AddArrowHeads flips the corners it computes. Using Convert
    // here with the flag set would flip y twice.
    const Point from = Turned(x1, y1, insert), to = Turned(x2, y2, insert);
    AddArrowHeads(style, from.x, from.y, to.x, to.y, true);
  }
  return true;
}

bool Vc5Drawing::DrawArc(ByteCursor& body, const Placement* insert) {
  double cx = 0, cy = 0, sx = 0, sy = 0, ex = 0, ey = 0, width = 0;
  std::uint32_t style = 0;
  Tail tail;
  if (!body.F64(cx) || !body.F64(cy) || !body.Skip(8) || !body.F64(sx) || !body.F64(sy) || !body.F64(ex) ||
      !body.F64(ey) || !body.F64(width) || !body.U32(style) || !ReadTail(body, style, false, tail)) {
    return false;
  }
  SetLineWidth(width, tail.layer);
  AddArc(cx, cy, sx, sy, ex, ey, insert, points_);
  out_->Polygon(points_, false);
  if (points_.size() >= 4) {
    // The chord points are flipped already.
    const LONG* p = points_.data();
    // The last two points are the last four values, so the end head follows the final chord and
    // not the chord across the arc. AddArrowHeads does not touch points_, which keeps p and q
    // valid.
    const LONG* q = points_.data() + points_.size() - 4;
    AddArrowHeads(style & kStartArrow, p[0], p[1], p[2], p[3], false);
    AddArrowHeads(style & kEndArrow, q[0], q[1], q[2], q[3], false);
  }
  return true;
}

bool Vc5Drawing::DrawCircle(ByteCursor& body, const Placement* insert) {
  double cx = 0, cy = 0, radius = 0, width = 0;
  std::uint32_t style = 0;
  Tail tail;
  if (!body.F64(cx) || !body.F64(cy) || !body.F64(radius) || !body.F64(width) || !body.U32(style) ||
      !ReadTail(body, style, true, tail)) {
    return false;
  }
  SetLineWidth(width, tail.layer);
  const Point centre = Convert(cx, cy, insert);
  // A mirrored insert has a negative scale; the radius stays a length.
  if (insert != nullptr) radius = std::fabs(radius * insert->scaleX);
  out_->Circle(centre.x, centre.y, TruncateToInt(radius), tail.filled);
  return true;
}

bool Vc5Drawing::DrawPolyline(ByteCursor& body, const Placement* insert) {
  double width = 0;
  std::uint32_t style = 0, count = 0;
  if (!body.F64(width) || !body.U32(style) || !body.U32(count)) return false;
  // Dividing avoids the overflow that count * 8 could have in 32 bits, for example 0 for a count
  // of 0x20000000. After this test the coordinate reads cannot run short, so they go unchecked.
  if (body.Remaining() / 8 < count) return false;
  points_.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    float x = 0, y = 0;
    body.F32(x);
    body.F32(y);
    AddPoint(Convert(x, y, insert));
  }
  Tail tail;
  if (!ReadTail(body, style, true, tail)) return false;
  SetLineWidth(width, tail.layer);
  out_->Polygon(points_, tail.filled);
  return true;
}

bool Vc5Drawing::DrawPolygon(ByteCursor& body, const Placement* insert) {
  double width = 0;
  std::uint32_t style = 0, count = 0;
  if (!body.F64(width) || !body.Skip(8) || !body.U32(style) || !body.U32(count)) return false;
  if (body.Remaining() / 12 < count) return false;
  points_.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    float x = 0, y = 0;
    body.F32(x);
    body.F32(y);
    body.Skip(4);
    AddPoint(Convert(x, y, insert));
  }
  Tail tail;
  if (!ReadTail(body, style, true, tail)) return false;
  SetLineWidth(width, tail.layer);
  out_->Polygon(points_, tail.filled);
  // Hatching comes after the polygon because it changes layer, colour and line width, which the
  // polygon must not take on.
  if (insert != nullptr && insert->hatch) HatchPolygon(*insert->hatch, points_, insert->scaleX);
  return true;
}

bool Vc5Drawing::DrawText(ByteCursor& body, const Placement* insert) {
  double x = 0, y = 0, height = 0, angle = 0, width = 0;
  std::uint8_t fontKind = 0;
  std::uint32_t flags = 0;
  std::string font, text;
  Tail tail;
  if (!body.F64(x) || !body.F64(y) || !body.F64(height) || !body.F64(angle) || !body.F64(width) || !body.U8(fontKind) ||
      !body.Skip(4) || !body.LongText(font) || !body.U32(flags) || !body.Skip(4) || !body.LongText(text) ||
      !ReadTail(body, 0, false, tail)) {
    return false;
  }
  if (insert != nullptr) {
    x = (x - insert->x) * insert->scaleX;
    y = (y - insert->y) * insert->scaleY;
    height *= insert->scaleY;
  }
  if (fontKind == 0) {
    out_->LineWidth(0);
    DrawTrueTypeText(std::string(CString(font)), CString(text), flags, x, y, height, angle);
  } else {
    SetLineWidth(width, tail.layer);
    DrawShxText(std::string(CString(font)), CString(text), x, y, height, angle);
  }
  return true;
}

bool Vc5Drawing::DrawShxRecord(ByteCursor& body) {
  double x = 0, y = 0, height = 0, angle = 0, width = 0;
  std::uint8_t draw = 0;
  std::string text, font;
  Tail tail;
  if (!body.F64(x) || !body.F64(y) || !body.F64(height) || !body.F64(angle) || !body.F64(width) || !body.U8(draw) ||
      !body.LongText(text) || !body.LongText(font) || !ReadTail(body, 0, false, tail)) {
    return false;
  }
  SetLineWidth(width, tail.layer);
  if (draw == 1) DrawShxText(std::string(CString(font)), CString(text), x, y, height, angle);
  return true;
}

bool Vc5Drawing::DrawRectangle(ByteCursor& body, const Placement* insert) {
  double x = 0, y = 0, w = 0, h = 0, angle = 0, width = 0;
  std::uint32_t style = 0;
  Tail tail;
  if (!body.F64(x) || !body.F64(y) || !body.F64(w) || !body.F64(h) || !body.F64(angle) || !body.F64(width) ||
      !body.U32(style) || !ReadTail(body, style, true, tail)) {
    return false;
  }
  SetLineWidth(width, tail.layer);
  const double c = std::cos(angle), s = std::sin(angle);
  // Corners relative to (x, y) before the turn, with the first repeated to close the outline. At
  // an angle of a quarter turn the corner (w, 0) lands at (x, y + w).
  const double corners[5][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}, {0, 0}};
  points_.clear();
  for (const auto& [a, b] : corners) {
    AddPoint(Convert(x + a * c - b * s, y + a * s + b * c, insert));
  }
  out_->Polygon(points_, tail.filled);
  if (insert != nullptr && insert->hatch) HatchPolygon(*insert->hatch, points_, insert->scaleX);
  return true;
}

// Looks up the block by name, the first of equal names winning, and replays its records. An
// unknown name draws nothing and is no error, and the same goes for a block defined only later.
HRESULT Vc5Drawing::InsertBlock(ByteCursor& body) {
  std::string name, layerName;
  Placement placement;
  double rotation = 0;
  std::uint8_t fillKind = 0;
  if (!body.ShortText(name) || !body.F64(placement.x) || !body.F64(placement.y) || !body.F64(placement.scaleX) ||
      !body.F64(placement.scaleY) || !body.F64(rotation) || !body.U8(fillKind)) {
    return Damaged("An insert's fields do not fit in it");
  }
  // Kind 3 announces a second kind byte: hatching brings three doubles and a byte, and any other
  // kind four bytes that are skipped.
  if (fillKind == kInsertColorBlock) {
    std::uint8_t kind = 0;
    if (!body.U8(kind)) return Damaged("An insert's fields do not fit in it");
    if (kind == kHatching) {
      Hatch hatch;
      if (!body.F64(hatch.lineWidth) || !body.F64(hatch.spacing) || !body.F64(hatch.angle) || !body.Skip(1)) {
        return Damaged("An insert's fields do not fit in it");
      }
      placement.hatch = hatch;
    } else if (!body.Skip(4)) {
      return Damaged("An insert's fields do not fit in it");
    }
  }
  if (!body.Skip(kUnreadTailBytes) || !body.ShortText(layerName)) {
    return Damaged("An insert's fields do not fit in it");
  }
  // Kept in a member for HatchPolygon, which draws in the insert's layer and not in the polygon's.
  // One is enough because inserts do not nest.
  insertLayer_ = FindLayer(layerName);

  const auto block =
      std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return EqualsIgnoringCase(b.name, name); });
  if (block == blocks_.end()) return S_OK;
  // The insert's rotation is taken clockwise.
  placement.angle = kFullTurn - rotation;
  const std::uint64_t resume = position_;
  if (FAILED(Seek(block->offset))) return Damaged("A block cannot be read");
  if (HRESULT hr = ParseRecords(&placement); FAILED(hr)) return hr;
  if (FAILED(Seek(resume))) return Damaged("The drawing cannot be read after an insert");
  return S_OK;
}

HRESULT Vc5Drawing::Seek(std::uint64_t position) {
  const HRESULT hr = in_.Seek(position);
  if (SUCCEEDED(hr)) position_ = position;
  return hr;
}

bool Vc5Drawing::AddLayer(ByteCursor& body) {
  Layer layer;
  if (!body.ShortText(layer.name) || !body.U8(layer.flag) || !body.U8(layer.second) || !body.F64(layer.lineWidth) ||
      !body.U32(layer.color) || !body.U32(layer.style)) {
    return false;
  }
  // A layer's place in the table is its number in the block's calls, so entries must not be
  // reordered or removed. Shapes on a dropped layer fall back to layer 0.
  if (layers_.size() < kMaxTableEntries) layers_.push_back(std::move(layer));
  return true;
}

bool Vc5Drawing::DefineBlock(ByteCursor& body) {
  Block block;
  if (!body.ShortText(block.name) || !body.U32(block.value)) return false;
  // ReadRecord has already moved past this record, so position_ is the first record inside the
  // block.
  block.offset = position_;
  if (blocks_.size() < kMaxTableEntries) blocks_.push_back(std::move(block));
  return true;
}

// ---- drawing helpers ----

void Vc5Drawing::AddPoint(Point p) {
  points_.push_back(p.x);
  points_.push_back(p.y);
}

// Replaces points with the arc's chord points, already placed and flipped. The radius comes from
// the start point; the end point is added as given, even if it lies at another distance from the
// centre.
void Vc5Drawing::AddArc(double cx, double cy, double sx, double sy, double ex, double ey, const Placement* insert,
                        std::vector<LONG>& points) const {
  points.clear();
  // Without a distance from the centre there is no angle; points stays empty and Output::Polygon
  // then sends nothing.
  if ((sx == cx && sy == cy) || (ex == cx && ey == cy)) return;
  const double radius = std::hypot(sx - cx, sy - cy);
  auto degrees = [](double dy, double dx) {
    const double a = std::atan2(dy, dx) * 180 / kPi;
    return a < 0 ? a + 360 : a;
  };
  const double a0 = degrees(sy - cy, sx - cx);
  const double a1 = degrees(ey - cy, ex - cx);
  // The sweep runs towards growing angles and wraps past 360: from 350 to 20 it is 360 - 350 + 20
  // = 30 degrees.
  const double sweep = a0 <= a1 ? a1 - a0 : 360 - a0 + a1;
  const int chords = std::abs(TruncateToInt(sweep / kDegreesPerChord));
  auto add = [&](Point p) {
    points.push_back(p.x);
    points.push_back(p.y);
  };
  add(Convert(sx, sy, insert));
  // Steps are taken from the start angle, and the end point closes what remains. A sweep of 33
  // degrees gives five points 6 degrees apart and a last chord of 3 degrees.
  for (int i = 1; i <= chords; ++i) {
    const double a = (a0 + i * kDegreesPerChord) * kPi / 180;
    add(Convert(cx + radius * std::cos(a), cy + radius * std::sin(a), insert));
  }
  add(Convert(ex, ey, insert));
}

// Puts filled triangles at p and q, their tips on the points. h is the direction from p to q. For
// a line from (0, 0) to (1000, 0) the start head has its other corners at x = 72 and the end head
// at x = 927, at y = 30 and -30 before flipping. The size does not follow an insert's scale.
void Vc5Drawing::AddArrowHeads(std::uint32_t flags, double px, double py, double qx, double qy, bool flip) {
  const bool still = std::fabs(qx - px) < 1e-6 && std::fabs(qy - py) < 1e-6;
  const double h = still ? 0 : std::atan2(qy - py, qx - px);
  auto head = [&](double x, double y, double spread) {
    std::vector<LONG> triangle;
    for (const auto& [tx, ty] :
         {std::pair{x + kArrowLength * std::cos(h + spread), y + kArrowLength * std::sin(h + spread)}, std::pair{x, y},
          std::pair{x + kArrowLength * std::cos(h - spread), y + kArrowLength * std::sin(h - spread)}}) {
      const LONG ix = TruncateToInt(tx), iy = TruncateToInt(ty);
      triangle.push_back(ix);
      triangle.push_back(flip ? Flip(iy) : iy);
    }
    out_->Polygon(triangle, true);
  };
  if (flags & kStartArrow) head(px, py, kArrowSpread);
  if (flags & kEndArrow) head(qx, qy, kArrowBack);
}

void Vc5Drawing::HatchPolygon(const Hatch& hatch, const std::vector<LONG>& points, double scale) {
  // Brings the angle into -90 to 90 degrees, which leaves the direction of the lines unchanged:
  // 135 becomes -45, 200 becomes 20 and 300 becomes -60. This holds for angles within one turn.
  double degrees = hatch.angle * 180 / kPi;
  if (degrees < 0) degrees += 360;
  if (degrees >= 270) {
    degrees -= 360;
  } else if (degrees >= 180 || degrees > 90) {
    degrees -= 180;
  }
  SetLineWidth(hatch.lineWidth, 0);
  out_->Layer(insertLayer_);
  SetColor(kLayerColor, insertLayer_);
  // The points are flipped already, so the angle changes sign to match.
  hatch_->Fill(points.data(), LONG(points.size() / 2), -degrees * kPi / 180, scale * hatch.spacing, 0, 0);
}

std::shared_ptr<const ShxFontData> Vc5Drawing::ShxFont(const std::string& fontName) {
  // A font that the drawing names is looked for in the font folder only; STANDARD.SHX beside the
  // module stands in for one that is not there or does not load.
  if (!fontPlaces_.fontFolder.empty()) {
    if (auto font = LoadShxFont(fontPlaces_.fontFolder, fontName + ".SHX")) return font;
  }
  return LoadShxFont(fontPlaces_.moduleFolder, kFallbackShxFont);
}

std::shared_ptr<const ShxFontData> Vc5Drawing::LoadShxFont(const std::string& folder, const std::string& name) {
  // The entry is made before the file is looked for, so a missing font stays cached as null and is
  // not searched for again.
  auto [cached, added] = shxFonts_.try_emplace(folder + '/' + name);
  if (added) {
    if (Result<std::string> path = FindFileInFolder(folder, name)) {
      cached->second = ShxFontData::Load(*path);
    }
  }
  return cached->second;
}

void Vc5Drawing::DrawShxText(const std::string& font, std::string_view text, double x, double y, double height,
                             double angle) {
  std::shared_ptr<const ShxFontData> data = ShxFont(font);
  if (!data) return;
  std::string single;
  if (!text.empty() && text.front() == '#') {
    // "#65" is the one character of code 65.
    const char code = char(ParseInt(text.substr(1)) & 0xFF);
    // single is declared outside the block because text will view it until the drawing is done.
    // The code is cut to one byte, so 321 gives 65, and code 0 gives an empty text.
    single = code == 0 ? std::string() : std::string(1, code);
    text = single;
  }
  // The angle is in degrees here, whereas DrawTrueTypeText passes its own on in radians. Flipping
  // y reverses the turning sense, so 90 becomes 270.
  ShxText placed(*out_, x, double(height_) - y, (360 - angle) * kRadiansPerDegree);
  placed.Use(std::move(data));
  placed.DrawText(text, height, kShxWidthFactor);
}

void Vc5Drawing::DrawTrueTypeText(const std::string& face, std::string_view text, std::uint32_t flags, double x,
                                  double y, double height, double angle) {
  FT_FaceRec_* font = trueTypeFaces_.Find(face, (flags & kBold) != 0, (flags & kItalic) != 0);
  const std::optional<CellMetrics> metrics = MeasureCell(font, kTrueTypeCellHeight);
  // No face at all also ends here, since MeasureCell gives nothing for null; an ascent of 0 would
  // make the scale infinite.
  if (!metrics || metrics->ascent == 0) return;
  // The height is that of the ascent, not of the cell: with an ascent of 78 pixels and a height of
  // 72 the scale is 96 / 78 = 1.23, and the ascent comes out 96 units high.
  const double scale = kScreenPixelsPerPoint * height / std::abs(metrics->ascent);

  // Tabs and carriage returns are dropped; a line feed ends a line that has text.
  std::string line;
  int lineIndex = 0;
  auto drawLine = [&] {
    // Empty lines do not raise lineIndex, so blank lines take no space. At height 10 the lines lie
    // at y, y + 15 and y + 30.
    if (line.empty()) return;
    const double lineY = lineIndex == 0 ? y : y + 1.5 * height * lineIndex;
    TrueTypeLine(font, *out_, TruncateToInt(x), Flip(TruncateToInt(lineY)), -angle, scale).DrawText(line);
    line.clear();
    ++lineIndex;
  };
  for (const char c : text) {
    if (c == '\t' || c == '\r') continue;
    if (c == '\n') {
      drawLine();
    } else {
      line += c;
    }
  }
  drawLine();
}

// ---- attributes ----

int Vc5Drawing::FindLayer(std::string_view name) const {
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (EqualsIgnoringCase(layers_[i].name, name)) return int(i);
  }
  // An unknown name gives the first layer, and LayerAt covers the case that there is none.
  return 0;
}

const Layer& Vc5Drawing::LayerAt(int index) const {
  static const Layer kNoLayer;
  return index >= 0 && std::size_t(index) < layers_.size() ? layers_[std::size_t(index)] : kNoLayer;
}

void Vc5Drawing::SetLineStyle(std::uint32_t bits, int layer) {
  if (bits == kLayerLineStyle) bits = LayerAt(layer).style & kLineStyleBits;
  out_->LineStyle(LineStyleOfBits(bits));
}

void Vc5Drawing::SetColor(std::uint32_t color, int layer) {
  if (color & kLayerColor) color = LayerAt(layer).color;
  // Red, green and blue from the low byte up: 0x00FF8000 is 0, 128, 255. A pen is sent and marked
  // in pens_ only when the palette has exactly this colour.
  out_->Colors(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  if (const std::optional<int> pen = PenIndexOfColor(color)) {
    pens_[std::size_t(*pen)] = true;
    out_->Pen(*pen);
  }
}

void Vc5Drawing::SetLineWidth(double width, int layer) {
  if (width < 0) width = LayerAt(layer).lineWidth;
  out_->LineWidth(TruncateToInt(width));
}

// ---- coordinates ----

LONG Vc5Drawing::Flip(LONG y) const { return ClampToInt(std::int64_t{height_} - y); }

// Moves, scales and then turns; the order matters, since the insert's position is subtracted
// before scaling. With position -100 and scale 2, an x of 10 becomes 220 at angle 0. Coordinates
// are cut towards zero.
Vc5Drawing::Point Vc5Drawing::Turned(double x, double y, const Placement* insert) const {
  if (insert == nullptr) return {TruncateToInt(x), TruncateToInt(y)};
  const double u = (x - insert->x) * insert->scaleX;
  const double v = (y - insert->y) * insert->scaleY;
  const double c = std::cos(insert->angle), s = std::sin(insert->angle);
  return {TruncateToInt(u * c - v * s), TruncateToInt(u * s + v * c)};
}

Vc5Drawing::Point Vc5Drawing::Convert(double x, double y, const Placement* insert) const {
  // Truncation precedes the flip: at a height of 1000, y = 10.7 gives 990 and not 989.
  const Point turned = Turned(x, y, insert);
  return {turned.x, Flip(turned.y)};
}

}  // namespace kw::vc5
