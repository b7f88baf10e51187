/*
 * Imports a Sun raster image from a stream and hands it to the output row by row. ReadHeader
 * checks that the header can be drawn; ReadImage parses it again, which also brings its own reader
 * to the colour map. From there everything is read in file order: the map, whose colours go into
 * the new storage, then the rows. The run decoder and the input not yet decoded are kept in
 * members because coded data ignores row ends.
 */
#include "Filters/Raster/KwImport_RAS/KwImportRAS.h"

#include <algorithm>

#include "Platform/Com/Variant.h"

namespace {

constexpr std::size_t kInputBufferBytes = 2048;
constexpr std::size_t kMaxColors = 256;

bool ReadHeaderBytes(kw::filter::StreamReader& in, SunRasterHeader& header) {
  BYTE bytes[SunRasterHeader::kSize];
  return SUCCEEDED(in.Seek(0)) && in.Read(bytes) && header.Parse(bytes) && header.Drawable();
}

}  // namespace

HRESULT CKwImportRAS::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, SunRasterHeader::kSize);
  return ReadHeaderBytes(in, header_) ? S_OK : E_FAIL;
}

HRESULT CKwImportRAS::ReadColorMap(kw::filter::StreamReader& in) {
  colorTable_.clear();
  if (header_.mapType != SunRasterHeader::kMapRgb) {
    // Any other map (a raw one, say) is no colour table, and no pixels either.
    return in.Skip(header_.mapLength) ? S_OK : E_FAIL;
  }
  // Three planes of n entries: n red bytes, n green, n blue; the first 256 of each are used.
  const std::uint64_t entries = header_.mapLength / 3;
  // With a map length of 1000, each plane has 333 entries: 256 are kept, 77 skipped, and the one
  // byte left over is skipped after the planes.
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(entries, kMaxColors));
  BYTE planes[3][kMaxColors];
  for (auto& plane : planes) {
    if (!in.Read(std::span(plane, kept)) || !in.Skip(entries - kept)) return E_FAIL;
  }
  if (!in.Skip(header_.mapLength - 3 * entries)) return E_FAIL;
  colorTable_.resize(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    colorTable_[i] = kw::filter::ColorTableEntry(planes[0][i], planes[1][i], planes[2][i]);
  }
  return S_OK;
}

// Gives false only when the input ends before the row is full. Decode stops short of a full row
// only once pending_ is used up, so refilling input_ loses nothing.
bool CKwImportRAS::DecodeRow(kw::filter::StreamReader& in, std::span<BYTE> row) {
  // A run decoded earlier may fill the row without more input.
  for (row = row.subspan(runs_.Decode(pending_, row)); !row.empty(); row = row.subspan(runs_.Decode(pending_, row))) {
    const std::size_t read = in.ReadSome(input_);
    if (read == 0) return false;
    pending_ = std::span(input_).first(read);
  }
  return true;
}

HRESULT CKwImportRAS::ReadRows(kw::filter::StreamReader& in, kw::filter::RasterOutput& output) {
  const auto height = static_cast<LONG>(header_.height);
  std::vector<BYTE> fileRow(header_.FileRowBytes());
  // Zeroed once, so that any padding SunStorageRow does not write stays zero in each row.
  std::vector<BYTE> storageRow(header_.StorageRowBytes(), 0);
  runs_ = SunRunDecoder();
  input_.resize(kInputBufferBytes);
  pending_ = {};
  for (LONG y = 0; y < height; ++y) {
    // A stop asked for through Progress is no error: the rows already added stand.
    if (!output.Progress(y, height)) return S_OK;
    const bool read = header_.RunLengthCoded() ? DecodeRow(in, fileRow) : in.Read(fileRow);
    if (!read) return Fail(E_FAIL, "The Sun raster file ends before its last row");
    SunStorageRow(header_, fileRow, storageRow);
    if (HRESULT hr = output.AddRow(KW_RASTER_RGB, y, storageRow); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CKwImportRAS::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (!ReadHeaderBytes(in, header_)) {
    return Fail(E_FAIL, "The Sun raster header cannot be read again");
  }
  const std::string_view compression = header_.RunLengthCoded() ? "RLE" : "NONE";
  if (HRESULT hr = kw::filter::PutAttribute(page, "Compression", kw::Variant(compression), 2); FAILED(hr)) {
    return hr;
  }
  const std::uint64_t size = kw::filter::StreamSize(stream);
  // A size of 0 skips this check. The sum is made in 64 bits, as a map length near 4 GB would wrap
  // in 32.
  if (size > 0 && size < SunRasterHeader::kSize + std::uint64_t{header_.mapLength} + header_.MinimumDataBytes()) {
    return Fail(E_FAIL, "The Sun raster file is shorter than its image");
  }
  if (FAILED(ReadColorMap(in))) return Fail(E_FAIL, "The Sun raster file ends in its colour map");
  if (HRESULT hr = output.CreateStorage(
          static_cast<LONG>(header_.width), static_cast<LONG>(header_.height), static_cast<LONG>(header_.depth), 0, 0,
          compression, static_cast<LONG>(colorTable_.size()), colorTable_.empty() ? nullptr : colorTable_.data());
      FAILED(hr)) {
    return hr;
  }
  return ReadRows(in, output);
}
