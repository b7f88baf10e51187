// Number parsing of outside text, independent of the process locale.
//
// Text from requests, settings and command lines is read with these instead of atoi, strtol or
// strtod: they behave like the C functions in the "C" locale, whatever LC_NUMERIC says, and never
// run into undefined behaviour on overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

// atoi/atol/_wtoi semantics: leading white space (blank, \t, \n, \v, \f, \r), an optional sign,
// then decimal digits up to the first other character. No digits give 0. A value beyond the
// range saturates at the nearest limit.
std::int32_t ParseInt(std::string_view text);
std::int64_t ParseInt64(std::string_view text);

// strtod semantics in the "C" locale (decimal point "."): leading white space, sign, decimal or
// hexadecimal forms, exponent, "inf" and "nan". No number gives 0.0; an overflow gives
// +-HUGE_VAL. When `consumed` is given it receives the number of characters read (0 when none).
double ParseDouble(std::string_view text, std::size_t* consumed = nullptr);

// printf's "%.<decimals>f" in the "C" locale (decimal point "."), whatever LC_NUMERIC says;
// `decimals` from 0 to 30.
std::string FormatFixed(double value, int decimals);

}  // namespace kw
