/*
 * Supports round-trip checks: expected bytes are built field by field and compared with what an
 * exporter wrote, or the output is walked with a cursor that reports trouble as a test failure and
 * carries on with zeros or empty values. Streams back the output with a real file, with memory, or
 * with a writer that refuses data. Bitmaps are made and sampled through the same top-down picture
 * coordinates, and PNG output is decoded to pixels so that the two can be compared. The recording
 * exporter turns calls into text lines in arrival order, so a test can compare whole call
 * sequences without any stream format being involved.
 */
#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"

#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Common/Dib.h"
#include "Platform/Com/EnumVariant.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/Utf.h"

namespace kw::websave::testing {

// Shifts an unsigned copy and emits the lowest byte first, so the result does not depend on the
// host's byte order. For example, 258 (0x102) gives 02 01 00 00, and -1 gives four FF bytes.
Bytes& Bytes::I32(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>(bits >> (8 * i)));
  return *this;
}

// Passes the float's bit pattern, not its numeric value, through I32: 1.0f is 0x3F800000 and comes
// out as 00 00 80 3F.
Bytes& Bytes::F32(float value) { return I32(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value))); }

Bytes& Bytes::F64(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>(bits >> (8 * i)));
  return *this;
}

// The count is in UTF-16 code units, not characters or bytes, so a surrogate pair counts as two,
// and no terminator follows. "Hi" gives 02 00 00 00 48 00 69 00.
Bytes& Bytes::Text16(std::u16string_view text) {
  I32(static_cast<std::int32_t>(text.size()));
  for (char16_t unit : text) {
    bytes_.push_back(static_cast<char>(unit & 0xFF));
    bytes_.push_back(static_cast<char>(unit >> 8));
  }
  return *this;
}

// Every field read goes through here, and this is the only place that advances at_. A short read
// takes nothing from the remaining bytes.
bool Reader::Take(void* out, std::size_t size) {
  if (Left() < size) {
    ADD_FAILURE() << "read past the end of the stream at " << at_;
    std::memset(out, 0, size);
    // Jumping to the end makes later non-empty reads fail as well, rather than decode leftover
    // bytes at the wrong offset.
    at_ = bytes_.size();
    return false;
  }
  std::memcpy(out, bytes_.data() + at_, size);
  at_ += size;
  return true;
}

// The bytes are copied straight into the value, so this matches Bytes::I32 on a little-endian
// host; F32 and F64 work the same way.
std::int32_t Reader::I32() {
  std::int32_t value = 0;
  Take(&value, 4);
  return value;
}

float Reader::F32() {
  float value = 0;
  Take(&value, 4);
  return value;
}

double Reader::F64() {
  double value = 0;
  Take(&value, 8);
  return value;
}

std::u16string Reader::Text16() {
  const std::int32_t count = I32();
  // The sign is tested before the cast, because a negative count would turn into a huge unsigned
  // one. A count of 5 with 8 bytes left needs 10 and is rejected before anything is allocated; the
  // cursor then stays just after the count.
  if (count < 0 || static_cast<std::size_t>(count) * 2 > Left()) {
    ADD_FAILURE() << "bad text length " << count;
    return {};
  }
  std::u16string text(static_cast<std::size_t>(count), u'\0');
  Take(text.data(), text.size() * 2);
  return text;
}

// Hands back as many bytes as there are. Asking for 10 with 6 left returns those 6 and adds one
// failure here, as the request to Take is cut down to what it can satisfy.
std::string Reader::Raw(std::size_t size) {
  std::string bytes(std::min(size, Left()), '\0');
  Take(bytes.data(), size <= Left() ? size : bytes.size());
  if (bytes.size() != size) ADD_FAILURE() << "short raw read";
  return bytes;
}

void TempFolderTest::SetUp() {
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string and
  // holds the real folder name only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "KwWebStream-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
}

void TempFolderTest::TearDown() {
  std::error_code ignored;
  // The error_code overload reports a failed removal through its argument instead of throwing out
  // of the teardown.
  std::filesystem::remove_all(folder_, ignored);
}

// Binary mode keeps line ends and other bytes as stored. A file that cannot be opened yields an
// empty string, just like an empty file, so use FileExists where the difference matters.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// Lists one level only, subfolders included. Directory iteration has no specified order, so the
// sort is what lets tests compare against a fixed list.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ComPtr<IStream> OutputStream(const std::string& path) {
  ComPtr<IStream> stream;
  // A failed creation is recorded against the test but does not stop it; the stream is still
  // returned.
  EXPECT_EQ(CreateStreamOnFile(path, STGM_WRITE | STGM_CREATE, &stream), S_OK);
  return stream;
}

namespace {

// Only Write, Commit and Stat do anything here. Commit succeeds, so the disk-full error can reach
// the code under test from Write alone, while Stat still reports a file name as a file stream
// would.
class FullDisk final : public ComObject<FullDisk, IStream> {
 public:
  explicit FullDisk(std::string path) : path_(std::move(path)) {}
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    // The count is optional for callers; when given, it says that nothing was stored.
    if (written) *written = 0;
    return STG_E_MEDIUMFULL;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  // The name is allocated whatever the flag says, and the caller owns it and releases it with
  // CoTaskMemFree.
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = {};
    const std::u16string name = Utf8ToUtf16(path_);
    // One extra unit makes room for the terminator that c_str() supplies: a 3-unit name takes (3 +
    // 1) * 2 = 8 bytes.
    stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * 2));
    std::memcpy(stat->pwcsName, name.c_str(), (name.size() + 1) * 2);
    stat->type = STGTY_STREAM;
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::string path_;
};

}  // namespace

ComPtr<IStream> FullDiskStream(const std::string& path) { return MakeComObject<FullDisk>(path); }

ComPtr<IStream> NamelessStream() {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStream(&stream), S_OK);
  return stream;
}

// Lays out header, palette and rows in one block. The compression and colours-used fields stay
// zero, meaning uncompressed pixels and a full-size palette.
PackedDib MakeDib(LONG width, LONG height, WORD bits, std::vector<RGBQUAD> palette,
                  const std::function<std::uint32_t(LONG, LONG)>& pixel) {
  const std::size_t stride = DibRowBytes(std::uint64_t(width), bits);
  // Only depths up to 8 bits carry a palette, always at full size: 4 bits gives 16 entries, or 64
  // bytes. The resize below pads a shorter palette with zero entries and cuts a longer one.
  const std::size_t entries = bits <= 8 ? std::size_t{1} << bits : 0;
  palette.resize(entries);
  // The zero fill matters twice: row padding has a fixed value, and the 1-bit and 4-bit cases
  // below OR their pixels into bytes that must start out clear.
  PackedDib dib(sizeof(BITMAPINFOHEADER) + entries * 4 + stride * height, 0);
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bits;
  std::memcpy(dib.data(), &header, 40);
  if (entries) std::memcpy(dib.data() + 40, palette.data(), entries * 4);
  BYTE* rows = dib.data() + 40 + entries * 4;
  for (LONG y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first, so with height 3 picture row 0 lands
    // in stored row 2.
    BYTE* row = rows + (height - 1 - y) * stride;
    for (LONG x = 0; x < width; ++x) {
      const std::uint32_t value = pixel(x, y);
      switch (bits) {
        // The leftmost pixel sits in the highest bit: x = 10 goes to byte 1, shifted left by 5.
        case 1: row[x / 8] |= static_cast<BYTE>((value & 1) << (7 - x % 8)); break;
        // Even x takes the high half of the byte and odd x the low half, so x = 3 is the low half
        // of byte 1.
        case 4: row[x / 2] |= static_cast<BYTE>((value & 15) << (x % 2 ? 0 : 4)); break;
        // Copies the low bytes of the value, which on a little-endian host stores 0x00RRGGBB at 24
        // bits as blue, green, red.
        default: std::memcpy(row + x * (bits / 8), &value, bits / 8);
      }
    }
  }
  return dib;
}

// Reverses MakeDib's packing and expects a positive height, since the row is counted back from the
// bottom. Depths of 8 bits and below return the palette index, not the colour.
std::uint32_t DibPixel(const PackedDib& dib, LONG x, LONG y) {
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), 40);
  const std::size_t stride = DibRowBytes(std::uint64_t(header.biWidth), header.biBitCount);
  const BYTE* row = DibBits(dib.data()) + (header.biHeight - 1 - y) * stride;
  switch (header.biBitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    default: {
      // Starts at zero because fewer than four bytes may be copied; the upper ones must not hold
      // garbage.
      std::uint32_t value = 0;
      std::memcpy(&value, row + x * (header.biBitCount / 8), header.biBitCount / 8);
      return value;
    }
  }
}

std::uint32_t PngInfo::Pixel(std::uint32_t x, std::uint32_t y) const {
  // The multiplication is done in size_t so that large images do not wrap at 32 bits. With width
  // 5, pixel (2, 1) starts at byte (5 + 2) * 4 = 28. Both coordinates must lie inside the image.
  const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Reads the file twice: first the raw chunks, for the stored depth, colour type and palette size,
// then through libpng for pixels. The second pass converts everything to RGBA and would hide how
// the image was stored.
PngInfo ReadPng(std::string_view png) {
  PngInfo info;
  // PNG integers are big-endian. Each char goes through uint8_t first, so bytes of 0x80 and above
  // are not sign-extended into the others.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint8_t(png[at + 1]) << 16) |
           (std::uint8_t(png[at + 2]) << 8) | std::uint8_t(png[at + 3]);
  };
  // 33 bytes are the 8-byte signature plus a complete IHDR chunk: 4 length, 4 type, 13 data and 4
  // checksum.
  if (png.size() < 33 || png.substr(1, 3) != "PNG") {
    ADD_FAILURE() << "not a PNG";
    return info;
  }
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = be32(at);
    const std::string_view type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      info.width = be32(at + 8);
      info.height = be32(at + 12);
      info.bitDepth = std::uint8_t(png[at + 16]);
      info.colorType = std::uint8_t(png[at + 17]);
    } else if (type == "PLTE") {
      // A palette entry is three bytes, so a length of 48 means 16 colours.
      info.paletteEntries = static_cast<int>(length / 3);
    }
    // The length field counts only the data; the other 12 bytes are length, type and checksum.
    // IHDR at 8 with length 13 leads to the next chunk at 33.
    at += 12 + length;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "PNG does not decode: " << image.message;
    return info;
  }
  image.format = PNG_FORMAT_RGBA;
  // The size macro uses the format, so the format has to be set first. The zero row stride in the
  // read below means tightly packed rows, as Pixel expects.
  info.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, info.rgba.data(), 0, nullptr))
    ADD_FAILURE() << "PNG does not decode: " << image.message;
  return info;
}

// Keeps six significant digits and drops trailing zeros: 2.0 becomes "2" and 1234567 becomes
// "1.23457e+06". Values that differ only beyond that look equal in the recorded calls.
std::string Num(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Always reports success, so the code driving the exporter never takes an error path because of
// it.
HRESULT RecordingExport::Record(std::string call) {
  calls.push_back(std::move(call));
  return S_OK;
}

// Keeps the page count in the exporter's state as well as in the text; the stream is not used.
HRESULT RecordingExport::Open(IStream*, LONG pages) {
  pageCount = pages;
  return Record("Open " + std::to_string(pages));
}
// Also captures page name, layer count and precision as they stand at this moment, so a test sees
// whether they were set before the header was written.
HRESULT RecordingExport::WriteHeader(double x1, double y1, double x2, double y2) {
  return Record("WriteHeader " + Num(x1) + "," + Num(y1) + "," + Num(x2) + "," + Num(y2) + " name=" + pageName +
                " layers=" + std::to_string(Layers().size()) + (doublePrecision ? " double" : ""));
}
HRESULT RecordingExport::WriteHeader3D(double a, double b, double c, double d, double e, double f) {
  return Record("WriteHeader3D " + Num(a) + "," + Num(b) + "," + Num(c) + "," + Num(d) + "," + Num(e) + "," + Num(f));
}
HRESULT RecordingExport::SetDrawColor(int r, int g, int b) {
  return Record("SetDrawColor " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
}
HRESULT RecordingExport::SetFillColor(int r, int g, int b) {
  return Record("SetFillColor " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
}
HRESULT RecordingExport::SetLineWidth(double width) { return Record("SetLineWidth " + Num(width)); }
HRESULT RecordingExport::SetLineWeight(LONG v) { return Record("SetLineWeight " + std::to_string(v)); }
HRESULT RecordingExport::SetLayer(LONG v) { return Record("SetLayer " + std::to_string(v)); }
HRESULT RecordingExport::SetDrawMode(LONG v) { return Record("SetDrawMode " + std::to_string(v)); }
HRESULT RecordingExport::SetLineStyle(LONG v) { return Record("SetLineStyle " + std::to_string(v)); }
HRESULT RecordingExport::SetPen(LONG v) { return Record("SetPen " + std::to_string(v)); }
HRESULT RecordingExport::Line(double x1, double y1, double x2, double y2) {
  return Record("Line " + Num(x1) + "," + Num(y1) + "," + Num(x2) + "," + Num(y2));
}
HRESULT RecordingExport::Polyline(std::span<const PointD> points) {
  // The span only borrows the caller's points, so they are copied for inspection after the call.
  // The Poly* variants below record counts alone and leave lastPoints as it was.
  lastPoints.assign(points.begin(), points.end());
  return Record("Polyline " + std::to_string(points.size()));
}
HRESULT RecordingExport::Polygon(std::span<const PointD> points) {
  lastPoints.assign(points.begin(), points.end());
  return Record("Polygon " + std::to_string(points.size()));
}
HRESULT RecordingExport::Circle(double cx, double cy, double r, bool filled) {
  return Record("Circle " + Num(cx) + "," + Num(cy) + "," + Num(r) + (filled ? " filled" : ""));
}
HRESULT RecordingExport::Rectangle(double x1, double y1, double x2, double y2, bool filled) {
  return Record("Rectangle " + Num(x1) + "," + Num(y1) + "," + Num(x2) + "," + Num(y2) + (filled ? " filled" : ""));
}
HRESULT RecordingExport::Arc(double cx, double cy, double r, double start, double span) {
  return Record("Arc " + Num(cx) + "," + Num(cy) + "," + Num(r) + "," + Num(start) + "," + Num(span));
}
HRESULT RecordingExport::PolyPolygon(std::span<const PointD> points, std::span<const LONG> c) {
  return Record("PolyPolygon " + std::to_string(points.size()) + "/" + std::to_string(c.size()));
}
HRESULT RecordingExport::PolyPolyline(std::span<const PointD> points, std::span<const LONG> c) {
  return Record("PolyPolyline " + std::to_string(points.size()) + "/" + std::to_string(c.size()));
}
HRESULT RecordingExport::Image(double x1, double y1, double x2, double y2, std::span<const BYTE> dib) {
  // The call text holds just the rectangle; the copied bitmap can be examined with DibPixel.
  lastImage.assign(dib.begin(), dib.end());
  return Record("Image " + Num(x1) + "," + Num(y1) + "," + Num(x2) + "," + Num(y2));
}
HRESULT RecordingExport::BeginBlock(std::u16string_view name, LONG flags) {
  return Record("BeginBlock " + Utf16ToUtf8(name) + " " + std::to_string(flags));
}
HRESULT RecordingExport::EndBlock() { return Record("EndBlock"); }
HRESULT RecordingExport::SetTransparency(LONG v) { return Record("SetTransparency " + std::to_string(v)); }
HRESULT RecordingExport::SetEntity(LONG type, LONG low, LONG high) {
  return Record("SetEntity " + std::to_string(type) + "," + std::to_string(low) + "," + std::to_string(high));
}
// The two flags appear as adjacent digits and the colour as a decimal COLORREF: a visible, opaque,
// pure red part named Wall reads "BeginPart Wall 10 255".
HRESULT RecordingExport::BeginPart(std::u16string_view name, bool visible, bool transparent, COLORREF color) {
  return Record("BeginPart " + Utf16ToUtf8(name) + " " + std::to_string(visible) + std::to_string(transparent) + " " +
                std::to_string(color));
}
// Each corner is written as position/normal, in the order given, so a change of winding shows up
// in the text.
HRESULT RecordingExport::Triangle(const std::array<Vector3, 3>& v, const std::array<Vector3, 3>& n) {
  std::string call = "Triangle";
  for (int i = 0; i < 3; ++i)
    call += " " + Num(v[i].x) + "," + Num(v[i].y) + "," + Num(v[i].z) + "/" + Num(n[i].x) + "," + Num(n[i].y) + "," +
            Num(n[i].z);
  return Record(call);
}
HRESULT RecordingExport::EndPart() { return Record("EndPart"); }
HRESULT RecordingExport::AddAttribute(std::u16string_view name, std::u16string_view value) {
  return Record("AddAttribute " + Utf16ToUtf8(name) + "=" + Utf16ToUtf8(value));
}
// Only the count is recorded; the float arrays are never read.
HRESULT RecordingExport::TriangleBatch(LONG count, const float*, const float*) {
  return Record("TriangleBatch " + std::to_string(count));
}
HRESULT RecordingExport::TriangleStripBatch(LONG count, const float*, const float*) {
  return Record("TriangleStripBatch " + std::to_string(count));
}
HRESULT RecordingExport::SetBIMType(LONG id) {
  // Unlike the other overrides, this one also runs the base class version, so whatever state that
  // keeps is updated before the call is recorded.
  CExport::SetBIMType(id);
  return Record("SetBIMType " + std::to_string(id));
}
HRESULT RecordingExport::TextElement(double x1, double y1, double x2, double y2, double rotation,
                                     std::u16string_view text) {
  return Record("TextElement " + Num(x1) + "," + Num(y1) + "," + Num(x2) + "," + Num(y2) + "," + Num(rotation) + " " +
                Utf16ToUtf8(text));
}
HRESULT RecordingExport::LogFont(const LOGFONTW& font) {
  // The view is built from the face name's pointer and stops at its terminator, leaving out the
  // unused rest of the fixed array.
  return Record("LogFont " + std::to_string(font.lfHeight) + " " + Utf16ToUtf8(std::u16string_view(font.lfFaceName)));
}
HRESULT RecordingExport::Text(double x, double y, std::u16string_view text) {
  return Record("Text " + Num(x) + "," + Num(y) + " " + Utf16ToUtf8(text));
}
HRESULT RecordingExport::Line3D(double a, double b, double c, double d, double e, double f) {
  return Record("Line3D " + Num(a) + "," + Num(b) + "," + Num(c) + "," + Num(d) + "," + Num(e) + "," + Num(f));
}

// Returns the flag given to SetTransform; it is not derived from the matrix, so a test can set the
// two independently.
HRESULT FakeDescriptor::IsRotated(BOOL* rotated) {
  *rotated = rotated_ ? TRUE : FALSE;
  return S_OK;
}

// Applies the same matrix whatever type is asked for. With a..f = 0, 1, -1, 0, 10, 0 the point (3,
// 4) becomes (6, 3). lround takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
HRESULT FakeDescriptor::TransformPoint2D(KW_MATRIX_TYPE, LONG* x, LONG* y) {
  // Both inputs are saved first, because x is overwritten before y is computed; in the example
  // above y would otherwise come out as 6.
  const double px = *x, py = *y;
  *x = static_cast<LONG>(std::lround(m_[0] * px + m_[2] * py + m_[4]));
  *y = static_cast<LONG>(std::lround(m_[1] * px + m_[3] * py + m_[5]));
  return S_OK;
}

}  // namespace kw::websave::testing
