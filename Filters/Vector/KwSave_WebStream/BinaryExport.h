// CBinaryExport: the 2D binary web stream (kw2b). Little-endian records after the magic
// "KWWEB.STREAM.2D" and version 3: per page a header (bounds, transform, layer table), then state,
// geometry, text, image and block records, and the end mark 0x8000. Geometry is written in singles,
// or in doubles on pages whose bounds need them. State records are written only when their value
// changes; images are embedded as base64 PNG or written as PNG side files.
#pragma once

#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Filters/Vector/KwSave_WebStream/Export.h"

namespace kw::websave {

class CBinaryExport : public CExport {
 public:
  // Images of fewer pixels than this are embedded.
  static constexpr std::int64_t kEmbedBelow = 64001;

  HRESULT Open(IStream* storage, LONG pageCount) override;
  HRESULT Close() override;
  HRESULT WriteHeader(double x1, double y1, double x2, double y2) override;
  HRESULT SetDrawColor(int red, int green, int blue) override;
  HRESULT SetFillColor(int red, int green, int blue) override;
  HRESULT SetLineWidth(double width) override;
  HRESULT SetLineWeight(LONG weight) override;
  HRESULT SetLayer(LONG layer) override;
  HRESULT SetDrawMode(LONG mode) override;
  HRESULT SetLineStyle(LONG style) override;
  HRESULT SetPen(LONG pen) override;
  HRESULT Line(double x1, double y1, double x2, double y2) override;
  HRESULT Polyline(std::span<const PointD> points) override;
  HRESULT Polygon(std::span<const PointD> points) override;
  HRESULT Circle(double cx, double cy, double radius, bool filled) override;
  HRESULT Rectangle(double x1, double y1, double x2, double y2, bool filled) override;
  HRESULT Arc(double cx, double cy, double radius, double start, double span) override;
  HRESULT PolyPolygon(std::span<const PointD> points, std::span<const LONG> counts) override;
  HRESULT Image(double x1, double y1, double x2, double y2, std::span<const BYTE> dib) override;
  HRESULT BeginBlock(std::u16string_view name, LONG flags) override;
  HRESULT EndBlock() override;
  HRESULT SetTransparency(LONG opacity) override;
  HRESULT SetEntity(LONG type, LONG handleLow, LONG handleHigh) override;
  HRESULT AddAttribute(std::u16string_view name, std::u16string_view value) override;
  HRESULT TextElement(double x1, double y1, double x2, double y2, double rotation, std::u16string_view text) override;
  HRESULT LogFont(const LOGFONTW& font) override;
  HRESULT Text(double x, double y, std::u16string_view text) override;

 private:
  void ResetStateCaches();
  // A record of the geometry kind: its code in the page's precision, then numbers of it.
  std::string GeometryRecord(std::int32_t singleCode, std::int32_t doubleCode) const;
  void AppendNumber(std::string& record, double value) const;
  void AppendPoints(std::string& record, std::span<const PointD> points) const;
  HRESULT WritePoints(std::int32_t singleCode, std::int32_t doubleCode, std::span<const PointD> points);
  HRESULT WriteStateRecord(std::int32_t code, std::int32_t value);
  // The state record when `value` differs from the last one written (kept in `last`).
  HRESULT WriteIfChanged(std::int32_t code, std::int32_t& last, std::int32_t value);
  HRESULT EmbedImage(std::string& record, std::span<const BYTE> dib);
  HRESULT WriteSideImage(std::string& record, std::span<const BYTE> dib);

  std::int32_t drawColor_ = 0;
  std::int32_t fillColor_ = 0;
  float lineWidth_ = 0.0f;
  std::int32_t lineStyle_ = 0;
  std::int32_t layer_ = 0;
  std::int32_t pen_ = 0;
  std::int32_t lineWeight_ = 0;
  std::int32_t drawMode_ = 0;
  std::int32_t opacity_ = 255;
  LOGFONTW font_{};
  std::int32_t blockIndex_ = 0;
  bool blockOpen_ = false;
  AttributeList attributes_;
  int imageFileCounter_ = 1;
};

}  // namespace kw::websave
