// Client-named full paths that must lie in one of the server's folders.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/System/Result.h"
#include "Platform/System/UniqueFd.h"

namespace kw {

// Resolves the full path `path`, which must begin with `folder` as configured or as resolved, and
// returns it resolved, strictly inside the folder (ResolveInside on the rest); repeated slashes
// count as one. Anything else fails with PathError::kOutside (or the error of ResolveInside).
Result<std::string> ResolveFullPathInside(std::string_view folder, std::string_view path);

// The part of `path` below `folder`, as configured or as resolved, compared by whole components:
// for a path that ResolveFullPathInside gave, its components inside the folder joined by '/';
// nothing when the path does not lie strictly inside the folder.
std::optional<std::string> PathBelowFolder(std::string_view folder, std::string_view path);

// `path` made absolute (against the working folder) and resolved as the file system sees it as
// far as it exists (symbolic links, "." and ".."); the part that does not exist is added with its
// "." and ".." taken as written.
std::string ResolvedAsFarAsItExists(std::string_view path);

// Why `folder` cannot hold what clients store (the upload folder, the cache folder), which must
// keep apart from the installation and the system: nothing when it can. Resolved
// (ResolvedAsFarAsItExists), it may not be the root; be, hold or lie in one of `ownFolders` (the
// installation folder, its registry and stamps folders, ...), except lie in `ownPlace`, a place
// kept for it inside them; be, hold or lie in a system folder (/etc, /usr, /bin, /sbin, /lib*,
// /boot, /dev, /proc, /sys, /root, /run, /var/lib, /var/log, /var/run, /var/spool, /var/cache,
// /var/mail, /var/backups); nor be or hold a folder of the machine's users and services (/home,
// /opt, /srv, /var/www, /mnt, /media), in which it may lie. Compared by whole components. An empty
// folder (none) is not refused.
std::optional<std::string> ClientFolderRefusal(std::string_view folder, std::span<const std::string> ownFolders,
                                               std::string_view ownPlace = {});

// The same for a folder already resolved (`resolved`, ResolvedAsFarAsItExists of `folder`) against
// own folders and an own place resolved beforehand (empty ones are left out).
std::optional<std::string> ResolvedFolderRefusal(std::string_view folder, const std::string& resolved,
                                                 std::span<const std::string> ownResolved,
                                                 std::string_view ownPlace = {});

// A folder held open (O_PATH) once its resolution has passed the rules of ResolvedFolderRefusal,
// so that a later check need not resolve it again while its path names that very folder, and so
// that files in it can be opened beneath it (OpenBeneath).
class HeldFolder {
 public:
  // The folder `path` resolves to (`resolved`, ResolvedAsFarAsItExists of it), held when it exists
  // and `path` ends in it, not in a symbolic link; nothing otherwise.
  static std::optional<HeldFolder> Hold(std::string path, std::string resolved);

  const std::string& path() const { return path_; }
  const std::string& resolved() const { return resolved_; }
  int fd() const { return fd_.get(); }
  // Whether `path` still names the folder held, and not a symbolic link to it: one look at the
  // path. The folder held stays the same one (its inode is not reused while it is held open).
  bool StillNamed() const;
  // The part of a path that begins with `path` below it ("<path>/<rest>"); nothing for another.
  std::optional<std::string> Below(std::string_view file) const;

 private:
  HeldFolder(std::string path, std::string resolved, UniqueFd fd, dev_t device, ino_t inode);

  std::string path_;
  std::string resolved_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace kw
