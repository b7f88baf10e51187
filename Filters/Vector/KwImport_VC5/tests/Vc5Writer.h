// Writes VC5 drawings record by record, as the format lays them out, for the reader's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw::vc5::testing {

// What ends a drawing record: an optional colour block (read only by circles, polylines,
// polygons and rectangles whose style has bit 0x40), the layer's name and the colour.
struct Tail {
  // Written with a one-byte length in front. An empty name still takes that length byte.
  std::string layer{};
  std::uint32_t color = 0;
  // Leaving it unset writes a zero byte where the style calls for the block, and nothing at all
  // where it does not.
  std::optional<std::uint8_t> kind{};  // 1: fill colour, 2: hatch parameters, other: nothing
  std::uint32_t fillColor = 0;
};

// Parameters that Insert writes in its optional hatch part, in this order.
struct HatchParameters {
  double lineWidth = 0;
  double spacing = 0;
  double angle = 0;  // radians
};

using Vertices = std::vector<std::pair<float, float>>;

// A growing byte string. The appenders return the object itself, so a record body reads as one
// chain in file order, and multi-byte values come out little-endian on any host.
class Bytes {
 public:
  Bytes& U8(std::uint8_t v) {
    data_.push_back(v);
    return *this;
  }
  Bytes& U16(std::uint16_t v) { return Little(v, 2); }
  Bytes& U32(std::uint32_t v) { return Little(v, 4); }
  // The bits are copied unchanged into an integer so that the byte order is set by Little and not
  // by the host: 1.0f is 0x3F800000 and comes out as 00 00 80 3F.
  Bytes& F32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  Bytes& F64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return Little(bits, 8);
  }
  Bytes& Zeros(std::size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
  }
  Bytes& Raw(const std::string& text) {
    data_.insert(data_.end(), text.begin(), text.end());
    return *this;
  }
  // The length is one byte and counts bytes, so the text must not exceed 255 of them; a longer one
  // would be written whole behind a count that has wrapped.
  Bytes& ShortText(const std::string& text) { return U8(std::uint8_t(text.size())).Raw(text); }
  // As ShortText, but with a two-byte length and so a limit of 65535 bytes.
  Bytes& LongText(const std::string& text) { return U16(std::uint16_t(text.size())).Raw(text); }
  Bytes& Append(const std::vector<std::uint8_t>& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const std::vector<std::uint8_t>& Data() const { return data_; }

 private:
  // Lowest byte first: 0x0102 with n = 2 gives 02 01.
  Bytes& Little(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) data_.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  std::vector<std::uint8_t> data_;
};

// Collects records in call order and puts the header in front when File is called. The calls chain
// by reference, so a chain begun on a temporary must be copied into a variable if it is to outlive
// its statement.
class Vc5File {
 public:
  // The flip height; the header's record count is the number of records unless set.
  explicit Vc5File(double height = 1000) : height_(height) {}

  // Lets a test write a header count that disagrees with the records; the records themselves do
  // not change.
  Vc5File& RecordCount(std::int32_t count) {
    count_ = count;
    return *this;
  }

  Vc5File& Point(double x, double y, const Tail& tail = {}) {
    return Record(0, Bytes().F64(x).F64(y).Zeros(8), 0, false, tail);
  }
  // The style is part of the body, but bit 0x40 adds no colour block here because the record is
  // passed on with colorBlock false.
  Vc5File& Line(double x1, double y1, double x2, double y2, double width, std::uint32_t style, const Tail& tail = {}) {
    return Record(1, Bytes().F64(x1).F64(y1).F64(x2).F64(y2).F64(width).U32(style), style, false, tail);
  }
  // Eight zero bytes separate the first coordinate pair from the other two.
  Vc5File& Arc(double cx, double cy, double sx, double sy, double ex, double ey, double width, std::uint32_t style,
               const Tail& tail = {}) {
    return Record(2, Bytes().F64(cx).F64(cy).Zeros(8).F64(sx).F64(sy).F64(ex).F64(ey).F64(width).U32(style), style,
                  false, tail);
  }
  Vc5File& Circle(double cx, double cy, double r, double width, std::uint32_t style, const Tail& tail = {}) {
    return Record(3, Bytes().F64(cx).F64(cy).F64(r).F64(width).U32(style), style, true, tail);
  }
  // Each vertex takes 8 bytes, two 32-bit reals, although the width before them is a 64-bit one.
  Vc5File& Polyline(double width, std::uint32_t style, const Vertices& vertices, const Tail& tail = {}) {
    Bytes body;
    body.F64(width).U32(style).U32(std::uint32_t(vertices.size()));
    for (auto [x, y] : vertices) body.F32(x).F32(y);
    return Record(4, body, style, true, tail);
  }
  // Unlike a polyline, this has eight zero bytes after the width and four after each vertex, which
  // makes 12 bytes per vertex.
  Vc5File& Polygon(double width, std::uint32_t style, const Vertices& vertices, const Tail& tail = {}) {
    Bytes body;
    body.F64(width).Zeros(8).U32(style).U32(std::uint32_t(vertices.size()));
    for (auto [x, y] : vertices) body.F32(x).F32(y).Zeros(4);
    return Record(5, body, style, true, tail);
  }
  // fontKind 0: a TrueType face, any other: a shape font.
  Vc5File& Text(double x, double y, double height, double angle, double width, std::uint8_t fontKind,
                const std::string& font, std::uint32_t flags, const std::string& text, const Tail& tail = {}) {
    // The font comes before the text here; ShxText writes the text first.
    return Record(6,
                  Bytes()
                      .F64(x)
                      .F64(y)
                      .F64(height)
                      .F64(angle)
                      .F64(width)
                      .U8(fontKind)
                      .Zeros(4)
                      .LongText(font)
                      .U32(flags)
                      .Zeros(4)
                      .LongText(text),
                  0, false, tail);
  }
  Vc5File& ShxText(double x, double y, double height, double angle, double width, std::uint8_t draw,
                   const std::string& text, const std::string& font, const Tail& tail = {}) {
    return Record(7, Bytes().F64(x).F64(y).F64(height).F64(angle).F64(width).U8(draw).LongText(text).LongText(font), 0,
                  false, tail);
  }
  Vc5File& Rectangle(double x, double y, double w, double h, double angle, double width, std::uint32_t style,
                     const Tail& tail = {}) {
    return Record(9, Bytes().F64(x).F64(y).F64(w).F64(h).F64(angle).F64(width).U32(style), style, true, tail);
  }
  // Goes to Raw and not through Record, since an insert ends with the layer name and has no colour
  // after it. Without a hatch, one zero byte stands in place of the hatch part.
  Vc5File& Insert(const std::string& block, double x, double y, double scaleX, double scaleY, double rotation,
                  const std::string& layer = {}, std::optional<HatchParameters> hatch = {}) {
    Bytes body;
    body.ShortText(block).F64(x).F64(y).F64(scaleX).F64(scaleY).F64(rotation);
    if (hatch) {
      body.U8(3).U8(2).F64(hatch->lineWidth).F64(hatch->spacing).F64(hatch->angle).U8(0);
    } else {
      body.U8(0);
    }
    body.Zeros(32).ShortText(layer);
    return Raw(10, body.Data());
  }
  Vc5File& Layer(const std::string& name, std::uint8_t flag, double width, std::uint32_t color, std::uint32_t style) {
    return Raw(252, Bytes().ShortText(name).U8(flag).U8(0).F64(width).U32(color).U32(style).Data());
  }
  Vc5File& Block(const std::string& name) { return Raw(253, Bytes().ShortText(name).U32(7).Data()); }
  Vc5File& BlockEnd() { return Raw(254, {}); }

  // Every record is written here: a type byte, the 32-bit length of the body, then the body. That
  // keeps the record count and the boundaries in step with the bytes. Tests may call it directly
  // for bodies the other methods do not produce.
  Vc5File& Raw(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    records_.U8(type).U32(std::uint32_t(body.size())).Append(body);
    // The offset just past this record, counted from the first record and not from the start of
    // the file.
    boundaries_.push_back(records_.Data().size());
    ++written_;
    return *this;
  }

  // Builds the file anew on each call and changes nothing, so more records may follow. The header
  // body is 4 + 8 + 4 x 8 = 44 bytes; with the 3 leading bytes and the 4-byte length, the records
  // start at offset 51.
  std::vector<std::uint8_t> File() const {
    Bytes header;
    header.U32(std::uint32_t(count_.value_or(written_))).Zeros(8).F64(0).F64(0).F64(0).F64(height_);
    Bytes file;
    file.U8(0x01)
        .U8(0x05)
        .U8(0xFB)
        .U32(std::uint32_t(header.Data().size()))
        .Append(header.Data())
        .Append(records_.Data());
    return file.Data();
  }
  // Sizes of the file that end with a whole record.
  std::vector<std::size_t> RecordEnds() const {
    // Taken as the difference of the sizes, so it stays right if the header changes. The first end
    // listed is that of a file with no records.
    const std::size_t start = File().size() - records_.Data().size();
    std::vector<std::size_t> ends{start};
    for (std::size_t end : boundaries_) ends.push_back(start + end);
    return ends;
  }

 private:
  // Completes a drawing record: the body, the colour block if the record type has one and the
  // style asks for it, 32 zero bytes, the layer name and the colour. The body is taken by value
  // because it is extended here.
  Vc5File& Record(std::uint8_t type, Bytes body, std::uint32_t style, bool colorBlock, const Tail& tail) {
    if (colorBlock && (style & 0x40)) {
      body.U8(tail.kind.value_or(0));
      if (tail.kind == 1) body.U32(tail.fillColor);
      if (tail.kind == 2) body.F64(0).F64(0).F64(0).U8(0);
    }
    body.Zeros(32).ShortText(tail.layer);
    // A fill colour in the block takes the place of the closing colour. With style 0x40 and kind 1
    // the record ends at the layer name, and tail.color is not written.
    if (!(colorBlock && (style & 0x40) && tail.kind == 1)) body.U32(tail.color);
    return Raw(type, body.Data());
  }

  double height_;
  std::optional<std::int32_t> count_;
  int written_ = 0;
  Bytes records_;
  std::vector<std::size_t> boundaries_;
};

}  // namespace kw::vc5::testing
