#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Filters/Raster/KwImport_HEIC/HeicImage.h"
#include "Platform/Image/Dib.h"

namespace {

using Bytes = std::vector<BYTE>;

BITMAPINFOHEADER DibHeader(const Bytes& dib) {
  BITMAPINFOHEADER header{};
  std::memcpy(&header, dib.data(), sizeof header);
  return header;
}

TEST(HeicSignature, BrandsAndMinorVersion) {
  auto start = [](const char* brand, BYTE minor) {
    Bytes b(kHeicSignatureBytes, 0);
    std::memcpy(b.data(),
                "\0\0\0\x1C"
                "ftyp",
                8);
    std::memcpy(b.data() + 8, brand, 4);
    b[12] = minor;
    return b;
  };
  // The HEVC still-image brands libheif decodes, and the generic image brand.
  for (const char* brand : {"heic", "heix", "heim", "heis", "mif1"}) {
    EXPECT_TRUE(HasHeicSignature(start(brand, 0))) << brand;
  }
  // AV1 images, image sequences and other files are not HEIC images.
  for (const char* brand : {"avif", "avis", "hevc", "msf1", "isom", "HEIC"}) {
    EXPECT_FALSE(HasHeicSignature(start(brand, 0))) << brand;
  }
  EXPECT_FALSE(HasHeicSignature(start("heic", 1)));
  EXPECT_FALSE(HasHeicSignature(start("heix", 1)));
  Bytes notFtyp = start("heic", 0);
  notFtyp[4] = 'F';
  EXPECT_FALSE(HasHeicSignature(notFtyp));
  const Bytes whole = start("heic", 0);
  EXPECT_FALSE(HasHeicSignature(std::span(whole).first(12)));
}

TEST(PackedDib, RowsFromTheLastUpPaddedToFourBytes) {
  // Three pixels wide, two rows: red, green, blue; then white, black, grey.
  const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 99, 255, 255, 255, 0, 0, 0, 7, 7, 7, 99};
  const Bytes dib = PackedDib(3, 2, 3, rgb.data(), 10);
  ASSERT_EQ(dib.size(), 40u + 2 * 12);
  EXPECT_EQ(DibHeader(dib).biHeight, 2);
  const Bytes rows(dib.begin() + 40, dib.end());
  EXPECT_EQ(rows, (Bytes{255, 255, 255, 0, 0,   0, 7,   7, 7, 0, 0, 0,  // the last row first
                         0,   0,   255, 0, 255, 0, 255, 0, 0, 0, 0, 0}));
  // With alpha: blue, green, red, alpha.
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes dib32 = PackedDib(2, 1, 4, rgba.data(), 8);
  EXPECT_EQ(DibHeader(dib32).biBitCount, 32);
  EXPECT_EQ(Bytes(dib32.begin() + 40, dib32.end()), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
  // Beyond 2 GB: nothing.
  EXPECT_TRUE(PackedDib(40000, 20000, 3, rgb.data(), 0).empty());
}

}  // namespace
