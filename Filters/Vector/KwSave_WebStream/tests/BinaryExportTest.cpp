/*
 * Checks the 2D binary stream byte for byte. Each test drives a CBinaryExport, closes it and
 * compares the file with a stream built by hand in Bytes, or reads the image records back and
 * decodes their PNGs. The cases cover the record layout in floats and doubles, which repeated
 * settings are dropped, when an image is embedded or put in a side file, and the refusal of bad
 * input. The expected bytes follow the order of the calls, so a new call needs its record at the
 * same place.
 */
#include <cstring>

#include "Filters/Vector/KwSave_WebStream/BinaryExport.h"
#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"

namespace kw::websave::testing {
namespace {

// The length is given because the zero at the end belongs to the 16 bytes; a view made from the
// bare literal would stop before it.
constexpr std::string_view kMagic("KWWEB.STREAM.2D\0", 16);

LOGFONTW Font(LONG height, LONG escapement, const char16_t* face) {
  // Zero initialisation also ends the face name, as only its characters are copied. The name must
  // be shorter than the 32 units of lfFaceName.
  LOGFONTW font{};
  font.lfHeight = height;
  font.lfEscapement = escapement;
  font.lfWeight = 700;
  font.lfItalic = 1;
  std::memcpy(font.lfFaceName, face, std::char_traits<char16_t>::length(face) * 2);
  return font;
}

class BinaryExportTest : public TempFolderTest {
 protected:
  std::string Finish(CBinaryExport& exporter, const std::string& name = "out.kw2b") {
    // The file is read only after Close, which also writes the end code 0x8000.
    EXPECT_EQ(exporter.Close(), S_OK);
    return ReadWholeFile(Path(name));
  }
};

TEST_F(BinaryExportTest, WritesEveryRecordAsTheLayoutSays) {
  CBinaryExport exporter;
  ASSERT_EQ(exporter.Open(OutputStream(Path("out.kw2b")), 1), S_OK);
  exporter.scale = 2;
  exporter.offsetX = 5;
  exporter.offsetY = 6;
  exporter.AddLayer(u"Walls", 7, RGB(1, 2, 3), true, false);
  exporter.WriteHeader(-1, -2, 100, 200);
  exporter.SetDrawColor(0, 0, 0);  // equal to the start value: nothing
  exporter.BeginBlock(u"B", 128);
  exporter.SetDrawColor(0, 0, 0);  // written after a block start
  exporter.SetDrawColor(0, 0, 0);
  exporter.SetFillColor(10, 20, 30);
  exporter.SetLineWidth(-2);
  exporter.SetLineWidth(-2);
  exporter.SetLineStyle(-3);
  exporter.SetPen(4);
  exporter.SetLineWeight(5);
  exporter.SetDrawMode(6);
  exporter.SetTransparency(255);
  // 255 above leaves no record, while 51 is written as the fraction 51 / 255 = 0.2.
  exporter.SetTransparency(51);
  exporter.SetEntity(1, 7, 8);
  exporter.Line(1, 2, 3, 4);
  const PointD two[] = {{0, 0}, {1, 1}};
  const PointD three[] = {{0, 0}, {1, 0}, {0, 1}};
  exporter.Polyline(two);
  exporter.Polygon(three);
  exporter.Circle(5, 5, 2, false);
  exporter.Circle(5, 5, 2, true);
  exporter.Rectangle(0, 0, 2, 1, true);
  exporter.Arc(0, 0, 1, 0.5, 1.0);
  const PointD rings[] = {{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 6}};
  const LONG counts[] = {3, 2};
  exporter.PolyPolygon(rings, counts);
  // One ring of three out of five points: only the first three points are written, as a plain
  // polygon record with code 3.
  const LONG one[] = {3};
  exporter.PolyPolygon(rings, one);
  exporter.TextElement(0, 0, 10, 5, 30, u"Hi");
  exporter.Text(1, 2, u"T");
  exporter.LogFont(Font(-12, 900, u"Courier"));
  // The same font a second time adds no record; the expected stream has a single 76.
  exporter.LogFont(Font(-12, 900, u"Courier"));
  exporter.SetLayer(9);
  // The colour is still black, yet it is written again, because a layer change comes before it,
  // just as after a block start.
  exporter.SetDrawColor(0, 0, 0);
  exporter.AddAttribute(u"b", u"2");
  exporter.AddAttribute(u"a", u"1");
  // The stream lists the attributes sorted by name, and this second value for "a" is dropped.
  exporter.AddAttribute(u"a", u"ignored");
  exporter.EndBlock();
  // No block is open any more, so the expected stream has only one 0x3000.
  exporter.EndBlock();

  Bytes expected;
  expected.Raw(kMagic).I32(3);
  expected.I32(0).F32(-1).F32(-2).F32(100).F32(200).F32(2).F32(5).F32(6).I32(1);
  // A layer name fills a fixed 128 bytes, 64 UTF-16 units with the low byte first: each letter
  // goes to an even index and the rest stays zero.
  std::string name(128, '\0');
  for (int i = 0; i < 5; ++i) name[2 * i] = "Walls"[i];
  // The colour is stored with red in the highest of the three bytes, unlike a COLORREF: RGB(1, 2,
  // 3) becomes 0x010203.
  expected.I32(7).I32(0x010203).I32(1).I32(0).Raw(name);
  expected.I32(0x1000).I32(0).I32(128).Text16(u"B");
  expected.I32(64).I32(0).I32(65).I32(0x0A141E);
  // The width -2 is clamped to 0, and unlike the draw colour both equal calls leave a record.
  expected.I32(66).F32(0).I32(66).F32(0);
  expected.I32(67).I32(0).I32(69).I32(4).I32(70).I32(5).I32(73).I32(6);
  expected.I32(77).F32(static_cast<float>(51 / 255.0)).I32(78).I32(7).I32(8);
  expected.I32(1).F32(1).F32(2).F32(3).F32(4);
  expected.I32(2).I32(2).F32(0).F32(0).F32(1).F32(1);
  expected.I32(3).I32(3).F32(0).F32(0).F32(1).F32(0).F32(0).F32(1);
  expected.I32(4).F32(5).F32(5).F32(2).I32(5).F32(5).F32(5).F32(2);
  // The filled rectangle appears as a polygon of five points, the last one repeating the first.
  expected.I32(3).I32(5).F32(0).F32(0).F32(2).F32(0).F32(2).F32(1).F32(0).F32(1).F32(0).F32(0);
  expected.I32(13).F32(0).F32(0).F32(1).F32(0.5f).F32(1);
  expected.I32(6).I32(2).I32(3).I32(2);
  for (const PointD& p : rings) expected.F32(static_cast<float>(p.x)).F32(static_cast<float>(p.y));
  expected.I32(3).I32(3).F32(0).F32(0).F32(1).F32(0).F32(0).F32(1);
  expected.I32(11).F32(0).F32(0).F32(10).F32(5).F32(30).Text16(u"Hi");
  expected.I32(12).F32(1).F32(2).Text16(u"T");
  // Height -12 is written as 12, and the escapement of 900 tenths of a degree as 90.
  expected.I32(76).F32(12).F32(90).I32(700).I32(1).I32(0).Text16(u"Courier");
  expected.I32(68).I32(9).I32(64).I32(0);
  expected.I32(10).Text16(u"a").Text16(u"1").I32(10).Text16(u"b").Text16(u"2").I32(0x3000);
  expected.I32(0x8000);
  EXPECT_EQ(Finish(exporter), expected.str());
}

// 16777216.5 lies just above 2^24, where a float can no longer hold the half. The geometry codes
// are 20 higher than in the float form, so a line is 21 instead of 1, but width and transparency
// remain floats with their usual codes.
TEST_F(BinaryExportTest, FarPagesWriteTheirGeometryInDoubles) {
  CBinaryExport exporter;
  ASSERT_EQ(exporter.Open(OutputStream(Path("out.kw2b")), 1), S_OK);
  exporter.doublePrecision = true;
  exporter.WriteHeader(0, 0, 16777216.5, 10);
  exporter.Line(16777216.5, 1, 2, 3);
  exporter.Circle(1, 2, 3, true);
  exporter.SetLineWidth(1.5);
  exporter.SetTransparency(0);
  const PointD points[] = {{1.25, 2.5}, {3, 4}};
  exporter.Polyline(points);
  Bytes expected;
  expected.Raw(kMagic).I32(3);
  expected.I32(1).F64(0).F64(0).F64(16777216.5).F64(10).F64(1).F64(0).F64(0).I32(0);
  expected.I32(21).F64(16777216.5).F64(1).F64(2).F64(3);
  expected.I32(25).F64(1).F64(2).F64(3);
  expected.I32(66).F32(1.5f).I32(77).F32(0);
  expected.I32(22).I32(2).F64(1.25).F64(2.5).F64(3).F64(4);
  expected.I32(0x8000);
  EXPECT_EQ(Finish(exporter), expected.str());
}

// Reads the image records of a stream that holds a header without layers and then images only.
std::vector<std::pair<std::int32_t, std::string>> ImageRecords(const std::string& stream) {
  Reader reader(stream);
  // Skips 56 bytes: the 16 bytes of magic, the number after it, the precision flag, seven floats
  // and the layer count. This fits only a float header with no layers.
  reader.Raw(16 + 4 + 4 + 7 * 4 + 4);
  std::vector<std::pair<std::int32_t, std::string>> records;
  // A record is its code, four floats for the box, a byte count and that many bytes. The check on
  // the remaining bytes ends the loop if the end code is absent.
  for (std::int32_t code = reader.I32(); code != 0x8000 && reader.Left() > 0; code = reader.I32()) {
    for (int i = 0; i < 4; ++i) reader.F32();
    records.emplace_back(code, reader.Raw(static_cast<std::size_t>(reader.I32())));
  }
  return records;
}

TEST_F(BinaryExportTest, SmallImagesAreEmbeddedAndLargeOnesBecomeSideFiles) {
  const std::string folder = Path("Upper Case");
  std::filesystem::create_directory(folder);
  CBinaryExport exporter;
  ASSERT_EQ(exporter.Open(OutputStream(folder + "/Name.kw2b"), 1), S_OK);
  exporter.WriteHeader(0, 0, 1, 1);
  const auto stripes = [](LONG x, LONG) { return static_cast<std::uint32_t>(x & 1); };
  EXPECT_EQ(exporter.Image(0, 0, 1, 1, MakeDib(320, 200, 1, {}, stripes)), S_OK);
  // One row decides: 320 x 200 is 64000 pixels and is embedded, 320 x 201 is 64320 and becomes a
  // side file.
  EXPECT_EQ(exporter.Image(0, 0, 1, 1, MakeDib(320, 201, 1, {}, stripes)), S_OK);
  EXPECT_EQ(exporter.Image(0, 0, 1, 1, MakeDib(400, 400, 1, {}, stripes)), S_OK);
  ASSERT_EQ(exporter.Close(), S_OK);

  const auto records = ImageRecords(ReadWholeFile(folder + "/Name.kw2b"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, 7);
  ASSERT_TRUE(records[0].second.starts_with("data:image/png;base64,"));
  // 22 is the length of the "data:image/png;base64," prefix.
  const PngInfo embedded = ReadPng(DecodeBase64(records[0].second.substr(22)));
  EXPECT_EQ(embedded.width, 320u);
  EXPECT_EQ(embedded.height, 200u);
  // The stored name is lower case although the output is "Name.kw2b", and its 11 bytes include a
  // closing zero. The folder keeps its capitals.
  EXPECT_EQ(records[1], std::make_pair(8, std::string("name-1.png", 11)));
  EXPECT_EQ(records[2], std::make_pair(8, std::string("name-2.png", 11)));
  EXPECT_EQ(ReadPng(ReadWholeFile(folder + "/name-1.png")).height, 201u);
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"Name.kw2b", "name-1.png", "name-2.png"}));
}

TEST_F(BinaryExportTest, EmbeddedImagesShrinkToTheLargestEmbeddedSize) {
  CBinaryExport exporter;
  exporter.embedAllImages = true;  // also large images are embedded
  exporter.maxEmbeddedSize = 100;
  ASSERT_EQ(exporter.Open(OutputStream(Path("out.kw2b")), 1), S_OK);
  exporter.WriteHeader(0, 0, 1, 1);
  const auto grey = [](LONG, LONG) { return 0x808080u; };
  exporter.Image(0, 0, 1, 1, MakeDib(200, 50, 24, {}, grey));
  exporter.Image(0, 0, 1, 1, MakeDib(80, 60, 24, {}, grey));
  exporter.Image(0, 0, 1, 1, MakeDib(1000, 1000, 24, {}, grey));
  ASSERT_EQ(exporter.Close(), S_OK);
  const auto records = ImageRecords(ReadWholeFile(Path("out.kw2b")));
  ASSERT_EQ(records.size(), 3u);
  // With a limit of 100 the longer side is cut down and the ratio kept: 200 x 50 becomes 100 x 25.
  // 80 x 60 already fits and is not enlarged.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{100, 25}, {80, 60}, {100, 100}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].first, 7);
    const PngInfo png = ReadPng(DecodeBase64(records[i].second.substr(22)));
    EXPECT_EQ(std::make_pair(png.width, png.height), sizes[i]);
    EXPECT_EQ(png.Pixel(png.width / 2, png.height / 2), 0x808080FFu);
  }
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"out.kw2b"});
}

TEST_F(BinaryExportTest, BadImagesAndRingsAreRefusedWithoutARecord) {
  CBinaryExport exporter;
  ASSERT_EQ(exporter.Open(OutputStream(Path("out.kw2b")), 1), S_OK);
  const PackedDib dib = MakeDib(4, 4, 8, {}, [](LONG, LONG) { return 0u; });
  EXPECT_EQ(exporter.Image(0, 0, 1, 1, std::span(dib).first(100)), E_INVALIDARG);
  const PointD points[] = {{0, 0}, {1, 1}};
  const LONG tooMany[] = {2, 1};
  EXPECT_EQ(exporter.PolyPolygon(points, tooMany), E_INVALIDARG);
  // The counts add up to 1, which would fit two points, so checking the sum alone would not catch
  // the negative ring.
  const LONG negative[] = {-1, 2};
  EXPECT_EQ(exporter.PolyPolygon(points, negative), E_INVALIDARG);
  // Only the head and the end code remain, which shows that no refused call wrote part of a
  // record.
  EXPECT_EQ(Finish(exporter), Bytes().Raw(kMagic).I32(3).I32(0x8000).str());
}

}  // namespace
}  // namespace kw::websave::testing
