// Memory kept in an unnamed temporary file rather than in the process: zero-filled, mapped for
// reading and writing, its blocks reserved on disk when it is made (so a full disk fails the
// creation, not a later write). Release() hands the pages back to the kernel, which keeps them in
// the file and reads them in again when they are next touched: a process can hold many large
// pictures this way while only the one in use counts towards its resident memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/System/Result.h"

namespace kw {

class FileBackedMemory {
 public:
  // `size` bytes (from 1) in a file of `folder` that has no name and goes with the mapping.
  static Result<FileBackedMemory> Create(std::size_t size, const std::string& folder);

  FileBackedMemory() = default;
  FileBackedMemory(FileBackedMemory&& other) noexcept;
  FileBackedMemory& operator=(FileBackedMemory&& other) noexcept;
  FileBackedMemory(const FileBackedMemory&) = delete;
  FileBackedMemory& operator=(const FileBackedMemory&) = delete;
  ~FileBackedMemory();

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Drops the pages from this process's memory; their contents stay and come back when read.
  void Release() const;

 private:
  FileBackedMemory(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void Unmap();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kw
