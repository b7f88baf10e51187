/*
 * Assembles a complete glTF file as text, with the cube's vertex data and any picture embedded in
 * base64. The JSON is pieced together by hand, so its offsets, counts and lengths have to be
 * changed along with the arrays.
 */
#include "Interfaces/testing/ModelFiles.h"

#include <cstdint>

#include "Platform/System/Base64.h"

namespace kw::testing {

std::string CubeGltf(std::string_view material, std::string_view picture, std::string_view mimeType) {
  const float corners[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                               {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f}};
  // Corners 4 to 7 repeat the coordinates of 0 to 3, so the front and back show the whole picture,
  // while each other face stretches one edge of it.
  const float texture[8][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
  // Two triangles a face, turned outwards: back, front, bottom, top, left, right.
  const std::uint16_t indices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                     3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
  // The arrays are copied as they lie in memory, which suits glTF on a little-endian host. They
  // take 96 + 64 + 72 = 232 bytes, the figures used in bufferViews and buffers below.
  std::string buffer(reinterpret_cast<const char*>(corners), sizeof corners);
  buffer.append(reinterpret_cast<const char*>(texture), sizeof texture);
  buffer.append(reinterpret_cast<const char*>(indices), sizeof indices);
  std::string json = R"({"asset":{"version":"2.0","generator":"test"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"mesh":0,"name":"cube"}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2)";
  // This index needs the "materials" array added further down, so both depend on the same test.
  if (!material.empty()) json += R"(,"material":0)";
  json += R"(}]}],
"accessors":[
{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[-0.5,-0.5,-0.5],"max":[0.5,0.5,0.5]},
{"bufferView":1,"componentType":5126,"count":8,"type":"VEC2"},
{"bufferView":2,"componentType":5123,"count":36,"type":"SCALAR"}],
"bufferViews":[{"buffer":0,"byteLength":96,"target":34962},{"buffer":0,"byteOffset":96,"byteLength":64,"target":34962},
{"buffer":0,"byteOffset":160,"byteLength":72,"target":34963}],
"buffers":[{"byteLength":232,"uri":"data:application/octet-stream;base64,)" +
          EncodeBase64(buffer) + "\"}]";
  if (!material.empty()) json += ",\"materials\":[" + std::string(material) + "]";
  if (!picture.empty()) {
    json += R"(,"textures":[{"source":0}],"images":[{"uri":"data:)" + std::string(mimeType) + ";base64," +
            EncodeBase64(picture) + "\"}]";
  }
  return json + "}\n";
}

}  // namespace kw::testing
