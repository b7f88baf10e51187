#include "Serravo/KwHttpGate/Uploads/Uploads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <optional>

#include "Common/PageFile.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/UniqueFd.h"
#include "Serravo/Shared/FolderPaths.h"

namespace kw {
namespace {

constexpr int kFileMode = 0666;  // less the umask, as for any file the server creates

enum class ChunkResult { kAppended, kTooLarge, kFailed };

// Appends to an upload file under its lock, within the file's size limit; a chunk that fails is
// taken back, so that the file stays as it was and the client can send the chunk again.
class ChunkWriter {
 public:
  // `room`: the bytes the chunk may add.
  ChunkWriter(int fd, std::uint64_t startSize, std::uint64_t room) : fd_(fd), startSize_(startSize), room_(room) {}

  ChunkResult Append(std::string_view bytes) {
    if (written_ + bytes.size() > room_) return ChunkResult::kTooLarge;
    if (!WriteAll(fd_, bytes)) return ChunkResult::kFailed;
    written_ += bytes.size();
    return ChunkResult::kAppended;
  }

  void TakeBack() const {
    if (::ftruncate(fd_, static_cast<off_t>(startSize_)) != 0) {
      // Nothing better can be done: the answer already says the chunk failed.
    }
  }

 private:
  int fd_;
  std::uint64_t startSize_;
  std::uint64_t room_;
  std::uint64_t written_ = 0;
};

// The bytes of the regular files in a folder and below it.
std::uint64_t FolderBytes(const std::string& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
  }
  return total;
}

// What one chunk may add to a file of `fileSize` bytes within the file's and the folder's limits.
std::uint64_t ChunkRoom(const UploadFolders& folders, std::uint64_t fileSize) {
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  if (folders.maxFileBytes != 0) room = folders.maxFileBytes > fileSize ? folders.maxFileBytes - fileSize : 0;
  if (folders.maxFolderBytes != 0) {
    const std::uint64_t used = FolderBytes(folders.upload);
    room = std::min(room, folders.maxFolderBytes > used ? folders.maxFolderBytes - used : 0);
  }
  return room;
}

// Inflates one zlib stream into the writer: the whole stream, at most `limit` bytes of output.
ChunkResult AppendInflated(ChunkWriter& writer, std::string_view compressed, std::uint64_t limit) {
  if (compressed.size() > std::numeric_limits<uInt>::max()) return ChunkResult::kFailed;
  z_stream stream{};
  if (::inflateInit(&stream) != Z_OK) return ChunkResult::kFailed;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::array<char, 65536> buffer;
  std::uint64_t produced = 0;
  const auto inflateAll = [&]() {
    for (;;) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      const int status = ::inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR: the input ended before the stream did.
      if (status != Z_OK && status != Z_STREAM_END) return ChunkResult::kFailed;
      const std::size_t got = buffer.size() - stream.avail_out;
      produced += got;
      if (produced > limit) return ChunkResult::kFailed;
      if (got > 0) {
        if (const ChunkResult appended = writer.Append(std::string_view(buffer.data(), got));
            appended != ChunkResult::kAppended) {
          return appended;
        }
      }
      if (status == Z_STREAM_END) return ChunkResult::kAppended;
    }
  };
  const ChunkResult result = inflateAll();
  ::inflateEnd(&stream);
  return result;
}

// The bytes of a chunk's Base64 text as a client sends it: percent-encoded or not (a browser's form
// encoding sends "+", "/" and "=" as %2B, %2F and %3D; "+" itself always stands for "+", as Base64
// holds no blank), with '=' padding and line breaks skipped. Nothing for a text that holds anything
// else: such a chunk would be stored corrupted.
std::optional<std::string> DecodeChunk(std::string_view fileData) {
  const std::string text = PercentDecode(fileData);
  for (const char c : text) {
    if (!IsAsciiAlphanumeric(c) && std::string_view("+/=\r\n\t ").find(c) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  return DecodeBase64Lenient(text);
}

}  // namespace

std::string CreateUploadFile(const UploadFolders& folders, std::string_view fileName) {
  if (folders.upload.empty()) return "401";
  const Result<std::string> path = ResolveInside(folders.upload, fileName);
  if (!path) return "401";
  UniqueFd file(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (!file) return "401";
  return "201," + *path;
}

std::string CheckFile(const UploadFolders& folders, std::int32_t checkCache, std::int32_t checkUpload,
                      std::string_view fileName) {
  if (folders.upload.empty()) return "404";
  const Result<std::string> uploadPath = ResolveInside(folders.upload, fileName);
  if (!uploadPath) return "404";
  struct stat status {};
  if (checkUpload != 0 && ::stat(uploadPath->c_str(), &status) == 0) return "200," + *uploadPath;
  if (checkCache != 0) {
    const Result<std::string> cachePath = ResolveInside(folders.cache, pagefile::WholeDocumentName(fileName));
    if (cachePath && FileExists(*cachePath)) return "200," + *uploadPath;
  }
  return "404";
}

std::string AddUploadData(const UploadFolders& folders, std::string_view uploadFileName, std::string_view fileData,
                          std::int32_t unCompressedSize) {
  if (folders.upload.empty()) return "500";
  const Result<std::string> path = ResolveFullPathInside(folders.upload, uploadFileName);
  if (!path) return "500";
  UniqueFd file(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (!file) return "500";
  struct stat status {};
  if (::flock(file.get(), LOCK_EX) != 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return "500";
  }

  const std::optional<std::string> decoded = DecodeChunk(fileData);
  if (!decoded) return "500";
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);
  ChunkWriter writer(file.get(), fileSize, ChunkRoom(folders, fileSize));
  const std::uint64_t inflationBound = std::max(kInflationFloor, kInflationRatio * decoded->size());
  const ChunkResult result =
      unCompressedSize < 1
          ? writer.Append(*decoded)
          : AppendInflated(writer, *decoded, std::min(static_cast<std::uint64_t>(unCompressedSize), inflationBound));
  switch (result) {
    case ChunkResult::kAppended: return "100";
    case ChunkResult::kTooLarge: writer.TakeBack(); return "411";
    case ChunkResult::kFailed: writer.TakeBack(); return "500";
  }
  return "500";
}

}  // namespace kw
