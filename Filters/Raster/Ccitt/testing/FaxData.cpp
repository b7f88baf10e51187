/*
 * Draws seeded test pictures, has libtiff code them into raw CCITT strips, and moves pictures
 * between Bilevel, PBM files, RGB images and run lists. Drawings and run lists are painted through
 * Fill, which clips, so their coordinates may lie off the picture. PackedRow makes the one-bit
 * rows that both libtiff and the PBM writer take. LibtiffStrips works through a temporary TIFF
 * file that has to be written and closed before it is opened again for its stored strips.
 */
#include "Filters/Raster/Ccitt/testing/FaxData.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "Platform/System/TempFile.h"

namespace kw::testing {

// An interval that is empty or reversed after clipping sets nothing: Fill(y, -5, 3) sets pixels 0
// to 2, and Fill(y, 8, 4) none.
void Bilevel::Fill(int y, int x, int end) {
  if (y < 0 || y >= height) return;
  x = std::max(x, 0);
  end = std::min(end, width);
  for (; x < end; ++x) At(x, y) = 1;
}

std::ostream& operator<<(std::ostream& out, const Bilevel& picture) {
  out << picture.width << "x" << picture.height;
  return out;
}

Bilevel DrawingPicture(int width, int height, unsigned seed) {
  Bilevel picture(width, height);
  std::mt19937 random(seed);
  // A bound of 0 or less gives 0 without a draw, which also keeps the modulo from dividing by 0.
  auto below = [&](int n) { return n <= 0 ? 0 : static_cast<int>(random() % unsigned(n)); };
  // A frame at the edges: rows that start black and end black.
  for (int y = 0; y < std::min(3, height); ++y) picture.Fill(y, 0, width);
  // Every row gets two black pixels at both edges. In widths below 5 these meet, so such a drawing
  // is black throughout, and as the items below only add black it stays so.
  for (int y = 0; y < height; ++y) {
    picture.Fill(y, 0, 2);
    picture.Fill(y, width - 2, width);
  }
  const int items = std::max(4, width * height / 4000);
  for (int i = 0; i < items; ++i) {
    const int x = below(width);
    const int y = below(height);
    switch (below(5)) {
      case 0:  // horizontal line, now and then longer than 2560 + 63 pixels
        // The loop bound is drawn anew before each row, and so are both ends: the line is 1 to 4
        // rows thick and its rows differ in length.
        for (int t = 0; t < 1 + below(4); ++t) picture.Fill(y + t, x - below(width), x + below(width));
        break;
      case 1:  // vertical line
        for (int t = 0; t < below(height / 2 + 1); ++t) picture.Fill(y + t, x, x + 1 + below(3));
        break;
      case 2: {  // sloped line: vertical mode codes of every offset
        // The slope is in half pixels per row. With 3 the starts move by 0, 1, 3, 4, so by 1 or 2
        // a row; the width drawn anew as 1 or 2 lets the right edge move by 3, as from 2 to 5
        // between the second and third row.
        const int slope = below(7) - 3;
        for (int t = 0; t < below(height / 2 + 1); ++t) {
          picture.Fill(y + t, x + t * slope / 2, x + t * slope / 2 + 1 + below(2));
        }
        break;
      }
      case 3: {  // frame or filled block
        const int w = 1 + below(width / 3 + 1);
        const int h = 1 + below(height / 3 + 1);
        const bool filled = below(3) == 0;
        for (int t = 0; t < h; ++t) {
          if (filled || t == 0 || t == h - 1) {
            picture.Fill(y + t, x, x + w);
          } else {
            picture.Fill(y + t, x, x + 1);
            picture.Fill(y + t, x + w - 1, x + w);
          }
        }
        break;
      }
      default:  // a small mark, like a letter
        for (int t = 0; t < 7; ++t) {
          for (int u = 0; u < 5; ++u) {
            if (below(2) != 0) picture.Fill(y + t, x + u, x + u + 1);
          }
        }
        break;
    }
  }
  return picture;
}

Bilevel NoisePicture(int width, int height, unsigned seed, int percent) {
  Bilevel picture(width, height);
  std::mt19937 random(seed);
  // One draw per pixel in row order, so the size, seed and percentage fix the picture; 0 gives all
  // white and 100 all black.
  for (auto& pixel : picture.pixels) pixel = static_cast<int>(random() % 100) < percent ? 1 : 0;
  return picture;
}

namespace {

// The leftmost pixel is the high bit and 1 is black: pixel 10 sets 0x20 in the second byte. The
// bits past the width stay 0.
std::vector<std::uint8_t> PackedRow(const Bilevel& picture, int y) {
  std::vector<std::uint8_t> row((picture.width + 7) / 8, 0);
  for (int x = 0; x < picture.width; ++x) {
    if (picture.At(x, y)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  return row;
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace

std::vector<std::vector<std::uint8_t>> LibtiffStrips(const Bilevel& picture, FaxCoding coding, int fillOrder,
                                                     int rowsPerStrip) {
  // The handler is global to libtiff, so its warnings stay off for the rest of the process.
  TIFFSetWarningHandler(nullptr);
  auto dir = TempDir::Create();
  if (!dir) throw std::runtime_error("no temporary folder");
  const std::string path = dir->path() + "/fax.tif";
  {
    // This handle closes at the end of the block, and closing is what writes the last strip and
    // the directory. Opening the file for reading inside the block would find it incomplete.
    TiffPtr tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff) throw std::runtime_error("libtiff cannot write " + path);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    // Without a positive rowsPerStrip the whole picture is one strip, which LibtiffCode relies on
    // when it takes strip 0.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip > 0 ? rowsPerStrip : picture.height);
    if (coding == FaxCoding::kGroup4) {
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
      std::uint32_t options = 0;
      if (coding == FaxCoding::kGroup3Aligned) options |= GROUP3OPT_FILLBITS;
      if (coding == FaxCoding::kGroup3TwoD) options |= GROUP3OPT_2DENCODING;
      TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
    }
    for (int y = 0; y < picture.height; ++y) {
      std::vector<std::uint8_t> row = PackedRow(picture, y);
      if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
        throw std::runtime_error("libtiff cannot code row " + std::to_string(y));
      }
    }
  }
  TiffPtr tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) throw std::runtime_error("libtiff cannot read " + path);
  std::vector<std::vector<std::uint8_t>> strips;
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tiff.get()); ++s) {
    const tmsize_t size = TIFFRawStripSize(tiff.get(), s);
    // An empty strip is kept as an empty vector, so that an index in the result is also the
    // strip's number.
    std::vector<std::uint8_t> strip(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (size > 0 && TIFFReadRawStrip(tiff.get(), s, strip.data(), size) != size) {
      throw std::runtime_error("libtiff cannot read strip " + std::to_string(s));
    }
    strips.push_back(std::move(strip));
  }
  return strips;
}

std::vector<std::uint8_t> LibtiffCode(const Bilevel& picture, FaxCoding coding, int fillOrder) {
  return LibtiffStrips(picture, coding, fillOrder).at(0);
}

bool WritePbm(const std::string& path, const Bilevel& picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << picture.width << " " << picture.height << "\n";
  for (int y = 0; y < picture.height; ++y) {
    const std::vector<std::uint8_t> row = PackedRow(picture, y);
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(out);
}

// The header is read as four plain fields, so a file with a comment line in it gives nullopt, as
// does one whose rows end early.
std::optional<Bilevel> ReadPbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  if (!(in >> magic >> width >> height) || magic != "P4" || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  in.get();  // the single white-space character before the data
  Bilevel picture(width, height);
  std::vector<char> row((width + 7) / 8);
  for (int y = 0; y < height; ++y) {
    if (!in.read(row.data(), static_cast<std::streamsize>(row.size()))) return std::nullopt;
    // The byte may be a negative char; & 1 keeps just the wanted bit whatever the shift brings in
    // from the left.
    for (int x = 0; x < width; ++x) picture.At(x, y) = (row[x / 8] >> (7 - x % 8)) & 1;
  }
  return picture;
}

Bilevel BilevelOf(const RgbImage& image) {
  Bilevel picture(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    // Only an exact Rgb{} counts as black. Any other colour, dark grey included, turns white, so
    // RgbOf restores the image only if it was pure black and white.
    for (int x = 0; x < image.width; ++x) picture.At(x, y) = image.At(x, y) == Rgb{} ? 1 : 0;
  }
  return picture;
}

RgbImage RgbOf(const Bilevel& picture) {
  RgbImage image(picture.width, picture.height, {255, 255, 255});
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (picture.At(x, y)) image.At(x, y) = {};
    }
  }
  return image;
}

void PaintRunList(Bilevel& picture, int row, const std::vector<std::int32_t>& positions) {
  // A last position without a partner is left out, and a pair of equal positions paints nothing:
  // {10, 15, 40, 40} sets 10 to 14.
  for (std::size_t i = 0; i + 1 < positions.size(); i += 2) {
    picture.Fill(row, positions[i], positions[i + 1]);
  }
}

}  // namespace kw::testing
