/*
 * Checks the static helpers of CKwFilterSupport, which read the wanted node from a VARIANT by
 * number or by name, pack C arrays into SAFEARRAYs, and find or create a child below an engine
 * node. A refused call leaves the caller's results as they were, so the tests preset them with
 * markers such as 99, "kept" or 42 and look for these afterwards. The GetOrCreateNode tests run
 * against a FakeNode, whose list of children shows what was created.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Filters/Framework/KwFilterSupport.h"
#include "Interfaces/testing/FakeEngine.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::testing::FakeNode;

// Sets the type tag only; the caller fills in the member that belongs to it.
VARIANT Raw(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

TEST(ParseNodeSpec, ReadsNumbersAndDefaults) {
  struct Case {
    Variant spec;
    HRESULT hr;
    LONG kind;
    LONG index;
  };
  VARIANT byte = Raw(VT_UI1);
  // 200 has the top bit set: read as a signed byte it would come out as -56.
  byte.bVal = 200;
  // Nothing and false both mean the default node, true has a kind of its own, and all three give
  // index -1. A negative number passes, as the range is not checked here. A double and the text
  // "1" are refused, not converted.
  const Case cases[] = {
      {Variant(SHORT{-2}), S_OK, KW_NODE_SPECIFIC, -2},
      {Variant(LONG{7}), S_OK, KW_NODE_SPECIFIC, 7},
      {Variant(byte), S_OK, KW_NODE_SPECIFIC, 200},
      {Variant(), S_OK, KW_NODE_DEFAULT, -1},
      {Variant(false), S_OK, KW_NODE_DEFAULT, -1},
      {Variant(true), S_OK, KW_NODE_TRUE, -1},
      {Variant(2.0), E_FAIL, 99, 99},
      {Variant("1"), E_FAIL, 99, 99},
  };
  for (const Case& c : cases) {
    // Set anew in each round, so that a refused spec can be seen to leave both values alone.
    LONG kind = 99;
    LONG index = 99;
    EXPECT_EQ(CKwFilterSupport::ParseNodeSpec(c.spec, kind, index), c.hr) << c.spec.vt;
    EXPECT_EQ(kind, c.kind) << c.spec.vt;
    EXPECT_EQ(index, c.index) << c.spec.vt;
  }
}

TEST(ParseNodeName, ReadsNamesAndDefaults) {
  kw::Bstr name("old");
  LONG kind = 99;
  ASSERT_EQ(CKwFilterSupport::ParseNodeName(Variant("Sheet 2"), kind, name), S_OK);
  EXPECT_EQ(kind, KW_NODE_SPECIFIC);
  EXPECT_EQ(name.ToUtf8(), "Sheet 2");

  ASSERT_EQ(CKwFilterSupport::ParseNodeName(Variant(true), kind, name), S_OK);
  EXPECT_EQ(kind, KW_NODE_TRUE);
  // Asking by true names no node, so the "Sheet 2" of the call before must be cleared.
  EXPECT_TRUE(name.Empty());

  name = kw::Bstr("kept");
  kind = 99;
  // A number is good for ParseNodeSpec but not here, where only a text can name a node.
  EXPECT_EQ(CKwFilterSupport::ParseNodeName(Variant(LONG{1}), kind, name), E_FAIL);
  EXPECT_EQ(kind, 99);
  EXPECT_EQ(name.ToUtf8(), "kept");
}

TEST(MakeSafeArray, CopiesElementsOfEachSize) {
  const VARIANT_BOOL flags[3] = {VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE};
  Variant result;
  ASSERT_EQ(CKwFilterSupport::MakeSafeArray(flags, 3, VT_BOOL, result), S_OK);
  ASSERT_EQ(result.vt, VT_BOOL | VT_ARRAY);
  {
    // The scope ends this view of the array before result is given the next one.
    kw::SafeArrayData<VARIANT_BOOL> items(result.parray);
    ASSERT_EQ(items.size(), 3u);
    // Six bytes are three VARIANT_BOOL values of two bytes each.
    EXPECT_EQ(std::memcmp(items.Items().data(), flags, 6), 0);
  }

  const double values[2] = {1.5, -2.25};
  // result still holds the first array, which this call replaces.
  ASSERT_EQ(CKwFilterSupport::MakeSafeArray(values, 2, VT_R8, result), S_OK);
  EXPECT_EQ(result.vt, VT_R8 | VT_ARRAY);
  kw::SafeArrayData<double> doubles(result.parray);
  EXPECT_EQ(doubles[1], -2.25);
}

TEST(MakeSafeArray, RefusesEmptyInputAndOtherTypesLeavingTheResult) {
  const LONG values[1] = {5};
  Variant result(LONG{42});
  EXPECT_EQ(CKwFilterSupport::MakeSafeArray(values, 0, VT_I4, result), E_FAIL);
  EXPECT_EQ(CKwFilterSupport::MakeSafeArray(nullptr, 1, VT_I4, result), E_FAIL);
  // A BSTR element is a pointer to a string with an owner, so it cannot be duplicated as plain
  // bytes like the number types.
  EXPECT_EQ(CKwFilterSupport::MakeSafeArray(values, 1, VT_BSTR, result), E_FAIL);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);
}

class GetOrCreateNode : public ::testing::Test {
 protected:
  HRESULT Get(const Variant& index, kw::ComPtr<IDispatch>& child) {
    return CKwFilterSupport::GetOrCreateNode(static_cast<IKwContents*>(contents_.Get()), index, KW_CONTAINER, created_,
                                             loaded_, child);
  }
  void PutLoaded(IDispatch* node, const Variant& value) {
    ComPtr<IKwAttributes> attributes = ComPtr<IDispatch>(node).As<IKwAttributes>();
    ASSERT_EQ(attributes->PutAttribute(kw::Bstr("Loaded"), value, 2), S_OK);
  }

  ComPtr<FakeNode> contents_ = kw::MakeComObject<FakeNode>(KW_CONTENTS);
  bool created_ = false;
  bool loaded_ = false;
};

TEST_F(GetOrCreateNode, CreatesOnceAndReadsTheLoadedState) {
  ComPtr<IDispatch> first;
  ASSERT_EQ(Get(Variant(LONG{1}), first), S_OK);
  EXPECT_TRUE(created_);
  EXPECT_FALSE(loaded_);
  ASSERT_EQ(contents_->Children().size(), 1u);
  // The index reaches the engine with the type the caller gave it, VT_I4 for a LONG.
  EXPECT_EQ(contents_->Children()[0].typeVartype, VT_I4);
  EXPECT_EQ(contents_->Children()[0].type, KW_CONTAINER);
  EXPECT_TRUE(contents_->Children()[0].isProtected);

  // Written to the node of the first call; the second call with the same index has to find that
  // node and read the value back.
  PutLoaded(first, Variant(true));
  ComPtr<IDispatch> again;
  ASSERT_EQ(Get(Variant(LONG{1}), again), S_OK);
  EXPECT_FALSE(created_);
  EXPECT_TRUE(loaded_);
  EXPECT_EQ(contents_->Children().size(), 1u);

  // Only VT_BOOL TRUE counts as loaded.
  PutLoaded(first, Variant(LONG{1}));
  ASSERT_EQ(Get(Variant(LONG{1}), again), S_OK);
  EXPECT_FALSE(loaded_);
}

TEST_F(GetOrCreateNode, PassesTheEnginesRefusalAndKeepsTheChild) {
  ComPtr<IDispatch> child;
  ASSERT_EQ(Get(Variant(LONG{1}), child), S_OK);
  // Kept for comparison only; child holds the reference.
  IDispatch* kept = child.Get();
  contents_->createChildResult = E_ACCESSDENIED;
  // Index 2 does not exist yet, so the call has to create a child and meets the engine's refusal.
  // Its code is passed on unchanged, and child still holds node 1.
  EXPECT_EQ(Get(Variant(LONG{2}), child), E_ACCESSDENIED);
  EXPECT_EQ(child.Get(), kept);

  // A parent without children.
  ComPtr<kw::testing::FakeAttributeSet> set = kw::MakeComObject<kw::testing::FakeAttributeSet>();
  EXPECT_EQ(CKwFilterSupport::GetOrCreateNode(static_cast<IKwAttributes*>(set.Get()), Variant(LONG{1}), KW_CONTAINER,
                                              created_, loaded_, child),
            E_FAIL);
  EXPECT_EQ(CKwFilterSupport::GetOrCreateNode(nullptr, Variant(LONG{1}), KW_CONTAINER, created_, loaded_, child),
            E_FAIL);
  EXPECT_EQ(child.Get(), kept);
}

}  // namespace
