/*
 * Turns a registration script into registry changes in two phases: the text is split into tokens
 * and parsed into a tree of entries, then the tree is walked and applied. A malformed script is
 * thus refused before any key is touched. RunScript joins the phases: parse errors reach it as
 * ScriptError exceptions, registry errors as status codes, and both leave a one-line message. The
 * transaction opens after parsing and is committed after the last root block; a failure on the way
 * returns without the commit.
 */
#include "Platform/Registry/Registrar.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "Platform/Registry/Hive.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/RegistryTransaction.h"
#include "Platform/System/Ascii.h"

namespace kw {

namespace {

// Blocks nest no deeper than registry keys do.
constexpr int kMaxNesting = static_cast<int>(kRegMaxDepth);

// One word of the script. Keywords and structure are tested on raw, while names and data come from
// text, so a replacement value of "}" stays plain data.
struct Token {
  std::string raw;   // as written, quotes removed
  std::string text;  // with %NAME% replaced
  bool quoted = false;
  int line = 0;

  // A quoted token is never a keyword, so a key named Delete or val can be written in quotes.
  bool Is(std::string_view word) const { return !quoted && EqualsIgnoringCase(raw, word); }
  bool IsStructure() const { return Is("{") || Is("}") || Is("="); }
};

// Thrown by Fail from any depth of the tokenizer or parser and caught in RunScript, which makes it
// a message and an HRESULT.
struct ScriptError {
  std::string message;
};

// Lines count from 1, so 0 is free to mean that the script ended too early.
[[noreturn]] void Fail(int line, const std::string& what) {
  throw ScriptError{(line > 0 ? "line " + std::to_string(line) + ": " : "end of script: ") + what};
}

// Copies raw and swaps each %NAME% for its value. A value put in is not scanned again, so a module
// path holding a '%' comes through unchanged.
std::string Replace(const std::string& raw, int line, const RegistrarReplacements& replacements) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    size_t end = raw.find('%', i + 1);
    if (end == std::string::npos) Fail(line, "a '%' without its closing '%' in '" + raw + "'");
    std::string_view name(raw.data() + i + 1, end - i - 1);
    if (name.empty()) {
      out += '%';  // %% stands for %
    } else {
      auto it = std::find_if(replacements.begin(), replacements.end(),
                             [&](const auto& entry) { return EqualsIgnoringCase(entry.first, name); });
      if (it == replacements.end()) Fail(line, "no value for %" + std::string(name) + "%");
      out += it->second;
    }
    // Lands on the closing '%'; the loop's own step then moves past it.
    i = end;
  }
  return out;
}

// Splits the script at white space and quotes. An unquoted token runs to the next white space, so
// braces and '=' must stand apart: Name={ is one single token. A quote opens quoted text only at
// the start of a token.
std::vector<Token> Tokenize(std::string_view script, const RegistrarReplacements& replacements) {
  std::vector<Token> tokens;
  int line = 1;
  size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (true) {
    while (i < script.size() && isSpace(script[i])) line += script[i++] == '\n';
    if (i >= script.size()) break;
    Token token;
    // Errors name the line where the token starts, even if quoted text runs over several lines;
    // line itself keeps counting inside the quotes.
    token.line = line;
    if (script[i] == '\'') {
      token.quoted = true;
      ++i;
      while (true) {
        if (i >= script.size()) Fail(token.line, "quoted text without its closing quote");
        if (script[i] == '\'') {
          // A doubled quote is one quote of the text, so 'it''s' gives it's; a single one ends the
          // token.
          if (i + 1 < script.size() && script[i + 1] == '\'') {
            token.raw += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        line += script[i] == '\n';
        token.raw += script[i++];
      }
    } else {
      while (i < script.size() && !isSpace(script[i])) token.raw += script[i++];
    }
    token.text = Replace(token.raw, token.line, replacements);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The word written before an entry's name. NoRemove may stand before a key or a value, the other
// two before a key only.
enum class Mark { None, ForceRemove, NoRemove, Delete };

// Holds the bytes as they will be stored, except that text still lacks its NUL, which Runner::Set
// adds.
struct Data {
  DWORD type = REG_SZ;
  std::string bytes;  // text for REG_SZ
};

// One key or value of the script. A value has data and no children; a key may have either, both or
// neither.
struct Entry {
  bool isValue = false;
  Mark mark = Mark::None;
  std::string name;
  std::optional<Data> data;  // a value's data, or a key's default value
  std::vector<Entry> children;
  int line = 0;
};

// classes marks an HKCR block, the kind that per-user registration redirects.
struct RootBlock {
  HKEY root = nullptr;
  std::string name;
  bool classes = false;
  std::vector<Entry> entries;
};

// Recursive descent parser: Block reads entries through Item, and Item calls Block for a nested
// block. pos_ is the next unread token. tokens_ does not change after construction, so the
// references that Take returns stay valid while parsing goes on.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::vector<RootBlock> Script() {
    std::vector<RootBlock> roots;
    while (pos_ < tokens_.size()) {
      const Token& name = Take("a root key");
      RootBlock block = Root(name);
      Expect("{", "after the root key " + name.raw);
      block.entries = Block(name.line, 1);
      roots.push_back(std::move(block));
    }
    return roots;
  }

 private:
  static RootBlock Root(const Token& token) {
    struct Known {
      const char* shortName;
      const char* longName;
      HKEY root;
    };
    const Known known[] = {{"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                           {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                           {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}};
    for (const Known& k : known) {
      if (token.Is(k.shortName) || token.Is(k.longName)) {
        // The short name is kept for both spellings, so paths in error messages look the same.
        return RootBlock{k.root, k.shortName, k.root == HKEY_CLASSES_ROOT, {}};
      }
    }
    Fail(token.line, "unknown root key '" + token.raw + "' (HKCR, HKCU or HKLM)");
  }

  // Entered with the '{' already taken; takes the matching '}' itself. The depth limit also bounds
  // the recursion here and later in Runner.
  std::vector<Entry> Block(int openLine, int depth) {
    if (depth > kMaxNesting) Fail(openLine, "blocks nest too deep");
    std::vector<Entry> entries;
    while (true) {
      if (pos_ >= tokens_.size()) {
        Fail(0, "missing '}' for the block opened on line " + std::to_string(openLine));
      }
      if (tokens_[pos_].Is("}")) {
        ++pos_;
        return entries;
      }
      entries.push_back(Item(depth));
    }
  }

  Entry Item(int depth) {
    Entry entry;
    const Token* token = &Take("an entry");
    entry.line = token->line;
    if (token->Is("ForceRemove")) entry.mark = Mark::ForceRemove;
    if (token->Is("NoRemove")) entry.mark = Mark::NoRemove;
    if (token->Is("Delete")) entry.mark = Mark::Delete;
    // From here on token is the word after the mark; without a mark it is still the first word.
    if (entry.mark != Mark::None) token = &Take("a key name after " + token->raw);

    if (token->Is("val")) {
      // Of the three marks only NoRemove gets past this check for a value.
      if (entry.mark == Mark::ForceRemove || entry.mark == Mark::Delete) {
        Fail(token->line, "ForceRemove and Delete apply to keys, not to values");
      }
      entry.isValue = true;
      // '' is accepted as a value name and stands for the key's default value; an empty key name
      // is refused below.
      entry.name = Name(Take("a value name"), "value").text;
      Expect("=", "after the value name '" + entry.name + "'");
      entry.data = Value();
      return entry;
    }
    entry.name = Name(*token, "key").text;
    // Tested on the replaced text, since a value put in for %NAME% may hold a backslash. The
    // registry functions would take such a name for several nested keys.
    if (entry.name.find('\\') != std::string::npos) {
      Fail(token->line, "the key name '" + entry.name + "' holds a backslash; nest blocks instead");
    }
    if (entry.name.empty() || entry.name.size() > kRegMaxKeyNameLength) {
      Fail(token->line, "a key name must have 1 to 255 bytes");
    }
    if (Peek("=")) {
      ++pos_;
      entry.data = Value();
    }
    if (Peek("{")) {
      // Kept so that a missing '}' can be reported with the line of its '{'.
      int line = tokens_[pos_++].line;
      entry.children = Block(line, depth + 1);
    }
    return entry;
  }

  Data Value() {
    const Token& type = Take("a value type (s, d or b)");
    const Token& data = Take("the value's data");
    // Catches a forgotten value, as in Name = s { ... }; a quoted '{' is still valid data.
    if (data.IsStructure()) Fail(data.line, "expected the value's data, found '" + data.raw + "'");
    Data value;
    if (type.Is("s")) {
      value.type = REG_SZ;
      value.bytes = data.text;
    } else if (type.Is("d")) {
      value.type = REG_DWORD;
      DWORD number = 0;
      if (!ParseNumber(data.text, number)) {
        Fail(data.line, "'" + data.text + "' is not a 32-bit number");
      }
      // Stores the number's four bytes in the machine's own order, the form in which
      // RegKey::QueryDword copies them back.
      value.bytes.assign(reinterpret_cast<const char*>(&number), sizeof number);
    } else if (type.Is("b")) {
      value.type = REG_BINARY;
      if (!ParseHex(data.text, value.bytes)) {
        Fail(data.line, "'" + data.text + "' is not an even number of hex digits");
      }
    } else {
      Fail(type.line, "unknown value type '" + type.raw + "' (s, d or b)");
    }
    return value;
  }

  // Accepts the whole text or nothing: "0x1F" gives 31, while "12x", "-1", an empty text and a
  // number above 32 bits are refused. A bare "0x" is too short for the prefix test and fails as a
  // decimal number at the 'x'.
  static bool ParseNumber(std::string_view text, DWORD& number) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      text.remove_prefix(2);
      base = 16;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
  }

  // Reads two digits at a time: "0aff" gives the bytes 0x0A and 0xFF. Empty text is valid and
  // gives no bytes.
  static bool ParseHex(std::string_view text, std::string& bytes) {
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
      unsigned byte = 0;
      auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
      // In "1g" from_chars succeeds after one digit, so the end position has to be checked as
      // well.
      if (ec != std::errc() || end != text.data() + i + 2) return false;
      bytes += static_cast<char>(byte);
    }
    return true;
  }

  // Refuses an unquoted brace or '=' where a name belongs, then hands the same token back so that
  // calls can be chained.
  const Token& Name(const Token& token, const char* what) {
    if (token.IsStructure()) {
      Fail(token.line, std::string("expected a ") + what + " name, found '" + token.raw + "'");
    }
    return token;
  }

  const Token& Take(const std::string& what) {
    if (pos_ >= tokens_.size()) Fail(0, "expected " + what);
    return tokens_[pos_++];
  }

  bool Peek(std::string_view word) const { return pos_ < tokens_.size() && tokens_[pos_].Is(word); }

  // Takes the word if it is next; otherwise fails with the line of the token found instead, or as
  // end of script when none is left.
  void Expect(std::string_view word, const std::string& where) {
    if (!Peek(word)) {
      int line = pos_ < tokens_.size() ? tokens_[pos_].line : 0;
      Fail(line, "expected '" + std::string(word) + "' " + where);
    }
    ++pos_;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Carries out the parsed script; stops at the first registry error.
class Runner {
 public:
  explicit Runner(bool registering) : registering_(registering) {}

  // Applies the entries in script order below an open key. Run and RunKey call each other, one
  // round per nested block. path only serves the messages; the work goes through the handle.
  LSTATUS Run(HKEY parent, const std::string& path, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
      LSTATUS status = entry.isValue ? RunValue(parent, path, entry) : RunKey(parent, path, entry);
      if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
  }

  const std::string& Failure() const { return failure_; }

 private:
  LSTATUS RunValue(HKEY key, const std::string& path, const Entry& entry) {
    LSTATUS status = ERROR_SUCCESS;
    if (registering_) {
      // Item gives every val entry its data, so the optional is filled here.
      status = Set(key, entry.name, *entry.data);
    } else if (entry.mark != Mark::NoRemove) {
      status = RegDeleteValue(key, entry.name.c_str());
      // A value already gone counts as removed, so unregistering twice succeeds.
      if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    return Check(status, "value '" + entry.name + "' of " + path);
  }

  LSTATUS RunKey(HKEY parent, const std::string& parentPath, const Entry& entry) {
    const std::string path = parentPath + "\\" + entry.name;
    // Delete acts only while registering, to clear out an old key; unregistering passes over it.
    if (entry.mark == Mark::Delete) {
      return registering_ ? Check(DeleteTree(parent, entry.name), "key " + path) : ERROR_SUCCESS;
    }
    // The old tree goes in both directions. When unregistering that is all there is to do; when
    // registering the key is then built anew below.
    if (entry.mark == Mark::ForceRemove) {
      LSTATUS status = DeleteTree(parent, entry.name);
      if (status != ERROR_SUCCESS || !registering_) return Check(status, "key " + path);
    }

    RegKey key;
    if (registering_) {
      LSTATUS status = key.Create(parent, entry.name, KEY_ALL_ACCESS);
      // The empty name addresses the key's default value. It is set before the children run.
      if (status == ERROR_SUCCESS && entry.data) status = Set(key.Get(), "", *entry.data);
      if (status == ERROR_SUCCESS) status = Run(key.Get(), path, entry.children);
      return Check(status, "key " + path);
    }

    LSTATUS status = key.Open(parent, entry.name, KEY_ALL_ACCESS);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // nothing of it to remove
    // Children go first, so the subkeys still present afterwards are ones this script did not
    // remove.
    if (status == ERROR_SUCCESS) status = Run(key.Get(), path, entry.children);
    if (status != ERROR_SUCCESS || entry.mark == Mark::NoRemove) return Check(status, "key " + path);
    std::vector<std::string> subkeys;
    status = key.SubKeyNames(subkeys);
    key.Close();
    // RegDeleteKey refuses a key that has subkeys, which would fail the whole script; such a key
    // is left in place instead. Values left in the key do not keep it.
    if (status == ERROR_SUCCESS && subkeys.empty()) status = RegDeleteKey(parent, entry.name.c_str());
    return Check(status, "key " + path);
  }

  // A key that is not there counts as deleted, so a first registration with ForceRemove works.
  static LSTATUS DeleteTree(HKEY parent, const std::string& name) {
    LSTATUS status = RegDeleteTree(parent, name.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
  }

  static LSTATUS Set(HKEY key, const std::string& name, const Data& data) {
    std::string bytes = data.bytes;
    // The size passed to RegSetValueEx counts the NUL of a string.
    if (data.type == REG_SZ) bytes += '\0';
    return RegSetValueEx(key, name.c_str(), 0, data.type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
  }

  // Notes the innermost failure: the first that reaches here.
  LSTATUS Check(LSTATUS status, const std::string& what) {
    if (status != ERROR_SUCCESS && failure_.empty()) {
      failure_ = std::string(registering_ ? "cannot register " : "cannot unregister ") + what + " (error " +
                 std::to_string(status) + ")";
    }
    return status;
  }

  bool registering_;
  std::string failure_;
};

// Parses, opens the transaction, runs each root block and commits. Every failure sets message and
// returns at once; on success message stays empty.
HRESULT RunScript(std::string_view script, bool registering, const RegistrarReplacements& replacements,
                  RegistrarOptions options, std::string& message) {
  std::vector<RootBlock> roots;
  try {
    // Done before the transaction exists, so a script that does not parse never takes the registry
    // lock.
    roots = Parser(Tokenize(script, replacements)).Script();
  } catch (const ScriptError& e) {
    message = "registration script: " + e.message;
    return DISP_E_EXCEPTION;
  }

  RegistryTransaction transaction;
  if (transaction.Status() != ERROR_SUCCESS) {
    message = "cannot lock the registry folder (error " + std::to_string(transaction.Status()) + ")";
    return HRESULT_FROM_WIN32(transaction.Status());
  }
  Runner runner(registering);
  for (const RootBlock& block : roots) {
    RegKey classes;
    HKEY root = block.root;
    std::string path = block.name;
    // Only HKCR blocks are redirected; HKCU and HKLM blocks go where they say, with perUser or
    // without.
    if (block.classes && options.perUser) {
      path = "HKCU\\Software\\Classes";
      LSTATUS status = registering ? classes.Create(HKEY_CURRENT_USER, "Software\\Classes", KEY_ALL_ACCESS)
                                   : classes.Open(HKEY_CURRENT_USER, "Software\\Classes", KEY_ALL_ACCESS);
      // Without a per-user classes key there is nothing to unregister in this block, but later
      // blocks still have to run.
      if (status == ERROR_FILE_NOT_FOUND && !registering) continue;
      if (status != ERROR_SUCCESS) {
        message = "cannot open " + path + " (error " + std::to_string(status) + ")";
        return HRESULT_FROM_WIN32(status);
      }
      // root borrows the handle that classes owns, so classes must stay open until the block has
      // run.
      root = classes.Get();
    }
    if (LSTATUS status = runner.Run(root, path, block.entries); status != ERROR_SUCCESS) {
      message = runner.Failure();
      return HRESULT_FROM_WIN32(status);
    }
  }
  // The changes of all root blocks take effect with this commit, and it can fail itself.
  if (LSTATUS status = transaction.Commit(); status != ERROR_SUCCESS) {
    message = "cannot write the registry (error " + std::to_string(status) + ")";
    return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

}  // namespace

HRESULT RunRegistrationScript(std::string_view script, bool registering, const RegistrarReplacements& replacements,
                              std::string* error, RegistrarOptions options) {
  std::string message;
  HRESULT hr = RunScript(script, registering, replacements, options, message);
  // Also assigned on success, which empties whatever text the caller's string held.
  if (error) *error = std::move(message);
  return hr;
}

}  // namespace kw
