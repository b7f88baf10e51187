// The archive library KwArchive.so beside the module, loaded when a command first needs it and
// kept loaded, and the commands that use it: the listing of a ZIP archive (FileListZIP) and one
// entry extracted and answered as its whole-document page file (FileExtractStream).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Archive/KwArchive.h"
#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

// The library's entry points; nothing when the library or one of them is missing.
struct ArchiveLibrary {
  archive::OpenArchiveFn open = nullptr;
  archive::GetNumberOfFilesFn count = nullptr;
  archive::GetFileInfoFn info = nullptr;
  archive::ExtractToFileFn extract = nullptr;
  archive::CloseArchiveFn close = nullptr;
};
const ArchiveLibrary* LoadArchiveLibrary(const std::string& path);

// One entry as the library lists it.
struct ArchiveEntry {
  std::string name;
  std::int32_t flag = 0;
  std::int32_t number1 = 0;
  std::int32_t number2 = 0;
};

// "OK:<count>\n", then name, first number and second number of each entry, a line each.
std::string ArchiveListing(const std::vector<ArchiveEntry>& entries);

// FileListZIP (field FileName) and FileExtractStream (fields Archive and FileName).
Reply FileListZip(Server& server, const Request& request, const FormFields& fields);
Reply FileExtractStream(Server& server, const Request& request, const FormFields& fields);

}  // namespace kw
