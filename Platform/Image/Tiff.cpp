/*
 * Writes pictures as the pages of one TIFF file through a libtiff loaded at run time. A TiffWriter
 * is created for a fixed number of pages, takes them one by one with AddPage and finishes with
 * Commit; WriteTiff runs that whole sequence. For each page the tags are set first, then the rows
 * are converted and written, then the directory is closed. The first failure in AddPage marks the
 * shared state as failed, after which both AddPage and Commit refuse.
 */
#include "Platform/Image/Tiff.h"

#include <tiffio.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/LoadedLibrary.h"

namespace kw {
namespace {

// libtiff, loaded when a TIFF file is first written: loading it (with the codecs it links) costs
// every process that links this library, and few runs write TIFF files.
struct LibTiff {
  decltype(&::TIFFFdOpen) fdOpen = nullptr;
  decltype(&::TIFFClose) close = nullptr;
  decltype(&::TIFFSetField) setField = nullptr;
  decltype(&::TIFFDefaultStripSize) defaultStripSize = nullptr;
  decltype(&::TIFFScanlineSize64) scanlineSize = nullptr;
  decltype(&::TIFFWriteScanline) writeScanline = nullptr;
  decltype(&::TIFFWriteDirectory) writeDirectory = nullptr;
  decltype(&::TIFFFlush) flush = nullptr;
};

// libtiff, nullptr when it cannot be loaded.
const LibTiff* LoadedTiff() {
  // One missing symbol fails the whole load, so code holding a LibTiff need not test its pointers.
  return LoadedFunctions<LibTiff>("libtiff.so.6", [](void* library, LibTiff& tiff) {
    return FindSymbol(library, "TIFFFdOpen", tiff.fdOpen) && FindSymbol(library, "TIFFClose", tiff.close) &&
           FindSymbol(library, "TIFFSetField", tiff.setField) &&
           FindSymbol(library, "TIFFDefaultStripSize", tiff.defaultStripSize) &&
           FindSymbol(library, "TIFFScanlineSize64", tiff.scanlineSize) &&
           FindSymbol(library, "TIFFWriteScanline", tiff.writeScanline) &&
           FindSymbol(library, "TIFFWriteDirectory", tiff.writeDirectory) &&
           FindSymbol(library, "TIFFFlush", tiff.flush);
  });
}

// The weights add up to 1000, so white is 255000; the result serves only to compare two colours.
int Luminance(const RGBQUAD& c) { return 299 * c.rgbRed + 587 * c.rgbGreen + 114 * c.rgbBlue; }

bool SetPageFields(const LibTiff& lib, TIFF* tiff, const RasterPicture& page, std::uint16_t number,
                   std::uint16_t count) {
  const bool bilevel = page.bitsPerPixel == 1;
  const bool rgb = page.bitsPerPixel == 24;
  const auto setField = lib.setField;
  // The order matters: the strip size in the last call is worked out by libtiff from the width,
  // depth and compression set before it.
  bool ok = setField(tiff, TIFFTAG_IMAGEWIDTH, page.width) && setField(tiff, TIFFTAG_IMAGELENGTH, page.height) &&
            setField(tiff, TIFFTAG_BITSPERSAMPLE, rgb ? 8 : page.bitsPerPixel) &&
            setField(tiff, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1) &&
            setField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            setField(tiff, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW) &&
            setField(tiff, TIFFTAG_PHOTOMETRIC,
                     bilevel ? PHOTOMETRIC_MINISWHITE
                     : rgb   ? PHOTOMETRIC_RGB
                             : PHOTOMETRIC_PALETTE) &&
            setField(tiff, TIFFTAG_SUBFILETYPE, count > 1 ? FILETYPE_PAGE : 0) &&
            setField(tiff, TIFFTAG_PAGENUMBER, number, count) &&
            setField(tiff, TIFFTAG_ROWSPERSTRIP, lib.defaultStripSize(tiff, 0));
  if (ok && page.dotsPerInch > 0) {
    const float dpi = float(page.dotsPerInch);
    ok = setField(tiff, TIFFTAG_XRESOLUTION, dpi) && setField(tiff, TIFFTAG_YRESOLUTION, dpi) &&
         setField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  // A bilevel page gets no colour map: its two colours become plain black and white, and
  // WritePageRows decides which is which.
  if (ok && !bilevel && !rgb) {
    std::vector<std::uint16_t> red, green, blue;
    for (const RGBQUAD& c : page.palette) {
      // Multiplying by 257 spreads 8 bits over the 16 of a TIFF colour map exactly: 0 stays 0, 128
      // becomes 32896 and 255 becomes 65535.
      red.push_back(std::uint16_t(c.rgbRed * 257));
      green.push_back(std::uint16_t(c.rgbGreen * 257));
      blue.push_back(std::uint16_t(c.rgbBlue * 257));
    }
    // libtiff reads 2^bitsPerPixel entries from each array, which the full palette demanded by
    // IsWritablePicture guarantees. It keeps its own copy, so the vectors may go.
    ok = setField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
  return ok;
}

// The page's rows as TIFF scan lines: bits inverted where the palette's index 1 is the lighter
// one (a TIFF bilevel page has black as 1), blue and red swapped in 24-bit rows.
bool WritePageRows(const LibTiff& lib, TIFF* tiff, const RasterPicture& page) {
  const std::size_t dibRow = std::size_t(DibRowBytes(page.width, std::uint64_t(page.bitsPerPixel)));
  const std::size_t scanline = std::size_t(lib.scanlineSize(tiff));
  // DIB rows are padded to four bytes and scan lines are not: 10 pixels of 24 bits take 32 and 30
  // bytes. The check keeps libtiff from reading past the row buffer.
  if (scanline == 0 || scanline > dibRow) return false;
  // With black at index 0 and white at index 1 the bits are flipped; with the two the other way
  // round, or equally light, they stay.
  const bool invert = page.bitsPerPixel == 1 && Luminance(page.palette[1]) > Luminance(page.palette[0]);
  std::vector<std::uint8_t> row(dibRow);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    // The buffer is reused, so bits the filler leaves alone would otherwise carry over from the
    // row above.
    std::fill(row.begin(), row.end(), 0);
    page.fillRow(y, row.data());
    if (invert) {
      for (std::size_t i = 0; i < scanline; ++i) row[i] = std::uint8_t(~row[i]);
    } else if (page.bitsPerPixel == 24) {
      for (std::size_t x = 0; x < page.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    if (lib.writeScanline(tiff, row.data(), y, 0) < 0) return false;
  }
  return true;
}

}  // namespace

struct TiffWriter::State {
  const LibTiff& lib;
  AtomicFile out;
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff;  // closed before `out` goes
  std::size_t pageCount = 0;
  std::size_t written = 0;
  // Set by a failed AddPage and by any Commit that gets past its check; it is never cleared.
  bool failed = false;
};

TiffWriter::TiffWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is a complete type. A moved-from
// writer has no state, so AddPage and Commit must not be called on it.
TiffWriter::TiffWriter(TiffWriter&&) noexcept = default;
TiffWriter& TiffWriter::operator=(TiffWriter&&) noexcept = default;
TiffWriter::~TiffWriter() = default;

Result<TiffWriter> TiffWriter::Create(const std::string& path, std::size_t pageCount) {
  // The page number and count are stored as 16-bit values, so AddPage can narrow them without
  // loss.
  if (pageCount == 0 || pageCount > 0xFFFF) return ErrnoError(EINVAL);
  const LibTiff* lib = LoadedTiff();
  if (!lib) return ErrnoError(ELIBACC);
  Result<AtomicFile> out = AtomicFile::Create(path);
  if (!out) return out.error();
  // TIFFClose closes the descriptor it was given, so libtiff gets a duplicate and the AtomicFile
  // keeps its own for Commit.
  const int fd = ::dup(out->fd());
  if (fd < 0) return LastError();
  TIFF* tiff = lib->fdOpen(fd, path.c_str(), "w");
  // libtiff takes over the descriptor only when the open succeeds.
  if (tiff == nullptr) {
    ::close(fd);
    return ErrnoError(EIO);
  }
  return TiffWriter(std::make_unique<State>(State{*lib, std::move(*out), {tiff, lib->close}, pageCount}));
}

Result<void> TiffWriter::AddPage(const RasterPicture& page) {
  State& s = *state_;
  if (s.failed || s.written >= s.pageCount || !IsWritablePicture(page)) {
    s.failed = true;
    return ErrnoError(EINVAL);
  }
  // Pages are numbered from 0: the first of three is stored as 0 of 3. Writing the directory ends
  // the page, and the next tags begin a new one.
  if (!SetPageFields(s.lib, s.tiff.get(), page, std::uint16_t(s.written), std::uint16_t(s.pageCount)) ||
      !WritePageRows(s.lib, s.tiff.get(), page) || !s.lib.writeDirectory(s.tiff.get())) {
    s.failed = true;
    return ErrnoError(EIO);
  }
  ++s.written;
  return {};
}

Result<void> TiffWriter::Commit() {
  State& s = *state_;
  // Each page already carries the announced total, so a file with fewer pages is not committed.
  if (s.failed || s.written != s.pageCount) return ErrnoError(EINVAL);
  s.failed = true;  // nothing more is taken
  // TIFFClose returns nothing, so an explicit flush is the way to learn of a write error.
  if (s.lib.flush(s.tiff.get()) != 1) return ErrnoError(EIO);
  // Closing lets libtiff finish with the file before it is committed.
  s.tiff.reset();
  return s.out.Commit();
}

Result<void> WriteTiff(const std::string& path, std::span<const RasterPicture> pages) {
  // All pages are checked before the file is created, so a bad last page costs no encoding work.
  // An empty list passes here and is refused by Create.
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
