// A 3D affine (or projective) transform as a 4 x 4 matrix applied to row vectors:
// (x', y', z', w') = (x, y, z, 1) M, then divided by w'. Stored row by row, as
// IKwDescriptorNative::GetMatrix hands it out.
#pragma once

#include <array>
#include <optional>

namespace kw::engine {

struct Point3 {
  double x = 0;
  double y = 0;
  double z = 0;
};

class Matrix {
 public:
  Matrix() = default;  // the identity
  explicit Matrix(const double (&values)[16]);

  static Matrix Scaling(double x, double y, double z);
  static Matrix Translation(double x, double y, double z);
  // A rotation by `degrees` about the axis (x, y, z), counter-clockwise when the axis points at
  // the viewer; the identity for a zero axis.
  static Matrix Rotation(double degrees, double x, double y, double z);
  // A central projection with the eye at (x, y, z), z not 0, onto the plane z = 0.
  static Matrix Projection(double eyeX, double eyeY, double eyeZ);

  double operator()(int row, int column) const { return m_[row * 4 + column]; }
  double& operator()(int row, int column) { return m_[row * 4 + column]; }
  const std::array<double, 16>& Values() const { return m_; }
  bool operator==(const Matrix&) const = default;

  // This transform followed by `next`.
  Matrix Then(const Matrix& next) const;
  std::optional<Matrix> Inverse() const;

  bool IsIdentity() const;
  // True when the x or y axis is turned (or sheared) in the plane.
  bool IsRotated() const;
  // True when the last column is not (0, 0, 0, 1).
  bool IsProjective() const;

  Point3 Apply(const Point3& p) const;
  // The transformed vector, without translation.
  Point3 ApplyToVector(const Point3& v) const;

 private:
  std::array<double, 16> m_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

}  // namespace kw::engine
