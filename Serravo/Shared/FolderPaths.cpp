/*
 * Judges how paths stand to each other by whole components, resolving symbolic links where the
 * file system allows. Client paths have their folder stripped and the rest passed to
 * ResolveInside. Folders meant for clients' files are resolved by ClientFolderRefusal, then judged
 * by ResolvedFolderRefusal against own, system and shared folders. Resolving has to come first,
 * because the comparisons are purely textual and would take a link at its name. HeldFolder keeps a
 * judged folder's descriptor with its device and inode, so one stat can later tell whether the
 * path still leads there.
 */
#include "Serravo/Shared/FolderPaths.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/System/SafePath.h"

namespace kw {
namespace {

// The text of `path` after `folder` when the folder is a whole-component prefix of it.
std::optional<std::string_view> RestAfter(std::string_view folder, std::string_view path) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty() || !path.starts_with(folder)) return std::nullopt;
  std::string_view rest = path.substr(folder.size());
  // The root already ends in the slash that must follow any other folder. "/srv/ab" after "/srv/a"
  // leaves "b" and is rejected, and so is "/srv/a" itself, while "/srv/a/" gives an empty rest.
  if (folder != "/") {
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  return rest;
}

std::string WithSingleSlashes(std::string_view path) {
  std::string single;
  single.reserve(path.size());
  for (const char c : path) {
    // Drops a slash that follows a kept one: "//a///b" becomes "/a/b".
    if (c != '/' || single.empty() || single.back() != '/') single += c;
  }
  return single;
}

std::optional<std::string> RealFolder(std::string_view folder) {
  Result<std::string> resolved = RealPath(folder);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

// The system's own folders below the root; besides these, every top-level folder named "lib...".
constexpr std::array<std::string_view, 17> kSystemFolders = {
    "/etc", "/usr",     "/bin",     "/sbin",    "/boot",      "/dev",       "/proc",     "/sys",        "/root",
    "/run", "/var/lib", "/var/log", "/var/run", "/var/spool", "/var/cache", "/var/mail", "/var/backups"};

// Folders of the machine's users and services: a folder for clients' files may lie in them, but
// not be or hold one.
constexpr std::array<std::string_view, 6> kSharedRoots = {"/home", "/opt", "/srv", "/var/www", "/mnt", "/media"};

std::string WorkingFolder() {
  // With a null buffer getcwd allocates the text by malloc, hence free as the deleter. The root
  // stands in when it fails.
  std::unique_ptr<char, decltype(&::free)> folder(::getcwd(nullptr, 0), &::free);
  return folder ? std::string(folder.get()) : std::string("/");
}

// How a resolved folder stands to another: the same, inside it, or holding it.
std::optional<std::string_view> Overlap(std::string_view folder, std::string_view other) {
  // These words go into the refusal text, and ResolvedFolderRefusal also compares them with "lies
  // in", so both places must change together.
  if (folder == other) return "is";
  if (RestAfter(other, folder)) return "lies in";
  if (RestAfter(folder, other)) return "holds";
  return std::nullopt;
}

// The top-level "lib..." folder that `folder` is or lies in (resolved); empty when none.
std::string_view LibraryFolderOf(std::string_view folder) {
  // The search starts after the leading slash: "/lib64/x" gives "/lib64", and a path without a
  // second slash is taken whole.
  const std::size_t end = folder.find('/', 1);
  const std::string_view top = folder.substr(0, end);
  return top.starts_with("/lib") ? top : std::string_view{};
}

}  // namespace

std::string ResolvedAsFarAsItExists(std::string_view path) {
  std::string head = path.starts_with('/') ? std::string(path) : WorkingFolder() + "/" + std::string(path);
  std::vector<std::string> missing;  // the components below the part that exists, outermost first
  std::optional<std::string> resolved;
  // Takes one component off the end until the rest resolves. If just "/srv" exists, "/srv/new/a"
  // ends with head "/srv" and missing "new", "a". The head is absolute, so rfind finds a slash.
  while (!(resolved = RealFolder(head))) {
    const std::size_t slash = head.rfind('/');
    missing.insert(missing.begin(), head.substr(slash + 1));
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  std::string result = *resolved;
  for (const std::string& part : missing) {
    if (part.empty() || part == ".") continue;
    // Goes up textually and stays at the root: "new", "..", "b" added to "/srv" give "/srv/b".
    if (part == "..") {
      const std::size_t slash = result.rfind('/');
      result = slash == 0 ? "/" : result.substr(0, slash);
      continue;
    }
    if (result != "/") result += '/';
    result += part;
  }
  return result;
}

std::optional<std::string> ClientFolderRefusal(std::string_view folder, std::span<const std::string> ownFolders,
                                               std::string_view ownPlace) {
  if (folder.empty()) return std::nullopt;
  const std::string resolved = ResolvedAsFarAsItExists(folder);
  // The folder is most often its own place: resolved once.
  const std::string place = ownPlace.empty()     ? std::string()
                            : ownPlace == folder ? resolved
                                                 : ResolvedAsFarAsItExists(ownPlace);
  std::vector<std::string> own;
  own.reserve(ownFolders.size());
  // An empty entry must stay empty: resolved, it would become the working folder, and
  // ResolvedFolderRefusal would no longer skip it.
  for (const std::string& each : ownFolders) own.push_back(each.empty() ? each : ResolvedAsFarAsItExists(each));
  return ResolvedFolderRefusal(folder, resolved, own, place);
}

std::optional<std::string> ResolvedFolderRefusal(std::string_view folder, const std::string& resolved,
                                                 std::span<const std::string> ownResolved,
                                                 std::string_view ownPlace) {
  if (folder.empty()) return std::nullopt;
  // The text starts with the folder as configured, not as resolved: "/data/c" linking to "/etc/c"
  // gives "/data/c lies in the system folder /etc".
  const auto refusal = [&](std::string_view how, std::string_view what, std::string_view other) {
    return std::string(folder) + " " + std::string(how) + " " + std::string(what) + " " + std::string(other);
  };
  // Tested first, since the root holds every other folder and would be reported as holding one of
  // them.
  if (resolved == "/") return refusal("is", "the system's", "root folder");
  const bool inOwnPlace = !ownPlace.empty() && (resolved == ownPlace || RestAfter(ownPlace, resolved));
  for (const std::string& own : ownResolved) {
    if (own.empty()) continue;
    const std::optional<std::string_view> how = Overlap(resolved, own);
    // The own place excuses lying in an own folder, not being or holding one. With own folder
    // "/opt/kw" and own place "/opt/kw/cache", "/opt/kw/cache/a" passes unless it is itself an own
    // folder.
    if (how && !(*how == "lies in" && inOwnPlace)) return refusal(*how, "the installation's folder", own);
  }
  if (const std::string_view library = LibraryFolderOf(resolved); !library.empty()) {
    // The library folder was cut from `resolved`, so Overlap finds "is" or "lies in" here;
    // value_or merely unwraps it.
    return refusal(Overlap(resolved, library).value_or("lies in"), "the system folder", library);
  }
  for (const std::string_view system : kSystemFolders) {
    if (const std::optional<std::string_view> how = Overlap(resolved, system)) {
      return refusal(*how, "the system folder", system);
    }
  }
  for (const std::string_view shared : kSharedRoots) {
    // "/srv/files" passes and "/srv" is refused. "/var" does not get this far, as it holds
    // "/var/lib".
    if (const std::optional<std::string_view> how = Overlap(resolved, shared); how && *how != "lies in") {
      return refusal(*how, "the shared folder", shared);
    }
  }
  return std::nullopt;
}

Result<std::string> ResolveFullPathInside(std::string_view folder, std::string_view fullPath) {
  if (folder.empty() || folder.front() != '/') return PathError::kOutside;
  // "a//b" names what "a/b" names.
  const std::string path = WithSingleSlashes(fullPath);
  std::optional<std::string_view> rest = RestAfter(folder, path);
  if (!rest) {
    const std::optional<std::string> real = RealFolder(folder);
    // `rest` views `path`, not `real`, so it stays valid after this block.
    if (real) rest = RestAfter(*real, path);
  }
  if (!rest) return PathError::kOutside;
  // The prefix match leaves ".." in place: "/srv/a/../b" yields "../b", and it is ResolveInside
  // that decides whether this stays inside.
  return ResolveInside(folder, *rest);
}

HeldFolder::HeldFolder(std::string path, std::string resolved, UniqueFd fd, dev_t device, ino_t inode)
    : path_(std::move(path)), resolved_(std::move(resolved)), fd_(std::move(fd)), device_(device), inode_(inode) {}

std::optional<HeldFolder> HeldFolder::Hold(std::string path, std::string resolved) {
  // Opened by its resolution without following a link: the folder whose resolution was judged.
  Result<UniqueFd> folder = OpenWithoutLinks(resolved, O_PATH | O_DIRECTORY);
  struct stat held {};
  if (!folder || ::fstat(folder->get(), &held) != 0) return std::nullopt;
  HeldFolder result(std::move(path), std::move(resolved), std::move(*folder), held.st_dev, held.st_ino);
  // Checked against the open descriptor: a path that ends in a link, or that came to name another
  // folder since it was resolved, gives nothing.
  if (!result.StillNamed()) return std::nullopt;
  return result;
}

bool HeldFolder::StillNamed() const {
  struct stat named {};
  // AT_SYMLINK_NOFOLLOW concerns the last component alone. Links earlier in the path are followed,
  // and device and inode together then tell whether it is the same folder.
  return ::fstatat(AT_FDCWD, path_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(named.st_mode) &&
         named.st_dev == device_ && named.st_ino == inode_;
}

std::optional<std::string> HeldFolder::Below(std::string_view file) const {
  const std::optional<std::string_view> rest = RestAfter(path_, file);
  // An empty rest means the folder itself, written with a trailing slash.
  if (!rest || rest->empty()) return std::nullopt;
  return std::string(*rest);
}

std::optional<std::string> PathBelowFolder(std::string_view folder, std::string_view path) {
  std::optional<std::string_view> rest = RestAfter(folder, path);
  if (!rest) {
    // The file system is asked only when the configured spelling does not match. Unlike in
    // ResolveFullPathInside, `path` is compared as given, with repeated slashes left in.
    if (const std::optional<std::string> real = RealFolder(folder)) rest = RestAfter(*real, path);
  }
  if (!rest || rest->empty()) return std::nullopt;
  return std::string(*rest);
}

}  // namespace kw
