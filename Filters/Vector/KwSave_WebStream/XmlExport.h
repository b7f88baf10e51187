// CXMLExport: the 2D XML web stream (kw2d): per page a header with bounds, transform and layer
// list, then blocks of lines, circles and SVG-like paths with the drawing state as attributes, and
// images embedded as base64 PNG or referenced as side files. Lines end with CRLF; every name and
// text is escaped for XML.
#pragma once

#include <map>

#include "Filters/Vector/KwSave_WebStream/Export.h"

namespace kw::websave {

class CXMLExport : public CExport {
 public:
  // Images of fewer pixels than this are embedded.
  static constexpr std::int64_t kEmbedBelow = 1048577;

  HRESULT Open(IStream* storage, LONG pageCount) override;
  HRESULT Close() override;
  HRESULT EndDocument() override { return S_OK; }
  HRESULT WriteHeader(double x1, double y1, double x2, double y2) override;
  HRESULT SetDrawColor(int red, int green, int blue) override;
  HRESULT SetFillColor(int red, int green, int blue) override;
  HRESULT SetLineWidth(double width) override;
  HRESULT SetLineWeight(LONG weight) override;
  HRESULT SetLayer(LONG layer) override;
  HRESULT SetDrawMode(LONG) override { return S_OK; }
  HRESULT SetLineStyle(LONG style) override;
  HRESULT SetPen(LONG pen) override;
  HRESULT Line(double x1, double y1, double x2, double y2) override;
  HRESULT Polyline(std::span<const PointD> points) override;
  HRESULT Polygon(std::span<const PointD> points) override;
  HRESULT Circle(double cx, double cy, double radius, bool filled) override;
  HRESULT Rectangle(double x1, double y1, double x2, double y2, bool filled) override;
  HRESULT PolyPolygon(std::span<const PointD> points, std::span<const LONG> counts) override;
  HRESULT Image(double x1, double y1, double x2, double y2, std::span<const BYTE> dib) override;
  HRESULT BeginBlock(std::u16string_view name, LONG flags) override;
  HRESULT EndBlock() override;
  HRESULT AddAttribute(std::u16string_view name, std::u16string_view value) override;
  HRESULT TextElement(double, double, double, double, double, std::u16string_view) override { return S_OK; }

 private:
  std::string LineStyle(LONG style) const;
  std::string LineColor() const;
  std::string FillColor() const;
  std::string LineWidth() const;
  std::string LineWeight() const;
  std::string Pen() const;
  std::string Layer() const;
  // Relative path steps " l dx,dy" of points after the first, with ".00" removed.
  static std::string Steps(std::span<const PointD> points, bool trailingBlank);

  std::string lineColor_ = "#000000";
  std::string fillColor_ = "#000000";
  double lineWidth_ = 0.0;
  LONG lineWeight_ = 0;
  LONG layer_ = 0;
  LONG lineStyle_ = 0;
  LONG pen_ = 0;
  LONG blockId_ = 0;
  bool blockOpen_ = false;
  bool blockListOpen_ = false;
  std::map<std::string, std::string> attributes_;
  int imageFileCounter_ = 1;
};

// Text for XML (UTF-8), escaped.
std::string XmlText(std::u16string_view text);
std::string XmlText(std::string text);

// The <attributes> list of a block or part (nothing for no attributes), names and values escaped.
std::string XmlAttributeList(const std::map<std::string, std::string>& attributes);

}  // namespace kw::websave
