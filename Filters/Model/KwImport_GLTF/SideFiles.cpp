/*
 * Builds the JSON text of the side files by plain concatenation: the constructor opens the array,
 * AddEntry appends finished entries, and Text closes the brackets on a copy, so Write can be
 * followed by further entries.
 */
#include "Filters/Model/KwImport_GLTF/SideFiles.h"

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Utf.h"

namespace kw::gltf {
namespace {

std::string JsonString(std::string_view utf8) { return '"' + JsonEscape(utf8) + '"'; }

}  // namespace

SideFile::SideFile(std::string path, std::string_view key) : path_(std::move(path)) {
  text_ = "{\n" + JsonString(key) + ": [\n";
}

void SideFile::AddEntry(std::string_view entry) {
  // The comma goes before an entry, so none trails the last one.
  if (!empty_) text_ += ",\n";
  text_ += entry;
  empty_ = false;
}

std::string SideFile::Text() const { return text_ + "\n]\n}\n"; }

Result<void> SideFile::Write() const { return WriteFileAtomically(path_, Text()); }

std::string BlockAttributeEntry(std::optional<std::int32_t> bimType, const BlockAttributes& attributes) {
  std::string entry = "{\n";
  bool first = true;
  if (bimType) {
    entry += "\"KwBimType\": " + JsonString(std::to_string(*bimType));
    first = false;
  }
  // A BIM type written above has already cleared `first`, so the attributes then start with a
  // comma.
  for (const auto& [name, value] : attributes) {
    if (!first) entry += ",\n";
    entry += JsonString(Utf16ToUtf8(name)) + ": " + JsonString(Utf16ToUtf8(value));
    first = false;
  }
  return entry + "\n}";
}

std::string IdEntry(std::string_view globalId) { return JsonString(globalId); }

}  // namespace kw::gltf
