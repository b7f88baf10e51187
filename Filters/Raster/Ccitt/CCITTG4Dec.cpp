#include "Filters/Raster/Ccitt/CCITTG4Dec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Filters/Raster/Ccitt/CcittCodes.h"

using kw::ccitt::ModeCode;

namespace {

// A line holds at most this many changes more than pixels (valid lines have at most one more).
constexpr std::int32_t kSpareChanges = 20;
// The width repeated after the changes of the reference line, where b1 and b2 are looked for
// once its changes are used up.
constexpr std::int32_t kEndMarks = 5;

}  // namespace

bool CCITTG4Dec::WriteRow(const std::uint8_t* /*row*/, std::int32_t /*width*/) { return true; }

bool CCITTG4Dec::WriteChanges(const std::int32_t* /*positions*/, std::int32_t /*count*/) { return true; }

void CCITTG4Dec::Reset() {
  codingCount_ = 0;
  RestartInput();
}

CCITTG4Dec::Result CCITTG4Dec::Decode(std::int32_t width, std::int32_t height, int mode, int fillOrder) {
  if (width < 1 || height < 1 || width > kw::ccitt::kMaxLineWidth) return Result::kBadSize;
  width_ = width;
  height_ = height;
  mode_ = mode;
  maxChanges_ = width + kSpareChanges;
  const std::size_t lineEntries = static_cast<std::size_t>(maxChanges_) + 1 + kEndMarks;
  try {
    reference_.assign(lineEntries, width);
    coding_.assign(lineEntries, width);
    if (mode_ == kPackedRows) row_.assign((static_cast<std::size_t>(width) + 7) / 8, 0);
  } catch (const std::bad_alloc&) {
    return Result::kOutOfMemory;
  }
  reference_[0] = coding_[0] = -1;
  referenceCount_ = 0;
  StartInput(fillOrder == kw::ccitt::kFillOrderReversed);

  for (std::int32_t line = 0; line < height_; ++line) {
    codingCount_ = 0;
    switch (DecodeLine()) {
      case LineEnd::kDone: break;
      case LineEnd::kEndOfBlock: return Result::kEndOfBlock;
      case LineEnd::kEndOfData: return Result::kEndOfData;
      case LineEnd::kCorrupt: return Result::kCorrupt;
    }
    bool goOn = true;
    if (mode_ == kPackedRows) {
      PaintRow();
      goOn = WriteRow(row_.data(), width_);
    } else {
      goOn = WriteChanges(coding_.data() + 1, codingCount_);
    }
    if (!goOn) return Result::kStopped;
    // The line (emptied by a Reset) becomes the reference of the next one.
    std::fill_n(coding_.begin() + codingCount_ + 1, kEndMarks, width_);
    reference_.swap(coding_);
    referenceCount_ = codingCount_;
  }
  return Result::kComplete;
}

CCITTG4Dec::LineEnd CCITTG4Dec::DecodeLine() {
  const auto& modes = kw::ccitt::ModeCodes();
  const std::int32_t* reference = reference_.data();
  std::int32_t* changes = coding_.data() + 1;
  const std::int32_t width = width_;
  std::int32_t count = 0;
  std::int32_t a0 = 0;
  int color = 0;  // of the run at a0: 0 white, 1 black
  // Index of b1 in the reference line: odd while the colour is white, even while black. The
  // reference line is ordered and ends with the width repeated, so b1 and b2 = reference[k + 1]
  // stay inside it.
  std::int32_t k = 1;

  while (a0 < width) {
    const kw::ccitt::ModeEntry code = modes[Peek(kw::ccitt::kModeCodeBits)];
    Skip(code.bits);
    if (PastEnd()) return LineEnd::kEndOfData;
    switch (code.mode) {
      case ModeCode::kPass:
        a0 = reference[k + 1];
        k += 2;
        break;
      case ModeCode::kHorizontal: {
        if (count + 2 > maxChanges_) return LineEnd::kCorrupt;
        const std::int32_t first = ReadRun(color);
        const std::int32_t second = ReadRun(color ^ 1);
        const std::int32_t a1 = std::min(a0 + first, width);
        a0 = std::min(a1 + second, width);
        changes[count++] = a1;
        changes[count++] = a0;
        break;
      }
      case ModeCode::kEndOfBlock: return LineEnd::kEndOfBlock;
      default: {  // vertical: a1 within three pixels of b1
        if (count + 1 > maxChanges_) return LineEnd::kCorrupt;
        // a1 lies right of a0 and inside the line in valid data; other data is held there.
        a0 = std::clamp(reference[k] + kw::ccitt::VerticalOffset(code.mode), a0, width);
        changes[count++] = a0;
        color ^= 1;
        --k;  // b1 of the other colour is the element before the old b1 or after it
        break;
      }
    }
    while (reference[k] <= a0 && reference[k] < width) k += 2;
  }
  if (PastEnd()) return LineEnd::kEndOfData;
  codingCount_ = count;
  return LineEnd::kDone;
}

std::int32_t CCITTG4Dec::ReadRun(int color) {
  std::int32_t run = 0;
  for (;;) {
    const kw::ccitt::RunCode code = color == 0 ? kw::ccitt::WhiteCodes()[Peek(kw::ccitt::kWhiteCodeBits)]
                                               : kw::ccitt::BlackCodes()[Peek(kw::ccitt::kBlackCodeBits)];
    if (code.bits == 0) {  // eight 0 bits, which start no run-length code: a run of 0
      Skip(8);
      return run;
    }
    Skip(code.bits);
    run = std::min(run + code.run, kw::ccitt::kMaxLineWidth);
    if (code.run < kw::ccitt::kFirstMakeUpRun) return run;
  }
}

void CCITTG4Dec::PaintRow() {
  std::uint8_t* row = row_.data();
  std::memset(row, 0, row_.size());
  const std::int32_t* changes = coding_.data() + 1;
  for (std::int32_t i = 0; i < codingCount_; i += 2) {
    const std::int32_t start = changes[i];
    const std::int32_t end = i + 1 < codingCount_ ? changes[i + 1] : width_;
    if (start >= end) continue;
    const std::int32_t firstByte = start >> 3;
    const std::int32_t lastByte = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFF >> (start & 7));
    const auto tail = static_cast<std::uint8_t>(0xFF << (7 - ((end - 1) & 7)));
    if (firstByte == lastByte) {
      row[firstByte] |= head & tail;
    } else {
      row[firstByte] |= head;
      std::memset(row + firstByte + 1, 0xFF, static_cast<std::size_t>(lastByte - firstByte - 1));
      row[lastByte] |= tail;
    }
  }
}
