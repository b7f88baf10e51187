/*
 * Extracts the thumbnail stored in a page file and encodes RGB pictures as JPEG.
 * ReadPageFileThumbnail steps from the fixed header over two blocks, whose lengths that header
 * gives, to the thumbnail header and the zlib stream behind it; ImageOfDib then turns the inflated
 * bitmap into RGB rows. Sizes read from the file are checked against its real size or a fixed
 * limit before memory is allocated for them. EncodeJpeg does not depend on the reading part: it
 * checks the picture's size and leaves the libjpeg calls to CompressJpeg.
 */
#include "Serravo/Shared/PageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <jpeglib.h>
#include <zlib.h>

#include <array>
#include <memory>

#include "Interfaces/KwPageFileLayout.h"
#include "Platform/System/UniqueFd.h"

namespace kw {
namespace {

using pagefile::kHeaderSize;
using pagefile::kThumbnailHeaderSize;
// The size of BITMAPINFOHEADER. Later header kinds are longer but begin with the same fields, so
// this serves as a minimum.
constexpr std::size_t kBitmapInfoHeaderSize = 40;

class PageFileErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "page file"; }
  // The value is an enumerator stored as an int by make_error_code; one outside the enum gets the
  // general text at the end.
  std::string message(int value) const override {
    switch (static_cast<PageFileError>(value)) {
      case PageFileError::kNotPageFile: return "not a page file";
      case PageFileError::kNoThumbnail: return "the page file carries no thumbnail";
      case PageFileError::kDamaged: return "the page file is damaged";
    }
    return "page file error";
  }
};

// Built byte by byte, so neither alignment nor the host's byte order matters. Widening before the
// shift keeps a high top byte from overflowing a signed int.
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The header must hold the magic and a NUL after it, hence the strict size test; a longer word
// with the same beginning fails. Only the header's letters are raised to upper case, so `magic`
// must be given in upper case.
bool MagicIs(std::string_view header, std::string_view magic) {
  if (header.size() <= magic.size() || header[magic.size()] != '\0') return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    char c = header[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != magic[i]) return false;
  }
  return true;
}

// Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    // pread may return fewer bytes than asked, so the loop moves on by what it got. An interrupted
    // call is repeated; zero means the end of the file.
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The image of a packed 24-bit bottom-up DIB, rows turned top-down and BGR turned to RGB.
Result<ThumbnailImage> ImageOfDib(std::string_view dib) {
  if (dib.size() < kBitmapInfoHeaderSize) return PageFileError::kDamaged;
  const auto* bytes = reinterpret_cast<const unsigned char*>(dib.data());
  const std::uint32_t headerSize = Le32(bytes);
  const auto width = static_cast<std::int32_t>(Le32(bytes + 4));
  const auto height = static_cast<std::int32_t>(Le32(bytes + 8));
  // A negative height marks a top-down bitmap, which is refused along with empty images and other
  // bit depths.
  if (headerSize < kBitmapInfoHeaderSize || width <= 0 || height <= 0 || Le16(bytes + 14) != 24) {
    return PageFileError::kDamaged;
  }
  // Rows are padded to 4 bytes: width 5 gives (120 + 31) / 32 * 4 = 16 bytes for 15 bytes of
  // pixels.
  const std::uint64_t stride = (std::uint64_t{static_cast<std::uint32_t>(width)} * 24 + 31) / 32 * 4;
  // Must precede the resize and the row copies, which rely on it. The largest width and height
  // give about 1.4e19, which still fits in 64 bits.
  if (std::uint64_t{headerSize} + stride * static_cast<std::uint64_t>(height) > dib.size()) {
    return PageFileError::kDamaged;
  }
  ThumbnailImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  const std::size_t rowBytes = std::size_t{image.width} * 3;
  image.rgb.resize(rowBytes * image.height);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // Rows start after the header size the file states, which may exceed 40. With height 3, target
    // row 0 comes from stored row 2.
    const unsigned char* source = bytes + headerSize + stride * (image.height - 1 - row);
    char* target = image.rgb.data() + rowBytes * row;
    for (std::size_t x = 0; x < rowBytes; x += 3) {
      target[x] = static_cast<char>(source[x + 2]);
      target[x + 1] = static_cast<char>(source[x + 1]);
      target[x + 2] = static_cast<char>(source[x]);
    }
  }
  return image;
}

// `manager` must stay the first member: libjpeg hands back a pointer to it, which
// ReturnFromJpegError casts to the whole struct.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's own error exit ends the process; this one returns to EncodeJpeg.
[[noreturn]] void ReturnFromJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// Replaces libjpeg's default, which prints messages to stderr.
void IgnoreJpegMessage(j_common_ptr) {}

// Runs the compressor; only plain C objects live in this frame, since an error leaves it by
// longjmp. The output buffer is malloc'ed by libjpeg and handed back in *out.
bool CompressJpeg(const ThumbnailImage& image, int quality, unsigned char** out, unsigned long* outSize) {
  jpeg_compress_struct info;
  JpegFailure failure;
  // jpeg_std_error fills in all handlers, so the two replacements must come after it, and before
  // the first call that can fail.
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = ReturnFromJpegError;
  failure.manager.output_message = IgnoreJpegMessage;
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // EncodeJpeg passes a null buffer and size 0, which makes libjpeg allocate and grow the buffer
  // itself.
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and resets the quality, so jpeg_set_quality has to
  // follow.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = std::size_t{image.width} * 3;
  while (info.next_scanline < info.image_height) {
    // The cast drops const because JSAMPROW lacks it; the compressor just reads the row.
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(image.rgb.data() + rowBytes * info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

const std::error_category& PageFileErrorCategory() {
  // One object for the whole program, since error categories are compared by address.
  static const PageFileErrorCategoryImpl category;
  return category;
}

bool HasPageFileMagic(std::string_view header) {
  return MagicIs(header, pagefile::kMagicDocument) || MagicIs(header, pagefile::kMagicPage);
}

Result<ThumbnailImage> ReadPageFileThumbnail(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return LastError();
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return LastError();
  // The size bounds every later offset, and st_size is a usable limit only for a regular file.
  if (!S_ISREG(status.st_mode)) return ErrnoError(EINVAL);
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);

  std::array<unsigned char, kHeaderSize> header{};
  if (!ReadAt(file.get(), header.data(), header.size(), 0) ||
      !HasPageFileMagic(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()))) {
    return PageFileError::kNotPageFile;
  }
  if ((Le32(&header[pagefile::kFlagsAt]) & pagefile::kFlagThumbnail) == 0) return PageFileError::kNoThumbnail;

  // Added in 64 bits, as two 32-bit lengths can exceed 4 GiB together. Lengths 100 and 50 put the
  // thumbnail header at kHeaderSize + 150.
  const std::uint64_t thumbnailAt =
      kHeaderSize + std::uint64_t{Le32(&header[pagefile::kBlock1LengthAt])} + Le32(&header[pagefile::kBlock2LengthAt]);
  std::array<unsigned char, kThumbnailHeaderSize> thumbnailHeader{};
  if (thumbnailAt + kThumbnailHeaderSize > fileSize ||
      !ReadAt(file.get(), thumbnailHeader.data(), thumbnailHeader.size(), thumbnailAt)) {
    return PageFileError::kDamaged;
  }
  const std::uint32_t compressedSize = Le32(&thumbnailHeader[pagefile::kThumbnailCompressedSizeAt]);
  const std::uint32_t inflatedSize = Le32(&thumbnailHeader[pagefile::kThumbnailInflatedSizeAt]);
  const std::uint64_t dataAt = thumbnailAt + kThumbnailHeaderSize;
  // Both sizes become allocations below, so the first is bounded by the file and the second by
  // kMaxThumbnailBytes.
  if (compressedSize == 0 || dataAt + compressedSize > fileSize || inflatedSize < kBitmapInfoHeaderSize ||
      inflatedSize > kMaxThumbnailBytes) {
    return PageFileError::kDamaged;
  }
  std::string compressed(compressedSize, '\0');
  if (!ReadAt(file.get(), compressed.data(), compressed.size(), dataAt)) return PageFileError::kDamaged;

  std::string dib(inflatedSize, '\0');
  // Goes in as the room available and comes back as the length written. A stream longer than
  // stated fails; a shorter one is trimmed, and ImageOfDib checks the real length.
  uLongf dibSize = inflatedSize;
  if (::uncompress(reinterpret_cast<Bytef*>(dib.data()), &dibSize, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK) {
    return PageFileError::kDamaged;
  }
  dib.resize(dibSize);
  return ImageOfDib(dib);
}

Result<std::string> EncodeJpeg(const ThumbnailImage& image, int quality) {
  // CompressJpeg computes row addresses from width and height without looking at the size of
  // `rgb`. A picture of zero width passes here, but libjpeg refuses it.
  if (image.rgb.size() != std::size_t{image.width} * 3 * image.height) return ErrnoError(EINVAL);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool done = CompressJpeg(image, quality, &buffer, &size);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
  if (!done) return ErrnoError(EINVAL);
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace kw
