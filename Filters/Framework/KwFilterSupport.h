// CKwFilterSupport: how every filter finds or creates its page nodes, reads the node spec the
// engine hands to GetNode, and packs plain arrays into safe arrays.
#pragma once

#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

// What a node spec selects.
enum KW_NODE_SPEC_KIND : LONG {
  KW_NODE_SPECIFIC = 0,  // a number or a name
  KW_NODE_DEFAULT = 1,   // nothing, or FALSE
  KW_NODE_TRUE = 2,      // TRUE
};

class CKwFilterSupport {
 public:
  virtual ~CKwFilterSupport() = default;

  // Finds the child of `parent` at `index` or creates it (as `type`, protected). `created` tells
  // whether it was made now, `loaded` whether its "Loaded" attribute is VT_BOOL TRUE. On success
  // `child` holds the node; on failure it is left as it was. E_FAIL when the parent has no
  // children interface; the engine's HRESULT when it refuses to create the child.
  static HRESULT GetOrCreateNode(IUnknown* parent, const VARIANT& index, LONG type, bool& created, bool& loaded,
                                 kw::ComPtr<IDispatch>& child);

  // A number (VT_I2, VT_I4, VT_UI1) gives KW_NODE_SPECIFIC and the number; VT_EMPTY and VT_BOOL
  // give KW_NODE_DEFAULT or KW_NODE_TRUE and -1. Any other type: E_FAIL, outputs untouched.
  static HRESULT ParseNodeSpec(const VARIANT& spec, LONG& kind, LONG& index);

  // A name (VT_BSTR) gives KW_NODE_SPECIFIC and a copy of the name; VT_EMPTY and VT_BOOL give
  // KW_NODE_DEFAULT or KW_NODE_TRUE and an empty name. Any other type: E_FAIL, outputs
  // untouched.
  static HRESULT ParseNodeName(const VARIANT& spec, LONG& kind, kw::Bstr& name);

  // A one-dimensional safe array (lower bound 0) of `count` elements copied from `source`, as
  // vartype | VT_ARRAY in `result`. Element types: VT_I2, VT_I4, VT_R4, VT_R8, VT_BOOL (16-bit
  // values), VT_UI1. E_FAIL for another type, a null source or a count below 1; `result` is
  // then untouched.
  static HRESULT MakeSafeArray(const void* source, LONG count, VARTYPE vartype, VARIANT& result);
};
