/*
 * Keeps named values in a vector and finds them by a linear search with NamesEqual. Put replaces a
 * match in place or appends, so names stay unique and keep their order. Get and Put copy values,
 * whereas Find returns a pointer into the vector, on which the typed reads build.
 */
#include "Engine/AttributeSet.h"

#include <limits>
#include <new>

namespace kw::engine {

namespace {

// Folds A to Z only; other letters, accented ones included, must match exactly.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

// A null BSTR counts as the empty name, since SysStringLen returns 0 for it.
std::u16string_view View(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

}  // namespace

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The pointer is good only until entries_ next changes.
AttributeSet::Entry* AttributeSet::FindEntry(std::u16string_view name) {
  for (Entry& entry : entries_) {
    if (NamesEqual(entry.name, name)) return &entry;
  }
  return nullptr;
}

const Variant* AttributeSet::Find(std::u16string_view name) const {
  for (const Entry& entry : entries_) {
    if (NamesEqual(entry.name, name)) return &entry.value;
  }
  return nullptr;
}

HRESULT AttributeSet::Get(BSTR name, VARIANT* type, VARIANT* value) const {
  if (value == nullptr) return E_POINTER;
  for (const Entry& entry : entries_) {
    if (!NamesEqual(entry.name, View(name))) continue;
    // VariantCopy clears the destination first, so the caller must pass an initialised VARIANT;
    // the same goes for type. A failed copy leaves type untouched.
    HRESULT hr = VariantCopy(value, &entry.value);
    if (FAILED(hr)) return hr;
    if (type != nullptr) {
      VariantClear(type);
      type->vt = VT_I4;
      type->lVal = entry.type;
    }
    return S_OK;
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT AttributeSet::Put(std::u16string_view name, const VARIANT& value, LONG type) {
  try {
    Variant copy;
    // The copy is made before the set is touched, so a value that cannot be copied leaves the old
    // entry as it was.
    HRESULT hr = VariantCopyInd(&copy, &value);
    if (FAILED(hr)) return hr;
    if (Entry* entry = FindEntry(name)) {
      entry->value = std::move(copy);
      entry->type = type;
    } else {
      entries_.push_back(Entry{std::u16string(name), std::move(copy), type});
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT AttributeSet::Remove(std::u16string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      entries_.erase(it);
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

std::optional<double> AttributeSet::Number(std::u16string_view name) const {
  const Variant* value = Find(name);
  if (value == nullptr) return std::nullopt;
  if (value->vt == VT_I8) return static_cast<double>(value->llVal);
  // NaN serves as the fallback and is the one number unequal to itself, so the next test turns it
  // into "no number". A stored NaN reads as absent too.
  const double number = GetR8(*value, std::numeric_limits<double>::quiet_NaN());
  if (number != number) return std::nullopt;
  return number;
}

std::optional<bool> AttributeSet::Bool(std::u16string_view name) const {
  const Variant* value = Find(name);
  if (value == nullptr || value->vt != VT_BOOL) return std::nullopt;
  // Any nonzero boolVal counts as true, not just VARIANT_TRUE.
  return value->boolVal != VARIANT_FALSE;
}

IUnknown* AttributeSet::Object(std::u16string_view name) const {
  const Variant* value = Find(name);
  return value == nullptr ? nullptr : GetUnknown(*value);
}

}  // namespace kw::engine
