// The registry: Win32 functions over the file-backed hives of the registry folder.
//
// Three hives: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each one text file in
// the registry folder (the folder named by KW_REGISTRY, else "registry" beside libKwPlatform.so).
// HKEY_CLASSES_ROOT is a hive of its own, not a view of the other two. Key and value names are
// UTF-8, compared without regard to ASCII case and kept as first written. Subkeys enumerate in
// name order, values in the order they were created.
//
// Every change is written at once: under an exclusive lock of the folder, into a temporary file
// that replaces the hive file. Readers reload a hive when its file changed and never see half a
// write. A RegistryTransaction (RegistryTransaction.h) gathers several changes into one write.
//
// Results are Windows error codes. Narrow names take UTF-8; sizes count bytes.
#pragma once

#include <cstdint>

#include "Platform/Com/Types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

struct SECURITY_ATTRIBUTES;  // ignored; last-write times (FILETIME) are not kept either

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

// Registry errors beyond those of Platform/Com/Types.h.
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_BADDB = 1009;        // a hive file that does not parse
inline constexpr DWORD ERROR_KEY_DELETED = 1018;  // the handle's key was deleted

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights. Queries need KEY_QUERY_VALUE, enumeration KEY_ENUMERATE_SUB_KEYS, value changes
// KEY_SET_VALUE and new subkeys KEY_CREATE_SUB_KEY; the WOW64 view flags are accepted and ignored.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Windows limits: a key name has at most 255 bytes, a value name 16383, a path 512 levels.
inline constexpr DWORD kRegMaxKeyNameLength = 255;
inline constexpr DWORD kRegMaxValueNameLength = 16383;
inline constexpr DWORD kRegMaxDepth = 512;

LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM access,
                       const SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);

// A string value comes back with its terminating NUL, which *dataSize counts.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
// A string value is stored up to its first NUL (or the whole of dataSize without one).
LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValue(HKEY key, const char* valueName);

// Deletes a subkey that has no subkeys of its own (ERROR_ACCESS_DENIED otherwise).
LSTATUS RegDeleteKey(HKEY key, const char* subKey);
// Deletes a subkey with everything below it; a null subKey empties the key itself.
LSTATUS RegDeleteTree(HKEY key, const char* subKey);

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* keyClass,
                     DWORD* classLength, FILETIME* lastWriteTime);
LSTATUS RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* valueNameLength, DWORD* reserved, DWORD* type,
                     BYTE* data, DWORD* dataSize);
LSTATUS RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                        DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                        DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWriteTime);
