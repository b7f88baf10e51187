#include "Engine/Render.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>

#include "Common/Dib.h"
#include "Engine/RenderContext.h"

namespace kw::engine {

namespace {

// How deep child nodes may nest on one page.
constexpr int kMaxDepth = 16;

std::optional<Bounds> CropBounds(const AttributeSet& attributes) {
  const std::optional<double> x1 = attributes.Number(u"CropMinX");
  const std::optional<double> y1 = attributes.Number(u"CropMinY");
  const std::optional<double> x2 = attributes.Number(u"CropMaxX");
  const std::optional<double> y2 = attributes.Number(u"CropMaxY");
  if (!x1 || !y1 || !x2 || !y2) return std::nullopt;
  Bounds b;
  b.Add(*x1, *y1);
  b.Add(*x2, *y2);
  return b;
}

// The 2D part of a descriptor's transform as a Cairo matrix; nothing when it cannot be drawn.
std::optional<cairo_matrix_t> CairoMatrix(const Matrix& m) {
  cairo_matrix_t matrix;
  cairo_matrix_init(&matrix, m(0, 0), m(0, 1), m(1, 0), m(1, 1), m(3, 0), m(3, 1));
  cairo_matrix_t inverse = matrix;
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return matrix;
}

RECTD ClipArea(const DescriptorData::ClipRect& clip, bool source) {
  RECTD r = clip.rect;
  if (source && clip.pixels) {
    r.right += 1;
    r.bottom += 1;
  }
  return r;
}

Bounds ObjectBounds(const EngineObject& object, int depth);

Bounds NodeBounds(const Node& node, int depth) {
  if (std::optional<Bounds> crop = CropBounds(node.Attributes())) return *crop;
  Bounds result;
  if (depth > kMaxDepth) return result;
  for (const Node::Link& link : node.Children()) {
    Bounds child = ObjectBounds(*link.object, depth + 1);
    if (child.empty) continue;
    const DescriptorData::State& place = link.descriptor->Current();
    if (const auto& source = place.clipRect[KW_RECT_SOURCE]) {
      const RECTD r = ClipArea(*source, true);
      child.xMin = std::max(child.xMin, r.left);
      child.yMin = std::max(child.yMin, r.top);
      child.xMax = std::min(child.xMax, r.right);
      child.yMax = std::min(child.yMax, r.bottom);
      if (child.xMax < child.xMin || child.yMax < child.yMin) continue;
    }
    Bounds placed;
    for (double x : {child.xMin, child.xMax}) {
      for (double y : {child.yMin, child.yMax}) {
        const Point3 p = place.matrix.Apply({x, y, 0});
        placed.Add(p.x, p.y);
      }
    }
    placed.zMin = child.zMin;
    placed.zMax = child.zMax;
    if (const auto& dest = place.clipRect[KW_RECT_DEST]) {
      const RECTD r = dest->rect;
      placed.xMin = std::max(placed.xMin, r.left);
      placed.yMin = std::max(placed.yMin, r.top);
      placed.xMax = std::min(placed.xMax, r.right);
      placed.yMax = std::min(placed.yMax, r.bottom);
      if (placed.xMax < placed.xMin || placed.yMax < placed.yMin) continue;
    }
    result.Add(placed);
  }
  return result;
}

Bounds ObjectBounds(const EngineObject& object, int depth) {
  if (const auto* node = dynamic_cast<const Node*>(&object)) return NodeBounds(*node, depth);
  if (const auto* raster = dynamic_cast<const RasterBlockData*>(&object)) return RasterBlockBounds(*raster);
  if (const auto* vector = dynamic_cast<const VectorBlockData*>(&object)) {
    if (IsPdfPageBlock(*vector)) {
      if (std::optional<Bounds> crop = CropBounds(vector->Attributes())) return *crop;
    }
    return VectorBlockBounds(*vector);
  }
  if (const auto* model = dynamic_cast<const Block3DData*>(&object)) return Block3DBounds(*model);
  return {};
}

void DrawObject(RenderContext& context, const EngineObject& object, int depth);

void DrawNode(RenderContext& context, const Node& node, int depth) {
  if (depth > kMaxDepth) return;
  RenderContext own = context;
  std::optional<LayerVisibility> layers;
  std::optional<PenLookup> pens;
  if (IUnknown* table = node.Attributes().Object(u"Layers")) {
    layers.emplace(table);
    own.layers = &*layers;
  }
  if (IUnknown* table = node.Attributes().Object(u"PenTable")) {
    pens.emplace(table);
    own.pens = &*pens;
  }
  cairo_t* cr = context.cr;
  for (const Node::Link& link : node.Children()) {
    const DescriptorData::State& place = link.descriptor->Current();
    const std::optional<cairo_matrix_t> matrix = CairoMatrix(place.matrix);
    if (!matrix) continue;
    cairo_save(cr);
    if (const auto& dest = place.clipRect[KW_RECT_DEST]) {
      const RECTD r = ClipArea(*dest, false);
      cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
      cairo_clip(cr);
    }
    cairo_transform(cr, &*matrix);
    if (const auto& source = place.clipRect[KW_RECT_SOURCE]) {
      const RECTD r = ClipArea(*source, true);
      cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
      cairo_clip(cr);
    }
    DrawObject(own, *link.object, depth + 1);
    cairo_restore(cr);
  }
}

void DrawObject(RenderContext& context, const EngineObject& object, int depth) {
  if (const auto* node = dynamic_cast<const Node*>(&object)) {
    DrawNode(context, *node, depth);
  } else if (const auto* raster = dynamic_cast<const RasterBlockData*>(&object)) {
    DrawRasterBlock(context, *raster);
  } else if (const auto* vector = dynamic_cast<const VectorBlockData*>(&object)) {
    if (IsPdfPageBlock(*vector)) DrawPdfPage(context.cr, *vector);
    DrawVectorBlock(context, *vector);
  } else if (const auto* model = dynamic_cast<const Block3DData*>(&object)) {
    Draw3DBlock(context, *model);
  }
}

}  // namespace

void Bounds::Add(double x, double y, double z) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
  if (empty) {
    xMin = xMax = x;
    yMin = yMax = y;
    zMin = zMax = z;
    empty = false;
    return;
  }
  xMin = std::min(xMin, x);
  xMax = std::max(xMax, x);
  yMin = std::min(yMin, y);
  yMax = std::max(yMax, y);
  zMin = std::min(zMin, z);
  zMax = std::max(zMax, z);
}

void Bounds::Add(const Bounds& other) {
  if (other.empty) return;
  const bool wasEmpty = empty;
  Add(other.xMin, other.yMin, other.zMin);
  Add(other.xMax, other.yMax, other.zMax);
  if (wasEmpty) {
    zMin = other.zMin;
    zMax = other.zMax;
  }
}

PageGeometry MeasurePage(const Node& page, LONG docType) {
  PageGeometry geometry;
  geometry.bounds = NodeBounds(page, 0);
  geometry.yUp = page.Attributes().Bool(u"DirectionY").value_or(false);
  if (docType == 2) {
    const std::optional<double> lpi = page.Attributes().Number(u"LpiX");
    geometry.unitsPerInch = lpi && *lpi > 0 ? *lpi : 200;
  }
  return geometry;
}

cairo_matrix_t PageToDevice(const PageGeometry& page, double x, double y, double scaleX,
                            double scaleY) {
  const Bounds& b = page.bounds;
  cairo_matrix_t m;
  if (page.yUp) {
    cairo_matrix_init(&m, scaleX, 0, 0, -scaleY, x - b.xMin * scaleX, y + b.yMax * scaleY);
  } else {
    cairo_matrix_init(&m, scaleX, 0, 0, scaleY, x - b.xMin * scaleX, y - b.yMin * scaleY);
  }
  return m;
}

void RenderPage(cairo_t* cr, const Node& page, const RenderOptions& options) {
  FontCache fonts;
  RenderContext context{cr, options, fonts};
  cairo_save(cr);
  DrawNode(context, page, 0);
  cairo_restore(cr);
}

// ---- layers, pens, fonts and colours ----

LayerVisibility::LayerVisibility(IUnknown* table) {
  if (table != nullptr) table->QueryInterface(IKwLayers::iid, reinterpret_cast<void**>(&layers_));
}

bool LayerVisibility::Visible(LONG layer) const {
  if (!layers_) return true;
  auto it = visible_.find(layer);
  if (it != visible_.end()) return it->second;
  VARIANT_BOOL visible = VARIANT_TRUE;
  if (FAILED(layers_->GetLayerData(layer, nullptr, nullptr, &visible, nullptr, nullptr, nullptr))) {
    visible = VARIANT_TRUE;
  }
  return visible_[layer] = visible != VARIANT_FALSE;
}

PenLookup::PenLookup(IUnknown* table) {
  if (table != nullptr) table->QueryInterface(IKwPenTable::iid, reinterpret_cast<void**>(&pens_));
}

std::optional<PenLookup::Pen> PenLookup::Find(LONG index) const {
  if (!pens_) return std::nullopt;
  auto it = found_.find(index);
  if (it != found_.end()) return it->second;
  Pen pen{};
  std::optional<Pen> result;
  if (SUCCEEDED(pens_->GetPen(index, &pen.style, &pen.width, &pen.color))) result = pen;
  return found_[index] = result;
}

FontCache::~FontCache() {
  for (auto& [key, face] : faces_) cairo_font_face_destroy(face);
}

cairo_font_face_t* FontCache::Face(const std::string& family, int weight, bool italic) {
  const auto key = std::make_tuple(family, weight, italic);
  if (auto it = faces_.find(key); it != faces_.end()) return it->second;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return nullptr;
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(family.empty() ? "sans-serif" : family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight > 0 ? weight : 400));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  faces_.emplace(key, face);
  return face;
}

Rgb RenderContext::Line(Rgb color) const {
  if (options.monochrome) return color == options.background ? color : options.monochromeColor;
  if (options.keepColors) return color;
  return RgbFromColorRef(ContrastColor(ColorRefFromRgb(options.background), ColorRefFromRgb(color)));
}

Rgb RenderContext::Fill(Rgb color) const {
  if (options.monochrome) return color == options.background ? color : options.monochromeColor;
  return color;
}

double DeviceScale(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  return std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
}

// The PDF layer does not exist yet: PDF page blocks draw nothing.
bool IsPdfPageBlock(const VectorBlockData& block) {
  return block.Attributes().Find(u"DynaPDF") != nullptr && block.Attributes().Find(u"DynaPage") != nullptr;
}

bool DrawPdfPage(cairo_t* /*cr*/, const VectorBlockData& /*block*/) { return false; }

}  // namespace kw::engine
