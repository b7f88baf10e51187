// Reading little-endian fields from a record held in memory. Every read is checked against the
// end of the record: a field that does not fit fails and leaves the cursor where it was.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace kw::vc5 {

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes, std::size_t position = 0)
      : bytes_(bytes), position_(position) {}

  std::size_t Position() const { return position_; }
  bool Seek(std::size_t position) {
    if (position > bytes_.size()) return false;
    position_ = position;
    return true;
  }
  bool Skip(std::size_t count) {
    if (Remaining() < count) return false;
    position_ += count;
    return true;
  }
  std::size_t Remaining() const { return bytes_.size() - position_; }

  bool U8(std::uint8_t& value) { return Little(value); }
  bool U16(std::uint16_t& value) { return Little(value); }
  bool U32(std::uint32_t& value) { return Little(value); }
  bool I32(std::int32_t& value) {
    std::uint32_t bits = 0;
    if (!U32(bits)) return false;
    value = static_cast<std::int32_t>(bits);
    return true;
  }
  bool F32(float& value) {
    std::uint32_t bits = 0;
    if (!U32(bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }
  bool F64(double& value) {
    std::uint64_t bits = 0;
    if (!Little(bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }
  // `count` bytes as text.
  bool Text(std::size_t count, std::string& text) {
    if (Remaining() < count) return false;
    text.assign(reinterpret_cast<const char*>(bytes_.data() + position_), count);
    position_ += count;
    return true;
  }
  // A text behind its length: one byte, or a 16-bit number.
  bool ShortText(std::string& text) {
    std::uint8_t length = 0;
    const std::size_t start = position_;
    if (U8(length) && Text(length, text)) return true;
    position_ = start;
    return false;
  }
  bool LongText(std::string& text) {
    std::uint16_t length = 0;
    const std::size_t start = position_;
    if (U16(length) && Text(length, text)) return true;
    position_ = start;
    return false;
  }

 private:
  template <class T>
  bool Little(T& value) {
    if (Remaining() < sizeof(T)) return false;
    T result = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      result |= static_cast<T>(static_cast<T>(bytes_[position_ + i]) << (8 * i));
    }
    value = result;
    position_ += sizeof(T);
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_;
};

}  // namespace kw::vc5
