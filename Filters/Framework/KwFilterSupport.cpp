/*
 * Gives filters shared helpers for engine nodes, node specs and safe arrays. The methods are
 * static and keep no state, and they hand results back through reference parameters.
 */
#include "Filters/Framework/KwFilterSupport.h"

#include <cstring>

#include "Platform/Com/Variant.h"

namespace {

// Byte size of one element of the array types MakeSafeArray builds; 0 for any other type.
ULONG ElementSize(VARTYPE vartype) {
  switch (vartype) {
    case VT_UI1: return 1;
    case VT_I2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_R4: return 4;
    case VT_R8: return 8;
    default: return 0;
  }
}

// Kind of a VT_EMPTY or VT_BOOL node spec.
LONG DefaultKind(const VARIANT& spec) {
  // Any nonzero boolVal counts as TRUE here, while IsLoaded accepts only VARIANT_TRUE.
  return spec.vt == VT_BOOL && spec.boolVal != VARIANT_FALSE ? KW_NODE_TRUE : KW_NODE_DEFAULT;
}

// Whether a node's "Loaded" attribute reads VT_BOOL TRUE.
bool IsLoaded(IDispatch* node) {
  kw::ComPtr<IKwAttributes> attributes = kw::ComPtr<IDispatch>(node).As<IKwAttributes>();
  if (!attributes) return false;
  kw::Variant value;
  const kw::Bstr name("Loaded");
  // A node that lacks the attribute or cannot be asked counts as not loaded.
  if (FAILED(attributes->GetAttribute(name, nullptr, &value))) return false;
  return value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE;
}

}  // namespace

HRESULT CKwFilterSupport::GetOrCreateNode(IUnknown* parent, const VARIANT& index, LONG type, bool& created,
                                          bool& loaded, kw::ComPtr<IDispatch>& child) {
  created = false;
  loaded = false;
  if (parent == nullptr) return E_FAIL;
  kw::ComPtr<IKwNodeChildren> children = kw::ComPtr<IUnknown>(parent).As<IKwNodeChildren>();
  if (!children) return E_FAIL;

  // Only the child counts: a lookup that fails is a child that does not exist yet.
  kw::ComPtr<IDispatch> node;
  children->GetChild(index, &node);
  if (!node) {
    kw::Variant typeValue(type);
    const HRESULT hr = children->CreateChild(index, typeValue, VARIANT_TRUE, &node);
    if (FAILED(hr)) return hr;
    // Guards against a call that reports success without delivering a node.
    if (!node) return E_FAIL;
    created = true;
  } else {
    loaded = IsLoaded(node);
  }
  // Assigned last, so that every earlier return leaves the caller's pointer alone.
  child = std::move(node);
  return S_OK;
}

HRESULT CKwFilterSupport::ParseNodeSpec(const VARIANT& spec, LONG& kind, LONG& index) {
  switch (spec.vt) {
    case VT_I2:
      kind = KW_NODE_SPECIFIC;
      index = spec.iVal;
      return S_OK;
    case VT_I4:
      kind = KW_NODE_SPECIFIC;
      index = spec.lVal;
      return S_OK;
    case VT_UI1:
      kind = KW_NODE_SPECIFIC;
      index = spec.bVal;
      return S_OK;
    case VT_EMPTY:
    case VT_BOOL:
      kind = DefaultKind(spec);
      index = -1;
      return S_OK;
    default: return E_FAIL;
  }
}

HRESULT CKwFilterSupport::ParseNodeName(const VARIANT& spec, LONG& kind, kw::Bstr& name) {
  switch (spec.vt) {
    case VT_BSTR:
      kind = KW_NODE_SPECIFIC;
      // If the name already holds this very string, copying is needless, and the spec's string is
      // not freed by replacing it.
      if (name.Get() != spec.bstrVal) {
        kw::Bstr copy;
        // Copying by length keeps embedded null characters, and a null BSTR, whose length is 0,
        // becomes an empty string.
        copy.Attach(SysAllocStringLen(spec.bstrVal, SysStringLen(spec.bstrVal)));
        if (copy.Get() == nullptr) return E_OUTOFMEMORY;
        name = std::move(copy);
      }
      return S_OK;
    case VT_EMPTY:
    case VT_BOOL:
      kind = DefaultKind(spec);
      name = kw::Bstr(u"");
      return S_OK;
    default: return E_FAIL;
  }
}

HRESULT CKwFilterSupport::MakeSafeArray(const void* source, LONG count, VARTYPE vartype, VARIANT& result) {
  const ULONG size = ElementSize(vartype);
  if (size == 0 || source == nullptr || count < 1) return E_FAIL;
  SAFEARRAY* array = SafeArrayCreateVector(vartype, 0, static_cast<ULONG>(count));
  if (array == nullptr) return E_FAIL;
  void* data = nullptr;
  if (const HRESULT hr = SafeArrayAccessData(array, &data); FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  // Widened before multiplying, since a large count times 8 would not fit in 32 bits. The source
  // must hold at least count elements of exactly this size.
  std::memcpy(data, source, static_cast<std::size_t>(count) * size);
  // Must come before the array is handed over, because a locked safe array cannot be destroyed.
  SafeArrayUnaccessData(array);
  // The old content is released only once the new array is filled, so earlier failures leave it
  // intact.
  if (const HRESULT hr = VariantClear(&result); FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  result.vt = static_cast<VARTYPE>(vartype | VT_ARRAY);
  // From here the variant owns the array, and clearing the variant frees it.
  result.parray = array;
  return S_OK;
}
