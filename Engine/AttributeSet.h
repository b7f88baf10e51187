// The named values that nodes, blocks, descriptors and attribute objects carry: an ordered set of
// (name, value, class code), names compared without regard to ASCII case, kept in the order they
// were first put.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/Variant.h"

namespace kw::engine {

class AttributeSet {
 public:
  struct Entry {
    std::u16string name;
    Variant value;
    LONG type = 0;
  };

  // DISP_E_UNKNOWNNAME when absent; `type` (may be null) receives the class code as VT_I4.
  HRESULT Get(BSTR name, VARIANT* type, VARIANT* value) const;
  // Stores a copy of the value (what a VT_BYREF value refers to, not the reference), replacing
  // the value and class code of an attribute of the same name in its place.
  HRESULT Put(std::u16string_view name, const VARIANT& value, LONG type);
  // DISP_E_UNKNOWNNAME when absent.
  HRESULT Remove(std::u16string_view name);
  void Clear() { entries_.clear(); }

  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  const Variant* Find(std::u16string_view name) const;

  // Typed reads for the engine's own use: a number (any numeric type), a Boolean (VT_BOOL only),
  // an interface.
  std::optional<double> Number(std::u16string_view name) const;
  std::optional<bool> Bool(std::u16string_view name) const;
  IUnknown* Object(std::u16string_view name) const;

 private:
  Entry* FindEntry(std::u16string_view name);
  std::vector<Entry> entries_;
};

bool NamesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace kw::engine
