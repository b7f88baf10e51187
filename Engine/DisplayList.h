// What a 2D vector block records: every call a filter makes, in order, with its arguments. Numbers
// (coordinates, colours, flags) are kept as doubles, which hold every 32-bit integer and float
// exactly; texts and byte blocks (DIBs, fonts, patterns) in lists of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Platform/Com/Types.h"

namespace kw::engine {

enum class VectorOp : std::uint8_t {
  // state
  DrawColor,       // r, g, b
  DrawColorRef,    // 0x00BBGGRR
  DrawColorBack,   //
  FillColor,       // r, g, b
  FillColorRef,    // 0x00BBGGRR
  FillColorBack,   //
  Layer,           // number
  Pen,             // number
  PolyFillMode,    // KW_POLY_FILL_MODE
  LineStipple,     // factor, pattern
  LineStyle,       // style
  LineWidth,       // width
  LineWeight,      // weight
  LineAttributes,  // attributes
  LineDash,        // lengths...
  DrawMode,        // mode
  FillStyle,       // type, style
  FillPattern,     // index, width, height; blob: the pattern's rows
  Transparency,    // transparency
  LogFont,         // ; blob: LOGFONTA or LOGFONTW
  // geometry
  Point,             // x, y
  Line,              // x1, y1, x2, y2
  Rectangle,         // x1, y1, x2, y2, filled
  RoundedRectangle,  // x1, y1, x2, y2, rx, ry, filled
  Circle,            // cx, cy, r, filled
  Ellipse,           // cx, cy, rx, ry, rotation, filled
  ArcCenter,         // cx, cy, x1, y1, x2, y2
  ArcThreePoints,    // x1, y1, x2, y2, x3, y3
  Arc,               // cx, cy, rx, ry, start, span, rotation (degrees)
  Polygon,           // filled, x, y, ...
  PolyPolygon,       // filled, polygons, count..., x, y, ...
  Bezier,            // x, y, ...
  StartClip,         // x, y, ...
  AppendClip,        // x, y, ...
  EndClip,           //
  Text,              // x, y; text
  TextElement,       // x1, y1, x2, y2, rotation, height, alignment; text
  Dib,               // x1, y1, x2, y2, rop; blob: packed DIB
  Meta,              // x1, y1, x2, y2, enhanced; blob: metafile
  // structure and data that is not drawn
  MarkupObject,       // id
  SubBlock,           // state, flags; texts: name, source
  SubBlockEnd,        //
  SubBlockAttribute,  // ; texts: tag, value
  SubBlockExtraData,  // rotation, insert x, y, z, scale x, y, z; text: handle
  Entity,             // type, handle low, handle high
  EntityXData,        // handle low, handle high, dxf code; texts: app, data
  VectorTextStart,    //
  VectorTextEnd,      //
};

struct VectorRecord {
  VectorOp op;
  std::uint32_t first;  // index of the first number
  std::uint32_t count;  // numbers
  std::uint32_t data;   // index of the first text or of the blob; kNone without
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
};

class DisplayList {
 public:
  // The most a block may record, counted in bytes of numbers, texts and blobs.
  static constexpr std::size_t kMaxBytes = std::size_t(1) << 30;

  // E_OUTOFMEMORY beyond kMaxBytes or when memory runs out; nothing is recorded then.
  HRESULT Add(VectorOp op, std::initializer_list<double> numbers);
  HRESULT Add(VectorOp op, std::initializer_list<double> numbers, std::span<const double> more,
              std::initializer_list<std::u16string_view> texts = {});
  HRESULT AddBlob(VectorOp op, std::initializer_list<double> numbers, std::span<const std::uint8_t> blob);

  const std::vector<VectorRecord>& Records() const { return records_; }
  std::span<const double> Numbers(const VectorRecord& r) const { return {numbers_.data() + r.first, r.count}; }
  const std::u16string& Text(const VectorRecord& r, std::size_t i = 0) const { return texts_[r.data + i]; }
  const std::vector<std::uint8_t>& Blob(const VectorRecord& r) const { return blobs_[r.data]; }

 private:
  bool Reserve(std::size_t bytes);

  std::vector<VectorRecord> records_;
  std::vector<double> numbers_;
  std::vector<std::u16string> texts_;
  std::vector<std::vector<std::uint8_t>> blobs_;
  std::size_t bytes_ = 0;
};

}  // namespace kw::engine
