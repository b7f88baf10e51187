/*
 * Keeps the layers in a vector and finds one by a linear search on its number. AddLayer replaces
 * the entry it finds, so it never stores a number twice. A pointer from Find goes stale when the
 * vector grows, so none is kept past the call that asked for it.
 */
#include "Interfaces/testing/FakeLayers.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/EnumVariant.h"

namespace kw::testing {

FakeLayers::Layer* FakeLayers::Find(LONG number) {
  for (Layer& layer : layers_)
    if (layer.number == number) return &layer;
  return nullptr;
}

HRESULT FakeLayers::EnumLayers(IUnknown** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  std::vector<Variant> numbers;
  for (const Layer& layer : layers_) numbers.emplace_back(layer.number);
  // The enumerator takes over its own list of numbers, so a later AddLayer does not change an
  // enumeration under way.
  return CreateEnumVariant(std::move(numbers), reinterpret_cast<IEnumVARIANT**>(enumerator));
}

HRESULT FakeLayers::AddLayer(LONG number, BSTR name, LONG color, SHORT visible) {
  // SysStringLen gives 0 for a null BSTR, so a null name becomes an empty one. `locked` falls back
  // to false here: adding a locked layer again unlocks it.
  Layer added{number, std::u16string(name ? name : u"", SysStringLen(name)), color, visible != 0};
  if (Layer* layer = Find(number)) *layer = std::move(added);
  else layers_.push_back(std::move(added));
  return S_OK;
}

HRESULT FakeLayers::LayerCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(layers_.size());
  return S_OK;
}

HRESULT FakeLayers::GetLayerData(LONG number, BSTR* name, LONG* color, VARIANT_BOOL* visible, VARIANT_BOOL* frozen,
                                 VARIANT_BOOL* locked, VARIANT_BOOL* printable) {
  const Layer* layer = Find(number);
  if (layer == nullptr) return E_INVALIDARG;
  if (name != nullptr) *name = Bstr(layer->name).Detach();
  if (color != nullptr) *color = layer->color;
  if (visible != nullptr) *visible = layer->visible ? VARIANT_TRUE : VARIANT_FALSE;
  if (frozen != nullptr) *frozen = VARIANT_FALSE;
  if (locked != nullptr) *locked = layer->locked ? VARIANT_TRUE : VARIANT_FALSE;
  if (printable != nullptr) *printable = VARIANT_TRUE;
  return S_OK;
}

HRESULT FakeLayers::SetLayerVisible(LONG number, SHORT visible) {
  Layer* layer = Find(number);
  if (layer == nullptr) return E_INVALIDARG;
  layer->visible = visible != 0;
  return S_OK;
}

}  // namespace kw::testing
