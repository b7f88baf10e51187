// Drawing of 3D blocks: an orthographic view along the model's negative z axis (x to the right, y
// up on pages that put y up), triangles flat-shaded by how squarely they face a light above and
// to the left of the viewer, drawn with lines and points from the farthest to the nearest. Even a
// face in full light keeps below its colour, so that a white model shows on the white page.
#include <algorithm>
#include <cmath>

#include "Engine/RenderContext.h"

namespace kw::engine {

namespace {

// Share of a triangle's colour that every face gets, and the most its facing adds: a face in
// full light shows 85 % of its colour, one seen edge-on to the light 35 %.
constexpr double kAmbient = 0.35;
constexpr double kDiffuse = 0.5;

// The direction towards the light, of length 1: from the viewer's side, above and to the left.
struct Direction {
  double x, y, z;
};
Direction Normalised(double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  return {x / length, y / length, z / length};
}
const Direction kLight = Normalised(-1, 1.5, 3.2);
// Lines and points show as faces seen head-on do.
const double kLineLight = kAmbient + kDiffuse * kLight.z;

struct Item {
  double depth;
  Primitive3D::Kind kind;
  std::size_t primitive;
  std::size_t vertex;  // the first vertex of the triangle, segment or point
};

Rgb Shade(Rgb color, double light) {
  auto channel = [&](int shift) {
    return std::uint32_t(std::clamp(((color >> shift) & 0xFF) * light, 0.0, 255.0) + 0.5) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

void SetColor(cairo_t* cr, Rgb color, double alpha) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        alpha);
}

std::size_t VerticesPerItem(Primitive3D::Kind kind) {
  switch (kind) {
    case Primitive3D::Kind::Triangles: return 3;
    case Primitive3D::Kind::Lines: return 2;
    default: return 1;
  }
}

}  // namespace

Bounds Block3DBounds(const Block3DData& block) {
  Bounds b;
  const std::vector<double>& v = block.Vertices();
  for (const Primitive3D& p : block.Primitives()) {
    if (!p.visible) continue;
    for (std::size_t i = p.first; i < p.first + p.count; ++i) b.Add(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
  }
  return b;
}

void Draw3DBlock(RenderContext& context, const Block3DData& block) {
  const std::vector<double>& v = block.Vertices();
  const std::vector<Primitive3D>& primitives = block.Primitives();
  std::vector<Item> items;
  try {
    for (std::size_t p = 0; p < primitives.size(); ++p) {
      const Primitive3D& primitive = primitives[p];
      if (!primitive.visible || !context.LayerVisible(primitive.layer)) continue;
      const std::size_t per = VerticesPerItem(primitive.kind);
      for (std::size_t i = primitive.first; i + per <= primitive.first + primitive.count; i += per) {
        double depth = 0;
        for (std::size_t k = 0; k < per; ++k) depth += v[3 * (i + k) + 2];
        items.push_back({depth / double(per), primitive.kind, p, i});
      }
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.depth < b.depth; });

  cairo_t* cr = context.cr;
  cairo_save(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (const Item& item : items) {
    const Primitive3D& primitive = primitives[item.primitive];
    const double* a = &v[3 * item.vertex];
    const double alpha = primitive.transparent ? 0.5 : 1.0;
    switch (item.kind) {
      case Primitive3D::Kind::Triangles: {
        const double* b = a + 3;
        const double* c = a + 6;
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const double wx = c[0] - a[0], wy = c[1] - a[1], wz = c[2] - a[2];
        const double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(length > 0)) continue;
        const double facing = std::fabs(nx * kLight.x + ny * kLight.y + nz * kLight.z) / length;
        const double light = kAmbient + kDiffuse * facing;
        SetColor(cr, context.Fill(Shade(primitive.color, light)), alpha);
        cairo_move_to(cr, a[0], a[1]);
        cairo_line_to(cr, b[0], b[1]);
        cairo_line_to(cr, c[0], c[1]);
        cairo_close_path(cr);
        cairo_fill_preserve(cr);
        // A thin edge of the same colour closes the seams between neighbouring triangles.
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_line_width(cr, 0.5);
        cairo_stroke(cr);
        cairo_restore(cr);
        break;
      }
      case Primitive3D::Kind::Lines:
      case Primitive3D::Kind::Points: {
        SetColor(cr, context.Line(Shade(primitive.color, kLineLight)), alpha);
        cairo_move_to(cr, a[0], a[1]);
        if (item.kind == Primitive3D::Kind::Lines) {
          cairo_line_to(cr, a[3], a[4]);
        } else {
          cairo_close_path(cr);
        }
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_line_width(cr, std::max(1.0, primitive.lineWidth));
        cairo_stroke(cr);
        cairo_restore(cr);
        break;
      }
      default: break;
    }
  }
  cairo_restore(cr);
}

}  // namespace kw::engine
