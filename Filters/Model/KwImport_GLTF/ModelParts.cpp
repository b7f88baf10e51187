#include "Filters/Model/KwImport_GLTF/ModelParts.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numeric>
#include <optional>

#include "Filters/Model/KwImport_GLTF/AccessorReader.h"
#include "Filters/Model/KwImport_GLTF/FloatNarrowing.h"

namespace kw::gltf {
namespace {

// A node's placement, column by column as glTF stores matrices.
using Matrix = std::array<double, 16>;
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// An index that tinygltf leaves at -1 when the property is absent.
constexpr int kAbsent = -1;

template <class Items>
bool IsIndexOf(int index, const Items& items) {
  return index >= 0 && static_cast<std::size_t>(index) < items.size();
}

// A base colour factor times 255, truncated, low byte only, computed in single precision as the
// factor is held. Factors far outside 0 to 1 are limited first so the truncation stays defined.
std::uint8_t ColorByte(double factor) {
  if (std::isnan(factor)) return 0;
  const float scaled = static_cast<float>(std::clamp(factor, -1e6, 1e6)) * 255.0f;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(scaled) & 0xFF);
}

// The average colour of texture `index` from 0 to 1 (red, green, blue, alpha), as the loader
// kept it for a base colour texture; nothing for no texture or one without pixels.
std::optional<std::array<double, 4>> TextureAverage(const tinygltf::Model& model, int index) {
  if (!IsIndexOf(index, model.textures)) return std::nullopt;
  const int source = model.textures[static_cast<std::size_t>(index)].source;
  if (!IsIndexOf(source, model.images)) return std::nullopt;
  const tinygltf::Image& image = model.images[static_cast<std::size_t>(source)];
  if (image.width != 1 || image.height != 1 || image.component != 4 || image.image.size() != 4) return std::nullopt;
  std::array<double, 4> average{};
  for (std::size_t c = 0; c < 4; ++c) average[c] = image.image[c] / 255.0;
  return average;
}

bool ReadMaterial(const tinygltf::Model& model, int index, ModelPart& part, std::string& error) {
  if (index == kAbsent) return true;  // glTF's default material: white, opaque
  if (!IsIndexOf(index, model.materials)) {
    error = "no material " + std::to_string(index);
    return false;
  }
  const tinygltf::Material& material = model.materials[static_cast<std::size_t>(index)];
  std::vector<double> color = material.pbrMetallicRoughness.baseColorFactor;
  if (color.size() != 4) {
    error = "material " + std::to_string(index) + " has a base colour factor without four numbers";
    return false;
  }
  if (const std::optional<std::array<double, 4>> texture =
          TextureAverage(model, material.pbrMetallicRoughness.baseColorTexture.index)) {
    for (std::size_t c = 0; c < 4; ++c) color[c] *= (*texture)[c];
  }
  part.red = ColorByte(color[0]);
  part.green = ColorByte(color[1]);
  part.blue = ColorByte(color[2]);
  part.transparent = color[3] < 1.0 && material.alphaMode != "OPAQUE";
  return true;
}

// The product a * b of two column-major matrices.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix product{};
  for (std::size_t column = 0; column < 4; ++column) {
    for (std::size_t row = 0; row < 4; ++row) {
      double sum = 0;
      for (std::size_t k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      product[column * 4 + row] = sum;
    }
  }
  return product;
}

// T * R * S of a node's translation, rotation (a quaternion x, y, z, w) and scale.
Matrix TranslationRotationScale(const tinygltf::Node& node) {
  double t[3] = {0, 0, 0};
  double q[4] = {0, 0, 0, 1};
  double s[3] = {1, 1, 1};
  std::copy(node.translation.begin(), node.translation.end(), t);
  std::copy(node.rotation.begin(), node.rotation.end(), q);
  std::copy(node.scale.begin(), node.scale.end(), s);
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (length > 0 && std::isfinite(length)) {
    for (double& c : q) c /= length;
  }
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // The rotation's columns, each scaled by its axis' scale.
  const double rotation[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                                 {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                                 {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
  Matrix matrix = kIdentity;
  for (std::size_t column = 0; column < 3; ++column) {
    for (std::size_t row = 0; row < 3; ++row) {
      matrix[column * 4 + row] = rotation[column][row] * s[column];
    }
    matrix[12 + column] = t[column];
  }
  return matrix;
}

bool ReadLocalMatrix(const tinygltf::Node& node, std::size_t nodeIndex, Matrix& matrix, std::string& error) {
  if (!node.matrix.empty()) {
    if (node.matrix.size() != matrix.size()) {
      error = "node " + std::to_string(nodeIndex) + " has a matrix without sixteen numbers";
      return false;
    }
    std::copy(node.matrix.begin(), node.matrix.end(), matrix.begin());
    return true;
  }
  if ((!node.translation.empty() && node.translation.size() != 3) ||
      (!node.rotation.empty() && node.rotation.size() != 4) || (!node.scale.empty() && node.scale.size() != 3)) {
    error =
        "node " + std::to_string(nodeIndex) + " has a translation, rotation or scale with the wrong count of numbers";
    return false;
  }
  matrix = TranslationRotationScale(node);
  return true;
}

// Every node's placement in the model: its parents' placements times its own matrix (or its
// translation, rotation and scale). The nodes must form trees: a node with two parents, a cycle
// or a child that is no node fails.
bool ReadWorldMatrices(const tinygltf::Model& model, std::vector<Matrix>& world, std::string& error) {
  const std::size_t count = model.nodes.size();
  std::vector<int> parent(count, kAbsent);
  for (std::size_t n = 0; n < count; ++n) {
    for (const int child : model.nodes[n].children) {
      if (!IsIndexOf(child, model.nodes)) {
        error = "node " + std::to_string(n) + " names no child node " + std::to_string(child);
        return false;
      }
      if (parent[static_cast<std::size_t>(child)] != kAbsent) {
        error = "node " + std::to_string(child) + " has more than one parent";
        return false;
      }
      parent[static_cast<std::size_t>(child)] = static_cast<int>(n);
    }
  }
  std::vector<Matrix> local(count);
  for (std::size_t n = 0; n < count; ++n) {
    if (!ReadLocalMatrix(model.nodes[n], n, local[n], error)) return false;
  }
  world.assign(count, kIdentity);
  std::vector<bool> placed(count, false);
  std::vector<std::size_t> chain;
  for (std::size_t n = 0; n < count; ++n) {
    // The node and its ancestors not yet placed, nearest first; a chain longer than the node
    // count has gone round a cycle.
    chain.clear();
    for (std::size_t at = n; !placed[at];) {
      chain.push_back(at);
      if (chain.size() > count) {
        error = "node " + std::to_string(n) + " is its own ancestor";
        return false;
      }
      if (parent[at] == kAbsent) break;
      at = static_cast<std::size_t>(parent[at]);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const int up = parent[*it];
      world[*it] = up == kAbsent ? local[*it] : Multiply(world[static_cast<std::size_t>(up)], local[*it]);
      placed[*it] = true;
    }
  }
  return true;
}

PartGeometry GeometryOfMode(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_TRIANGLES:
    case TINYGLTF_MODE_TRIANGLE_STRIP:
    case TINYGLTF_MODE_TRIANGLE_FAN: return PartGeometry::kTriangles;
    case TINYGLTF_MODE_LINE:
    case TINYGLTF_MODE_LINE_STRIP:
    case TINYGLTF_MODE_LINE_LOOP: return PartGeometry::kLines;
    default: return PartGeometry::kNone;
  }
}

// How many list entries (three per triangle, two per line) the mode makes of `count` vertices.
std::size_t ListLength(int mode, std::size_t count) {
  switch (mode) {
    case TINYGLTF_MODE_TRIANGLE_STRIP:
    case TINYGLTF_MODE_TRIANGLE_FAN: return count < 3 ? 0 : 3 * (count - 2);
    case TINYGLTF_MODE_LINE_STRIP: return count < 2 ? 0 : 2 * (count - 1);
    case TINYGLTF_MODE_LINE_LOOP: return count < 2 ? 0 : 2 * count;
    default: return count;
  }
}

// The vertex sequence of a strip, fan or loop as the triangle or line list it stands for, in the
// order glTF gives: strip triangle i is (i, i + 1 + i % 2, i + 2 - i % 2), fan triangle i is
// (i + 1, i + 2, 0), a loop closes with a line from its last vertex to its first. A triangle or
// line with a vertex past `vertexCount` is left out whole. Lists (modes 4 and 1) stay as given.
std::vector<std::uint32_t> AsList(int mode, std::vector<std::uint32_t> sequence, std::size_t vertexCount) {
  const std::size_t n = sequence.size();
  std::vector<std::uint32_t> list;
  auto add = [&](std::initializer_list<std::uint32_t> item) {
    if (std::all_of(item.begin(), item.end(), [&](std::uint32_t v) { return v < vertexCount; })) {
      list.insert(list.end(), item);
    }
  };
  switch (mode) {
    case TINYGLTF_MODE_TRIANGLE_STRIP:
      for (std::size_t i = 0; i + 2 < n; ++i) add({sequence[i], sequence[i + 1 + i % 2], sequence[i + 2 - i % 2]});
      return list;
    case TINYGLTF_MODE_TRIANGLE_FAN:
      for (std::size_t i = 0; i + 2 < n; ++i) add({sequence[i + 1], sequence[i + 2], sequence[0]});
      return list;
    case TINYGLTF_MODE_LINE_STRIP:
    case TINYGLTF_MODE_LINE_LOOP:
      for (std::size_t i = 0; i + 1 < n; ++i) add({sequence[i], sequence[i + 1]});
      if (mode == TINYGLTF_MODE_LINE_LOOP && n >= 2) add({sequence[n - 1], sequence[0]});
      return list;
    default: return sequence;
  }
}

void AppendVertex(const std::vector<float>& positions, std::size_t vertex, const Matrix& m, std::vector<float>& out) {
  const double x = positions[vertex * 3];
  const double y = positions[vertex * 3 + 1];
  const double z = positions[vertex * 3 + 2];
  out.push_back(NarrowToFloat(m[0] * x + m[4] * y + m[8] * z + m[12]));
  out.push_back(NarrowToFloat(m[1] * x + m[5] * y + m[9] * z + m[13]));
  out.push_back(NarrowToFloat(m[2] * x + m[6] * y + m[10] * z + m[14]));
}

// One part from a primitive that has positions.
bool ReadPart(const tinygltf::Model& model, const tinygltf::Primitive& primitive, int positionAccessor,
              const Matrix& matrix, std::size_t& vertexBudget, ModelPart& part, std::string& error) {
  if (!ReadMaterial(model, primitive.material, part, error)) return false;
  std::vector<float> positions;
  if (!ReadPositions(model, positionAccessor, positions, error)) return false;
  const bool indexed = primitive.indices != kAbsent;
  std::vector<std::uint32_t> indices;
  if (indexed && !ReadIndices(model, primitive.indices, indices, error)) return false;

  part.geometry = GeometryOfMode(primitive.mode);
  if (part.geometry == PartGeometry::kNone) return true;

  const std::size_t vertexCount = positions.size() / 3;
  const std::size_t emitted = ListLength(primitive.mode, indexed ? indices.size() : vertexCount);
  if (emitted > vertexBudget) {
    error = "the model holds more than " + std::to_string(kMaxModelVertices) + " vertices";
    return false;
  }
  vertexBudget -= emitted;
  if (!indexed) {
    indices.resize(vertexCount);
    std::iota(indices.begin(), indices.end(), std::uint32_t{0});
  }
  const std::vector<std::uint32_t> list = AsList(primitive.mode, std::move(indices), vertexCount);
  part.vertices.reserve(list.size() * 3);
  for (const std::uint32_t index : list) {
    if (index < vertexCount) AppendVertex(positions, index, matrix, part.vertices);
  }
  return true;
}

}  // namespace

bool ReadModelParts(const tinygltf::Model& model, std::vector<ModelPart>& parts, std::string& error) {
  parts.clear();
  std::size_t vertexBudget = kMaxModelVertices;
  std::vector<Matrix> world;
  if (!ReadWorldMatrices(model, world, error)) return false;
  for (std::size_t n = 0; n < model.nodes.size(); ++n) {
    const tinygltf::Node& node = model.nodes[n];
    if (node.mesh == kAbsent) continue;
    if (!IsIndexOf(node.mesh, model.meshes)) {
      error = "node " + std::to_string(n) + " names no mesh " + std::to_string(node.mesh);
      return false;
    }
    const Matrix& matrix = world[n];
    for (const tinygltf::Primitive& primitive : model.meshes[static_cast<std::size_t>(node.mesh)].primitives) {
      const auto position = primitive.attributes.find("POSITION");
      if (position == primitive.attributes.end()) continue;
      ModelPart part;
      if (!ReadPart(model, primitive, position->second, matrix, vertexBudget, part, error)) return false;
      parts.push_back(std::move(part));
    }
  }
  return true;
}

}  // namespace kw::gltf
