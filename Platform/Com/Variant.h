// VARIANT with the Windows layout and type codes, the Variant* functions, kw::Variant and the
// checked accessors kw::GetI4 ... that never read a value of one type as another.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Unknown.h"

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_VOID = 24;
inline constexpr VARTYPE VT_HRESULT = 25;
inline constexpr VARTYPE VT_RECORD = 36;
inline constexpr VARTYPE VT_VECTOR = 0x1000;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // VT_BOOL -> BSTR gives "True"/"False"
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

struct BRECORD {
  PVOID pvRecord;
  PVOID pRecInfo;
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    PVOID byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    BRECORD brecVal;
  };
};
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, interface, array; nothing behind VT_BYREF) and leaves
// VT_EMPTY. DISP_E_BADVARTYPE for a type this layer does not know, DISP_E_ARRAYISLOCKED for a
// locked array; the variant is then left as it was.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src deeply (VT_BYREF values copy the reference only).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src (by value, or what a VT_BYREF refers to) to vt into dest; dest may be src.
// Numbers, VT_BOOL, VT_EMPTY and VT_BSTR convert among themselves in the "C" locale: fractions
// round half to even, values out of the target's range give DISP_E_OVERFLOW, text that is not a
// number (or "True"/"False" for VT_BOOL) gives DISP_E_TYPEMISMATCH. VT_BOOL is -1 or 0 as a
// signed number, all bits or 0 as an unsigned one, and "-1"/"0" as text unless flags hold
// VARIANT_ALPHABOOL. VT_DATE converts as a number, but not to or from text. VT_UNKNOWN and
// VT_DISPATCH convert into each other through QueryInterface. Everything else is
// DISP_E_TYPEMISMATCH. dest is unchanged on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

namespace kw {

// Owns one VARIANT; usable wherever a VARIANT is (it is one). Constructors and copies throw
// std::bad_alloc when out of memory.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  explicit Variant(const VARIANT& other);
  Variant(const Variant& other) : Variant(static_cast<const VARIANT&>(other)) {}
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { VariantClear(this); }

  explicit Variant(bool value);    // VT_BOOL, VARIANT_TRUE or VARIANT_FALSE
  Variant(BYTE value);             // VT_UI1
  Variant(SHORT value);            // VT_I2
  Variant(LONG value);             // VT_I4
  Variant(LONGLONG value);         // VT_I8
  Variant(FLOAT value);            // VT_R4
  Variant(DOUBLE value);           // VT_R8
  Variant(std::string_view utf8);  // VT_BSTR
  Variant(const char* utf8) : Variant(std::string_view(utf8 ? utf8 : "")) {}
  Variant(std::u16string_view text);  // VT_BSTR
  Variant(const Bstr& text);          // VT_BSTR (a copy; a null Bstr gives a null BSTR)
  Variant(IUnknown* object);          // VT_UNKNOWN, AddRef'ed
  Variant(IDispatch* object);         // VT_DISPATCH, AddRef'ed
  Variant(SafeArray&& array);         // VT_ARRAY | the array's type; takes the array

  void Clear() { VariantClear(this); }
  // Clears and gives this to an [out] VARIANT* parameter.
  VARIANT* Out() {
    Clear();
    return this;
  }
  // Takes over *source (which is left VT_EMPTY), clearing this first.
  void Attach(VARIANT* source);
  // Moves this into *dest (cleared first), leaving this VT_EMPTY.
  HRESULT Detach(VARIANT* dest);
  // Converts in place (or from src); this is unchanged on failure.
  HRESULT ChangeType(VARTYPE vt, const VARIANT* src = nullptr);
};
static_assert(sizeof(Variant) == sizeof(VARIANT));

// Checked accessors. Each answers the value only when the variant holds a type that converts
// to the result without loss, and the default otherwise; nothing is converted from text, and a
// Boolean is not a number. VT_BYREF variants are not followed.
//   GetI2:   I1, I2, UI1
//   GetI4:   I1, I2, I4, INT, UI1, UI2
//   GetI8:   I1, I2, I4, INT, I8, UI1, UI2, UI4, UINT
//   GetR8:   I1, I2, I4, INT, UI1, UI2, UI4, UINT, R4, R8
//   GetBool: BOOL (any non-zero value is true)
//   GetBstr / GetString: BSTR;  GetDispatch: DISPATCH;  GetUnknown: UNKNOWN, DISPATCH
//   GetArray: VT_ARRAY | elementType exactly
SHORT GetI2(const VARIANT& v, SHORT def);
LONG GetI4(const VARIANT& v, LONG def);
LONGLONG GetI8(const VARIANT& v, LONGLONG def);
DOUBLE GetR8(const VARIANT& v, DOUBLE def);
bool GetBool(const VARIANT& v, bool def);
// The variant's own BSTR (not a copy), or null.
BSTR GetBstr(const VARIANT& v);
// The BSTR as UTF-8, or def.
std::string GetString(const VARIANT& v, std::string_view def = {});
// The variant's own pointer (no reference added), or null.
IUnknown* GetUnknown(const VARIANT& v);
IDispatch* GetDispatch(const VARIANT& v);
SAFEARRAY* GetArray(const VARIANT& v, VARTYPE elementType);

}  // namespace kw
