/*
 * Checks how the thumbnail of a page file is read and turned into a JPEG. Each page file test
 * starts from a description of a sound file, changes some fields, writes it to a temporary folder
 * and hands the path to the reader. The good path goes on through the encoder and a decoder back
 * to pixels, while the others compare the exact error. The last test feeds the encoder directly,
 * without a file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Common/PageFile.h"

namespace kw {
namespace {

using test::DecodeJpeg;
using test::MakePageFile;
using test::NearColour;
using test::PageFileParts;
using test::Picture;
using test::SamplePicture;

class PageFileTest : public TempFolderTest {
 protected:
  // Each call replaces the same page.kwc, so loops can write one variant after another, but two
  // variants cannot exist side by side.
  std::string Write(const PageFileParts& parts) {
    const std::string path = Path("page.kwc");
    EXPECT_TRUE(WriteFileAtomically(path, MakePageFile(parts)));
    return path;
  }

  static PageFileParts WithPicture(const Picture& picture) {
    PageFileParts parts;
    parts.SetPicture(picture);
    return parts;
  }
};

TEST_F(PageFileTest, ThumbnailBecomesAJpegOfItsSizeColoursAndOrientation) {
  // 161 pixels wide: rows carry padding. The first block of 300 bytes is skipped.
  const Picture stored = SamplePicture(161, 120);
  // 161 pixels of 3 bytes are 483 bytes, padded to 484 in a bitmap row. A reader that forgot that
  // byte would drift by almost 20 pixels at the middle row.
  auto image = ReadPageFileThumbnail(Write(WithPicture(stored)));
  ASSERT_TRUE(image) << image.error().message();
  auto jpeg = EncodeJpeg(*image, 75);
  ASSERT_TRUE(jpeg) << jpeg.error().message();

  const Picture decoded = DecodeJpeg(*jpeg);
  ASSERT_EQ(decoded.width, 161u);
  ASSERT_EQ(decoded.height, 120u);
  // JPEG is lossy, so colours are compared by nearness. Bitmaps of positive height store the
  // bottom row first, so top and bottom are both sampled.
  EXPECT_TRUE(NearColour(decoded.At(80, 10), 0xFF0000)) << std::hex << decoded.At(80, 10);    // top: red
  EXPECT_TRUE(NearColour(decoded.At(80, 110), 0x0000FF)) << std::hex << decoded.At(80, 110);  // bottom: blue
  EXPECT_TRUE(NearColour(decoded.At(0, 60), 0xFFFFFF)) << std::hex << decoded.At(0, 60);      // left column
}

TEST_F(PageFileTest, MagicIsComparedWithoutCaseAndNeedsItsZeroByte) {
  PageFileParts parts = WithPicture(SamplePicture(4, 4));
  for (const std::string_view magic : {std::string_view("kwContentPage"), pagefile::kMagicDocument}) {
    parts.magic = magic;
    EXPECT_TRUE(ReadPageFileThumbnail(Write(parts))) << magic;
  }
  // One name has a letter where the zero byte belongs, one stops early, and one belongs to another
  // format.
  for (const char* magic : {"KWCONTENTPAGEX", "KWCONTENT", "%PDF-1.7"}) {
    parts.magic = magic;
    EXPECT_EQ(ReadPageFileThumbnail(Write(parts)).error(), PageFileError::kNotPageFile) << magic;
  }
}

TEST_F(PageFileTest, DamagedFilesAreRefusedNeverRead) {
  struct Case {
    const char* what;
    std::function<void(PageFileParts&)> change;
    std::error_code expected;
  };
  const auto damaged = make_error_code(PageFileError::kDamaged);
  // The dib indexes are offsets in a little-endian bitmap header: width at 4, height at 8, bits
  // per pixel at 14. Setting dib[8] to 100 asks for 100 rows of 24 bytes, 2400 in all, where the 8
  // by 6 picture has 144.
  const Case cases[] = {
      {"flag clear", [](PageFileParts& p) { p.flags = 0; }, PageFileError::kNoThumbnail},
      {"file cut in the thumbnail data", [](PageFileParts& p) { p.truncate = 10; }, damaged},
      {"file cut in the blocks", [](PageFileParts& p) { p.truncate = MakePageFile(p).size() - 200; }, damaged},
      {"compressed size beyond the file", [](PageFileParts& p) { p.compressedSize = 1 << 30; }, damaged},
      {"inflated size too small", [](PageFileParts& p) { p.inflatedSize = 100; }, damaged},
      {"inflated size beyond the limit", [](PageFileParts& p) { p.inflatedSize = kMaxThumbnailBytes + 1; }, damaged},
      {"rows beyond the data", [](PageFileParts& p) { p.dib[8] = 100; }, damaged},
      {"width beyond the data", [](PageFileParts& p) { p.dib[5] = 0x7F; }, damaged},
      {"negative height", [](PageFileParts& p) { p.dib[11] = static_cast<char>(0xFF); }, damaged},
      {"8 bits per pixel", [](PageFileParts& p) { p.dib[14] = 8; }, damaged},
      {"short bitmap header", [](PageFileParts& p) { p.dib[0] = 12; }, damaged},
      {"no zlib stream", [](PageFileParts& p) { p.compressedSize = 1; }, damaged},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one case's damage does not carry into the next.
    PageFileParts parts = WithPicture(SamplePicture(8, 6));
    c.change(parts);
    EXPECT_EQ(ReadPageFileThumbnail(Write(parts)).error(), c.expected) << c.what;
  }
  // Failures to open are told apart from damage: the system's own error comes through.
  EXPECT_EQ(ReadPageFileThumbnail(Path("missing.kwc")).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(ReadPageFileThumbnail(dir_.path()).error(), std::errc::invalid_argument);
}

TEST(JpegTest, ImagesTheCompressorRefusesFailWithoutEndingTheProcess) {
  // The pixel data is complete at 210000 bytes, so only the width is at fault: JPEG stores it in
  // 16 bits, which end at 65535.
  ThumbnailImage tooWide{70000, 1, std::string(70000 * 3, '\0')};
  EXPECT_EQ(EncodeJpeg(tooWide, 75).error(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace kw
