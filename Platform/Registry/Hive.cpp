/*
 * Implements the key tree of a hive and converts it to and from text. FormatHive walks the tree
 * depth first through AppendKey and AppendValue. ParseHive reads line by line: a section header
 * selects the current key through SectionKey, and each value line is parsed by LineParser and
 * ParseValueData, then stored with SetValue. The writing and reading halves must change together,
 * since they share the escapes and type prefixes. Lookups use binary search, so subkeys must stay
 * sorted by folded name. Nothing here takes a lock.
 */
#include "Platform/Registry/Hive.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Platform/Registry/Registry.h"
#include "Platform/System/Ascii.h"

namespace kw::registry {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Gives the first subkey whose folded name is not less than the one sought: either the match or
// the place to insert it. Among A and C, a search for B gives C, so callers must still compare the
// names.
auto SubkeyPosition(std::vector<KeyNode>& subkeys, const std::string& folded) {
  return std::lower_bound(subkeys.begin(), subkeys.end(), folded,
                          [](const KeyNode& node, const std::string& f) { return node.folded < f; });
}

// ---- writing --------------------------------------------------------------------------------

void AppendHexByte(std::string& out, unsigned char byte) {
  // High digit first: 0x1f gives "1f". The parameter is unsigned so that the shift cannot yield a
  // negative index.
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and
    // be taken for control bytes below.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // A line break must be escaped, because ParseHive splits the text at '\n' before it looks at
      // quotes.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          AppendHexByte(out, u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendHexBytes(std::string& out, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The comma goes between pairs only, as HexBytes refuses a trailing one. Empty data writes
    // nothing after the prefix and reads back as empty.
    if (i) out += ',';
    AppendHexByte(out, static_cast<unsigned char>(bytes[i]));
  }
}

void AppendValue(std::string& out, const RegValue& value) {
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  if (value.type == REG_SZ) {
    AppendQuoted(out, value.data);
  } else if (value.type == REG_EXPAND_SZ) {
    out += "expand:";
    AppendQuoted(out, value.data);
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    // The data is little-endian, so it is gathered from the last byte down: 01 00 00 00 becomes
    // 00000001. A REG_DWORD that is not 4 bytes long takes the hex branch below instead, which
    // keeps its type and exact bytes.
    DWORD n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value.data[i]);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", n);
    out += text;
  } else {
    if (value.type == REG_BINARY) {
      out += "hex:";
    } else {
      char text[24];
      std::snprintf(text, sizeof text, "hex(%x):", value.type);
      out += text;
    }
    AppendHexBytes(out, value.data);
  }
  out += '\n';
}

void AppendKey(std::string& out, const std::string& path, const KeyNode& key, bool isRoot) {
  // The root is the one key that may go without a section: it gets one only when it holds values.
  if (!isRoot || !key.values.empty()) {
    out += '\n';
    out += '[';
    out += path;
    out += "]\n";
    for (const RegValue& value : key.values) AppendValue(out, value);
  }
  for (const KeyNode& sub : key.subkeys) AppendKey(out, path + '\\' + sub.name, sub, false);
}

// ---- reading --------------------------------------------------------------------------------

class LineParser {
 public:
  // Keeps a view, not a copy: the text of the line must outlive the parser.
  explicit LineParser(std::string_view line) : rest_(line) {}

  // Consumes the token only on a match, so alternatives can be tried one after another.
  bool Eat(std::string_view token) {
    if (rest_.substr(0, token.size()) != token) return false;
    rest_.remove_prefix(token.size());
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

  // A quoted string with the escapes that AppendQuoted writes.
  bool Quoted(std::string& out) {
    // Without an opening quote nothing is consumed and out is left alone, which lets
    // ParseValueData try this form first.
    if (!Eat("\"")) return false;
    out.clear();
    while (!rest_.empty()) {
      char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (rest_.empty()) return false;
      char e = rest_.front();
      rest_.remove_prefix(1);
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
          unsigned byte = 0;
          // Exactly two digits belong to the escape: \x1fa is the byte 0x1f followed by the letter
          // a.
          if (rest_.size() < 2 || !HexNumber(rest_.substr(0, 2), byte)) return false;
          rest_.remove_prefix(2);
          out += static_cast<char>(byte);
          break;
        }
        default: return false;
      }
    }
    // The line ended before the closing quote.
    return false;
  }

  // Comma-separated pairs of hex digits, maybe none.
  bool HexBytes(std::string& out) {
    out.clear();
    while (!rest_.empty()) {
      unsigned byte = 0;
      if (rest_.size() < 2 || !HexNumber(rest_.substr(0, 2), byte)) return false;
      out += static_cast<char>(byte);
      rest_.remove_prefix(2);
      // After a pair comes either the end or a comma with another pair behind it: "01,02" passes,
      // "0102" and "01," fail.
      if (!rest_.empty() && (!Eat(",") || rest_.empty())) return false;
    }
    return true;
  }

  // Hex digits up to the given character (consumed).
  bool HexUpTo(char end, unsigned& number) {
    // With ')' as the end, "7):61,00" sets number to 7 and leaves ":61,00".
    size_t pos = rest_.find(end);
    if (pos == std::string_view::npos || !HexNumber(rest_.substr(0, pos), number)) return false;
    rest_.remove_prefix(pos + 1);
    return true;
  }

  static bool HexNumber(std::string_view digits, unsigned& number) {
    // Eight digits are the most that fit in 32 bits. The end check below makes the whole text
    // count: "1g" converts to 1 but stops at the g, so it fails.
    if (digits.empty() || digits.size() > 8) return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
    return ec == std::errc() && end == digits.data() + digits.size();
  }

 private:
  std::string_view rest_;
};

bool ParseValueData(LineParser& p, RegValue& value) {
  if (p.Quoted(value.data)) {
    value.type = REG_SZ;
  } else if (p.Eat("expand:")) {
    if (!p.Quoted(value.data)) return false;
    value.type = REG_EXPAND_SZ;
  } else if (p.Eat("dword:")) {
    unsigned n = 0;
    // HexNumber must use up the whole rest, so this branch needs no AtEnd check. Fewer than eight
    // digits are accepted too.
    if (!LineParser::HexNumber(p.Rest(), n)) return false;
    value.type = REG_DWORD;
    value.data.assign(4, '\0');
    // Lowest byte first, the reverse of AppendValue: 01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) value.data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return true;
  } else if (p.Eat("hex:")) {
    value.type = REG_BINARY;
    return p.HexBytes(value.data);
  } else if (p.Eat("hex(")) {
    unsigned type = 0;
    if (!p.HexUpTo(')', type) || !p.Eat(":")) return false;
    // Any type number is taken, including those that have a form of their own, so text types can
    // arrive as raw bytes here.
    value.type = type;
    return p.HexBytes(value.data);
  } else {
    return false;
  }
  // Only the two quoted forms get here; text after the closing quote makes the line invalid.
  return p.AtEnd();
}

// The key named by a section header, created with its parents.
KeyNode* SectionKey(std::string_view hiveName, std::string_view path, KeyNode& root) {
  // Only a prefix test: a longer name that merely begins with the hive's name fails in the loop,
  // where a backslash must come next.
  if (!StartsWithIgnoringCase(path, hiveName)) return nullptr;
  path.remove_prefix(hiveName.size());
  KeyNode* key = &root;
  DWORD depth = 0;
  while (!path.empty()) {
    if (path.front() != '\\') return nullptr;
    path.remove_prefix(1);
    std::string_view name = path.substr(0, path.find('\\'));
    // An empty name means a doubled or trailing backslash. The limits on name length and depth
    // hold for files as well.
    if (name.empty() || name.size() > kRegMaxKeyNameLength || ++depth > kRegMaxDepth) return nullptr;
    // For \Software\A this steps to Software, then to A, creating whichever is absent. Inserting a
    // child moves only its siblings, so the chain of parents just walked stays valid.
    key = &key->AddSubkey(name);
    path.remove_prefix(name.size());
  }
  return key;
}

}  // namespace

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

KeyNode* KeyNode::FindSubkey(std::string_view subName) {
  std::string folded = UpperAscii(subName);
  auto it = SubkeyPosition(subkeys, folded);
  return (it != subkeys.end() && it->folded == folded) ? &*it : nullptr;
}

const KeyNode* KeyNode::FindSubkey(std::string_view subName) const {
  // The cast is sound because the non-const search changes nothing.
  return const_cast<KeyNode*>(this)->FindSubkey(subName);
}

// The reference points into the subkeys vector, so adding or removing a sibling later may
// invalidate it.
KeyNode& KeyNode::AddSubkey(std::string_view subName, bool* created) {
  std::string folded = UpperAscii(subName);
  auto it = SubkeyPosition(subkeys, folded);
  bool isNew = it == subkeys.end() || it->folded != folded;
  if (isNew) {
    KeyNode node;
    node.name = subName;
    node.folded = std::move(folded);
    // Inserting at the position found keeps the order that the binary search relies on.
    it = subkeys.insert(it, std::move(node));
  }
  if (created) *created = isNew;
  return *it;
}

bool KeyNode::RemoveSubkey(std::string_view subName) {
  std::string folded = UpperAscii(subName);
  auto it = SubkeyPosition(subkeys, folded);
  if (it == subkeys.end() || it->folded != folded) return false;
  // Nodes own their children by value, so the whole subtree goes with the key.
  subkeys.erase(it);
  return true;
}

RegValue* KeyNode::FindValue(std::string_view valueName) {
  // A linear search, since values stand in creation order and not sorted.
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const RegValue& v) { return EqualsIgnoringCase(v.name, valueName); });
  return it == values.end() ? nullptr : &*it;
}

const RegValue* KeyNode::FindValue(std::string_view valueName) const {
  return const_cast<KeyNode*>(this)->FindValue(valueName);
}

void KeyNode::SetValue(std::string_view valueName, DWORD type, std::string data) {
  // A name repeated in another case hits the same value: the first spelling stays, the last data
  // wins.
  if (RegValue* existing = FindValue(valueName)) {
    existing->type = type;
    existing->data = std::move(data);
  } else {
    values.push_back(RegValue{std::string(valueName), type, std::move(data)});
  }
}

bool KeyNode::RemoveValue(std::string_view valueName) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const RegValue& v) { return EqualsIgnoringCase(v.name, valueName); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

std::string FormatHive(std::string_view hiveName, const KeyNode& root) {
  // The leading ';' makes ParseHive skip this line.
  std::string out = "; Registry hive ";
  out += hiveName;
  out += ". Written by the registry layer: edit only while no program writes the registry.\n";
  AppendKey(out, std::string(hiveName), root, true);
  return out;
}

bool ParseHive(std::string_view hiveName, std::string_view text, KeyNode& root, std::string& error) {
  // Old content is dropped first. After a failure root holds whatever was read before the bad
  // line.
  root = KeyNode{};
  KeyNode* key = nullptr;
  size_t lineNumber = 0;
  auto fail = [&](const char* what) {
    error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its line break; then all remaining text is consumed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      // This also rejects a lone "[", so the line has at least two characters when size() - 2 is
      // computed below.
      if (line.back() != ']') return fail("a section header must end with ']'");
      // Fetched anew at each header, because creating keys can move nodes that an earlier pointer
      // referred to.
      key = SectionKey(hiveName, line.substr(1, line.size() - 2), root);
      if (!key) return fail("the section does not name a key of this hive");
      continue;
    }
    if (!key) return fail("a value before the first section");
    LineParser p(line);
    RegValue value;
    if (!p.Eat("@")) {
      // The default value is written only as @, so an empty quoted name is refused.
      if (!p.Quoted(value.name) || value.name.empty()) return fail("a value name must be quoted");
      if (value.name.size() > kRegMaxValueNameLength) return fail("the value name is too long");
    }
    if (!p.Eat("=") || !ParseValueData(p, value)) return fail("the value does not parse");
    // Text is kept without a NUL, yet \x00 or the hex(1) form could bring one in.
    if (IsTextType(value.type) && value.data.find('\0') != std::string::npos) {
      return fail("a string value holds a NUL");
    }
    key->SetValue(value.name, value.type, std::move(value.data));
  }
  return true;
}

}  // namespace kw::registry
