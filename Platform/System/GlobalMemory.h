// Movable global memory blocks (GlobalAlloc and its companions), the way the engine's callers hand
// a packed DIB to it by a handle that passes as a 32-bit integer. Handles are small numbers that
// fit in 31 bits; any thread may use them.
#pragma once

#include <cstdint>

#include "Platform/Com/Types.h"

struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A block of `bytes` bytes (zeroed with GMEM_ZEROINIT); null when memory is short or the handle
// table is full. A block of 0 bytes cannot be had.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's memory (the same address until it is freed); null for a handle that is not live.
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
// The block's size in bytes; 0 for a handle that is not live.
SIZE_T GlobalSize(HGLOBAL memory);
// Frees the block: null on success, the handle for one that is not live.
HGLOBAL GlobalFree(HGLOBAL memory);

namespace kw {

// A handle as the 32-bit integer that crosses the engine's interfaces, and back.
inline LONG GlobalHandleValue(HGLOBAL memory) { return LONG(reinterpret_cast<std::uintptr_t>(memory)); }
inline HGLOBAL GlobalHandleFrom(LONG value) {
  return reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(static_cast<ULONG>(value)));
}

// Owns a global memory block and frees it when it goes.
class GlobalBlock {
 public:
  GlobalBlock() = default;
  explicit GlobalBlock(HGLOBAL memory) : memory_(memory) {}
  GlobalBlock(GlobalBlock&& other) noexcept : memory_(other.memory_) { other.memory_ = nullptr; }
  GlobalBlock& operator=(GlobalBlock&& other) noexcept {
    if (this != &other) {
      if (memory_ != nullptr) GlobalFree(memory_);
      memory_ = other.memory_;
      other.memory_ = nullptr;
    }
    return *this;
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  ~GlobalBlock() {
    if (memory_ != nullptr) GlobalFree(memory_);
  }

  HGLOBAL get() const { return memory_; }
  explicit operator bool() const { return memory_ != nullptr; }

 private:
  HGLOBAL memory_ = nullptr;
};

}  // namespace kw
