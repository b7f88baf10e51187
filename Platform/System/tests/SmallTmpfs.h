// A folder that fills up: a small tmpfs mounted over it in a child process's own mount namespace,
// so that a test can make a write fail part-way without touching the machine's disks. As root the
// child takes a mount namespace alone; otherwise it takes a user namespace with it, where the
// kernel allows that.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kw::testing {

struct SmallTmpfsRun {
  // False when the child could have no mount namespace or no tmpfs; `problem` then says why.
  bool ran = false;
  // What `check` answered: empty when all was well.
  std::string problem;
};

// Runs `check` in a child process that sees a tmpfs of `bytes` bytes (rounded up to whole pages)
// mounted over the existing folder `folder`, empty and writable. Nothing of the tmpfs outlives
// the child, so `check` writes, fails, looks and answers what went wrong.
SmallTmpfsRun RunOnSmallTmpfs(const std::string& folder, std::size_t bytes, const std::function<std::string()>& check);

}  // namespace kw::testing
