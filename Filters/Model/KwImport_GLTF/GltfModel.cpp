#include "Filters/Model/KwImport_GLTF/GltfModel.h"

#include <tiny_gltf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <span>

#include "Platform/Image/Decode.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/ByteFields.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"

namespace kw::gltf {
namespace {

constexpr std::uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kGlbJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kGlbBinChunk = 0x004E4942;   // "BIN\0"
constexpr std::size_t kGlbHeaderBytes = 12;
constexpr std::size_t kGlbChunkHeaderBytes = 8;

// The folder a model's resources must lie in, and what was refused while loading.
struct ResourceFolder {
  std::string prefix;  // the folder with a trailing '/', as tinygltf joins it to a uri
  std::string refusals;
  std::size_t budget = kMaxResourceBytes;  // bytes that may still be read
};

bool IsSchemeCharacter(char c) { return IsAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.'; }

// "scheme:..." as RFC 3986 spells a scheme: a letter, then letters, digits, '+', '-' or '.'.
bool HasScheme(std::string_view uri) {
  if (uri.empty() || !IsAsciiLetter(uri[0])) return false;
  for (const char c : uri.substr(1)) {
    if (c == ':') return true;
    if (!IsSchemeCharacter(c)) return false;
  }
  return false;
}

bool HasParentStep(std::string_view uri) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= uri.size(); ++i) {
    if (i == uri.size() || uri[i] == '/' || uri[i] == '\\') {
      if (uri.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// The file that a path joined by tinygltf names, when it is a resource the model may read. Paths
// outside the model's folder (tinygltf also looks in the working folder) are passed over quietly;
// refused uris below it are noted.
std::optional<std::string> ResolveResource(ResourceFolder& resources, const std::string& joined) {
  if (joined.size() <= resources.prefix.size() || joined.compare(0, resources.prefix.size(), resources.prefix) != 0) {
    return std::nullopt;
  }
  const std::string_view uri = std::string_view(joined).substr(resources.prefix.size());
  std::string reason;
  if (HasScheme(uri)) {
    reason = "not a path beside the model";
  } else if (HasParentStep(uri)) {
    reason = "a \"..\" step";
  } else if (auto resolved = ResolveInside(resources.prefix, uri); !resolved) {
    reason = resolved.error().message();
  } else if (!FileExists(*resolved)) {
    reason = "no such file";
  } else {
    return std::move(*resolved);
  }
  resources.refusals += "Unable to create a valid input stream for uri: ";
  resources.refusals.append(uri);
  resources.refusals += " (" + reason + ")\n";
  return std::nullopt;
}

bool ResourceExists(const std::string& path, void* folder) {
  return ResolveResource(*static_cast<ResourceFolder*>(folder), path).has_value();
}

std::string KeepPath(const std::string& path, void*) { return path; }

bool ReadResource(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* folder) {
  ResourceFolder& resources = *static_cast<ResourceFolder*>(folder);
  const std::optional<std::string> file = ResolveResource(resources, path);
  if (!file) return false;
  Result<std::string> bytes = ReadFile(*file, std::min(kMaxModelFileBytes, resources.budget));
  if (!bytes) {
    if (err != nullptr) *err = bytes.error().message();
    return false;
  }
  resources.budget -= bytes->size();
  out->assign(bytes->begin(), bytes->end());
  return true;
}

bool RefuseWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err != nullptr) *err = "models are read only";
  return false;
}

// The images the model's materials take their base colour from, and the model being loaded.
struct BaseColourImages {
  std::set<int> indexes;
  const tinygltf::Model* model = nullptr;
};

// The bytes tinygltf hands over for an image in a buffer view, when the view lies within its
// buffer (tinygltf does not check).
bool WithinItsBuffer(const tinygltf::Model& model, const tinygltf::Image& image, int size) {
  if (image.bufferView < 0) return true;
  if (static_cast<std::size_t>(image.bufferView) >= model.bufferViews.size()) return false;
  const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(image.bufferView)];
  if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) return false;
  const std::size_t bytes = model.buffers[static_cast<std::size_t>(view.buffer)].data.size();
  return size >= 0 && view.byteOffset <= bytes && static_cast<std::size_t>(size) <= bytes - view.byteOffset;
}

// The average colour of a picture, each pixel counted by its alpha, as 1 x 1 RGBA.
std::vector<unsigned char> AverageColour(const RgbaPicture& picture) {
  std::uint64_t sums[4] = {0, 0, 0, 0};
  std::uint64_t plain[3] = {0, 0, 0};
  const std::size_t pixels = picture.rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = picture.rgba.data() + 4 * i;
    for (std::size_t c = 0; c < 3; ++c) {
      sums[c] += std::uint64_t{p[c]} * p[3];
      plain[c] += p[c];
    }
    sums[3] += p[3];
  }
  std::vector<unsigned char> average(4, 0);
  if (pixels == 0) return average;
  for (std::size_t c = 0; c < 3; ++c) {
    average[c] = static_cast<unsigned char>(sums[3] > 0 ? (sums[c] + sums[3] / 2) / sums[3] : plain[c] / pixels);
  }
  average[3] = static_cast<unsigned char>((sums[3] + pixels / 2) / pixels);
  return average;
}

// Images are kept as their uri or buffer view; only those that give a material its base colour
// are decoded, and kept as their average colour (a 1 x 1 picture). A picture that cannot be
// decoded is no error: its material keeps its base colour factor.
bool KeepBaseColourAverage(tinygltf::Image* image, const int index, std::string*, std::string*, int, int,
                           const unsigned char* bytes, int size, void* user) {
  const auto& wanted = *static_cast<const BaseColourImages*>(user);
  if (bytes == nullptr || wanted.indexes.count(index) == 0 || !WithinItsBuffer(*wanted.model, *image, size)) {
    return true;
  }
  const std::span<const std::uint8_t> data(bytes, static_cast<std::size_t>(size));
  // A JPEG's average is had as well from an eighth of its size.
  Result<RgbaPicture> picture = DecodePicture(data, kMaxTexturePixels, IsJpegData(data) ? 8 : 1);
  if (!picture) return true;
  image->width = 1;
  image->height = 1;
  image->component = 4;
  image->bits = 8;
  image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  image->image = AverageColour(*picture);
  return true;
}

// The images that materials take their base colour from: the source of each material's base
// colour texture.
std::set<int> BaseColourImagesOf(const nlohmann::json& json) {
  std::set<int> images;
  const auto materials = json.find("materials");
  const auto textures = json.find("textures");
  if (materials == json.end() || !materials->is_array() || textures == json.end() || !textures->is_array()) {
    return images;
  }
  for (const nlohmann::json& material : *materials) {
    const nlohmann::json* texture = nullptr;
    if (material.is_object() && material.contains("pbrMetallicRoughness")) {
      const nlohmann::json& pbr = material["pbrMetallicRoughness"];
      if (pbr.is_object() && pbr.contains("baseColorTexture")) texture = &pbr["baseColorTexture"];
    }
    if (texture == nullptr || !texture->is_object() || !texture->contains("index")) continue;
    const nlohmann::json& index = (*texture)["index"];
    if (!index.is_number_unsigned() || index.get<std::size_t>() >= textures->size()) continue;
    const nlohmann::json& entry = (*textures)[index.get<std::size_t>()];
    if (entry.is_object() && entry.contains("source") && entry["source"].is_number_unsigned()) {
      images.insert(entry["source"].get<int>());
    }
  }
  return images;
}

// Checks the GLB header and the chunks tinygltf reads (JSON, then an optional BIN chunk) against
// the file, and gives the length the header declares.
bool CheckGlbContainer(std::string_view file, std::size_t& length, std::string& error) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (file.size() < kGlbHeaderBytes + kGlbChunkHeaderBytes || kw::LoadU32LE(bytes) != kGlbMagic) {
    error = "not a GLB file";
    return false;
  }
  if (kw::LoadU32LE(bytes + 4) != 2) {
    error = "GLB version " + std::to_string(kw::LoadU32LE(bytes + 4)) + " is not 2";
    return false;
  }
  length = kw::LoadU32LE(bytes + 8);
  if (length > file.size()) {
    error = "truncated GLB: the header declares " + std::to_string(length) + " bytes, the file holds " +
            std::to_string(file.size());
    return false;
  }
  const std::size_t jsonLength = kw::LoadU32LE(bytes + 12);
  if (kw::LoadU32LE(bytes + 16) != kGlbJsonChunk || jsonLength == 0) {
    error = "GLB without a JSON chunk";
    return false;
  }
  const std::size_t binStart = kGlbHeaderBytes + kGlbChunkHeaderBytes + jsonLength;
  if (binStart > length) {
    error = "truncated GLB: the JSON chunk runs past the end of the file";
    return false;
  }
  if (binStart == length) return true;
  if (length - binStart < kGlbChunkHeaderBytes) {
    error = "truncated GLB: an incomplete chunk header follows the JSON chunk";
    return false;
  }
  const std::size_t binLength = kw::LoadU32LE(bytes + binStart);
  if (kw::LoadU32LE(bytes + binStart + 4) == kGlbBinChunk && binLength > length - binStart - kGlbChunkHeaderBytes) {
    error = "truncated GLB: the binary chunk runs past the end of the file";
    return false;
  }
  return true;
}

// The extension that compresses the model's meshes in a way this reader does not decode: Draco
// (KHR_draco_mesh_compression), which leaves the primitives' accessors without data, or meshopt
// (EXT_meshopt_compression), when the model requires it; empty for none.
std::string MeshCompressionOf(const nlohmann::json& json) {
  static constexpr std::string_view kCompressions[] = {"KHR_draco_mesh_compression", "EXT_meshopt_compression",
                                                       "KHR_meshopt_compression"};
  const auto required = json.find("extensionsRequired");
  if (required != json.end() && required->is_array()) {
    for (const nlohmann::json& name : *required) {
      for (const std::string_view compression : kCompressions) {
        if (name.is_string() && name.get<std::string>() == compression) return std::string(compression);
      }
    }
  }
  const auto meshes = json.find("meshes");
  if (meshes == json.end() || !meshes->is_array()) return {};
  for (const nlohmann::json& mesh : *meshes) {
    if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array()) continue;
    for (const nlohmann::json& primitive : mesh["primitives"]) {
      if (primitive.is_object() && primitive.contains("extensions") && primitive["extensions"].is_object() &&
          primitive["extensions"].contains(kCompressions[0])) {
        return std::string(kCompressions[0]);
      }
    }
  }
  return {};
}

// The model's JSON as it is handed to tinygltf. Animations are never drawn, so they are left out:
// a channel of an extension tinygltf does not know (one without a target node) would fail the
// whole model. `prepared` stays empty when the text is handed over as it is (JSON that does not
// parse is, for tinygltf to report). The images that give materials their base colour go to
// `images`. False with `error` for a model of another glTF version or with meshes compressed in a
// way this reader does not decode.
bool PrepareJson(std::string_view text, std::string& prepared, std::set<int>& images, std::string& error) {
  prepared.clear();
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return true;
  images = BaseColourImagesOf(json);
  if (const std::string compression = MeshCompressionOf(json); !compression.empty()) {
    error = "its meshes are compressed with " + compression + ", which this reader does not decode";
    return false;
  }
  const auto asset = json.find("asset");
  if (asset != json.end() && asset->is_object()) {
    const auto version = asset->find("version");
    if (version != asset->end() && version->is_string()) {
      const std::string number = version->get<std::string>();
      if (number.substr(0, number.find('.')) != "2") {
        error = "glTF " + number + " models are not read, only glTF 2.0";
        return false;
      }
    }
  }
  if (json.erase("animations") > 0) prepared = json.dump();
  return true;
}

// A GLB container with its JSON chunk replaced by `json` (padded with spaces to four bytes) and
// every chunk after it kept; `length` is the container's declared length.
std::string ReplaceGlbJson(std::string_view file, std::size_t length, std::string json) {
  json.resize((json.size() + 3) / 4 * 4, ' ');
  const std::size_t rest = kGlbHeaderBytes + kGlbChunkHeaderBytes + kw::LoadU32LE(file.data() + 12);
  std::string glb(kGlbHeaderBytes + kGlbChunkHeaderBytes, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(glb.data());
  kw::StoreU32LE(bytes, kGlbMagic);
  kw::StoreU32LE(bytes + 4, 2);
  kw::StoreU32LE(bytes + 8, static_cast<std::uint32_t>(glb.size() + json.size() + (length - rest)));
  kw::StoreU32LE(bytes + 12, static_cast<std::uint32_t>(json.size()));
  kw::StoreU32LE(bytes + 16, kGlbJsonChunk);
  glb += json;
  glb.append(file.substr(rest, length - rest));
  return glb;
}

// The model's folder as tinygltf joins resource uris to it.
std::string FolderPrefixOf(const std::string& path) {
  std::error_code failure;
  std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  if (failure) absolute = path;
  std::string folder = absolute.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool Load(const std::string& path, ModelFormat format, tinygltf::Model& model, std::string& error) {
  Result<std::string> file = ReadFile(path, kMaxModelFileBytes);
  if (!file) {
    error = "Unable to create a valid input stream for uri: " + path + " (" + file.error().message() + ")";
    return false;
  }

  ResourceFolder resources{FolderPrefixOf(path), {}};
  BaseColourImages baseColours;
  baseColours.model = &model;
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks({&ResourceExists, &KeepPath, &ReadResource, &RefuseWrite, &resources});
  loader.SetImageLoader(&KeepBaseColourAverage, &baseColours);

  std::string err;
  std::string warn;
  bool loaded = false;
  std::string prepared;
  if (format == ModelFormat::kGlb) {
    std::size_t length = 0;
    if (!CheckGlbContainer(*file, length, error)) return false;
    const std::string_view json =
        std::string_view(*file).substr(kGlbHeaderBytes + kGlbChunkHeaderBytes, kw::LoadU32LE(file->data() + 12));
    if (!PrepareJson(json, prepared, baseColours.indexes, error)) return false;
    if (!prepared.empty()) {
      *file = ReplaceGlbJson(*file, length, std::move(prepared));
      length = file->size();
    }
    loaded = loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(file->data()),
                                         static_cast<unsigned int>(length), resources.prefix);
  } else {
    if (!PrepareJson(*file, prepared, baseColours.indexes, error)) return false;
    const std::string& json = prepared.empty() ? *file : prepared;
    loaded = loader.LoadASCIIFromString(&model, &err, &warn, json.data(), static_cast<unsigned int>(json.size()),
                                        resources.prefix);
  }
  // tinygltf reports some errors (a malformed material, a buffer without a uri) and loads on
  // with defaults; they fail the load as well.
  if (!loaded || !err.empty()) {
    loaded = false;
    error = resources.refusals + err;
    while (!error.empty() && error.back() == '\n') error.pop_back();
    if (error.empty()) error = "invalid glTF model";
  }
  return loaded;
}

}  // namespace

std::optional<ModelFormat> ModelFormatOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(dot);
  if (extension == ".gltf") return ModelFormat::kGltf;
  if (extension == ".glb") return ModelFormat::kGlb;
  return std::nullopt;
}

bool LoadModel(const std::string& path, ModelFormat format, tinygltf::Model& model, std::string& error) {
  try {
    return Load(path, format, model, error);
  } catch (const std::bad_alloc&) {
    error = "out of memory while loading the model";
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

}  // namespace kw::gltf
