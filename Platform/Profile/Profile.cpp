#include "Platform/Profile/Profile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/UniqueFd.h"
#include "Platform/System/Utf.h"

namespace kw {
namespace {

constexpr std::size_t kMaxProfileBytes = 16u << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool HoldsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// GetPrivateProfileInt's conversion of a value text (see IniFile::GetInt).
int ParseWindowsInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i + 1 < text.size() && text[i] == '0') {
    switch (LowerAscii(text[i + 1])) {
      case 'x': base = 16; break;
      case 'o': base = 8; break;
      case 'b': base = 2; break;
    }
    if (base != 10) i += 2;
  }
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0 || unsigned(digit) >= base) break;
    value = value * base + unsigned(digit);
  }
  return static_cast<int>(negative ? 0u - value : value);
}

enum class LineKind { kBlank, kComment, kSection, kEntry, kOther };

struct LineInfo {
  LineKind kind = LineKind::kBlank;
  std::string_view name;                  // section or key name, trimmed
  std::optional<std::string_view> value;  // an entry's value, trimmed
  std::size_t nameEnd = 0;                // where the name ends in the line's text
};

LineInfo Classify(std::string_view text) {
  LineInfo info;
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return info;
  if (trimmed.front() == ';') {
    info.kind = LineKind::kComment;
  } else if (trimmed.front() == '[') {
    const std::size_t close = trimmed.rfind(']');
    info.kind = close == std::string_view::npos || close == 0 ? LineKind::kOther : LineKind::kSection;
    if (info.kind == LineKind::kSection) info.name = Trim(trimmed.substr(1, close - 1));
  } else {
    info.kind = LineKind::kEntry;
    const std::size_t equals = trimmed.find('=');
    info.name = Trim(trimmed.substr(0, equals));
    if (equals != std::string_view::npos) info.value = Trim(trimmed.substr(equals + 1));
    info.nameEnd = static_cast<std::size_t>(info.name.data() - text.data()) + info.name.size();
  }
  return info;
}

struct Line {
  std::string text;
  std::string end;  // "\r\n", "\n", or "" for a last line without one
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), ""});
      break;
    }
    const bool crlf = newline > start && text[newline - 1] == '\r';
    const std::size_t end = crlf ? newline - 1 : newline;
    lines.push_back({std::string(text.substr(start, end - start)), crlf ? "\r\n" : "\n"});
    start = newline + 1;
  }
  return lines;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.substr(0, 3) == kByteOrderMark ? text.substr(3) : text;
}

// A profile file as lines, changed in place so that untouched lines keep their bytes.
class ProfileText {
 public:
  explicit ProfileText(std::string_view text)
      : byteOrderMark_(text.substr(0, 3) == kByteOrderMark), lines_(SplitLines(WithoutByteOrderMark(text))) {
    const auto withEnd = std::find_if(lines_.begin(), lines_.end(), [](const Line& l) { return !l.end.empty(); });
    if (withEnd != lines_.end()) lineEnd_ = withEnd->end;
  }

  std::string Render() const {
    std::string text = byteOrderMark_ ? std::string(kByteOrderMark) : std::string();
    for (const Line& line : lines_) text += line.text + line.end;
    return text;
  }

  bool SetValue(std::string_view section, std::string_view key, std::string_view value) {
    const std::size_t header = FindSection(section);
    if (header == kNone) {
      AppendSection(section, {std::string(key) + "=" + std::string(value)});
      return true;
    }
    const std::size_t end = SectionEnd(header);
    std::size_t insertAt = header + 1;
    for (std::size_t i = header + 1; i < end; ++i) {
      const LineInfo info = Classify(lines_[i].text);
      if (info.kind != LineKind::kEntry) continue;
      insertAt = i + 1;
      if (!EqualsIgnoringCase(info.name, key)) continue;
      if (info.value == value) return false;
      lines_[i].text = lines_[i].text.substr(0, info.nameEnd) + "=" + std::string(value);
      return true;
    }
    InsertLines(insertAt, {std::string(key) + "=" + std::string(value)});
    return true;
  }

  bool DeleteKey(std::string_view section, std::string_view key) {
    const std::size_t header = FindSection(section);
    if (header == kNone) return false;
    bool changed = false;
    for (std::size_t i = SectionEnd(header); i-- > header + 1;) {
      const LineInfo info = Classify(lines_[i].text);
      if (info.kind == LineKind::kEntry && EqualsIgnoringCase(info.name, key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
      }
    }
    return changed;
  }

  bool DeleteSection(std::string_view section) {
    bool changed = false;
    for (std::size_t header; (header = FindSection(section)) != kNone; changed = true) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                   lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
    }
    return changed;
  }

  bool ReplaceSection(std::string_view section, const std::vector<std::string>& texts) {
    const std::size_t header = FindSection(section);
    if (header == kNone) {
      AppendSection(section, texts);
      return true;
    }
    std::vector<std::size_t> entries;
    for (std::size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
      if (Classify(lines_[i].text).kind == LineKind::kEntry) entries.push_back(i);
    }
    const bool same = entries.size() == texts.size() &&
                      std::equal(entries.begin(), entries.end(), texts.begin(),
                                 [&](std::size_t i, const std::string& text) { return lines_[i].text == text; });
    if (same) return false;
    const std::size_t insertAt = entries.empty() ? header + 1 : entries.front();
    for (auto i = entries.rbegin(); i != entries.rend(); ++i)
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*i));
    InsertLines(insertAt, texts);
    return true;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t FindSection(std::string_view name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const LineInfo info = Classify(lines_[i].text);
      if (info.kind == LineKind::kSection && EqualsIgnoringCase(info.name, name)) return i;
    }
    return kNone;
  }

  std::size_t SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && Classify(lines_[i].text).kind != LineKind::kSection) ++i;
    return i;
  }

  void InsertLines(std::size_t at, const std::vector<std::string>& texts) {
    if (at > 0 && lines_[at - 1].end.empty()) lines_[at - 1].end = lineEnd_;
    std::vector<Line> added;
    for (const std::string& text : texts) added.push_back({text, lineEnd_});
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  }

  void AppendSection(std::string_view section, const std::vector<std::string>& texts) {
    if (!lines_.empty()) {
      if (lines_.back().end.empty()) lines_.back().end = lineEnd_;
      if (Classify(lines_.back().text).kind != LineKind::kBlank) lines_.push_back({"", lineEnd_});
    }
    lines_.push_back({std::string("[").append(section).append("]"), lineEnd_});
    InsertLines(lines_.size(), texts);
  }

  bool byteOrderMark_;
  std::vector<Line> lines_;
  std::string lineEnd_ = "\n";
};

Result<void> CheckSectionName(std::string_view section) {
  if (HoldsLineBreakOrNul(section)) return std::errc::invalid_argument;
  return {};
}

// A key must read back as itself: not empty, no '=', not taken for a comment or a section.
Result<void> CheckKeyName(std::string_view key) {
  if (key.empty() || HoldsLineBreakOrNul(key) || key.find('=') != std::string_view::npos || key.front() == ';' ||
      key.front() == '[') {
    return std::errc::invalid_argument;
  }
  return {};
}

// The path a writer replaces: the file a symbolic link points to, or the file itself.
Result<std::string> ResolveWriteTarget(const std::string& file) {
  const std::filesystem::path path(file);
  if (path.filename().empty()) return std::errc::is_a_directory;
  std::unique_ptr<char, decltype(&::free)> real(::realpath(file.c_str(), nullptr), &::free);
  if (real) return std::string(real.get());
  if (errno != ENOENT) return LastError();
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return std::errc::no_such_file_or_directory;  // a dangling link
  const std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
  std::unique_ptr<char, decltype(&::free)> realFolder(::realpath(folder.c_str(), nullptr), &::free);
  if (!realFolder) return LastError();
  return std::string(realFolder.get()) + "/" + path.filename().string();
}

// Reads, changes and replaces a profile file under its lock; `edit` answers whether it changed
// anything (nothing is written otherwise).
Result<void> ModifyProfile(const std::string& file, mode_t newFileMode, const std::function<bool(ProfileText&)>& edit) {
  auto target = ResolveWriteTarget(file);
  if (!target) return target.error();
  UniqueFd lock(::open((*target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return LastError();
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return LastError();
  }

  struct stat info {};
  const bool exists = ::stat(target->c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return LastError();
  std::string text;
  if (exists) {
    auto read = ReadFile(*target, kMaxProfileBytes);
    if (!read) return read.error();  // never replace a file that could not be read whole
    text = std::move(*read);
  }
  ProfileText profile(text);
  if (!edit(profile)) return {};
  return WriteFileAtomically(*target, profile.Render(), exists ? info.st_mode & 07777 : newFileMode);
}

std::vector<std::string> AppendOnce(std::vector<std::string> names, std::string_view name) {
  if (std::ranges::none_of(names, [&](const std::string& n) { return EqualsIgnoringCase(n, name); })) {
    names.emplace_back(name);
  }
  return names;
}

}  // namespace

IniFile IniFile::Load(const std::string& path) {
  auto text = ReadFile(path, kMaxProfileBytes);
  return text ? Parse(*text) : IniFile();
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  for (const Line& line : SplitLines(WithoutByteOrderMark(text))) {
    const LineInfo info = Classify(line.text);
    if (info.kind == LineKind::kSection) {
      ini.sections_.push_back({std::string(info.name), {}});
    } else if (info.kind == LineKind::kEntry && !ini.sections_.empty()) {
      ini.sections_.back().entries.push_back(
          {std::string(info.name), info.value ? std::optional<std::string>(*info.value) : std::nullopt});
    }
  }
  return ini;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  name = Trim(name);
  const auto found =
      std::ranges::find_if(sections_, [&](const Section& s) { return EqualsIgnoringCase(s.name, name); });
  return found == sections_.end() ? nullptr : &*found;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  key = Trim(key);
  if (!found || key.empty()) return std::nullopt;
  for (const Entry& entry : found->entries) {
    if (EqualsIgnoringCase(entry.name, key)) return std::string(StripQuotes(entry.value.value_or("")));
  }
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  if (auto value = Find(section, key)) return std::move(*value);
  while (!defaultValue.empty() && defaultValue.back() == ' ') defaultValue.remove_suffix(1);
  return std::string(defaultValue);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
  const auto value = Find(section, key);
  return value && !value->empty() ? ParseWindowsInt(*value) : defaultValue;
}

std::vector<std::string> IniFile::GetSection(std::string_view section) const {
  std::vector<std::string> lines;
  if (const Section* found = FindSection(section)) {
    for (const Entry& entry : found->entries)
      lines.push_back(entry.value ? entry.name + "=" + *entry.value : entry.name);
  }
  return lines;
}

std::vector<std::string> IniFile::GetSectionNames() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) names = AppendOnce(std::move(names), section.name);
  return names;
}

std::vector<std::string> IniFile::GetKeyNames(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* found = FindSection(section)) {
    for (const Entry& entry : found->entries) names = AppendOnce(std::move(names), entry.name);
  }
  return names;
}

std::string GetProfileString(const std::string& file, std::string_view section, std::string_view key,
                             std::string_view defaultValue) {
  return IniFile::Load(file).GetString(section, key, defaultValue);
}

int GetProfileInt(const std::string& file, std::string_view section, std::string_view key, int defaultValue) {
  return IniFile::Load(file).GetInt(section, key, defaultValue);
}

std::vector<std::string> GetProfileSection(const std::string& file, std::string_view section) {
  return IniFile::Load(file).GetSection(section);
}

std::vector<std::string> GetProfileSectionNames(const std::string& file) {
  return IniFile::Load(file).GetSectionNames();
}

std::vector<std::string> GetProfileKeyNames(const std::string& file, std::string_view section) {
  return IniFile::Load(file).GetKeyNames(section);
}

Result<void> WriteProfileString(const std::string& file, std::string_view section, std::optional<std::string_view> key,
                                std::optional<std::string_view> value, mode_t newFileMode) {
  section = Trim(section);
  if (auto checked = CheckSectionName(section); !checked) return checked;
  if (!key) return ModifyProfile(file, newFileMode, [&](ProfileText& text) { return text.DeleteSection(section); });

  const std::string_view name = Trim(*key);
  if (auto checked = CheckKeyName(name); !checked) return checked;
  if (!value) return ModifyProfile(file, newFileMode, [&](ProfileText& text) { return text.DeleteKey(section, name); });

  if (HoldsLineBreakOrNul(*value)) return std::errc::invalid_argument;
  return ModifyProfile(file, newFileMode, [&](ProfileText& text) { return text.SetValue(section, name, *value); });
}

Result<std::string> ProfileTextWithValue(std::string_view text, std::string_view section, std::string_view key,
                                         std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (auto checked = CheckSectionName(section); !checked) return checked.error();
  if (auto checked = CheckKeyName(key); !checked) return checked.error();
  if (HoldsLineBreakOrNul(value)) return std::errc::invalid_argument;
  ProfileText profile(text);
  profile.SetValue(section, key, value);
  return profile.Render();
}

Result<void> WriteProfileSection(const std::string& file, std::string_view section,
                                 const std::vector<std::string>& lines, mode_t newFileMode) {
  section = Trim(section);
  if (auto checked = CheckSectionName(section); !checked) return checked;
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    const std::string_view trimmed = Trim(line);
    if (HoldsLineBreakOrNul(line) || (!trimmed.empty() && trimmed.front() == '[')) return std::errc::invalid_argument;
    if (!trimmed.empty()) kept.push_back(line);
  }
  return ModifyProfile(file, newFileMode, [&](ProfileText& text) { return text.ReplaceSection(section, kept); });
}

std::optional<std::string> SettingsSection::NonEmpty(std::string_view key) const {
  std::optional<std::string> value = file_.Find(section_, key);
  if (!value || value->empty()) return std::nullopt;
  if (maxCharacters_ == 0 || value->size() <= maxCharacters_) return value;  // no more characters than bytes
  std::u16string wide = Utf8ToUtf16(*value);
  if (wide.size() <= maxCharacters_) return value;
  std::size_t count = maxCharacters_;
  if (wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF) --count;
  wide.resize(count);
  return Utf16ToUtf8(wide);
}

void SettingsSection::Integer(std::string_view key, int& member) const {
  if (std::optional<std::string> value = NonEmpty(key)) member = ParseInt(*value);
}

void SettingsSection::Flag(std::string_view key, int& member) const {
  Integer(key, member);
  member = member != 0 ? 1 : 0;
}

void SettingsSection::Text(std::string_view key, std::string& member) const {
  if (std::optional<std::string> value = NonEmpty(key)) member = std::move(*value);
}

}  // namespace kw

namespace {

DWORD CopyValue(const std::string& value, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  const auto length = static_cast<DWORD>(std::min<std::size_t>(value.size(), size - 1));
  std::memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  return length;
}

DWORD CopyList(const std::vector<std::string>& items, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::string list;
  for (const std::string& item : items) list.append(item).push_back('\0');
  if (list.size() + 1 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    if (list.empty() && size >= 2) buffer[1] = '\0';
    return static_cast<DWORD>(list.size());
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

BOOL Failed(std::error_code error) {
  errno = error.category() == std::generic_category() ? error.value() : EINVAL;
  return FALSE;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size, LPCSTR file) {
  const kw::IniFile ini = file ? kw::IniFile::Load(file) : kw::IniFile();
  if (!section) return CopyList(ini.GetSectionNames(), buffer, size);
  if (!key) return CopyList(ini.GetKeyNames(section), buffer, size);
  return CopyValue(ini.GetString(section, key, defaultValue ? defaultValue : ""), buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) {
  if (!section || !key || !file) return static_cast<UINT>(defaultValue);
  return static_cast<UINT>(kw::GetProfileInt(file, section, key, defaultValue));
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
  if (!section || !file) return CopyList({}, buffer, size);
  return CopyList(kw::GetProfileSection(file, section), buffer, size);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file) {
  if (!file) return CopyList({}, buffer, size);
  return CopyList(kw::GetProfileSectionNames(file), buffer, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!file || !section) return Failed(std::make_error_code(std::errc::invalid_argument));
  const auto written = kw::WriteProfileString(file, section, key ? std::optional<std::string_view>(key) : std::nullopt,
                                              value ? std::optional<std::string_view>(value) : std::nullopt);
  return written ? TRUE : Failed(written.error());
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file) {
  if (!file || !section) return Failed(std::make_error_code(std::errc::invalid_argument));
  if (!lines) {
    const auto removed = kw::WriteProfileString(file, section, std::nullopt, std::nullopt);
    return removed ? TRUE : Failed(removed.error());
  }
  std::vector<std::string> list;
  for (const char* line = lines; *line; line += std::strlen(line) + 1) list.emplace_back(line);
  const auto written = kw::WriteProfileSection(file, section, list);
  return written ? TRUE : Failed(written.error());
}
