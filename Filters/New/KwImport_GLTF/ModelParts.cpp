/*
 * Turns a loaded tinygltf model into flat lists of coloured, transformed vertices. ReadModelParts
 * walks the nodes and hands each primitive that has positions to ReadPart, which settles the
 * colour, reads positions and indices through the accessor reader and then appends the vertices. A
 * single vertex budget runs through the whole walk, so the limit holds for the model and not for
 * one part. Helpers that can fail return false with a message in `error`, and the first failure
 * ends the walk.
 */
#include "Filters/New/KwImport_GLTF/ModelParts.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "Filters/New/KwImport_GLTF/AccessorReader.h"
#include "Filters/New/KwImport_GLTF/FloatNarrowing.h"

namespace kw::gltf {
namespace {

// A node's own matrix, column by column as glTF stores it.
using Matrix = std::array<double, 16>;
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// An index that tinygltf leaves at -1 when the property is absent.
constexpr int kAbsent = -1;

// Callers test for kAbsent beforehand, so false here means a broken reference and not one left
// out.
template <class Items>
bool IsIndexOf(int index, const Items& items) {
  return index >= 0 && static_cast<std::size_t>(index) < items.size();
}

// A base colour factor times 255, truncated, low byte only, computed in single precision as the
// factor is held. Factors far outside 0 to 1 are limited first so the truncation stays defined.
std::uint8_t ColorByte(double factor) {
  // NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(factor)) return 0;
  const float scaled = static_cast<float>(std::clamp(factor, -1e6, 1e6)) * 255.0f;
  // Values wrap instead of saturating: 0.5 gives 127.5 and so 127, while 1.5 gives 382, whose low
  // byte is 126. The limit of 1e6 times 255 still fits in 32 bits.
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(scaled) & 0xFF);
}

// Writes to `part` only once all checks have passed; without a material the part keeps the
// defaults of ModelPart.
bool ReadMaterial(const tinygltf::Model& model, int index, ModelPart& part, std::string& error) {
  if (index == kAbsent) return true;  // glTF's default material: white, opaque
  if (!IsIndexOf(index, model.materials)) {
    error = "no material " + std::to_string(index);
    return false;
  }
  const tinygltf::Material& material = model.materials[static_cast<std::size_t>(index)];
  const std::vector<double>& color = material.pbrMetallicRoughness.baseColorFactor;
  if (color.size() != 4) {
    error = "material " + std::to_string(index) + " has a base colour factor without four numbers";
    return false;
  }
  part.red = ColorByte(color[0]);
  part.green = ColorByte(color[1]);
  part.blue = ColorByte(color[2]);
  // Alpha only sets this flag and is not kept as a number: 0.5 is see-through under "BLEND" but
  // not under "OPAQUE".
  part.transparent = color[3] < 1.0 && material.alphaMode != "OPAQUE";
  return true;
}

bool ReadNodeMatrix(const tinygltf::Node& node, std::size_t nodeIndex, Matrix& matrix,
                    std::string& error) {
  if (node.matrix.empty()) {
    matrix = kIdentity;
    return true;
  }
  // The copy below trusts the source's length, so any other size must stop here or it would run
  // past the fixed array.
  if (node.matrix.size() != matrix.size()) {
    error = "node " + std::to_string(nodeIndex) + " has a matrix without sixteen numbers";
    return false;
  }
  std::copy(node.matrix.begin(), node.matrix.end(), matrix.begin());
  return true;
}

// Strips, fans, loops and points fall to kNone: such a primitive still becomes a part, with a
// colour but no vertices.
PartGeometry GeometryOfMode(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_TRIANGLES:
      return PartGeometry::kTriangles;
    case TINYGLTF_MODE_LINE:
      return PartGeometry::kLines;
    default:
      return PartGeometry::kNone;
  }
}

// Takes the position as a point, so the fourth column (elements 12 to 14) is added as the move;
// the bottom row is not read. With a scale of 2 and a move of (10, 20, 30), the position (1, 1, 0)
// becomes (12, 22, 30). Sums are made in double and narrowed last. `vertex` must be below the
// number of positions, which the callers check.
void AppendVertex(const std::vector<float>& positions, std::size_t vertex, const Matrix& m,
                  std::vector<float>& out) {
  const double x = positions[vertex * 3];
  const double y = positions[vertex * 3 + 1];
  const double z = positions[vertex * 3 + 2];
  out.push_back(NarrowToFloat(m[0] * x + m[4] * y + m[8] * z + m[12]));
  out.push_back(NarrowToFloat(m[1] * x + m[5] * y + m[9] * z + m[13]));
  out.push_back(NarrowToFloat(m[2] * x + m[6] * y + m[10] * z + m[14]));
}

// One part from a primitive that has positions.
bool ReadPart(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
              int positionAccessor, const Matrix& matrix, std::size_t& vertexBudget,
              ModelPart& part, std::string& error) {
  if (!ReadMaterial(model, primitive.material, part, error)) return false;
  std::vector<float> positions;
  if (!ReadPositions(model, positionAccessor, positions, error)) return false;
  const bool indexed = primitive.indices != kAbsent;
  std::vector<std::uint32_t> indices;
  if (indexed && !ReadIndices(model, primitive.indices, indices, error)) return false;

  part.geometry = GeometryOfMode(primitive.mode);
  // Tested only after material and accessors are read, so a broken reference fails the model even
  // in a mode that draws nothing. Such a part costs no budget.
  if (part.geometry == PartGeometry::kNone) return true;

  const std::size_t vertexCount = positions.size() / 3;
  const std::size_t emitted = indexed ? indices.size() : vertexCount;
  // Must come before the subtraction, which would wrap around as unsigned, and before the reserve,
  // so that an oversized model is refused without allocating for it.
  if (emitted > vertexBudget) {
    error = "the model holds more than " + std::to_string(kMaxModelVertices) + " vertices";
    return false;
  }
  vertexBudget -= emitted;
  part.vertices.reserve(emitted * 3);
  if (!indexed) {
    for (std::size_t v = 0; v < vertexCount; ++v) AppendVertex(positions, v, matrix, part.vertices);
    return true;
  }
  for (const std::uint32_t index : indices) {
    // A dropped index leaves no gap: 3 2 1 9 over four positions gives three vertices, though the
    // budget was charged for four.
    if (index < vertexCount) AppendVertex(positions, index, matrix, part.vertices);
  }
  return true;
}

}  // namespace

bool ReadModelParts(const tinygltf::Model& model, std::vector<ModelPart>& parts,
                    std::string& error) {
  parts.clear();
  std::size_t vertexBudget = kMaxModelVertices;
  for (std::size_t n = 0; n < model.nodes.size(); ++n) {
    const tinygltf::Node& node = model.nodes[n];
    // Comes before the range check, which would refuse the -1 of a node without a mesh.
    if (node.mesh == kAbsent) continue;
    if (!IsIndexOf(node.mesh, model.meshes)) {
      error = "node " + std::to_string(n) + " names no mesh " + std::to_string(node.mesh);
      return false;
    }
    Matrix matrix;
    if (!ReadNodeMatrix(node, n, matrix, error)) return false;
    for (const tinygltf::Primitive& primitive :
         model.meshes[static_cast<std::size_t>(node.mesh)].primitives) {
      const auto position = primitive.attributes.find("POSITION");
      // A skipped primitive takes no part number, so the parts after it follow on directly.
      if (position == primitive.attributes.end()) continue;
      ModelPart part;
      // Parts already read stay in `parts` on failure, so callers must go by the return value.
      if (!ReadPart(model, primitive, position->second, matrix, vertexBudget, part, error))
        return false;
      parts.push_back(std::move(part));
    }
  }
  return true;
}

}  // namespace kw::gltf
