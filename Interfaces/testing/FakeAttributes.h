// Attribute sets of the fake engine: what the engine's nodes, blocks and "NelEngine.KwAttribute"
// objects keep, recorded with the attribute class each value was put with.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Variant.h"

namespace kw::testing {

struct AttributeValue {
  Variant value;
  LONG type = 0;  // the attribute class code the value was put with
};

// Attributes in the order they were first put; names compared exactly.
class AttributeList {
 public:
  HRESULT Count(LONG* count) const;
  HRESULT Get(BSTR name, VARIANT* type, VARIANT* value) const;
  HRESULT Put(BSTR name, const VARIANT& value, LONG type);
  HRESULT Remove(BSTR name);
  void Clear() { items_.clear(); }
  // An IEnumVARIANT of the names.
  HRESULT NewEnum(IUnknown** enumerator) const;

  const AttributeValue* Find(std::string_view name) const;
  const std::vector<std::pair<std::string, AttributeValue>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, AttributeValue>> items_;
};

// The attribute operations over an AttributeList, for objects that list IKwAttributes (and any
// other interface that starts with the attribute operations).
template <class Derived, class... Interfaces>
class FakeAttributeObject : public ComObject<Derived, Interfaces...> {
 public:
  HRESULT get_Attributes(IDispatch** attributes) override {
    if (attributes != nullptr) *attributes = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_AttributeCount(LONG* count) override { return attributes_.Count(count); }
  HRESULT get_ProtectAttributes(BOOL* /*protect*/) override { return E_NOTIMPL; }
  HRESULT put_ProtectAttributes(BOOL /*protect*/) override { return E_NOTIMPL; }
  HRESULT GetAttribute(BSTR name, VARIANT* type, VARIANT* value) override { return attributes_.Get(name, type, value); }
  HRESULT PutAttribute(BSTR name, VARIANT value, LONG type) override { return attributes_.Put(name, value, type); }
  HRESULT RemoveAttribute(BSTR name) override { return attributes_.Remove(name); }
  HRESULT RemoveAllAttributes() override {
    attributes_.Clear();
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** enumerator) override { return attributes_.NewEnum(enumerator); }

  // The attribute put under name, or null.
  const AttributeValue* Attribute(std::string_view name) const { return attributes_.Find(name); }
  const AttributeList& Attributes() const { return attributes_; }

 private:
  AttributeList attributes_;
};

// A "NelEngine.KwAttribute" set.
class FakeAttributeSet final : public FakeAttributeObject<FakeAttributeSet, IKwAttributes> {};

}  // namespace kw::testing
