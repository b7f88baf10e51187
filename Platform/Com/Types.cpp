/*
 * Translates POSIX errno values into Win32 error codes and HRESULTs for code that reports failures
 * the Windows way. Several errno values share one code, so the errno cannot be recovered from the
 * result.
 */
#include "Platform/Com/Types.h"

#include <cerrno>

namespace kw {

DWORD Win32FromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_READ_FAULT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

HRESULT HresultFromErrno(int error) {
  // ERROR_NOT_ENOUGH_MEMORY is 8 and would give 0x80070008, which a test against E_OUTOFMEMORY
  // (0x8007000E) would miss.
  if (error == ENOMEM) return E_OUTOFMEMORY;
  return HRESULT_FROM_WIN32(Win32FromErrno(error));
}

}  // namespace kw
