// The redline component paints the markups of the document's current page into a device context.
#include <gtest/gtest.h>

#include "Engine/tests/EngineTestSupport.h"
#include "Interfaces/KwRedCom.h"
#include "Platform/Gdi/Gdi.h"

namespace kw::engine {
namespace {

class MarkupDrawingTest : public testing::EngineRegistry {};

LONG Handle(HDC dc) { return static_cast<LONG>(reinterpret_cast<std::uintptr_t>(dc)); }

TEST_F(MarkupDrawingTest, RenderPageMarkupsPaintsIntoTheContextsBitmap) {
  auto engine = Create<IKwEngine>("KwDocCom.KwEngine");
  auto document = Create<IKwDoc>("KwDocCom.KwDoc");
  // One page of 600 x 600 units; a filled red square over its middle third.
  ASSERT_EQ(document->Open(Bstr(Write("doc.kta", "KWTESTDOC alpha\npages 1\nline 0 0 600 600\n"))), S_OK);
  auto redline = Create<IKwRedline>("KwRedCom.KwRedline");
  ASSERT_EQ(
      redline->LoadMarkupXML(Bstr(Write("review.kwml",
                                        "<markups version=\"1\"><set name=\"s\"><markup id=\"1\" page=\"Page 1\" "
                                        "markuptype=\"3\" x1=\"200\" y1=\"200\" x2=\"400\" y2=\"400\" fillstyle=\"2\" "
                                        "fillcolor=\"#FF0000\" linecolor=\"#FF0000\"/></set></markups>"))),
      S_OK);
  ASSERT_EQ(document->SelectPage(0), S_OK);
  ASSERT_EQ(redline->SelectDocumentPage(document), S_OK);

  // A memory context with a 90 x 90 bitmap: the page fills it.
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 90, -90, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  EXPECT_EQ(redline->RenderPageMarkups(Handle(dc), document, 0xFFFFFF), S_OK);
  auto at = [&](int x, int y) { return static_cast<const uint32_t*>(bits)[y * 90 + x] & 0xFFFFFF; };
  EXPECT_EQ(at(45, 45), 0xFF0000u);
  EXPECT_EQ(at(10, 10), 0u);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);

  // A new memory context has only its one-pixel default bitmap: the markups are painted, and
  // nothing shows.
  HDC bare = CreateCompatibleDC(nullptr);
  EXPECT_EQ(redline->RenderPageMarkups(Handle(bare), document, 0xFFFFFF), S_OK);
  DeleteDC(bare);

  // A handle that is no device context.
  EXPECT_EQ(redline->RenderPageMarkups(12345, document, 0xFFFFFF), E_INVALIDARG);
}

}  // namespace
}  // namespace kw::engine
