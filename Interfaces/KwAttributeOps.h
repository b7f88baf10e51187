// Operation groups that several engine interfaces share, in their slot order. Each is a template
// over the interface it extends, so one declaration serves every interface that repeats the group
// (the type libraries repeat them member by member).
#pragma once

#include "Platform/Com/Unknown.h"
#include "Platform/Com/Variant.h"

namespace kw::contract {

// Attribute operations: members 1 to 8 of the engine's attribute-bearing interfaces.
template <class Base>
struct AttributeOps : Base {
  virtual HRESULT get_Attributes(IDispatch** attributes) = 0;
  virtual HRESULT get_AttributeCount(LONG* count) = 0;
  virtual HRESULT get_ProtectAttributes(BOOL* protect) = 0;
  virtual HRESULT put_ProtectAttributes(BOOL protect) = 0;
  // Type may be null. Fails when the attribute is absent.
  virtual HRESULT GetAttribute(BSTR name, VARIANT* type, VARIANT* value) = 0;
  // Type is the attribute class code (0, 1 or 2) that the caller passes.
  virtual HRESULT PutAttribute(BSTR name, VARIANT value, LONG type) = 0;
  virtual HRESULT RemoveAttribute(BSTR name) = 0;
  virtual HRESULT RemoveAllAttributes() = 0;
};

// Child operations of a node: members 9 to 17 of IKwDocument and IKwFilters.
template <class Base>
struct ChildOps : Base {
  virtual HRESULT get__EnumChildren(IUnknown** enumerator) = 0;
  // Descriptor and parentIndex may be null; a missing child gives a null Child.
  virtual HRESULT GetChild(VARIANT index, VARIANT* descriptor, VARIANT* parentIndex, IDispatch** child) = 0;
  virtual HRESULT AddChild(VARIANT index, IDispatch* child, BOOL isProtected, VARIANT* descriptor) = 0;
  // Type is a KW_OBJECT_TYPE as VT_I2 or VT_I4.
  virtual HRESULT CreateChild(VARIANT index, VARIANT type, BOOL isProtected, VARIANT* descriptor,
                              IDispatch** child) = 0;
  virtual HRESULT RemoveChild(VARIANT index) = 0;
  virtual HRESULT RemoveAllChildren() = 0;
  virtual HRESULT get_ChildCount(LONG* count) = 0;
  virtual HRESULT get_ProtectChildren(BOOL* protect) = 0;
  virtual HRESULT put_ProtectChildren(BOOL protect) = 0;
};

}  // namespace kw::contract
