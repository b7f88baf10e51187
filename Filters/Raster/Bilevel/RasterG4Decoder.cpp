/*
 * Connects the G4 decoder to its surroundings: coded bytes come in from a stream, and each decoded
 * line goes out as change positions to the row writer, with a running line count.
 */
#include "Filters/Raster/Bilevel/RasterG4Decoder.h"

#include <algorithm>
#include <limits>

// A failed read gives 0, just like the end of the data.
std::size_t kw::filter::ReadCodedData(IStream* stream, std::uint8_t* buffer, std::size_t size) {
  ULONG read = 0;
  const auto request = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
  if (FAILED(stream->Read(buffer, request, &read))) return 0;
  return std::min<std::size_t>(read, size);
}

std::size_t myCCITTG4Dec::ReadData(std::uint8_t* buffer, std::size_t size) {
  return kw::filter::ReadCodedData(stream_, buffer, size);
}

bool myCCITTG4Dec::WriteChanges(const std::int32_t* positions, std::int32_t count) {
  // An odd last position is the width after a white run; a line of no pair stays clear.
  if (count >= 2) {
    const HRESULT hr = rows_.Add(output_, lines_, std::span(positions, static_cast<std::size_t>(count)));
    if (FAILED(hr)) {
      // Kept because the bool result cannot carry the HRESULT.
      rowError_ = hr;
      return false;
    }
  }
  // Clear lines count too, so later rows keep their place.
  ++lines_;
  if (!LineDone(lines_)) return false;
  return output_.Progress(lines_, height_);
}
