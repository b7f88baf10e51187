// UTF-8 <-> UTF-16 conversion, and the code points of UTF-16 text. Invalid input (bad bytes, overlong forms, surrogates
// in UTF-8, unpaired surrogates in UTF-16) becomes U+FFFD, one per maximal invalid subsequence.
#pragma once

#include <string>
#include <string_view>

namespace kw {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u32string Utf16ToCodePoints(std::u16string_view text);

}  // namespace kw
