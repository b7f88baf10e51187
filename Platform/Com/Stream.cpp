/*
 * Implements IStream twice, over a POSIX file descriptor and over a byte vector. The Create
 * functions set the out parameter to null before doing any work, build the object and hand its
 * reference to the caller. Both streams share the seek arithmetic, the piecewise CopyTo and the
 * fixed answers of StreamBase, but differ in where the position lives: the kernel keeps it for a
 * file, position_ for memory. Reads, writes and seeks move that one position, so their order
 * matters. No method here takes a lock.
 */
#include "Platform/Com/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "Platform/Com/ComObject.h"
#include "Platform/Com/Runtime.h"
#include "Platform/System/Time.h"
#include "Platform/System/Utf.h"

namespace kw {

namespace {

// Memory streams stop growing here; a larger write or SetSize fails with STG_E_MEDIUMFULL.
constexpr ULONGLONG kMaxMemoryStreamSize = 0xFFFFFFFFull;

FILETIME ToFileTime(const timespec& t) {
  const std::uint64_t ticks = FileTimeFromTimespec(t);
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The new position of a seek, or false when it lies before the start or overflows.
bool SeekTarget(ULONGLONG current, ULONGLONG end, LARGE_INTEGER move, DWORD origin, ULONGLONG& target) {
  // With current 100, a move of -30 from STREAM_SEEK_CUR gives 70; with end 50, a move of -60 from
  // STREAM_SEEK_END gives -10 and is refused. A position past the end is allowed, and target stays
  // untouched on failure.
  LONGLONG base = 0;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(current); break;
    case STREAM_SEEK_END: base = static_cast<LONGLONG>(end); break;
    default: return false;
  }
  LONGLONG result = 0;
  if (__builtin_add_overflow(base, move.QuadPart, &result) || result < 0) return false;
  target = static_cast<ULONGLONG>(result);
  return true;
}

// IStream::CopyTo in pieces through Read and Write.
HRESULT CopyStream(IStream* source, IStream* target, ULONGLONG size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  std::vector<BYTE> buffer(64 * 1024);
  ULONGLONG totalRead = 0, totalWritten = 0;
  HRESULT hr = S_OK;
  // For 150000 bytes the pieces are 65536, 65536 and 18928. A size beyond the end of the source is
  // no error: a read of 0 bytes ends the loop with S_OK.
  while (totalRead < size) {
    const ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(buffer.size(), size - totalRead));
    ULONG got = 0;
    hr = source->Read(buffer.data(), want, &got);
    if (FAILED(hr) || got == 0) break;
    totalRead += got;
    ULONG put = 0;
    hr = target->Write(buffer.data(), got, &put);
    // Added before the failure check, so bytes stored by a write that then failed are still
    // reported.
    totalWritten += put;
    if (FAILED(hr)) break;
  }
  if (read != nullptr) read->QuadPart = totalRead;
  if (written != nullptr) written->QuadPart = totalWritten;
  return FAILED(hr) ? hr : S_OK;
}

LPOLESTR CopyName(const std::u16string& name) {
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
  return copy;
}

// What the file and memory streams share. Writes take effect at once (there is nothing to
// commit or revert), regions cannot be locked and streams cannot be cloned.
template <class Derived>
class StreamBase : public ComObject<Derived, IStream> {
 public:
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return CopyStream(this, target, size.QuadPart, read, written);
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Clone(IStream** clone) override {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
  }
};

class FileStream final : public StreamBase<FileStream> {
 public:
  // Takes ownership of fd, which the destructor closes. mode is kept whole for Stat, while its two
  // low bits decide whether Read, Write and SetSize are allowed.
  FileStream(int fd, DWORD mode, std::u16string name) : fd_(fd), mode_(mode), name_(std::move(name)) {}
  ~FileStream() override { ::close(fd_); }

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (read != nullptr) *read = 0;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    if ((mode_ & 3) == STGM_WRITE) return STG_E_ACCESSDENIED;
    ULONG done = 0;
    // read() may return less than asked before the end of the file, so the loop goes on until the
    // request is filled or 0 marks the end. The caller's count is updated after each piece, so it
    // is right even when a later piece fails.
    while (done < size) {
      const ssize_t n = ::read(fd_, static_cast<BYTE*>(buffer) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ReadError(errno);
      if (n == 0) break;
      done += static_cast<ULONG>(n);
      if (read != nullptr) *read = done;
    }
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    if ((mode_ & 3) == STGM_READ) return STG_E_ACCESSDENIED;
    ULONG done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, static_cast<const BYTE*>(buffer) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return WriteError(errno);
      done += static_cast<ULONG>(n);
      if (written != nullptr) *written = done;
    }
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // The target is computed here and not by lseek, so both streams follow the same rules for
    // origins and overflow. The size is read afresh because the file may have grown or shrunk
    // since the last call.
    const off_t current = ::lseek(fd_, 0, SEEK_CUR);
    struct stat st;
    if (current < 0 || ::fstat(fd_, &st) != 0) return HresultFromErrno(errno);
    ULONGLONG target = 0;
    if (!SeekTarget(static_cast<ULONGLONG>(current), static_cast<ULONGLONG>(st.st_size), move, origin, target) ||
        target > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max()))
      return STG_E_INVALIDFUNCTION;
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return HresultFromErrno(errno);
    if (position != nullptr) position->QuadPart = target;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if ((mode_ & 3) == STGM_READ) return STG_E_ACCESSDENIED;
    if (size.QuadPart > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max())) return STG_E_INVALIDFUNCTION;
    // ftruncate leaves the file position where it is and fills any growth with zeros.
    if (::ftruncate(fd_, static_cast<off_t>(size.QuadPart)) != 0) return WriteError(errno);
    return S_OK;
  }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return HresultFromErrno(errno);
    std::memset(stat, 0, sizeof *stat);
    // The name is allocated before the other fields are set, so running out of memory returns a
    // zeroed struct with nothing to free.
    if (flags != STATFLAG_NONAME) {
      stat->pwcsName = CopyName(name_);
      if (stat->pwcsName == nullptr) return E_OUTOFMEMORY;
    }
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
    stat->mtime = ToFileTime(st.st_mtim);
    stat->ctime = ToFileTime(st.st_ctim);
    stat->atime = ToFileTime(st.st_atim);
    stat->grfMode = mode_;
    return S_OK;
  }

 private:
  // HresultFromErrno cannot tell reads from writes and maps EIO to a read fault, so these two
  // helpers pick the storage code that fits the operation.
  static HRESULT ReadError(int error) { return error == EIO ? STG_E_READFAULT : HresultFromErrno(error); }
  static HRESULT WriteError(int error) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) return STG_E_MEDIUMFULL;
    return error == EIO ? STG_E_WRITEFAULT : HresultFromErrno(error);
  }

  int fd_;
  DWORD mode_;
  std::u16string name_;
};

class MemoryStream final : public StreamBase<MemoryStream> {
 public:
  explicit MemoryStream(std::vector<BYTE> data) : data_(std::move(data)) {}

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (read != nullptr) *read = 0;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    // A seek may have left the position past the end, where the plain subtraction would wrap. Such
    // a read gives 0 bytes and S_OK.
    const ULONGLONG available = position_ < data_.size() ? data_.size() - position_ : 0;
    const auto n = static_cast<ULONG>(std::min<ULONGLONG>(size, available));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = n;
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    if (size == 0) return S_OK;
    // Writing past the end grows the vector first and zeros fill the gap: with 10 bytes and
    // position 15, writing 5 bytes gives size 20, with bytes 10 to 14 zero. If growing fails,
    // neither the data nor the position changes.
    const ULONGLONG end = position_ + size;
    if (end > data_.size()) {
      const HRESULT hr = Resize(end);
      if (FAILED(hr)) return hr;
    }
    std::memcpy(data_.data() + position_, buffer, size);
    position_ = end;
    if (written != nullptr) *written = size;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    ULONGLONG target = 0;
    if (!SeekTarget(position_, data_.size(), move, origin, target)) return STG_E_INVALIDFUNCTION;
    position_ = target;
    if (position != nullptr) position->QuadPart = target;
    return S_OK;
  }

  // Shrinking leaves position_ alone, so it may then lie past the end; Read and Write both handle
  // that.
  HRESULT SetSize(ULARGE_INTEGER size) override { return Resize(size.QuadPart); }

  HRESULT Stat(STATSTG* stat, DWORD /*flags*/) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_.size();
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }

 private:
  HRESULT Resize(ULONGLONG size) {
    if (size > kMaxMemoryStreamSize) return STG_E_MEDIUMFULL;
    try {
      data_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  std::vector<BYTE> data_;
  ULONGLONG position_ = 0;
};

}  // namespace

HRESULT CreateStreamOnFile(const std::string& path, DWORD mode, IStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  int flags = O_CLOEXEC;
  switch (mode & 3) {
    case STGM_READ: flags |= O_RDONLY; break;
    case STGM_WRITE: flags |= O_WRONLY; break;
    case STGM_READWRITE: flags |= O_RDWR; break;
    default: return STG_E_INVALIDFLAG;
  }
  if (mode & STGM_CREATE) {
    // STGM_CREATE also truncates, which needs write access, so it is refused together with
    // STGM_READ.
    if ((mode & 3) == STGM_READ) return STG_E_INVALIDFLAG;
    flags |= O_CREAT | O_TRUNC;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return HresultFromErrno(errno);
  struct stat st;
  // open() can succeed on a directory or a device, so whatever is not a regular file is turned
  // away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  ComPtr<FileStream> object = MakeComObject<FileStream>(fd, mode, Utf8ToUtf16(path));
  // Until the object exists the descriptor belongs to this function. Afterwards the stream's
  // destructor closes it, and closing it here too would be a double close.
  if (!object) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  *stream = object.Detach();
  return S_OK;
}

HRESULT CreateMemoryStream(IStream** stream) { return CreateMemoryStream({}, stream); }

HRESULT CreateMemoryStream(std::span<const BYTE> data, IStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  if (data.size() > kMaxMemoryStreamSize) return STG_E_MEDIUMFULL;
  ComPtr<MemoryStream> object;
  try {
    // Building the vector can throw, while callers expect an HRESULT. A null object is the other
    // form an allocation failure can take, hence the second check below.
    object = MakeComObject<MemoryStream>(std::vector<BYTE>(data.begin(), data.end()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!object) return E_OUTOFMEMORY;
  *stream = object.Detach();
  return S_OK;
}

}  // namespace kw
