/*
 * Turns path text from a client into a resolved path or an open file that lies below a given root
 * folder. The text is first checked for its form. Then either the kernel looks it up beneath the
 * root in one openat2 call, or the path is resolved component by component and compared with the
 * resolved root. The opening functions try the kernel first and fall back to the slower way for
 * symbolic links, backslashes and kernels without openat2. Nothing is remembered between calls,
 * and failures come back in the Result as PathError or errno values.
 */
#include "Platform/System/SafePath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/System/Ascii.h"
#include "Platform/System/Files.h"

namespace kw {
namespace {

class PathErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "kw.path"; }
  std::string message(int value) const override {
    switch (static_cast<PathError>(value)) {
      case PathError::kEmpty: return "empty name";
      case PathError::kControlCharacter: return "control character in name";
      case PathError::kAbsolute: return "absolute path where a relative one is expected";
      case PathError::kDriveForm: return "drive path where a relative one is expected";
      case PathError::kUncForm: return "network path where a relative one is expected";
      case PathError::kSeparator: return "separator in a bare name";
      case PathError::kParentStep: return "parent step that cannot be resolved";
      case PathError::kOutside: return "path leads outside its folder";
    }
    // The switch has no default, so a number that is no PathError ends up here.
    return "unknown path error";
  }
};

// Whether an absolute path (without its trailing separator) has no empty, "." or ".." component:
// written as its own resolution when no symbolic link lies on it.
bool IsPlainAbsolutePath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  // Running up to and including start == size makes a trailing separator show up as an empty last
  // part: "/a/" is refused, "/a" is accepted.
  for (std::size_t start = 1; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<void> CheckClientText(std::string_view text) {
  if (text.empty()) return PathError::kEmpty;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would compare as less than 0x20, and UTF-8 names
    // outside ASCII would be refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return PathError::kControlCharacter;
  }
  const bool firstIsSeparator = text[0] == '/' || text[0] == '\\';
  // Tested before the single separator, otherwise "//host/a" would be reported as kAbsolute.
  if (firstIsSeparator && text.size() > 1 && (text[1] == '/' || text[1] == '\\')) return PathError::kUncForm;
  if (firstIsSeparator) return PathError::kAbsolute;
  if (text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':') return PathError::kDriveForm;
  return {};
}

// The parts are views into text, which must outlive them. Runs of separators yield no empty parts:
// "a//b\c" gives "a", "b" and "c". "." and ".." are kept for the caller to judge.
std::vector<std::string_view> SplitComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool LiesStrictlyInside(const std::string& path, const std::string& root) {
  // The added separator keeps sibling folders apart: root "/srv/a" gives the prefix "/srv/a/",
  // which "/srv/ab/x" does not begin with. The size test then refuses the bare root.
  const std::string prefix = root == "/" ? root : root + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

const std::error_category& PathErrorCategory() {
  // Error categories compare by address, so all codes must refer to this one object.
  static const PathErrorCategoryImpl category;
  return category;
}

Result<UniqueFd> OpenWithoutLinks(const std::string& path, int flags) {
  // Zeroed as a whole: openat2 refuses a nonzero mode when the flags create no file.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd file(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!file) return LastError();
  return file;
}

Result<UniqueFd> OpenBeneath(int folder, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd file(static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how)));
  if (!file) return LastError();
  return file;
}

Result<UniqueFd> OpenAsItsOwnResolution(const std::string& path, int flags) {
  if (!IsPlainAbsolutePath(path)) return std::errc::invalid_argument;
  return OpenWithoutLinks(path, flags);
}

Result<std::string> RealPath(std::string_view path) {
  std::string text(path);
  // A folder's trailing separator: the kernel then looks for a folder, as realpath does.
  const std::string_view plain = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  if (IsPlainAbsolutePath(plain)) {
    // The descriptor only proves that the lookup succeeds and is closed on return; O_PATH needs no
    // read permission on the file. The text still has its trailing separator here, while the path
    // returned has not.
    const Result<UniqueFd> found = OpenWithoutLinks(text, O_PATH);
    if (found) return std::string(plain);
    // A missing step is missing however the path is resolved; a symbolic link on the way (ELOOP),
    // a kernel without openat2 and any other failure are left to realpath.
    if (found.error() == std::errc::no_such_file_or_directory) return found.error();
  }
  // With a null buffer realpath allocates the result by malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(text.c_str(), nullptr), &::free);
  if (!resolved) return LastError();
  return std::string(resolved.get());
}

Result<std::string> ResolveInside(std::string_view root, std::string_view clientPath) {
  if (auto checked = CheckClientText(clientPath); !checked) return checked.error();

  // The root is resolved too, because the final comparison is textual: a root reached through a
  // symbolic link would otherwise never be a prefix of the resolved path.
  auto realRoot = RealPath(std::string(root));
  if (!realRoot) return realRoot.error();
  struct stat info {};
  if (::stat(realRoot->c_str(), &info) != 0) return LastError();
  if (!S_ISDIR(info.st_mode)) return std::errc::not_a_directory;

  // Resolve the existing part one component at a time: each step looks the next name up in a
  // folder that is already real, exactly as the kernel will when the path is used.
  const std::vector<std::string_view> parts = SplitComponents(clientPath);
  std::string resolved = *realRoot;
  std::size_t next = 0;
  for (; next < parts.size(); ++next) {
    // A resolved "/" is dropped here so that the candidate does not begin with two separators.
    const std::string candidate = (resolved == "/" ? "" : resolved) + "/" + std::string(parts[next]);
    // lstat, not stat: a dangling link must count as existing, so that RealPath fails on it. With
    // stat it would give ENOENT and be taken as written, as if the name were free.
    if (::lstat(candidate.c_str(), &info) != 0) {
      if (errno == ENOENT) break;
      return LastError();
    }
    auto real = RealPath(candidate);  // fails for a dangling or looping symbolic link
    if (!real) return real.error();
    resolved = std::move(*real);
  }

  // What does not exist yet is taken as written, without parent steps.
  for (; next < parts.size(); ++next) {
    // For "new/../x" with no folder "new", the file system cannot say where ".." leads, so it is
    // refused instead of being cancelled out in the text.
    if (parts[next] == "..") return PathError::kParentStep;
    if (parts[next] == ".") continue;
    if (resolved.back() != '/') resolved += '/';
    resolved += parts[next];
  }

  // Only the end result is compared. A path may step out of the root and come back, as "../up/a"
  // does below "/srv/up".
  if (!LiesStrictlyInside(resolved, *realRoot)) return PathError::kOutside;
  // PATH_MAX counts the terminating NUL, hence >= and not >.
  if (resolved.size() >= PATH_MAX) return std::errc::filename_too_long;
  return resolved;
}

Result<OpenedFile> OpenFileInside(std::string_view root, std::string_view clientPath) {
  if (auto checked = CheckClientText(clientPath); !checked) return checked.error();
  UniqueFd folder;
  // To the kernel a backslash is an ordinary character of a name, so such a path needs
  // ResolveInside, which splits at it. The folder is then not opened at all.
  if (clientPath.find('\\') == std::string_view::npos) {
    folder.reset(::open(std::string(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return LastError();
  }
  return OpenFileInside(folder.get(), root, clientPath);
}

Result<OpenedFile> OpenFileInside(int rootFolder, std::string_view root, std::string_view clientPath) {
  if (auto checked = CheckClientText(clientPath); !checked) return checked.error();
  // Not blocking on a FIFO; reads of a regular file are not affected.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  OpenedFile file;
  if (rootFolder >= 0 && clientPath.find('\\') == std::string_view::npos) {
    // A symbolic link on the way (ELOOP), a step out of the root (EXDEV) or a kernel without
    // openat2: the path is resolved as written below.
    Result<UniqueFd> beneath = OpenBeneath(rootFolder, std::string(clientPath), kFlags);
    // EAGAIN is among the errors that fall back: openat2 gives it when a rename or mount during
    // the lookup keeps it from vouching for a ".." step.
    if (beneath) {
      file.fd = std::move(*beneath);
    } else if (const int error = beneath.error().value();
               error != ELOOP && error != EXDEV && error != ENOSYS && error != EAGAIN) {
      return beneath.error();
    }
  }
  // Reached without a descriptor after a fallback error, for a backslash, or when the caller
  // passed a negative rootFolder.
  if (!file.fd) {
    const Result<std::string> path = ResolveInside(root, clientPath);
    if (!path) return path.error();
    file.fd.reset(::open(path->c_str(), kFlags));
    if (!file.fd) return LastError();
  }
  // Asks the open descriptor and not the path, so the type tested below is that of the very file
  // returned.
  if (::fstat(file.fd.get(), &file.info) != 0) return LastError();
  if (S_ISDIR(file.info.st_mode)) return std::errc::is_a_directory;
  if (!S_ISREG(file.info.st_mode)) return std::errc::no_such_device;
  return file;
}

// The separator test comes first, so "/a" is reported as kSeparator and not as kAbsolute. "." and
// ".." pass it, but resolve to the root or above and are refused as kOutside.
Result<std::string> ResolveNameInside(std::string_view root, std::string_view clientName) {
  if (clientName.find_first_of("/\\") != std::string_view::npos) return PathError::kSeparator;
  return ResolveInside(root, clientName);
}

Result<std::string> FindFileInFolder(std::string_view folder, std::string_view name) {
  // A refused name ends the search here; a name that is merely missing still resolves, and goes on
  // to the folder scan.
  Result<std::string> exact = ResolveNameInside(folder, name);
  if (!exact) return exact.error();
  if (FileExists(*exact)) return exact;

  std::error_code error;
  for (std::filesystem::directory_iterator entry(std::filesystem::path(folder), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string entryName = entry->path().filename().string();
    if (!EqualsIgnoringCase(entryName, name)) continue;
    // The entry may itself be a symbolic link, so its name is resolved like a client's. One that
    // leads outside or is no file is passed over and the scan continues; among several matches the
    // first usable one in directory order wins.
    Result<std::string> found = ResolveNameInside(folder, entryName);
    if (found && FileExists(*found)) return found;
  }
  return std::errc::no_such_file_or_directory;
}

}  // namespace kw
