/*
 * Builds and combines 4 x 4 transforms for row vectors, so the translation sits in the last row
 * and the perspective terms in the last column. The factories start from the identity and
 * overwrite just the cells they need. Then chains transforms, Inverse undoes one if it can, and
 * Apply and ApplyToVector carry points and directions through the result.
 */
#include "Engine/Matrix.h"

#include <cmath>
#include <numbers>

namespace kw::engine {

Matrix::Matrix(const double (&values)[16]) {
  for (int i = 0; i < 16; ++i) m_[i] = values[i];
}

Matrix Matrix::Scaling(double x, double y, double z) {
  Matrix m;
  m(0, 0) = x;
  m(1, 1) = y;
  m(2, 2) = z;
  return m;
}

Matrix Matrix::Translation(double x, double y, double z) {
  Matrix m;
  m(3, 0) = x;
  m(3, 1) = y;
  m(3, 2) = z;
  return m;
}

Matrix Matrix::Rotation(double degrees, double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  // A zero axis has no direction and would divide by zero below.
  if (length == 0) return Matrix();
  x /= length;
  y /= length;
  z /= length;
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double t = 1 - c;
  // The column-vector rotation matrix, transposed for row vectors.
  Matrix m;
  // Turning by 90 degrees about (0, 0, 1) gives c = 0 and s = 1, so (1, 0, 0) lands on (0, 1, 0).
  m(0, 0) = t * x * x + c;
  m(1, 0) = t * x * y - s * z;
  m(2, 0) = t * x * z + s * y;
  m(0, 1) = t * x * y + s * z;
  m(1, 1) = t * y * y + c;
  m(2, 1) = t * y * z - s * x;
  m(0, 2) = t * x * z - s * y;
  m(1, 2) = t * y * z + s * x;
  m(2, 2) = t * z * z + c;
  return m;
}

Matrix Matrix::Projection(double eyeX, double eyeY, double eyeZ) {
  // A point p maps to eye + (p - eye) * eyeZ / (eyeZ - pz): w' = 1 - pz / eyeZ.
  Matrix m;
  // With the eye at (0, 0, 10), the point (5, 0, 5) gets w' = 1 - 5 / 10 = 0.5, so x becomes 5 /
  // 0.5 = 10.
  m(2, 0) = -eyeX / eyeZ;
  m(2, 1) = -eyeY / eyeZ;
  m(2, 2) = 0;
  m(2, 3) = -1 / eyeZ;
  return m;
}

// With row vectors the transform applied first stands on the left: p (A B) = (p A) B. The sum goes
// into a separate matrix, so the operands stay unchanged.
Matrix Matrix::Then(const Matrix& next) const {
  Matrix r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += (*this)(i, k) * next(k, j);
      r(i, j) = sum;
    }
  }
  return r;
}

// Reduces the left half to the identity while the right half, which starts as the identity, turns
// into the inverse. Returns nothing for a singular matrix.
std::optional<Matrix> Matrix::Inverse() const {
  // Gauss-Jordan elimination with partial pivoting.
  double a[4][8];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      a[i][j] = (*this)(i, j);
      a[i][j + 4] = i == j ? 1 : 0;
    }
  }
  for (int column = 0; column < 4; ++column) {
    int pivot = column;
    // Picking the largest entry as pivot avoids dividing by a zero or tiny one while a better row
    // is left.
    for (int row = column + 1; row < 4; ++row) {
      if (std::fabs(a[row][column]) > std::fabs(a[pivot][column])) pivot = row;
    }
    if (std::fabs(a[pivot][column]) < 1e-300) return std::nullopt;
    if (pivot != column) {
      for (int j = 0; j < 8; ++j) std::swap(a[pivot][j], a[column][j]);
    }
    const double divisor = a[column][column];
    for (int j = 0; j < 8; ++j) a[column][j] /= divisor;
    for (int row = 0; row < 4; ++row) {
      if (row == column || a[row][column] == 0) continue;
      const double factor = a[row][column];
      for (int j = 0; j < 8; ++j) a[row][j] -= factor * a[column][j];
    }
  }
  Matrix r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r(i, j) = a[i][j + 4];
  }
  // Very small pivots can still overflow the divisions, so a result with an infinity or NaN counts
  // as no inverse.
  for (double v : r.m_) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return r;
}

bool Matrix::IsIdentity() const { return *this == Matrix(); }

bool Matrix::IsRotated() const { return (*this)(0, 1) != 0 || (*this)(1, 0) != 0; }

bool Matrix::IsProjective() const {
  return (*this)(0, 3) != 0 || (*this)(1, 3) != 0 || (*this)(2, 3) != 0 || (*this)(3, 3) != 1;
}

Point3 Matrix::Apply(const Point3& p) const {
  const Matrix& m = *this;
  double x = p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0);
  double y = p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1);
  double z = p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2);
  const double w = p.x * m(0, 3) + p.y * m(1, 3) + p.z * m(2, 3) + m(3, 3);
  // A point with w = 0 has no finite image; its coordinates are returned undivided.
  if (w != 1 && w != 0) {
    x /= w;
    y /= w;
    z /= w;
  }
  return {x, y, z};
}

Point3 Matrix::ApplyToVector(const Point3& v) const {
  const Matrix& m = *this;
  return {v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
          v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2)};
}

}  // namespace kw::engine
