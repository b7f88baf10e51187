/*
 * Wraps two glibc malloc controls: a fixed mmap threshold, and a trim after bodies of 1 MiB or
 * more.
 */
#include "Platform/Isapi/Host/HeapRelease.h"

#include <malloc.h>

namespace kw::httpd {

void MapLargeBlocksSeparately() { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSeparatelyMappedBytes)); }

void ReleaseHeapAfterRequest(std::uint64_t bodyBytes) {
  if (bodyBytes >= kLargeBodyBytes) ::malloc_trim(0);
}

}  // namespace kw::httpd
