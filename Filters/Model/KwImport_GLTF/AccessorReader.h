// Reading of accessor data from a loaded glTF model. Every index, offset, stride and count is
// checked against the model's accessors, buffer views and buffers before a byte is read, so a
// malformed model gives an error, never a read outside its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace kw::gltf {

// The most elements one accessor may hold: accessors without a buffer view (all zeros, or sparse)
// take their size from the count alone.
inline constexpr std::size_t kMaxAccessorElements = std::size_t{1} << 26;

// The positions of accessor `index`: x, y, z per element. The accessor must be a VEC3 of floats.
bool ReadPositions(const tinygltf::Model& model, int index, std::vector<float>& xyz, std::string& error);

// The indices of accessor `index`, widened to 32 bits. Unsigned 8-, 16- and 32-bit SCALAR
// accessors are read; an accessor of another component type gives an empty list.
bool ReadIndices(const tinygltf::Model& model, int index, std::vector<std::uint32_t>& indices, std::string& error);

}  // namespace kw::gltf
