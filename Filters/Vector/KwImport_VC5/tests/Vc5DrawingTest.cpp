// The drawing pass on its own, for what depends on files beside the module: shape-font lookup
// and the placing of shape-font and TrueType text.
#include "Filters/Vector/KwImport_VC5/Vc5Drawing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/testing/FakeEngine.h"
#include "Filters/Vector/KwImport_VC5/tests/ShxWriter.h"
#include "Filters/Vector/KwImport_VC5/tests/Vc5Writer.h"
#include "Platform/System/TempFile.h"

namespace {

using kw::testing::FakeVectorBlock;
using kw::vc5::testing::ShapeFont;
using kw::vc5::testing::Vc5File;
using Calls = std::vector<std::string>;

class Events final : public kw::ComObject<Events, kw::ConnectionPointContainer>, public CProxy_IKwFilterEvents {
 public:
  Events() : CProxy_IKwFilterEvents(this) {}
};

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The block's calls for a drawing, with the font places given.
Calls Drawn(const Vc5File& file, const kw::vc5::ShxFontPlaces& places, HRESULT expected = S_OK) {
  const std::vector<BYTE> bytes = file.File();
  kw::ComPtr<IStream> stream;
  EXPECT_EQ(kw::CreateMemoryStream(bytes, &stream), S_OK);
  const kw::ComPtr<FakeVectorBlock> block = kw::MakeComObject<FakeVectorBlock>();
  const kw::ComPtr<Events> events = kw::MakeComObject<Events>();
  kw::vc5::PenUse pens{};
  kw::vc5::Vc5Drawing drawing(stream.Get(), block.Get(), *events, pens, places);
  EXPECT_EQ(drawing.Read(), expected);
  return block->calls;
}

// Only the lines among the calls.
Calls Lines(const Calls& calls) {
  Calls lines;
  for (const std::string& call : calls) {
    if (call.starts_with("AppendLine ")) lines.push_back(call);
  }
  return lines;
}

class ShapeFontText : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts_ = std::move(kw::TempDir::Create().value());
    module_ = std::move(kw::TempDir::Create().value());
    // ROMANS draws "A" upwards, the fallback draws it to the right.
    WriteFile(fonts_.path() + "/romans.shx", ShapeFont(10, {{'A', {0x44}}}));
    WriteFile(module_.path() + "/STANDARD.SHX", ShapeFont(10, {{'A', {0x40}}}));
    std::filesystem::create_directory(fonts_.path() + "/other");
    WriteFile(fonts_.path() + "/other/ROMANS.SHX", ShapeFont(10, {{'A', {0x4C}}}));
  }

  Calls TextLines(const std::string& folder, const std::string& font, const std::string& text, double angle = 0) {
    return Lines(Drawn(Vc5File(1000).ShxText(100.5, 199.5, 10, angle, 0, 1, text, font), {folder, module_.path()}));
  }

  kw::TempDir fonts_, module_;
};

TEST_F(ShapeFontText, FontsComeFromTheFontFolderOrBesideTheModule) {
  const Calls romans = {"AppendLine 100 800 100 804"};
  const Calls fallback = {"AppendLine 100 800 103 800"};  // 4 x 0.85 across
  struct Case {
    std::string folder, font;
    Calls lines;
  };
  const Case cases[] = {
      {fonts_.path(), "ROMANS", romans},        // the file's name differs in case only
      {fonts_.path() + "/", "romans", romans},  // a folder ending in a separator
      {"", "ROMANS", fallback},                 // no font folder set
      {fonts_.path(), "MISSING", fallback},
      {fonts_.path(), "other/ROMANS", fallback},  // names with a path are not looked up
      {fonts_.path(), "../" + fonts_.path().substr(fonts_.path().rfind('/') + 1) + "/romans", fallback},
      {fonts_.path() + "/none", "ROMANS", fallback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextLines(c.folder, c.font, "A"), c.lines) << c.folder << " " << c.font;
  }
  std::filesystem::remove(module_.path() + "/STANDARD.SHX");
  EXPECT_TRUE(TextLines(fonts_.path(), "MISSING", "A").empty());
}

TEST_F(ShapeFontText, TextIsPlacedAtItsPointAndAngle) {
  // Degrees, counter-clockwise in the drawing: 90 turns the glyph's up into the page's right.
  EXPECT_EQ(TextLines(fonts_.path(), "ROMANS", "A", 90), Calls{"AppendLine 100 800 104 800"});
  // "#65" is the one character of code 65.
  EXPECT_EQ(TextLines(fonts_.path(), "ROMANS", "#65"), Calls{"AppendLine 100 800 100 804"});
  EXPECT_EQ(TextLines(fonts_.path(), "ROMANS", "#321"), Calls{"AppendLine 100 800 100 804"});

  // Text records with a shape font take an insert's offset and height but not its angle; shape
  // text records stay where they are.
  const Vc5File file = Vc5File(1000)
                           .Block("LABEL")
                           .Text(110.5, 220.5, 10, 0, 0, 1, "ROMANS", 0, "A")
                           .ShxText(100.5, 199.5, 10, 0, 0, 1, "A", "ROMANS")
                           .ShxText(100.5, 199.5, 10, 0, 0, 0, "A", "ROMANS")
                           .BlockEnd()
                           .Insert("LABEL", 100, 200, 1, 2, 1.0);
  EXPECT_EQ(Lines(Drawn(file, {fonts_.path(), module_.path()})),
            (Calls{"AppendLine 10 959 10 967", "AppendLine 100 800 100 804"}));
}

class TrueTypeText : public ::testing::Test {
 protected:
  // The poly-polygons of a TrueType text at (1000.5, 2000.5), height 100, in a drawing 10000
  // high.
  static Calls Glyphs(const std::string& text, std::uint32_t flags = 0, const char* face = "Liberation Sans") {
    const Calls calls = Drawn(Vc5File(10000).Text(1000.5, 2000.5, 100, 0, 5, 0, face, flags, text), {"", ""});
    Calls glyphs;
    for (const std::string& call : calls) {
      if (call.starts_with("AppendPolyPolygon")) glyphs.push_back(call);
    }
    return glyphs;
  }
};

TEST_F(TrueTypeText, EachGlyphIsOneFilledPolyPolygon) {
  const Calls calls = Drawn(Vc5File(10000).Text(1000.5, 2000.5, 100, 0, 5, 0, "Liberation Sans", 0, "AB"), {"", ""});
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[5], "AppendLineWidth 0");  // the record's width is not used
  EXPECT_TRUE(calls[6].starts_with("AppendPolyPolygon "));
  EXPECT_TRUE(calls[6].ends_with(" 1"));  // filled
  EXPECT_EQ(Glyphs("A B").size(), 2u);    // the space only advances
  EXPECT_TRUE(Glyphs("\t").empty());
  EXPECT_EQ(Glyphs("A\tB\r"), Glyphs("AB"));
}

// The points of an "AppendPolyPolygon k [counts] total [points] filled" call.
std::vector<long> PolygonPoints(const std::string& call) {
  const std::size_t open = call.find('[', call.find(']'));
  std::istringstream numbers(call.substr(open + 1, call.find(']', open) - open - 1));
  std::vector<long> points;
  for (long v = 0; numbers >> v;) points.push_back(v);
  return points;
}

TEST_F(TrueTypeText, LinesGoDownOneAndAHalfHeightsApart) {
  const Calls twoLines = Glyphs("A\nB");
  EXPECT_EQ(Glyphs("A\n\nB"), twoLines);  // an empty line takes no room
  ASSERT_EQ(twoLines.size(), 2u);
  EXPECT_EQ(twoLines[0], Glyphs("A")[0]);
  // The second line starts at the same x, 1.5 x 100 lower.
  std::vector<long> expected = PolygonPoints(Glyphs("B")[0]);
  for (std::size_t i = 1; i < expected.size(); i += 2) expected[i] -= 150;
  EXPECT_EQ(PolygonPoints(twoLines[1]), expected);
}

TEST_F(TrueTypeText, FlagsSelectBoldAndItalic) {
  const Calls regular = Glyphs("R");
  ASSERT_EQ(regular.size(), 1u);
  EXPECT_NE(Glyphs("R", 0x80000000), regular);
  EXPECT_NE(Glyphs("R", 0x20000000), regular);
  EXPECT_NE(Glyphs("R", 0x20000000), Glyphs("R", 0x80000000));
  EXPECT_EQ(Glyphs("R", 0x40000000), regular);
}

}  // namespace
