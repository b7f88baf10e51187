/*
 * Encodes small pictures as JPEG and checks the result in two ways. Where jpegtopnm is installed,
 * the file is decoded to a PPM whose size and colours are compared with the source, within a
 * tolerance because JPEG is lossy. The frame reader is run on encoded files, on truncated pieces
 * of them and on altered headers. Pictures whose size and bytes disagree must be refused with
 * invalid_argument.
 */
#include "Platform/Image/Jpeg.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Process.h"
#include "Platform/System/tests/TempFolderTest.h"

namespace kw {
namespace {

constexpr const char* kJpegToPnm = "/usr/bin/jpegtopnm";

// Within the loss of a JPEG of quality 90 on flat colour.
bool Near(const std::string& rgb, std::size_t at, std::uint32_t colour) {
  // The shifts 16, 8 and 0 take red, green and blue from 0xRRGGBB; for 0xFF0000 a red byte of 243
  // or more passes. The cast to unsigned char keeps a byte such as 0xFF from reading as -1 where
  // char is signed.
  for (int c = 0; c < 3; ++c) {
    const int want = int((colour >> (16 - 8 * c)) & 0xFF);
    if (std::abs(int(static_cast<unsigned char>(rgb[at + std::size_t(c)])) - want) > 12) return false;
  }
  return true;
}

class JpegTest : public TempFolderTest {
 protected:
  // The picture netpbm decodes from the JPEG.
  RgbPicture Decode(const std::string& jpeg) {
    // EXPECT is used because ASSERT needs a function that returns void. A failed run therefore
    // goes on, and the caller's size assertions must stop the test before it indexes the pixels.
    EXPECT_TRUE(WriteFileAtomically(Path("in.jpg"), jpeg));
    RunOptions run;
    run.argv = {kJpegToPnm, Path("in.jpg")};
    run.output = StdStream::File(Path("out.ppm"));
    run.error = StdStream::Null();
    const auto result = RunProgram(run);
    EXPECT_TRUE(result && result->exited && result->exitCode == 0) << "jpegtopnm failed";
    std::ifstream in(Path("out.ppm"), std::ios::binary);
    std::string magic;
    int maxValue = 0;
    RgbPicture picture;
    in >> magic >> picture.width >> picture.height >> maxValue;
    // Extraction stops at the single whitespace byte after the maximum value; it must be dropped,
    // or the samples would shift by one byte.
    in.get();
    picture.rgb.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxValue, 255);
    return picture;
  }
};

TEST_F(JpegTest, APictureComesBackAtItsSizeWithItsColoursInPlace) {
  if (::access(kJpegToPnm, X_OK) != 0) GTEST_SKIP() << "netpbm's jpegtopnm is not installed";
  // Red top half, blue bottom half, a white band on the left; 33 x 20, so neither side fills whole
  // blocks.
  RgbPicture picture{33, 20, std::string(33 * 20 * 3, '\0')};
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 33; ++x) {
      const std::uint32_t colour = x < 8 ? 0xFFFFFF : y < 10 ? 0xFF0000 : 0x0000FF;
      for (int c = 0; c < 3; ++c) picture.rgb[(y * 33 + x) * 3 + std::size_t(c)] = char(colour >> (16 - 8 * c));
    }
  }
  const Result<std::string> jpeg = EncodeJpeg(picture, 90);
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  const RgbPicture decoded = Decode(*jpeg);
  ASSERT_EQ(decoded.width, 33u);
  ASSERT_EQ(decoded.height, 20u);
  ASSERT_EQ(decoded.rgb.size(), 33u * 20 * 3);
  const auto at = [](std::uint32_t x, std::uint32_t y) { return (y * 33 + x) * 3; };
  // Each point lies at least 7 pixels from the nearest other colour, to keep clear of the blur at
  // the edges.
  EXPECT_TRUE(Near(decoded.rgb, at(20, 2), 0xFF0000));
  EXPECT_TRUE(Near(decoded.rgb, at(20, 17), 0x0000FF));
  EXPECT_TRUE(Near(decoded.rgb, at(1, 4), 0xFFFFFF));
}

TEST(Jpeg, PicturesThatCannotBeEncodedAreRefused) {
  // The byte count must be exactly width * height * 3: a 4 x 4 picture needs 48, so 47 and 51 are
  // both refused. JPEG holds a side in 16 bits, so 70000 cannot be stored.
  const struct {
    const char* what;
    RgbPicture picture;
  } cases[] = {
      {"rows shorter than the size", {4, 4, std::string(4 * 4 * 3 - 1, '\0')}},
      {"rows longer than the size", {4, 4, std::string(4 * 4 * 3 + 3, '\0')}},
      {"wider than JPEG allows", {70000, 1, std::string(70000 * 3, '\0')}},
      {"no pixels", {0, 0, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJpeg(c.picture, 75).error(), std::errc::invalid_argument) << c.what;
}

// The frame of a file libjpeg wrote: its size and components, found past the markers before it;
// every shorter piece of the file, which ends before the frame does, has none.
TEST(Jpeg, TheFrameIsReadPastTheMarkersBeforeIt) {
  const Result<std::string> colour = EncodeJpeg({5, 3, std::string(5 * 3 * 3, '\x40')}, 75);
  const Result<std::string> grey = EncodeGreyJpeg(7, 2, std::string(7 * 2, '\x40'), 75);
  ASSERT_TRUE(colour && grey);
  const auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const std::optional<JpegFrame> frame = ReadJpegFrame(bytes(*colour));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 5u);
  EXPECT_EQ(frame->height, 3u);
  EXPECT_EQ(frame->components, 3);
  EXPECT_EQ(frame->precision, 8);
  EXPECT_EQ(frame->marker, 0xC0);
  const std::optional<JpegFrame> greyFrame = ReadJpegFrame(bytes(*grey));
  ASSERT_TRUE(greyFrame);
  EXPECT_EQ(greyFrame->components, 1);
  EXPECT_EQ(greyFrame->width, 7u);

  // Those 17 are length 2, precision 1, height 2, width 2, component count 1 and 3 bytes for each
  // of 3 components.
  const std::size_t frameEnd = colour->find("\xFF\xC0") + 2 + 17;  // its marker and 17 bytes for 3 components
  for (std::size_t length = 0; length < frameEnd; ++length) {
    EXPECT_FALSE(ReadJpegFrame(bytes(*colour).first(length))) << length;
  }
  std::string noSize = *colour;
  noSize[colour->find("\xFF\xC0") + 5] = 0;  // the lines left to a DNL marker
  noSize[colour->find("\xFF\xC0") + 6] = 0;
  EXPECT_FALSE(ReadJpegFrame(bytes(noSize)));
  // A scan that starts before a frame was seen gives no frame. The explicit length 6 is needed
  // because the literal holds a zero byte.
  EXPECT_FALSE(ReadJpegFrame(bytes(std::string("\xFF\xD8\xFF\xDA\x00\x02", 6))));
}

}  // namespace
}  // namespace kw
