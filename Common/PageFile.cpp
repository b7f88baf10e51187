#include "Common/PageFile.h"

#include "Platform/System/ByteFields.h"

namespace kw::pagefile {
namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool MagicIs(std::string_view bytes, std::string_view magic) {
  if (bytes.size() <= magic.size() || bytes[magic.size()] != '\0') return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (UpperAscii(bytes[i]) != magic[i]) return false;
  return true;
}

std::uint32_t FieldAt(std::string_view bytes, std::size_t at) { return LoadU32LE(bytes.data() + at); }

}  // namespace

bool HasMagic(std::string_view bytes) { return MagicIs(bytes, kMagicDocument) || MagicIs(bytes, kMagicPage); }

std::optional<Header> ReadHeader(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || !HasMagic(bytes)) return std::nullopt;
  Header header;
  header.wholeDocument = MagicIs(bytes, kMagicDocument);
  header.flags = FieldAt(bytes, kFlagsAt);
  header.pageCount = FieldAt(bytes, kPageCountAt);
  header.block1Length = FieldAt(bytes, kBlock1LengthAt);
  header.block2Length = FieldAt(bytes, kBlock2LengthAt);
  return header;
}

std::string HeaderBytes(const Header& header) {
  std::string bytes(kHeaderSize, '\0');
  const std::string_view magic = header.wholeDocument ? kMagicDocument : kMagicPage;
  bytes.replace(0, magic.size(), magic);
  StoreU32LE(&bytes[kFlagsAt], header.flags);
  StoreU32LE(&bytes[kPageCountAt], header.pageCount);
  StoreU32LE(&bytes[kBlock1LengthAt], header.block1Length);
  StoreU32LE(&bytes[kBlock2LengthAt], header.block2Length);
  return bytes;
}

std::optional<ThumbnailHeader> ReadThumbnailHeader(std::string_view bytes) {
  if (bytes.size() < kThumbnailHeaderSize) return std::nullopt;
  ThumbnailHeader header;
  header.width = FieldAt(bytes, kThumbnailWidthAt);
  header.height = FieldAt(bytes, kThumbnailHeightAt);
  header.bitsPerPixel = FieldAt(bytes, kThumbnailBitsPerPixelAt);
  header.compressedSize = FieldAt(bytes, kThumbnailCompressedSizeAt);
  header.inflatedSize = FieldAt(bytes, kThumbnailInflatedSizeAt);
  return header;
}

std::string ThumbnailHeaderBytes(const ThumbnailHeader& header) {
  std::string bytes(kThumbnailHeaderSize, '\0');
  StoreU32LE(&bytes[kThumbnailWidthAt], header.width);
  StoreU32LE(&bytes[kThumbnailHeightAt], header.height);
  StoreU32LE(&bytes[kThumbnailBitsPerPixelAt], header.bitsPerPixel);
  StoreU32LE(&bytes[kThumbnailCompressedSizeAt], header.compressedSize);
  StoreU32LE(&bytes[kThumbnailInflatedSizeAt], header.inflatedSize);
  return bytes;
}

}  // namespace kw::pagefile
