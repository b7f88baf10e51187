/*
 * Builds a glTF model in memory and writes it as GLB. AddIndices and AddPositions append their
 * data to the one buffer through AddAccessorData and then fill in the new accessor. The indices
 * they and AddMaterial return go into MakePrimitive, and AddMeshNode places finished primitives in
 * the scene. WriteGlb comes last and leaves the model unchanged.
 */
#include "Filters/Model/KwImport_GLTF/GlbBuilder.h"

#include <algorithm>
#include <limits>

namespace kw::gltf {
namespace {

constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

}  // namespace

GlbBuilder::GlbBuilder() {
  model_.asset.version = "2.0";
  // The buffer and the scene are made here because AddAccessorData and AddMeshNode use front() on
  // them without a check.
  model_.buffers.emplace_back();
  model_.scenes.emplace_back();
  model_.defaultScene = 0;
}

int GlbBuilder::AddAccessorData(std::span<const std::byte> data, int target) {
  std::vector<unsigned char>& buffer = model_.buffers.front().data;
  // Rounds up to a multiple of 4: a buffer of 5 bytes puts the next view at 8, and the resize
  // below fills the gap with zeros.
  const std::size_t offset = (buffer.size() + 3) & ~std::size_t{3};  // views start on 4 bytes
  // Checked before anything is changed, so a result of -1 leaves the model as it was. Testing the
  // offset first keeps the subtraction from wrapping.
  if (offset > kMaxBinaryBufferBytes || data.size() > kMaxBinaryBufferBytes - offset) return -1;
  buffer.resize(offset);
  buffer.insert(buffer.end(), reinterpret_cast<const unsigned char*>(data.data()),
                reinterpret_cast<const unsigned char*>(data.data()) + data.size());

  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = offset;
  view.byteLength = data.size();
  view.target = target;
  model_.bufferViews.push_back(std::move(view));

  tinygltf::Accessor accessor;
  accessor.bufferView = static_cast<int>(model_.bufferViews.size() - 1);
  accessor.byteOffset = 0;
  accessor.normalized = false;
  // Type, component type and count are still unset; the caller sets them through accessors.back(),
  // so nothing may be added in between.
  model_.accessors.push_back(std::move(accessor));
  return static_cast<int>(model_.accessors.size() - 1);
}

int GlbBuilder::AddIndices(std::span<const std::uint32_t> indices) {
  const int index = AddAccessorData(std::as_bytes(indices), kElementArrayBuffer);
  if (index < 0) return index;
  tinygltf::Accessor& accessor = model_.accessors.back();
  accessor.type = TINYGLTF_TYPE_SCALAR;
  accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
  accessor.count = indices.size();
  return index;
}

int GlbBuilder::AddPositions(std::span<const float> xyz) {
  const int index = AddAccessorData(std::as_bytes(xyz), kArrayBuffer);
  if (index < 0) return index;
  tinygltf::Accessor& accessor = model_.accessors.back();
  accessor.type = TINYGLTF_TYPE_VEC3;
  accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  accessor.count = xyz.size() / 3;
  // The bounds start reversed so that the first vertex replaces both. The maximum starts at the
  // negated largest float because numeric_limits<float>::min() is a small positive number.
  accessor.minValues.assign(3, std::numeric_limits<float>::max());
  accessor.maxValues.assign(3, -std::numeric_limits<float>::max());
  // Stops before an incomplete last vertex, in step with the count above: 7 floats give 2
  // vertices.
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      accessor.minValues[c] = std::min<double>(accessor.minValues[c], xyz[i + c]);
      accessor.maxValues[c] = std::max<double>(accessor.maxValues[c], xyz[i + c]);
    }
  }
  return index;
}

int GlbBuilder::AddMaterial(const std::array<double, 4>& baseColor, double roughness) {
  tinygltf::Material material;
  material.pbrMetallicRoughness.baseColorFactor.assign(baseColor.begin(), baseColor.end());
  material.pbrMetallicRoughness.metallicFactor = 0.0;
  material.pbrMetallicRoughness.roughnessFactor = roughness;
  material.doubleSided = true;
  if (baseColor[3] < 1.0) material.alphaMode = "BLEND";
  model_.materials.push_back(std::move(material));
  return static_cast<int>(model_.materials.size() - 1);
}

tinygltf::Primitive GlbBuilder::MakePrimitive(int mode, int material, int indices, int positions) {
  tinygltf::Primitive primitive;
  primitive.mode = mode;
  primitive.material = material;
  primitive.indices = indices;
  primitive.attributes["POSITION"] = positions;
  return primitive;
}

void GlbBuilder::AddMeshNode(std::span<const tinygltf::Primitive> primitives, const std::string& name) {
  tinygltf::Mesh mesh;
  mesh.name = name;
  mesh.primitives.assign(primitives.begin(), primitives.end());
  model_.meshes.push_back(std::move(mesh));

  tinygltf::Node node;
  // The index is taken after the push_back, when the new mesh is the last one; the node's index
  // below works the same way.
  node.mesh = static_cast<int>(model_.meshes.size() - 1);
  model_.nodes.push_back(std::move(node));
  model_.scenes.front().nodes.push_back(static_cast<int>(model_.nodes.size() - 1));
}

bool GlbBuilder::WriteGlb(std::ostream& out, std::string& error) const {
  const tinygltf::Model* model = &model_;
  tinygltf::Model empty;
  if (model_.nodes.empty()) {
    // glTF has no empty buffers, and tinygltf writes an empty scene as null: a model without
    // parts is written without either.
    empty.asset = model_.asset;
    empty.materials = model_.materials;
    model = &empty;
  }
  tinygltf::TinyGLTF writer;
  // The two flags ask for indented JSON and for binary GLB output. The flush brings out errors
  // still held back by buffering.
  if (!writer.WriteGltfSceneToStream(model, out, true, true) || !out.flush()) {
    error = "the GLB file could not be written";
    return false;
  }
  return true;
}

}  // namespace kw::gltf
