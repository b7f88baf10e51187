/*
 * Reads Intergraph raster images, either plain grey rows or rows of three run-length coded colour
 * planes, and hands them to the engine row by row. ReadHeader fills header_, which every later
 * step relies on to choose between the two kinds. ReadImage checks the claimed size against the
 * file, creates the storage, sets the page's attributes, moves to the image data and then runs one
 * of the two row loops. The colour loop gets its planes from DecodeIntergraphPlane and interleaves
 * them into pixels.
 */
#include "Filters/Raster/KwImport_RGB/KwImportRGB.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Com/Variant.h"

namespace {

constexpr std::size_t kInputBufferBytes = 1024;
constexpr LONG kDefaultResolution = 200;
constexpr double kInchesPerUnit = 0.000393700787;  // a hundredth of a millimetre
constexpr LONG kGreyLevels = 256;
constexpr LONG kGreyProgressRows = 128;
// A plane codes at most 128 pixels with two bytes.
constexpr std::uint64_t kPixelsPerRunCode = 128;

bool IsType27(const IntergraphHeader& header) { return header.dataType == IntergraphHeader::kRgbPlanes; }

}  // namespace

// The quotient is cut, not rounded: 85 gives 29.88 and so 29, and 1 gives 2540. A pixel size above
// 2540 comes to less than 1 dpi, is cut to 0 and so gets the default as well. The value is widened
// before abs, so -32768 is no overflow.
LONG IntergraphResolution(std::int16_t deviceResolution) {
  const LONG dpi =
      deviceResolution > 0 ? LONG(1.0 / (deviceResolution * kInchesPerUnit)) : std::abs(LONG{deviceResolution});
  return dpi == 0 ? kDefaultResolution : dpi;
}

bool DecodeIntergraphPlane(kw::filter::StreamReader& in, std::span<BYTE> plane) {
  std::size_t produced = 0;
  while (produced < plane.size()) {
    BYTE count = 0;
    BYTE value = 0;
    if (!in.ReadByte(count)) return false;
    // The sign decides the kind of code, so the byte has to be read as signed: 0xF6 is -10, a run
    // of ten. As an int, -128 can be negated to 128.
    const int c = static_cast<std::int8_t>(count);
    if (c > 0) {
      for (int i = 0; i < c; ++i) {
        // Literals past the end of the plane are still read, or the next plane would start in the
        // middle of them.
        if (!in.ReadByte(value)) return false;
        if (produced < plane.size()) plane[produced++] = value;
      }
    } else {
      // A count of 0 also comes here: its value byte is consumed and nothing is written.
      if (!in.ReadByte(value)) return false;
      const std::size_t n = std::min<std::size_t>(std::size_t(-c), plane.size() - produced);
      std::memset(plane.data() + produced, value, n);
      produced += n;
    }
  }
  return true;
}

std::string_view CKwImportRGB::DocumentFormat() const {
  return IsType27(header_) ? "Intergraph Raster Type 27" : "Intergraph Raster Type 2";
}

HRESULT CKwImportRGB::ReadHeader(IStream* stream) {
  if (FAILED(header_.Read(stream)) ||
      (header_.dataType != IntergraphHeader::kGrey8 && header_.dataType != IntergraphHeader::kRgbPlanes)) {
    return E_FAIL;
  }
  return S_OK;
}

// Stops at the first attribute that cannot be put and returns that error.
HRESULT CKwImportRGB::PutLoadAttributes(IKwContainer* page, LONG bits) const {
  const double dpi = IntergraphResolution(header_.deviceResolution);
  HRESULT hr = kw::filter::PutAttribute(page, "Compression", kw::Variant(IsType27(header_) ? "RLE" : "None"), 2);
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page, "LpiX", kw::Variant(dpi), 0);
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page, "LpiY", kw::Variant(dpi), 0);
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page, "BitsPerPixel", kw::Variant(bits), 0);
  return hr;
}

HRESULT CKwImportRGB::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  const bool colour = IsType27(header_);
  // The fewest bytes a row can take. A colour row needs three planes of one two-byte code for each
  // 128 pixels begun: 8 pixels need 6 bytes, 301 need 3 * 2 * 3 = 18.
  const std::uint64_t minRowBytes =
      colour ? 3 * 2 * ((header_.width + kPixelsPerRunCode - 1) / kPixelsPerRunCode) : header_.width;
  // Comes before CreateStorage, so that a short file with a huge size in its header fails before
  // memory is taken. The row size passed is at least 1, also for a width of 0.
  if (!header_.FitsFile(stream, std::max<std::uint64_t>(minRowBytes, 1))) {
    return Fail(E_FAIL, "The Intergraph image does not fit its file");
  }
  const LONG bits = colour ? 24 : 8;
  std::vector<LONG> greys;
  // Grey pixels are indexes, so entry i of the table is the grey i; colour images get no table.
  if (!colour) {
    for (LONG i = 0; i < kGreyLevels; ++i) {
      greys.push_back(kw::filter::ColorTableEntry(BYTE(i), BYTE(i), BYTE(i)));
    }
  }
  if (HRESULT hr = output.CreateStorage(LONG(header_.width), LONG(header_.height), bits, 0, 0, colour ? "RLE" : "None",
                                        LONG(greys.size()), greys.empty() ? nullptr : greys.data());
      FAILED(hr)) {
    return hr;
  }
  if (HRESULT hr = PutLoadAttributes(page, bits); FAILED(hr)) return hr;
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (FAILED(in.Seek(header_.dataOffset))) return Fail(E_FAIL, "The image data cannot be reached");
  return colour ? ReadColourRows(in, output) : ReadGreyRows(in, output);
}

HRESULT CKwImportRGB::ReadGreyRows(kw::filter::StreamReader& in, kw::filter::RasterOutput& output) {
  const LONG height = LONG(header_.height);
  std::vector<BYTE> row(kw::filter::RasterRowBytes(LONG(header_.width), 8));
  for (LONG line = 0; line < height; ++line) {
    // Rows in the file are exactly width bytes, without padding; what the buffer has beyond them
    // keeps its zeros.
    if (!in.Read(std::span(row).first(header_.width))) {
      return Fail(E_FAIL, "The Intergraph data ends before its last row");
    }
    output.AddRow(KW_RASTER_INDEX_8, line, row);  // a refused row does not stop the image
    // Asked at rows 0, 128, 256 and so on. A request to stop ends the loop with S_OK, as it is no
    // fault of the data.
    if (line % kGreyProgressRows == 0 && !output.Progress(line, height)) return S_OK;
  }
  return S_OK;
}

HRESULT CKwImportRGB::ReadColourRows(kw::filter::StreamReader& in, kw::filter::RasterOutput& output) {
  const std::size_t width = header_.width;
  const LONG height = LONG(header_.height);
  std::vector<BYTE> row(kw::filter::RasterRowBytes(LONG(width), 24));
  std::vector<BYTE> planes(3 * width);  // red, green, blue
  for (LONG line = 0; line < height; ++line) {
    for (std::size_t p = 0; p < 3; ++p) {
      // The three planes of a row follow one another, so all must be decoded before its first
      // pixel can be put together.
      if (!DecodeIntergraphPlane(in, std::span(planes).subspan(p * width, width))) {
        return Fail(E_FAIL, "The Intergraph data ends before its last row");
      }
    }
    for (std::size_t x = 0; x < width; ++x) {
      // Bitmap pixels are blue, green, red, the reverse of the plane order. At a width of 4, pixel
      // 0 takes planes[8], planes[4] and planes[0].
      row[3 * x] = planes[2 * width + x];
      row[3 * x + 1] = planes[width + x];
      row[3 * x + 2] = planes[x];
    }
    output.AddRow(KW_RASTER_RGB, line, row);  // a refused row does not stop the image
    if (!output.Progress(line, height)) return S_OK;
  }
  return S_OK;
}
