/*
 * Checks that ReadPositions and ReadIndices turn glTF accessors into flat arrays of floats and
 * 32-bit indices, and that they return false with an error text when an accessor does not fit its
 * data. The models are built in memory, without parsing a file: the constructor fills buffer 0,
 * View describes a range of it, and Accessor takes the index View returned. The tests then edit
 * the public model directly to make an accessor sparse or to break one of its bounds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cstring>
#include <functional>
#include <limits>

#include "Filters/Model/KwImport_GLTF/AccessorReader.h"

namespace kw::gltf {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A model with one buffer; the test adds buffer views and accessors over it.
class ModelWithBuffer {
 public:
  // Copies the values byte for byte, so T decides which component type an accessor over them has
  // to name.
  template <class T>
  explicit ModelWithBuffer(std::initializer_list<T> values) {
    tinygltf::Buffer buffer;
    buffer.data.resize(values.size() * sizeof(T));
    std::memcpy(buffer.data.data(), std::data(values), buffer.data.size());
    model.buffers.push_back(std::move(buffer));
  }

  // A stride of 0 means tightly packed elements. Nothing is checked against the buffer here.
  int View(std::size_t offset, std::size_t length, std::size_t stride = 0) {
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = offset;
    view.byteLength = length;
    view.byteStride = stride;
    model.bufferViews.push_back(view);
    return static_cast<int>(model.bufferViews.size() - 1);
  }

  // The offset counts from the start of the view, not of the buffer; a view of -1 makes an
  // accessor without a buffer view.
  int Accessor(int view, std::size_t offset, std::size_t count, int type, int componentType) {
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.byteOffset = offset;
    accessor.count = count;
    accessor.type = type;
    accessor.componentType = componentType;
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size() - 1);
  }

  tinygltf::Model model;
};

TEST(AccessorReader, ReadsInterleavedPositionsByTheirStride) {
  // Two vertices of x, y, z and one float of something else each.
  ModelWithBuffer data({1.0f, 2.0f, 3.0f, 99.0f, 4.0f, 5.0f, 6.0f, 99.0f});
  // The stride of 16 bytes is one vertex of four floats, of which VEC3 takes the first 12 bytes:
  // vertex 1 starts at byte 16, and both 99s are skipped.
  const int accessor = data.Accessor(data.View(0, 32, 16), 0, 2, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT);
  std::vector<float> xyz;
  std::string error;
  ASSERT_TRUE(ReadPositions(data.model, accessor, xyz, error)) << error;
  EXPECT_THAT(xyz, ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(AccessorReader, WidensUnsignedIndicesAndLeavesOtherTypesEmpty) {
  struct Case {
    std::vector<unsigned char> bytes;
    int componentType;
    std::vector<std::uint32_t> expected;
  };
  // The bytes are little-endian: 78 56 34 12 reads as 0x12345678. The float and signed short rows
  // expect success with no indices, not an error.
  const Case cases[] = {
      {{7, 200, 3, 0}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, {7, 200, 3, 0}},
      {{1, 0, 0xFF, 0xFF}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, {1, 65535}},
      {{0x78, 0x56, 0x34, 0x12}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, {0x12345678}},
      {{0, 0, 0x80, 0x3F}, TINYGLTF_COMPONENT_TYPE_FLOAT, {}},
      {{1, 0, 2, 0}, TINYGLTF_COMPONENT_TYPE_SHORT, {}},
  };
  for (const Case& c : cases) {
    // The single byte only satisfies the constructor; the next line replaces it with the bytes of
    // the case.
    ModelWithBuffer data({std::uint8_t{0}});
    data.model.buffers[0].data = c.bytes;
    const std::size_t size =
        c.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ? 1
        : c.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT || c.componentType == TINYGLTF_COMPONENT_TYPE_SHORT
            ? 2
            : 4;
    // The count fills the four-byte view exactly: four bytes, two shorts or one 32-bit value.
    const int accessor = data.Accessor(data.View(0, 4), 0, 4 / size, TINYGLTF_TYPE_SCALAR, c.componentType);
    // The 42 shows that old content is dropped; the rows expecting an empty result would fail if
    // it stayed.
    std::vector<std::uint32_t> indices{42};
    std::string error;
    ASSERT_TRUE(ReadIndices(data.model, accessor, indices, error)) << error;
    EXPECT_EQ(indices, c.expected) << "component type " << c.componentType;
  }
}

TEST(AccessorReader, SparseValuesReplaceZerosOrViewData) {
  // Buffer: dense positions (2 vertices), sparse index 1 (u16, padded), sparse value (x, y, z).
  ModelWithBuffer data({1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 0.0f, 7.0f, 8.0f, 9.0f});
  std::uint16_t one = 1;
  // Bytes 24 to 27 held 0.0f, so writing the two-byte index leaves zeros as padding, and the
  // replacement values start at byte 28.
  std::memcpy(data.model.buffers[0].data.data() + 24, &one, 2);
  const int dense = data.View(0, 24);
  const int sparseIndices = data.View(24, 4);
  const int sparseValues = data.View(28, 12);
  // The second pass has no view, so its base is zeros: vertex 0 is then 0, 0, 0 instead of 1, 1,
  // 1, while vertex 1 is 7, 8, 9 in both.
  for (const int view : {dense, -1}) {
    const int accessor = data.Accessor(view, 0, 2, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT);
    // Taken anew in each pass, because adding an accessor may move the vector's elements.
    auto& sparse = data.model.accessors[accessor].sparse;
    sparse.isSparse = true;
    sparse.count = 1;
    sparse.indices = {0, sparseIndices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT};
    sparse.values = {sparseValues, 0};
    std::vector<float> xyz;
    std::string error;
    ASSERT_TRUE(ReadPositions(data.model, accessor, xyz, error)) << error;
    const float first = view < 0 ? 0.0f : 1.0f;
    EXPECT_THAT(xyz, ElementsAre(first, first, first, 7, 8, 9)) << "view " << view;
  }
}

TEST(AccessorReader, RefusesEveryAccessorThatReachesOutsideItsData) {
  // Large enough that multiplying it by the 12 bytes of an element exceeds size_t.
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 2;
  // Each case breaks one bound of an accessor of two VEC3 floats over a 24-byte view.
  const std::pair<const char*, std::function<void(tinygltf::Model&)>> cases[] = {
      {"accessor index", [](tinygltf::Model&) {}},  // read as accessor 1 below
      {"buffer view index", [](tinygltf::Model& m) { m.accessors[0].bufferView = 5; }},
      {"negative view index", [](tinygltf::Model& m) { m.accessors[0].bufferView = -2; }},
      {"buffer index", [](tinygltf::Model& m) { m.bufferViews[0].buffer = 1; }},
      {"view past its buffer", [](tinygltf::Model& m) { m.bufferViews[0].byteOffset = 4; }},
      {"view length overflow", [](tinygltf::Model& m) { m.bufferViews[0].byteLength = SIZE_MAX; }},
      {"accessor past its view", [](tinygltf::Model& m) { m.accessors[0].byteOffset = 4; }},
      {"count past its view", [](tinygltf::Model& m) { m.accessors[0].count = 3; }},
      {"count overflow", [=](tinygltf::Model& m) { m.accessors[0].count = kHuge; }},
      {"stride overflow", [](tinygltf::Model& m) { m.bufferViews[0].byteStride = SIZE_MAX / 2; }},
      {"stride below element", [](tinygltf::Model& m) { m.bufferViews[0].byteStride = 8; }},
      {"zeros beyond the limit",
       [](tinygltf::Model& m) {
         // Without a view no data bounds the count, so only the element limit can refuse it.
         m.accessors[0].bufferView = -1;
         m.accessors[0].count = kMaxAccessorElements + 1;
       }},
      {"sparse index past count",
       [](tinygltf::Model& m) {
         // One replacement whose index, read from byte 0, is 2, while two elements allow only 0
         // and 1.
         m.accessors[0].sparse = {1, true, {0, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE}, {0, 0}};
         m.buffers[0].data[0] = 2;
       }},
      {"sparse count past count",
       [](tinygltf::Model& m) {
         // Three replacements for an accessor of two elements.
         m.accessors[0].sparse = {3, true, {0, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE}, {0, 0}};
       }},
      {"sparse values past view",
       [](tinygltf::Model& m) {
         // The value would take bytes 16 to 27 of a 24-byte view. Its index is 0 and so valid,
         // which leaves the value's range as the only fault.
         m.accessors[0].sparse = {1, true, {0, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE}, {0, 16}};
         m.buffers[0].data[0] = 0;
       }},
      {"sparse negative offset",
       [](tinygltf::Model& m) {
         m.accessors[0].sparse = {1, true, {-1, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE}, {0, 0}};
       }},
      {"sparse index type",
       [](tinygltf::Model& m) {
         m.accessors[0].sparse = {1, true, {0, 0, TINYGLTF_COMPONENT_TYPE_FLOAT}, {0, 0}};
       }},
      {"not VEC3", [](tinygltf::Model& m) { m.accessors[0].type = TINYGLTF_TYPE_VEC4; }},
      {"not float", [](tinygltf::Model& m) { m.accessors[0].componentType = TINYGLTF_COMPONENT_TYPE_SHORT; }},
  };
  // Each case starts from a fresh, valid model, so a refusal comes from its own change.
  for (const auto& [name, breakIt] : cases) {
    ModelWithBuffer data({0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f});
    data.Accessor(data.View(0, 24), 0, 2, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT);
    breakIt(data.model);
    // The first case changes nothing and asks for accessor 1 where only 0 exists.
    const int accessor = std::string_view(name) == "accessor index" ? 1 : 0;
    std::vector<float> xyz;
    std::string error;
    EXPECT_FALSE(ReadPositions(data.model, accessor, xyz, error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST(AccessorReader, IndicesMustBeScalars) {
  ModelWithBuffer data({std::uint32_t{0}, std::uint32_t{1}});
  // One VEC2 of 32-bit values fits the eight bytes exactly, so the element type is the only reason
  // to refuse it.
  const int accessor = data.Accessor(data.View(0, 8), 0, 1, TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
  std::vector<std::uint32_t> indices;
  std::string error;
  EXPECT_FALSE(ReadIndices(data.model, accessor, indices, error));
  // The error string is reused from the call above; the check below needs this call to name its
  // own accessor.
  EXPECT_FALSE(ReadIndices(data.model, 7, indices, error));
  EXPECT_THAT(error, ::testing::HasSubstr("accessor 7"));
}

}  // namespace
}  // namespace kw::gltf
