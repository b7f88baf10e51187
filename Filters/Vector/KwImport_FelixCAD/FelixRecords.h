// The records of a FelixCAD drawing file: the header with its section offsets, the tables (header
// variables, views, linetypes, text styles, layers, block definitions) and the entity records.
// Numbers are little-endian; a counted string is a 16-bit length and that many bytes; a "present
// flag" is a 32-bit number announcing a counted string behind the fixed fields of a record.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixTransform.h"

namespace kw::felix {

// Reads the fields of a FelixCAD file; every read fails, leaving AtEnd() set, at the end of the
// data.
class FieldReader {
 public:
  explicit FieldReader(IStream* stream);

  HRESULT Seek(std::uint64_t position) { return in_.Seek(position); }
  std::uint64_t Position() const { return in_.Position(); }
  bool AtEnd() const { return in_.AtEnd(); }

  bool Skip(std::uint64_t count) { return in_.Skip(count); }
  bool Bytes(std::span<BYTE> bytes) { return in_.Read(bytes); }
  bool Byte(BYTE& value) { return in_.ReadByte(value); }
  bool I16(std::int16_t& value) { return in_.ReadI16LE(value); }
  bool U16(std::uint16_t& value) { return in_.ReadU16LE(value); }
  bool I32(std::int32_t& value) { return in_.ReadI32LE(value); }
  bool F64(double& value) { return in_.ReadF64LE(value); }
  bool Point(Point3& p) { return F64(p.x) && F64(p.y) && F64(p.z); }
  bool CountedString(std::string& text);
  // A counted string when its present flag is set; nothing otherwise.
  bool FlaggedString(std::int32_t present, std::optional<std::string>& text);

 private:
  filter::StreamReader in_;
};

// ---- the header ----

inline constexpr std::size_t kHeaderBytes = 88;

struct FileHeader {
  // Section offsets from the start of the file; -1 when the section is absent.
  std::int32_t variables = -1, views = -1, linetypes = -1, layers = -1, styles = -1, blocks = -1, entities = -1;
};

// The "Format" of a recognised header (version byte and text), or nothing.
std::optional<std::string_view> FormatOfHeader(std::span<const BYTE, kHeaderBytes> header);
FileHeader ParseHeader(std::span<const BYTE, kHeaderBytes> header);

// ---- the common entity header and the entity records ----

struct EntityHeader {
  std::uint16_t flags = 0;
  std::int16_t layer = 0;
  std::int16_t linetype = -1;  // -1 by layer, -2 by block
  std::int16_t color = 256;    // 0 by block, 256 by layer
  std::int16_t space = 0;
  Point3 extrusion{0, 0, 1};
};

struct PointRecord {
  Point3 at;
};
struct LineRecord {
  Point3 start, end;
};
struct CircleRecord {
  Point3 centre;
  double radius = 0;
};
struct ArcRecord {
  Point3 centre;
  double radius = 0, startAngle = 0, endAngle = 0;  // degrees
};
struct SolidRecord {
  std::array<Point3, 4> corners;
};
struct TextRecord {
  Point3 at;
  double height = 0, rotation = 0, widthFactor = 0;  // rotation in degrees
  std::optional<std::string> text, style;
};
struct AttributeRecord {
  Point3 at;
  double height = 0, rotation = 0, widthFactor = 0;
  std::int16_t flags = 0;  // bit 0: invisible
  std::optional<std::string> text, tag, style;
};
struct Vertex {
  Point3 at;
  double startWidth = 0, endWidth = 0, bulge = 0;
  std::int16_t flags = 0;
};
struct PolylineRecord {
  std::int16_t flags = 0;  // bit 0: closed
  double startWidth = 0, endWidth = 0;
  std::vector<Vertex> vertices;
};
struct FaceRecord {
  std::array<Point3, 4> corners;
  std::int16_t invisibleEdges = 0;
};
struct DimensionRecord {
  std::optional<std::string> block;
  Point3 third;  // the third of its points
};
struct InsertedAttribute {
  EntityHeader header;
  AttributeRecord record;
};
struct InsertRecord {
  Point3 at;
  std::optional<std::string> block;
  double scaleX = 1, scaleY = 1, scaleZ = 1, rotation = 0;  // rotation in degrees
  std::vector<InsertedAttribute> attributes;
};
struct ViewportRecord {
  Point3 centre;
  double width = 0, height = 0;
  std::int16_t id = 0;
};
// Records that are read and not drawn (types 5, 8, 11 and 14).
struct ReadOver {};

using EntityRecord =
    std::variant<ReadOver, PointRecord, LineRecord, CircleRecord, ArcRecord, SolidRecord, TextRecord, AttributeRecord,
                 PolylineRecord, FaceRecord, DimensionRecord, InsertRecord, ViewportRecord>;

enum class RecordRead { kRead, kUnknownType, kCutShort };

bool ReadEntityHeader(FieldReader& in, EntityHeader& header);
// The record of an entity of `type`, read behind its common header.
RecordRead ReadEntityRecord(FieldReader& in, std::int16_t type, EntityRecord& record);

// ---- the tables ----

struct Layer {
  std::string name;
  std::int16_t flags = 0;  // bit 0: frozen
  std::int16_t color = 0;  // negative: off
  std::int16_t linetype = 0;
  std::int16_t number = 0;
};

struct ActiveView {
  Point3 direction;
  double height = 0;
  double aspect = 0;  // width over height
};

struct TextStyle {
  std::string name;
  std::optional<std::string> fontFile;
};

// A block an entity list inserts (an insert or a dimension) in the space it lies in.
struct BlockReference {
  std::string name;
  std::int16_t space = 0;
};

struct BlockDefinition {
  std::string name;
  std::int16_t layer = 0;
  Point3 base;
  std::int32_t count = 0;      // entities in its list
  std::int64_t position = -1;  // of its list (right before the count); the block's handle
  std::vector<BlockReference> references;
};

struct Tables {
  std::int16_t pointDisplay = 0;   // header variable 111
  std::int16_t spaceSelector = 1;  // header variable 161: 1 draws space 0, others space 1
  std::optional<ActiveView> activeView;
  std::map<int, int> lineStyles;  // by linetype number
  std::vector<TextStyle> styles;
  std::vector<Layer> layers;
  std::vector<BlockDefinition> blocks;

  // The layer with that number; null when there is none.
  const Layer* FindLayer(int number) const;
  // The first block of that name (compared exactly); null when there is none.
  const BlockDefinition* FindBlock(std::string_view name) const;
  // The line style of a linetype number; solid (0) when there is none.
  int LineStyle(int linetype) const;
  int SpaceDrawn() const { return spaceSelector == 1 ? 0 : 1; }
};

// The line style a linetype description gives: 0 solid, 1 dashed, 2 dotted, 3 dash-dot,
// 4 dash-dot-dot.
int LineStyleOfDescription(std::string_view description);

// Reads the tables in the order the reader needs them: header variables, views, text styles,
// linetypes, block definitions, layers. E_FAIL (with `failure` saying which) when a table lies
// outside the file or the data ends inside it.
HRESULT ReadTables(FieldReader& in, const FileHeader& header, std::uint64_t fileSize, Tables& tables,
                   std::string& failure);

}  // namespace kw::felix
