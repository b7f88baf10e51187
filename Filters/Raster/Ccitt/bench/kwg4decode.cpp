// Decodes a raw Group 4 (T.6) file with CCITTG4Dec and prints the number of black pixels.
//   kwg4decode FILE WIDTH HEIGHT [changes|rows]
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Filters/Raster/Ccitt/CCITTG4Dec.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

class FileDecoder : public CCITTG4Dec {
 public:
  explicit FileDecoder(std::FILE* file) : file_(file) {}
  unsigned long long black = 0;

 protected:
  std::size_t ReadData(std::uint8_t* buffer, std::size_t size) override { return std::fread(buffer, 1, size, file_); }
  bool WriteRow(const std::uint8_t* row, std::int32_t width) override {
    // Each set bit counts as black, the unused low bits of the last byte too, so for a width that
    // is no multiple of 8 the two modes agree only if the decoder leaves those bits 0.
    for (std::int32_t i = 0; i < (width + 7) / 8; ++i) black += std::popcount(row[i]);
    return true;
  }
  bool WriteChanges(const std::int32_t* positions, std::int32_t count) override {
    // An odd last position has no partner and adds nothing: {10, 20, 50} counts 10 pixels, and a
    // white line of {50} counts none.
    for (std::int32_t i = 0; i + 1 < count; i += 2) black += positions[i + 1] - positions[i];
    return true;
  }

 private:
  std::FILE* file_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE WIDTH HEIGHT [changes|rows]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(argv[1], "rb"));
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  const bool rows = argc > 4 && std::strcmp(argv[4], "rows") == 0;
  FileDecoder decoder(file.get());
  // atoi turns text that is no number into 0, a size Decode refuses.
  const auto result = decoder.Decode(std::atoi(argv[2]), std::atoi(argv[3]),
                                     rows ? CCITTG4Dec::kPackedRows : CCITTG4Dec::kChangingElements, 1);
  std::printf("%llu\n", decoder.black);
  // The count of an image that ended early is printed all the same; the exit status tells the
  // difference.
  return result == CCITTG4Dec::Result::kComplete ? 0 : 1;
}
