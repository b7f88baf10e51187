// A decoder of bilevel images coded by ITU-T T.4 in one dimension: every line is a sequence of
// white and black run lengths ended by an EOL code. It pulls its input through ReadData, 2048
// bytes at a time, and hands every line over as its run list through WriteChanges. Lines end
// at an EOL, never at the width; the end of the data ends the last line when its runs reach the
// width. An EOL at the very start of the data, which T.4 puts before the first line, starts the
// first line. Uncompressed mode (the T.4 extension) is read; two-dimensional coding is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Filters/Raster/Ccitt/CcittInput.h"

class CCITTG3Dec : public kw::ccitt::CcittInput {
 public:
  enum class Result {
    kComplete,   // every line was decoded
    kEndOfData,  // the data ended before the last line
    kStopped,    // WriteChanges asked to stop
    kOutOfMemory,
    kBadSize,  // width or height below 1, or a width above kMaxLineWidth
  };

  static constexpr std::size_t kInputBufferBytes = 2048;
  // Positions kept per line; further changes of a line are dropped.
  static constexpr std::int32_t kMaxLineChanges = 9497;

  CCITTG3Dec() : CcittInput(kInputBufferBytes) {}

  // Decodes `height` lines of `width` pixels from the input's current position; fillOrder 2
  // reverses the bits of every input byte.
  Result Decode(std::int32_t width, std::int32_t height, int fillOrder);

 protected:
  // One line: the positions where its runs end, alternately white and black from a white run
  // (so entries 0 and 1, 2 and 3 ... start and end a black run), each at most the width,
  // followed by the width three times. Returns true to go on.
  virtual bool WriteChanges(const std::int32_t* positions, std::int32_t count);

 private:
  enum class RunEnd { kRun, kEndOfLine, kUncompressed, kEndOfData };
  enum class LineEnd { kEndOfLine, kEndOfData };

  LineEnd DecodeLine(bool& emptyAtEol);
  RunEnd ReadRun(int color, std::int32_t& run);
  // Uncompressed mode up to its exit code (the line goes on) or an EOL (the line ends).
  RunEnd DecodeUncompressed(int& color);
  void Append(std::int32_t position);
  void AddPixels(int color, std::int32_t count);

  std::int32_t width_ = 0;
  std::vector<std::int32_t> line_;
  std::int32_t count_ = 0;
  std::int32_t position_ = 0;
};
