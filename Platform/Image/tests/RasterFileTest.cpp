/*
 * Writes generated pages as BMP and TIFF into a temporary folder and reads them back, the TIFF
 * through libtiff and the BMP from its raw bytes. The page builders fill DIB rows on demand, so
 * the tests see how those rows end up: bottom-up behind the headers in a BMP, inverted or
 * reordered to red first in a TIFF. The remaining tests check that a refused picture or an
 * uncommitted writer leaves nothing in the folder.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/Image/Bmp.h"
#include "Platform/Image/Tiff.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"

namespace kw {
namespace {

std::vector<RGBQUAD> BlackAndWhite() { return {{0, 0, 0, 0}, {255, 255, 255, 0}}; }

// A 1-bit page, white (index 1) but for a black square at (10..19, 20..29).
RasterPicture BilevelPage(std::uint32_t width, std::uint32_t height) {
  RasterPicture page;
  page.width = width;
  page.height = height;
  page.bitsPerPixel = 1;
  page.palette = BlackAndWhite();
  page.dotsPerInch = 100;
  // `width` is captured by value because the callback outlives this function inside the returned
  // page. Index 0 is black in the palette set above.
  page.fillRow = [width](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool black = x >= 10 && x < 20 && y >= 20 && y < 30;
      PutDibPixelValue(row, x, 1, black ? 0 : 1);
    }
  };
  return page;
}

// A 24-bit page: blue, green, red as the DIB stores it, red everywhere.
RasterPicture RedPage(std::uint32_t width, std::uint32_t height) {
  RasterPicture page;
  page.width = width;
  page.height = height;
  page.bitsPerPixel = 24;
  page.fillRow = [width](std::uint32_t, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < width; ++x) PutDibPixelValue(row, x, 24, 0xFF0000);
  };
  return page;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

TEST(RasterFiles, TiffPagesAreGroup4AtOneBitAndLzwOtherwise) {
  Result<TempDir> folder = TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string path = folder->path() + "/pages.tif";
  const RasterPicture pages[] = {BilevelPage(85, 110), RedPage(40, 30)};
  ASSERT_TRUE(WriteTiff(path, pages));

  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(TIFFNumberOfDirectories(tiff.get()), 2);
  // TIFFGetField stores through untyped variadic pointers, so these types must be the ones libtiff
  // uses for each tag: 32 bits for the size, 16 for compression and photometric, float for the
  // resolution.
  std::uint32_t width = 0, height = 0;
  std::uint16_t compression = 0, photometric = 0;
  float dpi = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &dpi);
  EXPECT_EQ(width, 85u);
  EXPECT_EQ(height, 110u);
  EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
  EXPECT_FLOAT_EQ(dpi, 100);
  // The square is black (1 in a min-is-white page), the rest white; a Group 4 page is read in order.
  std::vector<std::uint8_t> row(TIFFScanlineSize(tiff.get()));
  // The loop leaves row 25 in the buffer, which crosses the square: pixel 15 is inside, pixel 25
  // outside. Black was index 0 in the source and is read as 1 here, so the bits must have been
  // inverted on writing.
  for (std::uint32_t y = 0; y <= 25; ++y) ASSERT_EQ(TIFFReadScanline(tiff.get(), row.data(), y, 0), 1);
  EXPECT_EQ(DibPixelValue(row.data(), 15, 1), 1u);
  EXPECT_EQ(DibPixelValue(row.data(), 25, 1), 0u);

  ASSERT_TRUE(TIFFReadDirectory(tiff.get()));
  TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  EXPECT_EQ(compression, COMPRESSION_LZW);
  EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
  // The buffer was sized for 85 bits, 11 bytes; an RGB row of 40 pixels needs 120, so it must grow
  // before the read.
  row.resize(TIFFScanlineSize(tiff.get()));
  for (std::uint32_t y = 0; y <= 3; ++y) ASSERT_EQ(TIFFReadScanline(tiff.get(), row.data(), y, 0), 1);
  EXPECT_EQ(row[0], 255);  // red first in a TIFF
  EXPECT_EQ(row[2], 0);
}

TEST(RasterFiles, BmpIsAPackedBottomUpDibBehindItsFileHeader) {
  Result<TempDir> folder = TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string path = folder->path() + "/page.bmp";
  ASSERT_TRUE(WriteBmp(path, BilevelPage(33, 40)));

  Result<std::string> bytes = ReadFile(path, 1 << 20);
  ASSERT_TRUE(bytes);
  const std::uint64_t rowBytes = DibRowBytes(33, 1);  // 8
  // File header 14, info header 40, two palette entries of 4 bytes, then 40 rows of 33 bits padded
  // to 8 bytes: 382 in all.
  ASSERT_EQ(bytes->size(), 14 + 40 + 8 + rowBytes * 40);
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER header;
  std::memcpy(&file, bytes->data(), sizeof file);
  std::memcpy(&header, bytes->data() + 14, sizeof header);
  // Copied into locals because EXPECT_EQ binds references, and in the file header bfOffBits sits
  // at offset 10, not aligned to 4 bytes.
  const WORD type = file.bfType;
  const DWORD offset = file.bfOffBits;
  const LONG height = header.biHeight, perMetre = header.biXPelsPerMeter;
  EXPECT_EQ(type, 0x4D42);
  EXPECT_EQ(offset, 14u + 40 + 8);
  EXPECT_EQ(height, 40);
  EXPECT_EQ(perMetre, 3937);  // 100 dpi
  // Picture row 25 is stored as row 40 - 1 - 25 from the start of the pixels.
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(bytes->data()) + offset;
  EXPECT_EQ(DibPixelValue(pixels + rowBytes * (40 - 1 - 25), 15, 1), 0u);
  EXPECT_EQ(DibPixelValue(pixels + rowBytes * (40 - 1 - 25), 25, 1), 1u);
}

TEST(RasterFiles, PicturesThatCannotBeWrittenLeaveNoFile) {
  Result<TempDir> folder = TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string path = folder->path() + "/refused";
  RasterPicture sixteen = RedPage(10, 10);
  sixteen.bitsPerPixel = 16;
  RasterPicture noPalette = BilevelPage(10, 10);
  noPalette.palette.clear();
  // A row here would take 6,442,450,944 bytes, so the refusal must come before a buffer is sized
  // or a row is asked for.
  RasterPicture huge = RedPage(0x7FFFFFFF, 0x7FFFFFFF);
  for (const RasterPicture& picture : {sixteen, noPalette, huge}) {
    EXPECT_EQ(WriteBmp(path, picture).error(), std::errc::invalid_argument);
    EXPECT_EQ(WriteTiff(path, std::span(&picture, 1)).error(), std::errc::invalid_argument);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // Besides the target, no temporary file may stay behind in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder->path()));
}

TEST(RasterFiles, ATiffWriterTakesExactlyItsPageCount) {
  Result<TempDir> folder = TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string path = folder->path() + "/pages.tif";
  {
    // The block ends the writer's life before the folder is checked, so its cleanup has run by
    // then.
    Result<TiffWriter> short_ = TiffWriter::Create(path, 2);
    ASSERT_TRUE(short_);
    ASSERT_TRUE(short_->AddPage(BilevelPage(30, 40)));
    EXPECT_EQ(short_->Commit().error(), std::errc::invalid_argument);
  }
  {
    Result<TiffWriter> over = TiffWriter::Create(path, 1);
    ASSERT_TRUE(over);
    ASSERT_TRUE(over->AddPage(RedPage(30, 40)));
    // The page past the count fails the writer as a whole, so Commit refuses too, although the one
    // expected page was written.
    EXPECT_EQ(over->AddPage(RedPage(30, 40)).error(), std::errc::invalid_argument);
    EXPECT_EQ(over->Commit().error(), std::errc::invalid_argument);
  }
  EXPECT_FALSE(TiffWriter::Create(path, 0));
  EXPECT_TRUE(std::filesystem::is_empty(folder->path()));

  Result<TiffWriter> whole = TiffWriter::Create(path, 2);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole->AddPage(BilevelPage(30, 40)));
  ASSERT_TRUE(whole->AddPage(RedPage(20, 10)));
  ASSERT_TRUE(whole->Commit());
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(TIFFNumberOfDirectories(tiff.get()), 2);
}

}  // namespace
}  // namespace kw
