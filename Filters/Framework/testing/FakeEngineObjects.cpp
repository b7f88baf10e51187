// Stand-ins for the engine objects that readers create by ProgID ("NelEngine.KwAttribute",
// "NelEngine.KwLayers", "NelEngine.KwPenTable"), as a module of their own: registered in a test's
// registry, they are created the way the engine's are. Tests read them back through their
// interfaces.
#include <map>
#include <string>

#include "Filters/Framework/KwFilterModule.h"
#include "Interfaces/testing/FakeAttributes.h"
#include "Interfaces/NelEngine.h"
#include "Platform/Com/EnumVariant.h"

namespace {

#define KW_FAKE_LIBID "{0C5B8E21-7F3D-4A96-8B41-2D6E9A1C7F03}"
#define KW_FAKE_ATTRIBUTE_CLSID "{0C5B8E22-7F3D-4A96-8B41-2D6E9A1C7F03}"
#define KW_FAKE_LAYERS_CLSID "{0C5B8E23-7F3D-4A96-8B41-2D6E9A1C7F03}"
#define KW_FAKE_PEN_TABLE_CLSID "{0C5B8E24-7F3D-4A96-8B41-2D6E9A1C7F03}"

class FakeLayers final : public kw::ComObject<FakeLayers, IKwLayers> {
 public:
  HRESULT EnumLayers(IUnknown** enumerator) override {
    if (enumerator == nullptr) return E_POINTER;
    std::vector<kw::Variant> numbers;
    for (const LONG number : order_) numbers.emplace_back(number);
    return kw::CreateEnumVariant(std::move(numbers), reinterpret_cast<IEnumVARIANT**>(enumerator));
  }
  HRESULT AddLayer(LONG number, BSTR name, LONG color, SHORT visible) override {
    if (!layers_.contains(number)) order_.push_back(number);
    layers_[number] = {kw::BstrToUtf8(name), color, visible};
    return S_OK;
  }
  HRESULT LayerCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = LONG(order_.size());
    return S_OK;
  }
  HRESULT GetLayerData(LONG number, BSTR* name, LONG* color, VARIANT_BOOL* visible, VARIANT_BOOL* frozen,
                       VARIANT_BOOL* locked, VARIANT_BOOL* printable) override {
    const auto found = layers_.find(number);
    if (found == layers_.end()) return E_INVALIDARG;
    if (name != nullptr) *name = kw::Utf8ToBstr(found->second.name);
    if (color != nullptr) *color = found->second.color;
    if (visible != nullptr) *visible = found->second.visible ? VARIANT_TRUE : VARIANT_FALSE;
    if (frozen != nullptr) *frozen = VARIANT_FALSE;
    if (locked != nullptr) *locked = VARIANT_FALSE;
    if (printable != nullptr) *printable = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT SetLayerVisible(LONG number, SHORT visible) override {
    const auto found = layers_.find(number);
    if (found == layers_.end()) return E_INVALIDARG;
    found->second.visible = visible;
    return S_OK;
  }

 private:
  struct Layer {
    std::string name;
    LONG color;
    SHORT visible;
  };
  std::map<LONG, Layer> layers_;
  std::vector<LONG> order_;
};

class FakePenTable final : public kw::ComObject<FakePenTable, IKwPenTable> {
 public:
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
    if (found == pens_.end()) return E_INVALIDARG;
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
    kw::ClassEntryFor<FakeLayers>(
        kw::MakeGuid(KW_FAKE_LAYERS_CLSID), PROGID_KWLAYERS,
        KW_FILTER_CLASS_SCRIPT(PROGID_KWLAYERS, "KwLayers", KW_FAKE_LAYERS_CLSID, KW_FAKE_LIBID)),
    kw::ClassEntryFor<FakePenTable>(
        kw::MakeGuid(KW_FAKE_PEN_TABLE_CLSID), PROGID_KWPENTABLE,
        KW_FILTER_CLASS_SCRIPT(PROGID_KWPENTABLE, "KwPenTable", KW_FAKE_PEN_TABLE_CLSID, KW_FAKE_LIBID)),
};

}  // namespace

KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(nullptr)
