/*
 * Splits, joins and edits paths as text, and creates chains of folders. The name, folder and
 * extension helpers all rely on FileNameStart, so they agree on where a file name begins.
 */
#include "Common/Paths.h"

#include <sys/stat.h>

#include <algorithm>

namespace kw {
namespace {

// Index just after the last separator, 0 without one.
template <typename Char>
std::size_t FileNameStart(std::basic_string_view<Char> path) {
  const auto last = std::find_if(path.rbegin(), path.rend(), [](Char c) { return IsPathSeparator(c); });
  // The distance from the end counts the separator itself: "a/bc" gives 1. Without a match `last`
  // equals rend() and the result is 0.
  return std::size_t(path.rend() - last);
}

}  // namespace

std::string JoinPathA(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::string_view FileNameOfPathA(std::string_view path) { return path.substr(FileNameStart(path)); }

std::u16string_view FileNameOfPath(std::u16string_view path) { return path.substr(FileNameStart(path)); }

std::string DirectoryOfPathA(std::string_view path) {
  const std::size_t start = FileNameStart(path);
  return std::string(start == 0 ? path : path.substr(0, start));
}

std::u16string DirectoryOfPath(std::u16string_view path) {
  const std::size_t start = FileNameStart(path);
  return std::u16string(start == 0 ? path : path.substr(0, start));
}

bool ReplaceFileExtension(std::u16string& path, std::u16string_view extension) {
  const std::size_t nameStart = FileNameStart(std::u16string_view(path));
  const std::size_t dot = path.rfind(u'.');
  // In "a.b/c" the dot at 1 lies before the name at 4, so it belongs to the folder.
  if (dot == std::u16string::npos || dot < nameStart) {
    path += u'.';
  } else {
    path.erase(dot + 1);
  }
  path += extension;
  return true;
}

int CreateDirectoryPath(std::string_view path) {
  // c_str() would end at an embedded NUL and name a different folder.
  if (path.find('\0') != std::string_view::npos) return -1;
  const std::string whole(path);
  // Starts at 1 to skip a root slash and leaves out a trailing one; otherwise "a/b/" would be
  // created here and the final mkdir would report failure.
  for (std::size_t i = 1; i + 1 < whole.size(); ++i)
    if (whole[i] == '/') ::mkdir(whole.substr(0, i).c_str(), 0777);  // existing folders are passed over
  return ::mkdir(whole.c_str(), 0777) == 0 ? 0 : -1;
}

}  // namespace kw
