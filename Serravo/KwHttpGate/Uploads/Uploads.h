// The upload sub-commands: files created in the upload folder and filled chunk by chunk, and the
// test whether a file is already uploaded or converted. Each returns the answer text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

struct UploadFolders {
  std::string upload;  // empty: no upload folder, every upload is refused
  std::string cache;
  std::uint64_t maxFileBytes = 0;    // largest size an uploaded file may reach; 0: no limit
  std::uint64_t maxFolderBytes = 0;  // largest size of all files of the upload folder; 0: no limit
};

// A deflated chunk inflates to at most this many times its size, or to kInflationFloor bytes when
// that is more: a zlib bomb ends there.
inline constexpr std::uint64_t kInflationRatio = 100;
inline constexpr std::uint64_t kInflationFloor = 16u << 20;

// Creates or empties the file `fileName` inside the upload folder: "201,<path>", or "401" when
// the name leaves the folder or the file cannot be created.
std::string CreateUploadFile(const UploadFolders& folders, std::string_view fileName);

// "200,<path in the upload folder>" when the name is in the upload folder (checkUpload) or when
// the cache holds "<name>.kwc" (checkCache); otherwise "404".
std::string CheckFile(const UploadFolders& folders, std::int32_t checkCache, std::int32_t checkUpload,
                      std::string_view fileName);

// Appends one Base64 chunk to `uploadFileName`, a full path inside the upload folder (the text
// percent-decoded first, as a browser's form encoding sends it); with
// `unCompressedSize` of 1 or more the decoded bytes are a zlib stream that must inflate to at most
// that many bytes (and within the inflation bounds above). "100" when the chunk was appended whole;
// "411" when it would take the file or the upload folder past its size limit; "500" when the path
// is refused, the chunk holds what is no Base64, does not inflate or cannot be written (the file is
// then left as it was before the chunk).
std::string AddUploadData(const UploadFolders& folders, std::string_view uploadFileName, std::string_view fileData,
                          std::int32_t unCompressedSize);

}  // namespace kw
