// The converter's "Acrobat PDF" save of a document the renderer draws: one PDF page a page, at the
// size the units per inch and the scale give, its vector content kept as vector content.
#include <gtest/gtest.h>

#include "Engine/tests/EngineTestSupport.h"
#include "Filters/Framework/testing/Tools.h"
#include "Platform/System/Files.h"

namespace kw::engine {
namespace {

class AcrobatPdfTest : public testing::EngineRegistry {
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

TEST_F(AcrobatPdfTest, VectorPagesStayVector) {
  auto engine = Create<IKwEngine>("KwDocCom.KwEngine");
  auto document = Create<IKwDoc>("KwDocCom.KwDoc");
  auto converter = Create<IKwConverter>("KwConvertCom.KwConverter");
  // Two pages of 1200 x 600 units at 600 per inch: 2 x 1 inches.
  ASSERT_EQ(document->Open(Bstr(Write("doc.kta", "KWTESTDOC alpha\npages 2\nrect 600 0 1200 600 0000FF\nline 0 0 600 600\n"))),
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

}  // namespace
}  // namespace kw::engine
