// ISequentialStream and IStream, with a file stream and a memory stream.
#pragma once

#include <span>
#include <string>

#include "Platform/Com/Unknown.h"

inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_CREATE = 0x00001000;

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;

inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;
inline constexpr DWORD STGTY_LOCKBYTES = 3;

inline constexpr DWORD STGC_DEFAULT = 0;

struct STATSTG {
  LPOLESTR pwcsName;  // allocated with CoTaskMemAlloc; the caller frees it with CoTaskMemFree
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");

  // Reads up to `size` bytes; fewer (with S_OK) at the end of the data. `read` may be null.
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  // Writes all `size` bytes or fails (STG_E_MEDIUMFULL when the disk is full).
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};
inline constexpr IID IID_ISequentialStream = ISequentialStream::iid;

struct IStream : ISequentialStream {
  using Base = ISequentialStream;
  static constexpr IID iid = kw::MakeGuid("0000000C-0000-0000-C000-000000000046");

  // STG_E_INVALIDFUNCTION for an unknown origin or a position before the start.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  // STATFLAG_DEFAULT names a file stream by the path it was opened with (UTF-16); a memory
  // stream has no name.
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** clone) = 0;
};
using LPSTREAM = IStream*;
inline constexpr IID IID_IStream = IStream::iid;

namespace kw {

// Opens the file at path (UTF-8) as a stream. mode: STGM_READ, STGM_WRITE or STGM_READWRITE,
// plus STGM_CREATE to create or truncate the file. Failures are HRESULT_FROM_WIN32 of the
// system error (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED ...).
HRESULT CreateStreamOnFile(const std::string& path, DWORD mode, IStream** stream);

// A growable stream in memory, empty or holding a copy of data, positioned at the start.
HRESULT CreateMemoryStream(IStream** stream);
HRESULT CreateMemoryStream(std::span<const BYTE> data, IStream** stream);

}  // namespace kw
