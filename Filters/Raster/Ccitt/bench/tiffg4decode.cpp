// Decodes every strip of a TIFF file with libtiff and prints the number of black pixels
// (photometric min-is-white); with --raw OUT it instead writes the file's first strip as it is
// stored.
//   tiffg4decode FILE.tif
//   tiffg4decode --raw OUT FILE.tif
#include <tiffio.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  const bool raw = argc == 4 && std::strcmp(argv[1], "--raw") == 0;
  if (argc != 2 && !raw) {
    std::fprintf(stderr, "usage: %s [--raw OUT] FILE.tif\n", argv[0]);
    return 2;
  }
  TIFF* tiff = TIFFOpen(argv[argc - 1], "r");
  if (tiff == nullptr) return 1;
  int status = 0;
  if (raw) {
    std::vector<unsigned char> strip(static_cast<std::size_t>(TIFFRawStripSize(tiff, 0)));
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size())) < 0 ||
        std::fwrite(strip.data(), 1, strip.size(), out) != strip.size()) {
      status = 1;
    }
    if (out != nullptr) std::fclose(out);
  } else {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(TIFFStripSize(tiff)));
    unsigned long long black = 0;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tiff); ++s) {
      const tmsize_t size = TIFFReadEncodedStrip(tiff, s, buffer.data(), static_cast<tmsize_t>(buffer.size()));
      if (size < 0) {
        status = 1;
        break;
      }
      for (tmsize_t i = 0; i < size; ++i) black += std::popcount(buffer[static_cast<std::size_t>(i)]);
    }
    std::printf("%llu\n", black);
  }
  TIFFClose(tiff);
  return status;
}
