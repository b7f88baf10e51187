// The key tree of one hive and its text form.
//
// The text form is .reg-like, one file per hive, for people to read and diff:
//
//   [HKEY_LOCAL_MACHINE\Software\Corvane\KwFilters]
//   @="Corvane COM Filters"
//   "Setup"=dword:00000001
//   "Path"=expand:"%HOME%\\bin"
//   "Blob"=hex:01,02,ff
//   "List"=hex(7):61,00,00
//
// Every key has a section, empty ones too, parents before children, subkeys in name order. Strings
// escape '\\' and '"' and write control bytes as \n, \r, \t or \xHH; other bytes (UTF-8) stand as
// they are. Lines beginning with ';' are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/Types.h"

namespace kw::registry {

// REG_SZ and REG_EXPAND_SZ are kept as text without a terminating NUL; other types as raw bytes.
bool IsTextType(DWORD type);

struct RegValue {
  std::string name;  // empty: the default value
  DWORD type = 0;
  std::string data;
};

// A key. The names of its subkeys and values are found without the case of ASCII letters; subkeys
// are ordered by the upper-case form of their names, as Windows orders them.
struct KeyNode {
  std::string name;              // as first written
  std::string folded;            // UpperAscii(name): the order of subkeys
  std::vector<RegValue> values;  // in creation order
  std::vector<KeyNode> subkeys;  // ordered by folded name

  KeyNode* FindSubkey(std::string_view subName);
  const KeyNode* FindSubkey(std::string_view subName) const;
  // The existing subkey of that name, or a new one; *created tells which.
  KeyNode& AddSubkey(std::string_view subName, bool* created = nullptr);
  bool RemoveSubkey(std::string_view subName);

  RegValue* FindValue(std::string_view valueName);
  const RegValue* FindValue(std::string_view valueName) const;
  // Replaces the data of an existing value in place (keeping its name and position).
  void SetValue(std::string_view valueName, DWORD type, std::string data);
  bool RemoveValue(std::string_view valueName);
};

std::string FormatHive(std::string_view hiveName, const KeyNode& root);

// Fills root from the text form; false with a message naming the line when it does not parse.
bool ParseHive(std::string_view hiveName, std::string_view text, KeyNode& root, std::string& error);

}  // namespace kw::registry
