// The 3D vector block (KW_VECTOR_BLOCK_3D, IKwVectorBlock3D): primitives in model coordinates with
// their colours, grouped into named blocks that can be hidden or transparent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/Color.h"
#include "Engine/EngineObject.h"

namespace kw::engine {

// No enclosing block.
inline constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);

struct Primitive3D {
  enum class Kind : std::uint8_t { Points, Lines, Triangles, Curve, Surface };
  Kind kind;
  KW_VECTOR_3D type;  // as handed over (Points, Lines and Triangles come from several types)
  Rgb color;
  LONG layer;
  bool visible;      // the enclosing blocks are all visible
  bool transparent;  // an enclosing block is transparent
  double lineWidth;
  std::size_t first;  // index of the first vertex (x, y, z) in Block3DData::Vertices()
  std::size_t count;  // vertices
  std::size_t block;  // index of the innermost enclosing block in Blocks(), or kNoBlock
};

struct Block3DInfo {
  std::u16string name;
  std::u16string source;
  bool visible = true;
  bool transparent = false;
  std::uint32_t defaultColor = 0;  // 0x00BBGGRR as handed over
  std::vector<std::pair<std::u16string, std::u16string>> attributes;
  LONG bimType = 0;
  std::size_t parent = kNoBlock;  // the enclosing block's index, or kNoBlock
};

class Block3DData : public EngineObject {
 public:
  // The most a block may record: vertices, normals and knots.
  static constexpr std::size_t kMaxValues = std::size_t(1) << 27;

  KW_OBJECT_TYPE ObjectType() const override { return KW_VECTOR_BLOCK_3D; }
  bool Ended() const { return ended_; }

  // Points, lines and triangles as the renderer draws them: strips, fans, loops, quads and
  // polygons are unfolded into these three kinds.
  const std::vector<Primitive3D>& Primitives() const { return primitives_; }
  const std::vector<double>& Vertices() const { return vertices_; }
  const std::vector<Block3DInfo>& Blocks() const { return blocks_; }

 protected:
  HRESULT AddPrimitive(KW_VECTOR_3D type, const double* vertices, std::size_t count);
  HRESULT AddUnfolded(Primitive3D::Kind kind, KW_VECTOR_3D type, std::vector<double> vertices);
  bool CurrentVisible() const;
  bool CurrentTransparent() const;
  bool Reserve(std::size_t values);

  std::vector<Primitive3D> primitives_;
  std::vector<double> vertices_;
  std::vector<Block3DInfo> blocks_;
  std::vector<std::size_t> openBlocks_;  // indexes into blocks_
  std::uint32_t color_ = 0xFFFFFFFF;     // none yet: grey
  LONG layer_ = 0;
  double lineWidth_ = 0;
  std::size_t values_ = 0;
  bool ended_ = false;
  // NURBS data (kept, not drawn).
  std::vector<float> nurbs_;
};

class Block3D final : public EngineComObject<Block3D, Block3DData, IKwVectorBlock3D, IKwAttributes> {
 public:
  HRESULT EndObject() override;
  HRESULT AppendDrawColor1(LONG red, LONG green, LONG blue) override;
  HRESULT AppendLayer(LONG layerNumber) override;
  HRESULT AppendPen(LONG penNumber) override;
  HRESULT AppendLineStipple(LONG factor, LONG pattern) override;
  HRESULT AppendLineStyle(LONG lineStyle) override;
  HRESULT AppendLineWidth(double lineWidth) override;
  HRESULT AppendPoint(double x, double y, double z) override;
  HRESULT AppendLine(double x1, double y1, double z1, double x2, double y2, double z2) override;
  HRESULT AppendPrimitiveF(KW_VECTOR_3D primitiveType, LONG noPoints, float* vertices, float* normals) override;
  HRESULT AppendPrimitiveD(KW_VECTOR_3D primitiveType, LONG noPoints, double* vertices, double* normals) override;
  HRESULT AppendBeginCurve() override;
  HRESULT AppendBeginSurface() override;
  HRESULT AppendBeginTrim() override;
  HRESULT AppendEndCurve() override;
  HRESULT AppendEndSurface() override;
  HRESULT AppendEndTrim() override;
  HRESULT AppendNurbsCurve(LONG noKnots, float* knots, LONG stride, LONG noControlPoints, float* controlPoints,
                           LONG order, BOOL rational) override;
  HRESULT AppendNurbsSurface(LONG noKnotsU, float* knotsU, LONG noKnotsV, float* knotsV, LONG strideU, LONG strideV,
                             LONG noControlPoints, float* controlPoints, LONG orderU, LONG orderV,
                             BOOL rational) override;
  HRESULT StartBlock(BSTR blockName, BSTR blockSource, BOOL visible, BOOL transparent, LONG defaultColor) override;
  HRESULT AppendBlockAttribute(BSTR name, BSTR value) override;
  HRESULT EndBlock() override;
  HRESULT AppendBlockBIMType(LONG id) override;

 private:
  HRESULT Fail(std::string_view text, HRESULT hr = E_INVALIDARG) { return Error(text, IKwVectorBlock3D::iid, hr); }
  HRESULT KeepFloats(const float* values, std::size_t count);
};

}  // namespace kw::engine
