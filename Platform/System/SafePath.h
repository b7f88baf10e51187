// Confinement of client-named paths to one of our folders.
//
// Every name or path that a client supplies and that is meant to lie in one of the server's
// folders (cache, upload, stamps, symbols, markups ...) goes through ResolveInside or
// ResolveNameInside before it is opened, created or removed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <system_error>

#include "Platform/System/Result.h"
#include "Platform/System/UniqueFd.h"

namespace kw {

enum class PathError {
  kEmpty = 1,         // no name at all
  kControlCharacter,  // NUL or another control character
  kAbsolute,          // begins with a separator
  kDriveForm,         // "C:..." (a Windows drive)
  kUncForm,           // "\\host\share..." or "//host/share..."
  kSeparator,         // a separator in what must be a bare name
  kParentStep,        // ".." where it cannot be resolved against existing folders
  kOutside,           // resolves outside the root, or to the root itself
};

const std::error_category& PathErrorCategory();
inline std::error_code make_error_code(PathError e) { return {static_cast<int>(e), PathErrorCategory()}; }

// The absolute path `path` stands for, as realpath(3) resolves it ("." and ".." steps and symbolic
// links followed). An absolute path written without such steps is looked up by the kernel in one
// call that refuses every symbolic link on the way; when that succeeds it is its own resolution.
// Errors are errno values (ENOENT for a path that does not exist).
Result<std::string> RealPath(std::string_view path);

// `path` opened with `flags` (O_CLOEXEC is added) when no symbolic link lies anywhere on it: the
// kernel looks the whole path up in one call and refuses every link on the way (ELOOP). ENOSYS
// on a kernel without that lookup; other errno values as open(2) gives them.
Result<UniqueFd> OpenWithoutLinks(const std::string& path, int flags);

// `path`, relative to the folder open as `folder` (a descriptor of it, O_PATH will do), opened
// with `flags` (O_CLOEXEC is added): the kernel keeps the whole lookup beneath the folder (EXDEV
// for a step out of it) and refuses every symbolic link on the way (ELOOP).
Result<UniqueFd> OpenBeneath(int folder, const std::string& path, int flags);

// `path` opened as OpenWithoutLinks opens it when it is written as its own resolution: absolute,
// without empty, "." or ".." components (EINVAL otherwise). Opened so, RealPath(path) is `path`.
Result<UniqueFd> OpenAsItsOwnResolution(const std::string& path, int flags);

// Resolves `clientPath` (already decoded by the caller; '/' and '\' both separate) below `root`
// and returns the resolved absolute path, which lies strictly inside the resolved root, compared
// by whole path components. The longest existing prefix is resolved with realpath, so ".", ".."
// and symbolic links count as the file system sees them; the part that does not exist yet must
// not contain "..". Refused: empty text, control characters, absolute paths, drive and UNC forms,
// a dangling symbolic link, and anything that ends outside the root or at the root itself.
// Errors are PathError values, or errno values when the root or the file system cannot be read.
Result<std::string> ResolveInside(std::string_view root, std::string_view clientPath);

// A regular file opened for reading, with what fstat said of it.
struct OpenedFile {
  UniqueFd fd;
  struct stat info {};
};

// The regular file that `clientPath` names below `root`, as ResolveInside resolves it, opened for
// reading. A path without symbolic links and '\\' is looked up by the kernel alone, beneath the
// root, in one call; any other is resolved by ResolveInside first. Refused as ResolveInside
// refuses; EISDIR for a folder (the root itself included), ENODEV for what is neither a folder
// nor a regular file, errno values of the file system.
Result<OpenedFile> OpenFileInside(std::string_view root, std::string_view clientPath);
// The same with the root already opened as `rootFolder` (O_PATH | O_DIRECTORY), which must be the
// folder `root` names.
Result<OpenedFile> OpenFileInside(int rootFolder, std::string_view root, std::string_view clientPath);

// As ResolveInside for a bare file or folder name: no separator of either kind, not "." or "..".
Result<std::string> ResolveNameInside(std::string_view root, std::string_view clientName);

// The regular file `name` in `folder`, looked for as Windows finds it: the name as given, else the
// folder's entry whose name differs only in the case of its ASCII letters. Names from documents
// (fonts, companion files) go through this. Refused as ResolveNameInside refuses; ENOENT when
// there is no such regular file.
Result<std::string> FindFileInFolder(std::string_view folder, std::string_view name);

}  // namespace kw

template <>
struct std::is_error_code_enum<kw::PathError> : std::true_type {};
