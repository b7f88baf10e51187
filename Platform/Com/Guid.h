// GUID, IID and CLSID: parsed from their text form at compile time, formatted in the registry
// form "{8710A9E5-0000-0000-0000-000000000000}", compared and hashed.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Com/Types.h"
#include "Platform/System/Ascii.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Writes the registry form with braces and a terminating zero into text (cchMax >= 39).
// Returns the characters written including the zero, or 0 when text is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax);

// A new random GUID (version 4, RFC 4122 variant) from the kernel's random source: S_OK, or
// E_POINTER for a null pointer, E_FAIL when no random bytes could be had.
HRESULT CoCreateGuid(GUID* guid);

namespace kw {

namespace detail {

// Reads `digits` hexadecimal digits at text[pos]; false when any is not one.
constexpr bool ReadHex(std::string_view text, std::size_t pos, int digits, unsigned long long& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigitValue(text[pos + i]);
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  return true;
}

}  // namespace detail

// Parses "8710A9E5-1234-5678-9ABC-DEF012345678", with or without surrounding braces, in any case.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  GUID guid{};
  unsigned long long value = 0;
  if (!detail::ReadHex(text, 0, 8, value)) return std::nullopt;
  guid.Data1 = static_cast<DWORD>(value);
  if (!detail::ReadHex(text, 9, 4, value)) return std::nullopt;
  guid.Data2 = static_cast<WORD>(value);
  if (!detail::ReadHex(text, 14, 4, value)) return std::nullopt;
  guid.Data3 = static_cast<WORD>(value);
  constexpr std::size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!detail::ReadHex(text, kByteAt[i], 2, value)) return std::nullopt;
    guid.Data4[i] = static_cast<BYTE>(value);
  }
  return guid;
}

// A GUID from text known at compile time; malformed text does not compile.
consteval GUID MakeGuid(std::string_view text) {
  const std::optional<GUID> guid = ParseGuid(text);
  if (!guid) throw "malformed GUID text";
  return *guid;
}

// "{8710A9E5-1234-5678-9ABC-DEF012345678}": braces, upper case (the registry form).
std::string FormatGuid(const GUID& guid);

// The IID an interface type declares as `static constexpr IID iid`.
template <class T>
constexpr const IID& IidOf() {
  return T::iid;
}

}  // namespace kw

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& guid) const noexcept;
};

// Interface id and out pointer for QueryInterface-style calls: p->QueryInterface(IID_PPV_ARGS(&q)).
#define IID_PPV_ARGS(pp) \
  ::kw::IidOf<std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>>(), reinterpret_cast<void**>(pp)
