/*
 * Drives a TestRasterFilter through OpenDocument and GetNode against fake engine objects and
 * checks the node tree, attributes, rows and results. Opening writes the document's attributes and
 * adds a contents node; GetNode adds the page below it and, when loading is asked for, a raster
 * block below the page that receives the rows. Open therefore has to come before GetNode, and
 * Contents, Page and Block follow that same chain down from document_. A sink from AddSink sees
 * the progress and can abort the loading.
 */
#include <gtest/gtest.h>

#include "Interfaces/testing/FakeEngine.h"
#include "Filters/Framework/tests/TestRasterFilter.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeNode;
using kw::testing::FakeRasterBlock;

class RasterFilter : public ::testing::Test {
 protected:
  HRESULT Open(const std::vector<BYTE>& file) {
    data_ = FakeDataObject::FromBytes(file);
    return filter_->OpenDocument(data_, document_->AsDocument(), nullptr);
  }
  HRESULT GetNode(const Variant& spec, bool load, IDispatch** node = nullptr) {
    return filter_->GetNode(spec, load ? TRUE : FALSE, node);
  }
  FakeNode* Contents() const { return document_->ChildAs<FakeNode>(); }
  // Page and Block give null when the level above them is missing, so a test can ask for them at
  // any stage.
  FakeNode* Page() const { return Contents() ? Contents()->ChildAs<FakeNode>() : nullptr; }
  FakeRasterBlock* Block() const { return Page() ? Page()->ChildAs<FakeRasterBlock>() : nullptr; }
  FakeEventSink* AddSink() {
    // sink_ keeps the returned raw pointer valid. A second call would replace it, so this is meant
    // for one sink a test.
    sink_ = kw::MakeComObject<FakeEventSink>();
    EXPECT_NE(kw::testing::AdviseEvents(static_cast<IKwFilter*>(filter_.Get()), sink_), 0u);
    return sink_.Get();
  }
  static std::string Text(const kw::testing::AttributeValue* attribute) {
    // "(none)" tells a missing attribute from one that holds no text, which reads "?".
    return attribute ? kw::GetString(attribute->value, "?") : "(none)";
  }

  ComPtr<TestRasterFilter> filter_ = kw::MakeComObject<TestRasterFilter>();
  ComPtr<FakeNode> document_ = kw::MakeComObject<FakeNode>(KW_DOCUMENT);
  ComPtr<FakeDataObject> data_;
  ComPtr<FakeEventSink> sink_;
};

TEST_F(RasterFilter, OpenBuildsTheDocumentShape) {
  ASSERT_EQ(Open(TestRasterFilter::File(3, 2)), S_OK);
  const auto* docType = document_->Attribute("DocType");
  // A fatal check, because the next lines read through the pointer.
  ASSERT_NE(docType, nullptr);
  EXPECT_EQ(kw::GetI4(docType->value, 0), 2);
  EXPECT_EQ(docType->type, 2);
  EXPECT_EQ(Text(document_->Attribute("Format")), "Test Raster");
  ASSERT_EQ(document_->Children().size(), 1u);
  const FakeNode::Child& contents = document_->Children()[0];
  EXPECT_EQ(kw::GetString(contents.index), "Contents");
  EXPECT_EQ(contents.typeVartype, VT_I2);
  EXPECT_EQ(contents.type, KW_CONTENTS);
  EXPECT_TRUE(contents.isProtected);
  EXPECT_EQ(kw::GetI4(Contents()->Attribute("TotalNodes")->value, 0), 1);
}

TEST_F(RasterFilter, OpenRefusesOtherInputWithoutTouchingTheDocument) {
  EXPECT_EQ(filter_->OpenDocument(nullptr, document_->AsDocument(), nullptr), E_POINTER);
  // These 13 bytes are more than the 12 of a file that opens in a later test, so it is the content
  // that is refused; the next file is cut off after four bytes.
  EXPECT_EQ(Open({'K', 'W', 'R', 'A', 'S', 'T', 'E', 'X', 1, 0, 1, 0, 0}), E_FAIL);
  EXPECT_EQ(Open({'K', 'W', 'R', 'A'}), E_FAIL);
  // The input is checked before anything is written, so a refused file leaves no attributes and no
  // contents node.
  EXPECT_TRUE(document_->Attributes().Items().empty());
  EXPECT_TRUE(document_->Children().empty());
  // Without a document GetNode finds no contents.
  EXPECT_EQ(GetNode(Variant(), true), E_FAIL);
}

TEST_F(RasterFilter, EveryDefaultNodeSpecIsPageOne) {
  ASSERT_EQ(Open(TestRasterFilter::File(2, 2)), S_OK);
  // The page is created in the first round; the others must find it again, which the count of one
  // child below confirms.
  for (const Variant& spec : {Variant(), Variant(false), Variant(true), Variant(SHORT{1})}) {
    ComPtr<IDispatch> node;
    ASSERT_EQ(GetNode(spec, false, &node), S_OK) << spec.vt;
    EXPECT_TRUE(node);
  }
  ASSERT_EQ(Contents()->Children().size(), 1u);
  EXPECT_EQ(kw::GetI4(Contents()->Children()[0].index, 0), 1);
  // Loading was not asked for: no block.
  EXPECT_EQ(Block(), nullptr);

  const FakeNode* page = Page();
  EXPECT_EQ(kw::GetI4(page->Attribute("NodeID")->value, 0), 1);
  EXPECT_EQ(page->Attribute("NodeID")->type, 2);
  EXPECT_TRUE(kw::GetBool(page->Attribute("Default")->value, false));
  // A page starts with "Loaded" present but false and of type 0; loading turns it into true with
  // type 2.
  EXPECT_FALSE(kw::GetBool(page->Attribute("Loaded")->value, true));
  EXPECT_EQ(page->Attribute("Loaded")->type, 0);
  EXPECT_NE(page->Attribute("DirectionY"), nullptr);
}

TEST_F(RasterFilter, OtherNodesAndNodeSpecsFailWithoutCreatingAnything) {
  ASSERT_EQ(Open(TestRasterFilter::File(2, 2)), S_OK);
  // The file has one page, numbered from 1, so 2 and 0 are both out of range. The text "1" is no
  // usable spec.
  EXPECT_EQ(GetNode(Variant(LONG{2}), true), E_FAIL);
  EXPECT_EQ(GetNode(Variant(LONG{0}), true), E_FAIL);
  EXPECT_EQ(GetNode(Variant("1"), true), E_FAIL);
  // The number is checked before the page node is made, so refused requests leave no empty pages
  // behind.
  EXPECT_TRUE(Contents()->Children().empty());
}

TEST_F(RasterFilter, LoadsOnceWithProgressEvery64Rows) {
  FakeEventSink* sink = AddSink();
  ASSERT_EQ(Open(TestRasterFilter::File(5, 130)), S_OK);
  ASSERT_EQ(GetNode(Variant(), true), S_OK);
  FakeRasterBlock* block = Block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Page()->Children()[0].typeVartype, VT_I2);
  EXPECT_FALSE(Page()->Children()[0].isProtected);
  EXPECT_EQ(block->endObjectCalls, 1);
  EXPECT_TRUE(block->EveryLineGiven());
  EXPECT_EQ(block->rows.size(), 130u);
  // Progress is sent before rows 0, 64 and 128 of 130: 0, 6400 / 130 = 49 and 12800 / 130 = 98,
  // rounded down. No closing 100 is sent.
  EXPECT_EQ(sink->progress, (std::vector<LONG>{0, 49, 98}));
  const auto* loaded = Page()->Attribute("Loaded");
  EXPECT_TRUE(kw::GetBool(loaded->value, false));
  EXPECT_EQ(loaded->type, 2);

  // Loaded pages are only returned.
  ASSERT_EQ(GetNode(Variant(LONG{1}), true), S_OK);
  // Reading the picture again would make this 2 and finish the block a second time.
  EXPECT_EQ(filter_->imagesRead, 1);
  EXPECT_EQ(block->endObjectCalls, 1);
  EXPECT_EQ(Page()->Children().size(), 1u);
}

TEST_F(RasterFilter, AbortOnTheFirstProgressLeavesThePageUnloaded) {
  // The sink aborts at its first call, which comes at row 0.
  AddSink()->abortFromCall = 0;
  ASSERT_EQ(Open(TestRasterFilter::File(4, 4)), S_OK);
  EXPECT_EQ(GetNode(Variant(), true), E_ABORT);
  // The block was already created when the abort came, but it has no rows and was never finished,
  // and the page still counts as not loaded.
  ASSERT_NE(Block(), nullptr);
  EXPECT_TRUE(Block()->rows.empty());
  EXPECT_EQ(Block()->endObjectCalls, 0);
  EXPECT_FALSE(kw::GetBool(Page()->Attribute("Loaded")->value, true));
}

TEST_F(RasterFilter, PicturesLargerThanTheirFileHoldsAreRefusedBeforeStorage) {
  // A plain coding holds eight rows a byte at the most: 4096 x 4096 pixels need a file of 512
  // bytes; pictures of up to 4 Mi pixels are taken from any file.
  struct Case {
    int width, height;
    std::size_t fileBytes;
    bool stored;
  };
  // The limit goes by rows: 4096 / 8 = 512 bytes are just enough, and 511 * 8 = 4088 rows are too
  // few. 2048 x 2048 is exactly 4 Mi pixels, so 12 bytes will do, while 60000 rows would need 7500
  // bytes.
  const Case cases[] = {{4096, 4096, 512, true}, {4096, 4096, 511, false}, {2048, 2048, 12, true}, {60000, 60000, 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " in " << c.fileBytes << " bytes");
    // A new filter and document for each case, so that Block() cannot find the page of the case
    // before.
    filter_ = kw::MakeComObject<TestRasterFilter>();
    document_ = kw::MakeComObject<FakeNode>(KW_DOCUMENT);
    std::vector<BYTE> file = TestRasterFilter::File(c.width, c.height, c.fileBytes);
    ASSERT_EQ(Open(file), S_OK);
    (void)kw::TakeErrorDescription();
    EXPECT_EQ(GetNode(Variant(), true), E_FAIL);  // the file ends before its rows
    ASSERT_NE(Block(), nullptr);
    // GetNode fails in all cases, so its result does not tell them apart. Whether the block was
    // given storage shows if the size check let the picture through.
    EXPECT_EQ(Block()->storage.has_value(), c.stored);
    if (!c.stored) {
      // The description was taken once before GetNode, so this text comes from that call and not
      // from an earlier failure.
      EXPECT_EQ(kw::TakeErrorDescription(), "The file declares a picture of " + std::to_string(c.width) + " x " +
                                                std::to_string(c.height) + " pixels, more than its " +
                                                std::to_string(c.fileBytes) + " bytes hold");
    }
  }
}

TEST_F(RasterFilter, EngineFailuresReachTheCaller) {
  ASSERT_EQ(Open(TestRasterFilter::File(4, 4)), S_OK);
  // Creates the page without loading it, so that the next call fails at the block below the page
  // and not at the page itself.
  ASSERT_EQ(GetNode(Variant(), false), S_OK);
  Page()->createChildResult = E_OUTOFMEMORY;
  // The engine's E_OUTOFMEMORY does not come through as such; the caller sees E_FAIL.
  EXPECT_EQ(GetNode(Variant(), true), E_FAIL);
  Page()->createChildResult = S_OK;

  // A short image: the reader's failure, not loaded.
  ComPtr<TestRasterFilter> other = kw::MakeComObject<TestRasterFilter>();
  ComPtr<FakeNode> document = kw::MakeComObject<FakeNode>(KW_DOCUMENT);
  std::vector<BYTE> file = TestRasterFilter::File(4, 4);
  // Only the last byte of the rows is missing. The header is whole, so opening succeeds and the
  // failure appears when the page is loaded.
  file.pop_back();
  ASSERT_EQ(other->OpenDocument(FakeDataObject::FromBytes(file), document->AsDocument(), nullptr), S_OK);
  EXPECT_EQ(other->GetNode(Variant(), TRUE, nullptr), E_FAIL);
}

}  // namespace
