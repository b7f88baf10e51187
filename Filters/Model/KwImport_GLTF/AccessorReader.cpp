/*
 * Turns glTF accessors into flat vectors of floats or 32-bit indices. ReadPositions and
 * ReadIndices look the accessor up and check its type, then choose the ReadElements instantiation
 * for the stored component type. ReadElements checks the range of the whole accessor once, copies
 * the dense elements and lets ApplySparse overwrite some of them. A failed step puts its message
 * in `error` and returns false, and the output vector may be partly filled by then.
 */
#include "Filters/Model/KwImport_GLTF/AccessorReader.h"

#include <tiny_gltf.h>

#include <cstring>

namespace kw::gltf {
namespace {

std::string Describe(const char* what, int index) { return std::string(what) + " " + std::to_string(index); }

// offset + length <= limit, without overflow.
bool RangeFits(std::size_t offset, std::size_t length, std::size_t limit) {
  // The first test keeps the unsigned subtraction from wrapping. With offset 10, length 4 and
  // limit 12, only 2 bytes remain, so the range is refused.
  return offset <= limit && length <= limit - offset;
}

// `count` elements of `elementSize` bytes, `stride` apart, starting `offset` bytes into a block of
// `length` bytes.
bool ElementsFit(std::size_t offset, std::size_t stride, std::size_t count, std::size_t elementSize,
                 std::size_t length) {
  // Without this case count - 1 would wrap to a huge number. An empty range may start right at the
  // end of the block.
  if (count == 0) return offset <= length;
  std::size_t span = 0;
  // The last element needs only its own size, not a full stride: 3 elements of 12 bytes, 16 apart,
  // span 2 * 16 + 12 = 44 bytes rather than 48.
  if (__builtin_mul_overflow(count - 1, stride, &span)) return false;
  if (__builtin_add_overflow(span, elementSize, &span)) return false;
  return RangeFits(offset, span, length);
}

// The bytes of buffer view `viewIndex`, checked against the buffer they lie in.
struct ViewBytes {
  // Points into the model's own buffer, so it is valid only while that buffer is neither changed
  // nor destroyed.
  const unsigned char* data = nullptr;
  std::size_t length = 0;
  std::size_t stride = 0;  // 0: tightly packed
};

bool FindViewBytes(const tinygltf::Model& model, int viewIndex, ViewBytes& bytes, std::string& error) {
  // The sign is tested before the cast, which would turn -1 into a very large index.
  if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= model.bufferViews.size()) {
    error = Describe("no buffer view", viewIndex);
    return false;
  }
  const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(viewIndex)];
  if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
    error = Describe("buffer view", viewIndex) + " names no buffer";
    return false;
  }
  const std::vector<unsigned char>& data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
  // From here on callers need only check against the view's length, since the view itself lies
  // inside its buffer.
  if (!RangeFits(view.byteOffset, view.byteLength, data.size())) {
    error = Describe("buffer view", viewIndex) + " runs past the end of " + Describe("buffer", view.buffer);
    return false;
  }
  bytes.data = data.data() + view.byteOffset;
  bytes.length = view.byteLength;
  bytes.stride = view.byteStride;
  return true;
}

template <class Stored, class Out>
Out LoadComponent(const unsigned char* at) {
  Stored value;
  // Copied rather than read through a cast pointer, because byte offsets from the file need not be
  // aligned for Stored.
  std::memcpy(&value, at, sizeof value);
  return static_cast<Out>(value);
}

// Substitutes the sparse values of an accessor into its dense elements.
template <class Stored, class Out>
bool ApplySparse(const tinygltf::Model& model, int index, std::size_t components, std::vector<Out>& out,
                 std::string& error) {
  // The caller has already checked `index` and sized `out` to count * components, and the writes
  // below rely on both.
  const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
  const auto& sparse = accessor.sparse;
  const std::string name = Describe("accessor", index);
  // The sparse count is signed, so values below 1 are refused before the cast.
  if (sparse.count < 1 || static_cast<std::size_t>(sparse.count) > accessor.count) {
    error = name + " has a sparse count outside 1 to its count";
    return false;
  }
  const auto count = static_cast<std::size_t>(sparse.count);

  // Besides giving the step between indices, the size selects the type they are loaded with in the
  // loop below.
  std::size_t indexSize = 0;
  switch (sparse.indices.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: indexSize = 1; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: indexSize = 2; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: indexSize = 4; break;
    default: error = name + " has sparse indices of an unsupported component type"; return false;
  }
  const std::size_t elementSize = components * sizeof(Stored);

  ViewBytes indexBytes;
  ViewBytes valueBytes;
  if (!FindViewBytes(model, sparse.indices.bufferView, indexBytes, error) ||
      !FindViewBytes(model, sparse.values.bufferView, valueBytes, error)) {
    return false;
  }
  // These offsets are signed too and must not be negative when cast. Indices and values are both
  // taken as tightly packed, so the element size serves as the stride and the views' own stride is
  // not used.
  if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0 ||
      !ElementsFit(static_cast<std::size_t>(sparse.indices.byteOffset), indexSize, count, indexSize,
                   indexBytes.length) ||
      !ElementsFit(static_cast<std::size_t>(sparse.values.byteOffset), elementSize, count, elementSize,
                   valueBytes.length)) {
    error = name + " has sparse data outside its buffer views";
    return false;
  }

  const unsigned char* indexAt = indexBytes.data + sparse.indices.byteOffset;
  const unsigned char* valueAt = valueBytes.data + sparse.values.byteOffset;
  for (std::size_t i = 0; i < count; ++i, indexAt += indexSize, valueAt += elementSize) {
    std::size_t target = 0;
    switch (indexSize) {
      case 1: target = LoadComponent<std::uint8_t, std::size_t>(indexAt); break;
      case 2: target = LoadComponent<std::uint16_t, std::size_t>(indexAt); break;
      default: target = LoadComponent<std::uint32_t, std::size_t>(indexAt); break;
    }
    // Index values come from the file, so each is checked before its write. On failure the
    // substitutions made so far stay in `out`.
    if (target >= accessor.count) {
      error = name + " has a sparse index past its count";
      return false;
    }
    // With 3 components, target 2 replaces out[6] to out[8].
    for (std::size_t c = 0; c < components; ++c)
      out[target * components + c] = LoadComponent<Stored, Out>(valueAt + c * sizeof(Stored));
  }
  return true;
}

// Reads every element of accessor `index` (already known to exist and to hold `components`
// components of type Stored) into `out`, widened to Out.
template <class Stored, class Out>
bool ReadElements(const tinygltf::Model& model, int index, std::size_t components, std::vector<Out>& out,
                  std::string& error) {
  const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
  const std::string name = Describe("accessor", index);
  // Tested before the allocation, as a count without a buffer view is backed by no data. The limit
  // also keeps the size products small: 2^26 elements of three floats take about 805 MB.
  if (accessor.count > kMaxAccessorElements) {
    error = name + " has too many elements";
    return false;
  }
  const std::size_t elementSize = components * sizeof(Stored);
  // The zeros are the final values of an accessor without a buffer view, and the base that sparse
  // values are laid over.
  out.assign(accessor.count * components, Out{});

  if (accessor.bufferView != -1) {  // -1: no buffer view, the elements are zeros
    ViewBytes bytes;
    if (!FindViewBytes(model, accessor.bufferView, bytes, error)) return false;
    // A stride of 0 means packed elements, so three floats are then 12 bytes apart.
    const std::size_t stride = bytes.stride != 0 ? bytes.stride : elementSize;
    if (stride < elementSize) {
      error = name + " lies in a buffer view whose stride is smaller than its elements";
      return false;
    }
    // One check covers all elements, so the copy loop needs none of its own.
    if (!ElementsFit(accessor.byteOffset, stride, accessor.count, elementSize, bytes.length)) {
      error = name + " runs past the end of " + Describe("buffer view", accessor.bufferView);
      return false;
    }
    const unsigned char* element = bytes.data + accessor.byteOffset;
    for (std::size_t e = 0; e < accessor.count; ++e, element += stride) {
      for (std::size_t c = 0; c < components; ++c)
        out[e * components + c] = LoadComponent<Stored, Out>(element + c * sizeof(Stored));
    }
  }

  // Must follow the dense copy, which would otherwise overwrite the substituted values.
  if (accessor.sparse.isSparse) return ApplySparse<Stored, Out>(model, index, components, out, error);
  return true;
}

const tinygltf::Accessor* FindAccessor(const tinygltf::Model& model, int index, std::string& error) {
  if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
    error = Describe("no accessor", index);
    return nullptr;
  }
  return &model.accessors[static_cast<std::size_t>(index)];
}

}  // namespace

bool ReadPositions(const tinygltf::Model& model, int index, std::vector<float>& xyz, std::string& error) {
  const tinygltf::Accessor* accessor = FindAccessor(model, index, error);
  if (accessor == nullptr) return false;
  // ReadElements trusts its template arguments, so the type and component type must match the
  // three floats asked for below.
  if (accessor->type != TINYGLTF_TYPE_VEC3 || accessor->componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) {
    error = Describe("accessor", index) + " holds no VEC3 floats";
    return false;
  }
  return ReadElements<float, float>(model, index, 3, xyz, error);
}

bool ReadIndices(const tinygltf::Model& model, int index, std::vector<std::uint32_t>& indices, std::string& error) {
  const tinygltf::Accessor* accessor = FindAccessor(model, index, error);
  if (accessor == nullptr) return false;
  if (accessor->type != TINYGLTF_TYPE_SCALAR) {
    error = Describe("accessor", index) + " holds no SCALAR indices";
    return false;
  }
  // The stored type sets how many bytes each index takes; widening unsigned values keeps them
  // unchanged.
  switch (accessor->componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return ReadElements<std::uint8_t, std::uint32_t>(model, index, 1, indices, error);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return ReadElements<std::uint16_t, std::uint32_t>(model, index, 1, indices, error);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
      return ReadElements<std::uint32_t, std::uint32_t>(model, index, 1, indices, error);
    // Cleared so that a caller reusing the vector does not keep indices from an earlier read.
    default: indices.clear(); return true;
  }
}

}  // namespace kw::gltf
