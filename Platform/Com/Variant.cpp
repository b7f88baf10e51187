/*
 * Frees, copies and converts tagged values whose payload may own a string, an interface reference
 * or an array. A conversion first takes a private copy of its source, following a reference if
 * there is one. It then turns the value into a result that starts empty, and replaces the
 * destination only once that has worked. Numeric targets share one path: the source becomes a
 * Number, and NumberTo checks the range and stores it. The kw::Variant members use the same free
 * functions and move ownership by copying the bits and then emptying the source. A type code is
 * written only after its payload is valid, so clearing a half-built value frees nothing.
 */
#include "Platform/Com/Variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "Platform/System/Ascii.h"
#include "Platform/System/Utf.h"

namespace {

// These payloads are plain bits: copying them duplicates nothing and clearing them frees nothing.
// A scalar code missing here, such as VT_CY, is refused by IsKnownType.
bool IsPlainScalar(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8: return true;
    default: return false;
  }
}

// The payload of these types is a pointer that the VARIANT must free or release, and it may be
// null.
bool IsOwningType(VARTYPE vt) { return vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// Types a VARIANT may hold by value.
bool IsValueType(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_NULL || IsPlainScalar(vt) || IsOwningType(vt); }

// Types an array (and VT_ARRAY) may have as elements.
bool IsArrayElementType(VARTYPE vt) { return IsPlainScalar(vt) || IsOwningType(vt) || vt == VT_VARIANT; }

// Peels off VT_BYREF first, then VT_ARRAY, and judges what remains. VT_VARIANT is accepted behind
// a reference or as an array element but not by value, and VT_BYREF alone is refused because
// VT_EMPTY cannot be referred to.
bool IsKnownType(VARTYPE vt) {
  if (vt & VT_BYREF) {
    const VARTYPE base = vt & ~VT_BYREF;
    if (base & VT_ARRAY) return IsArrayElementType(base & ~VT_ARRAY);
    return IsPlainScalar(base) || IsOwningType(base) || base == VT_VARIANT;
  }
  if (vt & VT_ARRAY) return IsArrayElementType(vt & ~VT_ARRAY);
  return IsValueType(vt);
}

// ---- numbers ----

struct Number {
  // The kind says which one of i, u and d holds the value; the other two stay 0.
  enum Kind { kSigned, kUnsigned, kReal } kind;
  LONGLONG i = 0;
  ULONGLONG u = 0;
  double d = 0;
};

Number Signed(LONGLONG v) { return {Number::kSigned, v, 0, 0}; }
Number Unsigned(ULONGLONG v) { return {Number::kUnsigned, 0, v, 0}; }
Number Real(double v) { return {Number::kReal, 0, 0, v}; }

// VT_BOOL and VT_BSTR give nullopt as well, so Convert has to deal with them before it calls this.
std::optional<Number> NumberOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return Signed(0);
    // The cast keeps the sign whether or not the platform's plain char is signed: byte 0xFF reads
    // as -1.
    case VT_I1: return Signed(static_cast<signed char>(v.cVal));
    case VT_I2: return Signed(v.iVal);
    case VT_I4: return Signed(v.lVal);
    case VT_INT: return Signed(v.intVal);
    case VT_I8: return Signed(v.llVal);
    case VT_UI1: return Unsigned(v.bVal);
    case VT_UI2: return Unsigned(v.uiVal);
    case VT_UI4: return Unsigned(v.ulVal);
    case VT_UINT: return Unsigned(v.uintVal);
    case VT_UI8: return Unsigned(v.ullVal);
    case VT_R4: return Real(v.fltVal);
    case VT_R8: return Real(v.dblVal);
    case VT_DATE: return Real(v.date);
    default: return std::nullopt;
  }
}

double RoundHalfEven(double x) {
  const double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return r;
}

// The number as an integer in [lo, hi], or DISP_E_OVERFLOW.
HRESULT ToSigned(const Number& n, LONGLONG lo, LONGLONG hi, LONGLONG& out) {
  switch (n.kind) {
    case Number::kSigned:
      if (n.i < lo || n.i > hi) return DISP_E_OVERFLOW;
      out = n.i;
      return S_OK;
    case Number::kUnsigned:
      // The cast of hi relies on callers passing a limit that is not negative.
      if (n.u > static_cast<ULONGLONG>(hi)) return DISP_E_OVERFLOW;
      out = static_cast<LONGLONG>(n.u);
      return S_OK;
    case Number::kReal: {
      if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
      // Rounding comes before the range check, so for VT_I1 127.4 fits as 127, while 127.5 becomes
      // 128 and overflows.
      const double r = RoundHalfEven(n.d);
      // 2^63 is the first double beyond LONGLONG; compare in double before converting.
      if (r < static_cast<double>(lo) || r >= 9223372036854775808.0 || static_cast<LONGLONG>(r) > hi)
        return DISP_E_OVERFLOW;
      out = static_cast<LONGLONG>(r);
      return S_OK;
    }
  }
  return DISP_E_OVERFLOW;
}

// Returns the number as an integer in [0, hi]; out is written only on success.
HRESULT ToUnsigned(const Number& n, ULONGLONG hi, ULONGLONG& out) {
  switch (n.kind) {
    case Number::kSigned:
      if (n.i < 0 || static_cast<ULONGLONG>(n.i) > hi) return DISP_E_OVERFLOW;
      out = static_cast<ULONGLONG>(n.i);
      return S_OK;
    case Number::kUnsigned:
      if (n.u > hi) return DISP_E_OVERFLOW;
      out = n.u;
      return S_OK;
    case Number::kReal: {
      if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
      const double r = RoundHalfEven(n.d);
      // 2^64 is the first double beyond ULONGLONG, and converting it would be undefined, so it is
      // tested before the cast. The sign is tested after rounding: -0.5 becomes negative zero and
      // is accepted as 0.
      if (r < 0 || r >= 18446744073709551616.0 || static_cast<ULONGLONG>(r) > hi) return DISP_E_OVERFLOW;
      out = static_cast<ULONGLONG>(r);
      return S_OK;
    }
  }
  return DISP_E_OVERFLOW;
}

// Integers of magnitude above 2^53 may be rounded to the nearest double.
double ToDouble(const Number& n) {
  switch (n.kind) {
    case Number::kSigned: return static_cast<double>(n.i);
    case Number::kUnsigned: return static_cast<double>(n.u);
    case Number::kReal: return n.d;
  }
  return 0;
}

bool IsZero(const Number& n) {
  switch (n.kind) {
    case Number::kSigned: return n.i == 0;
    case Number::kUnsigned: return n.u == 0;
    case Number::kReal: return n.d == 0;
  }
  return true;
}

// Valid DATE range: years 100 to 9999.
constexpr double kDateMin = -657434.0;
constexpr double kDateMax = 2958465.0;

// Stores the number as vt into out (VT_EMPTY on entry).
HRESULT NumberTo(const Number& n, VARTYPE vt, VARIANT& out) {
  HRESULT hr = S_OK;
  // Both start at 0 because the cases below store them even when the range check failed and left
  // them unset.
  LONGLONG s = 0;
  ULONGLONG u = 0;
  switch (vt) {
    case VT_I1:
      hr = ToSigned(n, -128, 127, s);
      out.cVal = static_cast<CHAR>(s);
      break;
    case VT_I2:
      hr = ToSigned(n, -32768, 32767, s);
      out.iVal = static_cast<SHORT>(s);
      break;
    case VT_I4:
    // VT_INT is read back through intVal, which shares its storage with lVal in the union.
    case VT_INT:
      hr = ToSigned(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), s);
      out.lVal = static_cast<LONG>(s);
      break;
    case VT_I8:
      hr = ToSigned(n, std::numeric_limits<LONGLONG>::min(), std::numeric_limits<LONGLONG>::max(), s);
      out.llVal = s;
      break;
    case VT_UI1:
      hr = ToUnsigned(n, 0xFF, u);
      out.bVal = static_cast<BYTE>(u);
      break;
    case VT_UI2:
      hr = ToUnsigned(n, 0xFFFF, u);
      out.uiVal = static_cast<USHORT>(u);
      break;
    case VT_UI4:
    case VT_UINT:
      hr = ToUnsigned(n, 0xFFFFFFFFu, u);
      out.ulVal = static_cast<ULONG>(u);
      break;
    case VT_UI8:
      hr = ToUnsigned(n, std::numeric_limits<ULONGLONG>::max(), u);
      out.ullVal = u;
      break;
    case VT_R4: {
      const double d = ToDouble(n);
      // Only finite values can overflow here: 1e39 is refused, while infinities and NaN pass
      // through to the float.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: out.dblVal = ToDouble(n); break;
    case VT_DATE: {
      const double d = ToDouble(n);
      // The limits are one day wider than the range so that a time on the last day passes:
      // 2958465.75 is accepted, 2958466.0 is not. Written as a negated test, it also refuses NaN,
      // for which every comparison is false.
      if (!(d > kDateMin - 1.0 && d < kDateMax + 1.0)) return DISP_E_OVERFLOW;
      out.date = d;
      break;
    }
    // There is no rounding here, so 0.25 is true although it would convert to integer 0.
    case VT_BOOL: out.boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  // The type is set last, so on failure out stays VT_EMPTY and the caller can clear it without
  // touching the payload.
  if (SUCCEEDED(hr)) out.vt = vt;
  return hr;
}

// VT_BOOL as a number: -1/0 for signed and real targets, all bits/0 for unsigned ones.
Number BoolAsNumber(VARIANT_BOOL value, VARTYPE target) {
  // Unsigned targets need their own value for true, since ToUnsigned would refuse -1 as out of
  // range.
  const bool unsignedTarget =
      target == VT_UI1 || target == VT_UI2 || target == VT_UI4 || target == VT_UINT || target == VT_UI8;
  if (value == VARIANT_FALSE) return Signed(0);
  if (!unsignedTarget) return Signed(value);
  switch (target) {
    case VT_UI1: return Unsigned(0xFF);
    case VT_UI2: return Unsigned(0xFFFF);
    case VT_UI8: return Unsigned(std::numeric_limits<ULONGLONG>::max());
    // VT_UI4 and VT_UINT end here.
    default: return Unsigned(0xFFFFFFFFu);
  }
}

// ---- text ----

std::string_view Trim(std::string_view s) {
  // The result is a view into the caller's characters, so the string behind it must outlive it.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Parses a decimal number ("C" locale): an integer when it is one and fits LONGLONG, else a
// real. DISP_E_TYPEMISMATCH for anything else, DISP_E_OVERFLOW beyond double's range.
HRESULT ParseNumber(std::string_view text, Number& out) {
  text = Trim(text);
  // std::from_chars accepts no leading plus, so it is dropped here. In "+-5" it is kept, which
  // makes the parse fail instead of reading -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return DISP_E_TYPEMISMATCH;
  const char* end = text.data() + text.size();
  LONGLONG i = 0;
  auto [pi, ei] = std::from_chars(text.data(), end, i);
  // The whole text must be consumed: "12.5" stops at the point and goes on to the real parse
  // below.
  if (ei == std::errc() && pi == end) {
    out = Signed(i);
    return S_OK;
  }
  // Catches integers above LONGLONG but within ULONGLONG, such as 9223372036854775808, which would
  // lose digits as a double.
  ULONGLONG u = 0;
  auto [pu, eu] = std::from_chars(text.data(), end, u);
  if (eu == std::errc() && pu == end) {
    out = Unsigned(u);
    return S_OK;
  }
  double d = 0;
  auto [pd, ed] = std::from_chars(text.data(), end, d, std::chars_format::general);
  // Leftover text is checked before the range, so "1e999" is an overflow but "1e999x" is a type
  // mismatch.
  if (pd != end) return DISP_E_TYPEMISMATCH;
  if (ed == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  // std::from_chars also reads "inf" and "nan", which do not count as numbers here.
  if (ed != std::errc() || !std::isfinite(d)) return DISP_E_TYPEMISMATCH;
  out = Real(d);
  return S_OK;
}

// digits counts significant digits. Callers pass 7 for a float and 15 for a double, which hides
// binary noise: 0.1f prints as "0.1", not "0.100000001490116".
std::string FormatReal(double d, int digits) {
  // Also catches negative zero, which would otherwise print as "-0".
  if (d == 0) return "0";
  char buffer[64];
  auto [p, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, digits);
  std::string text(buffer, ec == std::errc() ? p : buffer);
  for (char& c : text)
    if (c == 'e') c = 'E';
  return text;
}

// The text of a scalar value; nullopt when the type has no text form here.
std::optional<std::string> TextOf(const VARIANT& v, USHORT flags) {
  switch (v.vt) {
    case VT_EMPTY: return std::string();
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL) return std::string(v.boolVal ? "True" : "False");
      return std::string(v.boolVal ? "-1" : "0");
    case VT_R4: return FormatReal(v.fltVal, 7);
    case VT_R8: return FormatReal(v.dblVal, 15);
    // Must return here, because NumberOf would hand back a date as a real.
    case VT_DATE: return std::nullopt;
    default: break;
  }
  const std::optional<Number> n = NumberOf(v);
  if (!n) return std::nullopt;
  // Only integers get this far, as the real types have returned above; that is why anything not
  // signed can be read from u.
  return n->kind == Number::kSigned ? std::to_string(n->i) : std::to_string(n->u);
}

HRESULT TextTo(BSTR text, VARTYPE vt, VARIANT& out) {
  const std::string utf8 = kw::BstrToUtf8(text);
  // The words count only for a VT_BOOL target. Other text falls through to the number parser, so
  // "2" becomes true and "yes" is a type mismatch.
  if (vt == VT_BOOL) {
    const std::string_view t = Trim(utf8);
    if (kw::EqualsIgnoringCase(t, "true") || kw::EqualsIgnoringCase(t, "false")) {
      out.boolVal = kw::EqualsIgnoringCase(t, "true") ? VARIANT_TRUE : VARIANT_FALSE;
      out.vt = VT_BOOL;
      return S_OK;
    }
  }
  // Refused before parsing, since NumberTo would accept a numeric string as a date.
  if (vt == VT_DATE) return DISP_E_TYPEMISMATCH;
  Number n{};
  const HRESULT hr = ParseNumber(utf8, n);
  if (FAILED(hr)) return hr;
  return NumberTo(n, vt, out);
}

// The reference that QueryInterface adds becomes out's own, so there is no further AddRef. A null
// pointer converts to a null pointer of the target type without any call.
HRESULT InterfaceTo(IUnknown* object, VARTYPE vt, VARIANT& out) {
  if (object == nullptr) {
    out.punkVal = nullptr;
  } else {
    const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
    void* result = nullptr;
    const HRESULT hr = object->QueryInterface(iid, &result);
    // A missing interface is reported as a failed conversion; other errors reach the caller
    // unchanged.
    if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
    if (vt == VT_DISPATCH) {
      out.pdispVal = static_cast<IDispatch*>(result);
    } else {
      out.punkVal = static_cast<IUnknown*>(result);
    }
  }
  out.vt = vt;
  return S_OK;
}

// Converts a by-value source into out (VT_EMPTY on entry).
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out) {
  // Succeeds for every source and leaves out empty.
  if (vt == VT_EMPTY) return S_OK;
  // Must come before the refusals below, so that VT_NULL, VT_ERROR and arrays can still be
  // "converted" to their own type.
  if (src.vt == vt) return VariantCopy(&out, &src);
  if (src.vt == VT_NULL || vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR || (src.vt & VT_ARRAY) ||
      (vt & (VT_ARRAY | VT_BYREF)))
    return DISP_E_TYPEMISMATCH;
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    // punkVal also serves a VT_DISPATCH source: IDispatch derives singly from IUnknown, and both
    // pointers share the union's storage.
    return InterfaceTo(src.punkVal, vt, out);
  }
  if (vt == VT_BSTR) {
    const std::optional<std::string> text = TextOf(src, flags);
    if (!text) return DISP_E_TYPEMISMATCH;
    BSTR b = kw::Utf8ToBstr(*text);
    if (b == nullptr) return E_OUTOFMEMORY;
    out.bstrVal = b;
    out.vt = VT_BSTR;
    return S_OK;
  }
  if (src.vt == VT_BSTR) return TextTo(src.bstrVal, vt, out);
  if (src.vt == VT_BOOL) return NumberTo(BoolAsNumber(src.boolVal, vt), vt, out);
  const std::optional<Number> n = NumberOf(src);
  // Reached by interface pointers, which have no numeric value.
  if (!n) return DISP_E_TYPEMISMATCH;
  return NumberTo(*n, vt, out);
}

// Number of bytes to read through a reference to a scalar. VariantCopyInd handles pointers, arrays
// and VT_VARIANT itself, so the default is left for the 8-byte integers, VT_R8 and VT_DATE.
std::size_t ByrefSize(VARTYPE base) {
  switch (base) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    default: return 8;
  }
}

}  // namespace

// Frees nothing, so it suits raw storage or a variant whose contents have just been handed to
// another owner. On a variant that still owns something, use VariantClear.
void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // An unknown type is refused before anything is touched, because there is no telling what its
  // payload owns.
  if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal != nullptr) {
      v->punkVal->Release();
    }
  }
  // With the type and payload reset, clearing a second time does nothing.
  v->vt = VT_EMPTY;
  v->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  // Starts as a bitwise copy, then replaces or AddRefs whatever is owned. dest is cleared only
  // after that, so a failed allocation leaves it intact, and src may even live inside something
  // dest owns.
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
      // Copies by byte length, which preserves embedded nulls and an odd number of bytes.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
      src->punkVal->AddRef();
    }
  }
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest could not be cleared, for example because its array is locked, so the finished copy is
    // released instead of leaked.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  if (src->byref == nullptr) return E_INVALIDARG;
  const VARTYPE base = src->vt & ~VT_BYREF;
  // Only borrows what src refers to, so it must not be cleared on any path; doing so would free
  // the owner's data.
  VARIANT value;
  VariantInit(&value);
  if (base == VT_VARIANT) {
    // Only one level of reference is followed.
    if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
    value = *src->pvarVal;
  } else {
    value.vt = base;
    // The union members all start at the same address, so copying the exact size to llVal fills
    // the right one: 1 byte for VT_UI1, a pointer for a BSTR, interface or array. The rest stays
    // zero from VariantInit.
    std::memcpy(&value.llVal, src->byref, (base & VT_ARRAY) || IsOwningType(base) ? sizeof(void*) : ByrefSize(base));
  }
  // value now shares what src refers to; VariantCopy makes dest's own copy.
  return VariantCopy(dest, &value);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  VARIANT value;
  VariantInit(&value);
  // Working on a private copy lets dest be src, and leaves Convert only by-value types to handle.
  HRESULT hr = VariantCopyInd(&value, src);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  hr = Convert(value, flags, vt, result);
  // Can be cleared already, because result holds its own string, array or reference.
  VariantClear(&value);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // dest is touched only now. Converting a VT_I4 of 300 in place to VT_UI1 overflows earlier and
  // leaves the 300 as it was.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

namespace kw {

namespace {

// Turns every failure code into std::bad_alloc, including DISP_E_BADVARTYPE from copying an
// unknown type.
void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw std::bad_alloc();
}

}  // namespace

Variant::Variant(const VARIANT& other) {
  // VariantCopy clears its destination first, so the raw storage must be a valid empty variant by
  // then.
  VariantInit(this);
  ThrowIfFailed(VariantCopy(this, &other));
}

// Takes the bits without AddRef or allocation; emptying other without clearing it leaves a single
// owner.
Variant::Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }

Variant& Variant::operator=(const Variant& other) {
  // Copes with self-assignment, and if it throws this keeps its old value.
  ThrowIfFailed(VariantCopy(this, &other));
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) Attach(&other);
  return *this;
}

Variant::Variant(bool value) : Variant() {
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

Variant::Variant(BYTE value) : Variant() {
  vt = VT_UI1;
  bVal = value;
}

Variant::Variant(SHORT value) : Variant() {
  vt = VT_I2;
  iVal = value;
}

Variant::Variant(LONG value) : Variant() {
  vt = VT_I4;
  lVal = value;
}

Variant::Variant(LONGLONG value) : Variant() {
  vt = VT_I8;
  llVal = value;
}

Variant::Variant(FLOAT value) : Variant() {
  vt = VT_R4;
  fltVal = value;
}

Variant::Variant(DOUBLE value) : Variant() {
  vt = VT_R8;
  dblVal = value;
}

// The converted text may be a temporary, but it lives until the delegated constructor has copied
// it.
Variant::Variant(std::string_view utf8) : Variant(std::u16string_view(Utf8ToUtf16(utf8))) {}

Variant::Variant(std::u16string_view text) : Variant() {
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // The delegated default constructor has already completed, so this throw runs the destructor. vt
  // is still VT_EMPTY at that point, which is why it is set only afterwards.
  if (b == nullptr) throw std::bad_alloc();
  vt = VT_BSTR;
  bstrVal = b;
}

Variant::Variant(const Bstr& text) : Variant() {
  BSTR b = nullptr;
  // A null text is not copied, so a null result from Copy can only mean that the allocation
  // failed.
  if (text.Get() != nullptr && (b = text.Copy()) == nullptr) throw std::bad_alloc();
  vt = VT_BSTR;
  bstrVal = b;
}

Variant::Variant(IUnknown* object) : Variant() {
  vt = VT_UNKNOWN;
  punkVal = object;
  // Balanced by the Release in VariantClear.
  if (object != nullptr) object->AddRef();
}

Variant::Variant(IDispatch* object) : Variant() {
  vt = VT_DISPATCH;
  pdispVal = object;
  if (object != nullptr) object->AddRef();
}

Variant::Variant(SafeArray&& array) : Variant() {
  // An empty SafeArray gives VT_EMPTY, not an array type with a null pointer.
  if (!array) return;
  // The element type has to be read before Detach gives the array away.
  vt = VT_ARRAY | array.Vartype();
  parray = array.Detach();
}

void Variant::Attach(VARIANT* source) {
  // Clearing first would destroy the very value to be taken over.
  if (source == this) return;
  Clear();
  *static_cast<VARIANT*>(this) = *source;
  VariantInit(source);
}

HRESULT Variant::Detach(VARIANT* dest) {
  if (dest == nullptr) return E_POINTER;
  if (dest == this) return S_OK;
  // dest must already be a valid variant, since its old contents are freed. If that fails, both
  // sides keep what they had.
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  *dest = *this;
  VariantInit(this);
  return S_OK;
}

HRESULT Variant::ChangeType(VARTYPE type, const VARIANT* src) {
  // Flags are 0, so a Boolean becomes "-1" or "0" as text, not a word.
  return VariantChangeType(this, src != nullptr ? src : this, 0, type);
}

// VT_UI2 is left out because 65535 does not fit a SHORT.
SHORT GetI2(const VARIANT& v, SHORT def) {
  switch (v.vt) {
    case VT_I1: return static_cast<signed char>(v.cVal);
    case VT_I2: return v.iVal;
    case VT_UI1: return v.bVal;
    default: return def;
  }
}

// VT_UI4 and VT_UINT are left out because values above 2147483647 do not fit a LONG.
LONG GetI4(const VARIANT& v, LONG def) {
  switch (v.vt) {
    case VT_I1: return static_cast<signed char>(v.cVal);
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    default: return def;
  }
}

LONGLONG GetI8(const VARIANT& v, LONGLONG def) {
  switch (v.vt) {
    case VT_I8: return v.llVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    // GetI4 handles each type listed here, so the 0 passed as its default is never returned.
    case VT_UI2: return GetI4(v, 0);
    default: return def;
  }
}

// VT_I8 and VT_UI8 give the default, because a double cannot hold every 64-bit integer:
// 9007199254740993 would come back as 9007199254740992.
DOUBLE GetR8(const VARIANT& v, DOUBLE def) {
  switch (v.vt) {
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_UI2: return GetI4(v, 0);
    default: return def;
  }
}

bool GetBool(const VARIANT& v, bool def) { return v.vt == VT_BOOL ? v.boolVal != 0 : def; }

BSTR GetBstr(const VARIANT& v) { return v.vt == VT_BSTR ? v.bstrVal : nullptr; }

std::string GetString(const VARIANT& v, std::string_view def) {
  // def stands in only for another type; a VT_BSTR holding a null pointer still goes through
  // BstrToUtf8.
  return v.vt == VT_BSTR ? BstrToUtf8(v.bstrVal) : std::string(def);
}

IUnknown* GetUnknown(const VARIANT& v) { return v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr; }

IDispatch* GetDispatch(const VARIANT& v) { return v.vt == VT_DISPATCH ? v.pdispVal : nullptr; }

SAFEARRAY* GetArray(const VARIANT& v, VARTYPE elementType) {
  // The whole type code must match, so an array of VT_INT is not returned for VT_I4, nor is an
  // array held by reference.
  return v.vt == (VT_ARRAY | elementType) ? v.parray : nullptr;
}

}  // namespace kw
