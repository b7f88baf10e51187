#include "Platform/System/ModulePath.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace kw {
namespace {

// The path of a loaded module from its link map entry. The program's own entry has an empty
// name; a module loaded by a relative name is made absolute.
Result<std::string> PathOfLinkMap(const link_map* map) {
  if (!map || !map->l_name || map->l_name[0] == '\0') return ProgramPath();
  if (map->l_name[0] == '/') return std::string(map->l_name);
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(map->l_name, nullptr), &::free);
  if (!resolved) return LastError();
  return std::string(resolved.get());
}

}  // namespace

Result<std::string> ProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length < 0) return LastError();
  if (static_cast<std::size_t>(length) >= sizeof path) return std::errc::filename_too_long;
  return std::string(path, static_cast<std::size_t>(length));
}

Result<std::string> ModulePathOfAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return std::errc::no_such_file_or_directory;
  }
  return PathOfLinkMap(map);
}

Result<std::string> ModulePathOfHandle(void* handle) {
  link_map* map = nullptr;
  if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return std::errc::invalid_argument;
  return PathOfLinkMap(map);
}

Result<std::string> ModuleFolderOfAddress(const void* address) {
  auto path = ModulePathOfAddress(address);
  if (!path) return path.error();
  return std::filesystem::path(*path).parent_path().string();
}

}  // namespace kw
