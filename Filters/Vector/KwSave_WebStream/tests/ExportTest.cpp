/*
 * Checks the Base64 and side file helpers, the arc and layer code shared by the writers, and the
 * 2D binary writer against results worked out by hand. The drawing tests run through
 * RecordingExport, whose calls list holds each drawing call as text, so they compare strings
 * instead of bytes. The binary writer tests use streams in a temporary folder and keep the order
 * Open, WriteHeader, drawing calls, Close.
 */
#include <cmath>

#include "Filters/Vector/KwSave_WebStream/BinaryExport.h"
#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"

namespace kw::websave::testing {
namespace {

std::string Base64Of(std::size_t size, unsigned flags = 0) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return Base64Encode(data, flags);
}

TEST(ExportTest, Base64BreaksLinesAfterNineteenWholeGroups) {
  EXPECT_EQ(Base64Encode(std::vector<std::uint8_t>{'M', 'a', 'n'}), "TWFu");
  EXPECT_EQ(Base64Encode(std::vector<std::uint8_t>{'M'}), "TQ==");
  EXPECT_EQ(Base64Encode(std::vector<std::uint8_t>{'M', 'a'}), "TWE=");
  struct Case {
    std::size_t bytes;
    unsigned flags;
    std::size_t length;
    std::size_t lineFeeds;
    std::string_view ending;
  };
  // Three bytes give four characters, so a full line takes 57 bytes and 76 characters. 56 bytes
  // also fill 76 characters, but the last group is padded and no line feed follows. 172 bytes give
  // 58 groups, 232 characters, plus 3 line feeds: 235.
  const Case cases[] = {
      {0, 0, 0, 0, ""},
      {1, 0, 4, 0, "=="},
      {1, kBase64NoPadding, 2, 0, ""},
      {56, 0, 76, 0, "="},
      {57, 0, 77, 1, "\n"},
      {58, 0, 81, 1, "=="},
      {57 * 3 + 1, 0, 4 * 58 + 3, 3, "=="},
      {58, kBase64NoLineFeeds, 80, 0, "=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes, flags " << c.flags);
    const std::string text = Base64Of(c.bytes, c.flags);
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.lineFeeds);
    EXPECT_TRUE(text.ends_with(c.ending));
  }
  // The 58th byte's characters continue the last line after its line feed.
  EXPECT_EQ(Base64Of(58).find('\n'), 76u);
}

TEST(ExportTest, FlattenArcGivesOneSegmentPerFourDegreesEndingExactly) {
  constexpr double kDegree = CExport::kPi / 180;
  struct Case {
    double start, span;
    bool filled;
    std::string call;
  };
  // The count is in points, one more than the segments: 90 degrees give 22 segments and 23 points.
  // A span below four degrees, even zero, still draws one segment.
  const Case cases[] = {
      {0, 3 * kDegree, false, "Polyline 2"},       {0, 0, false, "Polyline 2"},
      {0, -90 * kDegree, false, "Polyline 23"},    {0, 2 * CExport::kPi, true, "Polygon 91"},
      {0, 7 * CExport::kPi, false, "Polyline 91"},  // more than a turn draws one turn
  };
  for (const Case& c : cases) {
    RecordingExport exporter;
    ASSERT_EQ(exporter.FlattenArc(10, 20, 5, c.start, c.span, c.filled), S_OK);
    ASSERT_EQ(exporter.calls, std::vector<std::string>{c.call});
    const PointD last = exporter.lastPoints.back();
    // The expected end uses the span limited to one turn, so 7 pi ends where 2 pi does.
    const double end = c.start + std::clamp(c.span, -2 * CExport::kPi, 2 * CExport::kPi);
    EXPECT_DOUBLE_EQ(last.x, 10 + 5 * std::cos(end));
    EXPECT_DOUBLE_EQ(last.y, 20 + 5 * std::sin(end));
  }
  // A negative span runs clockwise: the second point lies below the start.
  RecordingExport exporter;
  exporter.FlattenArc(0, 0, 1, 0, -90 * kDegree, false);
  EXPECT_LT(exporter.lastPoints[1].y, 0);
  EXPECT_EQ(exporter.FlattenArc(0, 0, 1, 0, NAN, false), E_INVALIDARG);
  // A circle passed to a writer without a circle of its own.
  exporter.calls.clear();
  // The qualified name bypasses virtual dispatch and runs the base version, which draws the circle
  // as an arc of 90 segments.
  exporter.CExport::Circle(0, 0, 1, false);
  EXPECT_EQ(exporter.calls, std::vector<std::string>{"Polyline 91"});
}

TEST(ExportTest, SideFilesLowerCaseOnlyTheFileName) {
  // The extension is matched without regard to case before the suffix replaces it, while the
  // folder keeps its capitals. A name without the extension just gets the suffix.
  EXPECT_EQ(SideFilePath("/Out/Dir.kw2b/Name.KW2B", ".kw2b", "-1.png"), "/Out/Dir.kw2b/name-1.png");
  EXPECT_EQ(SideFilePath("/Out/Model.kw3d", ".kw3d", ".2.kw3d"), "/Out/model.2.kw3d");
  EXPECT_EQ(SideFilePath("/Out/Drawing", ".kw2b", "-1.png"), "/Out/drawing-1.png");
  EXPECT_EQ(SideFilePath("Name.kw2d", ".kw2d", "-3.png"), "name-3.png");
}

TEST(ExportTest, LayerTableHoldsAtMost1023LayersOf63Characters) {
  RecordingExport exporter;
  for (LONG i = 0; i < 1023; ++i) ASSERT_EQ(exporter.AddLayer(u"L", i, 0, true, false), S_OK);
  EXPECT_EQ(exporter.AddLayer(u"L", 1023, 0, true, false), E_FAIL);
  RecordingExport other;
  // An overlong name is cut to 63 characters, and the layer is still added.
  other.AddLayer(std::u16string(70, u'x'), 1, 0, true, false);
  EXPECT_EQ(other.Layers()[0].name.size(), 63u);
}

TEST_F(TempFolderTest, AFullDiskFailsCloseAndLeavesNoTemporaryFile) {
  const std::string temp = Path("tmp");
  std::filesystem::create_directory(temp);
  // TMPDIR must be set before Open for the writer's temporary file to land in this folder. The
  // full disk shows up only in the result of Close.
  setenv("TMPDIR", temp.c_str(), 1);
  CBinaryExport exporter;
  ASSERT_EQ(exporter.Open(FullDiskStream(Path("out.kw2b")), 1), S_OK);
  exporter.WriteHeader(0, 0, 10, 10);
  exporter.Line(0, 0, 1, 1);
  EXPECT_EQ(exporter.Close(), STG_E_MEDIUMFULL);
  EXPECT_TRUE(FolderEntries(temp).empty());
  unsetenv("TMPDIR");
}

TEST_F(TempFolderTest, CloseCopiesLargeStreamsWhole) {
  CBinaryExport exporter;
  ASSERT_EQ(exporter.Open(OutputStream(Path("out.kw2b")), 1), S_OK);
  exporter.WriteHeader(0, 0, 10, 10);
  for (int i = 0; i < 5000; ++i) exporter.Line(i, 0, i, 1);  // 100 000 bytes of lines
  ASSERT_EQ(exporter.Close(), S_OK);
  // The sum is 100060 bytes, 20 for each line, so a copy that stops early changes the size.
  EXPECT_EQ(ReadWholeFile(Path("out.kw2b")).size(), 16u + 4 + 4 + 7 * 4 + 4 + 5000 * 20 + 4);
}

}  // namespace
}  // namespace kw::websave::testing
