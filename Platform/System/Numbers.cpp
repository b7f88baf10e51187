/*
 * Converts between text and numbers: both integer parsers share one digit loop, instantiated per
 * width, while floating-point parsing goes through strtod_l with one cached locale object and
 * formatting through std::to_chars, which consults no locale.
 */
#include "Platform/System/Numbers.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

namespace kw {
namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <class Int>
Int ParseSaturating(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Accumulate towards the sign's side so that the most negative value is reachable.
  constexpr Int kMax = std::numeric_limits<Int>::max();
  constexpr Int kMin = std::numeric_limits<Int>::min();
  Int value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const Int digit = text[i] - '0';
    if (negative) {
      // Tested before the multiplication so that it cannot overflow: in 32 bits with value
      // -214748364, digit 8 gives the bound -214748364 and goes on to -2147483648, while digit 9
      // gives -214748363 and saturates.
      if (value < (kMin + digit) / 10) return kMin;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return kMax;
      value = value * 10 + digit;
    }
  }
  return value;
}

locale_t CLocale() {
  // Created once, on the first call, even when threads race here; later calls share it and it is
  // never freed.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::int32_t ParseInt(std::string_view text) { return ParseSaturating<std::int32_t>(text); }

std::int64_t ParseInt64(std::string_view text) { return ParseSaturating<std::int64_t>(text); }

double ParseDouble(std::string_view text, std::size_t* consumed) {
  const std::string copy(text.substr(0, text.find('\0')));  // strtod needs a terminated string
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, CLocale());
  // Skipped leading white space counts too: " 1.5x" gives 4.
  if (consumed) *consumed = static_cast<std::size_t>(end - copy.c_str());
  return value;
}

std::string FormatFixed(double value, int decimals) {
  // A sign, the point and the clamped 30 decimals bring that to 341, which fits.
  char text[400];  // the longest double in fixed form has 309 digits before the point
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, std::clamp(decimals, 0, 30));
  return error == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace kw
