/*
 * Tests the two 3D writers and the navigator text they share. A fake part tree feeds the
 * navigator, and the exporters are driven directly: open, set the options, write the header, then
 * begin, fill and end each part, and close. The output is compared with a stream or text built by
 * hand. The binary writer puts the navigator in a file beside the stream, the XML writer puts it
 * in its header. The last test follows how XML parts spread over several files once a size limit
 * is passed.
 */
#include <map>

#include "Filters/Vector/KwSave_WebStream/BinaryExport3D.h"
#include "Filters/Vector/KwSave_WebStream/XmlExport3D.h"
#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"
#include "Filters/Vector/KwSave_WebStream/tests/XmlTest.h"

namespace kw::websave::testing {
namespace {

// A part tree: node -> children, node -> part, part -> name, path and state.
class FakeNavigator final : public NavigatorSource {
 public:
  struct Part {
    std::u16string name;
    std::u16string path;
    LONG state;
  };
  std::vector<Part> parts;
  std::map<LONG, std::vector<LONG>> children;
  std::map<LONG, LONG> nodeParts;

  HRESULT GetPartCount(LONG* count) override {
    *count = static_cast<LONG>(parts.size());
    return S_OK;
  }
  HRESULT GetPartInfo(LONG part, std::u16string* name, std::u16string* path, LONG* state) override {
    // Part numbers index the vector, so anything outside it is refused before the outputs are
    // touched.
    if (part < 0 || part >= static_cast<LONG>(parts.size())) return E_INVALIDARG;
    *name = parts[part].name;
    *path = parts[part].path;
    *state = parts[part].state;
    return S_OK;
  }
  // Looking up an unknown node adds an empty list for it, so such a node simply has no children.
  HRESULT GetNodeChildCount(LONG node, LONG* count) override {
    *count = static_cast<LONG>(children[node].size());
    return S_OK;
  }
  // The position must be below the count reported for the node; at() throws for anything else.
  HRESULT GetNodeChild(LONG node, LONG position, LONG* child) override {
    *child = children[node].at(static_cast<std::size_t>(position));
    return S_OK;
  }
  // A node that is missing from the map has no part. The failure code is how the tree writer
  // learns to leave it out.
  HRESULT GetNodePart(LONG node, LONG* part) override {
    const auto found = nodeParts.find(node);
    if (found == nodeParts.end()) return E_FAIL;
    *part = found->second;
    return S_OK;
  }
};

std::shared_ptr<FakeNavigator> PumpAssembly() {
  auto navigator = std::make_shared<FakeNavigator>();
  // The second part has a path but no name, to show where the file name steps in.
  navigator->parts = {{u"Assembly", u"", 1}, {u"", u"C:\\models\\pump.ifc", 0}, {u"A&B", u"", 1}};
  navigator->children = {{0, {1}}, {1, {2, 3, 4}}, {2, {}}, {3, {}}, {4, {1}}};
  navigator->nodeParts = {{1, 0}, {2, 1}, {3, 2}, {4, 2}};  // node 4 leads back to node 1
  return navigator;
}

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" standalone=\"no\"?>\r\n";

TEST(NavigatorTest, WritesTheListOrTheTreeOfParts) {
  const auto navigator = PumpAssembly();
  // The flat list goes by part number and keeps an empty name empty. The tree below goes by node,
  // so part 2 appears twice there, and it fills the empty name with the file name from the path.
  EXPECT_EQ(NavigatorEntries(navigator.get(), false),
            "<partref name=\"Assembly\" index='0' state='1' />\r\n"
            "<partref name=\"\" index='1' state='0' />\r\n"
            "<partref name=\"A&amp;B\" index='2' state='1' />\r\n");
  // Node 4 is listed once, without its way back to node 1.
  EXPECT_EQ(NavigatorEntries(navigator.get(), true),
            "<partref name=\"Assembly\" index='0' state='1'>\r\n"
            "<partref name=\"pump.ifc\" index='1' state='0' />\r\n"
            "<partref name=\"A&amp;B\" index='2' state='1' />\r\n"
            "<partref name=\"A&amp;B\" index='2' state='1'>\r\n"
            "</partref>\r\n"
            "</partref>\r\n");
  navigator->nodeParts.erase(1);  // a node without a part is left out with its children
  EXPECT_EQ(NavigatorEntries(navigator.get(), true), "");
  EXPECT_EQ(NavigatorEntries(nullptr, true), "");
}

TEST_F(TempFolderTest, BinaryStream3DWritesPartsAndTheNavigatorFile) {
  CBinaryExport3D exporter;
  ASSERT_EQ(exporter.Open(OutputStream(Path("Model.kw3b")), 1), S_OK);
  // Set before the header is written, because the scale is the last single in it.
  exporter.scale = 2;
  exporter.navigator = PumpAssembly();
  ASSERT_EQ(exporter.WriteHeader3D(-1, -2, -3, 1, 2, 3), S_OK);
  exporter.BeginPart(u"Pump", true, false, RGB(1, 2, 3));
  exporter.SetDrawColor(10, 20, 30);
  // Setting the same colour again writes nothing: the expected stream has one colour record here.
  exporter.SetDrawColor(10, 20, 30);
  exporter.Line3D(0, 0, 0, 1, 1, 1);
  exporter.Triangle({{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}, {});
  std::vector<float> vertices(30);
  // Ten vertices, where vertex i is (3i, 3i + 1, 3i + 2), so each coordinate in the stream tells
  // which vertex it came from.
  for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<float>(i);
  exporter.TriangleBatch(9, vertices.data(), nullptr);
  // The tenth vertex does not complete a triangle and is dropped, so this batch equals the one of
  // nine.
  exporter.TriangleBatch(10, vertices.data(), nullptr);
  exporter.TriangleStripBatch(5, vertices.data(), nullptr);
  // Two vertices make no triangle, and no record is written for them.
  exporter.TriangleStripBatch(2, vertices.data(), nullptr);
  // Added as Zeta, Alpha but expected as Alpha, Zeta: attributes come out sorted by name when the
  // part ends.
  exporter.AddAttribute(u"Zeta", u"1");
  exporter.AddAttribute(u"Alpha", u"2");
  exporter.SetBIMType(42);
  exporter.EndPart();
  exporter.BeginPart(u"Empty", false, true, 0);
  // The colour is the one set last in the part before, yet it is written again, so each part can
  // be read without the earlier ones.
  exporter.SetDrawColor(10, 20, 30);
  exporter.EndPart();
  ASSERT_EQ(exporter.Close(), S_OK);

  Bytes expected;
  expected.Raw(std::string_view("KWWEB.STREAM.3D\0", 16)).I32(1).I32(0);
  for (float v : {-1.f, -2.f, -3.f, 1.f, 2.f, 3.f, 2.f}) expected.F32(v);
  expected.I32(0x1000).I32(0).I32(0).I32(1).I32(0).I32(0x010203).Text16(u"Pump");
  expected.I32(74).I32(0x0A141E);
  expected.I32(33).F32(0).F32(0).F32(0).F32(1).F32(1).F32(1);
  expected.I32(9).I32(1);
  for (int v = 1; v <= 9; ++v) expected.F32(static_cast<float>(v));
  auto vertex = [&](int i) { expected.F32(3.f * i).F32(3.f * i + 1).F32(3.f * i + 2); };
  for (int batch = 0; batch < 2; ++batch) {  // 9 and 10 vertices: three triangles each
    expected.I32(9).I32(3);
    for (int i = 0; i < 9; ++i) vertex(i);
  }
  expected.I32(9).I32(3);
  // Five strip vertices give three triangles. The first and third swap their last two corners, 0 2
  // 1 and 2 4 3, so that all three keep the same winding.
  for (int i : {0, 2, 1, 1, 2, 3, 2, 4, 3}) vertex(i);
  expected.I32(10).Text16(u"Alpha").Text16(u"2").I32(10).Text16(u"Zeta").Text16(u"1");
  expected.I32(75).I32(42).I32(0x3000);
  expected.I32(0x1000).I32(1).I32(0).I32(0).I32(1).I32(0).Text16(u"Empty");
  expected.I32(74).I32(0x0A141E).I32(0x3000).I32(0x8000);
  EXPECT_EQ(ReadWholeFile(Path("Model.kw3b")), expected.str());

  const std::string navigatorFile = ReadWholeFile(Path("navigator.xml"));
  // The tree option was left alone, so the file holds the flat list.
  EXPECT_EQ(navigatorFile, std::string(kXmlDeclaration) + "<navigator>\r\n" +
                               NavigatorEntries(exporter.navigator.get(), false) + "</navigator>\r\n");
  EXPECT_EQ(ParsedRootName(navigatorFile), "navigator");
}

TEST_F(TempFolderTest, BinaryStream3DWithoutSourceWritesAnEmptyNavigator) {
  CBinaryExport3D exporter;
  ASSERT_EQ(exporter.Open(OutputStream(Path("m.kw3b")), 1), S_OK);
  // Even with the tree asked for, a missing source gives the bare navigator element, and the file
  // is still written.
  exporter.navigatorTree = true;
  ASSERT_EQ(exporter.WriteHeader3D(0, 0, 0, 1, 1, 1), S_OK);
  ASSERT_EQ(exporter.Close(), S_OK);
  EXPECT_EQ(ReadWholeFile(Path("navigator.xml")), std::string(kXmlDeclaration) + "<navigator>\r\n</navigator>\r\n");
}

std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class XmlExport3DTest : public TempFolderTest {
 protected:
  // An empty part.
  static void WritePart(CExport& exporter, const char16_t* name) {
    // The part has no content, so its size in the file is fixed apart from the name and the id.
    // The split test relies on this.
    exporter.BeginPart(name, true, false, RGB(255, 0, 0));
    exporter.EndPart();
  }
};

TEST_F(XmlExport3DTest, WritesHeaderPartsTrianglesAndAttributes) {
  CXMLExport3D exporter;
  ASSERT_EQ(exporter.Open(OutputStream(Path("Model.kw3d")), 1), S_OK);
  exporter.pageName = "Model";
  exporter.navigatorTree = true;
  exporter.navigator = PumpAssembly();
  exporter.WriteHeader3D(0, 0, 0, 1, 2.5, 3);
  exporter.BeginPart(u"A&B", true, false, RGB(255, 128, 1));
  exporter.SetDrawColor(1, 2, 3);
  // Unlike the binary writer, the XML writer repeats the colour element when the same colour is
  // set twice.
  exporter.SetDrawColor(1, 2, 3);
  // Coordinates have three decimals, but whole values drop them: 0.5 gives 0.500, -2 stays -2 and
  // 1.0005 comes out as 1.
  exporter.Triangle({{{1, 0.5, -2}, {0, 0, 0}, {1.0005, 2, 3}}}, {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}});
  // The line leaves no element in the expected text.
  exporter.Line3D(0, 0, 0, 1, 1, 1);
  // The names arrive as b<, a and are written in sorted order, with markup characters escaped in
  // both names and values.
  exporter.AddAttribute(u"b<", u"2");
  exporter.AddAttribute(u"a", u"x&y");
  exporter.EndPart();
  ASSERT_EQ(exporter.Close(), S_OK);
  const std::string text = ReadWholeFile(Path("Model.kw3d"));
  EXPECT_EQ(text, std::string(kXmlDeclaration) +
                      "<kw3d version=\"1.0\">\r\n<header>\r\n<name>Model</name>\r\n"
                      "<mediabox x1=\"0.0000\" y1=\"0.0000\" z1=\"0.0000\" x2=\"1.0000\" y2=\"2.5000\" "
                      "z2=\"3.0000\"/>\r\n<navigator>\r\n" +
                      NavigatorEntries(exporter.navigator.get(), true) +
                      "</navigator>\r\n</header>\r\n<parts>\r\n"
                      "<part name=\"A&amp;B\" visible='1' transparent='0' defaultcolor=\"#FF8001\" id='0'>\r\n"
                      "<face-attr color=\"#010203\" />\r\n<face-attr color=\"#010203\" />\r\n"
                      "<t x1='1' y1='0.500' z1='-2' nx1='0' ny1='0' nz1='1' x2='0' y2='0' z2='0' nx2='0' "
                      "ny2='0' nz2='1' x3='1' y3='2' z3='3' nx3='0' ny3='0' nz3='1'/>\r\n"
                      "<attributes>\r\n<attribute name=\"a\" value=\"x&amp;y\"/>\r\n"
                      "<attribute name=\"b&lt;\" value=\"2\"/>\r\n</attributes>\r\n</part>\r\n"
                      "</parts>\r\n</kw3d>\r\n");
  EXPECT_EQ(ParsedRootName(text), "kw3d");
}

TEST_F(XmlExport3DTest, PartsMoveToNumberedSideFilesPastTheSplitSize) {
  // Measure the main file up to the end of the first part, then split exactly there.
  std::uint64_t firstPartEnd = 0;
  {
    CXMLExport3D probe;
    ASSERT_EQ(probe.Open(OutputStream(Path("probe.kw3d")), 1), S_OK);
    probe.WriteHeader3D(0, 0, 0, 1, 1, 1);
    WritePart(probe, u"P");
    ASSERT_EQ(probe.Close(), S_OK);
    // Taking away the closing tags leaves the size reached at the end of the first part. It
    // matches the later runs because they use the same header and the same part.
    firstPartEnd = ReadWholeFile(Path("probe.kw3d")).size() - std::string_view("</parts>\r\n</kw3d>\r\n").size();
    std::filesystem::remove(Path("probe.kw3d"));
  }
  struct Case {
    std::uint64_t splitSize;
    long partsInMain;
    std::vector<std::string> files;
  };
  // With the first limit, part 1 ends exactly on it and part 2 goes past it, so parts 3 and 4 go
  // to the side file. With a limit of 1 each part ends past it: the four parts fill the main file
  // and side files 2 to 4, and the last split opens an empty fifth.
  const Case cases[] = {
      // At exactly the split size the main file keeps going; one byte more moves on.
      {firstPartEnd, 2, {"Model.kw3d", "model.2.kw3d"}},
      // Three empty parts pass the split size again in the side file: the last split leaves an
      // empty side file.
      {firstPartEnd - 1, 1, {"Model.kw3d", "model.2.kw3d", "model.3.kw3d"}},
      {1, 1, {"Model.kw3d", "model.2.kw3d", "model.3.kw3d", "model.4.kw3d", "model.5.kw3d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.splitSize);
    const std::string folder = Path(std::to_string(c.splitSize));
    std::filesystem::create_directory(folder);
    CXMLExport3D exporter(c.splitSize);
    ASSERT_EQ(exporter.Open(OutputStream(folder + "/Model.kw3d"), 1), S_OK);
    exporter.WriteHeader3D(0, 0, 0, 1, 1, 1);
    for (int i = 0; i < 4; ++i) WritePart(exporter, u"P");
    ASSERT_EQ(exporter.Close(), S_OK);
    // Stops here when the names differ, since the loop below opens the expected files.
    ASSERT_EQ(FolderEntries(folder), c.files);
    long parts = 0;
    for (const std::string& file : c.files) {
      const std::string text = ReadWholeFile(folder + "/" + file);
      // Each file has to be a complete document of its own, the side file without parts included.
      EXPECT_EQ(ParsedRootName(text), "kw3d") << file;
      // The blank in the search text keeps the enclosing <parts> element out of the count.
      const long count = static_cast<long>(Occurrences(text, "<part "));
      if (file == "Model.kw3d") {
        EXPECT_EQ(count, c.partsInMain);
      } else {
        EXPECT_TRUE(text.starts_with(std::string(kXmlDeclaration) + "<kw3d version=\"1.0\">\r\n<parts>\r\n"));
      }
      parts += count;
    }
    // Over all files no part is lost or written twice.
    EXPECT_EQ(parts, 4);
  }
}

}  // namespace
}  // namespace kw::websave::testing
