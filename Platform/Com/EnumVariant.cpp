/*
 * Builds an IEnumVARIANT over a fixed list of values; the generic enumerator walks the list and
 * uses the traits here to copy each value out.
 */
#include "Platform/Com/EnumVariant.h"

#include "Platform/Com/Enumerator.h"

namespace kw {

namespace {

struct VariantItems {
  using Item = VARIANT;
  using Stored = Variant;
  static HRESULT Copy(const Stored& from, Item* to) {
    // VariantCopy clears its destination first, so the caller's uninitialised slot must be made
    // empty beforehand.
    VariantInit(to);
    return VariantCopy(to, &from);
  }
  static void Clear(Item* item) { VariantClear(item); }
};

}  // namespace

HRESULT CreateEnumVariant(std::vector<Variant> items, IEnumVARIANT** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  auto shared = std::make_shared<const std::vector<Variant>>(std::move(items));
  auto object = MakeComObject<Enumerator<IEnumVARIANT, VariantItems>>(std::move(shared));
  if (!object) return E_OUTOFMEMORY;
  *enumerator = object.Detach();
  return S_OK;
}

}  // namespace kw
