// What the reader's module tests share: a registry of their own in which the stand-ins for the
// engine objects are registered, the reader loaded from its module, and readings of the layer
// list and pen table it leaves on a page.
#pragma once

#include <string>
#include <vector>

#include "Interfaces/testing/FakeEngine.h"
#include "Filters/Vector/KwImport_VC5/KwImportVC5.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace kw::vc5::testing {

class ReaderTest : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_EQ(kw::testing::CallModuleEntry(KW_FAKE_ENGINE_OBJECTS, "DllRegisterServer"), S_OK);
  }

  static ComPtr<IKwFilter> NewFilter() {
    return kw::testing::CreateFromModule(KW_VC5_MODULE, CLSID_KwImportVC5).As<IKwFilter>();
  }

  static kw::testing::OpenedDocument Load(const std::vector<BYTE>& file, IKwFilter* filter = nullptr) {
    ComPtr<IKwFilter> made;
    if (filter == nullptr) filter = (made = NewFilter()).Get();
    return kw::testing::OpenAndLoad(filter, kw::testing::FakeDataObject::FromBytes(file));
  }

  static std::vector<std::string> Layers(const kw::testing::FakeNode* page) { return kw::testing::PageLayers(page); }

  // The pens of the page's pen table.
  static std::vector<LONG> Pens(const kw::testing::FakeNode* page) {
    const kw::testing::AttributeValue* attribute = page->Attribute("PenTable");
    if (attribute == nullptr) return {-1};
    ComPtr<IKwPenTable> table;
    kw::GetDispatch(attribute->value)->QueryInterface(IID_IKwPenTable, reinterpret_cast<void**>(&table));
    std::vector<LONG> pens;
    for (LONG i = 0; i < 256; ++i) {
      LONG style = 0, color = 0;
      double width = 0;
      if (SUCCEEDED(table->GetPen(i, &style, &width, &color))) {
        EXPECT_EQ(style, -1);
        EXPECT_EQ(width, -1.0);
        EXPECT_EQ(color, -1);
        pens.push_back(i);
      }
    }
    return pens;
  }
};

}  // namespace kw::vc5::testing
