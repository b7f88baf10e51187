#include "Filters/Raster/Ccitt/CCITTG3Dec.h"

#include <algorithm>
#include <bit>
#include <new>

#include "Filters/Raster/Ccitt/CcittCodes.h"

namespace {

constexpr int kWhite = 0;
constexpr int kBlack = 1;
constexpr std::uint32_t kEolCode = 1;                 // 000000000001
constexpr std::uint32_t kUncompressedExtension = 15;  // 000000001111
constexpr int kEndMarks = 3;

}  // namespace

bool CCITTG3Dec::WriteChanges(const std::int32_t* /*positions*/, std::int32_t /*count*/) { return true; }

CCITTG3Dec::Result CCITTG3Dec::Decode(std::int32_t width, std::int32_t height, int fillOrder) {
  if (width < 1 || height < 1 || width > kw::ccitt::kMaxLineWidth) return Result::kBadSize;
  width_ = width;
  try {
    line_.assign(kMaxLineChanges + kEndMarks, 0);
  } catch (const std::bad_alloc&) {
    return Result::kOutOfMemory;
  }
  StartInput(fillOrder == kw::ccitt::kFillOrderReversed);

  bool atStart = true;
  for (std::int32_t line = 0; line < height;) {
    bool emptyAtEol = false;
    const LineEnd end = DecodeLine(emptyAtEol);
    // T.4 data begins with an EOL: it opens the first line instead of ending an empty one.
    const bool leadingEol = atStart && end == LineEnd::kEndOfLine && emptyAtEol;
    atStart = false;
    if (leadingEol) continue;
    // A line that the end of the data cuts short of the width is lost with the rest.
    if (end == LineEnd::kEndOfData && (count_ == 0 || position_ < width_)) {
      return Result::kEndOfData;
    }
    std::fill_n(line_.begin() + count_, kEndMarks, width_);
    if (!WriteChanges(line_.data(), count_ + kEndMarks)) return Result::kStopped;
    ++line;
    if (end == LineEnd::kEndOfData) return line == height ? Result::kComplete : Result::kEndOfData;
  }
  return Result::kComplete;
}

CCITTG3Dec::LineEnd CCITTG3Dec::DecodeLine(bool& emptyAtEol) {
  count_ = 0;
  position_ = 0;
  int color = kWhite;
  bool first = true;
  for (;;) {
    std::int32_t run = 0;
    RunEnd end = ReadRun(color, run);
    if (end == RunEnd::kEndOfData) return LineEnd::kEndOfData;
    if (end == RunEnd::kEndOfLine) {
      emptyAtEol = first;
      return LineEnd::kEndOfLine;
    }
    first = false;
    position_ = std::min(position_ + run, width_);
    Append(position_);
    color ^= 1;
    if (end == RunEnd::kUncompressed) {
      end = DecodeUncompressed(color);
      if (end == RunEnd::kEndOfData) return LineEnd::kEndOfData;
      if (end == RunEnd::kEndOfLine) return LineEnd::kEndOfLine;
    }
  }
}

CCITTG3Dec::RunEnd CCITTG3Dec::ReadRun(int color, std::int32_t& run) {
  run = 0;
  for (;;) {
    const std::uint32_t next = Peek(kw::ccitt::kBlackCodeBits);
    if ((next >> (kw::ccitt::kBlackCodeBits - 8)) == 0) {  // eight 0 bits: no run-length code
      const std::uint32_t code = next >> (kw::ccitt::kBlackCodeBits - 12);
      if (code == 0) {  // fill bits before an EOL
        Skip(12);
        return SkipPastNextOne() ? RunEnd::kEndOfLine : RunEnd::kEndOfData;
      }
      if (code == kEolCode || code == kUncompressedExtension) {
        Skip(12);
        if (PastEnd()) return RunEnd::kEndOfData;
        run = 0;
        return code == kEolCode ? RunEnd::kEndOfLine : RunEnd::kUncompressed;
      }
      // Not a code of the colour: its longest code's bits are lost and the run is 0.
      Skip(color == kWhite ? kw::ccitt::kWhiteCodeBits : kw::ccitt::kBlackCodeBits);
      run = 0;
      return PastEnd() ? RunEnd::kEndOfData : RunEnd::kRun;
    }
    const kw::ccitt::RunCode code =
        color == kWhite ? kw::ccitt::WhiteCodes()[next >> (kw::ccitt::kBlackCodeBits - kw::ccitt::kWhiteCodeBits)]
                        : kw::ccitt::BlackCodes()[next];
    Skip(code.bits);
    if (PastEnd()) return RunEnd::kEndOfData;
    run = std::min(run + code.run, kw::ccitt::kMaxLineWidth);
    if (code.run < kw::ccitt::kFirstMakeUpRun) return RunEnd::kRun;
  }
}

CCITTG3Dec::RunEnd CCITTG3Dec::DecodeUncompressed(int& color) {
  for (;;) {
    const std::uint32_t next = Peek(12);
    const int zeros = next == 0 ? 12 : std::countl_zero(next) - 20;
    if (zeros <= 4) {  // 1, 01, 001, 0001, 00001: that many white pixels and one black
      Skip(zeros + 1);
      AddPixels(kWhite, zeros);
      AddPixels(kBlack, 1);
    } else if (zeros == 5) {  // 000001: five white pixels
      Skip(6);
      AddPixels(kWhite, 5);
    } else if (zeros <= 10) {
      // Exit code: 0000001 to 00000000001, with 0 to 4 white pixels, then the tag bit giving
      // the colour of the next run, which goes on in normal coding.
      Skip(zeros + 1);
      AddPixels(kWhite, zeros - 6);
      const int tag = static_cast<int>(Peek(1));
      Skip(1);
      if (PastEnd()) return RunEnd::kEndOfData;
      const int nextFromList = count_ % 2 == 1 ? kBlack : kWhite;
      if (tag != nextFromList) Append(position_);  // a run of 0 keeps the list's alternation
      color = tag;
      return RunEnd::kRun;
    } else {  // eleven 0 bits: an EOL
      Skip(11);
      return SkipPastNextOne() ? RunEnd::kEndOfLine : RunEnd::kEndOfData;
    }
    if (PastEnd()) return RunEnd::kEndOfData;
  }
}

void CCITTG3Dec::Append(std::int32_t position) {
  if (count_ < kMaxLineChanges) line_[count_++] = position;
}

void CCITTG3Dec::AddPixels(int color, std::int32_t count) {
  if (count <= 0) return;
  // The list ends with the end of a white run when its length is odd, of a black run when even.
  const bool extendsLast = count_ > 0 && (count_ % 2 == 1) == (color == kWhite);
  if (count_ == 0 && color == kBlack) Append(position_);  // a white run of 0 first
  position_ = std::min(position_ + count, width_);
  if (extendsLast && count_ < kMaxLineChanges) {
    line_[count_ - 1] = position_;
  } else {
    Append(position_);
  }
}
