// The bit input of the CCITT decoders: bytes pulled through ReadData a buffer at a time, bits
// taken most significant first (or from every byte reversed, fill order 2). Past the end of the
// data the input reads as 0 bits; PastEnd() tells when a decoder has used such bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw::ccitt {

// The widest line the decoders take: their line arrays grow with the width.
inline constexpr std::int32_t kMaxLineWidth = 1 << 20;

// Fill order 2: the bits of every input byte are reversed before use.
inline constexpr int kFillOrderReversed = 2;

class CcittInput {
 public:
  CcittInput(const CcittInput&) = delete;
  CcittInput& operator=(const CcittInput&) = delete;
  virtual ~CcittInput() = default;

 protected:
  explicit CcittInput(std::size_t bufferSize) : buffer_(bufferSize) {}

  // Places up to `size` bytes of input in `buffer` and returns their number; 0 at the end of the
  // data. The base has no data.
  virtual std::size_t ReadData(std::uint8_t* buffer, std::size_t size);

  // Starts reading from the data's current position; the bit count starts at 0.
  void StartInput(bool reverseBits);
  // Starts again from the data's current position (after the caller moved it), keeping the fill
  // order.
  void RestartInput() { StartInput(reverseBits_); }

  // The next `count` bits (1..32) as the low bits of the result, without taking them.
  std::uint32_t Peek(int count) {
    if (available_ < count) Refill();
    return static_cast<std::uint32_t>(bits_ >> (64 - count));
  }
  // Takes `count` bits (at most the number just peeked).
  void Skip(int count) {
    bits_ <<= count;
    available_ -= count;
  }
  // Takes 0 bits up to and including the next 1 bit; false when the data ends first.
  bool SkipPastNextOne();

  // Bits taken since the input was started.
  std::uint64_t BitsTaken() const { return loaded_ - static_cast<std::uint64_t>(available_); }
  // Bits past the end of the data have been taken.
  bool PastEnd() const { return BitsTaken() > dataBits_; }

 private:
  void Refill();
  bool FillBuffer();

  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool reverseBits_ = false;
  bool ended_ = false;
  std::uint64_t bits_ = 0;      // the next bits, left-aligned
  int available_ = 0;           // valid bits in bits_
  std::uint64_t loaded_ = 0;    // bits moved into bits_, 0 bits past the end included
  std::uint64_t dataBits_ = 0;  // bits the data delivered
};

}  // namespace kw::ccitt
