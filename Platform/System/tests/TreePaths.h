// Paths of the source and build trees in test programs, found when the program runs, so that
// compiled tests hold no path of the clone they were built in and a compiler cache serves every
// clone on the machine. The build folder is the one that holds the installation folder that
// ctest names in KW_HOME for every test; the source tree lies at KW_BUILD_TO_SOURCE from it (the
// same relative path in every clone). kw_test includes this header first in every test source
// (hence a namespace of its own, apart from kw::testing) and defines the path macros of the
// tests (KW_TEST_DATA_DIR, and the files of the build tree that they name) with KW_SOURCE_PATH and
// KW_BUILD_PATH (cmake/Kw.cmake).
#pragma once

#include <cstdlib>
#include <string>

namespace kw::tree_paths {

inline std::string BuildFolder() {
  const char* home = std::getenv("KW_HOME");
  const std::string installation = home ? home : "./home";
  return installation.substr(0, installation.find_last_of('/'));
}

// `path` with every "folder/.." step taken out.
inline std::string WithoutParentSteps(std::string path) {
  for (std::size_t at; (at = path.find("/../")) != std::string::npos && at > 0;) {
    const std::size_t folder = path.rfind('/', at - 1);
    if (folder == std::string::npos) break;
    path.erase(folder, at + 3 - folder);
  }
  return path;
}

// `relative` below the build folder, or below the source tree; the folder itself when empty.
inline std::string Resolve(bool inSources, const std::string& relative) {
  std::string folder = BuildFolder();
  if (inSources) folder = WithoutParentSteps(folder + "/" + KW_BUILD_TO_SOURCE + "/");
  if (folder.ends_with('/')) folder.pop_back();
  return relative.empty() ? folder : folder + "/" + relative;
}

}  // namespace kw::tree_paths

// The path as a C string that lives as long as the program.
#define KW_TREE_PATH(inSources, relative)                                           \
  ([] {                                                                             \
    static const std::string path = ::kw::tree_paths::Resolve(inSources, relative); \
    return path.c_str();                                                            \
  }())
#define KW_SOURCE_PATH(relative) KW_TREE_PATH(true, relative)
#define KW_BUILD_PATH(relative) KW_TREE_PATH(false, relative)
