/*
 * Narrows a line's positions to the element size chosen for the image width and sends them, closed
 * by -1, to the raster block as one row.
 */
#include "Filters/Raster/Bilevel/RunListRows.h"

#include <cstring>

namespace kw::filter {

template <class Position>
void RunListRows::Pack(std::span<const std::int32_t> positions) {
  // Rounds down to whole pairs: 5 positions give a count of 4, so 5 elements with the end mark.
  const std::size_t count = positions.size() - positions.size() % 2;
  bytes_.resize((count + 1) * sizeof(Position));
  BYTE* out = bytes_.data();
  for (std::size_t i = 0; i < count; ++i, out += sizeof(Position)) {
    const auto position = static_cast<Position>(positions[i]);
    std::memcpy(out, &position, sizeof position);
  }
  const Position end = -1;
  std::memcpy(out, &end, sizeof end);
}

HRESULT RunListRows::Add(RasterOutput& output, LONG line, std::span<const std::int32_t> positions) {
  if (wide_) {
    Pack<std::int32_t>(positions);
  } else {
    Pack<std::int16_t>(positions);
  }
  return output.AddRow(Type(), line, bytes_);
}

}  // namespace kw::filter
