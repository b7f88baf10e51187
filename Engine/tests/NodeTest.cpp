// The node tree, attribute sets, the descriptor's transform and the lists filters hang on nodes.
#include <gtest/gtest.h>

#include "Engine/Descriptor.h"
#include "Engine/Lists.h"
#include "Engine/Node.h"
#include "Engine/tests/EngineTestSupport.h"

namespace kw::engine {
namespace {

// Exercises the node tree, attribute sets, descriptors and the layer, contents and link lists
// through their COM-style interfaces, with no document or file involved. The node tests go through
// this helper, which asks a node's IDispatch for IKwDocument, while the others call the concrete
// object or its native interface. Each test builds its own objects and keeps them in ComPtr, so
// the end of a scope is also a release, and the parent test depends on that. Most outputs are read
// back after a successful HRESULT, and some variables start at a wrong value so that an output
// left unwritten shows up.
ComPtr<IKwDocument> Interface(Node& node) { return ComPtr<IDispatch>(node.Dispatch()).As<IKwDocument>(); }

// A container's children are either numbered or named, and the same integer argument means a key
// among the first and a zero-based position among the second. The first half uses a node with
// children 1 and 3, the second a node with one unnamed child.
TEST(NodeTest, NumbersSelectNumberedChildrenAndCountPositionsOnlyAmongNamedOnes) {
  ComPtr<ContentsNode> contents = MakeComObject<ContentsNode>();
  ComPtr<IKwDocument> node = Interface(*contents);
  ComPtr<IDispatch> page1, page3, found;
  // The key is a LONG here while the node type comes as a SHORT; the next call passes both as
  // LONG, so either integer width has to be accepted.
  ASSERT_EQ(node->CreateChild(Variant(LONG(1)), Variant(SHORT(KW_CONTAINER)), TRUE, nullptr, &page1), S_OK);
  ASSERT_EQ(node->CreateChild(Variant(LONG(3)), Variant(LONG(KW_CONTAINER)), TRUE, nullptr, &page3), S_OK);

  EXPECT_EQ(node->GetChild(Variant(LONG(3)), nullptr, nullptr, &found), S_OK);
  EXPECT_EQ(found.Get(), page3.Get());
  // Page 2 does not exist: no fall back to the third position.
  EXPECT_EQ(node->GetChild(Variant(SHORT(2)), nullptr, nullptr, &found), S_OK);
  // A number without a child is answered with S_OK and a null pointer, so a caller has to test the
  // pointer and not only the result.
  EXPECT_EQ(found.Get(), nullptr);
  // A double is no valid child index, not even to be rounded to 1 or 2.
  EXPECT_EQ(node->GetChild(Variant(1.5), nullptr, nullptr, &found), E_INVALIDARG);

  // Among named children a number counts positions.
  ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
  ComPtr<IKwDocument> pageNode = Interface(*page);
  ComPtr<IDispatch> block;
  // The empty string puts the child among the named ones, which is why position 0 finds it below.
  ASSERT_EQ(pageNode->CreateChild(Variant(""), Variant(LONG(KW_RASTER_BLOCK)), FALSE, nullptr, &block), S_OK);
  Variant index;
  EXPECT_EQ(pageNode->GetChild(Variant(LONG(0)), nullptr, &index, &found), S_OK);
  EXPECT_EQ(found.Get(), block.Get());
  // The index handed back is a string although the lookup was made with a number.
  EXPECT_EQ(index.vt, VT_BSTR);
  // The same call with KW_RASTER_BLOCK passed above, so it is the node type that this container
  // refuses.
  EXPECT_EQ(pageNode->CreateChild(Variant(""), Variant(LONG(KW_FILTERS)), FALSE, nullptr, &found), E_INVALIDARG);
}

// A child reports its parents but does not keep them alive: the count falls from 1 to 0 once the
// parent's last reference is gone.
TEST(NodeTest, ParentsAreKnownUntilTheyGoAndCyclesAreRefused) {
  ComPtr<ContainerNode> child = MakeComObject<ContainerNode>();
  ComPtr<IKwDocument> childNode = Interface(*child);
  {
    ComPtr<ContainerNode> parent = MakeComObject<ContainerNode>();
    Variant descriptor, index;
    ASSERT_EQ(Interface(*parent)->AddChild(Variant(LONG(7)), childNode, FALSE, &descriptor), S_OK);
    ASSERT_EQ(descriptor.vt, VT_DISPATCH);
    EXPECT_TRUE(ComPtr<IDispatch>(descriptor.pdispVal).As<IKwDescriptorNative>());

    LONG count = 0;
    // GetParent puts a counted reference to the parent in here. It has to be declared inside the
    // block, since outside it would keep the parent alive and the final count of 0 would fail.
    ComPtr<IDispatch> found;
    EXPECT_EQ(childNode->get_ParentCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(childNode->GetParent(0, nullptr, &index, &found), S_OK);
    EXPECT_EQ(found.Get(), parent->Dispatch());
    // The index is the key the child has under that parent, the 7 given to AddChild.
    EXPECT_EQ(GetI4(index, 0), 7);
    // The parent under its own child would make a cycle.
    EXPECT_EQ(childNode->AddChild(Variant(""), parent->Dispatch(), FALSE, nullptr), E_INVALIDARG);
    // A node under itself is the shortest cycle and is refused in the same way.
    EXPECT_EQ(childNode->AddChild(Variant(""), child->Dispatch(), FALSE, nullptr), E_INVALIDARG);
  }
  // Starts at -1 so that a call that succeeds without writing the count is noticed.
  LONG count = -1;
  EXPECT_EQ(childNode->get_ParentCount(&count), S_OK);
  EXPECT_EQ(count, 0);
}

// The third argument of CreateChild protects the child from removal.
TEST(NodeTest, ProtectedChildrenStay) {
  ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
  ComPtr<IKwDocument> node = Interface(*page);
  ComPtr<IDispatch> kept, dropped;
  node->CreateChild(Variant("kept"), Variant(LONG(KW_VECTOR_BLOCK)), TRUE, nullptr, &kept);
  node->CreateChild(Variant("dropped"), Variant(LONG(KW_VECTOR_BLOCK)), FALSE, nullptr, &dropped);
  EXPECT_EQ(node->RemoveChild(Variant("kept")), E_ACCESSDENIED);
  // Removing all children succeeds even though a protected one stays: of the two children one is
  // left, and the caller is not told by the result.
  EXPECT_EQ(node->RemoveAllChildren(), S_OK);
  LONG count = 0;
  node->get_ChildCount(&count);
  EXPECT_EQ(count, 1);
}

TEST(NodeTest, AttributesByNameWithoutCaseInFirstPutOrder) {
  ComPtr<AttributeObject> set = MakeComObject<AttributeObject>();
  IKwAttributes* attributes = set.Get();
  ASSERT_EQ(attributes->PutAttribute(Bstr("Loaded"), Variant(false), 0), S_OK);
  ASSERT_EQ(attributes->PutAttribute(Bstr("DocType"), Variant(LONG(2)), 2), S_OK);
  // The value is handed over by reference and the variable is set to 0 right after the put.
  // Reading 600 later proves that the set took the value and did not keep the pointer.
  LONG byReference = 600;
  VARIANT reference;
  reference.vt = VT_I4 | VT_BYREF;
  reference.plVal = &byReference;
  // Replaces the entry put as "Loaded": its value changes from a boolean to a LONG and its type
  // number from 0 to 2.
  ASSERT_EQ(attributes->PutAttribute(Bstr("LOADED"), reference, 2), S_OK);
  byReference = 0;

  Variant type, value;
  ASSERT_EQ(attributes->GetAttribute(Bstr("loaded"), &type, &value), S_OK);
  EXPECT_EQ(value.vt, VT_I4);  // the value, not the reference
  EXPECT_EQ(value.lVal, 600);
  EXPECT_EQ(GetI4(type, -1), 2);
  EXPECT_EQ(attributes->GetAttribute(Bstr("Missing"), nullptr, &value), DISP_E_UNKNOWNNAME);

  ComPtr<IUnknown> enumUnknown;
  ASSERT_EQ(attributes->get__NewEnum(&enumUnknown), S_OK);
  ComPtr<IEnumVARIANT> names = enumUnknown.As<IEnumVARIANT>();
  Variant name;
  ULONG fetched = 0;
  std::vector<std::string> order;
  while (names->Next(1, name.Out(), &fetched) == S_OK) order.push_back(GetString(name));
  // The replaced entry keeps both its first spelling and its first place, although it was put
  // last.
  EXPECT_EQ(order, (std::vector<std::string>{"Loaded", "DocType"}));

  // Protection also stops new names, not just changes to existing ones.
  attributes->put_ProtectAttributes(TRUE);
  EXPECT_EQ(attributes->PutAttribute(Bstr("Other"), Variant(LONG(1)), 0), E_ACCESSDENIED);
}

TEST(DescriptorTest, PlacesARasterAsTheWorkspaceReaderComputesIt) {
  // The workspace example: X 100, Y 200, S 2 inch units, drawing scaling 10 with offsets 5 and 7,
  // a 3000 x 2000 raster at 300 lines per inch.
  const double x0 = 950, y1 = 2070 + 2000 / 300.0 * 2 * 10, k = 2.0 / 300 * 10;
  ComPtr<Descriptor> descriptor = MakeComObject<Descriptor>();
  IKwDescriptorNative* d = descriptor.Get();
  // Each pre-multiplied step acts on the result of the earlier ones: flip y, scale by k, then
  // move. The raster corner (3000, 2000) becomes (3000, -2000), then (200, -133.33), and with the
  // offset (950, 2203.33) it lands on (1150, 2070).
  ASSERT_EQ(d->Scale(KW_PRE_MULTIPLY, 1, -1, 1), S_OK);
  ASSERT_EQ(d->Scale(KW_PRE_MULTIPLY, k, k, 1), S_OK);
  ASSERT_EQ(d->Translate(KW_PRE_MULTIPLY, x0, y1, 0), S_OK);

  LONG x = 0, y = 0;
  d->TransformPoint2D(KW_MATRIX_NORMAL, &x, &y);
  EXPECT_EQ(x, 950);
  // The integer form rounds 2203.33 to 2203, so the round trip through the inverse below uses
  // doubles.
  EXPECT_EQ(y, 2203);
  double fx = 3000, fy = 2000;
  d->TransformPoint2D_D(KW_MATRIX_NORMAL, &fx, &fy);
  EXPECT_NEAR(fx, 1150, 1e-9);
  EXPECT_NEAR(fy, 2070, 1e-9);
  d->TransformPoint2D_D(KW_MATRIX_INVERSE, &fx, &fy);
  EXPECT_NEAR(fx, 3000, 1e-9);
  EXPECT_NEAR(fy, 2000, 1e-9);

  double sx, sy, sz;
  d->GetScaling(&sx, &sy, &sz);
  EXPECT_NEAR(sx, k, 1e-12);
  // The y scaling comes back positive although y was flipped, and the flip does not count as a
  // rotation either.
  EXPECT_NEAR(sy, k, 1e-12);
  BOOL rotated = TRUE;
  d->IsRotated(&rotated);
  EXPECT_FALSE(rotated);

  // Post-multiplying applies an operation before the current transform.
  ASSERT_EQ(d->Push(0), S_OK);
  d->LoadIdentity();
  d->Translate(KW_PRE_MULTIPLY, 10, 0, 0);
  d->Scale(KW_POST_MULTIPLY, 2, 2, 1);
  x = 1, y = 1;
  // The point (1, 1) is first scaled to (2, 2) and then moved to (12, 2). In the other order x
  // would be 22.
  d->TransformPoint2D(KW_MATRIX_NORMAL, &x, &y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 2);
  ASSERT_EQ(d->Pop(0), S_OK);
  // One Push allows one Pop; a further one fails.
  EXPECT_EQ(d->Pop(0), E_FAIL);

  // A zero scale flattens x, so the matrix has no inverse and the inverse transform has to report
  // failure.
  d->Scale(KW_PRE_MULTIPLY, 0, 1, 1);
  EXPECT_EQ(d->TransformPoint2D(KW_MATRIX_INVERSE, &x, &y), E_FAIL);
}

TEST(DescriptorTest, RotationsAndProjection) {
  ComPtr<Descriptor> descriptor = MakeComObject<Descriptor>();
  IKwDescriptorNative* d = descriptor.Get();
  // Angles are in degrees: 90 about the z axis takes (1, 0) to (0, 1).
  d->Rotate(KW_PRE_MULTIPLY, 90, 0, 0, 1);
  double x = 1, y = 0, z = 0;
  d->TransformPoint3D(KW_MATRIX_NORMAL, &x, &y, &z);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, 1, 1e-12);
  BOOL flag = FALSE;
  d->IsRotated(&flag);
  EXPECT_TRUE(flag);

  double length = 0;
  // The input is a vector, not a point: (3, 4, 0) has length 5, and a rotation leaves it so.
  d->GetTransformedLength(KW_MATRIX_NORMAL, 3, 4, 0, &length);
  EXPECT_NEAR(length, 5, 1e-12);

  // The eye at z = 10: a point at z = 5 is seen twice as far from the axis.
  d->LoadIdentity();
  d->Project(KW_PRE_MULTIPLY, 0, 0, 10);
  d->IsProjected(&flag);
  EXPECT_TRUE(flag);
  x = 1, y = 1, z = 5;
  d->TransformPoint3D(KW_MATRIX_NORMAL, &x, &y, &z);
  // The factor is 10 / (10 - 5) = 2, so (1, 1) is seen at (2, 2). An eye at distance 0 leaves no
  // such factor and is refused below.
  EXPECT_NEAR(x, 2, 1e-12);
  EXPECT_NEAR(y, 2, 1e-12);
  EXPECT_EQ(d->Project(KW_PRE_MULTIPLY, 0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(d->TransformPoints2D(KW_MATRIX_NORMAL, -1, nullptr), E_INVALIDARG);
}

TEST(ListsTest, LayersPensBookmarksAndLinks) {
  ComPtr<Layers> layers = MakeComObject<Layers>();
  layers->AddLayer(5, Bstr("Walls"), 0x0000FF, 1);
  layers->AddLayer(2, Bstr("Doors"), 0x00FF00, 0);
  layers->AddLayer(5, Bstr("Walls 2"), 0xFF0000, 0);  // replaced in place
  LONG count = 0;
  layers->LayerCount(&count);
  EXPECT_EQ(count, 2);
  Bstr name;
  LONG color = 0;
  // Each flag starts at the opposite of what layer 5 should report, so a flag that is not written
  // fails its check.
  VARIANT_BOOL visible = VARIANT_TRUE, frozen = VARIANT_TRUE, locked = VARIANT_TRUE, printable = VARIANT_FALSE;
  ASSERT_EQ(layers->GetLayerData(5, &name, &color, &visible, &frozen, &locked, &printable), S_OK);
  EXPECT_EQ(name.ToUtf8(), "Walls 2");
  EXPECT_EQ(color, 0xFF0000);
  EXPECT_EQ(visible, VARIANT_FALSE);
  EXPECT_EQ(frozen, VARIANT_FALSE);
  EXPECT_EQ(printable, VARIANT_TRUE);
  // Layers are looked up by their number, not by position, and 9 was never added.
  EXPECT_EQ(layers->GetLayerData(9, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  ComPtr<IUnknown> enumUnknown;
  layers->EnumLayers(&enumUnknown);
  Variant number;
  ULONG fetched = 0;
  enumUnknown.As<IEnumVARIANT>()->Next(1, number.Out(), &fetched);
  // Layers are enumerated in the order they were first added, not by number: 5 comes before 2, and
  // replacing it did not move it.
  EXPECT_EQ(GetI4(number, 0), 5);

  ComPtr<Toc> toc = MakeComObject<Toc>();
  LONG root = -1, first = 0, second = 0, parent = -1, page = -1;
  toc->GetRoot(&root);
  // Top-level entries hang on the identifier GetRoot gives, and each AddEntry returns the
  // identifier to nest under. A parent that was never handed out, such as 7 below, is refused.
  ASSERT_EQ(toc->AddEntry(root, Bstr("One"), 0, 6, 1, 2, 3, 4, 0, &first), S_OK);
  ASSERT_EQ(toc->AddEntry(first, Bstr("One.1"), 2, 6, 0, 0, 0, 0, 0, &second), S_OK);
  EXPECT_EQ(toc->AddEntry(7, Bstr("Orphan"), 0, 6, 0, 0, 0, 0, 0, nullptr), E_INVALIDARG);
  Bstr title;
  // Entries are read by zero-based position, so 1 is "One.1", while its parent comes back as an
  // identifier. Outputs that are not wanted may be null.
  ASSERT_EQ(toc->GetEntry(1, &parent, &title, &page, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(parent, first);
  EXPECT_EQ(title.ToUtf8(), "One.1");
  EXPECT_EQ(page, 2);

  ComPtr<HyperLinks> links = MakeComObject<HyperLinks>();
  links->AddLink(Bstr("https://example.com/"), Bstr("x"), 0, 1, 2, 3, 4);
  // Page links share one list with the URL links, so this one has index 1. The destination page 3
  // and its area come first, then the page the link lies on, 1, and its rectangle starting at 5.
  links->AddPageLink(3, 0, 0, 10, 10, 1, 5, 6, 7, 8);
  KW_LINK_KIND kind = KW_LINK_URL;
  Bstr target;
  LONG destPage = 0;
  double left = 0;
  ASSERT_EQ(links->GetLink(1, &kind, &target, &destPage, &page, &left, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(kind, KW_LINK_PAGE);
  EXPECT_EQ(destPage, 3);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(links->GetLink(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace kw::engine
