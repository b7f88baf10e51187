/*
 * Builds the input bytes that tests feed to a server and reads images back for comparison.
 * SetPicture turns a Picture into a packed DIB, which MakePageFile compresses and appends after
 * the header and two blocks when the thumbnail flag is set, so SetPicture has to run first. In the
 * other direction, DecodeJpeg unpacks a JPEG into the same Picture form, and NearColour compares
 * its pixels with some slack. MakePdf runs an external tool and reports its absence as an empty
 * result.
 */
#include "Serravo/KwHttpGate/tests/Fixtures.h"

#include <jpeglib.h>
#include <zlib.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <memory>

#include "Platform/Image/Dib.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/ByteFields.h"
#include "Platform/System/tests/TestTools.h"

namespace kw::test {
namespace {

struct DecodeFailure {
  // Must stay the first member: JumpBack casts the manager's address back to the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so this jumps to the setjmp in DecodeRgb.
[[noreturn]] void JumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeFailure*>(info->err)->jump, 1); }

// Decodes to RGB rows in a malloc'ed buffer; only C objects live here, since errors leave by longjmp.
bool DecodeRgb(const std::string& jpeg, unsigned char** rgb, JDIMENSION* width, JDIMENSION* height) {
  jpeg_decompress_struct info;
  DecodeFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JumpBack;
  if (setjmp(failure.jump) != 0) {
    // An error after the malloc leaves *rgb set; the caller frees it.
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  // Set after jpeg_read_header, which resets it to a default, and before jpeg_start_decompress,
  // which uses it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *width = info.output_width;
  *height = info.output_height;
  *rgb = static_cast<unsigned char*>(std::malloc(std::size_t{info.output_width} * info.output_height * 3 + 1));
  while (*rgb != nullptr && info.output_scanline < info.output_height) {
    JSAMPROW row = *rgb + std::size_t{info.output_scanline} * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return *rgb != nullptr;
}

}  // namespace

// White wins over both halves in column 0. An odd height gives the extra row to blue: of 5 rows, 2
// are red and 3 blue.
Picture SamplePicture(std::uint32_t width, std::uint32_t height) {
  Picture picture{width, height, std::vector<std::uint32_t>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      picture.pixels[y * width + x] = x == 0 ? 0xFFFFFF : y < height / 2 ? 0xFF0000 : 0x0000FF;
    }
  }
  return picture;
}

void PageFileParts::SetPicture(const Picture& picture) {
  // DIB rows are padded to a multiple of four bytes: 3 pixels take 9 bytes, stored as 12.
  const auto stride = static_cast<std::uint32_t>(DibRowBytes(picture.width, 24));
  dib.assign(40, '\0');
  kw::StoreU32LE(&dib[0], 40);
  kw::StoreU32LE(&dib[4], picture.width);
  kw::StoreU32LE(&dib[8], picture.height);
  dib[12] = 1;
  dib[14] = 24;
  // Bottom-up rows in blue, green, red order.
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    std::string line(stride, '\0');
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // With height 4, row 0 of the DIB takes y = 3, the bottom of the picture.
      const std::uint32_t colour = picture.At(x, picture.height - 1 - row);
      line[x * 3] = static_cast<char>(colour & 0xFF);
      line[x * 3 + 1] = static_cast<char>((colour >> 8) & 0xFF);
      line[x * 3 + 2] = static_cast<char>(colour >> 16);
    }
    dib += line;
  }
}

std::string MakePageFile(const PageFileParts& parts) {
  std::string header(pagefile::kHeaderSize, '\0');
  header.replace(0, parts.magic.size(), parts.magic);
  kw::StoreU32LE(&header[pagefile::kFlagsAt], parts.flags);
  kw::StoreU32LE(&header[pagefile::kPageCountAt], 1);
  kw::StoreU32LE(&header[pagefile::kBlock1LengthAt], static_cast<std::uint32_t>(parts.block1.size()));
  kw::StoreU32LE(&header[pagefile::kBlock2LengthAt], static_cast<std::uint32_t>(parts.block2.size()));
  std::string file = header + parts.block1 + parts.block2;
  // The flag alone decides this, even if the DIB is empty.
  if (parts.flags & pagefile::kFlagThumbnail) {
    uLongf size = compressBound(parts.dib.size());
    std::string compressed(size, '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(parts.dib.data()),
             parts.dib.size());
    compressed.resize(size);
    // Any negative value means the true size; 0 is written as given, so a test can state a false
    // size of zero.
    const auto stated = [](std::int64_t given, std::size_t actual) {
      return static_cast<std::uint32_t>(given >= 0 ? static_cast<std::uint64_t>(given) : actual);
    };
    std::string thumbnail(pagefile::kThumbnailHeaderSize, '\0');
    kw::StoreU32LE(&thumbnail[pagefile::kThumbnailCompressedSizeAt], stated(parts.compressedSize, compressed.size()));
    kw::StoreU32LE(&thumbnail[pagefile::kThumbnailInflatedSizeAt], stated(parts.inflatedSize, parts.dib.size()));
    file += thumbnail + compressed;
  }
  // The cut is capped at the file's size, so a larger one yields an empty string instead of
  // wrapping round.
  file.resize(file.size() - std::min(parts.truncate, file.size()));
  return file;
}

Picture DecodeJpeg(const std::string& jpeg) {
  unsigned char* rgb = nullptr;
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  const bool decoded = DecodeRgb(jpeg, &rgb, &width, &height);
  // Takes ownership before the result is checked, so that a buffer from a failed decode is freed
  // too.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(rgb, &std::free);
  if (!decoded) return {};
  Picture picture{width, height, std::vector<std::uint32_t>(std::size_t{width} * height)};
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = std::uint32_t{rgb[i * 3]} << 16 | std::uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
  }
  return picture;
}

bool NearColour(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    // Channels are compared as signed ints, since an unsigned difference would wrap. At tolerance
    // 40, 0xFF against 0xD7 passes (40) and against 0xD6 fails (41).
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

std::string Deflate(std::string_view bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  // compressBound gave the worst case; compress has since set size to the length actually written.
  out.resize(size);
  return out;
}

int CountOf(const std::string& text, std::string_view what) {
  int count = 0;
  // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::optional<std::string> MakePdf(const std::string& path, const std::vector<std::string>& pageContents) {
  const std::string mutool = kw::testing::FindTool({"mutool"});
  if (mutool.empty()) return std::nullopt;
  std::vector<std::string> argv = {mutool, "create", "-o", path};
  for (std::size_t i = 0; i < pageContents.size(); ++i) {
    const std::string page = path + ".page" + std::to_string(i);
    // Letter size in points: 612 / 72 = 8.5 and 792 / 72 = 11 inches. The page files stay beside
    // the PDF.
    if (!WriteFileAtomically(page, "%%MediaBox 0 0 612 792\n" + pageContents[i])) return std::nullopt;
    argv.push_back(page);
  }
  if (!kw::testing::RunTool(argv).empty()) return std::nullopt;
  return path;
}

}  // namespace kw::test
