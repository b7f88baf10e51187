// Rows of a bilevel image handed to the raster block as run lists: positions in pairs, the start
// of a run of set pixels and its end (exclusive), ended by -1. The positions are 16-bit
// (KW_RASTER_RLC_16) as the readers hand them; an image wider than 16-bit positions reach gets
// 32-bit ones (KW_RASTER_RLC_32) instead.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Filters/Framework/KwRasterFilter.h"

namespace kw::filter {

// The widest image whose rows go as KW_RASTER_RLC_16.
inline constexpr LONG kMaxRunList16Width = 32767;

class RunListRows {
 public:
  explicit RunListRows(LONG width) : wide_(width > kMaxRunList16Width) {}

  KW_RASTER_TYPE Type() const { return wide_ ? KW_RASTER_RLC_32 : KW_RASTER_RLC_16; }

  // Row `line` through AddScanline1: the positions (each within the row) in pairs, a last odd
  // one dropped, then the end mark. An empty list is sent as the end mark alone.
  HRESULT Add(RasterOutput& output, LONG line, std::span<const std::int32_t> positions);

 private:
  template <class Position>
  void Pack(std::span<const std::int32_t> positions);

  bool wide_;
  std::vector<BYTE> bytes_;
};

}  // namespace kw::filter
