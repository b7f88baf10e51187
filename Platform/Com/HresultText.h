// An HRESULT as the logs write it ("hr = %08x"): eight lower-case hexadecimal digits.
#pragma once

#include <cstdio>
#include <string>

#include "Platform/Com/Types.h"

namespace kw {

inline std::string HresultText(HRESULT hr) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
  return text;
}

}  // namespace kw
