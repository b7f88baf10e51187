/*
 * Opens a TIFF stream with libtiff and hands each page to a PictureSink as 1-bit, 24-bit or 32-bit
 * rows. ReadHeader has to succeed first: it ties the stream to client_, opens tiff_ on it and
 * counts the pages, and the page methods work on that open handle. ReadPageImage selects the
 * page's directory, which PageLayout and the pixel readers then query, and picks one of three
 * readers by how the page stores its samples. Rows go out in stored order with the orientation
 * noted in the layout. libtiff's messages collect in client_.error and end up in the text of a
 * page failure.
 */
#include "Filters/Raster/KwImport_Image/KwImportTIFF.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Filters/Framework/KwStreamReader.h"
#include "Platform/Image/Dib.h"

namespace {

using Client = CKwImportTIFF::Client;

// Rows of colour pages read at a time, at least.
constexpr std::uint32_t kBandRows = 64;
// The largest single block libtiff may allocate (a strip, a tile, a table).
constexpr tmsize_t kMaxTiffAllocation = tmsize_t(1) << 30;

// Loops because a stream may deliver fewer bytes than asked for. At the end of the stream or on a
// failed read it returns what it has so far, and libtiff sees the short count.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* client = static_cast<Client*>(handle);
  tmsize_t done = 0;
  while (done < size) {
    // Pieces of at most 1 GiB, so that a 64-bit size fits the ULONG that IStream::Read takes.
    const auto chunk = ULONG(std::min<tmsize_t>(size - done, 1 << 30));
    ULONG read = 0;
    if (FAILED(client->stream->Read(static_cast<char*>(buffer) + done, chunk, &read)) || read == 0) break;
    done += read;
  }
  return done;
}

// The file is opened for reading only, so there is nothing to write.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

// Translates the C library's whence values into the stream's own. The offset becomes signed again,
// so that a backward move, which arrives as a huge unsigned number, keeps its meaning. Returns the
// new position, or all bits set on failure.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* client = static_cast<Client*>(handle);
  LARGE_INTEGER move{};
  move.QuadPart = static_cast<std::int64_t>(offset);
  const DWORD origin = whence == SEEK_CUR ? STREAM_SEEK_CUR : whence == SEEK_END ? STREAM_SEEK_END : STREAM_SEEK_SET;
  ULARGE_INTEGER position{};
  if (FAILED(client->stream->Seek(move, origin, &position))) return toff_t(-1);
  return position.QuadPart;
}

// Closing the TIFF handle leaves the stream alone, since client_ holds it; 0 reports success.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return kw::filter::StreamSize(static_cast<Client*>(handle)->stream.Get()); }

// Returning 0 says that the file cannot be mapped into memory, so libtiff fetches everything
// through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Keeps only the latest message, cut to 511 characters. The nonzero return tells libtiff that the
// error is dealt with, so its process-wide handler stays silent.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
  std::array<char, 512> message{};
  std::vsnprintf(message.data(), message.size(), format, args);
  static_cast<Client*>(user)->error = message.data();
  return 1;
}

// Drops warnings; the nonzero return also keeps them from the process-wide handler.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Frees what TIFFRGBAImageBegin allocated inside the structure, not the structure itself, which
// lives on the caller's stack.
struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// The most pixels a byte of a page's data can give, by its compression, for `bitsPerPixel` bits a
// pixel as stored and rows of `width` pixels.
double MostPixelsPerByte(std::uint16_t compression, std::uint32_t bitsPerPixel, std::uint32_t width) {
  // Pixels in one uncompressed byte: 8 at 1 bit a pixel, a third at 24 bits. With Deflate, 24-bit
  // pixels thus give at most 1032 / 3 = 344 pixels a byte. The maximum keeps a depth of 0 from
  // dividing by zero.
  const double perBytes = 8.0 / std::max<std::uint32_t>(bitsPerPixel, 1);
  switch (compression) {
    case COMPRESSION_NONE: return perBytes;
    case COMPRESSION_PACKBITS: return 64 * perBytes;  // a run of 128 bytes in 2
    case COMPRESSION_LZW: return 4096 * perBytes;     // a code of 9 bits and more for 4096 bytes at most
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032 * perBytes;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 8.0 * std::max<std::uint32_t>(width, 1);  // a row in one bit
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: return 512;  // a block of 64 pixels in one bit
    // A codec not listed gets a very generous bound, so that its pages are not turned down for
    // compressing well.
    default: return 65536 * perBytes;
  }
}

// A premultiplied channel back to its own value.
BYTE Unpremultiplied(std::uint32_t value, std::uint32_t alpha) {
  // Adding half of alpha rounds to nearest: value 64 at alpha 128 gives (16320 + 64) / 128 = 128.
  // A value above its alpha would pass 255 and is capped; alpha 0 has no colour left to recover.
  return alpha == 0 ? 0 : BYTE(std::min<std::uint32_t>(255, (value * 255 + alpha / 2) / alpha));
}

// Whether the directory names an extra sample as alpha (libtiff also takes an unspecified one for
// alpha, which writers leave at 0 as often as not).
bool DeclaresAlpha(TIFF* tiff) {
  // The array of types belongs to libtiff and must not be freed here. A page without the tag
  // declares no alpha.
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) == 0 || types == nullptr) return false;
  return std::any_of(types, types + count, [](std::uint16_t type) {
    return type == EXTRASAMPLE_ASSOCALPHA || type == EXTRASAMPLE_UNASSALPHA;
  });
}

}  // namespace

HRESULT CKwImportTIFF::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, 4);
  std::array<BYTE, 4> start{};
  if (FAILED(in.Seek(0)) || !in.Read(start)) return E_FAIL;
  // The byte order mark comes first, then the version in that order: 42 for classic TIFF, 43 for
  // BigTIFF. This turns other files away before libtiff is involved.
  const bool little = start[0] == 'I' && start[1] == 'I' && (start[2] == 42 || start[2] == 43) && start[3] == 0;
  const bool big = start[0] == 'M' && start[1] == 'M' && start[2] == 0 && (start[3] == 42 || start[3] == 43);
  if (!little && !big) return E_FAIL;

  // Set before the open, because the callbacks already run during it. libtiff keeps the address of
  // client_, so client_ must stay in place as long as tiff_ is open.
  client_.stream = stream;
  client_.error.clear();
  // libtiff reads the header from where the stream stands.
  if (SeekProc(&client_, 0, SEEK_SET) != 0) return E_FAIL;
  // Needed only for the open call: libtiff copies the settings into the handle, and the options
  // are freed on return.
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return E_OUTOFMEMORY;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &OnError, &client_);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &OnWarning, &client_);
  // In the mode, "r" opens for reading and "m" turns memory mapping off.
  tiff_.reset(TIFFClientOpenExt("TIFF", "rm", &client_, &ReadProc, &WriteProc, &SeekProc, &CloseProc, &SizeProc,
                                &MapProc, &UnmapProc, options.get()));
  if (!tiff_) return E_FAIL;
  const tdir_t pages = TIFFNumberOfDirectories(tiff_.get());
  // The upper bound keeps the cast to LONG from turning negative.
  if (pages == 0 || pages > tdir_t(INT32_MAX)) return E_FAIL;
  pages_ = LONG(pages);
  return S_OK;
}

// Builds a text such as "TIFF page 2: its pixels cannot be read", followed by libtiff's latest
// message if there is one. ReadPageImage clears that message at its start, so it belongs to the
// same page.
HRESULT CKwImportTIFF::PageFailure(LONG index, const std::string& what) {
  std::string reason = "TIFF page " + std::to_string(index) + ": " + what;
  if (!client_.error.empty()) reason += ": " + client_.error;
  return Fail(E_FAIL, reason);
}

// Describes the directory that is current in tiff_, so TIFFSetDirectory must come first. The depth
// is 1 or 24 here; ReadPageImage raises it to 32 on a copy for pages with alpha.
kw::image::PictureLayout CKwImportTIFF::PageLayout(bool bilevel) const {
  TIFF* tiff = tiff_.get();
  kw::image::PictureLayout layout;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // Clamped so that a huge size does not become a negative LONG. A missing tag leaves 0, which
  // ReadPageImage rejects.
  layout.width = LONG(std::min<std::uint32_t>(width, INT32_MAX));
  layout.height = LONG(std::min<std::uint32_t>(height, INT32_MAX));
  layout.bitsPerPixel = bilevel ? 1 : 24;

  std::uint16_t orientation = ORIENTATION_TOPLEFT, unit = RESUNIT_INCH, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  layout.orientation = orientation;
  float resX = 0, resY = 0;
  const bool hasX = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resX) != 0;
  const bool hasY = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &resY) != 0;
  // Without an absolute unit the two numbers give only the pixel's proportions, so no resolution
  // is set.
  if (hasX && (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
    // The factor from the file's unit to inches: 118.11 pixels a centimetre times 2.54 are 300 an
    // inch. A missing vertical value takes the horizontal one.
    const double perInch = unit == RESUNIT_INCH ? 1 : 2.54;
    kw::image::SetResolution(layout, resX, hasY ? resY : resX, perInch);
  }
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  layout.compression = codec != nullptr ? codec->name : "Compression " + std::to_string(compression);
  std::uint16_t samples = 1, bits = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  // Uses the depth as stored, for example 3 samples of 8 bits = 24, not the depth of the rows
  // handed to the sink.
  layout.mostPixelsPerByte = MostPixelsPerByte(compression, std::uint32_t(samples) * bits, width);
  return layout;
}

// Pages count from 1, libtiff's directories from 0. The stream argument goes unused because tiff_
// reads through the stream that ReadHeader kept in client_.
HRESULT CKwImportTIFF::ReadPageImage(IStream* /*stream*/, LONG index, IKwContainer* page,
                                     kw::filter::RasterOutput& output) {
  client_.error.clear();
  if (!tiff_ || index < 1 || index > pages_ || !TIFFSetDirectory(tiff_.get(), tdir_t(index - 1))) {
    return PageFailure(index, "its directory cannot be read");
  }
  std::uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  const bool hasPhotometric = TIFFGetField(tiff_.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  // One-bit pages without a photometric tag count as bilevel too and are read as min-is-white.
  // One-bit palette pages are not, since their two colours come from the colour map.
  const bool bilevel =
      samples == 1 && bits == 1 &&
      (!hasPhotometric || photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
  const kw::image::PictureLayout layout = PageLayout(bilevel);
  if (layout.width < 1 || layout.height < 1) return PageFailure(index, "it has no size");
  // libtiff's colour conversion reads every sample as unsigned: signed or real ones would show
  // another picture.
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) {
    return PageFailure(index, "its samples are signed or real numbers, which this reader does not read");
  }

  kw::image::PictureSink sink(page, output);
  // The sink must be begun before any reader runs, because the readers size their row buffers by
  // its RowBytes().
  if (bilevel) {
    if (HRESULT hr = sink.Begin(layout); FAILED(hr)) return hr;
    return Finish(index, sink, ReadBilevel(sink, hasPhotometric && photometric == PHOTOMETRIC_MINISBLACK));
  }
  // libtiff's colour conversion drops the alpha of palette pictures.
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_PLANARCONFIG, &planar);
  // ReadPaletteWithAlpha goes line by line and expects index and alpha side by side, so tiled
  // pages and those with separate planes take the general path below.
  if (photometric == PHOTOMETRIC_PALETTE && samples == 2 && bits <= 8 && planar == PLANARCONFIG_CONTIG &&
      !TIFFIsTiled(tiff_.get()) && DeclaresAlpha(tiff_.get())) {
    kw::image::PictureLayout colour = layout;
    colour.bitsPerPixel = 32;
    colour.realAlpha = true;
    if (HRESULT hr = sink.Begin(colour); FAILED(hr)) return hr;
    return Finish(index, sink, ReadPaletteWithAlpha(sink, bits));
  }
  // Every other page through libtiff's colour conversion, in the order the file stores it.
  char message[1024] = {};
  TIFFRGBAImage image{};
  // The 1 makes libtiff stop at the first decoding error instead of carrying on with damaged
  // pixels.
  if (!TIFFRGBAImageOK(tiff_.get(), message) || !TIFFRGBAImageBegin(&image, tiff_.get(), 1, message)) {
    return PageFailure(index, message);
  }
  // Created only after Begin has succeeded, so every later return releases the image's buffers.
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&image);
  // Asking for the orientation the page already has keeps libtiff from flipping rows; its default
  // is bottom-left. The layout carries the orientation, so a flip here would turn the picture
  // twice.
  image.req_orientation = image.orientation;
  kw::image::PictureLayout colour = layout;
  // libtiff also sets alpha for an unspecified extra sample. Such a page still gets 32-bit rows,
  // but realAlpha stays false unless the directory declares alpha.
  colour.bitsPerPixel = image.alpha != 0 ? 32 : 24;
  colour.realAlpha = DeclaresAlpha(tiff_.get());
  if (HRESULT hr = sink.Begin(colour); FAILED(hr)) return hr;
  return Finish(index, sink, ReadColour(sink, image));
}

// Takes the reader's result. E_FAIL gains a text naming the page and other failures pass
// unchanged. A success code other than S_OK means that the sink stopped the reading early: it is
// reported as S_OK, without End().
HRESULT CKwImportTIFF::Finish(LONG index, kw::image::PictureSink& sink, HRESULT read) {
  if (read == E_FAIL) return PageFailure(index, "its pixels cannot be read");
  if (read != S_OK) return SUCCEEDED(read) ? S_OK : read;
  return sink.End();
}

// Hands over packed 1-bit rows in which 0 is white; min-is-black pages are inverted to match.
// Returns E_FAIL when libtiff cannot deliver, else S_OK or whatever made PutRow stop.
HRESULT CKwImportTIFF::ReadBilevel(kw::image::PictureSink& sink, bool minIsBlack) {
  TIFF* tiff = tiff_.get();
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // Rows are padded to whole bytes: 10 pixels take 2.
  const std::size_t lineBytes = (std::size_t(width) + 7) / 8;
  // At least as long as the sink's row; bytes beyond the stored line stay 0.
  std::vector<BYTE> row(std::max(sink.RowBytes(), lineBytes), 0);

  // Hands over `rows` lines of `band` (lineBytes apart) from picture row `first` on.
  auto putBand = [&](const BYTE* band, std::uint32_t first, std::uint32_t rows) -> HRESULT {
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::memcpy(row.data(), band + std::size_t(r) * lineBytes, lineBytes);
      if (minIsBlack) {
        for (std::size_t i = 0; i < lineBytes; ++i) row[i] = BYTE(~row[i]);
      }
      const HRESULT hr = sink.PutRow(LONG(first + r), row);
      if (hr != S_OK) return hr;
    }
    return S_OK;
  };

  if (TIFFIsTiled(tiff)) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    const tmsize_t tileRowBytes = TIFFTileRowSize(tiff);
    // A tile width in multiples of 8 makes each tile start on a byte of the band, so tiles can be
    // joined by copying bytes without shifting bits.
    if (tileWidth == 0 || tileHeight == 0 || tileWidth % 8 != 0 || tileBytes <= 0 || tileRowBytes <= 0) return E_FAIL;
    std::vector<BYTE> tile(std::size_t(tileBytes), 0);
    std::vector<BYTE> band(lineBytes * tileHeight, 0);
    for (std::uint32_t y = 0; y < height; y += tileHeight) {
      const std::uint32_t rows = std::min(tileHeight, height - y);
      for (std::uint32_t x = 0; x < width; x += tileWidth) {
        if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0) return E_FAIL;
        const std::size_t at = x / 8;
        // Cuts the tile at the right edge to the line. With width 100 and tiles of 64, a line has
        // 13 bytes; the second tile starts at byte 8 and gives 5 of its 8.
        const std::size_t bytes = std::min(std::size_t(tileRowBytes), lineBytes - at);
        for (std::uint32_t r = 0; r < rows; ++r) {
          std::memcpy(band.data() + r * lineBytes + at, tile.data() + r * std::size_t(tileRowBytes), bytes);
        }
      }
      if (HRESULT hr = putBand(band.data(), y, rows); hr != S_OK) return hr;
    }
    return S_OK;
  }
  std::uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // The tag's default is the largest 32-bit number, meaning one strip for the whole picture; the
  // clamp brings it down to the height. The height is at least 1 here, as ReadPageImage has
  // checked.
  rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
  const tmsize_t stripBytes = TIFFStripSize(tiff);
  if (stripBytes <= 0 || std::size_t(stripBytes) < lineBytes) return E_FAIL;
  std::vector<BYTE> strip(std::size_t(stripBytes), 0);
  for (std::uint32_t y = 0; y < height; y += rowsPerStrip) {
    const std::uint32_t rows = std::min(rowsPerStrip, height - y);
    // Asks only for the rows that remain: 100 rows in strips of 64 are read as 64 and then 36.
    if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, 0), strip.data(), tmsize_t(rows * lineBytes)) < 0) {
      return E_FAIL;
    }
    if (HRESULT hr = putBand(strip.data(), y, rows); hr != S_OK) return hr;
  }
  return S_OK;
}

// Turns pairs of palette index and alpha into 32-bit pixels, looking the colours up itself. The
// caller guarantees two interleaved samples of at most 8 bits, stored in strips.
HRESULT CKwImportTIFF::ReadPaletteWithAlpha(kw::image::PictureSink& sink, std::uint16_t bits) {
  TIFF* tiff = tiff_.get();
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) return E_FAIL;
  const std::size_t entries = std::size_t{1} << bits;
  // Some writers store 8-bit colour map entries: none of them above 255.
  const bool wide = std::any_of(red, red + entries, [](std::uint16_t v) { return v > 255; }) ||
                    std::any_of(green, green + entries, [](std::uint16_t v) { return v > 255; }) ||
                    std::any_of(blue, blue + entries, [](std::uint16_t v) { return v > 255; });
  // A 16-bit entry keeps its high byte, so 65535 becomes 255; 8-bit entries are used as they are.
  const auto level = [wide](std::uint16_t v) { return BYTE(wide ? v >> 8 : v); };
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  const tmsize_t lineBytes = TIFFScanlineSize(tiff);
  // The line must hold two samples for each pixel, or sample() would read past its end: 5 pixels
  // of 4 bits need 40 bits. The 64-bit arithmetic keeps the product from overflowing.
  if (lineBytes <= 0 || std::uint64_t(lineBytes) * 8 < std::uint64_t(width) * 2 * bits) return E_FAIL;
  std::vector<BYTE> line(std::size_t(lineBytes), 0);
  std::vector<BYTE> row(sink.RowBytes(), 0);
  const unsigned mask = (1u << bits) - 1;
  // Sample i of the line, high bits first.
  const auto sample = [&](std::size_t i) {
    const std::size_t bit = i * bits;
    // With 4 bits, sample 2 starts at bit 8 and is shifted by 4, the high half of byte 1; sample 3
    // starts at bit 12 and is shifted by 0, the low half.
    return unsigned(line[bit / 8] >> (8 - bits - bit % 8)) & mask;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return E_FAIL;
    for (std::size_t x = 0; x < width; ++x) {
      // The mask keeps the index below the number of entries in the colour map.
      const unsigned index = sample(2 * x);
      BYTE* out = row.data() + 4 * x;
      out[0] = level(blue[index]);
      out[1] = level(green[index]);
      out[2] = level(red[index]);
      // Stretches alpha to the full byte: at 4 bits, 15 becomes 255 and 8 becomes 136.
      out[3] = BYTE(sample(2 * x + 1) * 255 / mask);
    }
    if (HRESULT hr = sink.PutRow(LONG(y), row); hr != S_OK) return hr;
  }
  return S_OK;
}

// Converts the page in bands to limit memory, and repacks libtiff's pixels as blue, green, red
// and, where present, alpha.
HRESULT CKwImportTIFF::ReadColour(kw::image::PictureSink& sink, TIFFRGBAImage& image) {
  TIFF* tiff = tiff_.get();
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  // Bands of whole strips or tiles, so that none is decoded twice.
  std::uint32_t unit = height;
  if (TIFFIsTiled(tiff)) {
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  unit = std::clamp<std::uint32_t>(unit, 1, height);
  // Rounds 64 rows up to whole units: strips of 10 rows give bands of 70, strips of 100 give bands
  // of 100. A picture lower than that is one band.
  const std::uint32_t bandRows = std::min(height, (kBandRows + unit - 1) / unit * unit);
  std::vector<std::uint32_t> band(std::size_t(width) * bandRows, 0);
  std::vector<BYTE> row(sink.RowBytes(), 0);
  const bool alpha = image.alpha != 0;
  for (std::uint32_t y = 0; y < height; y += bandRows) {
    const std::uint32_t rows = std::min(bandRows, height - y);
    // The conversion starts at this stored row, so the first row of the band is row y of the
    // picture.
    image.row_offset = int(y);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, band.data(), width, rows)) return E_FAIL;
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t* pixels = band.data() + std::size_t(r) * width;
      BYTE* out = row.data();
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t p = pixels[x];
        const std::uint32_t a = TIFFGetA(p);
        // libtiff delivers colours multiplied by alpha, so they are divided back before they go to
        // the sink.
        if (alpha) {
          *out++ = Unpremultiplied(TIFFGetB(p), a);
          *out++ = Unpremultiplied(TIFFGetG(p), a);
          *out++ = Unpremultiplied(TIFFGetR(p), a);
          *out++ = BYTE(a);
        } else {
          *out++ = BYTE(TIFFGetB(p));
          *out++ = BYTE(TIFFGetG(p));
          *out++ = BYTE(TIFFGetR(p));
        }
      }
      const HRESULT hr = sink.PutRow(LONG(y + r), row);
      // Success codes other than S_OK also end the loop; Finish tells them apart from failures.
      if (hr != S_OK) return hr;
    }
  }
  return S_OK;
}
