// Writes FelixCAD drawings and shape fonts for the tests, record by record as the formats lay
// them out: little-endian numbers, counted strings (a 16-bit length, then the bytes), present
// flags announcing strings behind the fixed fields of a record.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Com/Types.h"

namespace flx {

// A name made of a stem and a number: "K" and 12 give "K12".
inline std::string Numbered(const char* stem, int number) {
  std::string name(stem);
  name += std::to_string(number);
  return name;
}

// An aggregate, so `P{1, 2, 3}` and the `{x, y, 0}` of a test both work, and coordinates left out
// are 0.
struct P {
  double x = 0, y = 0, z = 0;
};

// A byte buffer whose writers append at the end and return the buffer itself, so the order of the
// chained calls is the order of the bytes in the file.
class Bytes {
 public:
  Bytes& U8(int v) {
    data.push_back(BYTE(v));
    return *this;
  }
  // The low byte goes first, and negative numbers come out in two's complement: -2 is written as
  // FE FF. Bits above the sixteenth are dropped.
  Bytes& I16(int v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  // Takes 64 bits so that container sizes can be passed, but writes only the low 32: -5 becomes FB
  // FF FF FF.
  Bytes& I32(std::int64_t v) { return I16(int(v & 0xFFFF)).I16(int((v >> 16) & 0xFFFF)); }
  Bytes& F64(double v) {
    // The old size is kept as an offset, not a pointer, because `resize` may move the buffer. The
    // bytes are copied as the machine holds them, so the little-endian order here rests on a
    // little-endian host.
    const std::size_t at = data.size();
    data.resize(at + sizeof v);
    std::memcpy(data.data() + at, &v, sizeof v);
    return *this;
  }
  Bytes& Point(const P& p) { return F64(p.x).F64(p.y).F64(p.z); }
  Bytes& Zeros(int n) {
    data.insert(data.end(), std::size_t(n), 0);
    return *this;
  }
  Bytes& Text(const std::string& s) {
    // The length has 16 bits and no terminator follows the text: "ab" gives 02 00 61 62, an empty
    // string just 00 00. Text longer than 65535 bytes would not fit the count.
    I16(int(s.size()));
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Append(const Bytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  std::size_t size() const { return data.size(); }

  std::vector<BYTE> data;
};

// The common entity header; fields left empty are not written (and take their defaults).
struct Head {
  // An unset field differs from a field set to 0: the first leaves its flag bit clear and takes no
  // bytes, the second sets the bit and writes the 0.
  std::optional<int> layer = std::nullopt;
  std::optional<int> linetype = std::nullopt;
  std::optional<int> color = std::nullopt;
  std::optional<int> space = std::nullopt;
  std::optional<P> extrusion = std::nullopt;
  bool extendedData = false;

  Bytes Write() const {
    int flags = 0;
    if (layer) flags |= 0x01;
    if (linetype) flags |= 0x02;
    if (color) flags |= 0x10;
    if (space) flags |= 0x20;
    if (extrusion) flags |= 0x40;
    // One switch sets three flag bits, and three additions below answer them: the double 7, the
    // double 8 and the item list.
    if (extendedData) flags |= 0x80 | 0x04 | 0x08;
    Bytes b;
    b.I16(flags);
    if (layer) b.I16(*layer);
    if (linetype) b.I16(*linetype);
    if (extendedData) b.F64(7);
    // These two numbers have no flag and are written every time. A header with only a layer is
    // therefore 12 bytes: flags 2, layer 2, and these 8.
    b.I32(-5).I32(-6);
    if (extendedData) b.F64(8);
    if (color) b.I16(*color);
    if (space) b.I16(*space);
    if (extrusion) {
      // Each coordinate has a byte 1 of its own in front, so an extrusion takes 27 bytes rather
      // than the 24 of a plain point.
      b.U8(1).F64(extrusion->x).U8(1).F64(extrusion->y).U8(1).F64(extrusion->z);
    }
    // The leading 6 counts the items that follow and has to change with them. Each item is a
    // 16-bit code and then a value whose size depends on the code; 1020 comes last and has no
    // value.
    if (extendedData) {
      // one item of each value kind, and one without a value
      b.I32(6).I16(1001).Text("app").I16(1010).Point({1, 2, 3}).I16(1040).F64(4);
      b.I16(1070).I16(5).I16(1071).I32(6).I16(1020);
    }
    return b;
  }
};

// The optional fields decide the flag bits in `VertexRecord`; a bulge of 0 still sets its bit and
// takes 8 bytes, an unset one does neither.
struct VertexSpec {
  P at = {};
  std::optional<double> startWidth = std::nullopt;
  std::optional<double> endWidth = std::nullopt;
  std::optional<double> bulge = std::nullopt;
  std::optional<int> flags = std::nullopt;
};

struct AttributeSpec {
  P at = {};
  double height = 10, rotation = 0, widthFactor = 1;
  int flags = 0;
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> tag = std::nullopt;
  std::optional<std::string> style = std::nullopt;
};

// Entity records behind their type and common header.
struct Entity {
  // Puts the 16-bit type and the common header before the record. Vertices in a polyline and
  // attributes in an insert bypass this method, since they carry a header but no type.
  static Bytes Of(int type, const Head& head, const Bytes& record) {
    Bytes b;
    b.I16(type).Append(head.Write()).Append(record);
    return b;
  }
  static Bytes Point(const P& p, Head h = {}) { return Of(1, h, Bytes().Point(p).F64(0)); }
  static Bytes Line(const P& a, const P& b, Head h = {}) { return Of(2, h, Bytes().Point(a).Point(b)); }
  static Bytes Circle(const P& c, double r, Head h = {}) { return Of(3, h, Bytes().Point(c).F64(r)); }
  static Bytes Arc(const P& c, double r, double start, double end, Head h = {}) {
    return Of(4, h, Bytes().Point(c).F64(r).F64(start).F64(end));
  }
  static Bytes Solid(const P& a, const P& b, const P& c, const P& d, Head h = {}) {
    return Of(6, h, Bytes().Point(a).Point(b).Point(c).Point(d));
  }
  static Bytes Text(const P& at, double height, const std::string& text, std::optional<std::string> style = {},
                    double rotation = 0, double widthFactor = 1, Head h = {}) {
    Bytes b;
    // The 1 after the height announces the text, the last number here the style; both strings wait
    // until the fixed fields are done and then follow in that order.
    b.Point(at).F64(height).I32(1).F64(rotation).F64(widthFactor).F64(0).I32(style ? 1 : 0);
    b.I16(0).I16(0).I16(0).Point({});
    b.Text(text);
    if (style) b.Text(*style);
    return Of(7, h, b);
  }
  // Shared by the lone attribute entity and the attributes inside an insert. The strings follow
  // the fixed fields in the order of their flags: text, tag, style.
  static Bytes AttributeRecord(const AttributeSpec& a) {
    Bytes b;
    b.Point(a.at).F64(a.height).I32(a.text ? 1 : 0).I32(a.tag ? 1 : 0).I16(a.flags).I16(0);
    b.F64(a.rotation).F64(a.widthFactor).F64(0).I32(a.style ? 1 : 0).I16(0).I16(0).Point({});
    if (a.text) b.Text(*a.text);
    if (a.tag) b.Text(*a.tag);
    if (a.style) b.Text(*a.style);
    return b;
  }
  static Bytes Attribute(const AttributeSpec& a, Head h = {}) { return Of(12, h, AttributeRecord(a)); }
  // The flags come first because they tell which fields exist. A vertex with only a position has
  // flags 0x110 and 38 bytes: 4 for the flags, 24 for the point and 10 for the two closing fields.
  static Bytes VertexRecord(const VertexSpec& v) {
    int flags = 0;
    if (v.startWidth) flags |= 0x01;
    if (v.endWidth) flags |= 0x02;
    if (v.bulge) flags |= 0x04;
    if (v.flags) flags |= 0x08;
    flags |= 0x10 | 0x100;  // fields that are read over
    Bytes b;
    b.I32(flags).Point(v.at);
    if (v.startWidth) b.F64(*v.startWidth);
    if (v.endWidth) b.F64(*v.endWidth);
    if (v.bulge) b.F64(*v.bulge);
    if (v.flags) b.I16(*v.flags);
    b.F64(0).I16(0);
    return b;
  }
  static Bytes Polyline(int flags, double startWidth, double endWidth, const std::vector<VertexSpec>& vertices,
                        Head h = {}) {
    Bytes b;
    b.Zeros(26).I16(flags).F64(startWidth).F64(endWidth).Zeros(10).I32(1);
    b.I32(std::int64_t(vertices.size()));
    // Each vertex gets a header of its own with layer 9, whatever header the polyline has, so the
    // two layers can be told apart.
    for (const VertexSpec& v : vertices) b.Append(Head{.layer = 9}.Write()).Append(VertexRecord(v));
    return Of(13, h, b);
  }
  static Bytes Face(const P& a, const P& b, const P& c, const P& d, int invisible, Head h = {}) {
    return Of(17, h, Bytes().Point(a).Point(b).Point(c).Point(d).I16(invisible));
  }
  static Bytes Dimension(const std::string& block, const P& third, Head h = {}) {
    Bytes b;
    b.I32(1).I32(1).I32(1);
    // Only the third of the seven points is the caller's. The others are (99, 99, 99), so a reader
    // that takes the wrong one ends up in a visibly wrong place.
    for (int i = 0; i < 7; ++i) b.Point(i == 2 ? third : P{99, 99, 99});
    b.Zeros(6 * 8 + 2).Text(block).Text("third").Text("first");
    return Of(18, h, b);
  }
  static Bytes Insert(const std::string& block, const P& at, double scaleX = 1, double scaleY = 1, double rotation = 0,
                      const std::vector<std::pair<Head, AttributeSpec>>& attributes = {}, Head h = {}) {
    // These ten bits add up to 0x3FF and are set for every insert, so the fields below are written
    // even at their default values. Only the attribute list varies: its bit 0x400, its count and
    // its records come together or not at all.
    int flags = 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x01 | 0x40 | 0x80 | 0x100 | 0x200;
    if (!attributes.empty()) flags |= 0x400;
    Bytes b;
    b.I32(flags).Point(at).I16(0).Text(block).F64(scaleX).F64(scaleY).F64(1).F64(0).F64(rotation);
    b.I16(1).I16(1).F64(0).F64(0);
    if (!attributes.empty()) {
      b.I32(std::int64_t(attributes.size()));
      for (const auto& [head, a] : attributes) b.Append(head.Write()).Append(AttributeRecord(a));
    }
    return Of(23, h, b);
  }
  static Bytes Viewport(const P& centre, double width, double height, int id, Head h = {}) {
    Bytes b;
    // The fields before the padding take 24 + 8 + 8 + 2 + 2 = 44 bytes, and the zeros fill the
    // record up to 244.
    b.Point(centre).F64(width).F64(height).I16(0).I16(id).Zeros(244 - 44);
    return Of(26, h, b);
  }
  // The records that are read and not drawn.
  static Bytes Ignored5() { return Of(5, {}, Bytes().Zeros(96)); }
  static Bytes Ignored8() { return Of(8, {}, Bytes().Point({}).F64(0).I32(1).F64(0).F64(0).F64(0).Text("eight")); }
  static Bytes AttributeDefinition() {
    Bytes b;
    // Of the four string flags the second is 0, and the strings below skip "two" to match: a
    // reader that ignores the flag loses its place in the records after this one.
    b.Point({}).F64(0).I32(1).I32(0).I32(1).I16(0).I16(0).F64(0).F64(0).F64(0).I32(1);
    b.I16(0).I16(0).I16(0).Point({}).Text("one").Text("three").Text("four");
    return Of(11, {}, b);
  }
  static Bytes LoneVertex() { return Of(14, {}, VertexRecord({{1, 2, 3}, 1, 2, 0.5, 0})); }
};

struct LayerSpec {
  std::string name;
  int flags = 0, color = 7, linetype = 0, number = 0;
};
struct ViewSpec {
  std::string name;
  P direction{0, 0, 1};
  double height = 100, aspect = 1;
};
// `dashes` is a count, not a pattern: that many lengths of 0.5 are written behind the strings.
struct LinetypeSpec {
  int number = 0;
  std::optional<std::string> description;
  int dashes = 0;
};
struct StyleSpec {
  std::string name;
  std::optional<std::string> font;
};
// An unset entity list leaves out both the flag and the count, while an empty one writes the flag
// and a count of 0.
struct BlockSpec {
  std::string name;
  std::optional<int> layer;
  P base;
  std::optional<std::vector<Bytes>> entities;  // none: no entity list
};

// A whole drawing. Sections left empty are absent (offset -1).
struct Drawing {
  int version = 6;
  std::string versionText = "FCAD 99";
  std::optional<std::pair<int, int>> variables;  // header variables 111 and 161
  std::vector<ViewSpec> views;
  std::vector<LinetypeSpec> linetypes;
  std::vector<LayerSpec> layers;
  std::vector<StyleSpec> styles;
  std::vector<BlockSpec> blocks;
  // Unlike the tables above, which are left out when empty, the entity section is present by
  // default with a count of 0. Reset this to leave the section out.
  std::optional<std::vector<Bytes>> entities = std::vector<Bytes>{};
  // Lets the count disagree with the entities that really follow, as in a damaged file.
  std::optional<std::int32_t> entityCount;  // the count written, when not the number of entities

  std::vector<BYTE> Write() const {
    Bytes file;
    file.U8(0).U8(version);
    Bytes text;
    text.data.assign(versionText.begin(), versionText.end());
    // Cuts or pads the version text to 38 bytes, so that with the two bytes before it the section
    // offsets begin at byte 40.
    text.data.resize(38, 0);
    file.Append(text);
    // The header is 88 bytes and 248 more zeros follow, so the first section written starts at
    // byte 336.
    file.Zeros(88 - 40).Zeros(248);
    // Notes the section's start before appending it and patches that into the header, low byte
    // first: 336 is stored as 50 01 00 00.
    auto place = [&](std::size_t headerOffset, const Bytes& section) {
      const std::int64_t at = std::int64_t(file.size());
      for (int i = 0; i < 4; ++i) file.data[headerOffset + i] = BYTE((at >> (8 * i)) & 0xFF);
      file.Append(section);
    };
    // Marks the sections absent with -1. This has to run before the first `place`, or it would
    // wipe out offsets already stored.
    for (std::size_t offset : {40, 44, 48, 52, 56, 80, 84}) {
      for (int i = 0; i < 4; ++i) file.data[offset + i] = 0xFF;
    }
    if (variables) {
      const std::string types =
          "0300000005007447700000047047774000444440400017404000070400470004774440007700466040"
          "40503071443673060557400070007044660550476660766600770040350005000000007644444740";
      Bytes b;
      b.Zeros(8);
      // Each character chooses how many bytes its variable takes, so one wrong character shifts
      // the variables after it. Positions count from 0; those other than 111 and 161 get the value
      // 0, and the kinds 5, 6 and 7 ignore the value.
      for (std::size_t i = 0; i < types.size(); ++i) {
        const int value = i == 111 ? variables->first : i == 161 ? variables->second : 0;
        switch (types[i]) {
          case '0': b.I16(value); break;
          case '1': b.I32(value); break;
          case '3':
          case '4': b.F64(value); break;
          case '5': b.Zeros(16); break;
          case '6': b.Zeros(24); break;
          // This string ends with a zero byte and has no count in front, unlike those written by
          // `Text`.
          case '7': b.U8('x').U8(0); break;
        }
      }
      place(40, b);
    }
    if (!views.empty()) {
      Bytes b;
      b.I32(std::int64_t(views.size()));
      for (const ViewSpec& v : views) {
        b.I32(1).I16(0);
        // Of the 25 doubles five carry the view: 12 to 14 its direction, 18 the height and 19 the
        // aspect. The rest stay 0.
        for (int i = 0; i < 25; ++i) {
          double value = 0;
          if (i == 12) value = v.direction.x;
          if (i == 13) value = v.direction.y;
          if (i == 14) value = v.direction.z;
          if (i == 18) value = v.height;
          if (i == 19) value = v.aspect;
          b.F64(value);
        }
        b.Zeros(20).Text(v.name);
      }
      place(44, b);
    }
    if (!linetypes.empty()) {
      Bytes b;
      b.I32(std::int64_t(linetypes.size()));
      for (const LinetypeSpec& l : linetypes) {
        // The description flag and the dash count stand in the fixed part and must agree with what
        // is written behind the name below.
        b.I32(1).I16(0).I32(l.description ? 1 : 0).I16(0).I16(l.dashes).F64(0).I32(0);
        b.I16(l.number).Text("type" + std::to_string(l.number));
        if (l.description) b.Text(*l.description);
        for (int i = 0; i < l.dashes; ++i) b.F64(0.5);
      }
      place(48, b);
    }
    if (!layers.empty()) {
      Bytes b;
      b.I32(std::int64_t(layers.size()));
      for (const LayerSpec& l : layers) {
        b.I32(1).I16(l.flags).I16(l.color).I16(l.linetype).I16(l.number).Text(l.name);
      }
      place(52, b);
    }
    if (!styles.empty()) {
      Bytes b;
      b.I32(std::int64_t(styles.size()));
      for (const StyleSpec& s : styles) {
        b.I32(1).I16(0).F64(0).F64(0).F64(0).I16(0).F64(0).I32(s.font ? 1 : 0).I32(1).I32(0);
        b.Text(s.name);
        if (s.font) b.Text(*s.font);
        // Written for each style, with or without a font. Only the font's flag tells whether the
        // string after the name is the font or this one.
        b.Text("big.fsh");
      }
      place(56, b);
    }
    if (!blocks.empty()) {
      Bytes b;
      b.I32(std::int64_t(blocks.size()));
      for (const BlockSpec& block : blocks) {
        // The fixed bits make 0xF7. Bit 0x08 adds the layer number right after the flags, and bit
        // 0x100 the entity count and entities at the end.
        int flags = 0x20 | 0x01 | 0x02 | 0x04 | 0x10 | 0x40 | 0x80;
        if (block.layer) flags |= 0x08;
        if (block.entities) flags |= 0x100;
        b.I32(flags);
        if (block.layer) b.I16(*block.layer);
        b.I16(0).F64(block.base.x).F64(block.base.y).F64(block.base.z);
        b.Text(block.name).Text("C:\\blocks\\" + block.name + ".flx").Text("description");
        if (block.entities) {
          b.I32(std::int64_t(block.entities->size()));
          for (const Bytes& e : *block.entities) b.Append(e);
        }
      }
      place(80, b);
    }
    if (entities) {
      Bytes b;
      b.I32(entityCount.value_or(std::int32_t(entities->size())));
      for (const Bytes& e : *entities) b.Append(e);
      place(84, b);
    }
    return file.data;
  }
};

// A shape font: records behind a 20-byte header.
class Font {
 public:
  explicit Font(bool big = false, const char* header = nullptr) : big_(big) {
    std::string head = header ? header : big ? "FCAD-BigFont" : "FCAD-Font";
    // Pads the header with spaces, or cuts it, to 20 bytes. A header passed in changes only this
    // text; `big` still decides the width of the shape numbers.
    head.resize(20, ' ');
    bytes_.data.assign(head.begin(), head.end());
  }
  // A shape record: its number, above (0: the font's), below, and its name.
  Font& Shape(int number, int above = 0, int below = 2, const std::string& name = "s") {
    // A shape starts with a 16-bit 0 in the place where `Record` writes its opcode.
    bytes_.I16(0);
    if (big_) {
      bytes_.I32(number);
    } else {
      bytes_.I16(number);
    }
    // The name's length is the last fixed field, and the name follows without a terminator.
    bytes_.I16(above).I16(below).I16(0).I16(int(name.size()));
    bytes_.data.insert(bytes_.data.end(), name.begin(), name.end());
    return *this;
  }
  Font& Record(int opcode, std::vector<int> bytes) {
    // The opcode takes 16 bits and the operands one byte each. Their number is not written, so the
    // caller must pass as many as the opcode takes, or the records behind it are misread.
    bytes_.I16(opcode);
    for (int b : bytes) bytes_.U8(b);
    return *this;
  }
  Font& Vector(int direction, int length) { return Record(2, {direction, length}); }
  // Each step is stored in one byte, so -1 becomes FF; steps outside -128 to 127 do not survive.
  Font& Move(int dx, int dy) { return Record(3, {dx, dy}); }
  Font& Pen(bool down) { return Record(5, {down ? 1 : 0}); }
  Font& Unit(int unit) { return Record(6, {0, unit}); }
  // Closes the shape but not the font: `Shape` may be called again to start another.
  Font& End() { return Record(10, {}); }

  const std::vector<BYTE>& Data() const { return bytes_.data; }
  std::string Text() const { return std::string(bytes_.data.begin(), bytes_.data.end()); }

 private:
  bool big_;
  Bytes bytes_;
};

}  // namespace flx
