#include "Platform/Image/Tiff.h"

#include <tiffio.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "Platform/System/AtomicFile.h"

namespace kw {
namespace {

int Luminance(const RGBQUAD& c) { return 299 * c.rgbRed + 587 * c.rgbGreen + 114 * c.rgbBlue; }

bool SetPageFields(TIFF* tiff, const RasterPicture& page, std::uint16_t number, std::uint16_t count) {
  const bool bilevel = page.bitsPerPixel == 1;
  const bool rgb = page.bitsPerPixel == 24;
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width) &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height) &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, rgb ? 8 : page.bitsPerPixel) &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                         bilevel ? PHOTOMETRIC_MINISWHITE
                         : rgb   ? PHOTOMETRIC_RGB
                                 : PHOTOMETRIC_PALETTE) &&
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, count > 1 ? FILETYPE_PAGE : 0) &&
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, number, count) &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  if (ok && page.dotsPerInch > 0) {
    const float dpi = float(page.dotsPerInch);
    ok = TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi) && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi) &&
         TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (ok && !bilevel && !rgb) {
    std::vector<std::uint16_t> red, green, blue;
    for (const RGBQUAD& c : page.palette) {
      red.push_back(std::uint16_t(c.rgbRed * 257));
      green.push_back(std::uint16_t(c.rgbGreen * 257));
      blue.push_back(std::uint16_t(c.rgbBlue * 257));
    }
    ok = TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  return ok;
}

// The page's rows as TIFF scan lines: bits inverted where the palette's index 1 is the lighter
// one (a TIFF bilevel page has black as 1), blue and red swapped in 24-bit rows.
bool WritePageRows(TIFF* tiff, const RasterPicture& page) {
  const std::size_t dibRow = std::size_t(DibRowBytes(page.width, std::uint64_t(page.bitsPerPixel)));
  const std::size_t scanline = std::size_t(TIFFScanlineSize64(tiff));
  if (scanline == 0 || scanline > dibRow) return false;
  const bool invert = page.bitsPerPixel == 1 && Luminance(page.palette[1]) > Luminance(page.palette[0]);
  std::vector<std::uint8_t> row(dibRow);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    page.fillRow(y, row.data());
    if (invert) {
      for (std::size_t i = 0; i < scanline; ++i) row[i] = std::uint8_t(~row[i]);
    } else if (page.bitsPerPixel == 24) {
      for (std::size_t x = 0; x < page.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) return false;
  }
  return true;
}

}  // namespace

struct TiffWriter::State {
  AtomicFile out;
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff;  // closed before `out` goes
  std::size_t pageCount = 0;
  std::size_t written = 0;
  bool failed = false;
};

TiffWriter::TiffWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
TiffWriter::TiffWriter(TiffWriter&&) noexcept = default;
TiffWriter& TiffWriter::operator=(TiffWriter&&) noexcept = default;
TiffWriter::~TiffWriter() = default;

Result<TiffWriter> TiffWriter::Create(const std::string& path, std::size_t pageCount) {
  if (pageCount == 0 || pageCount > 0xFFFF) return ErrnoError(EINVAL);
  Result<AtomicFile> out = AtomicFile::Create(path);
  if (!out) return out.error();
  const int fd = ::dup(out->fd());
  if (fd < 0) return LastError();
  TIFF* tiff = TIFFFdOpen(fd, path.c_str(), "w");
  if (tiff == nullptr) {
    ::close(fd);
    return ErrnoError(EIO);
  }
  return TiffWriter(std::make_unique<State>(State{std::move(*out), {tiff, TIFFClose}, pageCount}));
}

Result<void> TiffWriter::AddPage(const RasterPicture& page) {
  State& s = *state_;
  if (s.failed || s.written >= s.pageCount || !IsWritablePicture(page)) {
    s.failed = true;
    return ErrnoError(EINVAL);
  }
  if (!SetPageFields(s.tiff.get(), page, std::uint16_t(s.written), std::uint16_t(s.pageCount)) ||
      !WritePageRows(s.tiff.get(), page) || !TIFFWriteDirectory(s.tiff.get())) {
    s.failed = true;
    return ErrnoError(EIO);
  }
  ++s.written;
  return {};
}

Result<void> TiffWriter::Commit() {
  State& s = *state_;
  if (s.failed || s.written != s.pageCount) return ErrnoError(EINVAL);
  s.failed = true;  // nothing more is taken
  if (TIFFFlush(s.tiff.get()) != 1) return ErrnoError(EIO);
  s.tiff.reset();
  return s.out.Commit();
}

Result<void> WriteTiff(const std::string& path, std::span<const RasterPicture> pages) {
  for (const RasterPicture& page : pages) {
    if (!IsWritablePicture(page)) return ErrnoError(EINVAL);
  }
  Result<TiffWriter> writer = TiffWriter::Create(path, pages.size());
  if (!writer) return writer.error();
  for (const RasterPicture& page : pages) {
    if (Result<void> added = writer->AddPage(page); !added) return added;
  }
  return writer->Commit();
}

}  // namespace kw
