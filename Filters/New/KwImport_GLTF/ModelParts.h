// The parts that a glTF model gives the engine's 3D block: one part per primitive with positions,
// for each node that has a mesh, in node order and then primitive order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace kw::gltf {

// The most vertices all parts of a model may hold together.
inline constexpr std::size_t kMaxModelVertices = std::size_t{1} << 25;

enum class PartGeometry {
  kNone,       // a primitive mode without drawing in the block: colour only
  kTriangles,  // mode 4
  kLines,      // mode 1
};

struct ModelPart {
  // The material's base colour factor as bytes, and whether it is see-through (alpha below 1
  // outside the opaque alpha mode). Primitives without a material take glTF's default, white.
  std::uint8_t red = 255;
  std::uint8_t green = 255;
  std::uint8_t blue = 255;
  bool transparent = false;
  PartGeometry geometry = PartGeometry::kNone;
  // x, y, z per vertex, one vertex per index in index order (0, 1, 2 ... without indices),
  // transformed by the node's own matrix. Indices past the positions are passed over.
  std::vector<float> vertices;

  // The colour as the engine takes it: red | green << 8 | blue << 16.
  std::int32_t Color() const { return red | green << 8 | blue << 16; }
};

// The parts of `model`; false with `error` for a model whose meshes, materials or accessors are
// missing or malformed, or which holds more than kMaxModelVertices vertices.
bool ReadModelParts(const tinygltf::Model& model, std::vector<ModelPart>& parts,
                    std::string& error);

}  // namespace kw::gltf
