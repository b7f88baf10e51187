// Path, folder and file-name helpers. The name helpers split at the last backslash, slash or colon,
// whichever comes last; paths that the helpers build use '/'.
#pragma once

#include <string>
#include <string_view>

namespace kw {

constexpr bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/' || c == u':'; }

// The folder, a '/' unless the folder already ends with one, then the name; an empty folder gives
// the name alone.
std::string JoinPathA(std::string_view folder, std::string_view name);

// The part of `path` after its last separator (a view into `path`); the whole path without one,
// an empty view when the path ends with a separator.
std::string_view FileNameOfPathA(std::string_view path);
std::u16string_view FileNameOfPath(std::u16string_view path);

// The path up to and including its last separator; the whole path without one.
std::string DirectoryOfPathA(std::string_view path);
std::u16string DirectoryOfPath(std::u16string_view path);

// Replaces the extension of the path's file name: the text after the last '.' of the file name
// becomes `extension` (given without its dot); a file name without a '.' gets "." and the extension
// appended. Dots in folder names are not extensions. Returns true.
bool ReplaceFileExtension(std::u16string& path, std::u16string_view extension);

// Creates every folder along a '/'-separated path, passing over the ones that exist. Returns 0 when
// the last folder was created, -1 otherwise (also when it already existed).
int CreateDirectoryPath(std::string_view path);

}  // namespace kw
