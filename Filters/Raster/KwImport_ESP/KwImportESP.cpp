#include "Filters/Raster/KwImport_ESP/KwImportESP.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/Bilevel/RasterG4Decoder.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/ByteFields.h"

namespace {

using kw::LoadU16BE;
using kw::LoadU32LE;

constexpr LONG kMinSize = 2;
constexpr LONG kMaxSize = 32767;
// The trailer: 28 bytes starting with the signature, then the offset of the image description.
constexpr std::uint64_t kTrailerFromEnd = 336;
constexpr std::array<BYTE, 9> kTrailerSignature = {0x1A, 0x1A, 0x55, 0x64, 0x73, 0x82, 0x43, 0x4A, 0x49};
constexpr std::uint64_t kStripTableInDescription = 216;
constexpr std::size_t kMaxStrips = 64;
// The directory: 8 entries of 12 bytes, a type at +0 and an offset at +8.
constexpr std::uint64_t kDirectoryFromEnd = 96;
constexpr std::size_t kDirectoryEntries = 8;
constexpr std::size_t kDirectoryEntryBytes = 12;
constexpr std::uint32_t kImageEntryType = 14;

bool ReadAt(kw::filter::StreamReader& in, std::uint64_t offset, std::span<BYTE> bytes) {
  return SUCCEEDED(in.Seek(offset)) && in.Read(bytes);
}

bool IsByteOrderMark(const BYTE (&mark)[2], bool littleEndianToo) {
  return (mark[0] == 'M' && mark[1] == 'M') || (littleEndianToo && mark[0] == 'I' && mark[1] == 'I');
}

// The strip table of the image description at `description`.
HRESULT ReadDescription(kw::filter::StreamReader& in, std::uint64_t description, std::vector<std::uint32_t>& strips) {
  BYTE mark[2];
  if (!ReadAt(in, description, mark) || !IsByteOrderMark(mark, true)) return E_FAIL;
  if (FAILED(in.Seek(description + kStripTableInDescription))) return S_OK;
  BYTE entry[4];
  while (strips.size() < kMaxStrips && in.Read(entry)) {
    const std::uint32_t offset = LoadU32LE(entry);
    if (offset == 0) break;
    strips.push_back(offset);
  }
  return S_OK;
}

// A file without the trailer needs a directory entry of the image, with the mark "MM".
HRESULT CheckDirectory(kw::filter::StreamReader& in, std::uint64_t size) {
  BYTE directory[kDirectoryEntries * kDirectoryEntryBytes];
  if (size < kDirectoryFromEnd || !ReadAt(in, size - kDirectoryFromEnd, directory)) return E_FAIL;
  for (std::size_t i = 0; i < kDirectoryEntries; ++i) {
    const BYTE* entry = directory + i * kDirectoryEntryBytes;
    if (LoadU32LE(entry) != kImageEntryType) continue;
    BYTE mark[2];
    return ReadAt(in, LoadU32LE(entry + 8), mark) && IsByteOrderMark(mark, false) ? S_OK : E_FAIL;
  }
  return E_FAIL;
}

// The Group 4 decoder over the strips: after every 512th line the code stream starts again at
// the next strip, from the strip table or right after the strip just decoded.
class EspDecoder final : public myCCITTG4Dec {
 public:
  EspDecoder(IStream* stream, kw::filter::RasterOutput& output, const EspLayout& layout,
             std::vector<std::uint32_t> strips)
      : myCCITTG4Dec(stream, output, layout.width, layout.height), strips_(std::move(strips)) {}

  bool SeekFailed() const { return seekFailed_; }

 protected:
  bool LineDone(LONG linesDone) override {
    if (--linesLeft_ > 0 || linesDone == Height()) return true;
    linesLeft_ = kEspStripLines;
    ++strip_;
    if (strip_ < strips_.size()) {
      stripStart_ = strips_[strip_];
    } else {
      // The strip is its lines, the EOFB after them (24 bits) and the bits to a whole byte,
      // padded to an even length.
      const std::uint64_t length = (BitsTaken() + 24 + 7) / 8;
      stripStart_ += length + length % 2;
    }
    LARGE_INTEGER move{static_cast<LONGLONG>(stripStart_)};
    if (FAILED(Stream()->Seek(move, STREAM_SEEK_SET, nullptr))) {
      seekFailed_ = true;
      return false;
    }
    Reset();
    return true;
  }

 private:
  std::vector<std::uint32_t> strips_;
  std::size_t strip_ = 0;
  std::uint64_t stripStart_ = kEspFirstStrip;
  LONG linesLeft_ = kEspStripLines;
  bool seekFailed_ = false;
};

}  // namespace

HRESULT ReadEspLayout(IStream* stream, EspLayout& layout) {
  const std::uint64_t size = kw::filter::StreamSize(stream);
  kw::filter::StreamReader in(stream, 512);
  BYTE header[4];
  if (!ReadAt(in, 0, header)) return E_FAIL;
  layout.height = LoadU16BE(header);
  layout.width = LoadU16BE(header + 2);
  if (std::min(layout.width, layout.height) < kMinSize || std::max(layout.width, layout.height) > kMaxSize) {
    return E_FAIL;
  }
  layout.stripOffsets.clear();
  BYTE trailer[32];
  if (size >= kTrailerFromEnd && ReadAt(in, size - kTrailerFromEnd, trailer) &&
      std::equal(kTrailerSignature.begin(), kTrailerSignature.end(), trailer)) {
    return ReadDescription(in, LoadU32LE(trailer + 28), layout.stripOffsets);
  }
  return CheckDirectory(in, size);
}

HRESULT CKwImportESP::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  if (HRESULT hr = kw::filter::PutAttribute(page, "Compression", kw::Variant("CCITT G4"), 2); FAILED(hr)) {
    return hr;
  }
  // Every line takes at least one bit.
  const std::uint64_t size = kw::filter::StreamSize(stream);
  if (size < kEspFirstStrip || (size - kEspFirstStrip) * 8 < std::uint64_t(layout_.height)) {
    return Fail(E_FAIL, "The ESP file is too short for its image");
  }
  if (HRESULT hr = output.CreateStorage(layout_.width, layout_.height, 1, 0, 0, "CCITT Group 4", 0, nullptr);
      FAILED(hr)) {
    return hr;
  }
  LARGE_INTEGER first{kEspFirstStrip};
  if (FAILED(stream->Seek(first, STREAM_SEEK_SET, nullptr))) {
    return Fail(E_FAIL, "The ESP image data cannot be reached");
  }
  // A table that does not list every full strip is not used.
  std::vector<std::uint32_t> strips = layout_.stripOffsets;
  if (strips.size() < std::size_t(layout_.height / kEspStripLines)) strips.clear();

  EspDecoder decoder(stream, output, layout_, std::move(strips));
  switch (decoder.Run(kw::ccitt::kFillOrderReversed)) {
    case CCITTG4Dec::Result::kComplete:
    case CCITTG4Dec::Result::kEndOfBlock: return S_OK;
    case CCITTG4Dec::Result::kStopped:  // aborted, or the engine refused a row: what came stays
      return decoder.SeekFailed() ? Fail(E_FAIL, "The ESP strip cannot be reached") : S_OK;
    case CCITTG4Dec::Result::kOutOfMemory: return E_OUTOFMEMORY;
    case CCITTG4Dec::Result::kEndOfData: return Fail(E_FAIL, "The ESP image data ends before its last line");
    default: return Fail(E_FAIL, "The ESP image data is damaged");
  }
}
