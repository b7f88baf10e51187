#include "Platform/System/FileBackedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Platform/System/UniqueFd.h"

namespace kw {
namespace {

// A new file of `folder` without a name: O_TMPFILE, or a name removed at once where the file
// system has no unnamed files.
Result<UniqueFd> UnnamedFile(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return LastError();
  std::string name = folder + "/kwmXXXXXX";
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return LastError();
  ::unlink(name.c_str());
  return fd;
}

}  // namespace

Result<FileBackedMemory> FileBackedMemory::Create(std::size_t size, const std::string& folder) {
  if (size == 0 || size > std::size_t(INT64_MAX)) return ErrnoError(EINVAL);
  Result<UniqueFd> fd = UnnamedFile(folder.empty() ? "." : folder);
  if (!fd) return fd.error();
  // posix_fallocate returns its error rather than setting errno.
  if (const int failed = ::posix_fallocate(fd->get(), 0, off_t(size)); failed != 0) return ErrnoError(failed);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0);
  if (mapped == MAP_FAILED) return LastError();
  return FileBackedMemory(static_cast<std::uint8_t*>(mapped), size);
}

FileBackedMemory::FileBackedMemory(FileBackedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileBackedMemory& FileBackedMemory::operator=(FileBackedMemory&& other) noexcept {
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
