/*
 * Plays the engine for filter tests: it takes the calls a filter makes and keeps them for the test
 * to inspect. OpenAndLoad lets a filter read a FakeDataObject into a fake document; the filter
 * adds nodes and blocks through FakeNode::CreateChild, then fills them. Raster blocks keep storage
 * and rows, from which Image rebuilds the picture, while vector blocks keep one text line per
 * recorded call. Public result fields and hooks let a test inject failures or aborts at chosen
 * points. The remaining helpers connect event sinks and load filter modules by path.
 */
#include "Interfaces/testing/FakeEngine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Module.h"
#include "Platform/Image/Dib.h"

namespace kw::testing {

namespace {

// Whether two node indexes name the same child: equal numbers or equal names.
bool SameIndex(const VARIANT& a, const VARIANT& b) {
  // A name matches only a name: the text "1" and the number 1 are different children. The type
  // check has to come before bstrVal is read, because in a numeric variant that field is no valid
  // pointer.
  if (a.vt == VT_BSTR || b.vt == VT_BSTR) {
    return a.vt == b.vt && BstrToUtf8(a.bstrVal) == BstrToUtf8(b.bstrVal);
  }
  // The fallback GetI8 returns when a variant gives no number. Two variants that both fall back
  // would compare equal, so x is tested against it first.
  constexpr LONGLONG kNone = INT64_MIN;
  const LONGLONG x = GetI8(a, kNone);
  return x != kNone && x == GetI8(b, kNone);
}

// Clears the output before failing, so a caller that looks at the pointer despite the error finds
// null and not an uninitialised value.
HRESULT NoChild(IDispatch** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

// Text of a call argument for the recorded call lines.
std::string Text(LONG value) { return std::to_string(value); }
// Stream formatting gives six significant digits and drops trailing zeros: 1.0 becomes "1" and
// 1234567.0 becomes "1.23457e+06". Expected lines in tests have to be written that way.
std::string Text(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}
std::string Text(BSTR value) { return '"' + BstrToUtf8(value) + '"'; }
// count is the number of values, not of points, so callers with x, y pairs pass twice the point
// count. The values 1, 2, 3, 4 give "[1 2 3 4]"; a null array gives "null" and is not read.
std::string Points(const LONG* values, LONG count) {
  if (values == nullptr) return "null";
  std::string text = "[";
  for (LONG i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(values[i]);
  }
  return text + "]";
}

// Appends each argument behind a space, in order, through the matching Text overload:
// "AppendPoint" with 3 and 4 becomes "AppendPoint 3 4".
template <class... Args>
std::string CallLine(const char* name, Args... args) {
  std::string line = name;
  ((line += ' ' + Text(args)), ...);
  return line;
}

}  // namespace

// ---- FakeNode ----

const FakeNode::Child* FakeNode::FindChild(const VARIANT& index) const {
  // The first match wins. Indexes are not checked for duplicates when children are added, so a
  // later child with the same index stays hidden until the first is removed. The pointer leads
  // into children_ and is invalid once children are added or removed.
  for (const Child& child : children_) {
    if (SameIndex(child.index, index)) return &child;
  }
  return nullptr;
}

HRESULT FakeNode::get__EnumChildren(IUnknown** enumerator) {
  if (enumerator != nullptr) *enumerator = nullptr;
  return E_NOTIMPL;
}

// The longer form ignores the descriptor and leaves parentIndex unwritten; the lookup itself is in
// the short form.
HRESULT FakeNode::GetChild(VARIANT index, VARIANT* /*descriptor*/, VARIANT* /*parentIndex*/, IDispatch** child) {
  return GetChild(index, child);
}

HRESULT FakeNode::AddChild(VARIANT index, IDispatch* child, BOOL isProtected, VARIANT* /*descriptor*/) {
  if (child == nullptr) return E_POINTER;
  // Kind 0 and VT_EMPTY mark a child that was handed in ready made, as against one from
  // CreateChild, which records the type it was asked for.
  children_.push_back({Variant(index), 0, VT_EMPTY, isProtected, ComPtr<IDispatch>(child)});
  return S_OK;
}

HRESULT FakeNode::CreateChild(VARIANT index, VARIANT type, BOOL isProtected, VARIANT* /*descriptor*/,
                              IDispatch** child) {
  return CreateChild(index, type, isProtected, child);
}

HRESULT FakeNode::RemoveChild(VARIANT index) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    // Removes one child per call; a second one with the same index remains. Returning right after
    // the erase also avoids using the iterator it invalidated.
    if (SameIndex(it->index, index)) {
      children_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT FakeNode::RemoveAllChildren() {
  children_.clear();
  return S_OK;
}

HRESULT FakeNode::get_ChildCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(children_.size());
  return S_OK;
}

HRESULT FakeNode::get_ProtectChildren(BOOL* /*protect*/) { return E_NOTIMPL; }
HRESULT FakeNode::put_ProtectChildren(BOOL /*protect*/) { return E_NOTIMPL; }
HRESULT FakeNode::get_Parents(IDispatch** parents) { return NoChild(parents); }
HRESULT FakeNode::get_ParentCount(LONG* /*count*/) { return E_NOTIMPL; }
HRESULT FakeNode::GetParent(LONG /*index*/, VARIANT* /*descriptor*/, VARIANT* /*childIndex*/, IDispatch** parent) {
  return NoChild(parent);
}
HRESULT FakeNode::LoadDocument(VARIANT* /*source*/, IDispatch* /*filters*/) { return E_NOTIMPL; }
HRESULT FakeNode::SaveDocument(VARIANT* /*target*/, IDispatch* /*filters*/, IDispatch* /*descriptor*/) {
  return E_NOTIMPL;
}
HRESULT FakeNode::Close() { return E_NOTIMPL; }
HRESULT FakeNode::Open(VARIANT* /*source*/, IDispatch* /*filters*/) { return E_NOTIMPL; }
HRESULT FakeNode::ReleaseDoc() { return E_NOTIMPL; }
HRESULT FakeNode::LoadNode(VARIANT /*nodeSpec*/, BOOL /*load*/, IDispatch** node) { return NoChild(node); }

HRESULT FakeNode::GetChild(VARIANT index, IDispatch** child) {
  if (child == nullptr) return E_POINTER;
  *child = nullptr;
  if (const Child* found = FindChild(index)) return found->object.CopyTo(child);
  // A missing child is not an error: the call succeeds with a null pointer, so callers must test
  // the pointer and not just the result.
  return S_OK;
}

HRESULT FakeNode::CreateChild(VARIANT index, VARIANT type, BOOL isProtected, IDispatch** child) {
  if (child == nullptr) return E_POINTER;
  *child = nullptr;
  // The test's injected failure comes before anything is created, so a refused call leaves no
  // child behind.
  if (FAILED(createChildResult)) return createChildResult;
  // Accepts just the two integer types. The one used is recorded with the child, so a test can
  // tell a 16-bit type from a 32-bit one.
  if (type.vt != VT_I2 && type.vt != VT_I4) return E_INVALIDARG;
  const LONG kind = GetI4(type, 0);
  ComPtr<IDispatch> object;
  // The casts name one interface through which to reach IDispatch, as a class with several
  // dispatch interfaces has more than one such base. The temporary pointer from MakeComObject
  // lives until the end of the statement, when object already holds its own reference. A failed
  // allocation stays null through the cast and is caught below.
  switch (kind) {
    case KW_CONTENTS:
    case KW_CONTAINER: object = static_cast<IKwContents*>(MakeComObject<FakeNode>(kind).Get()); break;
    case KW_RASTER_BLOCK: object = static_cast<IKwRasterBlock*>(MakeComObject<FakeRasterBlock>().Get()); break;
    case KW_VECTOR_BLOCK: object = static_cast<IKwVectorBlock*>(MakeComObject<FakeVectorBlock>().Get()); break;
    default: return E_NOTIMPL;
  }
  if (!object) return E_OUTOFMEMORY;
  children_.push_back({Variant(index), kind, type.vt, isProtected, object});
  // Runs when the child is already listed but the filter has not yet received it, so a test can
  // set failure results on a block before the filter's first call to it.
  if (onChildCreated) onChildCreated(object.Get());
  return object.CopyTo(child);
}

// ---- FakeRasterBlock ----

HRESULT FakeRasterBlock::EndObject() {
  ++endObjectCalls;
  return S_OK;
}

HRESULT FakeRasterBlock::CreateRasterStorage(LONG width, LONG height, LONG bitsPerPixel, LONG dpiX, LONG dpiY,
                                             BSTR compression, LONG noColors, LONG* colorTable) {
  // Lets a test refuse the storage; the block then keeps whatever storage it had.
  if (FAILED(storageResult)) return storageResult;
  // The tests' images are small; a larger one is a reader fault.
  constexpr LONGLONG kMostPixels = 64LL << 20;
  // Widened to 64 bits before multiplying, since 65536 x 65536 would overflow a LONG. The limit is
  // 67,108,864 pixels, so 8192 x 8192 is still accepted.
  if (width <= 0 || height <= 0 || LONGLONG{width} * height > kMostPixels) return E_INVALIDARG;
  if (noColors < 0 || noColors > 65536 || (noColors > 0 && colorTable == nullptr)) {
    return E_INVALIDARG;
  }
  // Built completely before it replaces storage. A second call replaces the first, but rows
  // already recorded stay and are then read against the new size.
  Storage made{width, height, bitsPerPixel, dpiX, dpiY, BstrToUtf8(compression), {}};
  made.colorTable.assign(colorTable, colorTable + noColors);
  storage = std::move(made);
  return S_OK;
}

// Splits the buffer into single rows: startLine 10 with 3 lines of 4 bytes gives rows 10, 11 and
// 12 from offsets 0, 4 and 8. A row that does not fit is still recorded and the call still
// succeeds; badRows is where a test sees it. Rows sent before the storage exists count as bad too.
HRESULT FakeRasterBlock::AddScanline1(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG bytesPerLine,
                                      BYTE* scanlines) {
  if (noLines < 0 || bytesPerLine < 0 || (scanlines == nullptr && noLines > 0)) {
    return E_INVALIDARG;
  }
  for (LONG i = 0; i < noLines; ++i) {
    // The widening keeps the offset from overflowing 32 bits when many long rows come in one call.
    const BYTE* row = scanlines + std::size_t(i) * bytesPerLine;
    rows.push_back({dataType, startLine + i, std::vector<BYTE>(row, row + bytesPerLine)});
    if (!RowFits(rows.back())) ++badRows;
  }
  return S_OK;
}

HRESULT FakeRasterBlock::AddScanline2(KW_RASTER_TYPE /*dataType*/, LONG /*startLine*/, LONG /*noLines*/,
                                      LONG* /*bytesPerLine*/, LONG /*bufferSize*/, BYTE* /*scanlines*/) {
  return E_NOTIMPL;
}

HRESULT FakeRasterBlock::StartPolyClipRegion(LONG, LONG*, LONG, LONG*, LONG) { return E_NOTIMPL; }
HRESULT FakeRasterBlock::AppendPolyClipRegion(LONG, LONG*, LONG, LONG*, LONG) { return E_NOTIMPL; }
// Must come before PutDib, which compares its size with the one announced here.
HRESULT FakeRasterBlock::SetDibSize(LONG size) {
  if (size < 0) return E_INVALIDARG;
  dibSize = size;
  return S_OK;
}

HRESULT FakeRasterBlock::PutDib(LONG size, BYTE* bytes) {
  if (bytes == nullptr) return E_POINTER;
  // The size must repeat the one given to SetDibSize exactly; a shorter or longer buffer is
  // refused and an earlier DIB kept.
  if (size != dibSize) return E_INVALIDARG;
  dib.assign(bytes, bytes + size);
  return S_OK;
}

namespace {

// Pixel x of a plain row of `bits` bits per pixel, through the colour table.
Rgb PlainPixel(const std::vector<BYTE>& row, int x, LONG bits, const std::vector<LONG>& table) {
  // Without a table the index is spread evenly from black to white: of 16 levels, index 5 becomes
  // 5 * 255 / 15 = 85. With a table, an index past its end gives black.
  auto fromTable = [&](unsigned index, unsigned levels) -> Rgb {
    if (table.empty()) {
      const auto grey = static_cast<std::uint8_t>(index * 255 / (levels - 1));
      return {grey, grey, grey};
    }
    if (index >= table.size()) return {};
    BYTE bgr0[4];
    // Copies the entry byte by byte in memory order, blue first, so the result does not depend on
    // how the LONG would be read as a number.
    std::memcpy(bgr0, &table[index], 4);
    return {bgr0[2], bgr0[1], bgr0[0]};
  };
  switch (bits) {
    case 1: {
      // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
      const unsigned set = (row[x / 8] >> (7 - x % 8)) & 1;
      // Without a table a set bit means black, so the bit is inverted before the grey scale is
      // applied; with a table the bit is the index itself.
      return fromTable(table.empty() ? 1 - set : set, 2);
    }
    // The left pixel of a pair is in the high half: of the byte 0x3A, an even x gets 3 and an odd
    // x gets 10.
    case 4: return fromTable(x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4, 16);
    case 8: return fromTable(row[x], 256);
    // Bytes are stored blue, green, red, and Rgb wants red first. The row's length is not checked
    // here; Image does that before calling.
    case 24: return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
    case 32: return {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]};
    default: return {};
  }
}

// Paints a run list (16- or 32-bit positions, pairs of start and end, ended by -1) as black runs
// on a white row; false when it is malformed.
template <class Position>
bool PaintRuns(const std::vector<BYTE>& bytes, RgbImage& image, int y) {
  // Bytes left over after the last whole position are ignored.
  const std::size_t count = bytes.size() / sizeof(Position);
  std::vector<Position> positions(count);
  std::memcpy(positions.data(), bytes.data(), count * sizeof(Position));
  // Ends are exclusive. On a row 10 wide the list 2, 5, 8, 10, -1 blackens 2 to 4 and 8 to 9. A
  // lone -1 is a valid white row.
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    if (positions[i] == -1) return true;
    const LONGLONG start = positions[i];
    const LONGLONG end = positions[i + 1];
    // An end equal to the width is allowed, as it is exclusive. Runs painted before a bad one stay
    // in the image.
    if (start < 0 || end < start || end > image.width) return false;
    for (LONGLONG x = start; x < end; ++x) image.At(int(x), y) = {};
  }
  // Reached when no start position was -1. With an odd count the last position had no partner and
  // was not looked at, so the end mark is checked here; an empty list is malformed.
  return count > 0 && positions[count - 1] == -1;
}

}  // namespace

// Decides whether a row could be drawn, without drawing it into the real picture: run lists are
// tried on a scratch image one line high, and any other data type is taken as plain pixels, which
// may be longer than needed but not shorter.
bool FakeRasterBlock::RowFits(const Row& row) const {
  if (!storage || row.line < 0 || row.line >= storage->height) return false;
  RgbImage scratch(storage->width, 1);
  switch (row.dataType) {
    case KW_RASTER_RLC_16: return PaintRuns<std::int16_t>(row.bytes, scratch, 0);
    case KW_RASTER_RLC_32: return PaintRuns<std::int32_t>(row.bytes, scratch, 0);
    default: return row.bytes.size() >= DibRowBytes(storage->width, storage->bitsPerPixel);
  }
}

namespace {

// The picture of a packed DIB of 24 or 32 bits without a colour table; empty for any other.
RgbImage DibImage(const std::vector<BYTE>& dib) {
  BITMAPINFOHEADER h{};
  if (dib.size() < sizeof h) return {};
  std::memcpy(&h, dib.data(), sizeof h);
  const std::optional<DibGeometry> geometry = MeasureDib(h);
  // The header size must be exactly that of BITMAPINFOHEADER because the pixels are read from
  // right behind it. The subtraction cannot wrap below zero, as the size was checked against the
  // header above.
  if (h.biSize != sizeof h || h.biClrUsed != 0 || !geometry || (h.biBitCount != 24 && h.biBitCount != 32) ||
      dib.size() - sizeof h < geometry->imageSize) {
    return {};
  }
  RgbImage image(geometry->width, geometry->height);
  for (int y = 0; y < geometry->height; ++y) {
    const BYTE* row = dib.data() + sizeof h + geometry->RowOffset(y);
    for (int x = 0; x < geometry->width; ++x) {
      const BYTE* p = row + std::size_t(x) * (h.biBitCount / 8);
      // The step is 3 or 4 bytes by depth; the fourth byte of a 32-bit pixel is ignored.
      image.At(x, y) = {p[2], p[1], p[0]};
    }
  }
  return image;
}

}  // namespace

// Rebuilds the picture from what the filter sent: from the DIB when no raster storage was made,
// otherwise from the rows over a white page. Rows are applied in the order they came. A later
// plain row replaces an earlier one, while a run row adds black and does not clear what is there.
RgbImage FakeRasterBlock::Image() const {
  if (!storage) return DibImage(dib);
  const Storage& s = *storage;
  RgbImage image(s.width, s.height, {255, 255, 255});
  const std::size_t plainBytes = DibRowBytes(s.width, s.bitsPerPixel);
  for (const Row& row : rows) {
    // Lines outside the picture and plain rows that are too short are skipped, so an image that
    // looks right does not prove the rows were; badRows tells that.
    if (row.line < 0 || row.line >= s.height) continue;
    if (row.dataType == KW_RASTER_RLC_16) {
      PaintRuns<std::int16_t>(row.bytes, image, row.line);
    } else if (row.dataType == KW_RASTER_RLC_32) {
      PaintRuns<std::int32_t>(row.bytes, image, row.line);
    } else if (row.bytes.size() >= plainBytes) {
      for (int x = 0; x < s.width; ++x) {
        image.At(x, row.line) = PlainPixel(row.bytes, x, s.bitsPerPixel, s.colorTable);
      }
    }
  }
  return image;
}

// Looks at line numbers alone: a row too short to be drawn still counts as given, and so does a
// line sent twice.
bool FakeRasterBlock::EveryLineGiven() const {
  if (!storage) return false;
  std::vector<bool> given(storage->height, false);
  for (const Row& row : rows) {
    if (row.line >= 0 && row.line < storage->height) given[row.line] = true;
  }
  return std::find(given.begin(), given.end(), false) == given.end();
}

// ---- FakeVectorBlock3D ----

HRESULT FakeVectorBlock3D::Record(std::string call) {
  // Records first and fails afterwards, so the failing call is in the list as well. failAt counts
  // from 0: with 2, the third call returns E_FAIL and later ones succeed again.
  calls.push_back(std::move(call));
  return static_cast<int>(calls.size()) - 1 == failAt ? E_FAIL : S_OK;
}

HRESULT FakeVectorBlock3D::StartBlock(BSTR name, BSTR source, BOOL visible, BOOL transparent, LONG color) {
  std::ostringstream call;
  // The name stands bare, the source in single quotes, so an empty source still shows as ''. The
  // colour is in hex: 255 is written 0xff.
  call << "StartBlock " << BstrToUtf8(name) << " '" << BstrToUtf8(source) << "' " << visible << ' ' << transparent
       << " 0x" << std::hex << color;
  return Record(call.str());
}

HRESULT FakeVectorBlock3D::AppendDrawColor1(LONG red, LONG green, LONG blue) {
  return Record("AppendDrawColor1 " + std::to_string(red) + ' ' + std::to_string(green) + ' ' + std::to_string(blue));
}

HRESULT FakeVectorBlock3D::AppendPrimitiveF(KW_VECTOR_3D type, LONG count, float* vertices, float* normals) {
  std::ostringstream call;
  call << "AppendPrimitiveF " << type << ' ' << count << " [";
  // Three values per vertex, so a count of 2 writes 6 numbers. Of the normals the line tells just
  // whether they were given.
  for (LONG i = 0; i < 3 * count; ++i) call << (i ? " " : "") << vertices[i];
  call << "] " << (normals ? "normals" : "null");
  return Record(call.str());
}

// ---- FakeVectorBlock ----

HRESULT FakeVectorBlock::Record(std::string call) {
  // Unlike the 3D block's Record, this one has no failure to inject and reports success each time.
  calls.push_back(std::move(call));
  return S_OK;
}

HRESULT FakeVectorBlock::EndObject() { return Record("EndObject"); }
HRESULT FakeVectorBlock::AppendDrawColor1(LONG r, LONG g, LONG b) {
  return Record(CallLine("AppendDrawColor1", r, g, b));
}
HRESULT FakeVectorBlock::AppendDrawColor2(LONG c) { return Record(CallLine("AppendDrawColor2", c)); }
HRESULT FakeVectorBlock::AppendDrawColor3() { return Record("AppendDrawColor3"); }
HRESULT FakeVectorBlock::AppendFillColor1(LONG r, LONG g, LONG b) {
  return Record(CallLine("AppendFillColor1", r, g, b));
}
HRESULT FakeVectorBlock::AppendFillColor2(LONG c) { return Record(CallLine("AppendFillColor2", c)); }
HRESULT FakeVectorBlock::AppendFillColor3() { return Record("AppendFillColor3"); }
HRESULT FakeVectorBlock::AppendLayer(LONG n) { return Record(CallLine("AppendLayer", n)); }
HRESULT FakeVectorBlock::AppendPen(LONG n) { return Record(CallLine("AppendPen", n)); }
HRESULT FakeVectorBlock::AppendPolyFillMode(KW_POLY_FILL_MODE m) {
  return Record(CallLine("AppendPolyFillMode", LONG{m}));
}
HRESULT FakeVectorBlock::AppendLineStipple(LONG f, LONG p) { return Record(CallLine("AppendLineStipple", f, p)); }
HRESULT FakeVectorBlock::AppendLineStyle(LONG s) { return Record(CallLine("AppendLineStyle", s)); }
HRESULT FakeVectorBlock::AppendLineWidth(LONG w) { return Record(CallLine("AppendLineWidth", w)); }
HRESULT FakeVectorBlock::AppendPoint(LONG x, LONG y) { return Record(CallLine("AppendPoint", x, y)); }
HRESULT FakeVectorBlock::AppendLine(LONG x1, LONG y1, LONG x2, LONG y2) {
  return Record(CallLine("AppendLine", x1, y1, x2, y2));
}
HRESULT FakeVectorBlock::AppendRectangle(LONG x1, LONG y1, LONG x2, LONG y2, BOOL filled) {
  return Record(CallLine("AppendRectangle", x1, y1, x2, y2, LONG{filled}));
}
HRESULT FakeVectorBlock::AppendRoundedRectangle(LONG x1, LONG y1, LONG x2, LONG y2, LONG rx, LONG ry, BOOL filled) {
  return Record(CallLine("AppendRoundedRectangle", x1, y1, x2, y2, rx, ry, LONG{filled}));
}
HRESULT FakeVectorBlock::AppendCircle(LONG cx, LONG cy, LONG r, BOOL filled) {
  return Record(CallLine("AppendCircle", cx, cy, r, LONG{filled}));
}
HRESULT FakeVectorBlock::AppendEllipse(LONG cx, LONG cy, LONG rx, LONG ry, float rotation, BOOL filled) {
  // Floats are widened to double to use the same formatting, where six digits hide the widening:
  // 0.1f still reads "0.1".
  return Record(CallLine("AppendEllipse", cx, cy, rx, ry, double{rotation}, LONG{filled}));
}
HRESULT FakeVectorBlock::AppendArc1(LONG cx, LONG cy, LONG x1, LONG y1, LONG x2, LONG y2) {
  return Record(CallLine("AppendArc1", cx, cy, x1, y1, x2, y2));
}
HRESULT FakeVectorBlock::AppendArc2(LONG x1, LONG y1, LONG x2, LONG y2, LONG x3, LONG y3) {
  return Record(CallLine("AppendArc2", x1, y1, x2, y2, x3, y3));
}
HRESULT FakeVectorBlock::AppendArc3(LONG cx, LONG cy, LONG rx, LONG ry, float start, float span, float rotation) {
  return Record(CallLine("AppendArc3", cx, cy, rx, ry, double{start}, double{span}, double{rotation}));
}
HRESULT FakeVectorBlock::AppendPolygon(LONG n, LONG* polygon, BOOL filled) {
  // Two values per point: a filled triangle reads "AppendPolygon 3 [0 0 10 0 10 10] 1".
  return Record("AppendPolygon " + Text(n) + ' ' + Points(polygon, 2 * n) + ' ' + Text(filled));
}
HRESULT FakeVectorBlock::AppendPolyPolygon(LONG k, LONG* counts, LONG total, LONG* polygons, BOOL filled) {
  // The counts are single values, the coordinates pairs: a triangle and a square give k = 2,
  // counts [3 4], total 7 and 14 coordinates.
  return Record("AppendPolyPolygon " + Text(k) + ' ' + Points(counts, k) + ' ' + Text(total) + ' ' +
                Points(polygons, 2 * total) + ' ' + Text(filled));
}
HRESULT FakeVectorBlock::AppendBezier(LONG n, LONG* bezier) {
  return Record("AppendBezier " + Text(n) + ' ' + Points(bezier, 2 * n));
}
HRESULT FakeVectorBlock::AppendDrawMode(LONG m) { return Record(CallLine("AppendDrawMode", m)); }
HRESULT FakeVectorBlock::StartClipRegion(LONG n, LONG* region) {
  return Record("StartClipRegion " + Text(n) + ' ' + Points(region, 2 * n));
}
HRESULT FakeVectorBlock::AppendClipRegion(LONG n, LONG* region) {
  return Record("AppendClipRegion " + Text(n) + ' ' + Points(region, 2 * n));
}
HRESULT FakeVectorBlock::EndClipRegion() { return Record("EndClipRegion"); }
HRESULT FakeVectorBlock::AppendTextElement(LONG x1, LONG y1, LONG x2, LONG y2, double rotation, LONG height,
                                           LONG alignment, BSTR text) {
  return Record(CallLine("AppendTextElement", x1, y1, x2, y2, rotation, height, alignment, text));
}
HRESULT FakeVectorBlock::AppendDib(LONG x1, LONG y1, LONG x2, LONG y2, LONG size, BYTE* /*dib*/, LONG rop) {
  // Records the size but not the bytes, so a wrong picture of the right size goes unnoticed in the
  // line. AppendLogFont and DefineFillPattern do the same.
  return Record(CallLine("AppendDib", x1, y1, x2, y2, size, rop));
}
HRESULT FakeVectorBlock::AppendLogFont(LONG size, BYTE* /*logFont*/) { return Record(CallLine("AppendLogFont", size)); }
HRESULT FakeVectorBlock::AppendText(LONG x, LONG y, BSTR text) { return Record(CallLine("AppendText", x, y, text)); }
HRESULT FakeVectorBlock::AppendLineWeight(LONG w) { return Record(CallLine("AppendLineWeight", w)); }
HRESULT FakeVectorBlock::AppendLineAttributes(LONG a) { return Record(CallLine("AppendLineAttributes", a)); }
HRESULT FakeVectorBlock::AppendLineDash(LONG n, LONG* dashes) {
  // n is not doubled here, as dashes are single lengths.
  return Record("AppendLineDash " + Text(n) + ' ' + Points(dashes, n));
}
HRESULT FakeVectorBlock::AppendMarkupObject(LONG id) { return Record(CallLine("AppendMarkupObject", id)); }
HRESULT FakeVectorBlock::AppendSubBlock(BSTR name, BSTR source, LONG defState, LONG flags) {
  return Record(CallLine("AppendSubBlock", name, source, defState, flags));
}
HRESULT FakeVectorBlock::AppendSubBlockEnd() { return Record("AppendSubBlockEnd"); }
HRESULT FakeVectorBlock::AppendSubBlockAttribute(BSTR tag, BSTR value) {
  return Record(CallLine("AppendSubBlockAttribute", tag, value));
}
HRESULT FakeVectorBlock::AppendSubBlockExtraData(BSTR handle, double rotation, double x, double y, double z, double sx,
                                                 double sy, double sz) {
  return Record(CallLine("AppendSubBlockExtraData", handle, rotation, x, y, z, sx, sy, sz));
}
HRESULT FakeVectorBlock::DefineFillPattern(LONG index, LONG w, LONG h, LONG size, BYTE* /*pattern*/) {
  return Record(CallLine("DefineFillPattern", index, w, h, size));
}
HRESULT FakeVectorBlock::AppendFillStyle(LONG type, LONG style) {
  return Record(CallLine("AppendFillStyle", type, style));
}
HRESULT FakeVectorBlock::AppendEntity(LONG type, LONG low, LONG high) {
  return Record(CallLine("AppendEntity", type, low, high));
}
// Not recorded, so a filter that asks for the version does not change the lines a test compares.
HRESULT FakeVectorBlock::GetInterfaceVersion(LONG* version) {
  if (version == nullptr) return E_POINTER;
  *version = 1;
  return S_OK;
}
HRESULT FakeVectorBlock::AppendVectorTextStart() { return Record("AppendVectorTextStart"); }
HRESULT FakeVectorBlock::AppendVectorTextEnd() { return Record("AppendVectorTextEnd"); }
HRESULT FakeVectorBlock::AppendTransparency(LONG t) { return Record(CallLine("AppendTransparency", t)); }

// ---- FakeDataObject ----

namespace {

// With KW_SEED_FOLDER set, every file the tests hand a reader is kept there, in a folder named for
// its extension, as a seed of the readers' fuzz harnesses.
void KeepSeed(std::span<const BYTE> bytes, const std::string& storageName) {
  const char* folder = std::getenv("KW_SEED_FOLDER");
  if (folder == nullptr || *folder == '\0') return;
  // A dot counts as the start of an extension only if no slash follows it: "page.tif" goes to
  // "tif", "a.b/page" to "none".
  const std::size_t dot = storageName.rfind('.');
  const std::string kind =
      dot == std::string::npos || storageName.find('/', dot) != std::string::npos ? "none" : storageName.substr(dot + 1);
  const std::filesystem::path place = std::filesystem::path(folder) / kind;
  // The error code form does not throw, so a folder that cannot be made does not fail the test
  // that happens to run.
  std::error_code ignored;
  std::filesystem::create_directories(place, ignored);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Named by a hash of the contents, so the same bytes overwrite their own file in later runs and
  // do not pile up. The temporary stream closes at the end of the statement, which puts the seed
  // on disk before the filter sees the data.
  std::ofstream(place / std::to_string(std::hash<std::string_view>{}(text)), std::ios::binary)
      .write(text.data(), std::streamsize(text.size()));
}

}  // namespace

ComPtr<FakeDataObject> FakeDataObject::FromBytes(std::span<const BYTE> bytes, std::string storageName) {
  KeepSeed(bytes, storageName);
  ComPtr<IStream> stream;
  if (FAILED(CreateMemoryStream(bytes, &stream))) return nullptr;
  return MakeComObject<FakeDataObject>(std::move(stream), std::move(storageName));
}

// Uses the path as storage name. Unlike FromBytes it keeps no seed, and a file that cannot be
// opened gives null.
ComPtr<FakeDataObject> FakeDataObject::FromFile(const std::string& path) {
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnFile(path, STGM_READ, &stream))) return nullptr;
  return MakeComObject<FakeDataObject>(std::move(stream), path);
}

HRESULT FakeDataObject::AttachToStorage(IUnknown* /*storage*/) { return E_NOTIMPL; }
HRESULT FakeDataObject::BindToStorage(BSTR /*displayName*/, BOOL /*allowTempFile*/) { return E_NOTIMPL; }
HRESULT FakeDataObject::ResetStorage() { return E_NOTIMPL; }

// Hands out a new reference on each call but to the same stream, so the read position is shared by
// all who asked for it.
HRESULT FakeDataObject::get_Storage(IUnknown** storage) {
  if (storage == nullptr) return E_POINTER;
  *storage = nullptr;
  if (!stream_) return E_FAIL;
  *storage = ComPtr<IUnknown>(stream_.Get()).Detach();
  return S_OK;
}

HRESULT FakeDataObject::get_StorageName(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = Utf8ToBstr(name_);
  return S_OK;
}

HRESULT FakeDataObject::get_TemporaryName(BSTR* name) {
  if (name != nullptr) *name = nullptr;
  return E_NOTIMPL;
}

HRESULT FakeDataObject::get_StorageType(KW_STORAGE_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  *type = stream_ ? KW_STORAGE_STREAM : KW_STORAGE_NONE;
  return S_OK;
}

// Reports a file even for data made from bytes in memory.
HRESULT FakeDataObject::get_StorageScheme(KW_STORAGE_SCHEME* scheme) {
  if (scheme == nullptr) return E_POINTER;
  *scheme = KW_STORAGE_SCHEME_FILE;
  return S_OK;
}

HRESULT FakeDataObject::get_FileSize(BOOL, LONG*) { return E_NOTIMPL; }
HRESULT FakeDataObject::get_CreationTime(BOOL, LONG*) { return E_NOTIMPL; }
HRESULT FakeDataObject::get_LastAccessTime(BOOL, LONG*) { return E_NOTIMPL; }
HRESULT FakeDataObject::get_LastWriteTime(BOOL, LONG*) { return E_NOTIMPL; }
HRESULT FakeDataObject::BindToStorageWrite(BSTR, KW_STORAGE_TYPE) { return E_NOTIMPL; }

// ---- FakeEventSink ----

HRESULT FakeEventSink::Progress(LONG value, VARIANT_BOOL* abort) {
  progress.push_back(value);
  // The test's own handler takes over completely; abortFromCall is then not looked at. The value
  // has been recorded by that point either way.
  if (onProgress) return onProgress(value, abort);
  // abortFromCall counts from 0: with 2, the first two calls pass and the third and later ones ask
  // to abort. A negative value turns this off.
  if (abortFromCall >= 0 && int(progress.size()) > abortFromCall) *abort = VARIANT_TRUE;
  return S_OK;
}

// Shared by the font, reference and password events, so textCalls, reply and result cover them
// together. The count goes up even when there is no reply to give.
HRESULT FakeEventSink::Reply(BSTR* text) {
  ++textCalls;
  if (reply) {
    // The string is passed in and out: the incoming one must be freed before it is replaced, or it
    // would leak. SysFreeString accepts null.
    SysFreeString(*text);
    *text = Utf8ToBstr(*reply);
  }
  return result;
}

HRESULT FakeEventSink::FontPath(BSTR* fontPath, LONG* /*action*/) { return Reply(fontPath); }
HRESULT FakeEventSink::XrefPath(BSTR* xrefPath, LONG* /*action*/) { return Reply(xrefPath); }
HRESULT FakeEventSink::XrefPathEx(BSTR* xrefPath, BSTR /*original*/, LONG* /*action*/) { return Reply(xrefPath); }
HRESULT FakeEventSink::Password(BSTR* password) { return Reply(password); }

// ---- helpers ----

namespace {

ComPtr<IConnectionPoint> EventsPoint(IUnknown* object) {
  ComPtr<IConnectionPointContainer> container = ComPtr<IUnknown>(object).As<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> point;
  // An object without connection points, or without this one, yields a null pointer, which both
  // callers check.
  if (container) container->FindConnectionPoint(DIID__IKwFilterEvents, &point);
  return point;
}

}  // namespace

// Returns the cookie UnadviseEvents needs, or 0 when the sink could not be connected. Until it is
// unadvised, the connection keeps a reference to the sink.
DWORD AdviseEvents(IUnknown* object, _IKwFilterEvents* sink) {
  ComPtr<IConnectionPoint> point = EventsPoint(object);
  DWORD cookie = 0;
  if (!point || FAILED(point->Advise(sink, &cookie))) return 0;
  return cookie;
}

HRESULT UnadviseEvents(IUnknown* object, DWORD cookie) {
  ComPtr<IConnectionPoint> point = EventsPoint(object);
  return point ? point->Unadvise(cookie) : E_NOINTERFACE;
}

std::vector<std::string> DrawnCalls(IKwFilter* filter, const std::vector<BYTE>& file) {
  const OpenedDocument opened = OpenAndLoad(filter, FakeDataObject::FromBytes(file));
  EXPECT_EQ(opened.openResult, S_OK);
  EXPECT_EQ(opened.nodeResult, S_OK);
  const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>();
  // The lines are copied out because the block belongs to the document in opened, which goes away
  // on return. The placeholder line makes a comparison fail readably where there is no block.
  return block ? block->calls : std::vector<std::string>{"(no block)"};
}

// Turns a page's layer list into one line per layer, index, name, colour and visibility, such as
// "0 Walls 255 visible". The other flags are fetched because the call delivers them, but do not
// appear. A missing or foreign list gives a line in brackets, not a crash.
std::vector<std::string> PageLayers(const FakeNode* page) {
  const AttributeValue* attribute = page->Attribute("Layers");
  if (attribute == nullptr) return {"(no layers)"};
  EXPECT_EQ(attribute->type, 2);
  ComPtr<IKwLayers> layers;
  if (IDispatch* list = GetDispatch(attribute->value)) {
    list->QueryInterface(IID_IKwLayers, reinterpret_cast<void**>(&layers));
  }
  if (!layers) return {"(not a layer list)"};
  LONG count = 0;
  layers->LayerCount(&count);
  std::vector<std::string> lines;
  for (LONG i = 0; i < count; ++i) {
    Bstr name;
    LONG color = 0;
    VARIANT_BOOL visible = 0, frozen = 0, locked = 0, printable = 0;
    layers->GetLayerData(i, &name, &color, &visible, &frozen, &locked, &printable);
    lines.push_back(std::to_string(i) + " " + name.ToUtf8() + " " + std::to_string(color) +
                    (visible ? " visible" : " hidden"));
  }
  return lines;
}

OpenedDocument OpenAndLoad(IKwFilter* filter, IKwDataObject* data, bool load) {
  OpenedDocument opened;
  opened.openResult = filter->OpenDocument(data, opened.document->AsDocument(), nullptr);
  // Nodes are asked for only after a successful open; otherwise nodeResult keeps its initial
  // value. The returned value holds the document, so blocks taken from it are valid while it
  // lives.
  if (SUCCEEDED(opened.openResult)) {
    opened.nodeResult = filter->GetNode(Variant(), load ? TRUE : FALSE, nullptr);
  }
  return opened;
}

namespace {

// An entry point of a module loaded by path (for good, as the engine loads filter modules).
void* ModuleEntry(const std::string& modulePath, const char* entry) {
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a test; RTLD_LOCAL keeps
  // modules that export the same entry names apart. There is no dlclose, because objects created
  // from the module need its code to stay mapped.
  void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    ADD_FAILURE() << "cannot load " << modulePath << ": " << dlerror();
    return nullptr;
  }
  void* function = dlsym(module, entry);
  if (function == nullptr) ADD_FAILURE() << modulePath << " has no " << entry;
  return function;
}

}  // namespace

HRESULT CallModuleEntry(const std::string& modulePath, const char* entry) {
  auto function = reinterpret_cast<HRESULT (*)()>(ModuleEntry(modulePath, entry));
  // A missing entry has already been reported as a test failure by ModuleEntry; the code here just
  // lets the caller go on.
  return function ? function() : E_UNEXPECTED;
}

// Creates an object as COM would, but without registration: the module's DllGetClassObject gives
// the factory and the factory the object. Any failure is reported to the running test and returned
// as null, so callers must check before use.
ComPtr<IUnknown> CreateFromModule(const std::string& modulePath, const CLSID& clsid) {
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(ModuleEntry(modulePath, "DllGetClassObject"));
  if (getClassObject == nullptr) return nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  ComPtr<IUnknown> object;
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
  }
  if (FAILED(hr)) ADD_FAILURE() << "cannot create the class of " << modulePath << ", hr " << hr;
  return object;
}

}  // namespace kw::testing
