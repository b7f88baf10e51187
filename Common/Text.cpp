/*
 * Strips white space from narrow texts in place and escapes text for XML; the pointer versions
 * work within the caller's buffer and never lengthen the text.
 */
#include "Common/Text.h"

#include <algorithm>
#include <cstring>

#include "Platform/System/Escape.h"

namespace kw {

char* RemoveWhitespace(char* text) {
  if (!text) return nullptr;
  char* out = text;
  // `out` never passes `in`, so no unread character is overwritten.
  for (const char* in = text; *in; ++in)
    if (!IsWhitespace(*in)) *out++ = *in;
  *out = '\0';
  return text;
}

char* TrimLeft(char* text) {
  if (!text) return nullptr;
  std::size_t lead = 0;
  while (text[lead] && IsWhitespace(text[lead])) ++lead;
  // The ranges overlap, hence memmove; the extra byte carries the NUL along.
  if (lead > 0) std::memmove(text, text + lead, std::strlen(text + lead) + 1);
  return text;
}

char* TrimRight(char* text) {
  if (!text) return nullptr;
  std::size_t end = std::strlen(text);
  while (end > 0 && IsWhitespace(text[end - 1])) text[--end] = '\0';
  return text;
}

std::string& RemoveWhitespace(std::string& text) {
  std::erase_if(text, IsWhitespace);
  return text;
}

std::string& TrimLeft(std::string& text) {
  text.erase(0, std::find_if_not(text.begin(), text.end(), IsWhitespace) - text.begin());
  return text;
}

std::string& TrimRight(std::string& text) {
  // base() points just after the last character kept; an all-blank text gives 0 and is emptied.
  text.erase(std::size_t(std::find_if_not(text.rbegin(), text.rend(), IsWhitespace).base() - text.begin()));
  return text;
}

void XmlEscape(std::string& text) {
  // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed, and be
  // dropped.
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  text = XmlEscapeText(text);
}

}  // namespace kw
