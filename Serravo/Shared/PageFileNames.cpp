/*
 * Builds a page file's path from its folder and zero-based numbers, widened so adding one cannot
 * overflow.
 */
#include "Serravo/Shared/PageFileNames.h"

#include "Common/Paths.h"

namespace kw {

std::string PageFilePath(std::string_view folder, int layout, int page) {
  return JoinPathA(folder, std::to_string(static_cast<long long>(layout) + 1) + "_" +
                               std::to_string(static_cast<long long>(page) + 1) + ".kwc");
}

}  // namespace kw
