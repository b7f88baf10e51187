/*
 * Reads a PSD stream into the engine's raster output, keeping the parsed header and colour table
 * in members that the later steps share. ReadImage drives the work: it parses the header again,
 * lets ReadSections find the image data, creates the storage, has Decode fill a buffer of channel
 * planes, then composes and adds the rows one by one. The order matters, because ReadSections
 * reads on from where the header ended and Decode from where ReadSections left the reader.
 */
#include "Filters/Raster/KwImport_PSD/KwImportPSD.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Platform/Com/Variant.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/ByteFields.h"

namespace {

constexpr std::size_t kInputBufferBytes = 2048;

// Returns false on a short read and then leaves value unchanged.
bool ReadBe32(kw::filter::StreamReader& in, std::uint32_t& value) {
  BYTE b[4];
  if (!in.Read(b)) return false;
  value = kw::LoadU32BE(b);
  return true;
}

// Seeks to the start first, so it works from any stream position, and on success leaves the reader
// just past the header, where ReadSections expects the colour data.
bool ReadHeaderBytes(kw::filter::StreamReader& in, PsdHeader& header) {
  BYTE bytes[PsdHeader::kSize];
  return SUCCEEDED(in.Seek(0)) && in.Read(bytes) && header.Parse(bytes);
}

}  // namespace

HRESULT CKwImportPSD::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, PsdHeader::kSize);
  return ReadHeaderBytes(in, header_) ? S_OK : E_FAIL;
}

HRESULT CKwImportPSD::PutCreationAttributes(IKwContainer* page) {
  HRESULT hr = kw::filter::PutAttribute(page, "DirectionY", kw::Variant(false), 0);
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page, "Compression", kw::Variant("None"), 2);
  return hr;
}

// On success the reader stands on the first byte of pixel data, colorTable_ is set and packBits
// tells Decode how to read the rows.
HRESULT CKwImportPSD::ReadSections(IStream* stream, kw::filter::StreamReader& in, bool& packBits) {
  if (!PsdColorModeSupported(header_)) {
    return Fail(E_FAIL, "The PSD file's colour mode " + std::to_string(header_.mode) +
                            (header_.mode == 0 ? " (bitmap)" : "") + " is not one this reader draws");
  }
  // Only indexed images load a palette. For the other modes the vector is empty, and the next
  // position comes from colorDataLength, not from what was read here.
  std::vector<BYTE> palette(header_.mode == kPsdIndexed ? kPsdPaletteBytes : 0);
  if (!in.Read(palette)) return Fail(E_FAIL, "The PSD file ends in its colour data");
  colorTable_ = PsdColorTable(header_, palette);

  // Where the image data starts: the lengths of the sections before it are in the file.
  std::uint64_t position = PsdHeader::kSize + std::uint64_t{header_.colorDataLength};
  // Each length excludes its own four bytes: a section at 1000 with length 200 puts the next one
  // at 1204. The sum is 64-bit because two 32-bit lengths could overflow a smaller type.
  for (int section = 0; section < 2; ++section) {  // image resources, layers and masks
    std::uint32_t length = 0;
    if (FAILED(in.Seek(position)) || !ReadBe32(in, length)) {
      return Fail(E_FAIL, "The PSD file ends before its image data");
    }
    position += 4 + std::uint64_t{length};
  }
  BYTE compression[2];
  if (FAILED(in.Seek(position)) || !in.Read(compression)) {
    return Fail(E_FAIL, "The PSD file ends before its image data");
  }
  const std::uint16_t method = kw::LoadU16BE(compression);
  if (method > kPsdPackBits) {
    return Fail(E_FAIL, "The PSD image data is compressed with method " + std::to_string(method) +
                            (method <= kPsdZipPredicted ? " (ZIP)" : "") + ", which this reader does not read");
  }
  packBits = method == kPsdPackBits;
  // Steps over the two-byte method, then over the row counts, which are skipped and not read: 100
  // rows of 3 channels take 600 bytes.
  position += 2;
  // PackBits data starts with the byte count of every row of every channel.
  if (packBits) position += std::uint64_t{header_.height} * header_.channels * 2;

  const std::uint64_t size = kw::filter::StreamSize(stream);
  // A size of 0 skips this check. Testing size < position first keeps the unsigned subtraction
  // from wrapping to a huge value.
  if (size > 0 && (size < position || size - position < PsdMinimumImageData(header_, packBits))) {
    return Fail(E_FAIL, "The PSD file is shorter than its image");
  }
  if (FAILED(in.Seek(position))) return Fail(E_FAIL, "The PSD file ends before its image data");
  return S_OK;
}

// Needs a nonzero height and at least one used channel, since it divides by both. Halfway down the
// second of three channels gives 66 / 2 = 33. Channels past the used ones are clamped to the last
// share.
LONG CKwImportPSD::Percent(const PsdImageDecoder& decoder) const {
  // Each channel counts its share: the third for 33, 66 and 100 of a three-channel image.
  const unsigned used = header_.ChannelsUsed();
  const std::uint64_t share = (std::min(decoder.Channel(), used - 1) + 1u) * 100u / used;
  return static_cast<LONG>(decoder.Row() * share / header_.height);
}

// A stop requested through FireProgress ends the loop with S_OK, so the caller still delivers the
// picture; only running out of input is an error.
HRESULT CKwImportPSD::Decode(kw::filter::StreamReader& in, bool packBits, std::span<BYTE> planes,
                             kw::filter::RasterOutput& output) {
  PsdImageDecoder decoder(header_, packBits, planes);
  std::array<BYTE, kInputBufferBytes> input;
  LONG fired = 0;
  while (!decoder.Complete()) {
    const std::size_t read = in.ReadSome(input);
    if (read == 0) return Fail(E_FAIL, "The PSD file ends in its image data");
    decoder.Feed(std::span(input).first(read));
    if (decoder.Complete()) break;
    // Progress only ever goes up.
    if (const LONG percent = Percent(decoder); percent > fired) {
      fired = percent;
      if (!output.FireProgress(percent)) break;
    }
  }
  return S_OK;
}

HRESULT CKwImportPSD::ReadImage(IStream* stream, IKwContainer* /*page*/, kw::filter::RasterOutput& output) {
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (!ReadHeaderBytes(in, header_)) return Fail(E_FAIL, "The PSD header cannot be read again");
  bool packBits = false;
  if (HRESULT hr = ReadSections(stream, in, packBits); FAILED(hr)) return hr;

  const LONG bits = header_.BitsPerPixel();
  const auto width = static_cast<LONG>(header_.width);
  const auto height = static_cast<LONG>(header_.height);
  const auto colors = static_cast<LONG>(colorTable_.size());
  if (FAILED(output.CreateStorage(width, height, bits, 0, 0, packBits ? "RLE" : "None", colors,
                                  colorTable_.empty() ? nullptr : colorTable_.data()))) {
    return Fail(E_FAIL, "The engine refused the PSD image's raster storage");
  }
  const std::uint64_t planeBytes = PsdPlaneBytes(header_);
  // Checked before the allocation below, whose size comes from the file's own dimensions.
  if (planeBytes > kw::kMaxImageBytes) return Fail(E_OUTOFMEMORY, "The PSD image is too large");
  // Zero-filled, so rows not reached before a stop have defined contents when they are composed.
  std::vector<BYTE> planes(planeBytes, 0);
  if (HRESULT hr = Decode(in, packBits, planes, output); FAILED(hr)) return hr;

  // After a stop too, the rows decoded so far are handed over.
  const KW_RASTER_TYPE type = bits == 8 ? KW_RASTER_INDEX_8 : bits == 32 ? KW_RASTER_RGBA : KW_RASTER_RGB;
  // RGBA rows: the image's alpha is real, even where it hides the whole image.
  const bool matted = PsdMattedOnWhite(header_, planes);
  // One buffer serves all rows, composed afresh from the planes before each AddRow.
  std::vector<BYTE> row(header_.RowBytes(), 0);
  for (LONG y = 0; y < height; ++y) {
    PsdComposeRow(header_, planes, static_cast<std::uint32_t>(y), row, matted);
    if (HRESULT hr = output.AddRow(type, y, row); FAILED(hr)) return hr;
  }
  return S_OK;
}
