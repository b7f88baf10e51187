/*
 * Drives CXMLExport against a real file in a temporary folder and compares the finished text with
 * exact expected output. Each test sets state on the exporter, calls WriteHeader, draws, and then
 * reads the result through Finish or Body. Because the comparisons are literal, spacing, quote
 * style, attribute order and line ends are all pinned here, so a change to the writer's formatting
 * shows up as a failure. The last test instead parses the output with libxml2 to check that it is
 * well-formed.
 */
#include "Filters/Vector/KwSave_WebStream/XmlExport.h"
#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"
#include "Filters/Vector/KwSave_WebStream/tests/XmlTest.h"

namespace kw::websave::testing {
namespace {

constexpr std::string_view kHead = "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<kw2d version=\"1.0\">\r\n";

class XmlExportTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, since Path is used on the next line.
    TempFolderTest::SetUp();
    ASSERT_EQ(exporter_.Open(OutputStream(Path("Out.kw2d")), 1), S_OK);
  }
  std::string Finish() {
    // Closing comes before reading because the end tags of the block list and the root are
    // expected in the text. Body calls this too, so a test uses one or the other, once.
    EXPECT_EQ(exporter_.Close(), S_OK);
    return ReadWholeFile(Path("Out.kw2d"));
  }
  // The text written between the header and the end of the block list.
  std::string Body() {
    const std::string text = Finish();
    // 10 is the length of the searched text: 8 characters of tag plus CR and LF.
    const std::size_t from = text.find("<blocks>\r\n") + 10;
    return text.substr(from, text.rfind("</blocks>") - from);
  }
  CXMLExport exporter_;
};

TEST_F(XmlExportTest, WritesTheHeaderWithItsLayers) {
  exporter_.pageName = "Sheet <1>";
  exporter_.scale = 0.5;
  // Layers are added before WriteHeader, which lists them. The colour's red, green and blue bytes
  // 255, 0, 16 come out as #FF0010.
  exporter_.AddLayer(u"A&B", 3, RGB(255, 0, 16), true, true);
  exporter_.AddLayer(u"Say \"hi\"", 4, 0, false, false);
  exporter_.WriteHeader(0, -1.5, 100, 200.125);
  EXPECT_EQ(Finish(), std::string(kHead) +
                          "<header>\r\n<name>Sheet &lt;1&gt;</name>\r\n"
                          "<mediabox x1=\"0.0000\" y1=\"-1.5000\" x2=\"100.0000\" y2=\"200.1250\"/>\r\n"
                          "<scale>0.5000</scale>\r\n<offsetx>0.0000</offsetx>\r\n"
                          "<offsety>0.0000</offsety>\r\n</header>\r\n<layers>\r\n"
                          "<layer index=\"3\" name=\"A&amp;B\" state=\"1\" color=\"#FF0010\"/>\r\n"
                          "<layer index=\"4\" name=\"Say &quot;hi&quot;\" state=\"0\" color=\"#000000\"/>\r\n"
                          "</layers>\r\n<blocks>\r\n</blocks>\r\n</kw2d>\r\n");
}

// Points after the first are written as offsets: (10,0) to (10,5.5) gives "l 0,5.50". Polygons
// keep ls='0' although line style 3 is set, and carry no pen attribute.
TEST_F(XmlExportTest, WritesPathsAndElementsWithTheDrawingState) {
  exporter_.WriteHeader(0, 0, 10, 10);
  const PointD points[] = {{0, 0}, {10, 0}, {10, 5.5}};
  exporter_.SetLineStyle(3);
  exporter_.Polyline(points);
  exporter_.Polygon(points);
  exporter_.SetDrawColor(1, 2, 255);
  exporter_.SetFillColor(255, 255, 255);
  // A negative width is written as 0.00.
  exporter_.SetLineWidth(-1);
  exporter_.SetLineWeight(7);
  // Pen -1 drops the pen attribute, and a weight of 0 further down drops wt.
  exporter_.SetPen(-1);
  exporter_.SetLayer(2);
  exporter_.Line(1, 2.5, 3.125, -0.001);
  exporter_.Circle(5, 6, 7, true);
  exporter_.SetPen(0);
  exporter_.SetLineWeight(0);
  exporter_.Circle(5, 6, 7, false);
  const PointD rings[] = {{0, 0}, {1, 0}, {1, 1}, {5, 5}, {6, 5.25}};
  // The counts split the five points into rings of 3 and 2, each restarting with an absolute M.
  const LONG counts[] = {3, 2};
  exporter_.PolyPolygon(rings, counts);
  // Neither text call adds anything to the body, nor does SetTransparency.
  exporter_.Text(1, 1, u"left out");
  exporter_.TextElement(1, 1, 2, 2, 0, u"left out");
  exporter_.SetTransparency(3);
  EXPECT_EQ(Body(),
            "<path d=\"M 0.00,0.00 l 10,0  l 0,5.50 \" fs='0' ls='3' lc=\"#000000\" lw='0.00' "
            "pen='0' la='0'/>\r\n"
            "<path d=\"M 0,0 l 10,0 l 0,5.50\" fs='1' ls='0' lc=\"#000000\" fc=\"#000000\" "
            "lw='0.00' la='0'/>\r\n"
            "<line x1=\"1.00\" y1=\"2.50\" x2=\"3.12\" y2=\"-0.00\" ls='3' lc=\"#0102FF\" "
            "lw='0.00' wt='7' la='2'/>\r\n"
            "<circle cx=\"5.00\" cy=\"6.00\" r=\"7.00\"  fs='1' fc=\"#FFFFFF\" ls='3' "
            "lc=\"#0102FF\" lw='0.00' wt='7' la='2'/>\r\n"
            "<circle cx=\"5.00\" cy=\"6.00\" r=\"7.00\"  fs='0' ls='3' lc=\"#0102FF\" lw='0.00' "
            "pen='0' la='2'/>\r\n"
            "<path d=\"M 0,0 l 1,0 l 0,1 M 5,5 l 1,0.25\" fs='1' ls='0' lc=\"#0102FF\" "
            "fc=\"#FFFFFF\" lw='0.00' la='2'/>\r\n");
}

TEST_F(XmlExportTest, BlocksListTheirAttributesByName) {
  exporter_.WriteHeader(0, 0, 10, 10);
  exporter_.BeginBlock(u"Empty", 128);
  exporter_.EndBlock();
  exporter_.BeginBlock(u"<Title>", 0);
  // Added as b then a, but expected as a then b.
  exporter_.AddAttribute(u"b", u"x\"y");
  exporter_.AddAttribute(u"a", u"1 & 2");
  exporter_.EndBlock();
  // No block is open here, so this extra call must write nothing.
  exporter_.EndBlock();
  EXPECT_EQ(Body(),
            "<block name=\"Empty\" id='0'>\r\n</block>\r\n"
            "<block name=\"&lt;Title&gt;\" id='1'>\r\n<attributes>\r\n"
            "<attribute name=\"a\" value=\"1 &amp; 2\"/>\r\n"
            "<attribute name=\"b\" value=\"x&quot;y\"/>\r\n</attributes>\r\n</block>\r\n");
}

TEST_F(XmlExportTest, ImagesUpTo1024SquaredAreEmbedded) {
  exporter_.WriteHeader(0, 0, 10, 10);
  const auto white = [](LONG, LONG) { return 1u; };
  exporter_.Image(1, 2, 3, 4, MakeDib(1024, 1024, 1, {}, white));
  // One column past the limit sends the image to its own PNG file, with only an href in the XML.
  exporter_.Image(1, 2, 3, 4, MakeDib(1025, 1024, 1, {}, white));
  const std::string body = Body();
  const std::string embedded =
      "<image x1='1.00' y1='2.00' x2='3.00' y2='4.00' type=\"png\" encoding=\"base64\">\n"
      "<![CDATA[data:image/png;base64,";
  ASSERT_TRUE(body.starts_with(embedded));
  EXPECT_TRUE(
      body.ends_with("]]></image>\r\n<image x1='1.00' y1='2.00' x2='3.00' y2='4.00' type=\"png\" "
                     "href=\"out-1.png\"/>\r\n"));
  EXPECT_EQ(ReadPng(ReadWholeFile(Path("out-1.png"))).width, 1025u);
}

TEST_F(XmlExportTest, AMultiPageDocumentIsWellFormed) {
  exporter_.pageName = "One & <two>";
  exporter_.AddLayer(u"L\"1\"", 1, 0, true, false);
  exporter_.WriteHeader(0, 0, 10, 10);
  exporter_.BeginBlock(u"a<b", 128);
  exporter_.Line(0, 0, 1, 1);
  // XML 1.0 forbids the character U+0001 even when escaped, so it has to be dropped.
  exporter_.AddAttribute(u"k'", u"v\x01");
  exporter_.WriteHeader(0, 0, 20, 20);  // the open block and block list end first
  exporter_.BeginBlock(u"second", 128);
  exporter_.Line(0, 0, 2, 2);
  // The second block is still open, so closing the exporter must end it.
  const std::string text = Finish();
  EXPECT_EQ(ParsedRootName(text), "kw2d");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\x01'), 0);
}

}  // namespace
}  // namespace kw::websave::testing
