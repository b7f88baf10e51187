// Vector outputs: the converter's "Acrobat PDF" save of a document the renderer draws (one PDF page
// a page, at the size the units per inch and the scale give, vector content kept as vector
// content) and markups exported into a vector block.
#include <gtest/gtest.h>

#include "Engine/tests/EngineTestSupport.h"
#include "Interfaces/KwRedCom.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/System/Files.h"

namespace kw::engine {
namespace {

class VectorOutputTest : public testing::EngineRegistry {
 protected:
  std::string Run(const std::vector<std::string>& argv) {
    std::vector<std::string> command = argv;
    command[0] = kw::testing::FindTool({argv[0]});
    if (command[0].empty()) {
      ADD_FAILURE() << argv[0] << " is not installed";
      return {};
    }
    const std::string out = (root_ / "tool.txt").string();
    EXPECT_EQ(kw::testing::RunTool(command, out), "") << argv[0];
    return ReadFile(out, 1 << 20).value_or("");
  }
};

TEST_F(VectorOutputTest, VectorPagesStayVector) {
  auto engine = Create<IKwEngine>("KwDocCom.KwEngine");
  auto document = Create<IKwDoc>("KwDocCom.KwDoc");
  auto converter = Create<IKwConverter>("KwConvertCom.KwConverter");
  // Two pages of 1200 x 600 units at 600 per inch: 2 x 1 inches.
  ASSERT_EQ(document->Open(
                Bstr(Write("doc.kta", "KWTESTDOC alpha\npages 2\nrect 600 0 1200 600 0000FF\nline 0 0 600 600\n"))),
            S_OK);
  const std::string out = (root_ / "doc.pdf").string();
  ASSERT_EQ(converter->VectorSaveTransform(Bstr(out), document, Bstr("Acrobat PDF"), 600, 1.0, 0), S_OK);
  const std::string info = Run({"pdfinfo", out});
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       144 x 72 pts"), std::string::npos) << info;
  const std::string images = Run({"pdfimages", "-list", out});
  EXPECT_EQ(images.find("image"), images.rfind("image")) << "only the heading names images:\n" << images;

  // Half the scale: half the size.
  ASSERT_EQ(converter->VectorSaveTransform(Bstr(out), document, Bstr("Acrobat PDF"), 600, 0.5, 0), S_OK);
  EXPECT_NE(Run({"pdfinfo", out}).find("Page size:       72 x 36 pts"), std::string::npos);
}

// Markups attached to the document are saved with it as vector content too: a hatched rectangle
// is a pattern of lines, not a picture.
TEST_F(VectorOutputTest, AttachedMarkupsStayVector) {
  auto engine = Create<IKwEngine>("KwDocCom.KwEngine");
  auto document = Create<IKwDoc>("KwDocCom.KwDoc");
  auto converter = Create<IKwConverter>("KwConvertCom.KwConverter");
  auto redline = Create<IKwRedline>("KwRedCom.KwRedline");
  ASSERT_EQ(document->Open(Bstr(Write("doc.kta", "KWTESTDOC alpha\npages 1\nline 0 0 1200 600\n"))), S_OK);
  ASSERT_EQ(
      redline->LoadMarkupXML(Bstr(Write("review.kwml",
                                        "<markups version=\"1\"><set name=\"s\"><markup id=\"1\" page=\"Page 1\" "
                                        "markuptype=\"3\" x1=\"100\" y1=\"100\" x2=\"1100\" y2=\"500\" fillstyle=\"4\" "
                                        "hatchstyle=\"4\" linecolor=\"#0000FF\" linewidth=\"10\"/></set></markups>"))),
      S_OK);
  ASSERT_EQ(redline->AttachDocument(document), S_OK);
  const std::string out = (root_ / "marked.pdf").string();
  ASSERT_EQ(converter->VectorSaveTransform(Bstr(out), document, Bstr("Acrobat PDF"), 600, 1.0, 0), S_OK);
  const std::string images = Run({"pdfimages", "-list", out});
  EXPECT_EQ(images.find("image"), images.rfind("image")) << "only the heading names images:\n" << images;
  // The hatch's lines, blue, cross the rectangle (points 12 to 132 across, 12 to 60 down).
  const std::string base = (root_ / "marked").string();
  Run({"pdftoppm", "-r", "288", "-singlefile", out, base});
  const std::string pixels = Run({"convert", base + ".ppm", "-crop", "400x144+88+72", "-unique-colors", "txt:-"});
  EXPECT_NE(pixels.find("#0000FF"), std::string::npos) << pixels;
  EXPECT_NE(pixels.find("#FFFFFF"), std::string::npos) << pixels;
}

// The markup set's markups of the page it was attached to, added to a vector block: drawn with the
// page like every other primitive.
TEST_F(VectorOutputTest, MarkupsExportIntoAVectorBlock) {
  const std::string markups =
      Write("review.kwml",
            "<markups version=\"1\"><set name=\"s\">"
            "<markup id=\"1\" page=\"Page 2\" markuptype=\"3\" subtype=\"0\" x1=\"10\" y1=\"10\" "
            "x2=\"60\" y2=\"40\" fillstyle=\"2\" fillcolor=\"#FF0000\" linecolor=\"#FF0000\"/>"
            "<markup id=\"2\" page=\"Page 1\" markuptype=\"3\" subtype=\"0\" x1=\"70\" y1=\"10\" "
            "x2=\"90\" y2=\"40\" fillstyle=\"2\" fillcolor=\"#0000FF\"/>"
            "</set></markups>");
  ComPtr<IKwRED> set;
  ASSERT_EQ(::CoCreateInstance(CLSID_KwRED, nullptr, CLSCTX_ALL, IKwRED::iid, reinterpret_cast<void**>(&set)), S_OK);
  ASSERT_EQ(set->LoadFileXML(Bstr(markups)), S_OK);
  ASSERT_EQ(set->AttachPage(Bstr(""), Bstr("Page 2"), nullptr), S_OK);
  ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
  ComPtr<IKwVectorBlockD> block = testing::AddBlock<IKwVectorBlockD>(*page, KW_VECTOR_BLOCKD);
  ASSERT_EQ(set->ExportToVectorBlock(block), S_OK);
  block->AppendLine(0, 0, 100, 50);  // the page's extent
  testing::Canvas canvas(100, 50);
  canvas.Draw(*page, 1.0);
  EXPECT_EQ(canvas.At(35, 25), 0xFF0000u);  // the page's markup
  EXPECT_EQ(canvas.At(80, 25), 0xFFFFFFu);  // another page's markup is not exported
}

// A markup export draws the markups on a new page of the document's size, whose y runs down the
// page: a markup near the bottom of a page whose y runs up stays near the bottom there.
TEST_F(VectorOutputTest, ExportedMarkupsStandWhereTheyLieOnTheirPage) {
  auto engine = Create<IKwEngine>("KwDocCom.KwEngine");
  auto document = Create<IKwDoc>("KwDocCom.KwDoc");
  ASSERT_EQ(document->Open(Bstr(Write("up.kta", "KWTESTDOC alpha\npages 1\ndirectiony\nline 0 0 1200 600\n"))), S_OK);
  // 100 to 400 across, 50 to 250 up: the bottom-left corner of the page.
  const std::string markups = Write(
      "review.kwml",
      "<markups version=\"1\"><set name=\"s\"><markup id=\"1\" page=\"Page 1\" markuptype=\"3\" subtype=\"0\" "
      "x1=\"100\" y1=\"50\" x2=\"400\" y2=\"250\" fillstyle=\"2\" fillcolor=\"#FF0000\" linecolor=\"#FF0000\"/>"
      "</set></markups>");
  ComPtr<IKwRED> set;
  ASSERT_EQ(::CoCreateInstance(CLSID_KwRED, nullptr, CLSCTX_ALL, IKwRED::iid, reinterpret_cast<void**>(&set)), S_OK);
  ASSERT_EQ(set->LoadFileXML(Bstr(markups)), S_OK);
  ComPtr<IDispatch> page;
  ASSERT_EQ(document->GetCurrentPage(&page), S_OK);
  ASSERT_EQ(set->AttachPage(Bstr(""), Bstr(""), page), S_OK);

  double width = 0, height = 0, unitsPerInch = 0;
  ASSERT_EQ(document->GetGeometry(&width, &height, &unitsPerInch), S_OK);
  auto exported = Create<IKwDoc>("KwDocCom.KwDoc");
  ASSERT_EQ(exported->SetGeometry(width, height, unitsPerInch), S_OK);
  ComPtr<IDispatch> block;
  ASSERT_EQ(exported->GetVectorBlock(&block), S_OK);
  ASSERT_EQ(set->ExportToVectorBlock(block), S_OK);
  ComPtr<IDispatch> exportedPage;
  ASSERT_EQ(exported->GetCurrentPage(&exportedPage), S_OK);
  const Node* node = EngineCast<Node>(exportedPage);
  ASSERT_NE(node, nullptr);
  testing::Canvas canvas(120, 60);
  canvas.Draw(*node, 0.1);
  EXPECT_EQ(canvas.At(25, 45), 0xFF0000u);  // bottom left
  EXPECT_EQ(canvas.At(25, 10), 0xFFFFFFu);  // not mirrored to the top
}

}  // namespace
}  // namespace kw::engine
