// The archive library KwArchive.so: ZIP archives listed and their entries extracted, over
// libarchive. The server loads it at run time and finds its five entry points by name
// (kArchiveExports); the declarations below give their types.
//
// An archive handle is a positive number naming an archive opened by OpenArchive; 0 is none.
// Every entry point accepts any handle and index: an unknown handle or an index out of range does
// nothing (GetNumberOfFiles answers 0, GetFileInfo an empty name and the flag 1).
//
// What the library bounds:
// - an archive with more than kMaxArchiveEntries entries does not open;
// - an entry is extracted only when it inflates to at most kMaxEntryBytes bytes and to at most
//   kEntryInflationRatio times the archive's size (entries up to kEntryInflationFloor bytes always
//   pass that test), so a deflate bomb ends there;
// - the extracted file is named by a bare file name that must lie in the target folder, and is
//   written under a temporary name and renamed into place when complete: an extraction that fails
//   leaves nothing.
#pragma once

#include <cstdint>

namespace kw::archive {

inline constexpr std::int32_t kMaxArchiveEntries = 65536;
inline constexpr std::uint64_t kMaxEntryBytes = 2ull << 30;
inline constexpr std::uint64_t kEntryInflationRatio = 100;
inline constexpr std::uint64_t kEntryInflationFloor = 32ull << 20;

// Opens a ZIP archive (path in UTF-16, NUL-terminated); 0 when it cannot be read as one.
using OpenArchiveFn = std::int32_t (*)(const char16_t* path);

// The number of entries.
using GetNumberOfFilesFn = std::int32_t (*)(std::int32_t archive);

// One entry: its name as stored (folders included, '/' separated) into `name`, NUL-terminated and
// cut to `nameCapacity` UTF-16 units with the NUL; the flag 0 for a regular file and 1 for any
// other entry (a folder, a link, an encrypted entry), which is never extracted; the first number
// is its size in bytes (0xFFFFFFFF when it is larger), the second its modification time as a
// DOS date and time (the date in the upper 16 bits, as the archive stores it; 0 when unknown).
using GetFileInfoFn = void (*)(std::int32_t archive, std::int32_t index, char16_t* name, std::int32_t nameCapacity,
                               std::int32_t* flag, std::int32_t* number1, std::int32_t* number2);

// Extracts entry `index` into `folder` as the file `fileName` (a bare name), replacing a file of
// that name. Whether it succeeded shows in the file being there.
using ExtractToFileFn = void (*)(std::int32_t archive, std::int32_t index, const char16_t* folder,
                                 const char16_t* fileName);

// Closes the archive; the handle is then unknown.
using CloseArchiveFn = void (*)(std::int32_t archive);

// The entry points' names.
inline constexpr const char* kOpenArchive = "OpenArchive";
inline constexpr const char* kGetNumberOfFiles = "GetNumberOfFiles";
inline constexpr const char* kGetFileInfo = "GetFileInfo";
inline constexpr const char* kExtractToFile = "ExtractToFile";
inline constexpr const char* kCloseArchive = "CloseArchive";

}  // namespace kw::archive
