// Saves as users meet them: documents the engine opens through the import filters of the catalog,
// or builds from its blocks, written by kwdoc and the engine's SaveDocument through the registered
// save filter, and read back by the layouts of the streams.
#include <cstring>
#include <fstream>

#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"
#include "Filters/Vector/KwSave_WebStream/tests/XmlTest.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/Registry/Activation.h"
#include "Platform/System/Process.h"
#include "Platform/System/Utf.h"

namespace kw::websave::testing {
namespace {

// The length is given because the magic ends in a NUL: 15 characters and the NUL make 16 bytes.
// Built from the literal alone, the view would stop before the NUL.
constexpr std::string_view kMagic2D("KWWEB.STREAM.2D\0", 16);
constexpr std::string_view kMagic3D("KWWEB.STREAM.3D\0", 16);

// The page header of a 2D binary stream without layers, in singles.
Bytes PageHeader2D(float x2, float y2) {
  Bytes header;
  header.I32(0).F32(0).F32(0).F32(x2).F32(y2).F32(1).F32(0).F32(0).I32(0);
  return header;
}

// Gives each test a registry of its own in the temporary folder and registers the engine, the save
// filter and the import filters there. Class ids and format names are then resolved from these
// modules.
class EngineSaveTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Set before the modules register, since DllRegisterServer has to write to this registry.
    // KW_HOME must already be in the environment, because a null pointer cannot initialise a
    // std::string.
    setenv("KW_REGISTRY", Path("registry").c_str(), 1);
    const std::string home = std::getenv("KW_HOME");
    for (const std::string& module :
         {home + "/KwEngine.so", home + "/KwSave_WebStream.so", home + "/KwImport_TGA.so", home + "/KwImport_Image.so",
          home + "/KwImport_SLD.so", home + "/KwImport_PDF.so", std::string(KW_ENGINE_TEST_FILTER)})
      ASSERT_EQ(kw::testing::CallModuleEntry(module, "DllRegisterServer"), S_OK) << module;
  }
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise still name this test's folder
    // in later tests.
    unsetenv("KW_REGISTRY");
    TempFolderTest::TearDown();
  }

  // Runs kwdoc save; the error output when it fails.
  std::string KwdocSave(const std::string& file, const std::string& format, const std::string& output) {
    RunOptions options;
    options.argv = {std::string(std::getenv("KW_HOME")) + "/kwdoc", "save", file, "--format", format, "-o", output};
    options.error = StdStream::File(Path("stderr"));
    options.timeoutMs = 60000;
    const Result<RunResult> run = RunProgram(options);
    if (!run.ok()) return "kwdoc does not start";
    // A program that did not exit by itself, for example one stopped at the 60-second limit,
    // counts as failed before its exit code is looked at. Success is the empty string, so callers
    // compare with \"\" and a mismatch prints the reason.
    if (!run->exited || run->exitCode != 0) return "kwdoc failed: " + ReadWholeFile(Path("stderr"));
    return {};
  }

  std::string WriteFile(const std::string& name, std::string_view bytes) {
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the caller hands its path to another program. Binary mode keeps the bytes as given.
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
};

TEST_F(EngineSaveTest, KwdocSavesATgaPictureInBothTwoDFormats) {
  const std::string& convert = kw::testing::ConvertTool();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  // The rectangle includes both corners, so columns 5 to 20 and rows 10 to 19 are red. Of the
  // pixels tested below, (10, 15) lies inside it, while (0, 0) and (10, 25) lie outside.
  ASSERT_EQ(kw::testing::RunTool({convert, "-size", "40x30", "xc:#336699", "-fill", "#FF0000", "-draw",
                                  "rectangle 5,10 20,19", Path("Pic.tga")}),
            "");
  ASSERT_EQ(KwdocSave(Path("Pic.tga"), "Corvane 2D Binary", Path("Pic.kw2b")), "");
  ASSERT_EQ(KwdocSave(Path("Pic.tga"), "Corvane 2D XML", Path("Pic.kw2d")), "");

  // The reader moves forward with each call, so the checks follow the layout and cannot be
  // reordered: magic, page kind, page header, block, image, end marks.
  Reader stream(ReadWholeFile(Path("Pic.kw2b")));
  ASSERT_EQ(stream.Raw(16), kMagic2D);
  EXPECT_EQ(stream.I32(), 3);
  EXPECT_EQ(stream.Raw(36), PageHeader2D(40, 30).str());
  // A block starts with its code, index, flags and name. The picture inside is record 7: four
  // singles for the rectangle, then the length of the URI and the URI itself.
  EXPECT_EQ(stream.I32(), 0x1000);
  EXPECT_EQ(stream.I32(), 0);
  EXPECT_EQ(stream.I32(), 128);
  EXPECT_EQ(stream.Text16(), u"Block 0");
  EXPECT_EQ(stream.I32(), 7);
  EXPECT_EQ(Bytes().F32(0).F32(0).F32(40).F32(30).str(), stream.Raw(16));
  const std::string uri = stream.Raw(static_cast<std::size_t>(stream.I32()));
  ASSERT_TRUE(uri.starts_with("data:image/png;base64,"));
  // 22 is the length of the prefix checked just above; the rest is the base64 text of the PNG.
  const PngInfo png = ReadPng(DecodeBase64(uri.substr(22)));
  EXPECT_EQ(std::make_pair(png.width, png.height), std::make_pair(40u, 30u));
  EXPECT_EQ(png.Pixel(0, 0), 0x336699FFu);
  EXPECT_EQ(png.Pixel(10, 15), 0xFF0000FFu);
  EXPECT_EQ(png.Pixel(10, 25), 0x336699FFu);
  EXPECT_EQ(stream.I32(), 0x3000);
  EXPECT_EQ(stream.I32(), 0x8000);
  // Nothing may follow the end-of-stream code.
  EXPECT_EQ(stream.Left(), 0u);

  const std::string xml = ReadWholeFile(Path("Pic.kw2d"));
  EXPECT_EQ(ParsedRootName(xml), "kw2d");
  EXPECT_NE(xml.find("<mediabox x1=\"0.0000\" y1=\"0.0000\" x2=\"40.0000\" y2=\"30.0000\"/>"), std::string::npos);
  // 7 skips \"base64,\" itself. The data runs up to the closing ]]>, which cannot occur in base64
  // text.
  const std::size_t data = xml.find("base64,") + 7;
  EXPECT_EQ(ReadPng(DecodeBase64(xml.substr(data, xml.find("]]>") - data))).Pixel(10, 15), 0xFF0000FFu);
}

TEST_F(EngineSaveTest, APictureWhoseFourthByteIsUnusedIsSavedOpaqueAndRealAlphaIsKept) {
  const std::string& convert = kw::testing::ConvertTool();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  struct Case {
    const char* file;
    const char* colour;      // ImageMagick's, with alpha
    std::uint32_t embedded;  // the PNG's pixel, red green blue alpha
  };
  // A 32-bit TGA without an extension area leaves its alpha at 0 everywhere: unused. A PNG's alpha
  // is the picture's own.
  const Case cases[] = {{"Unused.tga", "#33669900", 0x336699FFu}, {"Half.png", "#33669980", 0x33669980u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(kw::testing::RunTool({convert, "-size", "40x30", std::string("xc:") + c.colour, Path(c.file)}), "");
    ASSERT_EQ(KwdocSave(Path(c.file), "Corvane 2D Binary", Path("Alpha.kw2b")), "");
    const std::string binary = ReadWholeFile(Path("Alpha.kw2b"));
    const std::size_t data = binary.find("data:image/png;base64,");
    ASSERT_NE(data, std::string::npos);
    // The four bytes before the URI hold its length. They are needed because binary records follow
    // the text directly, with no terminator to search for.
    Reader length(binary.substr(data - 4, 4));
    const std::string uri = binary.substr(data, static_cast<std::size_t>(length.I32()));
    EXPECT_EQ(ReadPng(DecodeBase64(uri.substr(22))).Pixel(20, 15), c.embedded);
  }
}

TEST_F(EngineSaveTest, KwdocSavesAPdfPageInBothTwoDFormats) {
  const std::string gs = kw::testing::FindTool({"gs"});
  if (gs.empty()) GTEST_SKIP() << "Ghostscript is not installed";
  // Two inches by one, the left half blue.
  WriteFile("Page.ps",
            "%!PS\n<< /PageSize [144 72] >> setpagedevice\n0 0 1 setrgbcolor 0 0 72 72 rectfill\n"
            "showpage\n");
  ASSERT_EQ(kw::testing::RunTool({gs, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                  "-sOutputFile=" + Path("Page.pdf"), Path("Page.ps")}),
            "");
  ASSERT_EQ(KwdocSave(Path("Page.pdf"), "Corvane 2D Binary", Path("Page.kw2b")), "");
  ASSERT_EQ(KwdocSave(Path("Page.pdf"), "Corvane 2D XML", Path("Page.kw2d")), "");

  // The page is handed over as its picture at 150 dpi in engine units of 1/600 inch.
  auto expectPicture = [](std::string_view base64) {
    const PngInfo png = ReadPng(DecodeBase64(base64));
    EXPECT_EQ(std::make_pair(png.width, png.height), std::make_pair(300u, 150u));
    EXPECT_EQ(png.Pixel(75, 75), 0x0000FFFFu);
    EXPECT_EQ(png.Pixel(225, 75), 0xFFFFFFFFu);
  };
  const std::string binary = ReadWholeFile(Path("Page.kw2b"));
  Reader stream(binary);
  ASSERT_EQ(stream.Raw(16), kMagic2D);
  EXPECT_EQ(stream.I32(), 3);
  // 144 by 72 points are 2 by 1 inches, so 1200 by 600 units; at 150 dpi the same page is 300 by
  // 150 pixels.
  EXPECT_EQ(stream.Raw(36), PageHeader2D(1200, 600).str());
  const std::size_t uri = binary.find("data:image/png;base64,");
  ASSERT_NE(uri, std::string::npos);
  // The stored length counts the 22 characters of the prefix too, so the base64 part is that much
  // shorter.
  const std::size_t length = Reader(binary.substr(uri - 4, 4)).I32();
  expectPicture(binary.substr(uri + 22, length - 22));

  const std::string xml = ReadWholeFile(Path("Page.kw2d"));
  EXPECT_EQ(ParsedRootName(xml), "kw2d");
  const std::size_t image = xml.find("<image x1='0.00' y1='0.00' x2='1200.00' y2='600.00'");
  ASSERT_NE(image, std::string::npos) << xml;
  const std::size_t data = xml.find("base64,", image) + 7;
  expectPicture(xml.substr(data, xml.find("]]>", data) - data));
}

// A slide with a red line and a red solid fill, as the format lays it out.
std::string Slide() {
  Bytes slide;
  // 17 bytes: 13 letters and blanks, CR, LF, 0x1A and a NUL. The explicit length keeps the NUL.
  slide.Raw(std::string_view("AutoCAD Slide\r\n\x1a\0", 17));
  // Level 2, a screen of 1024 by 768 square dots (aspect 4:3 times 10^7), then the hardware fill
  // and test words.
  slide.Raw(std::string_view("\x56\x02\x00\x04\x00\x03\x55\x73\xCB\x00\x05\x06\x34\x12", 14));
  // Appends the low two bytes of the value, low byte first on a little-endian machine: 0xFD00
  // becomes 00 FD, and -1 becomes FF FF.
  auto word = [&](int value) { slide.Raw({reinterpret_cast<const char*>(&value), 2}); };
  slide.Raw("\x01\xFF");  // colour 1: red
  // A vector is four plain words, here from (0, 0) to (1000, 700).
  for (int value : {0, 0, 1000, 700}) word(value);
  // A solid fill comes in groups of three words led by 0xFD00: the opening group with the vertex
  // count 3, one group for each vertex, and a closing group. The vertices are (100, 100), (500,
  // 100) and (300, 400).
  for (int value : {0xFD00, 3, -1, 0xFD00, 100, 100, 0xFD00, 500, 100, 0xFD00, 300, 400, 0xFD00, 0, -1}) word(value);
  // The word 0xFC00 ends the slide. Its low byte is zero, so the length has to be given here as
  // well.
  slide.Raw(std::string_view("\x00\xFC", 2));
  return slide.str();
}

TEST_F(EngineSaveTest, KwdocSavesASlideInBothTwoDFormats) {
  const std::string file = WriteFile("Plan.sld", Slide());
  ASSERT_EQ(KwdocSave(file, "Corvane 2D Binary", Path("Plan.kw2b")), "");
  ASSERT_EQ(KwdocSave(file, "corvane 2d xml", Path("Plan.kw2d")), "");  // any case

  // The slide gives known numbers throughout, so the binary stream is compared byte for byte
  // instead of being read back. Colours are packed with red in the high byte, which makes red
  // 0xFF0000.
  Bytes expected;
  expected.Raw(kMagic2D).I32(3).Raw(PageHeader2D(1000, 700).str());
  expected.I32(0x1000).I32(0).I32(128).Text16(u"Block 0");
  expected.I32(64).I32(0xFF0000).I32(65).I32(0xFF0000);  // a colour record sets both
  expected.I32(1).F32(0).F32(0).F32(1000).F32(700);
  // The first 3 is the code of a filled polygon, the second its number of points.
  expected.I32(3).I32(3).F32(100).F32(100).F32(500).F32(100).F32(300).F32(400);
  expected.I32(0x3000).I32(0x8000);
  EXPECT_EQ(ReadWholeFile(Path("Plan.kw2b")), expected.str());

  const std::string xml = ReadWholeFile(Path("Plan.kw2d"));
  EXPECT_EQ(ParsedRootName(xml), "kw2d");
  // The path starts at an absolute point and goes on with relative steps: 500 - 100 = 400 across,
  // then 300 - 500 = -200 and 400 - 100 = 300. The closing edge is not written as a step.
  EXPECT_NE(xml.find("<path d=\"M 100,100 l 400,0 l -200,300\" fs='1'"), std::string::npos) << xml;
}

TEST_F(EngineSaveTest, KwdocSavesA3DDocumentWithItsNavigator) {
  const std::string file = WriteFile("Model.kta", "KWTESTDOC alpha\ndoctype 4\nassembly\n");
  // Each format gets its own folder because the binary save puts navigator.xml beside its output.
  // Sharing one would hide whether the XML save leaves a file of its own, which the last check
  // rules out.
  std::filesystem::create_directory(Path("bin"));
  std::filesystem::create_directory(Path("xml"));
  ASSERT_EQ(KwdocSave(file, "Corvane 3D Binary", Path("bin/Model.kw3b")), "");
  ASSERT_EQ(KwdocSave(file, "Corvane 3D XML", Path("xml/Model.kw3d")), "");

  // The second part has no name of its own, as its record below shows, so the tree lists it by a
  // file name instead. The third is hidden, hence state 0, and its ampersand is escaped.
  const std::string tree =
      "<partref name=\"Pump\" index='0' state='1'>\r\n"
      "<partref name=\"bolt.ifc\" index='1' state='1' />\r\n"
      "</partref>\r\n"
      "<partref name=\"A&amp;B\" index='2' state='0' />\r\n";
  EXPECT_EQ(ReadWholeFile(Path("bin/navigator.xml")),
            "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<navigator>\r\n" + tree + "</navigator>\r\n");

  Reader stream(ReadWholeFile(Path("bin/Model.kw3b")));
  ASSERT_EQ(stream.Raw(16), kMagic3D);
  // The bounds of what is shown: the hidden part does not count.
  EXPECT_EQ(Bytes().I32(1).I32(0).F32(0).F32(0).F32(1).F32(10).F32(10).F32(2).F32(1).str(), stream.Raw(36));
  struct Part {
    std::u16string name;
    std::int32_t visible, transparent, color;
    float z;
  };
  const Part parts[] = {{u"Pump", 1, 0, 0x0000FF, 1}, {u"", 1, 0, 0x00FF00, 2}, {u"A&B", 0, 1, 0xFF0000, 3}};
  for (std::int32_t i = 0; i < 3; ++i) {
    const Part& part = parts[i];
    Bytes record;
    // A part record holds its code, the running index, a zero, the visible and transparent flags,
    // the default colour and the name.
    record.I32(0x1000).I32(i).I32(0).I32(part.visible).I32(part.transparent).I32(part.color).Text16(part.name);
    // Code 74 sets the draw colour. Code 9 is a batch of triangles, here one, given by nine
    // singles.
    record.I32(74).I32(part.color).I32(9).I32(1);
    for (float v : {0.f, 0.f, part.z, 10.f, 0.f, part.z, 0.f, 10.f, part.z}) record.F32(v);
    if (i == 1) record.I32(10).Text16(u"Material").Text16(u"Steel").I32(75).I32(7);
    record.I32(0x3000);
    // Reading as many bytes as the expected record has keeps the comparison to one part, so the
    // message names the first part that differs.
    EXPECT_EQ(stream.Raw(record.str().size()), record.str()) << "part " << i;
  }
  EXPECT_EQ(stream.I32(), 0x8000);
  EXPECT_EQ(stream.Left(), 0u);

  const std::string xml = ReadWholeFile(Path("xml/Model.kw3d"));
  EXPECT_EQ(ParsedRootName(xml), "kw3d");
  EXPECT_NE(xml.find("<navigator>\r\n" + tree + "</navigator>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<attribute name=\"Material\" value=\"Steel\"/>"), std::string::npos);
  EXPECT_EQ(FolderEntries(Path("xml")), std::vector<std::string>{"Model.kw3d"});
}

// The records of a 2D binary stream of single-precision pages, one text each: the code, then the
// payload as the layout gives it (numbers with %g, texts in UTF-8, images as their PNG's size).
std::vector<std::string> Records2D(const std::string& bytes, std::vector<std::string>* images) {
  Reader in(bytes);
  std::vector<std::string> records;
  // Anything but the 2D magic and page kind 3 gives a single text that no expected list contains,
  // so the caller's comparison fails with a readable reason.
  if (in.Raw(16) != kMagic2D || in.I32() != 3) return {"(not a 2D stream)"};
  auto numbers = [&](int count) {
    std::string text;
    // A blank goes before the first number and commas between the others, so four numbers read as
    // \"1 0,0,10,10\" after the code.
    for (int i = 0; i < count; ++i) text.append(i ? "," : " ").append(Num(in.F32()));
    return text;
  };
  auto utf8 = [&]() { return std::string(" ").append(Utf16ToUtf8(in.Text16())); };
  // Each field is read in its own statement: the layout's order is the reading order.
  while (in.Left() >= 4) {
    const std::int32_t code = in.I32();
    std::string text = std::to_string(code);
    switch (code) {
      case 1: text += numbers(4); break;
      case 2:
      // The point count is read as the argument, before the singles that follow it. Each point has
      // two of them.
      case 3: text += numbers(2 * in.I32()); break;
      case 4:
      case 5: text += numbers(3); break;
      case 6: {
        const std::int32_t rings = in.I32();
        std::int32_t points = 0;
        // The counts of the rings come first, then the points of all rings in one run, so the
        // counts are added up before any coordinate is read.
        for (std::int32_t i = 0; i < rings; ++i) points += in.I32();
        text += " " + std::to_string(rings) + " rings" + numbers(2 * points);
        break;
      }
      case 7: {
        // The text keeps just the rectangle. The decoded PNG goes to the caller's list, in stream
        // order, so the pictures can be checked apart from the records.
        text += numbers(4);
        const std::string uri = in.Raw(static_cast<std::size_t>(in.I32()));
        images->push_back(DecodeBase64(uri.substr(uri.find(',') + 1)));
        break;
      }
      case 11:
        text += numbers(5);
        text += utf8();
        break;
      case 12:
        text += numbers(2);
        text += utf8();
        break;
      case 13: text += numbers(5); break;
      case 64:
      case 65:
      case 67:
      case 68:
      case 69:
      case 70:
      case 73: text += " " + std::to_string(in.I32()); break;
      case 66:
      case 77: text += numbers(1); break;
      case 78:
        text += " " + std::to_string(in.I32());
        text += "," + std::to_string(in.I32());
        break;
      case 0x1000:
        // Assigned, not appended: the word replaces the code. The flags are read to move on, but
        // left out of the text.
        text = "block " + std::to_string(in.I32());
        in.I32();  // flags
        text += utf8();
        break;
      case 10:
        text = "attribute" + utf8();
        // The blank that utf8 puts in front is dropped, giving \"attribute Width=90\".
        text += "=" + utf8().substr(1);
        break;
      case 0x3000: text = "end"; break;
      case 0x8000: text = "end of stream"; break;
      // The length of an unknown record cannot be known, so reading on would take payload bytes
      // for codes.
      default: return records;  // a page header or an unknown code: the caller reads no further
    }
    records.push_back(text);
  }
  return records;
}

TEST_F(EngineSaveTest, SaveDocumentWritesTheEnginesBlocks) {
  ComPtr<IKwDocument> document;
  ASSERT_EQ(CoCreateInstance("NelEngine.KwDocument", nullptr, CLSCTX_ALL, IID_IKwDocument,
                             reinterpret_cast<void**>(&document)),
            S_OK);
  ComPtr<IDispatch> child;
  ASSERT_EQ(document->CreateChild(Variant("Contents"), Variant(SHORT{KW_CONTENTS}), TRUE, nullptr, &child), S_OK);
  ComPtr<IKwDocument> contents = child.As<IKwDocument>();
  ASSERT_EQ(contents->CreateChild(Variant(LONG{1}), Variant(LONG{KW_CONTAINER}), FALSE, nullptr, &child), S_OK);
  ComPtr<IKwDocument> page = child.As<IKwDocument>();
  // The crop box becomes the page bounds in the stream, checked below as 100 by 50.
  page->PutAttribute(Bstr("CropMinX"), Variant(0.0), 2);
  page->PutAttribute(Bstr("CropMinY"), Variant(0.0), 2);
  page->PutAttribute(Bstr("CropMaxX"), Variant(100.0), 2);
  page->PutAttribute(Bstr("CropMaxY"), Variant(50.0), 2);
  // Adds a block of the given type to the page. Blocks are written in the order they are created
  // here, and the expected records depend on that order.
  auto block = [&](KW_OBJECT_TYPE type) {
    ComPtr<IDispatch> created;
    EXPECT_EQ(page->CreateChild(Variant(""), Variant(LONG{type}), FALSE, nullptr, &created), S_OK);
    return created;
  };

  // Vector primitives of every kind the streams hold.
  ComPtr<IKwVectorBlock> shapes = block(KW_VECTOR_BLOCK).As<IKwVectorBlock>();
  shapes->PutAttribute(Bstr("BlockName"), Variant("Shapes"), 2);
  // Blue is the low byte, so the record reads 255.
  shapes->AppendDrawColor1(0, 0, 255);
  shapes->AppendLineWidth(2);
  shapes->AppendLine(0, 0, 10, 10);
  // There is no rectangle record: it comes out as a filled polygon of five points, the last one
  // repeating the first.
  shapes->AppendRectangle(0, 0, 4, 2, TRUE);
  shapes->AppendCircle(5, 5, 3, FALSE);
  // Equal radii keep the arc an arc record, with its angles in radians: 90 degrees become 1.5708.
  shapes->AppendArc3(5, 5, 3, 3, 0, 90, 0);
  // Radii of 3 and 1 make an elliptical arc, which is written as a polyline. It starts at (5 + 3,
  // 5) and ends at (5 + 3 cos 10°, 5 + sin 10°) = (7.95442, 5.17365).
  shapes->AppendArc3(5, 5, 3, 1, 0, 10, 0);
  LONG triangle[] = {0, 0, 6, 0, 0, 6};
  shapes->AppendPolygon(3, triangle, TRUE);
  LONG rings[] = {0, 0, 6, 0, 0, 6, 10, 10, 12, 10, 10, 12};
  LONG counts[] = {3, 3};
  shapes->AppendPolyPolygon(2, counts, 6, rings, TRUE);
  shapes->AppendText(1, 2, Bstr("Hi"));
  shapes->AppendTextElement(0, 0, 10, 5, 45, 5, 0, Bstr("Box"));
  ASSERT_EQ(shapes->EndObject(), S_OK);
  ComPtr<IKwVectorBlockD> data = block(KW_VECTOR_BLOCKD).As<IKwVectorBlockD>();
  // The sub-block becomes a block of its own in the stream, named Door. Its attribute is added
  // before the entity but written after it, just ahead of the block's end.
  data->AppendSubBlock(Bstr("Door"), Bstr(""), 0, 4);
  data->AppendSubBlockAttribute(Bstr("Width"), Bstr("90"));
  data->AppendEntity(1, 7, 0);
  data->AppendSubBlockEnd();
  ASSERT_EQ(data->EndObject(), S_OK);

  // Raster rows of every row type, each decoded into the picture the stream embeds: 8 pixels
  // a row, the left half set (index 1) in the first row, the right half in the second.
  struct RasterCase {
    KW_RASTER_TYPE type;
    LONG bits;
    std::vector<BYTE> rows;  // two rows
  };
  // WB holds the inverse bits of BW. The RLC rows give a start and an exclusive end for each run
  // and close with an all-ones value: 0, 4 sets pixels 0 to 3, and 4, 8 sets 4 to 7. INDEX_4 packs
  // two pixels to a byte, and RLE_8 stores pairs of count and index, 4 of 1 and then 4 of 0.
  const RasterCase rasters[] = {
      {KW_RASTER_BW, 1, {0xF0, 0, 0, 0, 0x0F, 0, 0, 0}},
      {KW_RASTER_WB, 1, {0x0F, 0, 0, 0, 0xF0, 0, 0, 0}},
      {KW_RASTER_RLC_16, 1, {0, 0, 4, 0, 0xFF, 0xFF, 0, 0, 4, 0, 8, 0, 0xFF, 0xFF, 0, 0}},
      {KW_RASTER_RLC_32, 1, {0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                             4, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {KW_RASTER_INDEX_4, 4, {0x11, 0x11, 0, 0, 0, 0, 0x11, 0x11}},
      {KW_RASTER_INDEX_8, 8, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {KW_RASTER_RLE_8, 8, {4, 1, 4, 0, 0, 0, 0, 0, 4, 0, 4, 1, 0, 0, 0, 0}},
  };
  LONG palette[] = {0xFFFFFF, 0x00FF00};  // white, green
  for (const RasterCase& r : rasters) {
    ComPtr<IKwRasterBlock> raster = block(KW_RASTER_BLOCK).As<IKwRasterBlock>();
    ASSERT_EQ(raster->CreateRasterStorage(8, 2, r.bits, 0, 0, Bstr(""), 2, palette), S_OK);
    // The data holds two rows of equal length, so half of it is one row: 4 bytes for BW, 16 for
    // RLC_32.
    const LONG rowBytes = LONG(r.rows.size() / 2);
    ASSERT_EQ(raster->AddScanline1(r.type, 0, 2, rowBytes, const_cast<BYTE*>(r.rows.data())), S_OK) << r.type;
    ASSERT_EQ(raster->EndObject(), S_OK);
  }

  ComPtr<FakeDescriptor> options = MakeComObject<FakeDescriptor>();
  // The format name in the descriptor selects the save filter; the target is just a path.
  options->Set("SaveFormat", Variant("Corvane 2D Binary"));
  Variant target(Path("Blocks.kw2b"));
  ASSERT_EQ(document->SaveDocument(&target, nullptr, options), S_OK);

  const std::string stream = ReadWholeFile(Path("Blocks.kw2b"));
  ASSERT_GT(stream.size(), 56u);
  EXPECT_EQ(stream.substr(20, 36), PageHeader2D(100, 50).str());
  std::vector<std::string> images;
  // Magic and page kind take 20 bytes and the page header 36 more. The header is cut out because
  // Records2D expects records straight after the page kind and would stop at the header's code 0.
  const std::vector<std::string> records = Records2D(stream.substr(0, 20) + stream.substr(56), &images);
  const std::vector<std::string> expected = {
      "block 0 Shapes",
      "64 255",
      "66 2",
      "1 0,0,10,10",
      "3 0,0,4,0,4,2,0,2,0,0",
      "4 5,5,3",
      // 10 degrees in single precision are a hair under two steps of 5: one segment.
      "13 5,5,3,0,1.5708",
      "2 8,5,7.95442,5.17365",
      "3 0,0,6,0,0,6",
      "6 2 rings 0,0,6,0,0,6,10,10,12,10,10,12",
      "12 1,2 Hi",
      "11 0,0,10,5,45 Box",
      "end",
      "block 1 Door",
      "78 7,0",
      "attribute Width=90",
      "end",
      "block 2 Block 0",
      "end",
  };
  // Has to hold before the next line, which would otherwise build a range past the end. The raster
  // blocks follow the listed records, so only the front of the list is compared.
  ASSERT_GE(records.size(), expected.size()) << ::testing::PrintToString(records);
  EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + expected.size()), expected);
  // One picture for each raster case, in the order of creation, so index i picks the matching case
  // below.
  ASSERT_EQ(images.size(), std::size(rasters));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const PngInfo png = ReadPng(images[i]);
    // 1-bit pictures are black on white whatever their table says; the others keep theirs.
    const std::uint32_t set = rasters[i].bits == 1 ? 0x000000FFu : 0x00FF00FFu;
    // Draws the picture as text: a dot for white, # for the set colour, ? for anything else and a
    // slash after each row. A wrong pixel then shows its place in the failure message.
    std::string rows;
    for (std::uint32_t y = 0; y < png.height; ++y, rows += '/')
      for (std::uint32_t x = 0; x < png.width; ++x)
        rows += png.Pixel(x, y) == 0xFFFFFFFFu ? '.' : png.Pixel(x, y) == set ? '#' : '?';
    EXPECT_EQ(rows, "####..../....####/") << "row type " << rasters[i].type;
  }
  EXPECT_EQ(records.back(), "end of stream");
}

// A PDF page block hands over no drawing calls: its page goes to the stream as a picture.
TEST_F(EngineSaveTest, PdfPagesAreSavedAsPicturesOfThePage) {
  ComPtr<IKwDocument> document;
  ASSERT_EQ(CoCreateInstance("NelEngine.KwDocument", nullptr, CLSCTX_ALL, IID_IKwDocument,
                             reinterpret_cast<void**>(&document)),
            S_OK);
  document->PutAttribute(Bstr("DocType"), Variant(LONG{0}), 2);
  ComPtr<IDispatch> child;
  document->CreateChild(Variant("Contents"), Variant(SHORT{KW_CONTENTS}), TRUE, nullptr, &child);
  child.As<IKwDocument>()->CreateChild(Variant(LONG{1}), Variant(LONG{KW_CONTAINER}), FALSE, nullptr, &child);
  ComPtr<IKwDocument> page = child.As<IKwDocument>();
  for (const auto& [name, value] : {std::pair{"CropMinX", 0.0}, std::pair{"CropMinY", 0.0},
                                    std::pair{"CropMaxX", 600.0}, std::pair{"CropMaxY", 300.0}})
    page->PutAttribute(Bstr(name), Variant(value), 2);
  page->CreateChild(Variant(""), Variant(SHORT{KW_VECTOR_BLOCKD}), FALSE, nullptr, &child);
  ComPtr<IKwVectorBlockD> pdfPage = child.As<IKwVectorBlockD>();
  // These two attributes are what the block carries; no Append call is made on it.
  pdfPage->PutAttribute(Bstr("DynaPDF"), Variant(LONGLONG{1}), 2);
  pdfPage->PutAttribute(Bstr("DynaPage"), Variant(LONG{1}), 2);

  ComPtr<FakeDescriptor> options = MakeComObject<FakeDescriptor>();
  options->Set("SaveFormat", Variant("Corvane 2D XML"));
  Variant target(Path("Page.kw2d"));
  ASSERT_EQ(document->SaveDocument(&target, nullptr, options), S_OK);
  const std::string xml = ReadWholeFile(Path("Page.kw2d"));
  EXPECT_EQ(ParsedRootName(xml), "kw2d");
  const std::size_t image = xml.find("<image x1='0.00' y1='0.00' x2='600.00' y2='300.00'");
  ASSERT_NE(image, std::string::npos) << xml;
  const std::size_t data = xml.find("base64,", image) + 7;
  const PngInfo png = ReadPng(DecodeBase64(xml.substr(data, xml.find("]]>", data) - data)));
  // 600 by 300 units are 1 by 0.5 inch.
  EXPECT_EQ(std::make_pair(png.width, png.height), std::make_pair(150u, 75u));  // 150 dpi
}

TEST_F(EngineSaveTest, TheFilterCollectionLocatesTheSaveFilterOfAFormat) {
  ComPtr<IKwFilters> filters;
  ASSERT_EQ(
      CoCreateInstance("NelEngine.KwFilters", nullptr, CLSCTX_ALL, IID_IKwFilters, reinterpret_cast<void**>(&filters)),
      S_OK);
  KW_STORAGE_TYPE storage = KW_STORAGE_NONE;
  ComPtr<IUnknown> filter;
  ASSERT_EQ(filters->LocateSaveFilter(Bstr("corvane 3d xml"), &storage, &filter), S_OK);
  EXPECT_EQ(storage, KW_STORAGE_STREAM);
  EXPECT_TRUE(filter.As<IKwFilterSave>());
  // Both results still hold the values of the successful call before, so the checks below show
  // that a failure resets them.
  EXPECT_EQ(filters->LocateSaveFilter(Bstr("Corvane 4D"), &storage, &filter), E_FAIL);
  EXPECT_EQ(filter.Get(), nullptr);
  EXPECT_EQ(storage, KW_STORAGE_NONE);
}

TEST_F(EngineSaveTest, AFormatWithoutSaveFilterFailsAndWritesNothing) {
  // The same slide is saved without trouble under the known formats, which leaves the format name
  // as the reason for the failure.
  const std::string file = WriteFile("Plan.sld", Slide());
  EXPECT_NE(KwdocSave(file, "Corvane 4D Binary", Path("Plan.out")), "");
  EXPECT_FALSE(FileExists(Path("Plan.out")));
}

}  // namespace
}  // namespace kw::websave::testing
