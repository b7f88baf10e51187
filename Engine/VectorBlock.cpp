/*
 * Turns calls on two COM drawing interfaces, one with integer and one with double coordinates,
 * into entries of a DisplayList. Each Append method builds a temporary Recorder over its block's
 * list_ and its interface's iid. The Recorder checks counts, pointers and sizes, then adds one
 * entry: an op code with numbers and, where needed, further values, texts or raw bytes. Checks run
 * before the list is touched, so a rejected call adds nothing. Both blocks use the same op codes
 * with the same number order, so an entry does not tell which interface it came from.
 */
#include "Engine/VectorBlock.h"

#include <vector>

#include "Common/Dib.h"

namespace kw::engine {

namespace {

// 67,108,864, the limit for points and for polygons. It keeps the size arithmetic small: the
// largest PolyPolygon needs 3 * 67,108,864 values, which fits a 32-bit size_t as a count.
constexpr LONG kMaxPoints = 1 << 26;
// Bounds the copy in Dash to 1024 doubles, 8 KiB.
constexpr LONG kMaxDashes = 1024;
// Limit in pixels for each side, so the largest pattern takes 128 bytes * 1024 rows = 131,072
// bytes.
constexpr LONG kMaxPatternSide = 1024;
// Size of LOGFONTA: five 4-byte fields, eight single bytes and a 32-byte face name, 20 + 8 + 32 =
// 60.
constexpr LONG kLogFontASize = 60;
// LOGFONTW differs only in its face name of 32 two-byte characters: 20 + 8 + 64 = 92.
constexpr LONG kLogFontWSize = 92;

// A null BSTR counts as an empty string, for which SysStringLen gives 0. The length comes from the
// BSTR's prefix, so embedded null characters stay in. The view borrows the caller's memory and
// must not be kept after the call.
std::u16string_view Text(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

// Folds every nonzero BOOL to 1, so a caller passing -1 for true records the same entry as one
// passing 1.
double Flag(BOOL value) { return value != 0 ? 1 : 0; }

// Records the calls of one block; each check failure leaves error information naming the fault.
class Recorder {
 public:
  // Keeps references only, so the list and the iid must outlive the recorder. The KW_RECORD macro
  // makes one as a temporary for a single call.
  Recorder(DisplayList& list, REFIID iid) : list_(list), iid_(iid) {}

  // Returns what ReportError gives for the chosen code, so a check can report and leave in one
  // statement. Bad arguments use the default code; the size limits pass E_OUTOFMEMORY instead.
  HRESULT Fail(std::string_view text, HRESULT hr = E_INVALIDARG) const { return ReportError(text, iid_, hr); }

  // For operations whose operands are a fixed set of numbers. The order in the braces is the
  // entry's layout, so both blocks have to keep the same order for an op.
  HRESULT Add(VectorOp op, std::initializer_list<double> numbers) { return Checked(list_.Add(op, numbers)); }

  // The empty braces fill the place of the variable-length values, so that the texts land in the
  // fourth argument of DisplayList::Add.
  HRESULT Texts(VectorOp op, std::initializer_list<double> numbers, std::initializer_list<std::u16string_view> texts) {
    return Checked(list_.Add(op, numbers, {}, texts));
  }

  // T is LONG or double, depending on the block. A point is an x, y pair, so noPoints = 3 reads 6
  // elements. Zero points with a null pointer is accepted and records an entry without values.
  template <class T>
  HRESULT Points(VectorOp op, std::initializer_list<double> numbers, LONG noPoints, const T* points, LONG minimum = 0) {
    // With the default minimum of 0 this turns away negative counts, which would become huge in
    // the conversion to size_t below.
    if (noPoints < minimum) return Fail("Point count out of range");
    if (noPoints > kMaxPoints) return Fail("Too many points", E_OUTOFMEMORY);
    if (noPoints > 0 && points == nullptr) return E_POINTER;
    std::vector<double> values;
    // Widening before doubling keeps the multiplication in size_t instead of LONG.
    HRESULT hr = Copy(points, 2 * std::size_t(noPoints), values);
    if (FAILED(hr)) return hr;
    return Checked(list_.Add(op, numbers, values));
  }

  // Stores the polygon sizes and all coordinates in one value array: first noPolygons counts, then
  // the x, y pairs. For sizes 3 and 4 with totalPoints = 10, sum is 7 and the array holds 2 + 14 =
  // 16 values; the last 3 points are left out.
  template <class T>
  HRESULT PolyPolygon(LONG noPolygons, const LONG* pointsPerPolygon, LONG totalPoints, const T* polygons, BOOL filled) {
    if (noPolygons < 0 || totalPoints < 0) return Fail("Negative polygon or point count");
    if (noPolygons > kMaxPoints || totalPoints > kMaxPoints) return Fail("Too many points", E_OUTOFMEMORY);
    // A null array is accepted only when its count is zero, since the loops below then never read
    // it.
    if ((noPolygons > 0 && pointsPerPolygon == nullptr) || (totalPoints > 0 && polygons == nullptr)) {
      return E_POINTER;
    }
    // 64 bits wide, because adding a count near the LONG maximum to the running sum could overflow
    // a LONG before the comparison.
    long long sum = 0;
    for (LONG i = 0; i < noPolygons; ++i) {
      if (pointsPerPolygon[i] < 0) return Fail("Negative polygon point count");
      sum += pointsPerPolygon[i];
      // totalPoints is the caller's statement of how many points the array holds. Without this
      // check, the copy loop would read past that end when the sizes add up to more.
      if (sum > totalPoints) return Fail("Polygon point counts exceed the points");
    }
    std::vector<double> values;
    try {
      // Reserving the exact final size puts the one large allocation here, and the push_backs
      // below never reallocate.
      values.reserve(std::size_t(noPolygons) + 2 * std::size_t(sum));
      for (LONG i = 0; i < noPolygons; ++i) values.push_back(pointsPerPolygon[i]);
      for (long long i = 0; i < 2 * sum; ++i) values.push_back(double(polygons[i]));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The polygon count goes into the numbers because it marks where the sizes end and the
    // coordinates begin in values.
    return Checked(list_.Add(VectorOp::PolyPolygon, {Flag(filled), double(noPolygons)}, values));
  }

  // A count of 0 is valid, even with a null list, and records a LineDash entry without values.
  HRESULT Dash(LONG numDash, const LONG* dashList) {
    if (numDash < 0 || numDash > kMaxDashes) return Fail("Dash count out of range");
    if (numDash > 0 && dashList == nullptr) return E_POINTER;
    // The range constructor converts each LONG to double; with numDash = 0 the range is empty and
    // nothing is read.
    std::vector<double> values(dashList, dashList + numDash);
    // Only negative lengths are refused; a zero length passes.
    for (double v : values) {
      if (v < 0) return Fail("Negative dash length");
    }
    return Checked(list_.Add(VectorOp::LineDash, {}, values));
  }

  // Takes a bitmap of one bit per pixel whose rows each start on a new byte. The index is recorded
  // as given and is not checked against earlier definitions.
  HRESULT Pattern(LONG index, LONG width, LONG height, LONG bufferSize, const BYTE* pattern) {
    if (width <= 0 || height <= 0 || width > kMaxPatternSide || height > kMaxPatternSide) {
      return Fail("Fill pattern size out of range");
    }
    // Rounds the row up to whole bytes: width 10 gives 17 / 8 = 2 bytes, and with height 4 needed
    // is 8. Dividing after multiplying by the height would pack the rows without their padding.
    const long long needed = (long long)(width + 7) / 8 * height;
    // needed is at least 1 here, so this also rejects a zero or negative bufferSize.
    if (bufferSize < needed) return Fail("Fill pattern larger than its buffer");
    if (pattern == nullptr) return E_POINTER;
    // Only the needed bytes are recorded; whatever follows them in a larger buffer is dropped.
    return Checked(list_.AddBlob(VectorOp::FillPattern, {double(index), double(width), double(height)},
                                 {pattern, std::size_t(needed)}));
  }

  // The size alone tells the narrow structure from the wide one, so it must match exactly. The
  // bytes are recorded without a look at the fields, and the blob's length keeps the distinction.
  HRESULT LogFont(LONG structSize, const BYTE* logFont) {
    if (structSize != kLogFontASize && structSize != kLogFontWSize) return Fail("Not a LOGFONT");
    if (logFont == nullptr) return E_POINTER;
    return Checked(list_.AddBlob(VectorOp::LogFont, {}, {logFont, std::size_t(structSize)}));
  }

  // Accepts a packed DIB, header and pixels in one buffer, and records only the part in use. The
  // integer block's LONG coordinates widen to double on the way in.
  HRESULT Dib(double x1, double y1, double x2, double y2, LONG bufferSize, const BYTE* dib, LONG rop) {
    // The cast keeps the comparison signed. Against a plain sizeof, a negative bufferSize could
    // convert to a large unsigned number and pass.
    if (bufferSize < LONG(sizeof(BITMAPINFOHEADER))) return Fail("DIB size too small");
    if (dib == nullptr) return E_POINTER;
    const std::span<const BYTE> bytes(dib, std::size_t(bufferSize));
    const std::optional<DibParts> parts = CheckDib(bytes);
    // The order matters: the header may be read only once parts is known to hold a value.
    if (!parts || parts->header.biCompression != BI_RGB) return Fail("Not an uncompressed packed DIB");
    const std::optional<std::size_t> imageSize = DibImageSize(parts->header);
    // An empty result from DibImageSize is refused as well, so the size added below is known to
    // lie within the bits.
    if (!imageSize || *imageSize > parts->bits.size()) return Fail("DIB pixels missing");
    // Offset of the pixels plus their size, which relies on bits pointing into the caller's
    // buffer. With pixels at offset 40 and an image of 16 bytes, used is 56, and a 100-byte buffer
    // loses its last 44 bytes.
    const std::size_t used = std::size_t(parts->bits.data() - dib) + *imageSize;
    return Checked(list_.AddBlob(VectorOp::Dib, {x1, y1, x2, y2, double(rop)}, bytes.first(used)));
  }

  // The bytes are not parsed; the enhanced flag travels along as the fifth number to tell the
  // format. An empty metafile with a null pointer is accepted and gives an empty blob.
  HRESULT Meta(double x1, double y1, double x2, double y2, LONG bufferSize, const BYTE* data, BOOL enhanced) {
    if (bufferSize < 0) return Fail("Negative metafile size");
    if (bufferSize > 0 && data == nullptr) return E_POINTER;
    return Checked(list_.AddBlob(VectorOp::Meta, {x1, y1, x2, y2, Flag(enhanced)}, {data, std::size_t(bufferSize)}));
  }

 private:
  // Converts element by element when T is LONG and copies plainly when it is double. Catching
  // bad_alloc here turns it into a result code, so that it does not leave a COM method as an
  // exception.
  template <class T>
  static HRESULT Copy(const T* points, std::size_t count, std::vector<double>& values) {
    try {
      values.assign(points, points + count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Adds error text for the out-of-memory case only and keeps its code; other results from the
  // list, success or failure, pass through unchanged.
  HRESULT Checked(HRESULT hr) const { return hr == E_OUTOFMEMORY ? Fail("The vector block is too large", hr) : hr; }

  DisplayList& list_;
  const IID& iid_;
};

}  // namespace

// ---- integer coordinates ----

#define KW_RECORD Recorder(list_, IKwVectorBlock::iid)

// Sets the flag only; the display list receives no closing entry, and a repeated call changes
// nothing.
HRESULT VectorBlock::EndObject() {
  ended_ = true;
  return S_OK;
}
// The three numbered variants record different ops: separate components, a single LONG kept
// undecoded, and no operand at all. The fill color methods follow the same scheme.
HRESULT VectorBlock::AppendDrawColor1(LONG red, LONG green, LONG blue) {
  return KW_RECORD.Add(VectorOp::DrawColor, {double(red), double(green), double(blue)});
}
HRESULT VectorBlock::AppendDrawColor2(LONG color) { return KW_RECORD.Add(VectorOp::DrawColorRef, {double(color)}); }
HRESULT VectorBlock::AppendDrawColor3() { return KW_RECORD.Add(VectorOp::DrawColorBack, {}); }
HRESULT VectorBlock::AppendFillColor1(LONG red, LONG green, LONG blue) {
  return KW_RECORD.Add(VectorOp::FillColor, {double(red), double(green), double(blue)});
}
HRESULT VectorBlock::AppendFillColor2(LONG color) { return KW_RECORD.Add(VectorOp::FillColorRef, {double(color)}); }
HRESULT VectorBlock::AppendFillColor3() { return KW_RECORD.Add(VectorOp::FillColorBack, {}); }
HRESULT VectorBlock::AppendLayer(LONG layerNumber) { return KW_RECORD.Add(VectorOp::Layer, {double(layerNumber)}); }
HRESULT VectorBlock::AppendPen(LONG penNumber) { return KW_RECORD.Add(VectorOp::Pen, {double(penNumber)}); }
HRESULT VectorBlock::AppendPolyFillMode(KW_POLY_FILL_MODE polyFillMode) {
  return KW_RECORD.Add(VectorOp::PolyFillMode, {double(polyFillMode)});
}
HRESULT VectorBlock::AppendLineStipple(LONG factor, LONG pattern) {
  return KW_RECORD.Add(VectorOp::LineStipple, {double(factor), double(pattern)});
}
HRESULT VectorBlock::AppendLineStyle(LONG lineStyle) { return KW_RECORD.Add(VectorOp::LineStyle, {double(lineStyle)}); }
HRESULT VectorBlock::AppendLineWidth(LONG lineWidth) { return KW_RECORD.Add(VectorOp::LineWidth, {double(lineWidth)}); }
HRESULT VectorBlock::AppendPoint(LONG x, LONG y) { return KW_RECORD.Add(VectorOp::Point, {double(x), double(y)}); }
HRESULT VectorBlock::AppendLine(LONG x1, LONG y1, LONG x2, LONG y2) {
  return KW_RECORD.Add(VectorOp::Line, {double(x1), double(y1), double(x2), double(y2)});
}
HRESULT VectorBlock::AppendRectangle(LONG x1, LONG y1, LONG x2, LONG y2, BOOL filled) {
  return KW_RECORD.Add(VectorOp::Rectangle, {double(x1), double(y1), double(x2), double(y2), Flag(filled)});
}
// Corners come first, then the two radii, then the flag. The flag stands last in the other filled
// shapes built through Add too.
HRESULT VectorBlock::AppendRoundedRectangle(LONG x1, LONG y1, LONG x2, LONG y2, LONG radiusX, LONG radiusY,
                                            BOOL filled) {
  return KW_RECORD.Add(VectorOp::RoundedRectangle, {double(x1), double(y1), double(x2), double(y2), double(radiusX),
                                                    double(radiusY), Flag(filled)});
}
HRESULT VectorBlock::AppendCircle(LONG centerX, LONG centerY, LONG radius, BOOL filled) {
  return KW_RECORD.Add(VectorOp::Circle, {double(centerX), double(centerY), double(radius), Flag(filled)});
}
// rotation arrives as float and is widened, so it carries float precision, unlike the double
// block's.
HRESULT VectorBlock::AppendEllipse(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float rotation,
                                   BOOL filled) {
  return KW_RECORD.Add(VectorOp::Ellipse, {double(centerX), double(centerY), double(radiusX), double(radiusY),
                                           double(rotation), Flag(filled)});
}
// This form and AppendArc2 both record six numbers, so only the op code tells a center with two
// points from three points.
HRESULT VectorBlock::AppendArc1(LONG centerX, LONG centerY, LONG x1, LONG y1, LONG x2, LONG y2) {
  return KW_RECORD.Add(VectorOp::ArcCenter,
                       {double(centerX), double(centerY), double(x1), double(y1), double(x2), double(y2)});
}
HRESULT VectorBlock::AppendArc2(LONG x1, LONG y1, LONG x2, LONG y2, LONG x3, LONG y3) {
  return KW_RECORD.Add(VectorOp::ArcThreePoints,
                       {double(x1), double(y1), double(x2), double(y2), double(x3), double(y3)});
}
// Center, radii and angles: the form that the double block's AppendArc records under the same op.
HRESULT VectorBlock::AppendArc3(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float startAngle,
                                float spanAngle, float rotation) {
  return KW_RECORD.Add(VectorOp::Arc, {double(centerX), double(centerY), double(radiusX), double(radiusY),
                                       double(startAngle), double(spanAngle), double(rotation)});
}
// noPoints counts x, y pairs, so the array must hold twice as many LONGs.
HRESULT VectorBlock::AppendPolygon(LONG noPoints, LONG* polygon, BOOL filled) {
  return KW_RECORD.Points(VectorOp::Polygon, {Flag(filled)}, noPoints, polygon);
}
HRESULT VectorBlock::AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, LONG* polygons,
                                       BOOL filled) {
  return KW_RECORD.PolyPolygon(noPolygons, pointsPerPolygon, totalPoints, polygons, filled);
}
HRESULT VectorBlock::AppendBezier(LONG noPoints, LONG* bezier) {
  return KW_RECORD.Points(VectorOp::Bezier, {}, noPoints, bezier);
}
HRESULT VectorBlock::AppendDrawMode(LONG drawMode) { return KW_RECORD.Add(VectorOp::DrawMode, {double(drawMode)}); }
// Starting, extending and ending a clip region are separate entries, so the caller's sequence of
// calls is what defines the region.
HRESULT VectorBlock::StartClipRegion(LONG noPoints, LONG* region) {
  return KW_RECORD.Points(VectorOp::StartClip, {}, noPoints, region);
}
HRESULT VectorBlock::AppendClipRegion(LONG noPoints, LONG* region) {
  return KW_RECORD.Points(VectorOp::AppendClip, {}, noPoints, region);
}
HRESULT VectorBlock::EndClipRegion() { return KW_RECORD.Add(VectorOp::EndClip, {}); }
// Rotation is already a double here, while the height is a LONG; the double block takes both as
// double.
HRESULT VectorBlock::AppendTextElement(LONG x1, LONG y1, LONG x2, LONG y2, double rotation, LONG height, LONG alignment,
                                       BSTR text) {
  return KW_RECORD.Texts(VectorOp::TextElement,
                         {double(x1), double(y1), double(x2), double(y2), rotation, double(height), double(alignment)},
                         {Text(text)});
}
HRESULT VectorBlock::AppendDib(LONG x1, LONG y1, LONG x2, LONG y2, LONG bufferSize, BYTE* dibData, LONG rop) {
  return KW_RECORD.Dib(x1, y1, x2, y2, bufferSize, dibData, rop);
}
HRESULT VectorBlock::AppendLogFont(LONG structSize, BYTE* logFont) { return KW_RECORD.LogFont(structSize, logFont); }
HRESULT VectorBlock::AppendText(LONG x, LONG y, BSTR text) {
  return KW_RECORD.Texts(VectorOp::Text, {double(x), double(y)}, {Text(text)});
}
HRESULT VectorBlock::AppendLineWeight(LONG lineWeight) {
  return KW_RECORD.Add(VectorOp::LineWeight, {double(lineWeight)});
}
HRESULT VectorBlock::AppendLineAttributes(LONG lineAttributes) {
  return KW_RECORD.Add(VectorOp::LineAttributes, {double(lineAttributes)});
}
HRESULT VectorBlock::AppendLineDash(LONG numDash, LONG* dashList) { return KW_RECORD.Dash(numDash, dashList); }
HRESULT VectorBlock::AppendMarkupObject(LONG markupId) {
  return KW_RECORD.Add(VectorOp::MarkupObject, {double(markupId)});
}
// Name first, source second. A null BSTR becomes an empty text, so the entry has two texts in
// either case and their positions stay fixed.
HRESULT VectorBlock::AppendSubBlock(BSTR blockName, BSTR blockSource, LONG blockDefState, LONG blockFlags) {
  return KW_RECORD.Texts(VectorOp::SubBlock, {double(blockDefState), double(blockFlags)},
                         {Text(blockName), Text(blockSource)});
}
HRESULT VectorBlock::AppendSubBlockEnd() { return KW_RECORD.Add(VectorOp::SubBlockEnd, {}); }
HRESULT VectorBlock::AppendSubBlockAttribute(BSTR tag, BSTR value) {
  return KW_RECORD.Texts(VectorOp::SubBlockAttribute, {}, {Text(tag), Text(value)});
}
// The handle is kept as text, not as the pair of LONG halves that AppendEntity takes.
HRESULT VectorBlock::AppendSubBlockExtraData(BSTR handle, double rotation, double insertX, double insertY,
                                             double insertZ, double scaleX, double scaleY, double scaleZ) {
  return KW_RECORD.Texts(VectorOp::SubBlockExtraData, {rotation, insertX, insertY, insertZ, scaleX, scaleY, scaleZ},
                         {Text(handle)});
}
HRESULT VectorBlock::DefineFillPattern(LONG index, LONG width, LONG height, LONG bufferSize, BYTE* pattern) {
  return KW_RECORD.Pattern(index, width, height, bufferSize, pattern);
}
HRESULT VectorBlock::AppendFillStyle(LONG type, LONG style) {
  return KW_RECORD.Add(VectorOp::FillStyle, {double(type), double(style)});
}
// The handle stays split in two numbers. A double holds 53 bits exactly, so a joined 64-bit handle
// could lose its low bits. The halves are signed: a half with its top bit set is recorded as
// negative.
HRESULT VectorBlock::AppendEntity(LONG type, LONG handleLow, LONG handleHigh) {
  return KW_RECORD.Add(VectorOp::Entity, {double(type), double(handleLow), double(handleHigh)});
}
// Answers with a constant and leaves the list alone, so it can be called at any point of the
// recording.
HRESULT VectorBlock::GetInterfaceVersion(LONG* version) {
  if (version == nullptr) return E_POINTER;
  *version = 255;
  return S_OK;
}
HRESULT VectorBlock::AppendVectorTextStart() { return KW_RECORD.Add(VectorOp::VectorTextStart, {}); }
HRESULT VectorBlock::AppendVectorTextEnd() { return KW_RECORD.Add(VectorOp::VectorTextEnd, {}); }
HRESULT VectorBlock::AppendTransparency(LONG transparency) {
  return KW_RECORD.Add(VectorOp::Transparency, {double(transparency)});
}

#undef KW_RECORD

// ---- double coordinates ----

#define KW_RECORD Recorder(list_, IKwVectorBlockD::iid)

// From here on KW_RECORD passes the iid of IKwVectorBlockD, so errors are reported for that
// interface. The checks and ops are those of the integer block.
HRESULT VectorBlockD::EndObject() {
  ended_ = true;
  return S_OK;
}
HRESULT VectorBlockD::GetInterfaceVersion(LONG* version) {
  if (version == nullptr) return E_POINTER;
  *version = 294;
  return S_OK;
}
HRESULT VectorBlockD::AppendMarkupObject(LONG markupId) {
  return KW_RECORD.Add(VectorOp::MarkupObject, {double(markupId)});
}
HRESULT VectorBlockD::AppendEntity(LONG type, LONG handleLow, LONG handleHigh) {
  return KW_RECORD.Add(VectorOp::Entity, {double(type), double(handleLow), double(handleHigh)});
}
// Only the component and the background forms exist here; this block has no method recording
// DrawColorRef.
HRESULT VectorBlockD::AppendDrawColor(LONG red, LONG green, LONG blue) {
  return KW_RECORD.Add(VectorOp::DrawColor, {double(red), double(green), double(blue)});
}
HRESULT VectorBlockD::AppendDrawColorBack() { return KW_RECORD.Add(VectorOp::DrawColorBack, {}); }
HRESULT VectorBlockD::AppendFillColor(LONG red, LONG green, LONG blue) {
  return KW_RECORD.Add(VectorOp::FillColor, {double(red), double(green), double(blue)});
}
HRESULT VectorBlockD::AppendFillColorBack() { return KW_RECORD.Add(VectorOp::FillColorBack, {}); }
HRESULT VectorBlockD::AppendLayer(LONG layerNumber) { return KW_RECORD.Add(VectorOp::Layer, {double(layerNumber)}); }
HRESULT VectorBlockD::AppendPen(LONG penNumber) { return KW_RECORD.Add(VectorOp::Pen, {double(penNumber)}); }
HRESULT VectorBlockD::AppendPolyFillMode(KW_POLY_FILL_MODE polyFillMode) {
  return KW_RECORD.Add(VectorOp::PolyFillMode, {double(polyFillMode)});
}
HRESULT VectorBlockD::AppendLineStipple(LONG factor, LONG pattern) {
  return KW_RECORD.Add(VectorOp::LineStipple, {double(factor), double(pattern)});
}
HRESULT VectorBlockD::AppendLineStyle(LONG lineStyle) {
  return KW_RECORD.Add(VectorOp::LineStyle, {double(lineStyle)});
}
// The width is a double here and a LONG in the integer block, yet both record the same op, so a
// LineWidth entry may hold a fraction.
HRESULT VectorBlockD::AppendLineWidth(double lineWidth) { return KW_RECORD.Add(VectorOp::LineWidth, {lineWidth}); }
HRESULT VectorBlockD::AppendLineWeight(LONG lineWeight) {
  return KW_RECORD.Add(VectorOp::LineWeight, {double(lineWeight)});
}
HRESULT VectorBlockD::AppendLineAttributes(LONG lineAttributes) {
  return KW_RECORD.Add(VectorOp::LineAttributes, {double(lineAttributes)});
}
// Dash lengths stay LONG in this block too, so both share the same non-template Dash.
HRESULT VectorBlockD::AppendLineDash(LONG numDash, LONG* dashList) { return KW_RECORD.Dash(numDash, dashList); }
HRESULT VectorBlockD::DefineFillPattern(LONG index, LONG width, LONG height, LONG bufferSize, BYTE* pattern) {
  return KW_RECORD.Pattern(index, width, height, bufferSize, pattern);
}
HRESULT VectorBlockD::AppendFillStyle(LONG type, LONG style) {
  return KW_RECORD.Add(VectorOp::FillStyle, {double(type), double(style)});
}
HRESULT VectorBlockD::AppendDrawMode(LONG drawMode) { return KW_RECORD.Add(VectorOp::DrawMode, {double(drawMode)}); }
HRESULT VectorBlockD::AppendSubBlock(BSTR blockName, BSTR blockSource, LONG blockDefState, LONG blockFlags) {
  return KW_RECORD.Texts(VectorOp::SubBlock, {double(blockDefState), double(blockFlags)},
                         {Text(blockName), Text(blockSource)});
}
HRESULT VectorBlockD::AppendSubBlockEnd() { return KW_RECORD.Add(VectorOp::SubBlockEnd, {}); }
HRESULT VectorBlockD::AppendSubBlockAttribute(BSTR tag, BSTR value) {
  return KW_RECORD.Texts(VectorOp::SubBlockAttribute, {}, {Text(tag), Text(value)});
}
// Same operand order as in the integer block: rotation, then the insertion point, then the scales.
HRESULT VectorBlockD::AppendSubBlockExtraData(BSTR handle, double rotation, double insertX, double insertY,
                                              double insertZ, double scaleX, double scaleY, double scaleZ) {
  return KW_RECORD.Texts(VectorOp::SubBlockExtraData, {rotation, insertX, insertY, insertZ, scaleX, scaleY, scaleZ},
                         {Text(handle)});
}
HRESULT VectorBlockD::AppendPoint(double x, double y) { return KW_RECORD.Add(VectorOp::Point, {x, y}); }
HRESULT VectorBlockD::AppendLine(double x1, double y1, double x2, double y2) {
  return KW_RECORD.Add(VectorOp::Line, {x1, y1, x2, y2});
}
HRESULT VectorBlockD::AppendRectangle(double x1, double y1, double x2, double y2, BOOL filled) {
  return KW_RECORD.Add(VectorOp::Rectangle, {x1, y1, x2, y2, Flag(filled)});
}
HRESULT VectorBlockD::AppendCircle(double centerX, double centerY, double radius, BOOL filled) {
  return KW_RECORD.Add(VectorOp::Circle, {centerX, centerY, radius, Flag(filled)});
}
HRESULT VectorBlockD::AppendEllipse(double centerX, double centerY, double radiusX, double radiusY, double rotation,
                                    BOOL filled) {
  return KW_RECORD.Add(VectorOp::Ellipse, {centerX, centerY, radiusX, radiusY, rotation, Flag(filled)});
}
// The only arc form of this block; it has no counterpart to the integer block's center or
// three-point arcs.
HRESULT VectorBlockD::AppendArc(double centerX, double centerY, double radiusX, double radiusY, double startAngle,
                                double spanAngle, double rotation) {
  return KW_RECORD.Add(VectorOp::Arc, {centerX, centerY, radiusX, radiusY, startAngle, spanAngle, rotation});
}
HRESULT VectorBlockD::AppendPolygon(LONG noPoints, double* polygon, BOOL filled) {
  return KW_RECORD.Points(VectorOp::Polygon, {Flag(filled)}, noPoints, polygon);
}
// Only the coordinates are double; the polygon sizes remain LONG and are widened when they join
// the coordinates in one array.
HRESULT VectorBlockD::AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, double* polygons,
                                        BOOL filled) {
  return KW_RECORD.PolyPolygon(noPolygons, pointsPerPolygon, totalPoints, polygons, filled);
}
HRESULT VectorBlockD::AppendBezier(LONG noPoints, double* bezier) {
  return KW_RECORD.Points(VectorOp::Bezier, {}, noPoints, bezier);
}
// The coordinates are double, but the buffer goes through the same header and pixel checks as in
// the integer block.
HRESULT VectorBlockD::AppendDib(double x1, double y1, double x2, double y2, LONG bufferSize, BYTE* dibData, LONG rop) {
  return KW_RECORD.Dib(x1, y1, x2, y2, bufferSize, dibData, rop);
}
HRESULT VectorBlockD::AppendLogFont(LONG structSize, BYTE* logFont) { return KW_RECORD.LogFont(structSize, logFont); }
HRESULT VectorBlockD::AppendText(double x, double y, BSTR text) {
  return KW_RECORD.Texts(VectorOp::Text, {x, y}, {Text(text)});
}
// The only user of Recorder::Meta; the integer block has no metafile method.
HRESULT VectorBlockD::AppendMeta(double x1, double y1, double x2, double y2, LONG bufferSize, BYTE* metadata,
                                 BOOL enhanced) {
  return KW_RECORD.Meta(x1, y1, x2, y2, bufferSize, metadata, enhanced);
}
// Only the alignment needs widening here; the seven numbers keep the order used by the integer
// block.
HRESULT VectorBlockD::AppendTextElement(double x1, double y1, double x2, double y2, double rotation, double height,
                                        LONG alignment, BSTR text) {
  return KW_RECORD.Texts(VectorOp::TextElement, {x1, y1, x2, y2, rotation, height, double(alignment)}, {Text(text)});
}
// The region array holds x, y pairs, so noPoints = 4 reads 8 doubles.
HRESULT VectorBlockD::StartClipRegion(LONG noPoints, double* region) {
  return KW_RECORD.Points(VectorOp::StartClip, {}, noPoints, region);
}
HRESULT VectorBlockD::AppendClipRegion(LONG noPoints, double* region) {
  return KW_RECORD.Points(VectorOp::AppendClip, {}, noPoints, region);
}
HRESULT VectorBlockD::EndClipRegion() { return KW_RECORD.Add(VectorOp::EndClip, {}); }
HRESULT VectorBlockD::AppendVectorTextStart() { return KW_RECORD.Add(VectorOp::VectorTextStart, {}); }
HRESULT VectorBlockD::AppendVectorTextEnd() { return KW_RECORD.Add(VectorOp::VectorTextEnd, {}); }
HRESULT VectorBlockD::AppendTransparency(LONG transparency) {
  return KW_RECORD.Add(VectorOp::Transparency, {double(transparency)});
}
// Both handle halves come first, then the code, with the application text ahead of the data text.
// Only this block records EntityXData.
HRESULT VectorBlockD::AppendEntityXDATA(LONG handleLow, LONG handleHigh, BSTR app, LONG dxfCode, BSTR data) {
  return KW_RECORD.Texts(VectorOp::EntityXData, {double(handleLow), double(handleHigh), double(dxfCode)},
                         {Text(app), Text(data)});
}

#undef KW_RECORD

}  // namespace kw::engine
