// The two JSON side files written beside a GLB output: the block attributes of every part
// ("BlockAttributes") and the global identifiers of the parts that have one ("ID").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/System/Result.h"

namespace kw::gltf {

// A side file of the form "{\n\"<key>\": [\n" entries separated by ",\n" "\n]\n}\n", built in
// memory while the save goes on and written in one piece when it ends.
class SideFile {
 public:
  SideFile(std::string path, std::string_view key);

  void AddEntry(std::string_view entry);

  const std::string& Path() const { return path_; }
  // The whole file as it will be written.
  std::string Text() const;
  // Writes the file (under a temporary name in its folder, renamed into place).
  Result<void> Write() const;

 private:
  std::string path_;
  std::string text_;
  bool empty_ = true;
};

// Attribute names and values in the order of their names (UTF-16 code units, case counts).
using BlockAttributes = std::map<std::u16string, std::u16string>;

// One part's entry of the attribute file: "{\n", "\"KwBimType\": \"<id>\"" when the part has a
// BIM type, each attribute as "\"<name>\": \"<value>\"" in name order, all separated by ",\n",
// then "\n}". Names and values are UTF-8 with JSON string escaping.
std::string BlockAttributeEntry(std::optional<std::int32_t> bimType, const BlockAttributes& attributes);

// One entry of the id file: the identifier as a JSON string.
std::string IdEntry(std::string_view globalId);

}  // namespace kw::gltf
