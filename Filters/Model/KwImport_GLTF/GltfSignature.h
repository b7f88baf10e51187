// Recognising a glTF model by its JSON: the top-level object must hold "asset" (an object with
// "version") and "scenes", whatever the order of its members.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace kw::gltf {

// Gives the next byte of the data; false at its end.
using ByteSource = std::function<bool(char&)>;

enum class GltfJson {
  kModel,          // "asset" with "version", and "scenes"
  kWithoutScenes,  // a whole top-level object with "asset" and "version", and no "scenes"
  kOther,
};

// Reads the JSON text from `next` (at most `limit` bytes, a UTF-8 byte order mark allowed) as far
// as needed: kModel once the top-level object has shown members "asset" (an object holding
// "version") and "scenes"; kWithoutScenes for a whole top-level object with the first two only;
// kOther for anything that is not such an object, and at the limit. Nesting is followed by
// counting, so deep data costs no stack.
GltfJson ScanGltfJson(const ByteSource& next, std::size_t limit);

// Whether ScanGltfJson finds a model.
bool LooksLikeGltfJson(const ByteSource& next, std::size_t limit);

// The same for text held in memory.
bool LooksLikeGltfJson(std::string_view text);

}  // namespace kw::gltf
