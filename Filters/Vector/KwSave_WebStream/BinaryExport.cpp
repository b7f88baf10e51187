/*
 * Builds the flat binary stream one record at a time: each drawing call assembles its record in a
 * string and hands it to output_ in a single Write. State setters compare with cached values
 * first, and SetLayer and BeginBlock reset those caches so that the state is written again for the
 * new context. Open has to come first and Close last. Attributes are held back in attributes_
 * between BeginBlock and EndBlock, because they are written just before the block's end mark.
 */
#include "Filters/Vector/KwSave_WebStream/BinaryExport.h"

#include <cmath>
#include <cstring>

#include "Common/Paths.h"
#include "Filters/Vector/KwSave_WebStream/DibHelpers.h"
#include "Filters/Vector/KwSave_WebStream/Encoding.h"

namespace kw::websave {

namespace {

constexpr std::int32_t kBlockStart = 0x1000;
constexpr std::int32_t kBlockEnd = 0x3000;
constexpr std::int32_t kEndOfStream = 0x8000;

// Packs red into bits 16 to 23 and blue into the low byte, the reverse of a COLORREF: (255, 128,
// 0) becomes 0xFF8000. The masks keep the result from being negative, so -1 can stand for "no
// colour written yet" in the caches.
std::int32_t Rgb(int red, int green, int blue) { return ((red & 0xFF) << 16) | ((green & 0xFF) << 8) | (blue & 0xFF); }

std::string Record(std::int32_t code) {
  std::string record;
  AppendI32(record, code);
  return record;
}

// Everything but the face name stays zero, because LogFont compares the whole structure byte by
// byte. A font equal to this one produces no record until the caches are reset.
LOGFONTW InitialFont() {
  LOGFONTW font{};
  std::memcpy(font.lfFaceName, u"Arial", sizeof(u"Arial"));
  return font;
}

}  // namespace

HRESULT CBinaryExport::Open(IStream* storage, LONG pages) {
  if (const HRESULT hr = CExport::Open(storage, pages); FAILED(hr)) return hr;
  if (FAILED(OpenOutput("k2d"))) return E_FAIL;
  font_ = InitialFont();
  // The magic is 15 characters long; the count of 16 takes in the terminating zero, so the version
  // number starts at byte 16.
  std::string head("KWWEB.STREAM.2D", 16);
  AppendI32(head, 3);
  output_.Write(head);
  return S_OK;
}

HRESULT CBinaryExport::Close() {
  if (!output_.IsOpen()) return E_FAIL;
  // A block still open is finished here, so its attributes and end mark come before the end of the
  // stream.
  EndBlock();
  output_.Write(Record(kEndOfStream));
  return CloseOutput();
}

// The width written here has to match the code GeometryRecord chose for the same record, since
// both follow doublePrecision. The flag must therefore not change while a record is being built.
void CBinaryExport::AppendNumber(std::string& record, double value) const {
  if (doublePrecision) {
    AppendF64(record, value);
  } else {
    AppendF32(record, static_cast<float>(value));
  }
}

void CBinaryExport::AppendPoints(std::string& record, std::span<const PointD> points) const {
  for (const PointD& point : points) {
    AppendNumber(record, point.x);
    AppendNumber(record, point.y);
  }
}

std::string CBinaryExport::GeometryRecord(std::int32_t singleCode, std::int32_t doubleCode) const {
  return Record(doublePrecision ? doubleCode : singleCode);
}

HRESULT CBinaryExport::WriteHeader(double x1, double y1, double x2, double y2) {
  std::string header;
  // This flag is a 32-bit integer in either precision, so a reader can learn from it the width of
  // the seven numbers that follow.
  AppendI32(header, doublePrecision ? 1 : 0);
  for (double value : {x1, y1, x2, y2, scale, offsetX, offsetY}) AppendNumber(header, value);
  AppendI32(header, static_cast<std::int32_t>(Layers().size()));
  for (const LayerEntry& layer : Layers()) {
    AppendI32(header, layer.number);
    AppendI32(header, Rgb(GetRValue(layer.color), GetGValue(layer.color), GetBValue(layer.color)));
    AppendI32(header, layer.state);
    AppendI32(header, layer.flags);
    // Each name fills a fixed field of 128 bytes, or 64 UTF-16 units, padded with zeros. Units are
    // stored low byte first, so 0x0416 becomes 16 04. The field is only large enough while
    // kMaxLayerName is at most 64.
    std::string name(128, '\0');
    for (std::size_t i = 0; i < layer.name.size() && i < kMaxLayerName; ++i) {
      name[2 * i] = static_cast<char>(layer.name[i] & 0xFF);
      name[2 * i + 1] = static_cast<char>(layer.name[i] >> 8);
    }
    header += name;
  }
  output_.Write(header);
  return S_OK;
}

HRESULT CBinaryExport::WriteStateRecord(std::int32_t code, std::int32_t value) {
  std::string record = Record(code);
  AppendI32(record, value);
  output_.Write(record);
  return S_OK;
}

// `last` refers to one of the cache members, so the comparison spans calls. After a reset it holds
// -1, and any other value is written even if it equals the one before the reset.
HRESULT CBinaryExport::WriteIfChanged(std::int32_t code, std::int32_t& last, std::int32_t value) {
  if (value == last) return S_OK;
  last = value;
  return WriteStateRecord(code, value);
}

HRESULT CBinaryExport::SetDrawColor(int red, int green, int blue) {
  // The cache starts at 0, so before the first reset setting black writes no record.
  return WriteIfChanged(64, drawColor_, Rgb(red, green, blue));
}

HRESULT CBinaryExport::SetFillColor(int red, int green, int blue) {
  return WriteIfChanged(65, fillColor_, Rgb(red, green, blue));
}

HRESULT CBinaryExport::SetLineWidth(double width) {
  // Narrowing comes before the comparison, so two doubles that round to the same single count as
  // the same width.
  const auto single = static_cast<float>(width);
  if (single == lineWidth_) return S_OK;  // compared before clamping, kept clamped
  lineWidth_ = single < 0.0f ? 0.0f : single;
  std::string record = Record(66);
  AppendF32(record, lineWidth_);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::SetLineStyle(LONG style) {
  if (style == lineStyle_) return S_OK;
  lineStyle_ = style < 0 ? 0 : style;
  return WriteStateRecord(67, lineStyle_);
}

HRESULT CBinaryExport::SetPen(LONG pen) { return WriteIfChanged(69, pen_, pen); }

HRESULT CBinaryExport::SetLineWeight(LONG weight) { return WriteIfChanged(70, lineWeight_, weight); }

HRESULT CBinaryExport::SetDrawMode(LONG mode) { return WriteIfChanged(73, drawMode_, mode); }

HRESULT CBinaryExport::SetLayer(LONG layer) {
  if (layer == layer_) return S_OK;
  layer_ = layer;
  WriteStateRecord(68, layer);
  // Forgetting the cached state makes the setters repeat their values after the layer record.
  // Selecting the current layer again returns earlier and leaves the caches alone.
  ResetStateCaches();
  return S_OK;
}

HRESULT CBinaryExport::SetTransparency(LONG opacity) {
  if (opacity == opacity_) return S_OK;
  opacity_ = opacity;
  std::string record = Record(77);
  // Maps 0 to 255 onto 0.0 to 1.0, for example 128 to about 0.502. The divisor is a double because
  // an integer division would give 0 for everything below 255.
  AppendF32(record, static_cast<float>(opacity / 255.0));
  output_.Write(record);
  return S_OK;
}

// Nothing is cached here: every call writes a record, with the low half of the handle first. The
// type is not stored.
HRESULT CBinaryExport::SetEntity(LONG, LONG handleLow, LONG handleHigh) {
  std::string record = Record(78);
  AppendI32(record, handleLow);
  AppendI32(record, handleHigh);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::LogFont(const LOGFONTW& font) {
  // The comparison covers all bytes, including those after the end of the face name, so
  // differences there also cause a new record.
  if (std::memcmp(&font, &font_, sizeof font) == 0) return S_OK;
  font_ = font;
  std::string record = Record(76);
  // LOGFONTW allows a negative height, and only the magnitude is stored: -12 gives 12.0. The
  // escapement below is in tenths of a degree, so 900 is written as 90.0.
  AppendF32(record, static_cast<float>(std::abs(static_cast<double>(font.lfHeight))));
  AppendF32(record, static_cast<float>(font.lfEscapement / 10.0));
  AppendI32(record, font.lfWeight);
  AppendI32(record, font.lfItalic);
  AppendI32(record, font.lfUnderline);
  const std::u16string_view face(font.lfFaceName, std::char_traits<char16_t>::length(font.lfFaceName) < 32
                                                      ? std::char_traits<char16_t>::length(font.lfFaceName)
                                                      : 32);
  AppendUtf16(record, face);
  output_.Write(record);
  return S_OK;
}

// Sets -1 where a setter should write its next value, and clears the font so that one with a face
// name differs from it. opacity_ goes to 255 instead, so SetTransparency(255) straight after a
// reset writes nothing. layer_ is left alone; BeginBlock resets it itself.
void CBinaryExport::ResetStateCaches() {
  lineWidth_ = -1.0f;
  lineStyle_ = drawColor_ = fillColor_ = pen_ = lineWeight_ = drawMode_ = -1;
  opacity_ = 255;
  std::memset(&font_, 0, sizeof font_);
}

HRESULT CBinaryExport::Line(double x1, double y1, double x2, double y2) {
  std::string record = GeometryRecord(1, 21);
  for (double value : {x1, y1, x2, y2}) AppendNumber(record, value);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::WritePoints(std::int32_t singleCode, std::int32_t doubleCode, std::span<const PointD> points) {
  std::string record;
  try {
    record = GeometryRecord(singleCode, doubleCode);
    // Reserves the code and count (8 bytes) plus two numbers per point: three points in singles
    // need 8 + 24 = 32 bytes. If memory runs out here, the method returns before anything reaches
    // the output.
    record.reserve(8 + points.size() * (doublePrecision ? 16 : 8));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  AppendI32(record, static_cast<std::int32_t>(points.size()));
  AppendPoints(record, points);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::Polyline(std::span<const PointD> points) { return WritePoints(2, 22, points); }

HRESULT CBinaryExport::Polygon(std::span<const PointD> points) { return WritePoints(3, 23, points); }

HRESULT CBinaryExport::Circle(double cx, double cy, double radius, bool filled) {
  std::string record = filled ? GeometryRecord(5, 25) : GeometryRecord(4, 24);
  for (double value : {cx, cy, radius}) AppendNumber(record, value);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::Rectangle(double x1, double y1, double x2, double y2, bool filled) {
  // The first corner is repeated at the end because a polyline does not close itself. For (0,0) to
  // (4,2) the points are (0,0), (4,0), (4,2), (0,2), (0,0).
  const PointD corners[] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
  return filled ? Polygon(corners) : Polyline(corners);
}

HRESULT CBinaryExport::Arc(double cx, double cy, double radius, double start, double span) {
  std::string record = GeometryRecord(13, 34);
  for (double value : {cx, cy, radius, start, span}) AppendNumber(record, value);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::PolyPolygon(std::span<const PointD> points, std::span<const LONG> counts) {
  // The casts to size_t and the first() calls below depend on this check having ruled out counts
  // that are negative or overrun the points.
  if (!RingsFit(points, counts)) return E_INVALIDARG;
  // A single ring is written as an ordinary polygon record, without a table of counts.
  if (counts.size() == 1) return Polygon(points.first(static_cast<std::size_t>(counts[0])));
  std::string record;
  try {
    record = GeometryRecord(6, 26);
    record.reserve(8 + counts.size() * 4 + points.size() * (doublePrecision ? 16 : 8));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  AppendI32(record, static_cast<std::int32_t>(counts.size()));
  std::size_t total = 0;
  for (LONG count : counts) {
    AppendI32(record, count);
    total += static_cast<std::size_t>(count);
  }
  // Only the points the counts cover are written: counts of 4 and 3 take the first seven points,
  // and further ones are ignored.
  AppendPoints(record, points.first(total));
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::TextElement(double x1, double y1, double x2, double y2, double rotation,
                                   std::u16string_view text) {
  std::string record = GeometryRecord(11, 31);
  for (double value : {x1, y1, x2, y2, rotation}) AppendNumber(record, value);
  AppendUtf16(record, text);
  output_.Write(record);
  return S_OK;
}

// The record holds a position but no size or angle; height and escapement are in the record
// LogFont writes.
HRESULT CBinaryExport::Text(double x, double y, std::u16string_view text) {
  std::string record = GeometryRecord(12, 32);
  AppendNumber(record, x);
  AppendNumber(record, y);
  AppendUtf16(record, text);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::Image(double x1, double y1, double x2, double y2, std::span<const BYTE> dib) {
  const BITMAPINFOHEADER* header = CheckedDibHeader(dib);
  if (header == nullptr) return E_INVALIDARG;
  // Widening to 64 bits before multiplying avoids overflow, and the absolute value handles
  // top-down bitmaps, whose height is negative. With the limit of 64001, 320 x 200 (64000 pixels)
  // is embedded and 320 x 201 (64320) goes to a side file.
  std::int64_t pixels = std::int64_t{header->biWidth} * std::abs(std::int64_t{header->biHeight});
  if (embedAllImages) pixels = 0;
  const bool embedded = pixels < kEmbedBelow;
  std::string record = embedded ? GeometryRecord(7, 27) : GeometryRecord(8, 28);
  for (double value : {x1, y1, x2, y2}) AppendNumber(record, value);
  // Both helpers receive the record with its code and corners already in place, append the image
  // part and write the record themselves.
  const HRESULT hr = embedded ? EmbedImage(record, dib) : WriteSideImage(record, dib);
  return hr;
}

HRESULT CBinaryExport::EmbedImage(std::string& record, std::span<const BYTE> dib) {
  PackedDib scaled;
  if (const HRESULT hr = FitDib(dib, maxEmbeddedSize, scaled); FAILED(hr)) return hr;
  std::string png;
  if (const HRESULT hr = EncodeDibAsPng(dib, png); FAILED(hr)) return hr;
  const std::string text =
      "data:image/png;base64," + Base64Encode({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  // The length counts the 22-character prefix as well: a PNG of 30 bytes gives 40 base64
  // characters and a length of 62. No terminating zero follows.
  AppendI32(record, static_cast<std::int32_t>(text.size()));
  record += text;
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport::WriteSideImage(std::string& record, std::span<const BYTE> dib) {
  // The counter advances even if the image then fails, so a number is not used twice by this
  // object.
  const std::string path = SideImagePath(outputName_, ".kw2b", imageFileCounter_++);
  PackedDib scaled;
  HRESULT hr = FitDib(dib, ColourPictureLimit(dib), scaled);
  if (SUCCEEDED(hr)) hr = WriteDibAsPng(dib, path);
  const std::string_view name = FileNameOfPathA(path);
  // Unlike the embedded form, the name ends in a zero that its length includes. Only the file name
  // is stored, without its directory.
  AppendI32(record, static_cast<std::int32_t>(name.size() + 1));
  record += name;
  record.push_back('\0');
  // The record is written whatever hr holds; the caller learns of a failure from the return value.
  output_.Write(record);
  return hr;
}

// An earlier block has to be ended first, since its pending attributes are dropped here. Setting
// layer_ to -1 makes the next SetLayer write a record even for the same layer.
HRESULT CBinaryExport::BeginBlock(std::u16string_view name, LONG flags) {
  std::string record = Record(kBlockStart);
  AppendI32(record, blockIndex_++);
  AppendI32(record, flags);
  AppendUtf16(record, name);
  output_.Write(record);
  blockOpen_ = true;
  layer_ = -1;
  ResetStateCaches();
  attributes_.clear();
  return S_OK;
}

HRESULT CBinaryExport::AddAttribute(std::u16string_view name, std::u16string_view value) {
  // Only collected here; EndBlock writes it. An attribute added while no block is open is
  // discarded by the next BeginBlock.
  attributes_.emplace(std::u16string(name), std::u16string(value));
  return S_OK;
}

HRESULT CBinaryExport::EndBlock() {
  // Makes a call without an open block harmless to the stream, which lets Close call this method
  // unconditionally.
  if (!blockOpen_) return S_OK;
  std::string records;
  AppendAttributeRecords(records, attributes_);
  AppendI32(records, kBlockEnd);
  output_.Write(records);
  attributes_.clear();
  blockOpen_ = false;
  return S_OK;
}

}  // namespace kw::websave
