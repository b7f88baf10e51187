/*
 * Checks the FelixCAD import filter by building small drawings in code, loading them and comparing
 * what reaches a fake document with hand-worked results. A Drawing is turned into bytes by
 * Write(), handed to the filter through a fake data object, and comes back as an OpenedDocument
 * whose page block holds the drawing calls as strings. State() and Geometry() split those calls
 * into the colour and layer setup of an entity and the shapes themselves, so a test can compare
 * either part. The reader tests need the engine module registered first, which the fixture does
 * for them. A filter instance remembers block names between loads, so tests that reuse one see
 * different results from those that make a new one. The last tests go through the registered
 * module and a reference picture instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/Tools.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixColors.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixText.h"
#include "Filters/Vector/KwImport_FelixCAD/KwImportFelixCAD.h"
#include "Filters/Vector/KwImport_FelixCAD/tests/FlxWriter.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using flx::Drawing;
using flx::Entity;
using flx::Head;
using flx::P;
using kw::ComPtr;
using kw::Variant;
using kw::testing::FakeDataObject;
using kw::testing::FakeNode;
using kw::testing::FakeVectorBlock;
using kw::testing::OpenedDocument;
using Calls = std::vector<std::string>;

// Matches by prefix: rfind with position 0 can only find the name at the start of the call. The
// trailing space in each name keeps a longer call name with the same beginning from matching.
bool IsStateCall(const std::string& call) {
  for (const char* state :
       {"AppendLayer ", "AppendDrawColor1 ", "AppendFillColor1 ", "AppendPen ", "AppendLineStyle "}) {
    if (call.rfind(state, 0) == 0) return true;
  }
  return false;
}

// The drawing calls alone, without the layer, colour, pen and line style of each entity.
Calls Geometry(const Calls& calls) {
  // The closing "EndObject" is not a state call and stays in the list, so expected lists end with
  // it and expected counts include one for it.
  Calls geometry;
  for (const std::string& call : calls) {
    if (!IsStateCall(call)) geometry.push_back(call);
  }
  return geometry;
}

// The state calls an entity starts with.
Calls State(int layer, int colorNumber, int lineStyle) {
  // The same colour number gives both the RGB triple of the two colour calls and the index of the
  // pen call. For example State(0, 3, 3) has "AppendDrawColor1 0 255 0" and "AppendPen 3".
  const kw::felix::Rgb c = kw::felix::ColorOfNumber(colorNumber);
  const std::string rgb = std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue);
  return {"AppendLayer " + std::to_string(layer), "AppendDrawColor1 " + rgb, "AppendFillColor1 " + rgb,
          "AppendPen " + std::to_string(colorNumber), "AppendLineStyle " + std::to_string(lineStyle)};
}

// The points of the one polygon call "AppendPolygon n [x y ...] filled".
std::vector<std::pair<long, long>> PolygonPoints(const std::string& call) {
  std::vector<std::pair<long, long>> points;
  // For a call without brackets both positions are npos, open + 1 wraps to 0 and the whole string
  // is parsed; reading a number then fails at its first letter. The result is an empty list, which
  // the callers' size checks report.
  const std::size_t open = call.find('['), close = call.find(']');
  std::istringstream in(call.substr(open + 1, close - open - 1));
  long x = 0, y = 0;
  while (in >> x >> y) points.emplace_back(x, y);
  return points;
}

// The engine's objects that the reader creates by ProgID (layer list, pen table, block
// references, attribute sets) come from the engine module, registered in the test's registry.
class FelixReader : public kw::testing::TempRegistry {
 protected:
  // The base class must set up the temporary registry before the engine registers itself, since
  // the entries are meant to land there. A fatal failure here makes gtest skip the test body, so
  // no test runs with a missing engine.
  void SetUp() override {
    TempRegistry::SetUp();
    const char* home = std::getenv("KW_HOME");
    ASSERT_NE(home, nullptr);
    ASSERT_EQ(kw::testing::CallModuleEntry(std::string(home) + "/KwEngine.so", "DllRegisterServer"), S_OK);
  }

  // Every call creates a new instance. That matters because the list of block names already
  // written belongs to the instance and would otherwise carry over from one load to the next.
  static ComPtr<IKwFilter> NewFilter() {
    return kw::testing::CreateFromModule(KW_FELIXCAD_MODULE, CLSID_KwImportFelixCAD).As<IKwFilter>();
  }
  static OpenedDocument Load(const std::vector<BYTE>& file, IKwFilter* filter = nullptr) {
    // Owns the filter made for this call. The raw pointer assigned below would dangle if the
    // temporary returned by NewFilter() were not kept until the load is over.
    ComPtr<IKwFilter> made;
    if (filter == nullptr) filter = (made = NewFilter()).Get();
    return kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(file));
  }
  // The page block's calls of a drawing that loads.
  static Calls Drawn(const Drawing& drawing) { return kw::testing::DrawnCalls(NewFilter(), drawing.Write()); }
  static Drawing WithEntities(std::vector<flx::Bytes> entities) {
    Drawing drawing;
    // The entity section is optional in a Drawing: assigning a list, even an empty one, makes it
    // present, while a default Drawing leaves the other sections at the writer's defaults.
    drawing.entities = std::move(entities);
    return drawing;
  }

  // The page's pen table as "index colour" lines.
  static std::vector<std::string> Pens(const FakeNode* page) {
    const kw::testing::AttributeValue* attribute = page->Attribute("PenTable");
    // A page without the attribute gives a marker line, so it cannot be confused with a pen table
    // that exists but is empty.
    if (attribute == nullptr) return {"(no pens)"};
    const ComPtr<IKwPenTable> table = ComPtr<IDispatch>(kw::GetDispatch(attribute->value)).As<IKwPenTable>();
    std::vector<std::string> pens;
    // All 256 indices are tried and the ones GetPen refuses are skipped, so the result lists just
    // the pens that were set, in rising order.
    for (LONG i = 0; i < 256; ++i) {
      LONG style = 0, color = 0;
      double width = 0;
      if (SUCCEEDED(table->GetPen(i, &style, &width, &color))) {
        // Style and width are expected to be -1 for every pen the reader sets; only the colour
        // differs between them.
        EXPECT_EQ(style, -1);
        EXPECT_EQ(width, -1.0);
        pens.push_back(std::to_string(i) + " " + std::to_string(color));
      }
    }
    return pens;
  }

  static std::vector<ComPtr<IDispatch>> BlockRefs(const FakeNode* page) {
    std::vector<ComPtr<IDispatch>> refs;
    const kw::testing::AttributeValue* attribute = page->Attribute("BlockRefs");
    // A missing attribute and an empty list look the same to the caller, so tests that care
    // compare the count with a number above zero.
    if (attribute == nullptr) return refs;
    const ComPtr<IKwBlockRefs> list = ComPtr<IDispatch>(kw::GetDispatch(attribute->value)).As<IKwBlockRefs>();
    LONG count = 0;
    list->BlockRefCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IDispatch> node;
      list->GetBlockRef(i, &node);
      refs.push_back(node);
    }
    return refs;
  }
};

// The version number and the version text have to agree as a pair: 4 goes with "FCAD 97" and 6
// with "FCAD 99", while 4 with "FCAD 99" is refused. The text is compared exactly, so a trailing
// space or lower case letters also fail.
TEST_F(FelixReader, OpensTheVersionsItKnows) {
  struct Case {
    int version;
    const char* text;
    const char* format;
  } cases[] = {
      {1, "FCAD 24.05.95", "FelixCAD v2.x"},
      {2, "FCAD 24.05.95", "FelixCAD v2.x"},
      {4, "FCAD 97", "FelixCAD v3.x"},
      {6, "FCAD 99", "FelixCAD v4.x"},
      {3, "FCAD 24.05.95", nullptr},
      {4, "FCAD 99", nullptr},
      {6, "FCAD 99 ", nullptr},
      {6, "fcad 99", nullptr},
  };
  for (const Case& c : cases) {
    Drawing drawing;
    drawing.version = c.version;
    drawing.versionText = c.text;
    const OpenedDocument opened = Load(drawing.Write());
    // A null format marks a pair that must be refused. The refusal has to come at opening, before
    // anything is added to the document.
    if (c.format == nullptr) {
      EXPECT_EQ(opened.openResult, E_FAIL) << c.version << " " << c.text;
      EXPECT_TRUE(opened.document->Children().empty());
      continue;
    }
    ASSERT_EQ(opened.openResult, S_OK) << c.version << " " << c.text;
    EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), c.format);
    EXPECT_EQ(kw::GetI4(opened.document->Attribute("DocType")->value, 0), 3);
    EXPECT_EQ(opened.Contents()->Attribute("TotalNodes"), nullptr);
  }
  const std::vector<BYTE> whole = Drawing().Write();
  // A file of 87 bytes ends inside the header and must be refused at opening, although its version
  // fields are intact.
  EXPECT_EQ(Load(std::vector<BYTE>(whole.begin(), whole.begin() + 87)).openResult, E_FAIL);
}

// One entity of each kind, in one drawing, so that a record read with the wrong length also spoils
// the entities after it. The ignored kinds and the extended data on the first line are there for
// that: they draw nothing, but must be consumed exactly.
TEST_F(FelixReader, EntitiesBecomePrimitives) {
  const Drawing drawing = WithEntities({
      Entity::Point({10, 20, 0}),
      Entity::Line({0, 0, 0}, {100, 50, 7}, Head{.extendedData = true}),
      Entity::Solid({0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}),
      Entity::Face({0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, 5),
      Entity::Viewport({50, 50, 0}, 10, 5, 1),
      Entity::Viewport({50, 50, 0}, 10, 5, 2),
      Entity::Ignored5(),
      Entity::Ignored8(),
      Entity::AttributeDefinition(),
      Entity::LoneVertex(),
      Entity::Polyline(1, 0, 0,
                       {{{0, 0, 0}, 2, 0}, {{100, 0, 0}, 2, 1}, {{100, 100, 0}}, {{0, 100, 0}, {}, {}, {}, 0x10}}),
      Entity::Line({1, 2, 0}, {3, 4, 0}, Head{.extrusion = P{0, 0, -1}}),
  });
  // The solid's last two corners are swapped to make a proper outline. The face's value 5 hides
  // its first and third edges (bits 1 and 4), leaving two lines. Only one of the two viewports
  // gives a frame. In the polyline, the segment from width 2 to 0 becomes a plain line, the one
  // from 2 to 1 a polygon, and the segment arriving at the vertex with flag 0x10 is left out while
  // the closing one is drawn. An extrusion along negative z mirrors x, so (1, 2) becomes (-1, 2).
  EXPECT_EQ(Geometry(Drawn(drawing)), (Calls{
                                          "AppendPoint 10 20",
                                          "AppendLine 0 0 100 50",
                                          "AppendPolygon 4 [0 0 100 0 100 100 0 100] -1",
                                          "AppendLine 10 0 10 10",
                                          "AppendLine 0 0 0 10",
                                          "AppendLine 45 48 55 48",
                                          "AppendLine 45 48 45 52",
                                          "AppendLine 45 52 55 52",
                                          "AppendLine 55 52 55 48",
                                          "AppendLine 0 0 100 0",
                                          "AppendPolygon 4 [99 0 101 0 100 100 99 100] -1",
                                          "AppendLine 0 100 0 0",
                                          "AppendLine -1 2 -3 4",
                                          "EndObject",
                                      }));
}

TEST_F(FelixReader, CirclesArcsAndBulgesAreChordsOfFourDegrees) {
  const Drawing drawing = WithEntities({
      Entity::Circle({0, 0, 0}, 1000),
      Entity::Arc({0, 0, 0}, 1000, 350, 10),
      Entity::Arc({0, 0, 0}, 1000, -10, 10),
      Entity::Arc({0, 0, 0}, 1000, 0, 1000),  // the end brought into one turn: 280 degrees
      Entity::Arc({0, 0, 0}, 1000, NAN, 10),  // not drawn
      Entity::Polyline(0, 0, 0, {{{0, 0, 0}, {}, {}, 1}, {{2000, 0, 0}}}),
      Entity::Polyline(0, 0, 0, {{{0, 0, 0}, {}, {}, -1}, {{2000, 0, 0}}}),
  });
  const Calls calls = Geometry(Drawn(drawing));
  // Six of the seven entities draw one call each and "EndObject" is the seventh call; the arc with
  // a NaN angle adds nothing.
  ASSERT_EQ(calls.size(), 7u);
  const auto circle = PolygonPoints(calls[0]);
  // The steps 0, 4, ... 360 give 91 points, and the end angle is then added once more, which makes
  // 92.
  ASSERT_EQ(circle.size(), 92u);
  EXPECT_EQ(circle.front(), (std::pair<long, long>{1000, 0}));
  EXPECT_EQ(circle.back(), (std::pair<long, long>{1000, 0}));
  // The last number is the fill flag: a circle is an outline, 0, whereas a solid is written with
  // -1.
  EXPECT_TRUE(calls[0].ends_with("] 0"));
  const auto arc = PolygonPoints(calls[1]);
  ASSERT_EQ(arc.size(), 7u);  // 350, 354, 358, 362, 366, 370 and 10 degrees
  // Coordinates are cut towards zero, not rounded: at 350 degrees the exact point is about (984.8,
  // -173.6). The same cut turns 34.9 into 34 for the point at 362 degrees.
  EXPECT_EQ(arc.front(), (std::pair<long, long>{984, -173}));
  EXPECT_EQ(arc[3], (std::pair<long, long>{999, 34}));
  EXPECT_EQ(arc.back(), (std::pair<long, long>{984, 173}));
  // A start of -10 degrees is brought to 350, so the two arcs are the same call.
  EXPECT_EQ(calls[2], calls[1]);
  // 1000 less two turns is 280 degrees: 0, 4, ... 280 are 71 points, and the repeated end makes
  // 72.
  EXPECT_EQ(PolygonPoints(calls[3]).size(), 72u);
  // Bulge 1 from (0, 0) to (2000, 0): a half circle about (1000, 0) below the chord; bulge -1
  // runs the other way, above it.
  for (int i : {4, 5}) {
    const auto half = PolygonPoints(calls[std::size_t(i)]);
    // Half a turn has 46 points from 0 to 180 degrees plus the repeated end.
    ASSERT_EQ(half.size(), 47u);
    // The points run counter-clockwise in both cases, so for the negative bulge the chord's ends
    // are exchanged and the list begins at (2000, 0).
    EXPECT_EQ(half.front(), (std::pair<long, long>{i == 4 ? 0 : 2000, 0}));
    EXPECT_EQ(half.back(), (std::pair<long, long>{i == 4 ? 2000 : 0, 0}));
    for (auto [x, y] : half) {
      // Cutting each coordinate to a whole number moves a point by less than 1 in x and in y, at
      // most about 1.41 in all, which the tolerance of 1.5 covers.
      EXPECT_NEAR(std::hypot(x - 1000.0, double(y)), 1000, 1.5);
      EXPECT_TRUE(i == 4 ? y <= 0 : y >= 0) << y;
    }
  }
}

TEST_F(FelixReader, LayersColoursAndLinetypes) {
  Drawing drawing;
  // Entities refer to a layer by its number, the last value here, and not by its place in the
  // list. The second layer has its frozen flag set and a negative colour, of which the reader is
  // expected to use the magnitude, 2.
  drawing.layers = {{"walls", 0, 3, 5, 0}, {"doors", 1, -2, 0, 1}, {"notes", 0, 40, 0, 2}};
  drawing.linetypes = {{5, "__ . __", 2}, {6, ". .", 0}};
  drawing.entities = std::vector<flx::Bytes>{
      Entity::Line({0, 0, 0}, {1, 0, 0}),  // by layer
      Entity::Line({0, 0, 0}, {2, 0, 0}, Head{.layer = 1, .linetype = -2, .color = 0}),
      Entity::Line({0, 0, 0}, {3, 0, 0}, Head{.layer = 2, .linetype = 6, .color = 5}),
      Entity::Line({0, 0, 0}, {4, 0, 0}, Head{.layer = 7}),  // no such layer
      Entity::Point({5, 0, 0}, Head{.layer = 1}),            // frozen: not drawn
      Entity::Line({0, 0, 0}, {6, 0, 0}, Head{.color = 300}),
  };
  const OpenedDocument opened = Load(drawing.Write());
  ASSERT_EQ(opened.nodeResult, S_OK);
  Calls expected;
  // A null second argument stands for an entity that sets its state but draws nothing.
  auto add = [&](const Calls& state, const char* drawn) {
    expected.insert(expected.end(), state.begin(), state.end());
    if (drawn != nullptr) expected.push_back(drawn);
  };
  // Colour and linetype both come from layer 0: colour 3, and linetype 5, whose dash and dot
  // pattern maps to line style 3.
  add(State(0, 3, 3), "AppendLine 0 0 1 0");
  add(State(1, 0, 0), "AppendLine 0 0 2 0");
  // The entity's own colour 5 and linetype 6 win over the layer's; the dotted pattern of linetype
  // 6 maps to line style 2.
  add(State(2, 5, 2), "AppendLine 0 0 3 0");
  // An unknown layer number is passed on unchanged, and what would come from the layer falls back
  // to colour 0 and line style 0.
  add(State(7, 0, 0), "AppendLine 0 0 4 0");
  // The state calls are written before the frozen layer is taken into account, so only the point
  // itself is missing.
  add(State(1, 2, 0), nullptr);
  // Colour 300 is outside the table and becomes 7, while the linetype still comes from layer 0.
  add(State(0, 7, 3), "AppendLine 0 0 6 0");
  expected.push_back("EndObject");
  EXPECT_EQ(opened.PageBlock<FakeVectorBlock>()->calls, expected);

  const FakeNode* page = opened.Page();
  EXPECT_EQ(kw::testing::PageLayers(page),
            (std::vector<std::string>{
                "0 walls 65280 visible", "1 doors 65535 hidden",
                "2 notes " + std::to_string(kw::felix::ColorRef(kw::felix::ColorOfNumber(40))) + " visible"}));
  // The table holds the colours that entities asked for, including 2 from the point that was not
  // drawn. Colour 40 is absent since no entity took its colour from the "notes" layer. Values have
  // red in the low byte, so 65280 is green and 16711680 blue.
  EXPECT_EQ(Pens(page), (std::vector<std::string>{"0 0", "2 65535", "3 65280", "5 16711680", "7 16777215"}));
}

TEST_F(FelixReader, ThePageCarriesItsAttributesInOrder) {
  Drawing drawing = WithEntities({Entity::Line({0, 0, 0}, {1, 1, 0})});
  drawing.layers = {{"0"}};
  const OpenedDocument opened = Load(drawing.Write());
  ASSERT_EQ(opened.nodeResult, S_OK);
  const FakeNode* page = opened.Page();
  // Names are collected together with their types in the order they were set, so a change of order
  // fails as much as a missing attribute does.
  std::vector<std::pair<std::string, LONG>> attributes;
  for (const auto& [name, value] : page->Attributes().Items()) attributes.emplace_back(name, value.type);
  EXPECT_EQ(attributes, (std::vector<std::pair<std::string, LONG>>{{"Loaded", 2},
                                                                   {"DirectionY", 0},
                                                                   {"NodeID", 2},
                                                                   {"Default", 0},
                                                                   {"BlockRefs", 2},
                                                                   {"Layers", 2},
                                                                   {"PenTable", 2},
                                                                   {"OriginalScaling", 2}}));
  EXPECT_EQ(page->Attribute("OriginalScaling")->value.dblVal, 1.0);
  const FakeNode::Child& block = page->Children()[0];
  EXPECT_EQ(block.index.vt, VT_I4);
  // The page block carries the fixed index 1000, apart from the block nodes that inserts write,
  // which count up from 0.
  EXPECT_EQ(kw::GetI4(block.index, 0), 1000);
  EXPECT_EQ(block.typeVartype, VT_I2);
  EXPECT_EQ(block.type, KW_VECTOR_BLOCK);

  // The node loads once; a load of it asked for again reads nothing.
  const ComPtr<IKwFilter> filter = NewFilter();
  // The final false leaves the page unloaded, so the test can ask for the node itself.
  const OpenedDocument unloaded = kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(drawing.Write()), false);
  ASSERT_EQ(unloaded.nodeResult, S_OK);
  EXPECT_TRUE(unloaded.Page()->Children().empty());
  ASSERT_EQ(filter->GetNode(Variant("Default"), TRUE, nullptr), S_OK);
  // A different kind of key for the same page is accepted and still adds no second block.
  ASSERT_EQ(filter->GetNode(Variant(true), TRUE, nullptr), S_OK);
  EXPECT_EQ(unloaded.Page()->Children().size(), 1u);
  // A key that names no node fails even though the page is already loaded.
  EXPECT_EQ(filter->GetNode(Variant(2.5), TRUE, nullptr), E_FAIL);
}

// A second variable of 1 draws the entities of space 0, while 0 and 2 draw those of space 1. The
// point lies in space 0, so the first row alone shows it being hidden by the first variable, 4.
TEST_F(FelixReader, HeaderVariablesHidePointsAndChooseTheSpace) {
  auto entities = std::vector<flx::Bytes>{
      Entity::Point({1, 1, 0}),
      Entity::Line({0, 0, 0}, {0, 10, 0}),
      Entity::Line({0, 0, 0}, {0, 20, 0}, Head{.space = 1}),
  };
  struct Case {
    std::optional<std::pair<int, int>> variables;
    bool tablesAfter;  // a view table follows the variables, giving their section's length
    Calls geometry;
  } cases[] = {
      {std::pair{4, 1}, true, {"AppendLine 0 0 0 10", "EndObject"}},
      {std::pair{0, 0}, true, {"AppendLine 0 0 0 20", "EndObject"}},
      {std::pair{5, 2}, true, {"AppendLine 0 0 0 20", "EndObject"}},
      {std::nullopt, true, {"AppendPoint 1 1", "AppendLine 0 0 0 10", "EndObject"}},
      {std::pair{4, 0}, false, {"AppendPoint 1 1", "AppendLine 0 0 0 10", "EndObject"}},
  };
  for (const Case& c : cases) {
    Drawing drawing = WithEntities(entities);
    drawing.variables = c.variables;
    // Without a table after them the variables have no usable section length and are ignored. The
    // last row therefore draws the point and space 0 although its values, 4 and 0, would say
    // otherwise.
    if (c.tablesAfter) drawing.views = {{"other"}};
    EXPECT_EQ(Geometry(Drawn(drawing)), c.geometry) << (c.variables ? c.variables->second : -1) << " " << c.tablesAfter;
  }
}

// The expected scales fit the smaller of 16384 / (height * aspect) and 12288 / height: for height
// 100 and aspect 2 these are 81.92 and 122.88, and for aspect 0.5 they are 327.68 and 122.88. The
// name "*ACTIVE" is matched with its case, and without a usable view the scale is 1.
TEST_F(FelixReader, TheActiveViewScalesAndTurns) {
  struct Case {
    std::vector<flx::ViewSpec> views;
    double scale;
    const char* line;
  } cases[] = {
      {{{"*ACTIVE", {0, 0, 1}, 100, 2}}, 81.92, "AppendLine 0 81 8192 491"},
      {{{"other", {0, 0, 1}, 1, 1}, {"*ACTIVE", {0, 0, 1}, 100, 0.5}}, 122.88, "AppendLine 0 122 12288 737"},
      {{{"*ACTIVE", {0, -1, 0}, 100, 1}}, 122.88, "AppendLine 0 0 12288 614"},  // front view
      {{{"*active", {0, 0, 1}, 100, 2}}, 1, "AppendLine 0 1 100 6"},
      {{{"*ACTIVE", {0, 0, 1}, 0, 2}}, 1, "AppendLine 0 1 100 6"},  // no height: ignored
  };
  for (const Case& c : cases) {
    Drawing drawing = WithEntities({Entity::Line({0, 1, 0}, {100, 6, 5})});
    drawing.views = c.views;
    const OpenedDocument opened = Load(drawing.Write());
    ASSERT_EQ(opened.nodeResult, S_OK);
    // The scaled values are cut to whole numbers: 6 * 81.92 = 491.52 gives 491. In the front view
    // the page's y is taken from z, so the line ends at 5 * 122.88 = 614.4, cut to 614, and its y
    // values play no part.
    EXPECT_EQ(Geometry(opened.PageBlock<FakeVectorBlock>()->calls)[0], c.line) << c.scale;
    EXPECT_NEAR(opened.Page()->Attribute("OriginalScaling")->value.dblVal, c.scale, 1e-9);
  }
}

// The file position of a block's entity list in a drawing the writer made: its table's offset,
// the table's count, and the fields of the blocks before and of its own record.
std::uint32_t EntityListPosition(const std::vector<BYTE>& file, std::size_t fieldBytes) {
  // The offset is stored lowest byte first at byte 80. The top byte is made unsigned before its
  // shift, because as an int a value of 128 or more would reach the sign bit.
  const std::uint32_t table = file[80] | file[81] << 8 | file[82] << 16 | std::uint32_t(file[83]) << 24;
  return table + 4 + std::uint32_t(fieldBytes);
}

TEST_F(FelixReader, InsertsWriteBlockNodesOnceThenDrawInPlace) {
  Drawing drawing;
  drawing.layers = {{"0", 0, 7}, {"blocks", 0, 4, 0, 2}};
  // The base point (10, 0) is subtracted before the insert scales, turns and moves the block, so
  // the line runs from (0, 0) to (10, 0) relative to the insertion point. Its colour 0 means the
  // colour of the insert.
  drawing.blocks = {{"B", 2, {10, 0, 0}, std::vector{Entity::Line({10, 0, 0}, {20, 0, 0}, Head{.color = 0})}}};
  // Four attributes that separate drawing from storing: a plain one, a hidden one with a tag, a
  // visible one without a tag, and one in a space that is not drawn.
  const std::vector<std::pair<Head, flx::AttributeSpec>> attributes = {
      {Head{.color = 0}, {.at = {500, 500, 0}, .text = "42", .tag = "NO"}},
      {Head{}, {.at = {600, 500, 0}, .flags = 1, .text = "x", .tag = "SECRET"}},
      {Head{}, {.at = {700, 500, 0}, .text = "untagged"}},
      {Head{.space = 1}, {.at = {800, 500, 0}, .text = "elsewhere", .tag = "AWAY"}},
  };
  drawing.entities = std::vector<flx::Bytes>{
      Entity::Insert("B", {100, 100, 0}, 2, 2, 90, {}, Head{.color = 1}),
      Entity::Insert("B", {0, 0, 0}, 1, 1, 0, {}, Head{.color = 3}),
      Entity::Insert("b", {0, 0, 0}),  // names compare exactly
      Entity::Insert("B", {0, 0, 0}, 1, 1, 0, attributes, Head{.color = 5}),
      Entity::Insert("B", {0, 0, 0}, 1, 1, 0, {}, Head{.space = 1}),  // another space
  };
  const std::vector<BYTE> file = drawing.Write();
  const OpenedDocument opened = Load(file);
  ASSERT_EQ(opened.nodeResult, S_OK);
  const FakeNode* page = opened.Page();
  // The page block and two block nodes: the inserts of the unknown name "b" and of the other space
  // write none.
  ASSERT_EQ(page->Children().size(), 3u);

  // The first insert writes the block as a node: index 0, its entities placed by the insert and
  // coloured by it.
  const FakeVectorBlock* first = page->ChildAs<FakeVectorBlock>(1);
  EXPECT_EQ(kw::GetI4(page->Children()[1].index, -1), 0);
  Calls expected = State(0, 1, 0);
  // The line's far end (10, 0) is doubled to (20, 0), turned by 90 degrees to (0, 20) and moved by
  // (100, 100), giving (100, 120).
  expected.insert(expected.end(), {"AppendLine 100 100 100 120", "EndObject"});
  EXPECT_EQ(first->calls, expected);
  char handle[16];
  // The handle is the file position of the block's entity list as eight hex digits. The sum is the
  // size of the fields before it, so it depends on the block's name and on the writer's record
  // layout; changing either means changing these terms.
  std::snprintf(handle, sizeof handle, "%08X", EntityListPosition(file, 4 + 2 + 2 + 24 + 3 + 17 + 13));
  EXPECT_EQ(kw::GetString(first->Attribute("BlockName")->value), "B");
  EXPECT_EQ(kw::GetString(first->Attribute("BlockHandle")->value), handle);
  EXPECT_TRUE(kw::GetBool(first->Attribute("BlockDefState")->value, false));
  EXPECT_EQ(first->Attribute("BlockHandle")->type, 2);

  // The second draws in place; the insert with attributes writes a node again (index 1) and
  // draws its visible attributes in place, by their own colour rules.
  const Calls pageCalls = opened.PageBlock<FakeVectorBlock>()->calls;
  Calls inPlace = State(0, 3, 0);
  inPlace.push_back("AppendLine 0 0 10 0");
  // The sequence is searched for rather than compared by position, since other entities put their
  // own state calls around it.
  EXPECT_TRUE(std::search(pageCalls.begin(), pageCalls.end(), inPlace.begin(), inPlace.end()) != pageCalls.end());
  auto strokes = [](const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += kw::felix::StrokeFontGlyph(c).strokes.size();
    return n;
  };
  // One line from the insert drawn in place, one call for each stroke of the two visible texts,
  // and "EndObject". The lines of the two block nodes go to their own blocks and do not count
  // here.
  EXPECT_EQ(Geometry(pageCalls).size(), 1 + strokes("42") + strokes("untagged") + 1);
  // The attribute has colour 0 and so takes its insert's colour 5, blue. The line style call is
  // left out because the search only has to find the start of the state.
  const Calls attributeState = {"AppendLayer 0", "AppendDrawColor1 0 0 255", "AppendFillColor1 0 0 255", "AppendPen 5"};
  EXPECT_TRUE(std::search(pageCalls.begin(), pageCalls.end(), attributeState.begin(), attributeState.end()) !=
              pageCalls.end());

  const FakeVectorBlock* second = page->ChildAs<FakeVectorBlock>(2);
  EXPECT_EQ(kw::GetI4(page->Children()[2].index, -1), 1);
  const kw::testing::AttributeValue* set = second->Attribute("BlockAttributes");
  ASSERT_NE(set, nullptr);
  const ComPtr<IKwAttributes> values = ComPtr<IDispatch>(kw::GetDispatch(set->value)).As<IKwAttributes>();
  auto value = [&](const char* tag) {
    kw::Variant v;
    return SUCCEEDED(values->GetAttribute(kw::Bstr(tag), nullptr, &v)) ? kw::GetString(v) : std::string("(none)");
  };
  EXPECT_EQ(value("NO"), "42");
  EXPECT_EQ(value("SECRET"), "x");
  EXPECT_EQ(value("AWAY"), "(none)");
  LONG count = 0;
  values->get_AttributeCount(&count);
  // The hidden attribute is stored although it is not drawn, and the untagged one is drawn but has
  // no name to be stored under; the one in the other space is neither.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(first->Attribute("BlockAttributes"), nullptr);

  const std::vector<ComPtr<IDispatch>> refs = BlockRefs(page);
  // The list must hold the very objects attached to the page, so pointers are compared, in the
  // order the nodes were written.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].Get(), page->Children()[1].object.Get());
  EXPECT_EQ(refs[1].Get(), page->Children()[2].object.Get());
}

TEST_F(FelixReader, BlockNodesAreWrittenOncePerFilterAndNameList) {
  // 130 blocks inserted once each: the names of the first 127 are kept, so inserting the later
  // ones again writes further nodes (with the index 127), and a second load through the same
  // filter draws the listed ones in place.
  Drawing drawing;
  std::vector<flx::Bytes> entities;
  for (int i = 0; i < 130; ++i) {
    // Each block holds a point at its own x, and each insert uses a distinct name, so the number
    // of nodes follows directly from which names are remembered.
    drawing.blocks.push_back({flx::Numbered("K", i), 0, {}, std::vector{Entity::Point({double(i), 0, 0})}});
    entities.push_back(Entity::Insert(flx::Numbered("K", i), {0, 0, 0}));
  }
  entities.push_back(Entity::Insert("K129", {0, 0, 0}));
  entities.push_back(Entity::Insert("K5", {0, 0, 0}));
  drawing.entities = entities;
  const ComPtr<IKwFilter> filter = NewFilter();
  const OpenedDocument opened = Load(drawing.Write(), filter.Get());
  ASSERT_EQ(opened.nodeResult, S_OK);
  // The page block, 130 nodes for the first inserts and one more for the second K129. K5 is among
  // the remembered names and is drawn in place.
  ASSERT_EQ(opened.Page()->Children().size(), 1u + 131u);
  // Child 0 is the page block, so child 130 belongs to K129. Its index stays at 127, as does that
  // of the repeated insert after it.
  EXPECT_EQ(kw::GetI4(opened.Page()->Children()[130].index, -1), 127);
  EXPECT_EQ(kw::GetI4(opened.Page()->Children()[131].index, -1), 127);
  EXPECT_EQ(BlockRefs(opened.Page()).size(), 131u);

  // The same filter is used on purpose: it still knows K0 to K126, so only the later names write
  // nodes again.
  const OpenedDocument again = Load(drawing.Write(), filter.Get());
  ASSERT_EQ(again.nodeResult, S_OK);
  EXPECT_EQ(again.Page()->Children().size(), 1u + 4u);  // K127, K128 and K129 twice
}

TEST_F(FelixReader, DimensionsDrawTheirBlockMoved) {
  Drawing drawing;
  drawing.blocks = {{"*D1", std::nullopt, {}, std::vector{Entity::Line({0, 0, 0}, {10, 0, 0}, Head{.color = 0})}}};
  // The second dimension names a block that does not exist and the third lies in the other space;
  // both still write their state calls.
  drawing.entities = std::vector<flx::Bytes>{
      Entity::Dimension("*D1", {100, 200, 0}, Head{.color = 5}),
      Entity::Dimension("*D2", {100, 200, 0}),
      Entity::Dimension("*D1", {100, 200, 0}, Head{.space = 1}),
  };
  Calls expected = State(0, 5, 0);     // the dimension's own
  const Calls inner = State(0, 5, 0);  // by block: the dimension's colour
  expected.insert(expected.end(), inner.begin(), inner.end());
  // The block's line from (0, 0) to (10, 0) is moved by (100, 200) and drawn into the page block;
  // a dimension writes no block node.
  expected.push_back("AppendLine 100 200 110 200");
  for (int i = 0; i < 2; ++i) {
    const Calls state = State(0, 0, 0);  // by layer: no layer table, colour 0
    expected.insert(expected.end(), state.begin(), state.end());
  }
  expected.push_back("EndObject");
  EXPECT_EQ(Drawn(drawing), expected);
}

TEST_F(FelixReader, BlocksThatInsertThemselvesFail) {
  auto inserts = [](const std::string& name, int n) {
    std::vector<flx::Bytes> entities;
    for (int i = 0; i < n; ++i) entities.push_back(Entity::Insert(name, {1, 0, 0}));
    return entities;
  };
  // Each drawing must be stopped for its own reason: direct recursion, a cycle through two blocks,
  // too much output without recursion, and nesting that is too deep.
  std::vector<Drawing> bad;
  Drawing self;
  self.blocks = {{"A", 0, {}, inserts("A", 1)}};
  self.entities = inserts("A", 1);
  bad.push_back(self);
  Drawing cycle;
  cycle.blocks = {{"A", 0, {}, inserts("B", 1)},
                  {"B", 0, {}, std::vector{Entity::Line({0, 0, 0}, {1, 1, 0}), Entity::Insert("A", {0, 0, 0})}}};
  // Starts the cycle from a dimension rather than an insert, so the guard is also exercised on the
  // path that draws in place.
  cycle.entities = std::vector{Entity::Dimension("B", {0, 0, 0})};
  bad.push_back(cycle);
  // No block here contains itself and the nesting is shallow; what must stop the load is the
  // amount, 8 to the power of 8, or 16777216 lines.
  Drawing fan;  // 8 levels of 8 inserts each: 16 million lines
  for (int level = 0; level < 8; ++level) {
    fan.blocks.push_back({flx::Numbered("L", level), 0, {}, inserts(flx::Numbered("L", level + 1), 8)});
  }
  fan.blocks.push_back({"L8", 0, {}, std::vector{Entity::Line({0, 0, 0}, {1, 1, 0})}});
  fan.entities = inserts("L0", 1);
  bad.push_back(fan);
  // This chain would draw a single line, so only its depth can make it fail.
  Drawing deep;  // 40 blocks, each inserting the next
  for (int level = 0; level < 40; ++level) {
    deep.blocks.push_back({flx::Numbered("D", level), 0, {}, inserts(flx::Numbered("D", level + 1), 1)});
  }
  deep.blocks.push_back({"D40", 0, {}, std::vector{Entity::Line({0, 0, 0}, {1, 1, 0})}});
  deep.entities = inserts("D0", 1);
  bad.push_back(deep);

  for (std::size_t i = 0; i < bad.size(); ++i) {
    const OpenedDocument opened = Load(bad[i].Write());
    EXPECT_EQ(opened.nodeResult, E_FAIL) << i;
    // The default of true makes a missing or unreadable value fail the check: the page has to say
    // explicitly that it is not loaded.
    EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
    // Limits what may reach the page block before the failure, so a guard that reacts only after
    // long drawing does not pass.
    EXPECT_LT(opened.PageBlock<FakeVectorBlock>()->calls.size(), 400u) << i;
  }

  // A block that inserts itself in the space not drawn draws once.
  Drawing other;
  other.blocks = {
      {"A",
       0,
       {},
       std::vector{Entity::Line({0, 0, 0}, {1, 1, 0}), Entity::Insert("A", {0, 0, 0}, 1, 1, 0, {}, Head{.space = 1})}}};
  other.entities = inserts("A", 1);
  // The only insert writes a block node, so the page block has nothing but its end.
  EXPECT_EQ(Geometry(Drawn(other)), (Calls{"EndObject"}));
  const OpenedDocument drawn = Load(other.Write());
  EXPECT_EQ(drawn.Page()->ChildAs<FakeVectorBlock>(1)->calls.back(), "EndObject");
}

TEST_F(FelixReader, TheEntityCountAndUnknownTypes) {
  // An unknown type ends the section and the load completes; a count of 0 still reads one.
  Drawing unknown = WithEntities({Entity::Line({0, 0, 0}, {1, 0, 0}), Entity::Of(99, Head{.color = 2}, flx::Bytes()),
                                  Entity::Line({0, 0, 0}, {2, 0, 0})});
  Calls expected = State(0, 0, 0);
  expected.push_back("AppendLine 0 0 1 0");
  // The unknown entity's common head is read and its colour 2 set before the type is looked at.
  // The line after it is never reached.
  const Calls state = State(0, 2, 0);
  expected.insert(expected.end(), state.begin(), state.end());
  expected.push_back("EndObject");
  EXPECT_EQ(Drawn(unknown), expected);

  Drawing none = WithEntities({Entity::Line({0, 0, 0}, {3, 0, 0}), Entity::Line({0, 0, 0}, {4, 0, 0})});
  // The count says 0 while two lines are present: the first is read and the second is not.
  none.entityCount = 0;
  EXPECT_EQ(Geometry(Drawn(none)), (Calls{"AppendLine 0 0 3 0", "EndObject"}));
  // A section that is present but empty, then no section at all: reading one entity despite a
  // count of 0 must not fail when there is none to read.
  none.entities = std::vector<flx::Bytes>{};
  EXPECT_EQ(Drawn(none), (Calls{"EndObject"}));
  none.entities.reset();
  EXPECT_EQ(Drawn(none), (Calls{"EndObject"}));
}

TEST_F(FelixReader, TextsDrawWithTheShapeFontBesideTheDrawing) {
  const std::string folder = root_.string();
  flx::Font font;
  font.Shape('%', 10).Vector(0, 10).End();
  // The temporary stream is closed at the end of the statement, so the font is complete on disk
  // before the drawing is loaded.
  std::ofstream(folder + "/Simple.fsh", std::ios::binary) << font.Text();
  Drawing drawing;
  // The style gives a full path in capitals, while the file on disk is Simple.fsh in the drawing's
  // folder. It is found only if the directory is dropped and case is ignored. The text also names
  // its style as "SHAPED", so style names ignore case too, unlike block names.
  drawing.styles = {{"shaped", "C:\\FELIX\\FONTS\\SIMPLE.FSH"}, {"plain", std::nullopt}};
  drawing.entities = std::vector<flx::Bytes>{
      Entity::Text({100, 0, 0}, 10, "%%%", "SHAPED", 90, 2),
      Entity::Text({0, 0, 0}, 10, "H", "plain"),
      Entity::Attribute({.at = {0, 0, 0}, .height = 10, .flags = 1, .text = "hidden"}),
      Entity::Attribute({.at = {0, 20, 0}, .height = 10, .text = "H"}),
  };
  const std::vector<BYTE> file = drawing.Write();
  std::ofstream(folder + "/drawing.flx", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const OpenedDocument opened =
      kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromFile(folder + "/drawing.flx"));
  ASSERT_EQ(opened.nodeResult, S_OK);
  // The escape "%%%" stands for a single percent sign, whose stroke of 10 along the baseline is
  // doubled by the factor 2 and turned upright by 90 degrees: (100, 0) to (100, 20). Each "H"
  // gives three lines of the stroke font, the attribute's 20 higher, and the hidden attribute
  // gives none.
  EXPECT_EQ(Geometry(opened.PageBlock<FakeVectorBlock>()->calls),
            (Calls{"AppendLine 100 0 100 20", "AppendLine 0 0 0 10", "AppendLine 7 0 7 10", "AppendLine 0 5 7 5",
                   "AppendLine 0 20 0 30", "AppendLine 7 20 7 30", "AppendLine 0 25 7 25", "EndObject"}));
  // Without the document's folder the text falls back to the stroke font.
  EXPECT_NE(Geometry(Drawn(drawing)).size(), 8u);
}

Drawing EveryTable() {
  // Fills every kind of table and several kinds of entity, so that cutting or changing bytes
  // reaches as many parts of the reader as one small file allows.
  Drawing drawing;
  drawing.variables = std::pair{0, 1};
  drawing.views = {{"*ACTIVE", {0, 0, 1}, 400, 1.5}};
  drawing.linetypes = {{1, "__ __", 2}};
  drawing.layers = {{"0", 0, 7}, {"red", 0, 1, 1, 1}};
  drawing.styles = {{"standard", "txt.fsh"}};
  drawing.blocks = {
      {"door", 1, {0, 0, 0}, std::vector{Entity::Line({0, 0, 0}, {0, 10, 0}), Entity::Arc({0, 0, 0}, 10, 0, 90)}}};
  drawing.entities = std::vector<flx::Bytes>{
      Entity::Line({0, 0, 0}, {100, 0, 0}, Head{.layer = 1, .linetype = -1}),
      Entity::Circle({50, 50, 0}, 20),
      Entity::Text({10, 10, 0}, 5, "AB"),
      Entity::Insert("door", {20, 20, 0}),
      Entity::Insert("door", {40, 20, 0}, 1, 1, 90),
      Entity::Polyline(1, 0, 0, {{{0, 0, 0}, 1, 1}, {{10, 0, 0}, {}, {}, 0.5}, {{10, 10, 0}}}),
  };
  return drawing;
}

TEST_F(FelixReader, TruncatedAndDamagedDrawingsLoadOrFailCleanly) {
  const std::vector<BYTE> whole = EveryTable().Write();
  ASSERT_EQ(Load(whole).nodeResult, S_OK);
  // Accepts three outcomes: refused at opening, failed while loading with the page marked as not
  // loaded, or loaded with a finished block. The return and the ASSERT leave only this lambda, so
  // the loop goes on with the next size.
  auto check = [&](const std::vector<BYTE>& file, const std::string& what) {
    const OpenedDocument opened = Load(file);
    if (FAILED(opened.openResult)) {
      EXPECT_EQ(opened.openResult, E_FAIL) << what;
      return;
    }
    const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>();
    // Even a load that fails must have created the page block; the check is fatal because the next
    // lines use the pointer.
    ASSERT_NE(block, nullptr) << what;
    if (SUCCEEDED(opened.nodeResult)) {
      EXPECT_EQ(block->calls.back(), "EndObject") << what;
    } else {
      EXPECT_EQ(opened.nodeResult, E_FAIL) << what;
      EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true)) << what;
    }
  };
  // Starts at 80, just before the table offset that EntityListPosition() reads, so the first cuts
  // fall into the header. Steps of 3 keep the run short while still cutting inside fields.
  for (std::size_t size = 80; size < whole.size(); size += 3) {
    check(std::vector<BYTE>(whole.begin(), whole.begin() + size), "cut to " + std::to_string(size));
  }
  // Cut inside the entity section, the drawing fails rather than showing part of it.
  EXPECT_EQ(Load(std::vector<BYTE>(whole.begin(), whole.end() - 1)).nodeResult, E_FAIL);

  // Takes the function itself and not a filter, so that new instances can be made and block names
  // from one damaged file need not influence another.
  kw::testing::ExpectVectorMutationsLoadOrFail(NewFilter, whole, 600);
}

using FelixModule = kw::testing::TempRegistry;

// The drawing of the reference picture tests/data/plan.flx (see tests/data/README).
Drawing Plan() {
  Drawing drawing;
  // Height 60 with aspect 4/3 is 80 wide, the same proportions as the 80 by 60 page, so both
  // limits of the view scale agree at 204.8.
  drawing.views = {{"*ACTIVE", {0, 0, 1}, 60, 4.0 / 3}};
  drawing.layers = {{"0", 0, 5}, {"walls", 0, 1, 0, 1}, {"hidden", 1, 3, 0, 2}};
  // The base point (2, 2) is the centre of the square and of the circle, so each chair is centred
  // on its insertion point and a turned one stays there.
  drawing.blocks = {{"chair",
                     0,
                     {2, 2, 0},
                     std::vector{Entity::Solid({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 0}, Head{.color = 0}),
                                 Entity::Circle({2, 2, 0}, 3, Head{.color = 0})}}};
  drawing.entities = std::vector<flx::Bytes>{
      Entity::Polyline(1, 0.8, 0.8,
                       {{{2, 2, 0}, 0.8, 0.8}, {{78, 2, 0}, 0.8, 0.8}, {{78, 58, 0}, 0.8, 0.8}, {{2, 58, 0}, 0.8, 0.8}},
                       Head{.layer = 1}),
      Entity::Arc({40, 30, 0}, 12, 30, 300, Head{.color = 30}),
      Entity::Insert("chair", {15, 15, 0}, 1, 1, 0, {}, Head{.color = 3}),
      Entity::Insert("chair", {30, 15, 0}, 1, 1, 45, {}, Head{.color = 6}),
      Entity::Line({0, 0, 0}, {80, 60, 0}, Head{.layer = 2}),  // on a frozen layer
      Entity::Text({10, 45, 0}, 5, "FLX %%u2x%%u %%d"),
      Entity::Polyline(0, 0, 0, {{{50, 10, 0}, {}, {}, 1}, {{70, 10, 0}}}, Head{.color = 150}),
  };
  return drawing;
}

TEST_F(FelixModule, OpensThroughTheCatalogAndDrawsLikeTheReference) {
  const std::string data = KW_TEST_DATA_DIR;
  // Ties the stored file to Plan(): the picture was made from plan.flx, so any change to Plan() or
  // to the writer's output needs the test data renewed along with it.
  ASSERT_EQ(kw::testing::ReadBytes(data + "/plan.flx"), Plan().Write())
      << "tests/data/plan.flx is not what Plan() writes";
  // This fixture is the bare temporary registry, so engine and filter are both registered here
  // before the document can be opened through the catalog.
  kw::testing::RegisterEngineAndFilter(KW_FELIXCAD_MODULE);
  const std::string file = kw::testing::WriteDocument((root_ / "plan.flx").string(), Plan().Write());
  EXPECT_NE(kw::testing::KwdocInfo(file).find("Format = \"FelixCAD v4.x\"\n"), std::string::npos);
  // What Plan() draws where, in drawing units: the page spans (0,0) to (80,60), the ends of the
  // line on the frozen layer. The chairs' squares take their insert's colour (3 green, 6
  // magenta), the walls their layer's (1 red), by the format's colour table.
  const std::vector<kw::testing::Probe> probes = {
      {"the chair inserted in colour 3", 15, 15, {0, 255, 0}},
      {"the turned chair in colour 6", 30, 15, {255, 0, 255}},
      {"the line on the frozen layer, not drawn", 60, 45, {255, 255, 255}},
      {"the wide wall polyline along the bottom", 40, 2, {255, 0, 0}, true},
      {"the wall along the right", 78, 30, {255, 0, 0}, true},
  };
  kw::testing::ExpectKwdocDrawsLikeReference("KwImport_FelixCAD.KwImportFelixCAD", file, {"--width", "400"},
                                             data + "/plan.png", {0, 0, 80, 60}, probes);
}

TEST_F(FelixModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_FELIXCAD_MODULE, "KwImport_FelixCAD.KwImportFelixCAD");
}

}  // namespace
