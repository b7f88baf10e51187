/*
 * Writes a 2D drawing as XML text, straight into the output opened by Open. The Set methods write
 * nothing; they store state that each later shape spells out as its own attributes. WriteHeader
 * opens a page's block list, BeginBlock and EndBlock bracket the shapes, and block attributes are
 * collected until EndBlock writes them. The two flags blockOpen_ and blockListOpen_ tell
 * WriteHeader and Close which tags still have to be ended, so the block always closes before its
 * list.
 */
#include "Filters/Vector/KwSave_WebStream/XmlExport.h"

#include <cstdlib>

#include "Common/Paths.h"
#include "Common/Text.h"
#include "Filters/Vector/KwSave_WebStream/DibHelpers.h"
#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Platform/System/Utf.h"

namespace kw::websave {

std::string XmlText(std::string text) {
  XmlEscape(text);
  return text;
}

std::string XmlText(std::u16string_view text) { return XmlText(Utf16ToUtf8(text)); }

// The map yields the names in sorted order, so the list does not depend on the order in which the
// attributes were added.
std::string XmlAttributeList(const std::map<std::string, std::string>& attributes) {
  if (attributes.empty()) return {};
  std::string text = "<attributes>\r\n";
  for (const auto& [name, value] : attributes)
    text += "<attribute name=\"" + XmlText(name) + "\" value=\"" + XmlText(value) + "\"/>\r\n";
  return text + "</attributes>\r\n";
}

namespace {

std::string Fixed2(double value) { return FormatFixed(value, 2); }
std::string Fixed4(double value) { return FormatFixed(value, 4); }

// "x,y" in "%2.2f", with ".00" removed when stripped.
std::string Pair(double x, double y, bool stripped) {
  // With exactly two decimals ".00" can only be a whole fraction part, so (1, 2.5) becomes
  // "1,2.50" when stripped; a fraction such as ".50" keeps its zero.
  std::string pair = Fixed2(x) + "," + Fixed2(y);
  return stripped ? EraseAll(pair, ".00") : pair;
}

}  // namespace

HRESULT CXMLExport::Open(IStream* storage, LONG pages) {
  if (const HRESULT hr = CExport::Open(storage, pages); FAILED(hr)) return hr;
  if (FAILED(OpenOutput("k2d"))) return E_FAIL;
  output_.Write("<?xml version=\"1.0\" standalone=\"no\"?>\r\n<kw2d version=\"1.0\">\r\n");
  lineColor_ = fillColor_ = "#000000";
  return S_OK;
}

// The open block has to end first, because its end tag must stand inside the list. A stream that
// never got a header has no list to end and closes with </kw2d> alone.
HRESULT CXMLExport::Close() {
  if (!output_.IsOpen()) return E_FAIL;
  EndBlock();
  output_.Write(blockListOpen_ ? "</blocks>\r\n</kw2d>\r\n" : "</kw2d>\r\n");
  blockListOpen_ = false;
  return CloseOutput();
}

HRESULT CXMLExport::WriteHeader(double x1, double y1, double x2, double y2) {
  std::string text;
  if (blockListOpen_) {  // the previous page's block list ends before the next header
    // EndBlock writes to the output at once while this method's text is still held back, so
    // </block> lands before </blocks>.
    EndBlock();
    text += "</blocks>\r\n";
  }
  text += "<header>\r\n<name>" + XmlText(pageName) + "</name>\r\n";
  text += "<mediabox x1=\"" + Fixed4(x1) + "\" y1=\"" + Fixed4(y1) + "\" x2=\"" + Fixed4(x2) + "\" y2=\"" + Fixed4(y2) +
          "\"/>\r\n";
  text += "<scale>" + Fixed4(scale) + "</scale>\r\n<offsetx>" + Fixed4(offsetX) + "</offsetx>\r\n<offsety>" +
          Fixed4(offsetY) + "</offsety>\r\n</header>\r\n<layers>\r\n";
  // The layer table is written here in one go, so a layer has to be registered before the header
  // to appear in it.
  for (const LayerEntry& layer : Layers()) {
    text += "<layer index=\"" + std::to_string(layer.number) + "\" name=\"" + XmlText(layer.name) + "\" state=\"" +
            std::to_string(layer.state) + "\" color=\"" +
            ColorText(GetRValue(layer.color), GetGValue(layer.color), GetBValue(layer.color)) + "\"/>\r\n";
  }
  text += "</layers>\r\n<blocks>\r\n";
  output_.Write(text);
  blockListOpen_ = true;
  return S_OK;
}

HRESULT CXMLExport::SetDrawColor(int red, int green, int blue) {
  lineColor_ = ColorText(red, green, blue);
  return S_OK;
}

HRESULT CXMLExport::SetFillColor(int red, int green, int blue) {
  fillColor_ = ColorText(red, green, blue);
  return S_OK;
}

HRESULT CXMLExport::SetLineWidth(double width) {
  // A negative width is stored as 0, so lw is never negative.
  lineWidth_ = width < 0.0 ? 0.0 : width;
  return S_OK;
}

HRESULT CXMLExport::SetLineStyle(LONG style) {
  lineStyle_ = style < 0 ? 0 : style;
  return S_OK;
}

HRESULT CXMLExport::SetLineWeight(LONG weight) {
  lineWeight_ = weight;
  return S_OK;
}

HRESULT CXMLExport::SetLayer(LONG layer) {
  layer_ = layer;
  return S_OK;
}

HRESULT CXMLExport::SetPen(LONG pen) {
  pen_ = pen;
  return S_OK;
}

std::string CXMLExport::LineStyle(LONG style) const { return " ls='" + std::to_string(style) + "'"; }
std::string CXMLExport::LineColor() const { return " lc=\"" + lineColor_ + "\""; }
std::string CXMLExport::FillColor() const { return " fc=\"" + fillColor_ + "\""; }
std::string CXMLExport::LineWidth() const { return " lw='" + Fixed2(lineWidth_) + "'"; }
// Weight 0 leaves the attribute out altogether, as a negative pen does in Pen; the other state
// attributes have no such omitted value.
std::string CXMLExport::LineWeight() const {
  return lineWeight_ != 0 ? " wt='" + std::to_string(lineWeight_) + "'" : std::string();
}
std::string CXMLExport::Pen() const { return pen_ >= 0 ? " pen='" + std::to_string(pen_) + "'" : std::string(); }
std::string CXMLExport::Layer() const { return " la='" + std::to_string(layer_) + "'"; }

// Each step is the difference to the point before it, not to the start: (1,1), (3,1), (3,2.5) give
// " l 2,0 l 0,1.50". Fewer than two points give an empty text. The trailing blank, used by
// Polyline, only adds a space after every step.
std::string CXMLExport::Steps(std::span<const PointD> points, bool trailingBlank) {
  std::string steps;
  for (std::size_t i = 1; i < points.size(); ++i) {
    std::string step = " l " + Pair(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y, false);
    if (trailingBlank) step += ' ';
    steps += EraseAll(step, ".00");
  }
  return steps;
}

HRESULT CXMLExport::Line(double x1, double y1, double x2, double y2) {
  output_.Write("<line x1=\"" + Fixed2(x1) + "\" y1=\"" + Fixed2(y1) + "\" x2=\"" + Fixed2(x2) + "\" y2=\"" +
                Fixed2(y2) + "\"" + LineStyle(lineStyle_) + LineColor() + LineWidth() + LineWeight() + Pen() + Layer() +
                "/>\r\n");
  return S_OK;
}

HRESULT CXMLExport::Circle(double cx, double cy, double radius, bool filled) {
  output_.Write("<circle cx=\"" + Fixed2(cx) + "\" cy=\"" + Fixed2(cy) + "\" r=\"" + Fixed2(radius) + "\" " +
                (filled ? " fs='1'" + FillColor() : " fs='0'") + LineStyle(lineStyle_) + LineColor() + LineWidth() +
                LineWeight() + Pen() + Layer() + "/>\r\n");
  return S_OK;
}

// An outline uses the current line style and pen. Its start point keeps both decimals, so (0,0) is
// written as "M 0.00,0.00", while the steps after it are stripped.
HRESULT CXMLExport::Polyline(std::span<const PointD> points) {
  if (points.empty()) return S_OK;
  output_.Write("<path d=\"M " + Pair(points[0].x, points[0].y, false) + Steps(points, true) + "\" fs='0'" +
                LineStyle(lineStyle_) + LineColor() + LineWidth() + LineWeight() + Pen() + Layer() + "/>\r\n");
  return S_OK;
}

// A filled path always has line style 0 and carries no pen attribute, whatever SetLineStyle and
// SetPen stored; the stored line style is left unchanged for later lines.
HRESULT CXMLExport::Polygon(std::span<const PointD> points) {
  if (points.empty()) return S_OK;
  output_.Write("<path d=\"M " + Pair(points[0].x, points[0].y, true) + Steps(points, false) + "\" fs='1'" +
                LineStyle(0) + LineColor() + FillColor() + LineWidth() + LineWeight() + Layer() + "/>\r\n");
  return S_OK;
}

HRESULT CXMLExport::PolyPolygon(std::span<const PointD> points, std::span<const LONG> counts) {
  // This check has to come before any use of the counts, since first() and subspan() do not check
  // their bounds.
  if (!RingsFit(points, counts)) return E_INVALIDARG;
  // A single ring takes the plain polygon path, which writes nothing when that ring is empty.
  if (counts.size() == 1) return Polygon(points.first(static_cast<std::size_t>(counts[0])));
  std::string path = "<path d=\"";
  std::size_t first = 0;
  for (std::size_t ring = 0; ring < counts.size(); ++ring) {
    // Rings lie one after another in points: counts {3, 2} make the second ring start at index 3.
    // An empty ring adds no path text and does not move the start.
    const auto ringPoints = points.subspan(first, static_cast<std::size_t>(counts[ring]));
    first += ringPoints.size();
    if (ringPoints.empty()) continue;
    // Each ring starts with its own absolute M, so the relative steps of one ring do not carry on
    // from the last point of the ring before it.
    path += (ring == 0 ? "M " : " M ") + Pair(ringPoints[0].x, ringPoints[0].y, true);
    path += Steps(ringPoints, false);
  }
  output_.Write(path + "\" fs='1'" + LineStyle(0) + LineColor() + FillColor() + LineWidth() + LineWeight() + Layer() +
                "/>\r\n");
  return S_OK;
}

HRESULT CXMLExport::Rectangle(double x1, double y1, double x2, double y2, bool filled) {
  // The first corner is repeated as a fifth point, so that Polyline too draws a closed outline.
  // Filled, (0,0)-(2,1) gives "M 0,0 l 2,0 l 0,1 l -2,0 l 0,-1".
  const PointD corners[] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
  return filled ? Polygon(corners) : Polyline(corners);
}

HRESULT CXMLExport::Image(double x1, double y1, double x2, double y2, std::span<const BYTE> dib) {
  const BITMAPINFOHEADER* header = CheckedDibHeader(dib);
  if (header == nullptr) return E_INVALIDARG;
  const std::string box = "<image x1='" + Fixed2(x1) + "' y1='" + Fixed2(y1) + "' x2='" + Fixed2(x2) + "' y2='" +
                          Fixed2(y2) + "' type=\"png\"";
  // The height may be negative, which marks a top-down bitmap, hence the absolute value. Both
  // factors are widened to 64 bits so the product cannot overflow. 1024 x 1024 gives 1048576 and
  // is embedded; 1025 x 1024 gives 1049600 and goes to a side file.
  const std::int64_t pixels = std::int64_t{header->biWidth} * std::abs(std::int64_t{header->biHeight});
  if (pixels < kEmbedBelow) {
    std::string png;
    // Encoding comes before the write, so a failure here leaves no half-written element in the
    // stream.
    if (const HRESULT hr = EncodeDibAsPng(dib, png); FAILED(hr)) return hr;
    output_.Write(box + " encoding=\"base64\">\n<![CDATA[data:image/png;base64," +
                  Base64Encode({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}) + "]]></image>\r\n");
    return S_OK;
  }
  const std::string path = SideImagePath(outputName_, ".kw2d", imageFileCounter_++);
  PackedDib scaled;
  HRESULT hr = FitDib(dib, ColourPictureLimit(dib), scaled);
  if (SUCCEEDED(hr)) hr = WriteDibAsPng(dib, path);
  // Only the file name goes into href, without the folder, so the reference is relative to the
  // stream.
  output_.Write(box + " href=\"" + XmlText(std::string(FileNameOfPathA(path))) + "\"/>\r\n");
  return hr;
}

HRESULT CXMLExport::BeginBlock(std::u16string_view name, LONG) {
  // The id counter is not reset by a new header, so block ids run on from page to page.
  output_.Write("<block name=\"" + XmlText(name) + "\" id='" + std::to_string(blockId_++) + "'>\r\n");
  blockOpen_ = true;
  return S_OK;
}

HRESULT CXMLExport::AddAttribute(std::u16string_view name, std::u16string_view value) {
  // emplace keeps the first value of a name; adding the same name again before the block ends
  // changes nothing.
  attributes_.emplace(Utf16ToUtf8(name), Utf16ToUtf8(value));
  return S_OK;
}

HRESULT CXMLExport::EndBlock() {
  // Without an open block this does nothing, which lets WriteHeader and Close call it
  // unconditionally.
  if (!blockOpen_) return S_OK;
  output_.Write(XmlAttributeList(attributes_) + "</block>\r\n");
  attributes_.clear();
  blockOpen_ = false;
  return S_OK;
}

}  // namespace kw::websave
