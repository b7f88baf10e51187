/*
 * Turns an Intergraph run-length image into a 1-bit raster, row by row. ReadHeader fills header_
 * and refuses other data types; the resolution, the page attributes and ReadImage all draw on that
 * state, so it has to succeed first. ReadImage checks the size against the file, creates the
 * storage, then seeks to the pixel data and converts each row record into pairs of start and end
 * positions of set runs. Data that ends early fails the load, though rows already added stay with
 * the output.
 */
#include "Filters/Raster/KwImport_RLE/KwImportRLE.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/Bilevel/RunListRows.h"
#include "Platform/Com/Variant.h"

namespace {

constexpr std::size_t kInputBufferBytes = 1024;
// A row record: a word not used, the word N, a word not used, then N - 1 run lengths.
constexpr std::uint64_t kRowRecordHeadBytes = 6;

}  // namespace

HRESULT CKwImportRLE::ReadHeader(IStream* stream) {
  if (FAILED(header_.Read(stream)) || header_.dataType != IntergraphHeader::kRunLength) {
    return E_FAIL;
  }
  return S_OK;
}

LONG CKwImportRLE::Resolution() const { return std::abs(LONG{header_.deviceResolution}); }

HRESULT CKwImportRLE::PutCreationAttributes(IKwContainer* page) {
  HRESULT hr = kw::filter::PutAttribute(page, "Compression", kw::Variant("RLE"), 2);
  // A resolution of 0 means unknown, so LpiX and LpiY are then left unset rather than set to 0.
  if (SUCCEEDED(hr) && Resolution() != 0) {
    hr = kw::filter::PutAttribute(page, "LpiX", kw::Variant(double(Resolution())), 0);
    if (SUCCEEDED(hr)) {
      hr = kw::filter::PutAttribute(page, "LpiY", kw::Variant(double(Resolution())), 0);
    }
  }
  return hr;
}

HRESULT CKwImportRLE::ReadImage(IStream* stream, IKwContainer* /*page*/, kw::filter::RasterOutput& output) {
  // Even a blank row takes a six-byte record head, so a height the file cannot hold is refused
  // before storage is created for it.
  if (!header_.FitsFile(stream, kRowRecordHeadBytes)) {
    return Fail(E_FAIL, "The Intergraph image does not fit its file");
  }
  const LONG width = LONG(header_.width);
  const LONG height = LONG(header_.height);
  if (HRESULT hr = output.CreateStorage(width, height, 1, Resolution(), Resolution(), "RLE", 0, nullptr); FAILED(hr)) {
    return hr;
  }
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (FAILED(in.Seek(header_.dataOffset))) return Fail(E_FAIL, "The image data cannot be reached");

  kw::filter::RunListRows rows(width);
  std::vector<std::int32_t> list;
  for (LONG row = 0; row < height; ++row) {
    std::uint16_t head[3];
    if (!in.ReadU16LE(head[0]) || !in.ReadU16LE(head[1]) || !in.ReadU16LE(head[2])) {
      return Fail(E_FAIL, "The Intergraph data ends before its last row");
    }
    // N counts one more than the runs; N = 0 is taken like N = 1, as no runs, so the subtraction
    // cannot wrap.
    const unsigned runs = head[1] > 0 ? head[1] - 1u : 0u;
    list.clear();
    std::int64_t position = 0;
    for (unsigned run = 0; run < runs; ++run) {
      std::uint16_t length = 0;
      if (!in.ReadU16LE(length)) return Fail(E_FAIL, "The Intergraph data ends inside a row");
      // Set runs are the even ones; what lies past the row's end is cut off.
      if (run % 2 == 0 && length > 0 && position < width) {
        list.push_back(std::int32_t(position));
        list.push_back(std::int32_t(std::min<std::int64_t>(position + length, width)));
      }
      // Clear and cut-off runs advance the position too. It is 64 bits wide because 65534 runs of
      // 65535 pixels would overflow 32.
      position += length;
    }
    if (!list.empty()) rows.Add(output, row, list);  // a refused row does not stop the image
    if (!output.Progress(row, height)) return S_OK;
  }
  return S_OK;
}
