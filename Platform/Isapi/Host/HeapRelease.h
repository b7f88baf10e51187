// Memory that large request bodies took goes back to the system: blocks of a body's size are
// mapped on their own (returned whole when freed), and after a request with a large body the
// free pages of every heap arena are returned too, so that the host never stays at the high-water
// mark of its largest requests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kw::httpd {

// For the start of the program, before any request: blocks of this size and larger are mapped
// on their own, whatever sizes were freed before (the allocator would otherwise raise the size
// at which it maps with every large block freed and keep later ones in its heap).
inline constexpr std::size_t kSeparatelyMappedBytes = 1 << 20;
void MapLargeBlocksSeparately();

// Bodies from this size on leave their request's heap pages returned after it.
inline constexpr std::uint64_t kLargeBodyBytes = 1 << 20;
void ReleaseHeapAfterRequest(std::uint64_t bodyBytes);

}  // namespace kw::httpd
