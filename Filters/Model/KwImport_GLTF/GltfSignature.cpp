#include "Filters/Model/KwImport_GLTF/GltfSignature.h"

#include <optional>
#include <string>

namespace kw::gltf {
namespace {

// Longer member names are never among those looked for, so they are not kept.
constexpr std::size_t kLongestKeptName = 16;

class JsonScanner {
 public:
  JsonScanner(const ByteSource& next, std::size_t limit) : next_(next), left_(limit) {}

  GltfJson TopLevel() {
    SkipByteOrderMark();
    bool asset = false, version = false, scenes = false;
    const bool object = ScanObject(
        [&](const std::string& name) {
          if (name == "asset") {
            asset = true;
            return ScanAsset(version);
          }
          if (name == "scenes") scenes = true;
          return SkipValue();
        },
        [&] { return asset && version && scenes; });
    if (!object || !asset || !version) return GltfJson::kOther;
    return scenes ? GltfJson::kModel : GltfJson::kWithoutScenes;
  }

 private:
  // The members of the object that starts next: `member` is called with each name, the reader
  // standing before its value, and must read the value; `done` ends the scan early.
  template <class Member, class Done>
  bool ScanObject(Member&& member, Done&& done) {
    if (NextToken() != '{') return false;
    std::optional<char> c = NextToken();
    if (c == '}') return true;
    for (;;) {
      std::string name;
      if (c != '"' || !ReadString(&name) || NextToken() != ':') return false;
      if (!member(name)) return false;
      if (done()) return true;
      c = NextToken();
      if (c == '}') return true;
      if (c != ',') return false;
      c = NextToken();
    }
  }

  bool ScanAsset(bool& version) {
    if (PeekToken() != '{') return SkipValue();
    return ScanObject(
        [&](const std::string& name) {
          if (name == "version") version = true;
          return SkipValue();
        },
        [] { return false; });
  }

  // Skips a value: a string, an object or array (by counting brackets outside strings), or a
  // number or literal.
  bool SkipValue() {
    const std::optional<char> first = NextToken();
    if (!first) return false;
    if (*first == '"') return ReadString(nullptr);
    if (*first == '{' || *first == '[') {
      std::size_t depth = 1;
      while (depth > 0) {
        const std::optional<char> c = Next();
        if (!c) return false;
        if (*c == '"' && !ReadString(nullptr)) return false;
        if (*c == '{' || *c == '[') ++depth;
        if (*c == '}' || *c == ']') --depth;
      }
      return true;
    }
    if (*first == '}' || *first == ']' || *first == ',' || *first == ':') return false;
    for (;;) {
      const std::optional<char> c = Peek();
      if (!c || *c == ',' || *c == '}' || *c == ']' || IsSpace(*c)) return true;
      Next();
    }
  }

  // The rest of a string whose opening quote was read; its text goes to `text` when given (up
  // to kLongestKeptName bytes, escapes kept as written).
  bool ReadString(std::string* text) {
    for (;;) {
      const std::optional<char> c = Next();
      if (!c || *c == '\n') return false;
      if (*c == '"') return true;
      if (text != nullptr && text->size() <= kLongestKeptName) text->push_back(*c);
      if (*c == '\\') {
        const std::optional<char> escaped = Next();
        if (!escaped) return false;
        if (text != nullptr && text->size() <= kLongestKeptName) text->push_back(*escaped);
      }
    }
  }

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void SkipByteOrderMark() {
    if (Peek() != '\xEF') return;
    Next();
    if (Next() != '\xBB' || Next() != '\xBF') failed_ = true;
  }

  std::optional<char> PeekToken() {
    while (Peek() && IsSpace(*Peek())) Next();
    return Peek();
  }
  std::optional<char> NextToken() {
    PeekToken();
    return Next();
  }

  std::optional<char> Peek() {
    if (!peeked_ && !failed_) {
      char c = 0;
      if (left_ > 0 && next_(c)) {
        --left_;
        peeked_ = c;
      } else {
        failed_ = true;
      }
    }
    return peeked_;
  }
  std::optional<char> Next() {
    const std::optional<char> c = Peek();
    peeked_.reset();
    return c;
  }

  const ByteSource& next_;
  std::size_t left_;
  std::optional<char> peeked_;
  bool failed_ = false;  // the end of the data or of the limit
};

}  // namespace

GltfJson ScanGltfJson(const ByteSource& next, std::size_t limit) { return JsonScanner(next, limit).TopLevel(); }

bool LooksLikeGltfJson(const ByteSource& next, std::size_t limit) {
  return ScanGltfJson(next, limit) == GltfJson::kModel;
}

bool LooksLikeGltfJson(std::string_view text) {
  std::size_t at = 0;
  return LooksLikeGltfJson(
      [&](char& c) {
        if (at >= text.size()) return false;
        c = text[at++];
        return true;
      },
      text.size());
}

}  // namespace kw::gltf
