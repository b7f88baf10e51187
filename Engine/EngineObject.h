// The C++ side of the engine's COM objects. Every object that carries attributes (nodes, blocks,
// descriptors, attribute sets, the filter collection) is an EngineObject behind its interfaces, and
// answers the internal interface IKwEngineObject, through which the engine reaches the object
// behind an interface pointer it is handed (only objects of this module answer it).
#pragma once

#include <string_view>
#include <vector>

#include "Engine/AttributeSet.h"
#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/EnumVariant.h"

namespace kw::engine {

class Node;

class EngineObject {
 public:
  EngineObject() = default;
  EngineObject(const EngineObject&) = delete;
  EngineObject& operator=(const EngineObject&) = delete;
  virtual ~EngineObject() = default;

  // The object type of the node or block (KW_DOCUMENT ... KW_VECTOR_BLOCKD, KW_ATTRIBUTE,
  // KW_DESCRIPTOR, KW_FILTERS).
  virtual KW_OBJECT_TYPE ObjectType() const = 0;

  AttributeSet& Attributes() { return attributes_; }
  const AttributeSet& Attributes() const { return attributes_; }
  bool ProtectedAttributes() const { return protectAttributes_; }
  void SetProtectedAttributes(bool protect) { protectAttributes_ = protect; }

  // The nodes that hold this object as a child (not owning: a node leaves this list when it
  // drops the child or goes).
  const std::vector<Node*>& Parents() const { return parents_; }
  void AddParent(Node* parent) { parents_.push_back(parent); }
  void RemoveParent(const Node* parent);

 private:
  AttributeSet attributes_;
  bool protectAttributes_ = false;
  std::vector<Node*> parents_;
};

// Internal: the object behind an engine interface pointer.
struct IKwEngineObject : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("59D61FCF-16E5-4A3E-AC21-5690E18F22FF");

  virtual EngineObject& Object() = 0;
};

// The engine object of type T behind `unknown`, or null when it is none (a foreign object or
// another kind). The pointer lives as long as the caller's reference to `unknown`.
template <class T>
T* EngineCast(IUnknown* unknown) {
  if (unknown == nullptr) return nullptr;
  IKwEngineObject* engine = nullptr;
  if (FAILED(unknown->QueryInterface(IKwEngineObject::iid, reinterpret_cast<void**>(&engine)))) {
    return nullptr;
  }
  EngineObject& object = engine->Object();
  engine->Release();
  return dynamic_cast<T*>(&object);
}

// The attribute operations shared by every attributed interface (the first members of
// IKwDocument, IKwAttributes, the blocks and the descriptors), over the object's AttributeSet.
// Data is the EngineObject class that holds the object's state; every class lists IKwAttributes.
template <class Derived, class Data, class... Interfaces>
class EngineComObject : public ComObject<Derived, Interfaces..., IKwEngineObject>, public Data {
 public:
  using Data::Data;

  EngineObject& Object() override { return *this; }

  HRESULT get_Attributes(IDispatch** attributes) override {
    if (attributes == nullptr) return E_POINTER;
    IKwAttributes* set = nullptr;
    HRESULT hr = this->QueryInterface(IKwAttributes::iid, reinterpret_cast<void**>(&set));
    *attributes = set;
    return hr;
  }
  HRESULT get_AttributeCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<LONG>(this->Attributes().size());
    return S_OK;
  }
  HRESULT get_ProtectAttributes(BOOL* protect) override {
    if (protect == nullptr) return E_POINTER;
    *protect = this->ProtectedAttributes() ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT put_ProtectAttributes(BOOL protect) override {
    this->SetProtectedAttributes(protect != FALSE);
    return S_OK;
  }
  HRESULT GetAttribute(BSTR name, VARIANT* type, VARIANT* value) override {
    return this->Attributes().Get(name, type, value);
  }
  HRESULT PutAttribute(BSTR name, VARIANT value, LONG type) override {
    if (this->ProtectedAttributes()) return E_ACCESSDENIED;
    const std::u16string_view text{name ? name : u"", SysStringLen(name)};
    if (text.empty()) return E_INVALIDARG;
    return this->Attributes().Put(text, value, type);
  }
  HRESULT RemoveAttribute(BSTR name) override {
    if (this->ProtectedAttributes()) return E_ACCESSDENIED;
    return this->Attributes().Remove({name ? name : u"", SysStringLen(name)});
  }
  HRESULT RemoveAllAttributes() override {
    if (this->ProtectedAttributes()) return E_ACCESSDENIED;
    this->Attributes().Clear();
    return S_OK;
  }
  // An IEnumVARIANT of the names (VT_BSTR) in the order they were first put.
  HRESULT get__NewEnum(IUnknown** enumerator) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    try {
      std::vector<Variant> names;
      names.reserve(this->Attributes().size());
      for (const AttributeSet::Entry& entry : this->Attributes().entries()) {
        names.emplace_back(std::u16string_view(entry.name));
      }
      IEnumVARIANT* names_enum = nullptr;
      HRESULT hr = CreateEnumVariant(std::move(names), &names_enum);
      *enumerator = names_enum;
      return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
};

}  // namespace kw::engine
