/*
 * Turns the bytes of a FelixCAD drawing into header, table and entity structures. FormatOfHeader
 * and ParseHeader work on the fixed 88-byte header. ReadTables then seeks to each section the
 * header names and fills one Tables object through a shared FieldReader. Records carry no overall
 * size, so a reader has to consume exactly the bytes of one record for the next to be found; even
 * fields that are not kept are skipped by width. The block table reader walks entity lists with
 * the same ReadEntityHeader and ReadEntityRecord that are offered to callers for drawing.
 */
#include "Filters/Vector/KwImport_FelixCAD/FelixRecords.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Platform/System/ByteFields.h"

namespace kw::felix {

namespace {

constexpr std::size_t kReaderBufferBytes = 4096;

// Header variables are parsed from a section of at most this many bytes.
constexpr std::int64_t kMostVariableBytes = 1 << 20;

// The type of each header variable, by its number: 0 int16, 1 int32, 3 and 4 double, 5 2-D
// point, 6 3-D point, 7 NUL-terminated string; any other type takes no bytes.
constexpr std::string_view kVariableTypes =
    "0300000005007447700000047047774000444440400017404000070400470004774440007700466040405030"
    "71443673060557400070007044660550476660766600770040350005000000007644444740";
// The walk in ReadVariables uses the position in this string as the variable number, so a digit
// added or lost would shift each later variable. 162 entries make kSpaceVariable, 161, the last
// one.
static_assert(kVariableTypes.size() == 162);
constexpr int kPointDisplayVariable = 111;
constexpr int kSpaceVariable = 161;
static_assert(kVariableTypes[kPointDisplayVariable] == '0' && kVariableTypes[kSpaceVariable] == '0');

// Does no range check: the caller has to know that four bytes lie at `at`. ParseHeader reads at 84
// at most, which just fits the 88 header bytes.
std::int32_t Int32At(std::span<const BYTE> bytes, std::size_t at) {
  return static_cast<std::int32_t>(kw::LoadU32LE(&bytes[at]));
}

// Needs two bytes at `at`; ReadVariables calls it only once the variable is known to fit in the
// bytes it has.
std::int16_t Int16At(std::span<const BYTE> bytes, std::size_t at) {
  return static_cast<std::int16_t>(kw::LoadU16LE(&bytes[at]));
}

// ---- entity records ----

bool ReadExtendedData(FieldReader& in) {
  // The item codes decide how many bytes follow, and nothing is kept. A code outside the listed
  // ranges takes no bytes beyond itself, and a count of zero or less reads no items.
  std::int32_t items = 0;
  if (!in.I32(items)) return false;
  for (std::int32_t i = 0; i < items; ++i) {
    std::int16_t code = 0;
    if (!in.I16(code)) return false;
    bool ok = true;
    std::string text;
    if (code >= 1000 && code <= 1005) {
      ok = in.CountedString(text);
    } else if (code >= 1010 && code <= 1013) {
      ok = in.Skip(24);
    } else if (code >= 1040 && code <= 1042) {
      ok = in.Skip(8);
    } else if (code == 1070) {
      ok = in.Skip(2);
    } else if (code == 1071) {
      ok = in.Skip(4);
    }
    if (!ok) return false;
  }
  return true;
}

// The three strings lie behind all the fixed fields, in the order text, tag, style, so their
// present flags are held in locals until the end. The chain of && stops at the first read that
// fails.
bool ReadAttribute(FieldReader& in, AttributeRecord& a) {
  std::int32_t textFlag = 0, tagFlag = 0, styleFlag = 0;
  std::int16_t unused = 0;
  return in.Point(a.at) && in.F64(a.height) && in.I32(textFlag) && in.I32(tagFlag) && in.I16(a.flags) &&
         in.I16(unused) && in.F64(a.rotation) && in.F64(a.widthFactor) && in.Skip(8) && in.I32(styleFlag) &&
         in.Skip(2 + 2 + 24) && in.FlaggedString(textFlag, a.text) && in.FlaggedString(tagFlag, a.tag) &&
         in.FlaggedString(styleFlag, a.style);
}

// Each bit of `flags` announces one optional field, in the order of the checks. The widths passed
// in apply when the vertex has none of its own: flags 0x05 brings a start width and a bulge, and
// the end width stays the caller's.
bool ReadVertex(FieldReader& in, double startWidth, double endWidth, Vertex& v) {
  std::int32_t flags = 0;
  if (!in.I32(flags) || !in.Point(v.at)) return false;
  v.startWidth = startWidth;
  v.endWidth = endWidth;
  if ((flags & 0x01) && !in.F64(v.startWidth)) return false;
  if ((flags & 0x02) && !in.F64(v.endWidth)) return false;
  if ((flags & 0x04) && !in.F64(v.bulge)) return false;
  if ((flags & 0x08) && !in.I16(v.flags)) return false;
  if ((flags & 0x10) && !in.Skip(8)) return false;
  // These four fields are two bytes each and are not kept, but they have to be passed to reach the
  // next record.
  for (std::int32_t bit : {0x20, 0x40, 0x80, 0x100}) {
    if ((flags & bit) && !in.Skip(2)) return false;
  }
  return true;
}

// The vertices are stored inside the polyline's own record. Each has an entity header and vertex
// fields but no type number in front, unlike the entries of a block's list.
bool ReadPolyline(FieldReader& in, PolylineRecord& p) {
  std::int32_t verticesFollow = 0;
  if (!in.Skip(26) || !in.I16(p.flags) || !in.F64(p.startWidth) || !in.F64(p.endWidth) || !in.Skip(10) ||
      !in.I32(verticesFollow)) {
    return false;
  }
  // Without this flag not even the count is stored, so reading one here would take bytes from the
  // next entity.
  if (verticesFollow == 0) return true;
  std::int32_t count = 0;
  if (!in.I32(count)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    // The vertex's header is read only to get past it; its layer, colour and space are dropped.
    EntityHeader header;
    Vertex vertex;
    if (!ReadEntityHeader(in, header) || !ReadVertex(in, p.startWidth, p.endWidth, vertex)) {
      return false;
    }
    p.vertices.push_back(vertex);
  }
  return true;
}

// The present flags come in the order first, block, third, while the strings come as block, third,
// first. Pairing a flag with the wrong string would misplace everything behind it.
bool ReadDimension(FieldReader& in, DimensionRecord& d) {
  std::int32_t firstFlag = 0, blockFlag = 0, thirdFlag = 0;
  std::optional<std::string> first, third;
  Point3 points[7];
  if (!in.I32(firstFlag) || !in.I32(blockFlag) || !in.I32(thirdFlag)) return false;
  for (Point3& p : points) {
    if (!in.Point(p)) return false;
  }
  d.third = points[2];
  return in.Skip(6 * 8 + 2) && in.FlaggedString(blockFlag, d.block) && in.FlaggedString(thirdFlag, third) &&
         in.FlaggedString(firstFlag, first);
}

// Fields that are absent keep the defaults of InsertRecord, so an insert with flags 0 consists of
// the flags and a point and has scale 1 on each axis. The tests follow the order of the fields in
// the file.
bool ReadInsert(FieldReader& in, InsertRecord& r) {
  std::int32_t flags = 0;
  if (!in.I32(flags) || !in.Point(r.at)) return false;
  std::string name;
  if ((flags & 0x01) && !in.Skip(2)) return false;
  if (flags & 0x02) {
    if (!in.CountedString(name)) return false;
    r.block = std::move(name);
  }
  if ((flags & 0x04) && !in.F64(r.scaleX)) return false;
  if ((flags & 0x08) && !in.F64(r.scaleY)) return false;
  // This bit covers 16 bytes: the z scale and eight more that are skipped.
  if ((flags & 0x10) && (!in.F64(r.scaleZ) || !in.Skip(8))) return false;
  if ((flags & 0x20) && !in.F64(r.rotation)) return false;
  if ((flags & 0x40) && !in.Skip(2)) return false;
  if ((flags & 0x80) && !in.Skip(2)) return false;
  if ((flags & 0x100) && !in.Skip(8)) return false;
  if ((flags & 0x200) && !in.Skip(8)) return false;
  if (flags & 0x400) {
    std::int32_t count = 0;
    if (!in.I32(count)) return false;
    // Attributes are nested here as entity header plus attribute fields, with no type number
    // between them.
    for (std::int32_t i = 0; i < count; ++i) {
      InsertedAttribute attribute;
      if (!ReadEntityHeader(in, attribute.header) || !ReadAttribute(in, attribute.record)) {
        return false;
      }
      r.attributes.push_back(std::move(attribute));
    }
  }
  return true;
}

// Most cases fill a local and assign `record` only when it is complete. The cases here and in
// IsKnownType have to stay the same set: a type known there but missing here would fall to the
// default and be reported as data cut short.
bool ReadRecordOfType(FieldReader& in, std::int16_t type, EntityRecord& record) {
  switch (type) {
    case 1: {
      PointRecord p;
      if (!in.Point(p.at) || !in.Skip(8)) return false;
      record = p;
      return true;
    }
    case 2: {
      LineRecord l;
      if (!in.Point(l.start) || !in.Point(l.end)) return false;
      record = l;
      return true;
    }
    case 3: {
      CircleRecord c;
      if (!in.Point(c.centre) || !in.F64(c.radius)) return false;
      record = c;
      return true;
    }
    case 4: {
      ArcRecord a;
      if (!in.Point(a.centre) || !in.F64(a.radius) || !in.F64(a.startAngle) || !in.F64(a.endAngle)) {
        return false;
      }
      record = a;
      return true;
    }
    case 5: record = ReadOver{}; return in.Skip(96);
    case 6: {
      SolidRecord s;
      for (Point3& corner : s.corners) {
        if (!in.Point(corner)) return false;
      }
      record = s;
      return true;
    }
    case 7: {
      TextRecord t;
      std::int32_t textFlag = 0, styleFlag = 0;
      if (!in.Point(t.at) || !in.F64(t.height) || !in.I32(textFlag) || !in.F64(t.rotation) || !in.F64(t.widthFactor) ||
          !in.Skip(8) || !in.I32(styleFlag) || !in.Skip(6 + 24) || !in.FlaggedString(textFlag, t.text) ||
          !in.FlaggedString(styleFlag, t.style)) {
        return false;
      }
      record = std::move(t);
      return true;
    }
    case 8: {
      std::int32_t flag = 0;
      std::optional<std::string> text;
      record = ReadOver{};
      return in.Skip(24 + 8) && in.I32(flag) && in.Skip(24) && in.FlaggedString(flag, text);
    }
    case 11: {
      std::int32_t flags[4] = {};
      std::optional<std::string> text;
      record = ReadOver{};
      // The fourth flag lies apart from the first three, with 28 skipped bytes between them, and
      // another 30 bytes come before the strings.
      if (!in.Skip(24 + 8) || !in.I32(flags[0]) || !in.I32(flags[1]) || !in.I32(flags[2]) || !in.Skip(2 + 2 + 24) ||
          !in.I32(flags[3]) || !in.Skip(6 + 24)) {
        return false;
      }
      for (std::int32_t flag : flags) {
        if (!in.FlaggedString(flag, text)) return false;
      }
      return true;
    }
    case 12: {
      AttributeRecord a;
      if (!ReadAttribute(in, a)) return false;
      record = std::move(a);
      return true;
    }
    case 13: {
      PolylineRecord p;
      if (!ReadPolyline(in, p)) return false;
      record = std::move(p);
      return true;
    }
    case 14: {
      // A vertex standing alone has no polyline to take widths from, so zeros are passed; the
      // result is dropped anyway.
      Vertex v;
      record = ReadOver{};
      return ReadVertex(in, 0, 0, v);
    }
    case 17: {
      FaceRecord f;
      for (Point3& corner : f.corners) {
        if (!in.Point(corner)) return false;
      }
      if (!in.I16(f.invisibleEdges)) return false;
      record = f;
      return true;
    }
    case 18: {
      DimensionRecord d;
      if (!ReadDimension(in, d)) return false;
      record = std::move(d);
      return true;
    }
    case 23: {
      InsertRecord r;
      if (!ReadInsert(in, r)) return false;
      record = std::move(r);
      return true;
    }
    case 26: {
      ViewportRecord v;
      // The record is 244 bytes long. The fields up to the id take 24 + 8 + 8 + 2 + 2 = 44 of
      // them, and the rest is skipped.
      if (!in.Point(v.centre) || !in.F64(v.width) || !in.F64(v.height) || !in.Skip(2) || !in.I16(v.id) ||
          !in.Skip(244 - 44)) {
        return false;
      }
      record = v;
      return true;
    }
    default: return false;
  }
}

// Asked before any byte of a record is read, so that an unknown type can be told apart from data
// that ends early.
bool IsKnownType(std::int16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 12:
    case 13:
    case 14:
    case 17:
    case 18:
    case 23:
    case 26: return true;
    default: return false;
  }
}

// ---- tables ----

// Reads `count` records of a table with `read`; false when the data ends first.
template <class ReadOne>
bool ReadRecords(FieldReader& in, ReadOne&& read) {
  // A count of zero or less gives an empty table and counts as success.
  std::int32_t count = 0;
  if (!in.I32(count)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!read()) return false;
  }
  return true;
}

// The variables are optional: each early return leaves the defaults in `tables`, and ReadTables
// gets no failure from here.
void ReadVariables(FieldReader& in, const FileHeader& header, std::uint64_t fileSize, Tables& tables) {
  if (header.variables < 0) return;
  std::int32_t next = -1;
  // The section stores no length of its own, so its end is taken from the first of these sections
  // that is present. With none of them there is no bound and nothing is read.
  for (std::int32_t offset : {header.views, header.linetypes, header.layers}) {
    if (offset != -1) {
      next = offset;
      break;
    }
  }
  if (next == -1) return;
  std::int64_t length = std::int64_t{next} - header.variables;
  // The offsets come from the file, so the difference is computed in 64 bits and capped before it
  // sizes a buffer. A next section that lies in front of the variables gives a negative length and
  // ends the read.
  length = std::min({length, std::int64_t(fileSize), kMostVariableBytes});
  if (length <= 0 || FAILED(in.Seek(std::uint64_t(header.variables))) || !in.Skip(8)) return;
  std::vector<BYTE> bytes(static_cast<std::size_t>(length));
  std::size_t got = 0;
  for (; got < bytes.size(); ++got) {
    // Running out of data is no error here; the variables that were read whole are still used.
    if (!in.Byte(bytes[got])) break;
  }
  bytes.resize(got);

  std::size_t at = 0;
  for (std::size_t i = 0; i < kVariableTypes.size() && at < bytes.size(); ++i) {
    std::size_t size = 0;
    switch (kVariableTypes[i]) {
      case '0': size = 2; break;
      case '1': size = 4; break;
      case '3':
      case '4': size = 8; break;
      case '5': size = 16; break;
      case '6': size = 24; break;
      case '7': {
        // The size includes the NUL: a string at 10 with its NUL at 14 takes 5 bytes. If no NUL is
        // found, the size comes to one more than the bytes left, and the check below ends the
        // walk.
        const auto end = std::find(bytes.begin() + std::ptrdiff_t(at), bytes.end(), BYTE{0});
        size = std::size_t(end - bytes.begin()) - at + 1;
        break;
      }
      default: size = 0; break;
    }
    // Has to come before the values are picked up, since Int16At does not check its range. Later
    // variables can't be located once one fails to fit.
    if (at + size > bytes.size()) break;
    if (i == kPointDisplayVariable) tables.pointDisplay = Int16At(bytes, at);
    if (i == kSpaceVariable) tables.spaceSelector = Int16At(bytes, at);
    at += size;
  }
}

bool ReadViews(FieldReader& in, Tables& tables) {
  return ReadRecords(in, [&] {
    std::int32_t nameFlag = 0;
    // All 25 numbers are read for each view because the name that decides whether they matter
    // comes behind them.
    double values[25] = {};
    std::optional<std::string> name;
    if (!in.I32(nameFlag) || !in.Skip(2)) return false;
    for (double& value : values) {
      if (!in.F64(value)) return false;
    }
    if (!in.Skip(20) || !in.FlaggedString(nameFlag, name)) return false;
    // The first view of this name wins. A view without a name compares unequal, as an empty
    // optional does not equal a string.
    if (!tables.activeView && name == "*ACTIVE") {
      tables.activeView = ActiveView{{values[12], values[13], values[14]}, values[18], values[19]};
    }
    return true;
  });
}

bool ReadLinetypes(FieldReader& in, Tables& tables) {
  return ReadRecords(in, [&] {
    std::int32_t nameFlag = 0, descriptionFlag = 0;
    // `dashes` tells how many 8-byte values follow the two strings; they are skipped, as the line
    // style is taken from the description alone.
    std::int16_t dashes = 0, number = 0;
    std::optional<std::string> name, description;
    if (!in.I32(nameFlag) || !in.Skip(2) || !in.I32(descriptionFlag) || !in.Skip(2) || !in.I16(dashes) ||
        !in.Skip(8 + 4) || !in.I16(number) || !in.FlaggedString(nameFlag, name) ||
        !in.FlaggedString(descriptionFlag, description) || (dashes > 0 && !in.Skip(8 * std::uint64_t(dashes)))) {
      return false;
    }
    // A linetype without a description becomes solid, and a later record with the same number
    // replaces an earlier one.
    tables.lineStyles[number] = description ? LineStyleOfDescription(*description) : 0;
    return true;
  });
}

bool ReadStyles(FieldReader& in, Tables& tables) {
  return ReadRecords(in, [&] {
    std::int32_t nameFlag = 0, fontFlag = 0, secondFontFlag = 0;
    std::optional<std::string> name, font, secondFont;
    if (!in.I32(nameFlag) || !in.Skip(2 + 24 + 2 + 8) || !in.I32(fontFlag) || !in.I32(secondFontFlag) || !in.Skip(4) ||
        !in.FlaggedString(nameFlag, name) || !in.FlaggedString(fontFlag, font) ||
        !in.FlaggedString(secondFontFlag, secondFont)) {
      return false;
    }
    // A missing font name stays an empty optional, which FontLibrary takes as a reason to use the
    // stroke font.
    tables.styles.push_back({name.value_or(""), std::move(font)});
    return true;
  });
}

bool ReadLayers(FieldReader& in, Tables& tables) {
  return ReadRecords(in, [&] {
    std::int32_t nameFlag = 0;
    Layer layer;
    std::optional<std::string> name;
    if (!in.I32(nameFlag) || !in.I16(layer.flags) || !in.I16(layer.color) || !in.I16(layer.linetype) ||
        !in.I16(layer.number) || !in.FlaggedString(nameFlag, name)) {
      return false;
    }
    // A nameless layer gets an empty name and is still added, since layers are looked up by
    // number.
    layer.name = name.value_or("");
    tables.layers.push_back(std::move(layer));
    return true;
  });
}

// How reading a block's entity list ended.
enum class ListRead { kRead, kUnknownType, kCutShort };

// Reads over the entities of a block's list, noting the blocks its inserts and dimensions name.
ListRead ReadOverEntities(FieldReader& in, BlockDefinition& block) {
  // The caller has read the count, so the stream stands at the first entity. Each entry is a type
  // number, the common header and the record of that type.
  for (std::int32_t i = 0; i < block.count; ++i) {
    std::int16_t type = 0;
    EntityHeader header;
    if (!in.I16(type) || !ReadEntityHeader(in, header)) return ListRead::kCutShort;
    EntityRecord record;
    switch (ReadEntityRecord(in, type, record)) {
      case RecordRead::kCutShort: return ListRead::kCutShort;
      case RecordRead::kUnknownType: return ListRead::kUnknownType;
      case RecordRead::kRead: break;
    }
    // An insert without a block name refers to nothing and is left out. A block named several
    // times is noted several times, each with the space of that entity.
    if (const auto* insert = std::get_if<InsertRecord>(&record); insert && insert->block) {
      block.references.push_back({*insert->block, header.space});
    }
    const auto* dimension = std::get_if<DimensionRecord>(&record);
    if (dimension && dimension->block) {
      block.references.push_back({*dimension->block, header.space});
    }
  }
  return ListRead::kRead;
}

// False when the data ends inside the table. A block whose entity list holds an entity of an
// unknown type ends the table: nothing behind it can be found.
bool ReadBlocks(FieldReader& in, Tables& tables) {
  std::int32_t count = 0;
  if (!in.I32(count)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t flags = 0;
    BlockDefinition block;
    std::optional<std::string> name, path, description;
    if (!in.I32(flags)) return false;
    // The tests follow the order of the fields in the file, not of the bits: the layer (0x08)
    // comes before the base point (0x01 to 0x04), and the string for 0x80 before the one for 0x40.
    if ((flags & 0x08) && !in.I16(block.layer)) return false;
    if ((flags & 0x10) && !in.Skip(2)) return false;
    if ((flags & 0x01) && !in.F64(block.base.x)) return false;
    if ((flags & 0x02) && !in.F64(block.base.y)) return false;
    if ((flags & 0x04) && !in.F64(block.base.z)) return false;
    if (!in.FlaggedString(flags & 0x20, name) || !in.FlaggedString(flags & 0x80, path) ||
        !in.FlaggedString(flags & 0x40, description)) {
      return false;
    }
    block.name = name.value_or("");
    ListRead read = ListRead::kRead;
    if (flags & 0x100) {
      // Taken before the count is read, so seeking back here and reading a 32-bit number gives the
      // count again, followed by the entities.
      block.position = std::int64_t(in.Position());
      if (!in.I32(block.count)) return false;
      read = ReadOverEntities(in, block);
    }
    // The block is kept however its list ended, with the references found up to that point.
    tables.blocks.push_back(std::move(block));
    if (read == ListRead::kCutShort) return false;
    // Counts as success, because the other tables are reached by their own offsets and don't
    // depend on where this one stopped.
    if (read == ListRead::kUnknownType) return true;
  }
  return true;
}

}  // namespace

FieldReader::FieldReader(IStream* stream) : in_(stream, kReaderBufferBytes) {}

// The 16-bit length bounds the string at 65535 bytes. The bytes are taken as they are, with no
// conversion and no search for a NUL. After a failed read the content of `text` is not to be used.
bool FieldReader::CountedString(std::string& text) {
  std::uint16_t length = 0;
  if (!U16(length)) return false;
  text.resize(length);
  return in_.Read(std::span(reinterpret_cast<BYTE*>(text.data()), text.size()));
}

// Reads into a local first, so `text` is left untouched both when the string is absent and when
// the data ends inside it.
bool FieldReader::FlaggedString(std::int32_t present, std::optional<std::string>& text) {
  if (present == 0) return true;
  std::string value;
  if (!CountedString(value)) return false;
  text = std::move(value);
  return true;
}

std::optional<std::string_view> FormatOfHeader(std::span<const BYTE, kHeaderBytes> header) {
  // The text starts at byte 2 and has at most 38 bytes, which ends it at byte 40, where the
  // section offsets begin. strnlen keeps the search for the NUL inside that range.
  const char* text = reinterpret_cast<const char*>(header.data() + 2);
  const std::string_view version(text, strnlen(text, 38));
  // The version byte and the text have to agree: byte 4 with the text "FCAD 99" is not recognised.
  switch (header[1]) {
    case 1:
    case 2:
      if (version == "FCAD 24.05.95") return "FelixCAD v2.x";
      break;
    case 4:
      if (version == "FCAD 97") return "FelixCAD v3.x";
      break;
    case 6:
      if (version == "FCAD 99") return "FelixCAD v4.x";
      break;
  }
  return std::nullopt;
}

// Copies the offsets without judging them; ReadTables rejects the negative ones other than -1 for
// the tables it reads. The bytes from 60 to 79 are not used.
FileHeader ParseHeader(std::span<const BYTE, kHeaderBytes> header) {
  FileHeader h;
  h.variables = Int32At(header, 40);
  h.views = Int32At(header, 44);
  h.linetypes = Int32At(header, 48);
  h.layers = Int32At(header, 52);
  h.styles = Int32At(header, 56);
  h.blocks = Int32At(header, 80);
  h.entities = Int32At(header, 84);
  return h;
}

// Optional fields are announced by bits, and absent ones keep the defaults of EntityHeader. With
// flags 0x11 the header takes 14 bytes: the flags (2), a layer (2), the fixed 8 bytes and a colour
// (2).
bool ReadEntityHeader(FieldReader& in, EntityHeader& h) {
  if (!in.U16(h.flags)) return false;
  if ((h.flags & 0x01) && !in.I16(h.layer)) return false;
  if ((h.flags & 0x02) && !in.I16(h.linetype)) return false;
  if ((h.flags & 0x04) && !in.Skip(8)) return false;
  // These eight bytes are there whatever the flags say.
  if (!in.Skip(8)) return false;
  if ((h.flags & 0x08) && !in.Skip(8)) return false;
  if ((h.flags & 0x10) && !in.I16(h.color)) return false;
  if ((h.flags & 0x20) && !in.I16(h.space)) return false;
  if (h.flags & 0x40) {
    // Each component has a present byte of its own, so a direction with only some of them stored
    // keeps 0, 0, 1 for the others.
    for (double* component : {&h.extrusion.x, &h.extrusion.y, &h.extrusion.z}) {
      BYTE present = 0;
      if (!in.Byte(present)) return false;
      if (present != 0 && !in.F64(*component)) return false;
    }
  }
  if ((h.flags & 0x80) && !ReadExtendedData(in)) return false;
  return true;
}

// For an unknown type nothing is read, and as its length is not known either, the caller can't go
// on to the entity behind it.
RecordRead ReadEntityRecord(FieldReader& in, std::int16_t type, EntityRecord& record) {
  if (!IsKnownType(type)) return RecordRead::kUnknownType;
  return ReadRecordOfType(in, type, record) ? RecordRead::kRead : RecordRead::kCutShort;
}

// The first layer with the number wins. The pointer goes into the `layers` vector, so it holds
// only while that vector is not changed.
const Layer* Tables::FindLayer(int number) const {
  for (const Layer& layer : layers) {
    if (layer.number == number) return &layer;
  }
  return nullptr;
}

const BlockDefinition* Tables::FindBlock(std::string_view name) const {
  for (const BlockDefinition& block : blocks) {
    if (block.name == name) return &block;
  }
  return nullptr;
}

int Tables::LineStyle(int linetype) const {
  // Uses find rather than the index operator, which would add an entry for each unknown number and
  // could not be used in a const method.
  const auto found = lineStyles.find(linetype);
  return found == lineStyles.end() ? 0 : found->second;
}

// Counts the marks drawn in the text and caps them at one dash and two dots. "__ __" gives row 1,
// column 0: dashed (1). "__ ." gives 3, "__ . ." gives 4, and a text with no marks, or an empty
// one, is solid.
int LineStyleOfDescription(std::string_view description) {
  const auto dashes =
      std::count_if(description.begin(), description.end(), [](char c) { return c == '_' || c == '-'; });
  const auto dots = std::count(description.begin(), description.end(), '.');
  constexpr int kStyles[2][3] = {{0, 2, 2}, {1, 3, 4}};
  return kStyles[std::min<std::ptrdiff_t>(dashes, 1)][std::min<std::ptrdiff_t>(dots, 2)];
}

HRESULT ReadTables(FieldReader& in, const FileHeader& header, std::uint64_t fileSize, Tables& tables,
                   std::string& failure) {
  // Its outcome is not checked, as a drawing without header variables is still read with the
  // defaults.
  ReadVariables(in, header, fileSize, tables);
  struct Section {
    std::int32_t offset;
    const char* name;
    bool (*read)(FieldReader&, Tables&);
  };
  const Section sections[] = {
      {header.views, "view", &ReadViews},
      {header.styles, "text style", &ReadStyles},
      {header.linetypes, "linetype", &ReadLinetypes},
      {header.blocks, "block definition", &ReadBlocks},
      {header.layers, "layer", &ReadLayers},
  };
  for (const Section& section : sections) {
    if (section.offset == -1) continue;
    // The order of the tests matters: a negative offset is refused before the cast would turn it
    // into a huge position. Tables read before the failure stay filled, so the caller has to go by
    // the result.
    if (section.offset < 0 || FAILED(in.Seek(std::uint64_t(section.offset))) || !section.read(in, tables)) {
      failure = std::string("The drawing's ") + section.name + " table is cut short";
      return E_FAIL;
    }
  }
  return S_OK;
}

}  // namespace kw::felix
