// Windows scalar types, HRESULT codes and the Win32 error codes that COM code meets, with the
// values Windows gives them: they appear in logs ("hr = %08x"), in files and in tests.
#pragma once

#include <cstddef>
#include <cstdint>

// Marks a function a module or program exports (modules are built with hidden visibility).
#define KW_EXPORT __attribute__((visibility("default")))

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using CHAR = char;
using UCHAR = unsigned char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using LONG = std::int32_t;  // 32-bit, as on Windows (C++ long is 64-bit on Linux)
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = int;
using SIZE_T = std::size_t;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using WCHAR = char16_t;  // UTF-16 code unit; never wchar_t, which is 32-bit on Linux
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;  // length-prefixed, see Platform/Com/Bstr.h
using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;
using DATE = double;  // days since 1899-12-30
using SCODE = LONG;
using HRESULT = LONG;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;

#ifndef TRUE
// The guards let this header follow another one that already defines TRUE or FALSE. These are
// values for BOOL; a VARIANT_BOOL uses the constants below.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All 16 bits are set, so a bitwise NOT turns it into VARIANT_FALSE and back. A VARIANT_BOOL
// holding TRUE (1) is not equal to VARIANT_TRUE, so comparing with VARIANT_FALSE is the more
// robust test.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Signed, because it carries seek distances, which may be negative. Only QuadPart exists here,
// without the low and high halves of the Windows union.
struct LARGE_INTEGER {
  LONGLONG QuadPart;
};
// Unsigned, for sizes, positions and byte counts.
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};
// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  // The full value is (high << 32) | low. The struct is aligned for 32-bit members only, so join
  // the halves by shifting and not by casting its address to a 64-bit pointer.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Rectangles, points and sizes in integer coordinates.
struct tagRECT {
  LONG left;
  LONG top;
  // By Windows convention right and bottom lie just outside the rectangle, so left 10 and right 30
  // make a width of 20.
  LONG right;
  LONG bottom;
};
using RECT = tagRECT;

struct tagPOINT {
  LONG x;
  LONG y;
};
using POINT = tagPOINT;

struct tagSIZE {
  LONG cx;
  LONG cy;
};
using SIZE = tagSIZE;

// ---- HRESULT ----

inline constexpr LONG SEVERITY_SUCCESS = 0;
// Severity is bit 31, the sign bit of an HRESULT, which is why failures are negative numbers.
inline constexpr LONG SEVERITY_ERROR = 1;
inline constexpr LONG FACILITY_NULL = 0;
inline constexpr LONG FACILITY_RPC = 1;
inline constexpr LONG FACILITY_DISPATCH = 2;
inline constexpr LONG FACILITY_STORAGE = 3;
inline constexpr LONG FACILITY_ITF = 4;
inline constexpr LONG FACILITY_WIN32 = 7;

// Tests the sign only, so S_FALSE (1) counts as success as well as S_OK.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr LONG HRESULT_CODE(HRESULT hr) { return hr & 0xFFFF; }
// The right shift of a negative HRESULT brings in copies of the sign bit, and the 13-bit mask
// removes them: 0x80070005 shifts to 0xFFFF8007 and leaves 7, FACILITY_WIN32.
constexpr LONG HRESULT_FACILITY(HRESULT hr) { return (hr >> 16) & 0x1FFF; }
constexpr LONG HRESULT_SEVERITY(HRESULT hr) { return (hr >> 31) & 0x1; }
// The parts are combined as DWORD so that bit 31 is an ordinary bit: severity 1, facility 4 and
// code 0x200 give 0x80040200. They are not masked, so a code above 0xFFFF would spill into the
// facility.
constexpr HRESULT MAKE_HRESULT(LONG severity, LONG facility, LONG code) {
  return static_cast<HRESULT>((static_cast<DWORD>(severity) << 31) | (static_cast<DWORD>(facility) << 16) |
                              static_cast<DWORD>(code));
}
// ERROR_SUCCESS stays S_OK, and a value with bit 31 set is taken as an HRESULT already and passes
// unchanged, so converting twice does no damage. Otherwise the low 16 bits are kept: 5 becomes
// 0x80070005.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return static_cast<LONG>(error) <= 0
             ? static_cast<HRESULT>(error)
             : static_cast<HRESULT>((error & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// The failure codes are written as unsigned hex literals too large for a positive LONG. The casts
// keep the bit pattern, so 0x80004001 becomes -2147467263.
#define KW_HR(value) static_cast<HRESULT>(static_cast<DWORD>(value))

inline constexpr HRESULT S_OK = 0;
// A success code, so SUCCEEDED(hr) accepts it while hr == S_OK does not.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT NOERROR = 0;

inline constexpr HRESULT E_NOTIMPL = KW_HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = KW_HR(0x80004002);
inline constexpr HRESULT E_POINTER = KW_HR(0x80004003);
inline constexpr HRESULT E_ABORT = KW_HR(0x80004004);
inline constexpr HRESULT E_FAIL = KW_HR(0x80004005);
inline constexpr HRESULT E_PENDING = KW_HR(0x8000000A);
inline constexpr HRESULT E_UNEXPECTED = KW_HR(0x8000FFFF);
// This and the next three codes carry the Win32 facility and equal HRESULT_FROM_WIN32 of 5, 6, 14
// and 87. A test for E_ACCESSDENIED therefore also catches an EACCES that went through
// HresultFromErrno.
inline constexpr HRESULT E_ACCESSDENIED = KW_HR(0x80070005);
inline constexpr HRESULT E_HANDLE = KW_HR(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = KW_HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = KW_HR(0x80070057);

inline constexpr HRESULT RPC_E_CHANGED_MODE = KW_HR(0x80010106);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = KW_HR(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = KW_HR(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = KW_HR(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = KW_HR(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = KW_HR(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = KW_HR(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = KW_HR(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = KW_HR(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = KW_HR(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = KW_HR(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = KW_HR(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = KW_HR(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = KW_HR(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = KW_HR(0x8002000F);
inline constexpr HRESULT DISP_E_BADCALLEE = KW_HR(0x80020010);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = KW_HR(0x80020011);
inline constexpr HRESULT DISP_E_DIVBYZERO = KW_HR(0x80020012);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = KW_HR(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = KW_HR(0x8002801D);

inline constexpr HRESULT STG_E_INVALIDFUNCTION = KW_HR(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = KW_HR(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = KW_HR(0x80030003);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = KW_HR(0x80030004);
// The low word matches ERROR_ACCESS_DENIED, but the storage facility makes it differ from
// E_ACCESSDENIED. Code that handles refused access may have to test both: a file stream gives this
// one for reading or writing against its mode, while a refused open gives the other.
inline constexpr HRESULT STG_E_ACCESSDENIED = KW_HR(0x80030005);
inline constexpr HRESULT STG_E_INVALIDHANDLE = KW_HR(0x80030006);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = KW_HR(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = KW_HR(0x80030009);
inline constexpr HRESULT STG_E_NOMOREFILES = KW_HR(0x80030012);
inline constexpr HRESULT STG_E_WRITEFAULT = KW_HR(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = KW_HR(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = KW_HR(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = KW_HR(0x80030021);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = KW_HR(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = KW_HR(0x80030057);
// The low word 0x70 is 112, the same number as ERROR_DISK_FULL.
inline constexpr HRESULT STG_E_MEDIUMFULL = KW_HR(0x80030070);
inline constexpr HRESULT STG_E_INVALIDHEADER = KW_HR(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = KW_HR(0x800300FC);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = KW_HR(0x800300FE);
inline constexpr HRESULT STG_E_INVALIDFLAG = KW_HR(0x800300FF);
inline constexpr HRESULT STG_E_REVERTED = KW_HR(0x80030102);
inline constexpr HRESULT STG_E_CANTSAVE = KW_HR(0x80030103);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = KW_HR(0x80030109);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = KW_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = KW_HR(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = KW_HR(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = KW_HR(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = KW_HR(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = KW_HR(0x80040154);
inline constexpr HRESULT REGDB_E_IIDNOTREG = KW_HR(0x80040155);
// FACILITY_ITF codes are per interface: the same value has a different name per context.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = KW_HR(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = KW_HR(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = KW_HR(0x80040202);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = KW_HR(0x80040203);
// Equal to CONNECT_E_NOCONNECTION, as the next one equals CONNECT_E_ADVISELIMIT, so one switch
// cannot have cases for both names.
inline constexpr HRESULT SELFREG_E_TYPELIB = KW_HR(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = KW_HR(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = KW_HR(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = KW_HR(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = KW_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = KW_HR(0x800401F9);

#undef KW_HR

// ---- Win32 error codes (as HRESULT_FROM_WIN32 takes them) ----

inline constexpr DWORD ERROR_SUCCESS = 0;
// Also the fallback of Win32FromErrno, so it may stand for an errno value that has no mapping.
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
// Separate from ERROR_NOT_ENOUGH_MEMORY (8); E_OUTOFMEMORY is built on this 14.
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
// EEXIST maps to ERROR_FILE_EXISTS (80) and not to this code, so a test for 183 does not catch it.
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_DIRECTORY = 267;
// As an HRESULT this is 0x800705B4, since 1460 is 0x5B4.
inline constexpr DWORD ERROR_TIMEOUT = 1460;

namespace kw {

// The Win32 error code closest to a POSIX errno value (ERROR_INVALID_FUNCTION for unknown ones).
DWORD Win32FromErrno(int error);

// HRESULT_FROM_WIN32(Win32FromErrno(error)), with ENOMEM as E_OUTOFMEMORY.
HRESULT HresultFromErrno(int error);

}  // namespace kw
