// Numbered texts from a text file that replace a dialog's own texts. One entry a line:
//
//   ; a comment
//   0-1 "Enter the folder of the font files:"
//
// the key (section, '-', number) before the first double quote, the text up to the next one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class CKwResStrings {
 public:
  // Reads the file; false when it cannot be opened. Lines that are not entries are passed over;
  // a line longer than kMaxLine ends the reading (the entries before it stay).
  bool Load(const std::string& path);
  // One line of the file: an entry is added unless its key is already known.
  void Parse(std::string_view line);

  std::optional<std::string> Find(int section, int number) const;

  static constexpr std::size_t kMaxLine = 255;

 private:
  std::map<int, std::map<int, std::string>> sections_;
};
