// Intergraph raster files for the reader tests, written from the header layout the readers read.
#pragma once

#include <cstdint>
#include <vector>

namespace kw::testing {

struct IntergraphFields {
  std::uint16_t dataType = 9;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int16_t resolution = 0;
  std::uint16_t headerType = 0x0908;
  std::uint16_t wordsToFollow = 0x00FE;  // data at (high byte + 1) * 512
};

// The header block(s) up to the data offset, then the data.
inline std::vector<std::uint8_t> IntergraphFile(const IntergraphFields& f, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> file((std::size_t{std::uint8_t(f.wordsToFollow >> 8)} + 1) * 512, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    file[at] = std::uint8_t(v);
    file[at + 1] = std::uint8_t(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, std::uint16_t(v));
    put16(at + 2, std::uint16_t(v >> 16));
  };
  put16(0, f.headerType);
  put16(2, f.wordsToFollow);
  put16(4, f.dataType);
  put32(184, f.width);
  put32(188, f.height);
  put16(192, std::uint16_t(f.resolution));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

}  // namespace kw::testing
