/*
 * Translates library headers and symbol streams between their bytes in the file and the records in
 * memory. ReadSymbolRecord and SymbolStreamBytes mirror each other: the optional fields carry a
 * length but no name, so only the flags and a fixed order (title, text 1, text 2, text 3, scale)
 * tell them apart. A change to one side must be made to the other as well.
 */
#include "Serravo/KwHttpGate/Symbols/SymbolLibraryFormat.h"

#include <algorithm>
#include <bit>

#include "Platform/System/ByteFields.h"

namespace kw {
namespace {

// The parts adjoin: 8 + 200 = 208, 208 + 128 = 336, and the last number's 4 bytes end at 340,
// which is kLibraryHeaderBytes.
constexpr std::size_t kNameOffset = 8;
constexpr std::size_t kNameBytes = 200;
constexpr std::size_t kDescriptionOffset = 208;
constexpr std::size_t kDescriptionBytes = 128;
constexpr std::size_t kLastOneOffset = 336;
constexpr std::uint32_t kScaleBytes = 8;

// The length counts the zero byte: "Pump" becomes the number 5, four letters and a zero, 9 bytes
// in all.
void AppendText(std::string& bytes, std::string_view text) {
  AppendU32LE(bytes, static_cast<std::uint32_t>(text.size() + 1));
  bytes.append(text);
  bytes.push_back('\0');
}

// A length-prefixed field of the stream, its length checked against what remains.
Result<std::string> ReadField(storage::StreamReader& stream) {
  auto length = stream.ReadUint32();
  if (!length) return length.error();
  return stream.Read(*length);
}

Result<void> ReadTextField(storage::StreamReader& stream, std::size_t width, std::string& text) {
  auto field = ReadField(stream);
  if (!field) return field.error();
  // The field has been read at its full length before it is cut, so a 300-byte title is kept as
  // 199 bytes and the stream still stands at the next field.
  text = FieldTextOf(*field, width);
  return {};
}

}  // namespace

// `width` must be at least 1, since 0 would wrap to no limit at all. "Valve" with width 4 gives
// "Val"; a field without a zero byte is taken up to the width.
std::string FieldTextOf(std::string_view field, std::size_t width) {
  field = field.substr(0, field.find('\0'));
  return std::string(field.substr(0, width - 1));
}

std::optional<LibraryHeader> ParseLibraryHeader(std::string_view bytes) {
  if (bytes.size() < kLibraryHeaderBytes) return std::nullopt;
  return LibraryHeader{FieldTextOf(bytes.substr(kNameOffset, kNameBytes), kLibraryNameWidth),
                       FieldTextOf(bytes.substr(kDescriptionOffset, kDescriptionBytes), kLibraryDescriptionWidth)};
}

std::string LibraryHeaderBytes(std::string_view name, std::string_view description) {
  std::string bytes(kLibraryHeaderBytes, '\0');
  StoreU32LE(&bytes[0], 1);
  // Both counts are the same, so the buffer keeps its 340 bytes. A 250-byte name fills offsets 8
  // to 206 and leaves the zero at 207 to end it.
  bytes.replace(kNameOffset, std::min(name.size(), kNameBytes - 1), name.substr(0, kNameBytes - 1));
  bytes.replace(kDescriptionOffset, std::min(description.size(), kDescriptionBytes - 1),
                description.substr(0, kDescriptionBytes - 1));
  StoreU32LE(&bytes[kLastOneOffset], 1);
  return bytes;
}

Result<SymbolRecord> ReadSymbolRecord(std::string key, storage::StreamReader& stream) {
  SymbolRecord record;
  record.key = std::move(key);
  record.title = record.key;
  // The five numbers are, in order, the flags, the preview's length, the preview tag, the data
  // size and the data tag.
  std::uint32_t description[5] = {};
  for (std::uint32_t& value : description) {
    auto read = stream.ReadUint32();
    if (!read) return read.error();
    value = *read;
  }
  record.flags = description[0];
  record.previewTag = description[2];
  record.dataSize = description[3];
  record.dataTag = description[4];
  auto preview = stream.Read(description[1]);
  if (!preview) return preview.error();
  record.preview = std::move(*preview);

  struct TextField {
    SymbolFlag flag;
    std::string* text;
    std::size_t width;
  };
  // The rows stand in stream order; swapping two would put one field's bytes into the other.
  const TextField texts[] = {
      {kSymbolTitle, &record.title, kSymbolTitleWidth},
      {kSymbolText1, &record.text1, kSymbolText1Width},
      {kSymbolText2, &record.text2, kSymbolText2Width},
      {kSymbolText3, &record.text3, kSymbolText3Width},
  };
  for (const TextField& field : texts) {
    if ((record.flags & field.flag) == 0) continue;
    if (auto read = ReadTextField(stream, field.width, *field.text); !read) return read.error();
  }
  if ((record.flags & kSymbolScale) != 0) {
    auto scale = ReadField(stream);
    if (!scale) return scale.error();
    if (scale->size() == kScaleBytes) {
      std::uint64_t bits = 0;
      // Goes from the last byte to the first because the number is little-endian: 1.0 ends in the
      // bytes F0 3F and gives 0x3FF0000000000000.
      for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>((*scale)[static_cast<std::size_t>(i)]);
      record.scale = std::bit_cast<double>(bits);
    }
  }
  return record;
}

std::string SymbolStreamBytes(const SymbolRecord& record) {
  std::string bytes;
  // The preview's length is taken from the preview itself, so the two cannot disagree. With a
  // 10-byte preview and no flags the stream is 20 + 10 = 30 bytes.
  for (std::uint32_t value : {record.flags, static_cast<std::uint32_t>(record.preview.size()), record.previewTag,
                              record.dataSize, record.dataTag}) {
    AppendU32LE(bytes, value);
  }
  bytes += record.preview;
  if (record.flags & kSymbolTitle) AppendText(bytes, record.title);
  if (record.flags & kSymbolText1) AppendText(bytes, record.text1);
  if (record.flags & kSymbolText2) AppendText(bytes, record.text2);
  if (record.flags & kSymbolText3) AppendText(bytes, record.text3);
  if (record.flags & kSymbolScale) {
    AppendU32LE(bytes, kScaleBytes);
    const auto bits = std::bit_cast<std::uint64_t>(record.scale);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(bits >> (8 * i)));
  }
  return bytes;
}

}  // namespace kw
