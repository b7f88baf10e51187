/*
 * Reads quoted texts with a two-part key into a nested map and looks them up there. Load passes
 * each line to Parse, which drops a malformed line without ending the reading. Nothing clears the
 * map, so entries of several loads add up and the first text for a key wins.
 */
#include "Filters/Vector/KwImport_VC5/ResStrings.h"

#include <charconv>
#include <fstream>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A key part: decimal digits only, within int.
std::optional<int> Number(std::string_view text) {
  text = Trimmed(text);
  if (text.empty()) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12x" is refused, and a value too large for int arrives as
  // an error. from_chars accepts a minus sign, hence the separate test.
  if (error != std::errc() || end != text.data() + text.size() || text.front() == '-') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool CKwResStrings::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so a carriage return may still end the line; it is not
    // counted. A line of 255 characters plus that one is still read.
    if (line.size() > kMaxLine + (line.ends_with('\r') ? 1 : 0)) break;
    Parse(line);
  }
  return true;
}

void CKwResStrings::Parse(std::string_view line) {
  line = Trimmed(line);
  if (line.empty() || line.front() == ';') return;
  const std::size_t open = line.find('"');
  if (open == std::string_view::npos) return;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) return;

  const std::string_view key = Trimmed(line.substr(0, open));
  const std::size_t dash = key.find('-');
  // Exactly one dash is allowed: "0-1" gives section 0, number 1, while "0-1-2" is passed over.
  if (dash == std::string_view::npos || key.find('-', dash + 1) != std::string_view::npos) return;
  const std::optional<int> section = Number(key.substr(0, dash));
  const std::optional<int> number = Number(key.substr(dash + 1));
  if (!section || !number) return;
  // try_emplace leaves an existing text untouched. Blanks inside the quotes are kept, and an empty
  // text is a valid entry.
  sections_[*section].try_emplace(*number, line.substr(open + 1, close - open - 1));
}

std::optional<std::string> CKwResStrings::Find(int section, int number) const {
  const auto found = sections_.find(section);
  if (found == sections_.end()) return std::nullopt;
  const auto text = found->second.find(number);
  if (text == found->second.end()) return std::nullopt;
  return text->second;
}
