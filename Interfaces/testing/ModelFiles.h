// glTF models as writers store them, for the tests of the model filter and of the roads that
// publish models.
#pragma once

#include <string>
#include <string_view>

namespace kw::testing {

// A cube of side 1 centred on the origin, as one indexed mesh of 12 triangles with texture
// coordinates, its buffer embedded as a data uri. `material` is the JSON object of its material
// (none: glTF's default, white); `picture`, the bytes of a PNG or JPEG file of that MIME type,
// becomes its embedded image 0 and texture 0, for the material to name.
std::string CubeGltf(std::string_view material = {}, std::string_view picture = {},
                     std::string_view mimeType = "image/png");

}  // namespace kw::testing
