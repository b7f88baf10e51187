/*
 * Keeps attributes in a plain vector searched from the front, so that tests see them in the order
 * of their first Put, and turns the outcome of each lookup into the HRESULT a COM caller expects.
 */
#include "Interfaces/testing/FakeAttributes.h"

#include "Platform/Com/EnumVariant.h"

namespace kw::testing {

HRESULT AttributeList::Count(LONG* count) const {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(items_.size());
  return S_OK;
}

const AttributeValue* AttributeList::Find(std::string_view name) const {
  for (const auto& [key, attribute] : items_) {
    if (key == name) return &attribute;
  }
  return nullptr;
}

// Both outputs must be initialised variants, because their old contents are cleared before they
// are overwritten. An unknown name leaves them untouched.
HRESULT AttributeList::Get(BSTR name, VARIANT* type, VARIANT* value) const {
  if (value == nullptr) return E_POINTER;
  const AttributeValue* attribute = Find(BstrToUtf8(name));
  if (attribute == nullptr) return E_INVALIDARG;
  if (type != nullptr) {
    VariantClear(type);
    type->vt = VT_I4;
    type->lVal = attribute->type;
  }
  return VariantCopy(value, &attribute->value);
}

HRESULT AttributeList::Put(BSTR name, const VARIANT& value, LONG type) {
  const std::string key = BstrToUtf8(name);
  AttributeValue attribute{Variant(value), type};
  // A repeated name replaces value and class in place, so it keeps its position and Count stays
  // the same.
  for (auto& [existing, stored] : items_) {
    if (existing == key) {
      stored = std::move(attribute);
      return S_OK;
    }
  }
  items_.emplace_back(key, std::move(attribute));
  return S_OK;
}

HRESULT AttributeList::Remove(BSTR name) {
  const std::string key = BstrToUtf8(name);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == key) {
      items_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT AttributeList::NewEnum(IUnknown** enumerator) const {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  // The enumerator gets its own copy of the names, so a later Put or Remove does not disturb an
  // enumeration under way.
  std::vector<Variant> names;
  for (const auto& item : items_) names.emplace_back(std::string_view(item.first));
  ComPtr<IEnumVARIANT> nameEnum;
  if (HRESULT hr = CreateEnumVariant(std::move(names), &nameEnum); FAILED(hr)) return hr;
  *enumerator = nameEnum.Detach();
  return S_OK;
}

}  // namespace kw::testing
