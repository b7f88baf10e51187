/*
 * Measures a page and draws it with Cairo. A page is a tree of nodes whose links give each child a
 * matrix and optional source and destination clips; measuring and drawing walk that tree in the
 * same way, each a pair of mutually recursive functions with a depth limit. The page-to-device
 * matrix is built from the measured geometry and must already be set on the Cairo context, since
 * drawing adds none for the page itself. A render context passes down the options, font cache,
 * current layer and pen tables, and pointers through which blocks report failure. PDF page blocks
 * bypass Cairo's drawing: the PDF layer writes device pixels directly, or grey levels for a 1-bit
 * target.
 */
#include "Engine/Render.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "Common/Dib.h"
#include "Engine/Document.h"
#include "Engine/RenderContext.h"
#include "Platform/Gdi/BilevelTarget.h"
#include "Platform/Pdf/Pdf.h"

namespace kw::engine {

namespace {

// How deep child nodes may nest on one page.
constexpr int kMaxDepth = 16;

// All four numbers must be present, otherwise there is no crop at all. The two corners may come in
// either order, because Bounds::Add sorts them into minimum and maximum.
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
  // The descriptor matrix multiplies row vectors, so its translation is in row 3, and Cairo takes
  // its arguments as xx, yx, xy, yy, x0, y0. The inversion below runs on a copy because
  // cairo_matrix_invert overwrites its argument.
  cairo_matrix_init(&matrix, m(0, 0), m(0, 1), m(1, 0), m(1, 1), m(3, 0), m(3, 1));
  cairo_matrix_t inverse = matrix;
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return matrix;
}

// A source clip given in pixels names its last column and row inclusively, so its far edges move
// out by one: 0 to 99 becomes 0 to 100, which is 100 pixels wide. Destination clips and clips not
// in pixels are taken as they are.
RECTD ClipArea(const DescriptorData::ClipRect& clip, bool source) {
  RECTD r = clip.rect;
  if (source && clip.pixels) {
    r.right += 1;
    r.bottom += 1;
  }
  return r;
}

Bounds ObjectBounds(const EngineObject& object, int depth);

// Returns the bounds in the node's own coordinates: each child's box is cut by the source clip,
// placed by the matrix, cut by the destination clip and then merged. A crop on the node replaces
// all of that, so its children are not visited.
Bounds NodeBounds(const Node& node, int depth) {
  if (std::optional<Bounds> crop = CropBounds(node.Attributes())) return *crop;
  Bounds result;
  // The page itself is depth 0, so nodes down to depth 16 are measured and deeper ones count as
  // empty. This also ends the recursion if a node contains itself.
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
      // Only an inverted box is dropped. One of zero width or height stays, so that a single
      // straight line still has bounds.
      if (child.xMax < child.xMin || child.yMax < child.yMin) continue;
    }
    Bounds placed;
    // All four corners are transformed because a rotation can make any of them the extreme one: a
    // box 2 wide and 1 high turned by 90 degrees becomes 1 wide and 2 high.
    for (double x : {child.xMin, child.xMax}) {
      for (double y : {child.yMin, child.yMax}) {
        const Point3 p = place.matrix.Apply({x, y, 0});
        placed.Add(p.x, p.y);
      }
    }
    // The corners were placed with z = 0, so the child's own depth range is put back here; the
    // link's matrix does not change it.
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

// The bounds of an object in its own coordinates, before any link places it. A PDF page block
// prefers its crop box and falls back to its recorded contents; an object of a kind not tested
// here gives empty bounds and so adds nothing to its parent.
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

// Draws the children in link order, later ones over earlier ones. The caller's Cairo state is the
// same afterwards, as each child is drawn between a save and a restore.
void DrawNode(RenderContext& context, const Node& node, int depth) {
  if (depth > kMaxDepth) return;
  // The copy limits this node's tables to its own subtree; a node without a table goes on using
  // the one inherited from above. The tables live in this stack frame, so the pointers to them are
  // valid just while the children are drawn. Failure and mark pointers are copied too, so every
  // level reports to the same place.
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
    // A matrix without an inverse would put the Cairo context into an error state that sticks, and
    // everything after it on the page would be lost, so the child is skipped instead.
    if (!matrix) continue;
    cairo_save(cr);
    // The order matters: the destination clip is in the parent's coordinates and is set before the
    // transform, the source clip is in the child's and is set after it. Cairo intersects the two.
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
    // With PDF pages switched off the whole block is passed over, its vector records included, and
    // the page is not marked.
    if (IsPdfPageBlock(*vector) && !context.options.pdfPages) return;
    // The first failure message is kept and drawing goes on. The block's own records are drawn
    // afterwards in either case, so they lie over the PDF page.
    if (IsPdfPageBlock(*vector) && DrawPdfPage(context, *vector) == PdfPageDrawing::kFailed &&
        context.failure != nullptr && context.failure->empty()) {
      *context.failure = "The PDF page's content cannot be drawn";
    }
    DrawVectorBlock(context, *vector);
  } else if (const auto* model = dynamic_cast<const Block3DData*>(&object)) {
    Draw3DBlock(context, *model);
  }
  // Nodes do not count as marks themselves; the blocks inside them set the flag when the recursion
  // reaches them.
  if (context.pageMarked != nullptr && dynamic_cast<const Node*>(&object) == nullptr) *context.pageMarked = true;
}

}  // namespace

// A point with an infinite or NaN coordinate is ignored, since it would spoil the box for every
// later comparison. The first accepted point sets both ends of each range, so no starting value
// leaks into the result.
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
  // The corners of an empty box stand for no point and must not widen this one.
  if (other.empty) return;
  const bool wasEmpty = empty;
  Add(other.xMin, other.yMin, other.zMin);
  Add(other.xMax, other.yMax, other.zMax);
  if (wasEmpty) {
    zMin = other.zMin;
    zMax = other.zMax;
  }
}

// Units per inch depend on the document type: a raster page uses its LpiX, or 200 when that is
// absent or not positive. Types other than raster and 3D keep the default of PageGeometry.
PageGeometry MeasurePage(const Node& page, LONG docType) {
  PageGeometry geometry;
  geometry.bounds = NodeBounds(page, 0);
  geometry.yUp = page.Attributes().Bool(u"DirectionY").value_or(false);
  if (docType == KW_DOC_RASTER) {
    const std::optional<double> lpi = page.Attributes().Number(u"LpiX");
    geometry.unitsPerInch = lpi && *lpi > 0 ? *lpi : 200;
  } else if (docType == KW_DOC_3D) {
    // A model has no physical size, so its longer side is made kModelPixels pixels long at 96 per
    // inch. An empty or infinite model keeps the default, which avoids a scale of zero.
    const double longer = std::max(geometry.bounds.Width(), geometry.bounds.Height());
    if (longer > 0 && std::isfinite(longer)) geometry.unitsPerInch = longer * 96 / kModelPixels;
  }
  return geometry;
}

namespace {

// The DocType of the document the node lies in; -1 outside one.
LONG DocTypeAbove(const Node& node, int depth = 0) {
  if (const auto* document = dynamic_cast<const DocumentNode*>(&node))
    return LONG(document->Attributes().Number(u"DocType").value_or(-1));
  if (depth > kMaxDepth) return -1;
  for (const Node* parent : node.Parents()) {
    // A node can have several parents. The first one that leads to a document with a known type
    // decides, and a document without a DocType yields -1, so the search moves on to the next
    // parent.
    if (const LONG type = DocTypeAbove(*parent, depth + 1); type != -1) return type;
  }
  return -1;
}

}  // namespace

PageGeometry MeasurePageOf(const Node& page) { return MeasurePage(page, DocTypeAbove(page)); }

// Maps the page's top-left corner to (x, y) on the device, where y grows downwards. With y up, a
// page from 0 to 100, scaleY 2 and y = 10, the top edge 100 lands at 10 + 200 - 200 = 10 and the
// bottom edge 0 at 210.
cairo_matrix_t PageToDevice(const PageGeometry& page, double x, double y, double scaleX, double scaleY) {
  const Bounds& b = page.bounds;
  cairo_matrix_t m;
  if (page.yUp) {
    cairo_matrix_init(&m, scaleX, 0, 0, -scaleY, x - b.xMin * scaleX, y + b.yMax * scaleY);
  } else {
    cairo_matrix_init(&m, scaleX, 0, 0, scaleY, x - b.xMin * scaleX, y - b.yMin * scaleY);
  }
  return m;
}

namespace {

// Whether the node lies in a document that is open through its filter.
bool InOpenDocument(const Node& node, int depth = 0) {
  // The nearest document on each path upwards decides for that path; one open document among
  // several parents is enough.
  if (const auto* document = dynamic_cast<const DocumentNode*>(&node)) return document->IsOpen();
  if (depth > kMaxDepth) return false;
  for (const Node* parent : node.Parents()) {
    if (InOpenDocument(*parent, depth + 1)) return true;
  }
  return false;
}

}  // namespace

// The font cache and failure text live for this one call, and the context only points to them.
// Drawing does not stop at a failure, so the surface may hold a partly drawn page when a Failure
// is returned.
Outcome RenderPage(cairo_t* cr, const Node& page, const RenderOptions& options) {
  FontCache fonts;
  std::string failure;
  bool marked = false;
  RenderContext context{cr, options, fonts};
  context.pdfInstancesLive = InOpenDocument(page);
  context.failure = &failure;
  context.pageMarked = &marked;
  cairo_save(cr);
  DrawNode(context, page, 0);
  cairo_restore(cr);
  if (!failure.empty()) return Failure{failure};
  return {};
}

namespace {

// A page of a PDF document as its filter makes it: one PDF page block that records nothing else.
bool IsSolePdfPage(const Node& page) {
  if (page.Children().size() != 1) return false;
  const auto* block = dynamic_cast<const VectorBlockData*>(page.Children().front().object);
  return block != nullptr && IsPdfPageBlock(*block) && block->List().Records().empty();
}

}  // namespace

std::optional<Outcome> RenderPdfPageBilevel(const Node& page, const cairo_matrix_t& toDevice,
                                            const cairo_rectangle_int_t& clip, const RenderOptions& options,
                                            gdi::BilevelTarget& target) {
  // No value means that this route does not apply and the target is unchanged, so the page can
  // still be drawn another way. An Outcome means that the route was taken, whether or not it
  // succeeded.
  if (!options.pdfPages || !IsSolePdfPage(page) || !InOpenDocument(page)) return std::nullopt;
  // Cairo only places and clips here: nothing draws into its 1-bit surface.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A1, target.width(), target.height());
  cairo_t* cr = cairo_create(surface);
  // DrawPdfPage reads this setting back from the context and passes it on to the PDF layer.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The clip is in device pixels, so it is set while the matrix is still the identity; after
  // cairo_set_matrix the same numbers would be read as page units.
  cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
  cairo_clip(cr);
  cairo_set_matrix(cr, &toDevice);
  FontCache fonts;
  std::string failure;
  bool refused = false;
  RenderContext context{cr, options, fonts};
  context.pdfInstancesLive = true;
  context.failure = &failure;
  context.bilevel = &target;
  context.bilevelRefused = &refused;
  const bool usable = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  if (usable) DrawNode(context, page, 0);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // A refusal is raised before any level is written to the target, so giving up here leaves no
  // trace in it.
  if (!usable || refused) return std::nullopt;
  if (!failure.empty()) return Outcome(Failure{failure});
  return Outcome();
}

// ---- layers, pens, fonts and colours ----

LayerVisibility::LayerVisibility(IUnknown* table) {
  if (table != nullptr) table->QueryInterface(IKwLayers::iid, reinterpret_cast<void**>(&layers_));
}

// Without a layer table every layer shows, and a layer the table cannot report on shows too.
// Answers are cached, failures included, so a change made to the table while this object lives is
// not seen for layers already asked about.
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

// An index the table does not have is remembered as an empty result, so the table is asked once
// per index.
std::optional<PenLookup::Pen> PenLookup::Find(LONG index) const {
  if (!pens_) return std::nullopt;
  auto it = found_.find(index);
  if (it != found_.end()) return it->second;
  Pen pen{};
  std::optional<Pen> result;
  if (SUCCEEDED(pens_->GetPen(index, &pen.style, &pen.width, &pen.color))) result = pen;
  return found_[index] = result;
}

// The cache owns one reference to each face. Callers of Face borrow the pointer and must not
// destroy it.
FontCache::~FontCache() {
  for (auto& [key, face] : faces_) cairo_font_face_destroy(face);
}

// The key is the request, not the font that was found, so two families resolved to the same font
// have separate entries. Failures return null and are not cached, so the next request tries again.
cairo_font_face_t* FontCache::Face(const std::string& family, int weight, bool italic) {
  const auto key = std::make_tuple(family, weight, italic);
  if (auto it = faces_.find(key); it != faces_.end()) return it->second;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return nullptr;
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(family.empty() ? "sans-serif" : family.c_str()));
  // Fontconfig has its own weight scale, where OpenType 400 is 80 and 700 is 200. A weight of zero
  // or less means regular.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight > 0 ? weight : 400));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Both substitutions have to precede FcFontMatch: the first applies the configured aliases and
  // fallbacks, the second fills in properties still unset.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  // Cairo reports an error through a face in an error state rather than a null pointer, hence the
  // status check.
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  faces_.emplace(key, face);
  return face;
}

// In monochrome, what has the background colour keeps it, so shapes meant to blend into the paper
// stay unseen, and every other colour becomes the single drawing colour. Otherwise, unless colours
// are to be kept, the line colour is adjusted for contrast with the background.
Rgb RenderContext::Line(Rgb color) const {
  if (options.monochrome) return color == options.background ? color : options.monochromeColor;
  if (options.keepColors) return color;
  return RgbFromColorRef(ContrastColor(ColorRefFromRgb(options.background), ColorRefFromRgb(color)));
}

// Unlike lines, fills are not adjusted for contrast.
Rgb RenderContext::Fill(Rgb color) const {
  if (options.monochrome) return color == options.background ? color : options.monochromeColor;
  return color;
}

// The square root of the determinant is the geometric mean of the two scales: 2 by 8 gives 4.
// Rotation and mirroring do not affect it.
double DeviceScale(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  return std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
}

// DrawPdfPage dereferences both attributes without testing them, so this must hold before it is
// called.
bool IsPdfPageBlock(const VectorBlockData& block) {
  return block.Attributes().Find(u"DynaPDF") != nullptr && block.Attributes().Find(u"DynaPage") != nullptr;
}

namespace {

// A page 612 points wide is 612 * 600 / 72 = 5100 block units wide.
constexpr double kPdfPointsToUnits = 600.0 / 72.0;
// 268,435,456 pixels, which take 1 GiB at 4 bytes each. An area of exactly 16384 by 16384 still
// passes.
constexpr double kMostPdfPixels = double(1 << 28);

// The device pixels that the user-space rectangle (0, 0, width, height) covers within the clip:
// empty when nothing of it shows, nullopt when they are too many to draw at once.
std::optional<cairo_rectangle_int_t> DeviceArea(cairo_t* cr, double width, double height) {
  double xs[] = {0, width, width, 0}, ys[] = {0, 0, height, height};
  double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr, &xs[i], &ys[i]);
    x1 = std::min(x1, xs[i]);
    y1 = std::min(y1, ys[i]);
    x2 = std::max(x2, xs[i]);
    y2 = std::max(y2, ys[i]);
  }
  double cx1, cy1, cx2, cy2;
  // Cairo gives clip extents in user space, so the matrix is set to the identity for a moment to
  // get them in device pixels.
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
  cairo_restore(cr);
  // Rounding goes outwards so that partly covered pixels are included: 10.2 to 20.7 becomes 10 to
  // 21, 11 pixels.
  x1 = std::floor(std::max(x1, cx1));
  y1 = std::floor(std::max(y1, cy1));
  x2 = std::ceil(std::min(x2, cx2));
  y2 = std::ceil(std::min(y2, cy2));
  if (!(x2 > x1) || !(y2 > y1)) return cairo_rectangle_int_t{0, 0, 0, 0};
  if ((x2 - x1) * (y2 - y1) > kMostPdfPixels) return std::nullopt;
  return cairo_rectangle_int_t{int(x1), int(y1), int(x2 - x1), int(y2 - y1)};
}

// Pixels of an ARGB32 (premultiplied) or RGB24 image: `width` by `height` from `data`.
struct PixelArea {
  // Borrowed memory. The stride is that of the whole surface and can exceed 4 * width when the
  // area is a window into a larger image.
  unsigned char* data;
  int width, height, stride;

  std::uint32_t* Row(int y) const {
    return reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
  }
};

// Monochrome drawing: dark pixels in the monochrome colour, the others in the background colour.
void MakeMonochrome(const PixelArea& area, const RenderOptions& options) {
  for (int y = 0; y < area.height; ++y) {
    std::uint32_t* row = area.Row(y);
    for (int x = 0; x < area.width; ++x) {
      const std::uint32_t pixel = row[x];
      const unsigned alpha = pixel >> 24;
      if (alpha == 0) continue;
      // Premultiplied: the luminance of the colour is that of the channels divided by alpha.
      const unsigned luminance =
          (299 * ((pixel >> 16) & 0xFF) + 587 * ((pixel >> 8) & 0xFF) + 114 * (pixel & 0xFF)) / 1000;
      // Compares luminance / alpha with 128 / 255 without dividing. For an opaque pixel, 127 * 255
      // is below 128 * 255 and counts as dark, while 128 does not.
      const Rgb color = luminance * 255 < 128 * alpha ? options.monochromeColor : options.background;
      // Multiplies the chosen colour by alpha again, rounded to nearest, to keep the pixel
      // premultiplied: 255 at alpha 128 gives 128.
      auto channel = [&](int shift) { return (((color >> shift) & 0xFF) * alpha + 127) / 255 << shift; };
      row[x] = (alpha << 24) | channel(16) | channel(8) | channel(0);
    }
  }
}

// The target's own pixels under `area` (device space), when the page can be drawn into them in
// place: an image surface without a device offset, clipped to one rectangle at most.
std::optional<PixelArea> PixelsInPlace(cairo_t* cr, const cairo_rectangle_int_t& area) {
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
  const cairo_format_t format = cairo_image_surface_get_format(target);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
  double dx = 0, dy = 0;
  cairo_surface_get_device_offset(target, &dx, &dy);
  if (dx != 0 || dy != 0) return std::nullopt;
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  // The status is an error when the clip cannot be expressed as rectangles. The PDF layer knows
  // nothing of Cairo's clip, so with any shape but one rectangle it would paint outside it.
  const bool rectangular = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles <= 1;
  cairo_rectangle_list_destroy(clip);
  if (!rectangular) return std::nullopt;
  // Cairo may hold drawing back; it has to reach memory before the pixels are read or written
  // directly.
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  const int stride = cairo_image_surface_get_stride(target);
  if (data == nullptr || area.x < 0 || area.y < 0 || area.x + area.width > cairo_image_surface_get_width(target) ||
      area.y + area.height > cairo_image_surface_get_height(target)) {
    return std::nullopt;
  }
  const PixelArea pixels{data + std::size_t(area.y) * std::size_t(stride) + 4 * std::size_t(area.x), area.width,
                         area.height, stride};
  // The fourth byte of RGB24 means nothing to Cairo; the PDF layer reads it as the opacity of
  // what lies below, which is opaque.
  if (format == CAIRO_FORMAT_RGB24) {
    for (int y = 0; y < pixels.height; ++y) {
      std::uint32_t* row = pixels.Row(y);
      for (int x = 0; x < pixels.width; ++x) row[x] |= 0xFF000000u;
    }
  }
  return pixels;
}

// Monochrome drawing of grey levels: dark levels take the monochrome colour, the others the
// background, each then as light or dark as the 1-bit target takes that colour.
void MakeLevelsMonochrome(std::span<std::uint8_t> levels, const RenderOptions& options) {
  // The weights add up to 1000 and are not divided out, so 128000 stands for a luminance of 128.
  const auto level = [](Rgb color) {
    const unsigned luminance = 299 * ((color >> 16) & 0xFF) + 587 * ((color >> 8) & 0xFF) + 114 * (color & 0xFF);
    return std::uint8_t(luminance >= 128000 ? 255 : 0);
  };
  const std::uint8_t dark = level(options.monochromeColor), light = level(options.background);
  for (std::uint8_t& value : levels) value = value < 128 ? dark : light;
}

// The page drawn as grey levels over the target's own pixels under `area`, which the target then
// thresholds. Needs the clip to be one upright rectangle, as `area` then lies wholly inside it.
PdfPageDrawing DrawPdfPageBilevel(RenderContext& context, PDF* pdf, LONG page, const PdfMatrix& matrix,
                                  const cairo_rectangle_int_t& area) {
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(context.cr);
  const bool rectangular = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles <= 1;
  cairo_rectangle_list_destroy(clip);
  if (!rectangular) {
    *context.bilevelRefused = true;
    return PdfPageDrawing::kNotHere;
  }
  gdi::BilevelTarget& target = *context.bilevel;
  const std::size_t width = std::size_t(area.width);
  // Rows are packed without padding, so the stride handed to the PDF layer equals the width. The
  // caller has already returned for an empty area, so there is at least one level.
  std::vector<std::uint8_t> levels(width * std::size_t(area.height));
  for (int y = 0; y < area.height; ++y) target.ReadLevels(area.x, area.y + y, area.width, &levels[width * y]);
  // The levels are a private copy, so a failed page leaves the target as it was.
  if (pdfRenderPageToGray(pdf, page, &matrix, levels.data(), area.width, area.height, area.width) != 1) {
    return PdfPageDrawing::kFailed;
  }
  if (context.options.monochrome) MakeLevelsMonochrome(levels, context.options);
  for (int y = 0; y < area.height; ++y) target.WriteLevels(area.x, area.y + y, area.width, &levels[width * y]);
  return PdfPageDrawing::kDrawn;
}

}  // namespace

// The page is drawn by the PDF layer over the device pixels it covers (the paper below it, as PDF
// blending expects): in place when the target allows, else onto a copy of them that then
// replaces them. The layer's page space is points from the top-left corner of the page as it is
// shown, the block's units 600 per inch of the same page.
PdfPageDrawing DrawPdfPage(RenderContext& context, const VectorBlockData& block) {
  const AttributeSet& attributes = block.Attributes();
  PDF* pdf = reinterpret_cast<PDF*>(static_cast<std::intptr_t>(GetI8(*attributes.Find(u"DynaPDF"), 0)));
  const LONG page = GetI4(*attributes.Find(u"DynaPage"), 0);
  const std::optional<double> width = attributes.Number(u"CropMaxX");
  const std::optional<double> height = attributes.Number(u"CropMaxY");
  // The attribute is just a number turned into a pointer, and it is meaningful only while the
  // document is open, so nothing may be called on it before this test. PDF pages count from 1.
  if (!context.pdfInstancesLive || pdf == nullptr || page < 1 || !width || !height) {
    return PdfPageDrawing::kNotHere;
  }

  cairo_t* cr = context.cr;
  const std::optional<cairo_rectangle_int_t> visible = DeviceArea(cr, *width, *height);
  if (!visible) return PdfPageDrawing::kNotHere;
  const cairo_rectangle_int_t area = *visible;
  // A page wholly outside the clip is a success, not a failure.
  if (area.width == 0) return PdfPageDrawing::kDrawn;
  cairo_matrix_t toDevice;
  cairo_get_matrix(cr, &toDevice);
  cairo_matrix_t ctm;
  cairo_matrix_init_scale(&ctm, kPdfPointsToUnits, kPdfPointsToUnits);
  // Points are first turned into block units, then into device pixels. At 0.5 pixel per unit this
  // gives 4.17 pixels per point, or 300 per inch. Subtracting the area's origin then makes its
  // first pixel (0, 0) of the buffer.
  cairo_matrix_multiply(&ctm, &ctm, &toDevice);
  ctm.x0 -= area.x;
  ctm.y0 -= area.y;
  const PdfMatrix matrix{ctm.xx, ctm.yx, ctm.xy, ctm.yy, ctm.x0, ctm.y0};

  if (context.layers != nullptr) {
    // Layer visibility is state of the PDF instance, not an argument of the render call, so it has
    // to be set before either render path. The PDF layer's index is used as the layer number in
    // the table.
    for (int layer = 0, count = pdfGetOCGCount(pdf); layer < count; ++layer) {
      pdfSetOCGVisible(pdf, layer, context.layers->Visible(layer));
    }
  }
  // A target drawn without anti-aliasing (a 1-bit one) gets the page without it too.
  pdfSetAntialiasing(pdf, cairo_get_antialias(cr) != CAIRO_ANTIALIAS_NONE);
  if (context.bilevel != nullptr) return DrawPdfPageBilevel(context, pdf, page, matrix, area);
  const auto render = [&](const PixelArea& pixels) {
    if (pdfRenderPageToImage(pdf, page, &matrix, pixels.data, pixels.width, pixels.height, pixels.stride) != 1) {
      return false;
    }
    if (context.options.monochrome) MakeMonochrome(pixels, context.options);
    return true;
  };

  if (const std::optional<PixelArea> inPlace = PixelsInPlace(cr, area)) {
    // A page that fails fails the whole drawing: what it left in the pixels is never used.
    const bool drawn = render(*inPlace);
    // Needed after a failure as well, since the pixels may have changed by then and Cairo must
    // drop whatever it had cached of them.
    cairo_surface_mark_dirty_rectangle(cairo_get_group_target(cr), area.x, area.y, area.width, area.height);
    return drawn ? PdfPageDrawing::kDrawn : PdfPageDrawing::kFailed;
  }

  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width, area.height);
  bool drawn = false;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_t* copy = cairo_create(image);
    // The negative offset brings device pixel (area.x, area.y) to (0, 0) of the copy. The SOURCE
    // operator takes alpha over unchanged, so the PDF layer sees the paper exactly as it is.
    cairo_set_source_surface(copy, cairo_get_group_target(cr), -area.x, -area.y);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_paint(copy);
    cairo_destroy(copy);
    cairo_surface_flush(image);
    drawn =
        render({cairo_image_surface_get_data(image), area.width, area.height, cairo_image_surface_get_stride(image)});
  }
  if (drawn) {
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    // The image is already in device pixels, so the page matrix must not scale it again.
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, image, area.x, area.y);
    // The image already contains the paper below the page, so it replaces the target's pixels;
    // blending it over them would count translucent parts twice. The context's clip still applies,
    // which is how clips of other shapes are kept.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cairo_surface_destroy(image);
  return drawn ? PdfPageDrawing::kDrawn : PdfPageDrawing::kFailed;
}

}  // namespace kw::engine
