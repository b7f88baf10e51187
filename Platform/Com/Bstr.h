// BSTR: UTF-16 text with a 32-bit byte-length prefix in front of the first character and a
// terminating zero after the last. It may hold zeros; its length comes from the prefix. A null
// BSTR is an empty string to every function here.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "Platform/Com/Types.h"

BSTR SysAllocString(const OLECHAR* text);
// `length` characters from text (uninitialised, here zeroed, when text is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` bytes from data (zeroed when data is null); SysStringLen is bytes / 2.
BSTR SysAllocStringByteLen(LPCSTR data, UINT bytes);
// Replaces *target with a copy of text; FALSE (and *target unchanged) when out of memory.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace kw {

// Owns one BSTR. Constructors throw std::bad_alloc when out of memory.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8);
  explicit Bstr(const char* utf8) : Bstr(std::string_view(utf8 ? utf8 : "")) {}
  explicit Bstr(std::u16string_view text);
  Bstr(const Bstr& other);
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(const Bstr& other);
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { SysFreeString(text_); }

  // Takes ownership of text, freeing the current value.
  void Attach(BSTR text);
  // Hands the BSTR to the caller, leaving this empty.
  [[nodiscard]] BSTR Detach() { return std::exchange(text_, nullptr); }
  // A new copy for an out parameter (nullptr for an empty Bstr); null when out of memory.
  [[nodiscard]] BSTR Copy() const;
  void Reset() { Attach(nullptr); }

  BSTR Get() const { return text_; }
  operator BSTR() const { return text_; }
  // Frees the current value and gives the slot to an out parameter: obj->GetName(&name).
  BSTR* operator&() {
    Reset();
    return &text_;
  }

  UINT Length() const { return SysStringLen(text_); }
  UINT ByteLength() const { return SysStringByteLen(text_); }
  bool Empty() const { return Length() == 0; }
  std::u16string_view View() const { return {text_ ? text_ : u"", Length()}; }
  std::string ToUtf8() const;

  friend bool operator==(const Bstr& a, const Bstr& b) { return a.View() == b.View(); }

 private:
  BSTR text_ = nullptr;
};

// The text of a BSTR as UTF-8 (empty for null).
std::string BstrToUtf8(BSTR text);
// A new BSTR holding the UTF-8 text (null when out of memory).
BSTR Utf8ToBstr(std::string_view text);

}  // namespace kw
