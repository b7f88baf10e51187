/*
 * Feeds the decoders a 64-bit window of the code stream, loading it a byte at a time from a buffer
 * that ReadData fills, and pads with 0 bits after the data ends.
 */
#include "Filters/Raster/Ccitt/CcittInput.h"

#include <algorithm>
#include <array>
#include <bit>

namespace kw::ccitt {

namespace {

constexpr std::array<std::uint8_t, 256> kReversed = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
    table[i] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

}  // namespace

std::size_t CcittInput::ReadData(std::uint8_t* /*buffer*/, std::size_t /*size*/) { return 0; }

void CcittInput::StartInput(bool reverseBits) {
  reverseBits_ = reverseBits;
  position_ = filled_ = 0;
  ended_ = false;
  bits_ = 0;
  available_ = 0;
  loaded_ = dataBits_ = 0;
}

bool CcittInput::FillBuffer() {
  position_ = 0;
  // While ended_ is set, ReadData is not called again and the window gets zeros.
  filled_ = ended_ || buffer_.empty() ? 0 : std::min(ReadData(buffer_.data(), buffer_.size()), buffer_.size());
  if (filled_ == 0) {
    ended_ = true;
    return false;
  }
  if (reverseBits_) {
    for (std::size_t i = 0; i < filled_; ++i) buffer_[i] = kReversed[buffer_[i]];
  }
  dataBits_ += std::uint64_t{filled_} * 8;
  return true;
}

void CcittInput::Refill() {
  while (available_ <= 56) {
    std::uint64_t byte = 0;  // past the end: 0 bits
    if (position_ < filled_ || FillBuffer()) byte = buffer_[position_++];
    // The next bit to read is the top one: with 10 bits held, the new byte shifts by 46 to sit
    // right below them.
    bits_ |= byte << (56 - available_);
    available_ += 8;
    loaded_ += 8;
  }
}

bool CcittInput::SkipPastNextOne() {
  for (;;) {
    const std::uint32_t next = Peek(32);
    if (next != 0) {
      // The 1 goes too: 11 leading zeros mean 12 bits skipped.
      Skip(std::countl_zero(next) + 1);
      return !PastEnd();
    }
    Skip(32);
    if (PastEnd()) return false;
  }
}

}  // namespace kw::ccitt
