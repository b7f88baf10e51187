// The byte record of one markup: what the engine's markup objects deliver for each markup
// (GetMarkupRecord) and what the PDF tools component reads. Little-endian; a fixed head of 492
// bytes, then the body: the text (TextLength + 1 UTF-16 units with its NUL), when the flags say so
// a parts block (a count and that many point counts), then the points (three doubles each).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/MarkupKinds.h"

namespace kw {

// Bits of Flags and StateFlags.
inline constexpr uint32_t kMarkupHasLink = 0x2;
inline constexpr uint32_t kMarkupNoLabel = 0x4;
inline constexpr uint32_t kMarkupHasAnnotName = 0x40;
inline constexpr uint32_t kMarkupHasParts = 0x20000000;
inline constexpr uint32_t kMarkupConsolidated = 0x4;  // StateFlags

// The size of the fixed head; the body starts here.
inline constexpr std::size_t kMarkupRecordHead = 492;
// UTF-16 units of the author and the font face fields, their NUL included.
inline constexpr std::size_t kMarkupAuthorUnits = 100;
inline constexpr std::size_t kMarkupFaceUnits = 32;

struct MarkupPoint {
  double x = 0, y = 0, z = 0;
  bool operator==(const MarkupPoint&) const = default;
};

struct MarkupRecord {
  int32_t extendedStyle = 0;
  int32_t version = 4;
  int32_t markupType = 0;  // MarkupType
  uint32_t lineColor = 0;  // 0x00BBGGRR
  uint32_t fillColor = 0;
  uint32_t textColor = 0;
  double lineAlpha = 1;
  double fillAlpha = 1;
  double textAngle = 0;
  int32_t hatchStyle = 0;
  int32_t dashStyle = 0;
  double leaderLength = 0;
  double arrowSize = 0;
  double innerRadius = 0;
  double outerRadius = 0;
  uint32_t flags = 0;
  uint32_t stateFlags = 0;
  std::u16string author;  // at most 99 units
  int16_t subtype = 0;
  int16_t fillStyle = 0;
  int32_t transparent = 0;
  int16_t rotation = 0;
  double lineWidth = 0;
  int32_t fontHeight = 0;
  int32_t fontWeight = 0;
  uint8_t fontItalic = 0;
  std::u16string fontFace;  // at most 31 units
  MarkupPoint corner1, corner2;
  int64_t time = 0;  // seconds since 1970 (UTC), 0: none
  std::u16string text;
  // The point count of each part, in order; used when flags has kMarkupHasParts.
  std::vector<int32_t> parts;
  std::vector<MarkupPoint> points;

  MarkupType Type() const { return static_cast<MarkupType>(markupType); }
  template <class Subtype>
  Subtype SubtypeAs() const {
    return static_cast<Subtype>(subtype);
  }
  // The fill style, or for lines their ends (ArrowEnds, DimensionEnds).
  template <class Style = FillStyle>
  Style FillAs() const {
    return static_cast<Style>(fillStyle);
  }
  bool HasParts() const { return (flags & kMarkupHasParts) != 0; }
  bool operator==(const MarkupRecord&) const = default;
};

// The 1-based page a markup's page name names in a document of one layout: "Page N" (any case;
// every "page " removed, then the leading digits), a name holding "default" 1, a name starting
// with digits their value; 0 (no page) otherwise.
int MarkupPageNumber(std::string_view pageName);

// The record in `bytes`, or nothing when it does not hold one: shorter than the head, a negative
// count, or a text, parts block or point list that runs past the end. The part counts must each be
// at least 0 and together no more than the points. Author and face end at their first NUL or at
// their field's end.
std::optional<MarkupRecord> ParseMarkupRecord(std::span<const uint8_t> bytes);

// The record's bytes. The author and face are cut to fit their fields; the parts block is written
// when the flags have kMarkupHasParts.
std::vector<uint8_t> SerializeMarkupRecord(const MarkupRecord& record);

}  // namespace kw
