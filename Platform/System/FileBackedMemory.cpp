/*
 * Provides memory backed by a nameless file. Creation makes the file, reserves its blocks and then
 * maps it shared; each step returns its error at once. The object then owns just the mapping,
 * which moves hand over and the destructor removes.
 */
#include "Platform/System/FileBackedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Platform/System/TempFile.h"

namespace kw {

Result<FileBackedMemory> FileBackedMemory::Create(std::size_t size, const std::string& folder) {
  // mmap refuses a length of zero, and the upper bound keeps the size from turning negative as a
  // signed file offset.
  if (size == 0 || size > std::size_t(INT64_MAX)) return ErrnoError(EINVAL);
  Result<UniqueFd> fd = CreateUnnamedFile(folder);
  if (!fd) return fd.error();
  // posix_fallocate returns its error rather than setting errno.
  if (const int failed = ::posix_fallocate(fd->get(), 0, off_t(size)); failed != 0) return ErrnoError(failed);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0);
  if (mapped == MAP_FAILED) return LastError();
  // The descriptor is not kept: a mapping holds its own reference to the file.
  return FileBackedMemory(static_cast<std::uint8_t*>(mapped), size);
}

FileBackedMemory::FileBackedMemory(FileBackedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileBackedMemory& FileBackedMemory::operator=(FileBackedMemory&& other) noexcept {
  // Without this test a self-move would unmap the memory it is about to keep.
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileBackedMemory::~FileBackedMemory() { Unmap(); }

void FileBackedMemory::Unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

// A shared mapping's pages dropped with MADV_DONTNEED stay in the file (the page cache), unlike
// a private one's.
void FileBackedMemory::Release() const {
  if (data_ != nullptr) ::madvise(data_, size_, MADV_DONTNEED);
}

}  // namespace kw
