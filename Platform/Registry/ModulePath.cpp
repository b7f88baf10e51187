#include "Platform/Registry/ModulePath.h"

#include <dlfcn.h>

#include <system_error>

namespace kw {

std::filesystem::path ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  std::filesystem::path path(info.dli_fname);
  if (path.is_relative()) {
    // The main program shows as its argv[0]; /proc/self/exe names it exactly.
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    path = (!ec && path.filename() == self.filename()) ? self : std::filesystem::absolute(path, ec);
  }
  return path.lexically_normal();
}

}  // namespace kw
