// INI files read and written with the semantics of the Windows profile functions.
//
// Reading:
// - Section and key names are compared without regard to ASCII case, after trimming white space
//   (blank, \t, \v, \f, \r) around the caller's names and the file's. The first matching section
//   is the section; in it, the first matching key wins. Lines before the first section belong to
//   none.
// - A line "name=value" is a key; white space around name and value is trimmed. A line without
//   "=" is a key without a value (it reads as empty). A line whose first non-blank character is
//   ';' is a comment: kept, never a key. "[name]" (up to the last ']') starts a section.
// - A value read through GetString loses one pair of matching surrounding quotes, double or
//   single ("x" and 'x' read as x; "x' stays).
// - A missing key gives the default, with the default's trailing blanks removed. A missing,
//   unreadable or oversized file reads as an empty one: reads never fail.
// - Lines may end in CRLF or LF; a UTF-8 byte order mark at the start is ignored (and kept).
//
// Writing (WriteString, WriteSection):
// - Only the lines concerned change; every other line, comment and blank line stays byte for
//   byte, line ends included. A replaced value keeps the key's spelling and indentation. A new
//   key goes after the last key of its section; a new section goes at the end of the file, after
//   a blank line.
// - Section, key and value must not hold CR, LF or NUL; a key must not be empty, hold '=' or
//   begin with ';' or '[' (it could not be read back). Such writes fail with EINVAL.
// - A writer holds an exclusive flock on "<file>.lock" (left in place) while it reads, changes
//   and replaces the file; the new text is written to a temporary file in the same folder,
//   flushed and renamed over the old one. Readers take no lock and always see a whole file;
//   writers in any number of threads and processes never lose each other's changes.
// - The file keeps its permission bits; a new file gets `newFileMode` (0600 unless asked
//   otherwise). A symbolic link to the file stays a link: its target is replaced.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/Types.h"
#include "Platform/System/Result.h"

namespace kw {

// A parsed INI file, for a reader that asks many keys of one file.
class IniFile {
 public:
  static IniFile Load(const std::string& path);
  static IniFile Parse(std::string_view text);

  // The value (quotes removed), or nothing when the section or key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

  // The value as an integer, parsed as Windows does: an optional sign, then "0x" (hexadecimal),
  // "0o" (octal), "0b" (binary) or decimal digits, up to the first character that is not a digit
  // of the base; no digits give 0; the arithmetic wraps at 32 bits. A missing key or an empty
  // value gives the default.
  int GetInt(std::string_view section, std::string_view key, int defaultValue) const;

  // The "name=value" lines of the section (names and values trimmed, quotes kept; a key without
  // value gives its bare name); comments and blank lines left out.
  std::vector<std::string> GetSection(std::string_view section) const;

  // The names of the sections, each once, in the order of the file.
  std::vector<std::string> GetSectionNames() const;

  // The key names of the section, in the order of the file.
  std::vector<std::string> GetKeyNames(std::string_view section) const;

 private:
  struct Entry {
    std::string name;
    std::optional<std::string> value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  const Section* FindSection(std::string_view name) const;

  std::vector<Section> sections_;
};

// One section of a settings file, read by the rule its readers share: a key that is missing or
// empty leaves the member as it is (its default); integers are read as _wtoi reads them (leading
// decimal digits; none give 0). With `maxCharacters` not 0, a longer value is cut after that
// many UTF-16 characters (never inside a surrogate pair), as a profile read's buffer cuts it.
class SettingsSection {
 public:
  SettingsSection(const IniFile& file, std::string_view section, std::size_t maxCharacters = 0)
      : file_(file), section_(section), maxCharacters_(maxCharacters) {}

  // The value; nothing when the key is missing or empty.
  std::optional<std::string> NonEmpty(std::string_view key) const;
  void Integer(std::string_view key, int& member) const;
  // As Integer, then 1 for every value but 0.
  void Flag(std::string_view key, int& member) const;
  void Text(std::string_view key, std::string& member) const;

 private:
  const IniFile& file_;
  std::string_view section_;
  std::size_t maxCharacters_;
};

// One-shot reads of `file`, as the profile functions do them.
std::string GetProfileString(const std::string& file, std::string_view section, std::string_view key,
                             std::string_view defaultValue);
int GetProfileInt(const std::string& file, std::string_view section, std::string_view key, int defaultValue);
std::vector<std::string> GetProfileSection(const std::string& file, std::string_view section);
std::vector<std::string> GetProfileSectionNames(const std::string& file);
std::vector<std::string> GetProfileKeyNames(const std::string& file, std::string_view section);

// Sets `key` of `section` to `value`, creating the file, the section or the key as needed.
// Without a value the key is removed; without a key the whole section is removed (every
// section of that name, with its comments).
Result<void> WriteProfileString(const std::string& file, std::string_view section, std::optional<std::string_view> key,
                                std::optional<std::string_view> value, mode_t newFileMode = 0600);

// `text` (a profile's contents) with `key` of `section` set to `value`, as WriteProfileString
// sets it in a file; for a profile put together in memory before it is written. Refused as
// WriteProfileString refuses (EINVAL).
Result<std::string> ProfileTextWithValue(std::string_view text, std::string_view section, std::string_view key,
                                         std::string_view value);

// Replaces the keys of `section` with `lines` ("name=value" each; blank ones are skipped),
// creating the file or the section as needed. Comments in the section are kept. A line must not
// hold CR, LF or NUL nor begin with '['.
Result<void> WriteProfileSection(const std::string& file, std::string_view section,
                                 const std::vector<std::string>& lines, mode_t newFileMode = 0600);

}  // namespace kw

// The Windows forms, for code that follows the Windows calls closely. Narrow texts are UTF-8.
// Buffers behave as on Windows: a value too long for the buffer is cut and terminated (the
// result is size - 1); a list (names, or a section's lines, each terminated by NUL, the list by
// one more NUL) that does not fit is cut and ends with two NULs (the result is size - 2).
// A null section asks for the section names, a null key for the key names of the section.
// Writes return FALSE and set errno on failure.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size, LPCSTR file);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file);
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file);
DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file);
// A null value removes the key, a null key the section.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
// `lines` is a list of "name=value" texts, each terminated by NUL, ended by one more NUL; a null
// list removes the section.
BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file);
