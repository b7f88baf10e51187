// Stand-ins for the engine objects that readers create by ProgID ("NelEngine.KwAttribute",
// "NelEngine.KwLayers", "NelEngine.KwPenTable"), as a module of their own: registered in a test's
// registry, they are created the way the engine's are. Tests read them back through their
// interfaces.
#include <map>

#include "Filters/Framework/KwFilterModule.h"
#include "Interfaces/testing/FakeAttributes.h"
#include "Interfaces/testing/FakeLayers.h"
#include "Interfaces/NelEngine.h"
#include "Platform/Com/EnumVariant.h"

namespace {

// These are macros so that the same literal serves both MakeGuid and the registration script of a
// class; the two must agree, or the registered id would not be the one the module serves. The
// library id is shared by all three scripts.
#define KW_FAKE_LIBID "{0C5B8E21-7F3D-4A96-8B41-2D6E9A1C7F03}"
#define KW_FAKE_ATTRIBUTE_CLSID "{0C5B8E22-7F3D-4A96-8B41-2D6E9A1C7F03}"
#define KW_FAKE_LAYERS_CLSID "{0C5B8E23-7F3D-4A96-8B41-2D6E9A1C7F03}"
#define KW_FAKE_PEN_TABLE_CLSID "{0C5B8E24-7F3D-4A96-8B41-2D6E9A1C7F03}"

class FakePenTable final : public kw::ComObject<FakePenTable, IKwPenTable> {
 public:
  // Adding an index again replaces the pen, so PenCount gives distinct indexes: adding 1, 1 and 2
  // counts 2.
  HRESULT AddPen(LONG index, LONG style, double width, LONG color) override {
    pens_[index] = {style, width, color};
    return S_OK;
  }
  HRESULT PenCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = LONG(pens_.size());
    return S_OK;
  }
  HRESULT GetPen(LONG index, LONG* style, double* width, LONG* color) override {
    const auto found = pens_.find(index);
    // An unknown index leaves the outputs untouched. Indexes are keys, not positions, and may have
    // gaps.
    if (found == pens_.end()) return E_INVALIDARG;
    // Each output is optional; a caller passes null for what it does not need.
    if (style != nullptr) *style = found->second.style;
    if (width != nullptr) *width = found->second.width;
    if (color != nullptr) *color = found->second.color;
    return S_OK;
  }

 private:
  struct Pen {
    LONG style;
    double width;
    LONG color;
  };
  std::map<LONG, Pen> pens_;
};

constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<kw::testing::FakeAttributeSet>(
        kw::MakeGuid(KW_FAKE_ATTRIBUTE_CLSID), PROGID_KWATTRIBUTE,
        KW_FILTER_CLASS_SCRIPT(PROGID_KWATTRIBUTE, "KwAttribute", KW_FAKE_ATTRIBUTE_CLSID, KW_FAKE_LIBID)),
    kw::ClassEntryFor<kw::testing::FakeLayers>(
        kw::MakeGuid(KW_FAKE_LAYERS_CLSID), PROGID_KWLAYERS,
        KW_FILTER_CLASS_SCRIPT(PROGID_KWLAYERS, "KwLayers", KW_FAKE_LAYERS_CLSID, KW_FAKE_LIBID)),
    kw::ClassEntryFor<FakePenTable>(
        kw::MakeGuid(KW_FAKE_PEN_TABLE_CLSID), PROGID_KWPENTABLE,
        KW_FILTER_CLASS_SCRIPT(PROGID_KWPENTABLE, "KwPenTable", KW_FAKE_PEN_TABLE_CLSID, KW_FAKE_LIBID)),
};

}  // namespace

KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(nullptr)
