/*
 * Reads and writes the binary form of a markup record, and takes page numbers from page names. The
 * form is a fixed head, then the text, the part counts and the points, the first two present only
 * when the record has them. Nothing marks where a block begins, so the parser and the serializer
 * must walk them in the same order with the same sizes. The parser refuses a record whose counts
 * do not fit its bytes, while the serializer sizes its buffer up front and fills it.
 */
#include "Common/MarkupRecord.h"

#include <algorithm>
#include <cstring>

#include "Platform/System/Ascii.h"

namespace kw {
namespace {

// Field offsets of the head.
enum : std::size_t {
  // Byte positions in the stored form, so changing one breaks existing records. Some bytes belong
  // to no field, such as 40 to 47: parsing skips them and serializing leaves them zero.
  kExtendedStyle = 0,
  kVersion = 4,
  kMarkupTypeAt = 8,
  kLineColor = 12,
  kFillColor = 16,
  kTextColor = 20,
  kLineAlpha = 24,
  kFillAlpha = 32,
  kTextAngle = 48,
  kHatchStyle = 56,
  kDashStyle = 60,
  kLeaderLength = 72,
  kArrowSize = 80,
  kInnerRadius = 88,
  kOuterRadius = 96,
  kFlags = 104,
  kStateFlags = 108,
  kAuthor = 112,
  kSubtype = 312,
  kFillStyle = 314,
  kTransparent = 316,
  kRotation = 326,
  kLineWidth = 328,
  kFontHeight = 336,
  kFontWeight = 352,
  kFontItalic = 356,
  kFontFace = 364,
  kCorner1 = 428,
  kCorner2 = 452,
  kTime = 476,
  kTextLength = 484,
  kPointCount = 488,
};

// Copies byte by byte because fields need not be aligned: the corner at 428 holds doubles, yet 428
// is no multiple of 8. There is no bounds check, so the caller must have made sure that the bytes
// exist.
template <class T>
T Read(std::span<const uint8_t> bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);  // little-endian host
  return value;
}

// The type of the argument decides how many bytes are written, so a value must have exactly its
// field's width. The buffer must already reach past the field.
template <class T>
void Write(std::vector<uint8_t>& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Stops at the first zero unit or after maxUnits, so a field filled to its end needs no
// terminator.
std::u16string ReadUnits(std::span<const uint8_t> bytes, std::size_t at, std::size_t maxUnits) {
  std::u16string text;
  for (std::size_t i = 0; i < maxUnits; ++i) {
    const char16_t unit = Read<char16_t>(bytes, at + 2 * i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Cuts text longer than `units` and writes no terminator. The callers pass one unit less than the
// field holds, and the zeroed buffer supplies the closing zero.
void WriteUnits(std::vector<uint8_t>& bytes, std::size_t at, std::u16string_view text, std::size_t units) {
  const std::size_t n = std::min(text.size(), units);
  for (std::size_t i = 0; i < n; ++i) Write<char16_t>(bytes, at + 2 * i, text[i]);
}

MarkupPoint ReadPoint(std::span<const uint8_t> bytes, std::size_t at) {
  return {Read<double>(bytes, at), Read<double>(bytes, at + 8), Read<double>(bytes, at + 16)};
}

void WritePoint(std::vector<uint8_t>& bytes, std::size_t at, const MarkupPoint& point) {
  Write(bytes, at, point.x);
  Write(bytes, at + 8, point.y);
  Write(bytes, at + 16, point.z);
}

}  // namespace

// Gives 0 when no number is found. Every "page " is dropped and the digits must then lead what is
// left: "Page 3 of 10" gives 3, but "My Page 3" leaves "my 3" and gives 0. A name holding "page "
// never reaches the tests for "default" or a leading digit.
int MarkupPageNumber(std::string_view pageName) {
  const std::string name = LowerAscii(pageName);
  auto number = [](std::string_view text) {
    long long value = 0;
    for (char c : text) {
      if (!IsAsciiDigit(c)) break;
      value = value * 10 + (c - '0');
      // Tested after each digit, so value stays far below the limit of long long however many
      // digits follow.
      if (value > 0x7FFFFFFF) return 0;
    }
    return static_cast<int>(value);
  };
  if (name.find("page ") != std::string::npos) {
    std::string rest;
    for (size_t at = 0; at < name.size();) {
      if (name.compare(at, 5, "page ") == 0) at += 5;
      else rest.push_back(name[at++]);
    }
    return number(rest);
  }
  if (name.find("default") != std::string::npos) return 1;
  if (!name.empty() && IsAsciiDigit(name[0])) return number(name);
  return 0;
}

std::optional<MarkupRecord> ParseMarkupRecord(std::span<const uint8_t> bytes) {
  // Covers all the unchecked head reads below.
  if (bytes.size() < kMarkupRecordHead) return std::nullopt;
  MarkupRecord r;
  r.extendedStyle = Read<int32_t>(bytes, kExtendedStyle);
  r.version = Read<int32_t>(bytes, kVersion);
  r.markupType = Read<int32_t>(bytes, kMarkupTypeAt);
  r.lineColor = Read<uint32_t>(bytes, kLineColor);
  r.fillColor = Read<uint32_t>(bytes, kFillColor);
  r.textColor = Read<uint32_t>(bytes, kTextColor);
  r.lineAlpha = Read<double>(bytes, kLineAlpha);
  r.fillAlpha = Read<double>(bytes, kFillAlpha);
  r.textAngle = Read<double>(bytes, kTextAngle);
  r.hatchStyle = Read<int32_t>(bytes, kHatchStyle);
  r.dashStyle = Read<int32_t>(bytes, kDashStyle);
  r.leaderLength = Read<double>(bytes, kLeaderLength);
  r.arrowSize = Read<double>(bytes, kArrowSize);
  r.innerRadius = Read<double>(bytes, kInnerRadius);
  r.outerRadius = Read<double>(bytes, kOuterRadius);
  r.flags = Read<uint32_t>(bytes, kFlags);
  r.stateFlags = Read<uint32_t>(bytes, kStateFlags);
  r.author = ReadUnits(bytes, kAuthor, kMarkupAuthorUnits);
  r.subtype = Read<int16_t>(bytes, kSubtype);
  r.fillStyle = Read<int16_t>(bytes, kFillStyle);
  r.transparent = Read<int32_t>(bytes, kTransparent);
  r.rotation = Read<int16_t>(bytes, kRotation);
  r.lineWidth = Read<double>(bytes, kLineWidth);
  r.fontHeight = Read<int32_t>(bytes, kFontHeight);
  r.fontWeight = Read<int32_t>(bytes, kFontWeight);
  r.fontItalic = Read<uint8_t>(bytes, kFontItalic);
  r.fontFace = ReadUnits(bytes, kFontFace, kMarkupFaceUnits);
  r.corner1 = ReadPoint(bytes, kCorner1);
  r.corner2 = ReadPoint(bytes, kCorner2);
  r.time = Read<int64_t>(bytes, kTime);

  const int32_t textLength = Read<int32_t>(bytes, kTextLength);
  const int32_t pointCount = Read<int32_t>(bytes, kPointCount);
  if (textLength < 0 || pointCount < 0) return std::nullopt;
  // Every size below is counted in 64 bits from counts below 2^31, so nothing overflows.
  const uint64_t size = bytes.size();
  uint64_t at = kMarkupRecordHead;
  if (textLength > 0) {
    // The length leaves out the terminator, but the block includes it: 5 units take 12 bytes. An
    // empty text has no block at all, not even a terminator.
    const uint64_t textBytes = 2 * (uint64_t{static_cast<uint32_t>(textLength)} + 1);
    if (size - at < textBytes) return std::nullopt;
    r.text.resize(static_cast<std::size_t>(textLength));
    std::memcpy(r.text.data(), bytes.data() + at, 2 * r.text.size());
    at += textBytes;
  }
  // Asked only now because the answer comes from the record, whose head has to be filled first.
  if (r.HasParts()) {
    if (size - at < 4) return std::nullopt;
    const int32_t partCount = Read<int32_t>(bytes, at);
    at += 4;
    // Dividing the bytes left bounds the count before reserve, so a huge count in a short record
    // allocates nothing.
    if (partCount < 0 || (size - at) / 4 < static_cast<uint64_t>(partCount)) return std::nullopt;
    int64_t total = 0;
    r.parts.reserve(static_cast<std::size_t>(partCount));
    for (int32_t i = 0; i < partCount; ++i, at += 4) {
      const int32_t count = Read<int32_t>(bytes, at);
      total += count;
      // Keeps the parts within the points, which ForEachPart relies on when it steps through them
      // by these counts. Parts of 3 and 4 pass with 7 or more points and fail with 6. A sum below
      // the point count is accepted.
      if (count < 0 || total > pointCount) return std::nullopt;
      r.parts.push_back(count);
    }
  }
  // A point is three doubles, 24 bytes. Bytes left over after the last point are ignored.
  if ((size - at) / 24 < static_cast<uint64_t>(pointCount)) return std::nullopt;
  r.points.reserve(static_cast<std::size_t>(pointCount));
  for (int32_t i = 0; i < pointCount; ++i, at += 24) r.points.push_back(ReadPoint(bytes, at));
  return r;
}

std::vector<uint8_t> SerializeMarkupRecord(const MarkupRecord& r) {
  // Must match the writes below, which do not check bounds. A text of 2 units, 2 parts and 3
  // points add 6, 12 and 72 bytes to the head.
  std::size_t size = kMarkupRecordHead + 24 * r.points.size();
  if (!r.text.empty()) size += 2 * (r.text.size() + 1);
  if (r.HasParts()) size += 4 * (r.parts.size() + 1);
  std::vector<uint8_t> bytes(size, 0);
  Write(bytes, kExtendedStyle, r.extendedStyle);
  Write(bytes, kVersion, r.version);
  Write(bytes, kMarkupTypeAt, r.markupType);
  Write(bytes, kLineColor, r.lineColor);
  Write(bytes, kFillColor, r.fillColor);
  Write(bytes, kTextColor, r.textColor);
  Write(bytes, kLineAlpha, r.lineAlpha);
  Write(bytes, kFillAlpha, r.fillAlpha);
  Write(bytes, kTextAngle, r.textAngle);
  Write(bytes, kHatchStyle, r.hatchStyle);
  Write(bytes, kDashStyle, r.dashStyle);
  Write(bytes, kLeaderLength, r.leaderLength);
  Write(bytes, kArrowSize, r.arrowSize);
  Write(bytes, kInnerRadius, r.innerRadius);
  Write(bytes, kOuterRadius, r.outerRadius);
  Write(bytes, kFlags, r.flags);
  Write(bytes, kStateFlags, r.stateFlags);
  WriteUnits(bytes, kAuthor, r.author, kMarkupAuthorUnits - 1);
  Write(bytes, kSubtype, r.subtype);
  Write(bytes, kFillStyle, r.fillStyle);
  Write(bytes, kTransparent, r.transparent);
  Write(bytes, kRotation, r.rotation);
  Write(bytes, kLineWidth, r.lineWidth);
  Write(bytes, kFontHeight, r.fontHeight);
  Write(bytes, kFontWeight, r.fontWeight);
  Write(bytes, kFontItalic, r.fontItalic);
  WriteUnits(bytes, kFontFace, r.fontFace, kMarkupFaceUnits - 1);
  WritePoint(bytes, kCorner1, r.corner1);
  WritePoint(bytes, kCorner2, r.corner2);
  Write(bytes, kTime, r.time);
  // The cast sets the width: an 8-byte size written at 484 would run into the point count at 488.
  Write(bytes, kTextLength, static_cast<int32_t>(r.text.size()));
  Write(bytes, kPointCount, static_cast<int32_t>(r.points.size()));
  std::size_t at = kMarkupRecordHead;
  if (!r.text.empty()) {
    std::memcpy(bytes.data() + at, r.text.data(), 2 * r.text.size());
    // Steps over the terminator too, which is already zero in the fresh buffer.
    at += 2 * (r.text.size() + 1);
  }
  if (r.HasParts()) {
    Write(bytes, at, static_cast<int32_t>(r.parts.size()));
    at += 4;
    for (int32_t count : r.parts) {
      Write(bytes, at, count);
      at += 4;
    }
  }
  for (const MarkupPoint& point : r.points) {
    WritePoint(bytes, at, point);
    at += 24;
  }
  return bytes;
}

}  // namespace kw
