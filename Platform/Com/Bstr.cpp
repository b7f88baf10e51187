/*
 * Allocates, measures and frees length-prefixed UTF-16 strings, and builds the owning kw::Bstr and
 * the UTF-8 conversions on them. New strings all come from Allocate(), which returns a pointer
 * past the prefix, so they must be freed with SysFreeString() and not with free(). The plain
 * functions report failure by null or FALSE, while Bstr's constructors and copy assignment throw.
 */
#include "Platform/Com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "Platform/System/Utf.h"

namespace {

// Layout: [UINT byte length][bytes][two zero bytes]. malloc's alignment keeps the prefix
// aligned; the text starts 4 bytes in.
constexpr std::size_t kPrefix = sizeof(UINT);
// The margin of 16 covers the prefix and the zero bytes, so the block size stays below INT's
// maximum.
constexpr UINT kMaxBytes = std::numeric_limits<INT>::max() - 16;

BYTE* Header(BSTR text) { return reinterpret_cast<BYTE*>(text) - kPrefix; }

BSTR Allocate(const void* data, UINT bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // Two characters take 4 + 4 + 2 + 1 = 11 bytes.
  auto* block = static_cast<BYTE*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR) + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, kPrefix);
  if (data != nullptr) {
    std::memcpy(block + kPrefix, data, bytes);
  } else {
    std::memset(block + kPrefix, 0, bytes);
  }
  // A zero character after the text; an odd byte length gets its extra byte zeroed too.
  std::memset(block + kPrefix + bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

// Stops at the first zero, so text holding zeros needs SysAllocStringLen().
std::size_t Length(const OLECHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const std::size_t length = Length(text);
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return Allocate(text, static_cast<UINT>(length * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Checked before multiplying: a length of 0x80000000 would wrap to 0 bytes.
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return Allocate(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR data, UINT bytes) { return Allocate(data, bytes); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (target == nullptr) return FALSE;
  // Copied before the old string is freed, so text may point into *target. Null text is no
  // failure: it sets *target to null.
  BSTR copy = SysAllocString(text);
  if (copy == nullptr && text != nullptr) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (target == nullptr) return FALSE;
  BSTR copy = SysAllocStringLen(text, length);
  if (copy == nullptr) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(Header(text));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  UINT bytes;
  std::memcpy(&bytes, Header(text), kPrefix);
  return bytes;
}

// An odd last byte is not counted: 5 bytes are 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

namespace kw {

namespace {

BSTR CopyOrThrow(std::u16string_view text) {
  if (text.size() > kMaxBytes / sizeof(OLECHAR)) throw std::bad_alloc();
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

}  // namespace

Bstr::Bstr(std::string_view utf8) : text_(CopyOrThrow(Utf8ToUtf16(utf8))) {}

Bstr::Bstr(std::u16string_view text) : text_(CopyOrThrow(text)) {}

Bstr::Bstr(const Bstr& other) : text_(other.text_ ? CopyOrThrow(other.View()) : nullptr) {}

Bstr& Bstr::operator=(const Bstr& other) {
  // std::addressof is needed because Bstr's operator& frees the value. The copy is made before
  // Attach() frees the old text, so a throw leaves this object unchanged.
  if (this != std::addressof(other)) Attach(other.text_ ? CopyOrThrow(other.View()) : nullptr);
  return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != std::addressof(other)) Attach(std::exchange(other.text_, nullptr));
  return *this;
}

void Bstr::Attach(BSTR text) {
  // Freeing first would leave text_ pointing at freed memory.
  if (text == text_) return;
  SysFreeString(text_);
  text_ = text;
}

BSTR Bstr::Copy() const {
  if (text_ == nullptr) return nullptr;
  // Copying by bytes keeps an odd length and embedded zeros.
  return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text_), ByteLength());
}

std::string Bstr::ToUtf8() const { return Utf16ToUtf8(View()); }

std::string BstrToUtf8(BSTR text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

BSTR Utf8ToBstr(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  if (wide.size() > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace kw
