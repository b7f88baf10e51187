// Assembly of a glTF model for a GLB file: one binary buffer holding every accessor's data, one
// scene whose nodes each carry one mesh.
#pragma once

#include <tiny_gltf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace kw::gltf {

// The most bytes the binary buffer may hold: a GLB file's lengths are 32-bit.
inline constexpr std::size_t kMaxBinaryBufferBytes = std::size_t{3} << 30;

class GlbBuilder {
 public:
  GlbBuilder();

  // Each adds a buffer view of the data and an accessor over it, and returns the accessor's
  // index; -1 when the buffer would pass kMaxBinaryBufferBytes.
  // Indices: SCALAR unsigned 32-bit, buffer view target ELEMENT_ARRAY_BUFFER, no bounds.
  int AddIndices(std::span<const std::uint32_t> indices);
  // Positions (x, y, z per vertex): VEC3 float, buffer view target ARRAY_BUFFER, with the
  // minimum and maximum of each component.
  int AddPositions(std::span<const float> xyz);

  // A double-sided metallic-roughness material with metallic factor 0; alpha mode BLEND when the
  // colour's alpha is below 1, else opaque. Returns its index.
  int AddMaterial(const std::array<double, 4>& baseColor, double roughness);

  // A primitive of `mode` (glTF's TINYGLTF_MODE_ values) over an index and a position accessor.
  static tinygltf::Primitive MakePrimitive(int mode, int material, int indices, int positions);

  // A mesh of the primitives (named when `name` is not empty), a node carrying it and the node's
  // place in the scene.
  void AddMeshNode(std::span<const tinygltf::Primitive> primitives, const std::string& name);

  // Writes the model as a GLB file: the JSON chunk, then the buffer as the binary chunk. False,
  // with `error`, when writing fails.
  bool WriteGlb(std::ostream& out, std::string& error) const;

  const tinygltf::Model& Model() const { return model_; }

 private:
  int AddAccessorData(std::span<const std::byte> data, int target);

  tinygltf::Model model_;
};

}  // namespace kw::gltf
