// The run-length codes of ITU-T T.4 (terminating codes 0-63, make-up codes 64-1728 and the
// extended make-up codes 1792-2560) and the mode codes of two-dimensional coding, as lookup
// tables indexed by the next bits of the input, most significant first.
#pragma once

#include <array>
#include <cstdint>

namespace kw::ccitt {

// A table entry: the run length of the code the index starts with, and the code's length in
// bits. Length 0: no run-length code starts so (only indexes whose first eight bits are all 0,
// the prefix of an EOL).
struct RunCode {
  std::int16_t run;
  std::uint8_t bits;
};

// Longest white and black codes; the tables are indexed by that many bits.
inline constexpr int kWhiteCodeBits = 12;
inline constexpr int kBlackCodeBits = 13;

using WhiteCodeTable = std::array<RunCode, std::size_t{1} << kWhiteCodeBits>;
using BlackCodeTable = std::array<RunCode, std::size_t{1} << kBlackCodeBits>;

const WhiteCodeTable& WhiteCodes();
const BlackCodeTable& BlackCodes();

// Runs of 64 and more are make-up codes, followed by further codes of the same run.
inline constexpr int kFirstMakeUpRun = 64;

// The codes of two-dimensional coding (T.4 2-D, T.6).
enum class ModeCode : std::int8_t {
  kVertical0,  // V0
  kVerticalR1,
  kVerticalR2,
  kVerticalR3,
  kVerticalL1,
  kVerticalL2,
  kVerticalL3,
  kPass,
  kHorizontal,
  kEndOfBlock,  // six 0 bits: the start of an EOL (EOFB) or of an extension code
};

struct ModeEntry {
  ModeCode mode;
  std::uint8_t bits;
};

// Indexed by the next seven bits (the longest mode code).
inline constexpr int kModeCodeBits = 7;
const std::array<ModeEntry, std::size_t{1} << kModeCodeBits>& ModeCodes();

// The offset a vertical mode code puts between a1 and b1.
constexpr int VerticalOffset(ModeCode mode) {
  switch (mode) {
    case ModeCode::kVerticalR1: return 1;
    case ModeCode::kVerticalR2: return 2;
    case ModeCode::kVerticalR3: return 3;
    case ModeCode::kVerticalL1: return -1;
    case ModeCode::kVerticalL2: return -2;
    case ModeCode::kVerticalL3: return -3;
    default: return 0;
  }
}

}  // namespace kw::ccitt
