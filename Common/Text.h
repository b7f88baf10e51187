// Narrow text helpers: white space (blank, tab, line feed, vertical tab, form feed, carriage
// return, whatever the locale) and XML escaping.
#pragma once

#include <string>

// Case folding and comparisons without case are Platform's (LowerAscii, EqualsIgnoringCase,
// StartsWithIgnoringCase ...); included here for the callers that still reach them through this
// header.
#include "Platform/System/Ascii.h"

namespace kw {

constexpr bool IsWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Each changes a NUL-terminated text in place and returns it; null gives null.
char* RemoveWhitespace(char* text);  // removes every white-space character
char* TrimLeft(char* text);
char* TrimRight(char* text);
// The same on strings.
std::string& RemoveWhitespace(std::string& text);
std::string& TrimLeft(std::string& text);
std::string& TrimRight(std::string& text);

// Rewrites UTF-8 text for XML content and attribute values: & < > " ' become entities, bytes below
// 0x20 (tab and line ends included) are dropped, every other byte stays.
void XmlEscape(std::string& text);

}  // namespace kw
