// The product version this module or program exports (linked into every deliverable).
#include <cstdint>

#include "KwVersion.h"
#include "Platform/Com/Types.h"

extern "C" KW_EXPORT std::uint64_t KwProductVersion() {
  return (std::uint64_t{KW_VERSION_MAJOR} << 48) | (std::uint64_t{KW_VERSION_MINOR} << 32) |
         (std::uint64_t{KW_VERSION_BUILD} << 16) | std::uint64_t{KW_VERSION_REVISION};
}
