// The descriptor: a transform with source and destination clip rectangles and cubes, a stack of
// saved states, and the save options as attributes. The engine hands one to every save object, and
// every link between a node and its child has one (the child's placement in its parent).
#pragma once

#include <optional>
#include <vector>

#include "Engine/EngineObject.h"
#include "Engine/Matrix.h"

namespace kw::engine {

class DescriptorData : public EngineObject {
 public:
  struct ClipRect {
    RECTD rect;
    bool pixels;  // set in integer form: pixel positions
  };
  struct State {
    Matrix matrix;
    std::optional<ClipRect> clipRect[2];  // by KW_RECT_TYPE: destination, source
    std::optional<CUBE> clipCube[2];      // by KW_CUBE_TYPE
  };

  KW_OBJECT_TYPE ObjectType() const override { return KW_DESCRIPTOR; }

  const State& Current() const { return state_; }
  State& Current() { return state_; }
  bool HasPlacement() const;

 protected:
  State state_;
  std::vector<State> saved_;
};

// Operations take KW_PRE_MULTIPLY to apply the new operation after the current transform and
// KW_POST_MULTIPLY to apply it before. Clip rectangles of integer form (SetClipRect) hold pixel
// positions: the destination rectangle is taken as it is, the source rectangle includes its right
// and bottom pixel.
class Descriptor final
    : public EngineComObject<Descriptor, DescriptorData, IKwDescriptor, IKwDescriptorNative, IKwAttributes> {
 public:
  HRESULT Init(IDispatch* descriptor, LONG target) override;
  HRESULT Merge(IDispatch* descriptor) override;
  HRESULT Pop(LONG target) override;
  HRESULT Push(LONG target) override;
  HRESULT Reset(LONG target) override;
  HRESULT LoadIdentity() override;
  HRESULT IsIdentity(BOOL* identity) override;
  HRESULT IsRotated(BOOL* rotated) override;
  HRESULT GetScaling(double* x, double* y, double* z) override;
  HRESULT GetTranslation(double* x, double* y, double* z) override;
  HRESULT GetMatrix(KW_MATRIX_TYPE type, double* matrix) override;
  HRESULT SetMatrix(KW_MATRIX_TYPE type, double* matrix) override;
  HRESULT MultMatrix(KW_MATRIX_OPERATION operation, double* matrix) override;
  HRESULT Rotate(KW_MATRIX_OPERATION operation, double rotation, double vectorX, double vectorY,
                 double vectorZ) override;
  HRESULT Scale(KW_MATRIX_OPERATION operation, double x, double y, double z) override;
  HRESULT Translate(KW_MATRIX_OPERATION operation, double x, double y, double z) override;
  HRESULT TransformPoint2D(KW_MATRIX_TYPE type, LONG* x, LONG* y) override;
  HRESULT TransformPoints2D(KW_MATRIX_TYPE type, LONG noPoints, LONG* points) override;
  HRESULT TransformPoint3D(KW_MATRIX_TYPE type, double* x, double* y, double* z) override;
  HRESULT TransformPoints3D(KW_MATRIX_TYPE type, LONG noPoints, double* points) override;
  HRESULT TransformRect(KW_MATRIX_TYPE type, tagRECT* rect) override;
  HRESULT TransformRectD(KW_MATRIX_TYPE type, RECTD* rect) override;
  HRESULT TransformCube(KW_MATRIX_TYPE type, CUBE* cube) override;
  HRESULT GetTransformedLength(KW_MATRIX_TYPE type, double vectorX, double vectorY, double vectorZ,
                               double* length) override;
  HRESULT GetClipRect(KW_RECT_TYPE type, tagRECT* rect) override;
  HRESULT SetClipRect(KW_RECT_TYPE type, tagRECT* rect) override;
  HRESULT GetClipRectD(KW_RECT_TYPE type, RECTD* rect) override;
  HRESULT SetClipRectD(KW_RECT_TYPE type, RECTD* rect) override;
  HRESULT GetClipCube(KW_CUBE_TYPE type, CUBE* cube) override;
  HRESULT SetClipCube(KW_CUBE_TYPE type, CUBE* cube) override;
  HRESULT ReconcileClipRects(IDispatch* target) override;
  HRESULT ReconcileClipCubes(IDispatch* target) override;
  HRESULT IsProjected(BOOL* projected) override;
  HRESULT Project(KW_MATRIX_OPERATION operation, double eyeX, double eyeY, double eyeZ) override;
  HRESULT TransformPoints3F(KW_MATRIX_TYPE type, LONG noPoints, float* points) override;
  HRESULT TransformPoint2D_D(KW_MATRIX_TYPE type, double* x, double* y) override;
  HRESULT TransformPoints2D_D(KW_MATRIX_TYPE type, LONG noPoints, double* points) override;
  HRESULT TransformPoints3FByGivenMarix(KW_MATRIX_TYPE type, LONG noPoints, float* points, double* matrix) override;

 private:
  HRESULT Combine(KW_MATRIX_OPERATION operation, const Matrix& m);
  // The matrix for `type` (the inverse for KW_MATRIX_INVERSE); E_INVALIDARG for another type,
  // E_FAIL for a matrix without an inverse.
  HRESULT Select(KW_MATRIX_TYPE type, Matrix& m) const;
};

}  // namespace kw::engine
