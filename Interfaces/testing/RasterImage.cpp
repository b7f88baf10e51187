/*
 * Compares, reads, writes and generates small RGB pictures for the tests. TestPicture computes its
 * pixels from their coordinates alone, so a test can make the expected picture again instead of
 * storing it. WriteNetpbm picks the format by picture kind, while ReadNetpbm takes P5, P6 and P7,
 * so a bilevel P4 file cannot be read back here.
 */
#include "Interfaces/testing/RasterImage.h"

#include <cstdlib>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kw::testing {

std::ostream& operator<<(std::ostream& out, const Rgb& pixel) {
  // Without the casts the byte-sized channels would print as characters.
  return out << '(' << int(pixel.red) << ',' << int(pixel.green) << ',' << int(pixel.blue) << ')';
}

std::ostream& operator<<(std::ostream& out, const RgbImage& image) {
  return out << image.width << 'x' << image.height << " image";
}

// Sizes are compared first, so the loops can use the same coordinates in both pictures. Only the
// first differing pixel, row by row, is described; an empty string means the pictures are equal.
std::string FirstDifference(const RgbImage& expected, const RgbImage& actual) {
  std::ostringstream text;
  if (expected.width != actual.width || expected.height != actual.height) {
    text << "size " << actual.width << 'x' << actual.height << ", expected " << expected.width << 'x'
         << expected.height;
    return text.str();
  }
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (!(expected.At(x, y) == actual.At(x, y))) {
        text << "pixel (" << x << ',' << y << ") is " << actual.At(x, y) << ", expected " << expected.At(x, y);
        return text.str();
      }
    }
  }
  return {};
}

// Gives -1 for different sizes, so a caller that expects 0 fails on them. The tolerance holds for
// each channel alone: with 2, (10,10,10) and (12,12,12) count as equal, but (13,10,10) differs
// from the first.
int DifferingPixels(const RgbImage& expected, const RgbImage& actual, int tolerance) {
  if (expected.width != actual.width || expected.height != actual.height) return -1;
  int differing = 0;
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
    const Rgb a = expected.pixels[i], b = actual.pixels[i];
    if (std::abs(a.red - b.red) > tolerance || std::abs(a.green - b.green) > tolerance ||
        std::abs(a.blue - b.blue) > tolerance) {
      ++differing;
    }
  }
  return differing;
}

namespace {

// Netpbm header tokens: white space and # comments between them.
class HeaderReader {
 public:
  // Keeps only a reference, so the data must outlive the reader.
  explicit HeaderReader(const std::string& data) : data_(data) {}

  // Returns an empty token at the end of the data. It stops on the white space after the token
  // without consuming it, which EndOfHeader relies on. A # starts a comment only between tokens:
  // "12#a" is a single token, which ToInt then refuses.
  std::string Token() {
    while (pos_ < data_.size()) {
      if (data_[pos_] == '#') {
        while (pos_ < data_.size() && data_[pos_] != '\n') ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(data_[pos_]))) {
        ++pos_;
      } else {
        break;
      }
    }
    std::string token;
    while (pos_ < data_.size() && !std::isspace(static_cast<unsigned char>(data_[pos_]))) {
      token += data_[pos_++];
    }
    return token;
  }
  // Skips the one white space byte that ends a P5/P6 header.
  void EndOfHeader() { ++pos_; }
  // P7: lines until ENDHDR.
  std::size_t Position() const { return pos_; }

 private:
  const std::string& data_;
  // Starts behind the two-byte magic number, which ReadNetpbm examines itself.
  std::size_t pos_ = 2;
};

int ToInt(const std::string& text) {
  // Nine digits at most, so the value is no more than 999999999 and std::stoi cannot overflow and
  // throw. Signs are refused too, which leaves -1 free to mean failure.
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  return std::stoi(text);
}

}  // namespace

std::optional<RgbImage> ReadNetpbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 2 || data[0] != 'P') return std::nullopt;
  HeaderReader header(data);
  int width = -1;
  int height = -1;
  int maxval = -1;
  int channels = 0;
  if (data[1] == '5' || data[1] == '6') {
    width = ToInt(header.Token());
    height = ToInt(header.Token());
    maxval = ToInt(header.Token());
    // Exactly one byte is skipped, because the first pixel may itself have the value of a space or
    // newline.
    header.EndOfHeader();
    channels = data[1] == '5' ? 1 : 3;
  } else if (data[1] == '7') {
    // The fields may come in any order. An unknown key is passed over, and its value then comes
    // round as another unknown key.
    for (std::string key = header.Token(); key != "ENDHDR"; key = header.Token()) {
      // An empty token means the data ended before ENDHDR; without this test the loop would never
      // end.
      if (key.empty()) return std::nullopt;
      if (key == "WIDTH") width = ToInt(header.Token());
      if (key == "HEIGHT") height = ToInt(header.Token());
      if (key == "MAXVAL") maxval = ToInt(header.Token());
      if (key == "DEPTH") channels = ToInt(header.Token());
    }
    header.EndOfHeader();
  } else {
    return std::nullopt;
  }
  // A field that was missing or unreadable still holds -1 or 0 and is caught here. A maxval of 255
  // makes every sample one byte, as the copying below assumes.
  if (width <= 0 || height <= 0 || maxval != 255 || channels < 1 || channels > 4) {
    return std::nullopt;
  }
  const std::size_t start = header.Position();
  if (data.size() - start < std::size_t(width) * height * channels) return std::nullopt;
  RgbImage image(width, height);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data() + start);
  for (Rgb& pixel : image.pixels) {
    // 1: grey, 2: grey and alpha, 3: RGB, 4: RGB and alpha.
    if (channels <= 2) {
      pixel = {bytes[0], bytes[0], bytes[0]};
    } else {
      pixel = {bytes[0], bytes[1], bytes[2]};
    }
    bytes += channels;
  }
  return image;
}

bool WritePpm(const std::string& path, const RgbImage& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
  for (const Rgb& pixel : image.pixels) {
    out.put(static_cast<char>(pixel.red));
    out.put(static_cast<char>(pixel.green));
    out.put(static_cast<char>(pixel.blue));
  }
  return static_cast<bool>(out);
}

RgbImage TestPicture(PictureKind kind, int width, int height) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // `i` runs from 0 to 11, so kFewColours has at most 12 colours, in steps four pixels wide.
      // At x = 8, y = 1 it is 5, which gives (105,185,99), the blue being 355 reduced to a byte.
      const int i = (x / 4 + y * 3) % 12;
      // Wraps at 256: x = 40, y = 0 gives 280, stored as 24.
      const auto level = static_cast<std::uint8_t>(x * 7 + y * 3);
      Rgb& pixel = image.At(x, y);
      switch (kind) {
        // In any seven neighbouring pixels of a row three are black: in row 0 these are x = 0, 3
        // and 5.
        case PictureKind::kBilevel: pixel = (x * 3 + y) % 7 < 3 ? Rgb{0, 0, 0} : Rgb{255, 255, 255}; break;
        case PictureKind::kFewColours:
          pixel = {std::uint8_t(i * 21), std::uint8_t(250 - i * 13), std::uint8_t(i * 71)};
          break;
        case PictureKind::kGrey: pixel = {level, level, level}; break;
        case PictureKind::kManyColours:
          pixel = {std::uint8_t(x * 11 + y * 3), std::uint8_t(y * 15 + x), std::uint8_t(x * y * 7 + 5)};
          break;
      }
    }
  }
  return image;
}

bool WriteNetpbm(const std::string& path, const RgbImage& image, PictureKind kind) {
  if (kind != PictureKind::kBilevel && kind != PictureKind::kGrey) return WritePpm(path, image);
  const bool bilevel = kind == PictureKind::kBilevel;
  std::ofstream out(path, std::ios::binary);
  out << (bilevel ? "P4\n" : "P5\n") << image.width << ' ' << image.height << (bilevel ? "\n" : "\n255\n");
  std::vector<std::uint8_t> row;
  for (int y = 0; y < image.height; ++y) {
    // P4 packs eight pixels to a byte and starts each row on a new one, so 10 pixels take 2 bytes.
    // Assigning zeros anew clears the bits of the row before.
    row.assign(bilevel ? (image.width + 7) / 8 : image.width, 0);
    for (int x = 0; x < image.width; ++x) {
      if (!bilevel) {
        // Red stands for the grey level, so the picture must have equal channels.
        row[x] = image.At(x, y).red;
      } else if (image.At(x, y).red == 0) {
        // In P4 a set bit is black and the leftmost pixel is the highest bit: x = 10 sets 0x20 in
        // byte 1. Only a red value of 0 counts as black.
        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(out);
}

}  // namespace kw::testing
