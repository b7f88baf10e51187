// Fields of file headers and records in either byte order, read from and written to bytes at any
// alignment, and appended to byte strings.
#pragma once

#include <cstdint>
#include <string>

namespace kw {

inline std::uint16_t LoadU16LE(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  // The bytes are promoted to int for the shift, so the cast narrows the result back to 16 bits.
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint16_t LoadU16BE(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
inline std::uint32_t LoadU32LE(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  // Each byte is widened to 32 unsigned bits before its shift; as a promoted int, a top byte of
  // 0x80 or more would be shifted into the sign bit.
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}
inline std::uint32_t LoadU32BE(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

inline void StoreU16LE(void* p, std::uint16_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32LE(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  // The low byte goes first: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreU32BE(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  // The shifts run 24, 16, 8, 0, so 0x11223344 is stored as 11 22 33 44.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void AppendU32LE(std::string& bytes, std::uint32_t v) {
  // The string grows first, because growing may move its buffer; the address of the four new bytes
  // is taken only afterwards.
  bytes.append(4, '\0');
  StoreU32LE(bytes.data() + bytes.size() - 4, v);
}
inline void AppendU32BE(std::string& bytes, std::uint32_t v) {
  bytes.append(4, '\0');
  StoreU32BE(bytes.data() + bytes.size() - 4, v);
}

}  // namespace kw
