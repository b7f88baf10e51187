// The parts that a glTF model gives the engine's 3D block: one part per primitive with positions,
// for each node that has a mesh, in node order and then primitive order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Interfaces/KwFilterTypes.h"
#include "Platform/Com/Bstr.h"

namespace tinygltf {
class Model;
}

namespace kw::gltf {

// The most vertices all parts of a model may hold together.
inline constexpr std::size_t kMaxModelVertices = std::size_t{1} << 25;

enum class PartGeometry {
  kNone,       // a primitive mode without drawing in the block: colour only
  kTriangles,  // mode 4, and strips (5) and fans (6) as the triangles they stand for
  kLines,      // mode 1, and strips (3) and loops (2) as the lines they stand for
};

struct ModelPart {
  // The material's base colour factor, times the average colour of its base colour texture when
  // it has one, as bytes, and whether it is see-through (alpha below 1 outside the opaque alpha
  // mode). Primitives without a material take glTF's default, white.
  std::uint8_t red = 255;
  std::uint8_t green = 255;
  std::uint8_t blue = 255;
  bool transparent = false;
  PartGeometry geometry = PartGeometry::kNone;
  // x, y, z per vertex, one vertex per index in index order (0, 1, 2 ... without indices),
  // placed by the node's transform within the node hierarchy (each node's matrix, or its
  // translation, rotation and scale, under its parents'). Indices past the positions are passed
  // over.
  std::vector<float> vertices;

  // The colour as the engine takes it: red | green << 8 | blue << 16.
  std::int32_t Color() const { return red | green << 8 | blue << 16; }
};

// The parts of `model`; false with `error` for a model whose meshes, materials, accessors or
// node transforms are missing or malformed, whose nodes do not form trees, or which holds more
// than kMaxModelVertices vertices.
bool ReadModelParts(const tinygltf::Model& model, std::vector<ModelPart>& parts, std::string& error);

// Hands the parts to a 3D block (the engine's IKwVectorBlock3D, or a save filter's
// IKwSaveVectorData3D, which takes the same calls), each as StartBlock (named by its position,
// "0", "1" ..., visible, with its colour and transparency), AppendDrawColor1, its primitive (none
// for kNone) and EndBlock. Returns the first failure of the block.
template <class Block>
HRESULT AppendPartsToBlock(Block* block, std::vector<ModelPart>& parts) {
  if (block == nullptr) return E_POINTER;
  const Bstr noSource(u"");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ModelPart& part = parts[i];
    HRESULT hr = block->StartBlock(Bstr(std::to_string(i)), noSource, VARIANT_TRUE,
                                   part.transparent ? VARIANT_TRUE : VARIANT_FALSE, part.Color());
    if (SUCCEEDED(hr)) hr = block->AppendDrawColor1(part.red, part.green, part.blue);
    if (SUCCEEDED(hr) && part.geometry != PartGeometry::kNone) {
      hr = block->AppendPrimitiveF(part.geometry == PartGeometry::kTriangles ? KW_TRIANGLES : KW_LINES,
                                   static_cast<LONG>(part.vertices.size() / 3), part.vertices.data(), nullptr);
    }
    if (SUCCEEDED(hr)) hr = block->EndBlock();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace kw::gltf
