// IEnumVARIANT and an enumerator over a list of values.
#pragma once

#include <vector>

#include "Platform/Com/Variant.h"

struct IEnumVARIANT : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("00020404-0000-0000-C000-000000000046");

  // Each fetched VARIANT is a new copy the caller clears.
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** clone) = 0;
};
inline constexpr IID IID_IEnumVARIANT = IEnumVARIANT::iid;

namespace kw {

// An enumerator over its own copy of items.
HRESULT CreateEnumVariant(std::vector<Variant> items, IEnumVARIANT** enumerator);

}  // namespace kw
