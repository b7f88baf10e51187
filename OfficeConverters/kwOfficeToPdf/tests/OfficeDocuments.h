// Office documents made in tests (Office Open XML and OpenDocument packages written entry by
// entry), and whether LibreOffice is there to convert them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kw::test {

// A word-processing document with one paragraph of `text`.
void WriteDocx(const std::string& path, const std::string& text);
// A workbook whose first sheet holds `text` in A1, 6 in A2 and the formula A2*7 in A3.
void WriteXlsx(const std::string& path, const std::string& text);
// A presentation with one slide holding a text box of `text`.
void WriteOdp(const std::string& path, const std::string& text);

// Whether LibreOffice is installed where the converter looks for it (PATH, then Debian's place).
// Only its absence skips a test: one that is there and fails fails the test.
bool OfficeInstalled();

// The processes whose command line holds `text` (a conversion's LibreOffice holds the folder of
// its profile).
std::vector<pid_t> ProcessesWith(const std::string& text);

}  // namespace kw::test
