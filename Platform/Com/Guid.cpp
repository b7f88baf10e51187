/*
 * Creates random GUIDs, formats them in the registry form and hashes them; StringFromGUID2 widens
 * the text that FormatGuid returns.
 */
#include "Platform/Com/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax) {
  const std::string formatted = kw::FormatGuid(guid);
  // 38 characters plus the zero make 39; a smaller buffer is left untouched.
  const int needed = static_cast<int>(formatted.size()) + 1;
  if (text == nullptr || cchMax < needed) return 0;
  for (std::size_t i = 0; i < formatted.size(); ++i) text[i] = static_cast<OLECHAR>(formatted[i]);
  text[formatted.size()] = 0;
  return needed;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  unsigned char bytes[sizeof(GUID)];
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop carries
  // on from what it has; other errors end it.
  for (std::size_t have = 0; have < sizeof bytes;) {
    const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0 && errno != EINTR) return E_FAIL;
    if (got > 0) have += static_cast<std::size_t>(got);
  }
  std::memcpy(guid, bytes, sizeof bytes);
  // The top four bits hold the version: 0xABCD becomes 0x4BCD. The variant then goes into the top
  // two bits of Data4[0], so 0xFF becomes 0xBF.
  guid->Data3 = static_cast<WORD>((guid->Data3 & 0x0FFF) | 0x4000);
  guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

namespace kw {

std::string FormatGuid(const GUID& guid) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return std::string(text, 38);
}

}  // namespace kw

std::size_t std::hash<GUID>::operator()(const GUID& guid) const noexcept {
  // FNV-1a over the 16 bytes; GUIDs are random enough that this spreads well.
  unsigned char bytes[sizeof(GUID)];
  // The struct is exactly 16 bytes with no padding, so equal GUIDs give equal bytes and equal
  // hashes.
  std::memcpy(bytes, &guid, sizeof bytes);
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}
