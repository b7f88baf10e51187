/*
 * Builds and combines the matrices that carry drawing points between coordinate systems. Callers
 * chain matrices with Then and run points through Apply. Rows 0 to 2 hold the images of the axes
 * and row 3 the shift, so the order of a chain matters. Directions of zero or non-finite length
 * are turned away before anything is divided by them.
 */
#include "Filters/Vector/KwImport_FelixCAD/FelixTransform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kw::felix {

namespace {

// (p, q) turned by theta.
void Turn(double& p, double& q, double theta) {
  const double c = std::cos(theta), s = std::sin(theta);
  const double turnedP = p * c - q * s;
  // q still needs the old p, so the new one waits in turnedP.
  q = p * s + q * c;
  p = turnedP;
}

Point3 Cross(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Length(const Point3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Point3 Normalised(const Point3& v) {
  // The length is not checked here; callers must pass a vector of finite, non-zero length.
  const double length = Length(v);
  return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

Transform::Transform() {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m_[r][c] = r == c ? 1.0 : 0.0;
  }
}

Transform Transform::Translation(const Point3& by) {
  Transform t;
  t.m_[3] = {by.x, by.y, by.z, 1.0};
  return t;
}

Transform Transform::Axes(const Point3& x, const Point3& y, const Point3& z) {
  Transform t;
  t.m_[0] = {x.x, x.y, x.z, 0.0};
  t.m_[1] = {y.x, y.y, y.z, 0.0};
  t.m_[2] = {z.x, z.y, z.z, 0.0};
  return t;
}

Transform Transform::Then(const Transform& current) const {
  Transform result;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += m_[i][k] * current.m_[k][j];
      result.m_[i][j] = sum;
    }
  }
  // The shift passes through the axes of current before current's own shift is added: a shift of
  // (1, 0, 0) followed by a scale of 2 moves points by 2.
  for (int j = 0; j < 3; ++j) {
    double sum = current.m_[3][j];
    for (int k = 0; k < 3; ++k) sum += m_[3][k] * current.m_[k][j];
    result.m_[3][j] = sum;
  }
  for (int i = 0; i < 3; ++i) result.m_[i][3] = 0.0;
  result.m_[3][3] = 1.0;
  return result;
}

Point3 Transform::Apply(const Point3& p) const {
  return {p.x * m_[0][0] + p.y * m_[1][0] + p.z * m_[2][0] + m_[3][0],
          p.x * m_[0][1] + p.y * m_[1][1] + p.z * m_[2][1] + m_[3][1],
          p.x * m_[0][2] + p.y * m_[1][2] + p.z * m_[2][2] + m_[3][2]};
}

Transform ViewRotation(const Point3& viewDirection) {
  Transform t;
  const double length = Length(viewDirection);
  if (length > 0 && std::isfinite(length)) {
    const Point3 d = Normalised({-viewDirection.x, -viewDirection.y, -viewDirection.z});
    if (std::fabs(d.x) >= 1e-8 || std::fabs(d.y) >= 1e-8) {
      constexpr double kPi = std::numbers::pi;
      const double o = std::sqrt(d.x * d.x + d.y * d.y);
      // acos covers only half a circle, so a negative x selects the other half; the clamp stops
      // rounding from pushing the quotient past 1 and yielding NaN.
      double alpha = std::acos(std::clamp(d.y / o, -1.0, 1.0));
      if (d.x / o < 0) alpha = 2 * kPi - alpha;
      const double turn = -(alpha + 3 * kPi / 2) - kPi / 2;
      const double c = std::clamp(d.z, -1.0, 1.0);
      const double tilt = std::acos(std::clamp(c / std::sqrt(d.z * d.z + o * o), -1.0, 1.0));
      for (int row = 0; row < 3; ++row) {
        double x = t.At(row, 0), y = t.At(row, 1), z = t.At(row, 2);
        Turn(x, y, turn);
        Turn(y, z, kPi - tilt);
        t.Set(row, 0, x);
        t.Set(row, 1, y);
        t.Set(row, 2, z);
      }
    }
  }
  // Equals mirroring y before and after the matrix, which reverses both turns and keeps it a
  // rotation. The stored direction then lands on +z: with (0, -1, 0), point (0, 0, 1) shows at (0,
  // 1, 0).
  for (auto [row, column] : {std::pair{0, 1}, {1, 0}, {1, 2}, {2, 1}}) {
    t.Set(row, column, -t.At(row, column));
  }
  return t;
}

// On false, axes is left untouched.
bool ExtrusionAxes(const Point3& extrusion, Transform& axes) {
  if (extrusion == Point3{0, 0, 1}) return false;
  const double length = Length(extrusion);
  if (!(length > 0) || !std::isfinite(length)) return false;
  const Point3 n = Normalised(extrusion);
  constexpr double kThreshold = 1.0 / 64;
  const Point3 worldY{0, 1, 0}, worldZ{0, 0, 1};
  // Close to the z axis, worldZ and n are nearly parallel and their cross product nearly vanishes,
  // so worldY is used. For n = (0, 0, -1), ax is (-1, 0, 0) and ay (0, 1, 0).
  const Point3 ax =
      Normalised(std::fabs(n.x) < kThreshold && std::fabs(n.y) < kThreshold ? Cross(worldY, n) : Cross(worldZ, n));
  const Point3 ay = Normalised(Cross(n, ax));
  axes = Transform::Axes(ax, ay, n);
  return true;
}

Transform InsertTransform(const Point3& insertion, double scaleX, double scaleY, double scaleZ, double rotationDegrees,
                          const Point3& base) {
  const double r = rotationDegrees * std::numbers::pi / 180;
  const double c = std::cos(r), s = std::sin(r);
  Transform t = Transform::Axes({scaleX * c, scaleX * s, 0}, {-scaleY * s, scaleY * c, 0}, {0, 0, scaleZ});
  // Subtracts the scaled and turned base so that base lands on insertion: scales 2, 90 degrees,
  // base (1, 0) and insertion (10, 5) give the shift (10, 3).
  t.Set(3, 0, insertion.x - scaleX * c * base.x + scaleY * s * base.y);
  t.Set(3, 1, insertion.y - scaleX * s * base.x - scaleY * c * base.y);
  t.Set(3, 2, insertion.z - scaleZ * base.z);
  return t;
}

}  // namespace kw::felix
