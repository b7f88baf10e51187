/*
 * Turns a drawing's entity records into calls on an engine vector block. The entity loop seeks to
 * a list and, for each entity, reads the header, sends layer, colours, pen and line style to the
 * block, then reads the record and passes it to the drawing code for its type. Inserts and
 * dimensions run the same loop again on a block definition's list, with another transform and
 * other defaults. All levels share one reader, one current transform and one visit count, so code
 * that goes down a level must put the transform and the read position back before the outer list
 * continues.
 */
#include "Filters/Vector/KwImport_FelixCAD/FelixPainter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "Common/Geometry.h"
#include "Common/Text.h"
#include "Filters/Framework/KwImportFilter.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixColors.h"
#include "Interfaces/NelEngine.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Activation.h"

namespace kw::felix {

namespace {

constexpr double kDegree = std::numbers::pi / 180;
constexpr BOOL kFilled = -1;
constexpr BOOL kOutline = 0;
// One past the limit serves both as the saturation value and as the mark for endless nesting. Sums
// of two such values stay far below the 64-bit range, so the additions cannot wrap.
constexpr std::uint64_t kTooLarge = kMostEntityVisits + 1;

// An angle in degrees as the chord polygons take it: within 0 to 360 (both included) it stays;
// others are brought into that turn.
double WithinOneTurn(double degrees) {
  // 360 has to survive here: a full circle comes in as 0 to 360, and folding its end to 0 would
  // leave a sweep of 0.
  if (degrees >= 0 && degrees <= 360) return degrees;
  // fmod keeps the sign of its first argument, so 450 gives 90 but -90 stays -90 and needs the
  // extra turn to become 270.
  degrees = std::fmod(degrees, 360);
  return degrees < 0 ? degrees + 360 : degrees;
}

double DirectionDegrees(const Point3& centre, const Point3& p) {
  double angle = std::atan2(p.y - centre.y, p.x - centre.x) / kDegree;
  if (angle < 0) angle += 360;
  return angle;
}

// The colour number an entity draws with: by block (0) takes the list's default, by layer (256)
// the layer's; numbers outside the colour table fall back.
int ResolvedColor(int number, int byBlock, const Layer& layer) {
  // The order matters, as the list's default may itself be 256 and then goes on to the layer:
  // number 0 with default 256 on a layer of colour -3 gives 3. Layer colours can be negative,
  // hence the absolute value.
  if (number == 0) number = byBlock;
  if (number == 256) number = std::abs(int{layer.color});
  return number >= 0 && number <= 255 ? number : kFallbackColor;
}

// How many entities the entity list of each block makes drawn in `space`, its inserted blocks
// included, saturating at kTooLarge; blocks that insert themselves, directly or through others,
// are too large.
std::vector<std::uint64_t> ExpandedSizes(const Tables& tables, int space) {
  const std::size_t n = tables.blocks.size();
  // Edges in both directions between block indices. A block inserted twice by the same parent
  // appears twice in both lists, so its size is added twice and the pending count still comes down
  // to zero.
  std::vector<std::vector<std::size_t>> inserted(n), insertedBy(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (const BlockReference& reference : tables.blocks[i].references) {
      if (reference.space != space) continue;
      const BlockDefinition* target = tables.FindBlock(reference.name);
      if (target == nullptr || target->position == -1) continue;
      // The index is the distance from the start of the blocks vector, so the lookup has to return
      // a pointer into that vector.
      const std::size_t t = std::size_t(target - tables.blocks.data());
      inserted[i].push_back(t);
      insertedBy[t].push_back(i);
    }
  }
  // Blocks are sized from the innermost outwards, and one that never becomes ready keeps this
  // start value. If A inserts B and B inserts A, both wait for each other and stay too large, as
  // does any block that inserts either of them.
  std::vector<std::uint64_t> sizes(n, kTooLarge);
  std::vector<std::size_t> pending(n), ready;
  for (std::size_t i = 0; i < n; ++i) {
    pending[i] = inserted[i].size();
    if (pending[i] == 0) ready.push_back(i);
  }
  while (!ready.empty()) {
    const std::size_t b = ready.back();
    ready.pop_back();
    // The entity loop reads at least one entity even for a count of 0, so an empty list counts as
    // 1. A block of 3 entities, two of them inserts of a block of size 10, comes to 3 + 10 + 10 =
    // 23.
    std::uint64_t size = std::uint64_t(std::max(tables.blocks[b].count, 1));
    for (std::size_t t : inserted[b]) size = std::min(size + sizes[t], kTooLarge);
    sizes[b] = std::min(size, kTooLarge);
    for (std::size_t parent : insertedBy[b]) {
      // A parent becomes ready only after the last of its inserted blocks has a size, so the sum
      // above never uses an unfinished value.
      if (--pending[parent] == 0) ready.push_back(parent);
    }
  }
  return sizes;
}

}  // namespace

// The reader, tables and fonts are held by reference and must outlive the painter. The block sizes
// are worked out once here and looked up by index, so the tables must be complete before and their
// blocks must not be reordered later.
EntityPainter::EntityPainter(FieldReader& in, const Tables& tables, FontLibrary& fonts, Output output, double scale,
                             const Transform& transform)
    : in_(in),
      tables_(tables),
      fonts_(fonts),
      output_(output),
      scale_(scale),
      transform_(transform),
      space_(tables.SpaceDrawn()),
      expandedSizes_(ExpandedSizes(tables, tables.SpaceDrawn())) {}

// The outermost list has no layer override (-1), so its entities resolve colour and line type
// through their own layers.
HRESULT EntityPainter::DrawEntities(IKwVectorBlock* block, std::int64_t position) {
  return EntityLoop(block, position, ListDefaults{});
}

HRESULT EntityPainter::CutShort() {
  failure_ = "The drawing ends inside an entity";
  return E_FAIL;
}

EntityPainter::BlockPoint EntityPainter::Map(const Point3& p) const {
  const Point3 mapped = transform_.Apply(p);
  // The scale is applied after the transform, so translations held in the transform are in drawing
  // units, not block units.
  return {TruncateToInt(mapped.x * scale_), TruncateToInt(mapped.y * scale_)};
}

HRESULT EntityPainter::Polygon(IKwVectorBlock* block, const std::vector<Point3>& points, BOOL filled) {
  std::vector<LONG> coordinates;
  coordinates.reserve(2 * points.size());
  for (const Point3& p : points) {
    const BlockPoint mapped = Map(p);
    coordinates.push_back(mapped.x);
    coordinates.push_back(mapped.y);
  }
  // The engine gets the number of points, not of coordinates: 4 points go with 8 numbers, x and y
  // in turn.
  return block->AppendPolygon(LONG(points.size()), coordinates.data(), filled);
}

// The number must lie within 0 to 255, which ResolvedColor ensures; the bitset throws for anything
// larger. Draw and fill colour get the RGB value, while the pen gets the number itself.
HRESULT EntityPainter::Colors(IKwVectorBlock* block, int number) {
  const Rgb color = ColorOfNumber(number);
  HRESULT hr = block->AppendDrawColor1(color.red, color.green, color.blue);
  if (SUCCEEDED(hr)) hr = block->AppendFillColor1(color.red, color.green, color.blue);
  if (SUCCEEDED(hr)) hr = block->AppendPen(number);
  colorsUsed_.set(std::size_t(number));
  return hr;
}

HRESULT EntityPainter::EntityLoop(IKwVectorBlock* block, std::int64_t position, const ListDefaults& defaults) {
  std::int32_t count = 0;
  if (position < 0 || FAILED(in_.Seek(std::uint64_t(position))) || !in_.I32(count)) {
    return CutShort();
  }
  // The list is read once per entity and at least once; that one read past the count may meet
  // the end of the data.
  const std::int64_t reads = std::max<std::int64_t>(count, 1);
  for (std::int64_t i = 0; i < reads; ++i) {
    // With a count of 0 the first read is already past the count, so missing data there just ends
    // the list. With a count of 5, data that stops at the fourth entity is an error.
    const bool pastCount = i >= count;
    std::int16_t type = 0;
    EntityHeader header;
    if (!in_.I16(type) || !ReadEntityHeader(in_, header)) return pastCount ? S_OK : CutShort();
    // The count runs over all nesting levels and is not reset between lists, so it limits the
    // total work of this painter.
    if (++visits_ > kMostEntityVisits) {
      failure_ =
          "The drawing holds more than " + std::to_string(kMostEntityVisits) + " entities with its inserted blocks";
      return E_FAIL;
    }
    static const Layer kDefaultLayer;
    // Inside an inserted block the override puts the definition's layer in place of the entity's
    // own for resolving colour and line type. The block is still told the entity's own layer
    // number below.
    const Layer* layer = tables_.FindLayer(defaults.layerOverride != -1 ? defaults.layerOverride : int{header.layer});
    if (layer == nullptr) layer = &kDefaultLayer;

    HRESULT hr = block->AppendLayer(header.layer);
    if (SUCCEEDED(hr)) hr = Colors(block, ResolvedColor(header.color, defaults.color, *layer));
    if (SUCCEEDED(hr)) {
      int linetype = header.linetype;
      // Two steps in this order, as with colours: -2 takes the list's default, and if that is -1
      // the layer's line type is used.
      if (linetype == -2) linetype = defaults.linetype;
      if (linetype == -1) linetype = layer->linetype;
      hr = block->AppendLineStyle(tables_.LineStyle(linetype));
    }
    if (FAILED(hr)) return hr;

    EntityRecord record;
    switch (ReadEntityRecord(in_, type, record)) {
      // An unknown type ends this list with success: what was drawn before it stays, and nothing
      // behind it in the list is read. If the list belongs to an inserted block, the outer list
      // goes on.
      case RecordRead::kUnknownType: return S_OK;
      case RecordRead::kCutShort: return pastCount ? S_OK : CutShort();
      case RecordRead::kRead: break;
    }
    if (HRESULT drawn = DrawEntity(block, header, *layer, record); FAILED(drawn)) {
      return drawn;
    }
  }
  return S_OK;
}

HRESULT EntityPainter::DrawEntity(IKwVectorBlock* block, const EntityHeader& header, const Layer& layer,
                                  const EntityRecord& record) {
  // Inserts and dimensions test the space themselves; their attributes have spaces of their own.
  if (const auto* insert = std::get_if<InsertRecord>(&record)) {
    return DrawInsert(block, header, *insert);
  }
  if (const auto* dimension = std::get_if<DimensionRecord>(&record)) {
    return DrawDimension(block, header, *dimension);
  }
  if (header.space != space_) return S_OK;

  // Entities that lie in the plane their extrusion direction gives are drawn in its axes.
  const bool extruded = std::holds_alternative<PointRecord>(record) || std::holds_alternative<LineRecord>(record) ||
                        std::holds_alternative<CircleRecord>(record) || std::holds_alternative<ArcRecord>(record) ||
                        std::holds_alternative<TextRecord>(record) || std::holds_alternative<AttributeRecord>(record) ||
                        (std::holds_alternative<PolylineRecord>(record) && std::get<PolylineRecord>(record).flags == 0);
  // The branches below put their result in hr instead of returning, so that the old transform is
  // restored at the end. An early return would leave the extrusion axes in force for the following
  // entities.
  const Transform saved = transform_;
  Transform axes;
  if (extruded && ExtrusionAxes(header.extrusion, axes)) transform_ = axes.Then(transform_);

  HRESULT hr = S_OK;
  if (const auto* point = std::get_if<PointRecord>(&record)) {
    // Both bits must be clear for a point to appear: a point display of 3 draws it, 4 does not.
    if ((tables_.pointDisplay & 4) == 0 && (layer.flags & 1) == 0) {
      const BlockPoint p = Map(point->at);
      hr = block->AppendPoint(p.x, p.y);
    }
  } else if (const auto* line = std::get_if<LineRecord>(&record)) {
    const BlockPoint a = Map(line->start), b = Map(line->end);
    hr = block->AppendLine(a.x, a.y, b.x, b.y);
  } else if (const auto* circle = std::get_if<CircleRecord>(&record)) {
    hr = DrawChords(block, circle->centre, circle->radius, 0, 360);
  } else if (const auto* arc = std::get_if<ArcRecord>(&record)) {
    hr = DrawChords(block, arc->centre, arc->radius, arc->startAngle, arc->endAngle);
  } else if (const auto* solid = std::get_if<SolidRecord>(&record)) {
    const auto& c = solid->corners;
    // The corners are stored in zigzag order, so the last two change places to walk round the
    // outline. For (0,0), (1,0), (0,1), (1,1) the stored order would cross itself like a bow tie.
    hr = Polygon(block, {c[0], c[1], c[3], c[2]}, kFilled);
  } else if (const auto* text = std::get_if<TextRecord>(&record)) {
    hr = DrawText(block, text->at, text->height, text->rotation, text->widthFactor, text->text, text->style);
  } else if (const auto* attribute = std::get_if<AttributeRecord>(&record)) {
    if ((attribute->flags & 1) == 0) {
      hr = DrawText(block, attribute->at, attribute->height, attribute->rotation, attribute->widthFactor,
                    attribute->text, attribute->style);
    }
  } else if (const auto* polyline = std::get_if<PolylineRecord>(&record)) {
    hr = DrawPolyline(block, *polyline);
  } else if (const auto* face = std::get_if<FaceRecord>(&record)) {
    const auto& c = face->corners;
    // Each row holds the two corner indices of an edge and the bit that hides it. A mask of 5
    // hides 0-1 and 2-3 and leaves 1-2 and 0-3.
    const int edges[4][3] = {{0, 1, 1}, {1, 2, 2}, {2, 3, 4}, {0, 3, 8}};
    for (const auto& [from, to, bit] : edges) {
      if ((face->invisibleEdges & bit) != 0) continue;
      const BlockPoint a = Map(c[std::size_t(from)]), b = Map(c[std::size_t(to)]);
      hr = block->AppendLine(a.x, a.y, b.x, b.y);
      if (FAILED(hr)) break;
    }
  } else if (const auto* viewport = std::get_if<ViewportRecord>(&record)) {
    if (viewport->id != 1) {
      const BlockPoint c = Map(viewport->centre);
      // Only the centre goes through the transform; width and height are just scaled, so the frame
      // stays parallel to the axes. Halving follows truncation: a scaled width of 101 gives 50 to
      // each side.
      const LONG hw = TruncateToInt(viewport->width * scale_) / 2;
      const LONG hh = TruncateToInt(viewport->height * scale_) / 2;
      // The sum is formed in 64 bits and then clamped, since a centre near the end of the LONG
      // range plus half the width could overflow.
      auto at = [](LONG v, LONG d) { return ClampToInt(std::int64_t{v} + d); };
      const LONG lines[4][4] = {
          {at(c.x, -hw), at(c.y, -hh), at(c.x, hw), at(c.y, -hh)},
          {at(c.x, -hw), at(c.y, -hh), at(c.x, -hw), at(c.y, hh)},
          {at(c.x, -hw), at(c.y, hh), at(c.x, hw), at(c.y, hh)},
          {at(c.x, hw), at(c.y, hh), at(c.x, hw), at(c.y, -hh)},
      };
      for (const auto& l : lines) {
        hr = block->AppendLine(l[0], l[1], l[2], l[3]);
        if (FAILED(hr)) break;
      }
    }
  }
  transform_ = saved;
  return hr;
}

HRESULT EntityPainter::DrawChords(IKwVectorBlock* block, const Point3& centre, double radius, double start,
                                  double end) {
  if (!std::isfinite(start) || !std::isfinite(end)) return S_OK;
  start = WithinOneTurn(start);
  end = WithinOneTurn(end);
  // The sweep runs counterclockwise and may cross 0: from 350 to 10 it is 360 - 350 + 10 = 20.
  const double sweep = start > end ? 360 - start + end : end - start;
  // Points lie 4 degrees apart and the exact end is added after them. A sweep of 10 gives 2 steps,
  // with points at 0, 4, 8 and 10 degrees from the start.
  const int steps = std::abs(TruncateToInt(sweep / 4));
  auto on = [&](double degrees) {
    return Point3{centre.x + radius * std::cos(degrees * kDegree), centre.y + radius * std::sin(degrees * kDegree),
                  centre.z};
  };
  std::vector<Point3> points = {on(start)};
  for (int k = 1; k <= steps; ++k) points.push_back(on(start + 4.0 * k));
  points.push_back(on(end));
  return Polygon(block, points, kOutline);
}

HRESULT EntityPainter::DrawBulgeArc(IKwVectorBlock* block, Point3 from, Point3 to, double bulge) {
  // A negative bulge is the same arc run the other way, so swapping the ends leaves only the
  // counterclockwise case for the formulas below.
  if (bulge < 0) {
    std::swap(from, to);
    bulge = -bulge;
  }
  // The bulge must not be 0 here, which the caller checks. From (0,0) to (2,0), a bulge of 1 gives
  // k = 0 and the centre (1,0), a half circle; a bulge of about 0.414 gives k = 0.5 and the centre
  // (1,1), a quarter circle.
  const double k = (1 - bulge * bulge) / (4 * bulge);
  const Point3 centre{(from.x + to.x) / 2 + (from.y - to.y) * k, (from.y + to.y) / 2 - (from.x - to.x) * k, 0};
  // A tiny bulge can push k, and with it the centre, out of the finite range; such a segment is
  // left out without failing the drawing.
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return S_OK;
  // Two equal ends put the centre on top of them, which leaves no radius and no direction to
  // measure.
  if ((from.x == centre.x && from.y == centre.y) || (to.x == centre.x && to.y == centre.y)) {
    return S_OK;
  }
  const double start = DirectionDegrees(centre, from);
  const double end = DirectionDegrees(centre, to);
  const double sweep = start > end ? 360 - start + end : end - start;
  const double radius = std::hypot(from.x - centre.x, from.y - centre.y);
  // Both ends go in as given rather than recomputed from the angle, so the arc meets its
  // neighbouring segments without rounding gaps.
  std::vector<Point3> points = {from};
  const int steps = std::abs(TruncateToInt(sweep / 4));
  for (int i = 1; i <= steps; ++i) {
    const double angle = (start + 4.0 * i) * kDegree;
    points.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), to.z});
  }
  points.push_back(to);
  return Polygon(block, points, kOutline);
}

HRESULT EntityPainter::DrawPolyline(IKwVectorBlock* block, const PolylineRecord& polyline) {
  const std::vector<Vertex>& v = polyline.vertices;
  // One segment: an arc, a wide segment or a line.
  auto segment = [&](const Vertex& first, const Vertex& second, bool closing) -> HRESULT {
    const Point3& a = first.at;
    const Point3& b = second.at;
    // Bulge and widths of a segment come from the vertex it starts at, and a bulge takes
    // precedence over a width.
    if (first.bulge != 0) return DrawBulgeArc(block, a, b, first.bulge);
    const double wide = closing ? polyline.startWidth : first.endWidth;
    if (wide != 0) {
      const double ws = closing ? polyline.startWidth : first.startWidth;
      const double we = closing ? polyline.endWidth : first.endWidth;
      const double dx = b.x - a.x, dy = b.y - a.y;
      double length = std::hypot(dx, dy);
      // With equal ends dx and dy are 0 as well, so any nonzero length avoids 0/0 and gives a zero
      // offset.
      if (length == 0) length = 1;
      // The normal has length one half, so multiplying it by a width offsets each side by half of
      // that width. From (0,0) to (10,0) with width 2, ny is 0.5 and the corners lie at y = 1 and
      // y = -1.
      const double nx = -dy / (2 * length), ny = dx / (2 * length);
      return Polygon(block,
                     {{a.x + nx * ws, a.y + ny * ws, a.z},
                      {a.x - nx * ws, a.y - ny * ws, a.z},
                      {b.x - nx * we, b.y - ny * we, b.z},
                      {b.x + nx * we, b.y + ny * we, b.z}},
                     kFilled);
    }
    const BlockPoint p = Map(a), q = Map(b);
    return block->AppendLine(p.x, p.y, q.x, q.y);
  };
  for (std::size_t i = 1; i < v.size(); ++i) {
    if ((v[i].flags & 0x10) != 0) continue;
    if (HRESULT hr = segment(v[i - 1], v[i], false); FAILED(hr)) return hr;
  }
  if ((polyline.flags & 1) != 0 && !v.empty()) return segment(v.back(), v.front(), true);
  return S_OK;
}

HRESULT EntityPainter::DrawText(IKwVectorBlock* block, const Point3& at, double height, double rotation,
                                double widthFactor, const std::optional<std::string>& text,
                                const std::optional<std::string>& style) {
  if (!text) return S_OK;
  // The font library draws by calling Line and Outline on this object. Those return nothing, so
  // the target block and the first failure travel through these two members, which are valid only
  // during the call.
  textBlock_ = block;
  textResult_ = S_OK;
  fonts_.DrawText(*this, TextPlacement{at, height, rotation * kDegree, widthFactor}, *text, style.value_or(""));
  textBlock_ = nullptr;
  return textResult_;
}

void EntityPainter::Line(const Point3& from, const Point3& to) {
  // Once a stroke has failed the rest are dropped, which keeps the first failure from being
  // overwritten by a later success.
  if (textBlock_ == nullptr || FAILED(textResult_)) return;
  const BlockPoint a = Map(from), b = Map(to);
  textResult_ = textBlock_->AppendLine(a.x, a.y, b.x, b.y);
}

void EntityPainter::Outline(std::span<const Point3> points) {
  if (textBlock_ == nullptr || FAILED(textResult_)) return;
  textResult_ = Polygon(textBlock_, std::vector<Point3>(points.begin(), points.end()), kOutline);
}

HRESULT EntityPainter::ExpandBlock(IKwVectorBlock* block, const BlockDefinition& definition,
                                   const ListDefaults& defaults) {
  // The definition must be an element of the tables' own blocks vector, not a copy, because its
  // index comes from its address.
  const std::size_t index = std::size_t(&definition - tables_.blocks.data());
  const std::uint64_t size = expandedSizes_[index];
  // Testing the whole size beforehand means a block that is too large fails before any of it is
  // drawn. After 4194300 visits a block of size 4 still fits and one of size 5 does not.
  if (size >= kTooLarge || visits_ + size > kMostEntityVisits) {
    failure_ = "The block \"" + definition.name + "\" inserts itself or grows the drawing past " +
               std::to_string(kMostEntityVisits) + " entities";
    return E_FAIL;
  }
  if (depth_ >= kMostInsertDepth) {
    failure_ = "Block inserts nest more than " + std::to_string(kMostInsertDepth) + " deep";
    return E_FAIL;
  }
  ++depth_;
  const HRESULT hr = EntityLoop(block, definition.position, defaults);
  --depth_;
  return hr;
}

HRESULT EntityPainter::DrawDimension(IKwVectorBlock* block, const EntityHeader& header,
                                     const DimensionRecord& dimension) {
  if (!dimension.block) return S_OK;
  const BlockDefinition* definition = tables_.FindBlock(*dimension.block);
  if (definition == nullptr || definition->position == -1) return S_OK;
  if (header.space != space_) return S_OK;
  const Transform saved = transform_;
  // The position is noted before the block's list is run, because that moves the shared reader
  // elsewhere.
  const std::uint64_t position = in_.Position();
  transform_ = Transform::Translation(dimension.third).Then(transform_);
  // Entities in the block that draw by block take the dimension's colour and line type; those by
  // layer take the layer of the definition.
  HRESULT hr = ExpandBlock(block, *definition, {header.color, header.linetype, definition->layer});
  transform_ = saved;
  if (SUCCEEDED(hr) && FAILED(in_.Seek(position))) hr = CutShort();  // behind the dimension
  return hr;
}

HRESULT EntityPainter::DrawInsert(IKwVectorBlock* block, const EntityHeader& header, const InsertRecord& insert) {
  if (!insert.block) return S_OK;
  const BlockDefinition* definition = tables_.FindBlock(*insert.block);
  if (definition == nullptr || definition->count == 0 || definition->position == -1) {
    return S_OK;
  }
  const Transform saved = transform_;
  const std::uint64_t position = in_.Position();
  Transform axes;
  if (ExtrusionAxes(header.extrusion, axes)) transform_ = axes.Then(transform_);
  // Block points pass through the insert's own placement first, then the extrusion axes, then the
  // surrounding transform. Composing in another order would scale or rotate about the wrong
  // origin.
  transform_ =
      InsertTransform(insert.at, insert.scaleX, insert.scaleY, insert.scaleZ, insert.rotation, definition->base)
          .Then(transform_);

  HRESULT hr = S_OK;
  ComPtr<IDispatch> node;
  if (header.space == space_) {
    const std::vector<std::string>& written = *output_.writtenBlocks;
    const bool listed = std::any_of(written.begin(), written.end(), [&](const std::string& name) {
      return EqualsIgnoringCase(name, definition->name);
    });
    // The first insert of a block goes into a node of its own, and later ones are expanded in
    // place into the current block. An insert with attributes gets its own node each time, since
    // the attribute set is attached to the node.
    if (listed && insert.attributes.empty()) {
      hr = ExpandBlock(block, *definition, {header.color, header.linetype, definition->layer});
    } else {
      hr = WriteBlockNode(*definition, header, node);
    }
  }
  transform_ = saved;
  if (header.space == space_ && SUCCEEDED(hr) && FAILED(in_.Seek(position))) hr = CutShort();
  if (FAILED(hr)) return hr;
  // By now the surrounding transform is back, so attributes are placed in the coordinates around
  // the insert, not in those of the block. They are handled even if the insert itself lies in the
  // other space.
  return DrawInsertAttributes(block, header, insert, *definition, node);
}

HRESULT EntityPainter::WriteBlockNode(const BlockDefinition& definition, const EntityHeader& header,
                                      ComPtr<IDispatch>& node) {
  std::vector<std::string>& written = *output_.writtenBlocks;
  ComPtr<IDispatch> child;
  if (FAILED(output_.page->CreateChild(Variant(LONG(written.size())), Variant(SHORT{KW_VECTOR_BLOCK}), FALSE, nullptr,
                                       &child))) {
    return S_OK;  // the insert is dropped
  }
  const ComPtr<IKwVectorBlock> nodeBlock = child.As<IKwVectorBlock>();
  if (!nodeBlock) return S_OK;
  char handle[16];
  // The handle is the low 32 bits of the definition's position as eight hex digits: position 4660
  // gives 00001234.
  std::snprintf(handle, sizeof handle, "%08X", unsigned(definition.position & 0xFFFFFFFF));
  IKwVectorBlock* b = nodeBlock.Get();
  HRESULT hr = filter::PutAttribute(b, "BlockDefState", Variant(true), 2);
  if (SUCCEEDED(hr)) hr = filter::PutAttribute(b, "BlockName", Variant(definition.name), 2);
  if (SUCCEEDED(hr)) hr = filter::PutAttribute(b, "BlockHandle", Variant(handle), 2);
  if (SUCCEEDED(hr)) {
    // The caller has already set the insert's transform, so the node receives its entities scaled,
    // rotated and placed.
    hr = ExpandBlock(nodeBlock.Get(), definition, {header.color, header.linetype, definition.layer});
  }
  if (SUCCEEDED(hr)) hr = nodeBlock->EndObject();
  if (FAILED(hr)) return hr;
  // The name is noted only after the node was completed. Once the list is full, further block
  // names are not remembered, so each insert of such a block writes a node again.
  if (written.size() < kMostWrittenBlockNames) written.push_back(definition.name);
  if (output_.blockRefs != nullptr) output_.blockRefs->AddBlockRef(child.Get());
  node = child;
  return S_OK;
}

HRESULT EntityPainter::DrawInsertAttributes(IKwVectorBlock* block, const EntityHeader& header,
                                            const InsertRecord& insert, const BlockDefinition& definition,
                                            IDispatch* node) {
  if (insert.attributes.empty()) return S_OK;
  ComPtr<IKwAttributes> set;
  // Without a node, or if the set cannot be created or attached, the set stays empty and the
  // attributes are still drawn as text.
  if (node != nullptr && SUCCEEDED(kw::CoCreateInstance(PROGID_KWATTRIBUTE, nullptr, CLSCTX_ALL, IKwAttributes::iid,
                                                        reinterpret_cast<void**>(&set)))) {
    ComPtr<IKwVectorBlock> nodeBlock = ComPtr<IDispatch>(node).As<IKwVectorBlock>();
    if (FAILED(
            filter::PutAttribute(nodeBlock.Get(), "BlockAttributes", Variant(static_cast<IDispatch*>(set.Get())), 2))) {
      set.Reset();
    }
  }
  static const Layer kDefaultLayer;
  const Layer* blockLayer = tables_.FindLayer(definition.layer);
  if (blockLayer == nullptr) blockLayer = &kDefaultLayer;
  for (const InsertedAttribute& attribute : insert.attributes) {
    const EntityHeader& own = attribute.header;
    const AttributeRecord& a = attribute.record;
    if ((a.flags & 1) == 0 && own.space == space_ && a.text) {
      HRESULT hr = block->AppendLayer(own.layer);
      // By block means the insert's colour here, and by layer the colour of the definition's
      // layer, the same rule as for the entities inside the block.
      if (SUCCEEDED(hr)) hr = Colors(block, ResolvedColor(own.color, header.color, *blockLayer));
      if (FAILED(hr)) return hr;
      const Transform saved = transform_;
      Transform axes;
      if (ExtrusionAxes(own.extrusion, axes)) transform_ = axes.Then(transform_);
      hr = DrawText(block, a.at, a.height, a.rotation, a.widthFactor, a.text, a.style);
      transform_ = saved;
      if (FAILED(hr)) return hr;
    }
    // The hidden flag is not tested here: an attribute with flag 1 is not drawn but its tag and
    // text are still stored in the set.
    if (set && a.tag && a.text && own.space == space_) {
      if (HRESULT hr = filter::PutAttribute(set.Get(), *a.tag, Variant(*a.text), 2); FAILED(hr)) {
        return hr;
      }
    }
  }
  return S_OK;
}

}  // namespace kw::felix
