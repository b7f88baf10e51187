// A decoder of bilevel images coded by ITU-T T.6 (two-dimensional coding without EOL codes, ended
// by EOFB). It pulls its input through ReadData, 1024 bytes at a time, and hands every decoded
// line either as a packed row (WriteRow) or as its changing elements (WriteChanges). A derived
// class overrides those three; one that reads its image in independent pieces (strips) calls
// Reset from WriteChanges after moving its input to the next piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Filters/Raster/Ccitt/CcittInput.h"

class CCITTG4Dec : public kw::ccitt::CcittInput {
 public:
  // How lines are handed over.
  enum OutputMode { kPackedRows = 0, kChangingElements = 1 };

  enum class Result {
    kComplete,    // every line was decoded
    kEndOfBlock,  // an EOFB came before the last line; the other lines are white
    kEndOfData,   // the data ended inside the image
    kCorrupt,     // a code that the image cannot hold (a line of more changes than pixels)
    kStopped,     // WriteRow or WriteChanges asked to stop
    kOutOfMemory,
    kBadSize,  // width or height below 1, or a width above kMaxLineWidth
  };

  static constexpr std::size_t kInputBufferBytes = 1024;

  CCITTG4Dec() : CcittInput(kInputBufferBytes) {}

  // Decodes `height` lines of `width` pixels from the input's current position; fillOrder 2
  // reverses the bits of every input byte. Runs once per object.
  Result Decode(std::int32_t width, std::int32_t height, int mode, int fillOrder);

 protected:
  // A packed row: `width` pixels, 1 = black, from the most significant bit of each byte.
  // Returns true to go on.
  virtual bool WriteRow(const std::uint8_t* row, std::int32_t width);
  // The changing elements of a line, in increasing order: odd entries (counted from 1) are where
  // a black run starts, even ones where it ends; a line ending in black ends with the width.
  // Returns true to go on.
  virtual bool WriteChanges(const std::int32_t* positions, std::int32_t count);

  // From WriteChanges: the next line starts a new code stream at the input's current position,
  // decoded against an all-white line.
  void Reset();

  // Bits of the code stream taken since Decode or the last Reset, up to the end of the line just
  // delivered.
  std::uint64_t BitsTaken() const { return CcittInput::BitsTaken(); }

 private:
  enum class LineEnd { kDone, kEndOfBlock, kEndOfData, kCorrupt };

  LineEnd DecodeLine();
  // A run length of the colour (0 white, 1 black): make-up codes and the terminating code.
  std::int32_t ReadRun(int color);
  void PaintRow();

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  int mode_ = kChangingElements;
  // Reference and coding line: entry 0 is -1, then the changing elements, then the width
  // repeated as the end marks of the reference line.
  std::vector<std::int32_t> reference_;
  std::vector<std::int32_t> coding_;
  std::int32_t referenceCount_ = 0;
  std::int32_t codingCount_ = 0;
  std::int32_t maxChanges_ = 0;
  std::vector<std::uint8_t> row_;
};
