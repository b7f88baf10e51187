/*
 * Implements global memory blocks as heap memory listed in one process-wide table under small
 * numbers. The handle is such a number cast to a pointer type and must not be dereferenced;
 * callers get the address by locking. A mutex guards the table, not the contents of the blocks.
 * Locks are not counted, so freeing a block ends it whether or not it was unlocked.
 */
#include "Platform/System/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
  void* memory;
  SIZE_T size;
};

// Handles from 1 up; a freed handle is not given out again until the numbers wrap.
struct BlockTable {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, Block> blocks;
  std::uint32_t next = 1;
};

BlockTable& Table() {
  static BlockTable* table = new BlockTable;  // lives as long as the process
  return *table;
}

std::uint32_t Number(HGLOBAL memory) { return std::uint32_t(reinterpret_cast<std::uintptr_t>(memory)); }

constexpr std::uint32_t kMaxHandle = 0x7FFFFFFF;

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes == 0) return nullptr;
  // Only the zeroing flag has an effect; fixed and movable blocks are allocated alike.
  void* memory = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
  if (memory == nullptr) return nullptr;
  BlockTable& table = Table();
  const std::lock_guard lock(table.mutex);
  // The cap leaves numbers unused, which guarantees that the search below ends.
  if (table.blocks.size() >= kMaxHandle - 1) {
    std::free(memory);
    return nullptr;
  }
  while (table.blocks.contains(table.next)) table.next = table.next >= kMaxHandle ? 1 : table.next + 1;
  const std::uint32_t handle = table.next;
  // Numbering wraps from 0x7FFFFFFF to 1, since 0 would be the null handle.
  table.next = handle >= kMaxHandle ? 1 : handle + 1;
  try {
    table.blocks.emplace(handle, Block{memory, bytes});
  } catch (const std::bad_alloc&) {
    // The table does not own the memory until the insertion succeeds, so it is freed here.
    std::free(memory);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(std::uintptr_t{handle});
}

void* GlobalLock(HGLOBAL memory) {
  BlockTable& table = Table();
  const std::lock_guard lock(table.mutex);
  const auto found = table.blocks.find(Number(memory));
  return found == table.blocks.end() ? nullptr : found->second.memory;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  BlockTable& table = Table();
  const std::lock_guard lock(table.mutex);
  return table.blocks.contains(Number(memory)) ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  BlockTable& table = Table();
  const std::lock_guard lock(table.mutex);
  const auto found = table.blocks.find(Number(memory));
  return found == table.blocks.end() ? 0 : found->second.size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  void* freed = nullptr;
  {
    BlockTable& table = Table();
    const std::lock_guard lock(table.mutex);
    const auto found = table.blocks.find(Number(memory));
    // Null takes this path too, as number 0 is never in the table, and is returned as null.
    if (found == table.blocks.end()) return memory;
    freed = found->second.memory;
    table.blocks.erase(found);
  }
  // The entry is already gone, so the memory can be freed without holding up other threads at the
  // mutex.
  std::free(freed);
  return nullptr;
}
