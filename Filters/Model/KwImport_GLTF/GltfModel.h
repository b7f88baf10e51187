// Loading of glTF models: a .gltf JSON file with the resources it names, or a binary .glb
// container. Resources named by uri are read only from the model's own folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tinygltf {
class Model;
}

namespace kw::gltf {

enum class ModelFormat { kGltf, kGlb };

// The largest model file, and the largest resource file beside it, that is read.
inline constexpr std::size_t kMaxModelFileBytes = std::size_t{1} << 30;
// The most bytes all resource files of one model may hold together (each is read once per
// reference to it).
inline constexpr std::size_t kMaxResourceBytes = std::size_t{2} << 30;
// The largest texture whose average colour is taken.
inline constexpr std::uint64_t kMaxTexturePixels = std::uint64_t{1} << 24;

// The format that the extension of a model path names: ".gltf" or ".glb", compared exactly.
std::optional<ModelFormat> ModelFormatOf(std::string_view path);

// Reads the model at `path` (UTF-8) in the given format into `model`; `error` says why it failed.
// A resource uri is a path relative to the model's folder that stays inside it: absolute paths,
// ".." steps, URLs with a scheme and paths that lead outside the folder through a symbolic link
// are refused. A buffer that cannot be read so fails the load. Only the images that materials
// take their base colour from are decoded (PNG and JPEG, of at most kMaxTexturePixels), and kept
// as their average colour, each pixel counted by its alpha: a 1 x 1 RGBA picture. An image that
// cannot be read or decoded is no error and keeps no pixels. Base64 "data:" uris are decoded as glTF defines
// them. Files beyond kMaxModelFileBytes, or resources beyond kMaxResourceBytes in all, fail.
// Animations are left out unread; a model whose asset version is not 2.x fails with the version.
bool LoadModel(const std::string& path, ModelFormat format, tinygltf::Model& model, std::string& error);

}  // namespace kw::gltf
