// The transform of FelixCAD drawing points: a 4x4 matrix in the row-vector convention, where
// (x, y, z) maps to x*m[0] + y*m[1] + z*m[2] + m[3] (rows), and the transforms the reader composes:
// the active view's rotation, an entity's extrusion, a block insert, a translation.
#pragma once

#include <array>

namespace kw::felix {

struct Point3 {
  double x = 0, y = 0, z = 0;
  bool operator==(const Point3&) const = default;
};

class Transform {
 public:
  // The identity.
  Transform();

  static Transform Translation(const Point3& by);
  // Rows: x axis, y axis, z axis; no translation.
  static Transform Axes(const Point3& x, const Point3& y, const Point3& z);

  // this composed with `current`: this applied first, then current.
  Transform Then(const Transform& current) const;

  Point3 Apply(const Point3& p) const;

  double At(int row, int column) const { return m_[row][column]; }
  void Set(int row, int column, double value) { m_[row][column] = value; }

 private:
  std::array<std::array<double, 4>, 4> m_;
};

// The transform that shows a drawing as its active view looks at it: the view direction as the
// file stores it, negated and normalised, turns the rows of the identity; then m01, m10, m12 and
// m21 change sign. A direction along the z axis (or of no length) turns nothing.
Transform ViewRotation(const Point3& viewDirection);

// The object coordinate system of an extrusion direction (the DXF arbitrary axis algorithm);
// nothing for the default direction (0, 0, 1) or a direction of no length.
bool ExtrusionAxes(const Point3& extrusion, Transform& axes);

// A block insert: scales, rotation (degrees) about the insertion point, the block's base point
// moved there.
Transform InsertTransform(const Point3& insertion, double scaleX, double scaleY, double scaleZ, double rotationDegrees,
                          const Point3& base);

}  // namespace kw::felix
