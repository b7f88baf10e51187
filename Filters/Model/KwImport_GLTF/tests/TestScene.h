// A small glTF scene written by the tests in each form a model can take (.gltf with an embedded
// or an external buffer, .glb), with several meshes, materials and primitive kinds.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Base64.h"
#include "Platform/System/ByteFields.h"

namespace kw::gltf::testing {

// Buffer: four positions of a unit square (48 bytes), u16 triangle indices 0 1 2 0 2 3 (12),
// u32 line indices 0 1 1 2 (16), u8 indices 3 2 1 9 (4; 9 is past the positions).
inline std::string SceneBuffer() {
  const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const std::uint16_t triangles[] = {0, 1, 2, 0, 2, 3};
  const std::uint32_t lines[] = {0, 1, 1, 2};
  const std::uint8_t bytes[] = {3, 2, 1, 9};
  std::string buffer;
  buffer.append(reinterpret_cast<const char*>(positions), sizeof positions);
  buffer.append(reinterpret_cast<const char*>(triangles), sizeof triangles);
  buffer.append(reinterpret_cast<const char*>(lines), sizeof lines);
  buffer.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return buffer;
}

// Nodes: 0 carries mesh 0 (triangles in material 0, lines in the transparent material 1) with a
// matrix that scales by 2 and moves by (10, 20, 30); 1 has no mesh; 2 carries mesh 1 (a strip,
// u8-indexed triangles without material, a primitive without positions) with a translation
// only; 3 carries mesh 2 (triangles without indices). `bufferUri` is the buffer's "uri" member
// (with its trailing comma) or empty for a GLB.
inline std::string SceneJson(std::string_view bufferUri) {
  std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1,2,3]}],
"nodes":[{"mesh":0,"matrix":[2,0,0,0,0,2,0,0,0,0,2,0,10,20,30,1]},{"name":"empty"},
{"mesh":1,"translation":[1,2,3]},{"mesh":2}],
"meshes":[
{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0},
               {"attributes":{"POSITION":0},"indices":2,"material":1,"mode":1}]},
{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":2,"mode":5},
               {"attributes":{"POSITION":0},"indices":3},
               {"attributes":{"NORMAL":0}}]},
{"primitives":[{"attributes":{"POSITION":0}}]}],
"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,0,1]}},
{"pbrMetallicRoughness":{"baseColorFactor":[0.2,0.4,0.6,0.5]},"alphaMode":"BLEND"},
{"pbrMetallicRoughness":{"baseColorFactor":[0,0,1,0.5]},"alphaMode":"OPAQUE"}],
"images":[{"uri":"texture.png"},{"uri":"data:image/png;base64,AAAA"}],
"accessors":[
{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"},
{"bufferView":2,"componentType":5125,"count":4,"type":"SCALAR"},
{"bufferView":3,"componentType":5121,"count":4,"type":"SCALAR"}],
"bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":12},
{"buffer":0,"byteOffset":60,"byteLength":16},{"buffer":0,"byteOffset":76,"byteLength":4}],
"buffers":[{%URI%"byteLength":80}]}
)";
  json.replace(json.find("%URI%"), 5, bufferUri);
  return json;
}

// Two unit squares of two triangles each at z = 0: a red one from x = 0 to 1 and a green one
// from x = 2 to 3, y from 0 to 1, each its own mesh on its own node.
inline std::string SquaresBuffer() {
  const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 1, 0};
  const std::uint16_t triangles[] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  std::string buffer;
  buffer.append(reinterpret_cast<const char*>(positions), sizeof positions);
  buffer.append(reinterpret_cast<const char*>(triangles), sizeof triangles);
  return buffer;
}

inline std::string SquaresJson(std::string_view bufferUri) {
  std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
"nodes":[{"mesh":0},{"mesh":1}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]},
          {"primitives":[{"attributes":{"POSITION":0},"indices":2,"material":1}]}],
"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}},
             {"pbrMetallicRoughness":{"baseColorFactor":[0,1,0,1]}}],
"accessors":[
{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[0,0,0],"max":[3,1,0]},
{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"},
{"bufferView":1,"byteOffset":12,"componentType":5123,"count":6,"type":"SCALAR"}],
"bufferViews":[{"buffer":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":24}],
"buffers":[{%URI%"byteLength":120}]}
)";
  json.replace(json.find("%URI%"), 5, bufferUri);
  return json;
}

inline std::string EmbeddedUri(std::string_view bytes) {
  return "\"uri\":\"data:application/octet-stream;base64," + EncodeBase64(bytes) + "\",";
}

// A GLB container of a JSON chunk and, unless `bin` is empty, a binary chunk (both padded).
inline std::string MakeGlb(std::string json, std::string bin) {
  while (json.size() % 4 != 0) json += ' ';
  while (bin.size() % 4 != 0) bin += '\0';
  std::string glb = "glTF";
  kw::AppendU32LE(glb, 2);
  kw::AppendU32LE(glb, static_cast<std::uint32_t>(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
  kw::AppendU32LE(glb, static_cast<std::uint32_t>(json.size()));
  glb += "JSON";
  glb += json;
  if (!bin.empty()) {
    kw::AppendU32LE(glb, static_cast<std::uint32_t>(bin.size()));
    glb += std::string("BIN\0", 4);
    glb += bin;
  }
  return glb;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kw::gltf::testing
