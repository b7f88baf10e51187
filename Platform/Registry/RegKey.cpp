/*
 * Wraps the handle-based registry functions so that a key handle has one owner and data comes back
 * in C++ containers. Open and Create replace the held key only on success. The typed readers share
 * QueryRaw, which fetches a value of unknown size and leaves the type check to them. Strings gain
 * their terminating NUL on the way in and lose it on the way out.
 */
#include "Platform/Registry/RegKey.h"

#include <cstring>
#include <utility>

namespace kw {

namespace {

// A string_view need not end in a NUL, but the registry functions take C strings. The temporary
// copy lives until the end of the full expression, so its c_str() holds for the whole call.
std::string Terminated(std::string_view text) { return std::string(text); }

}  // namespace

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  // Without this check, moving a key onto itself would close it.
  if (this != &other) {
    Close();
    key_ = other.Release();
  }
  return *this;
}

LSTATUS RegKey::Open(HKEY parent, std::string_view subKey, REGSAM access) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyEx(parent, Terminated(subKey).c_str(), 0, access, &key);
  // The old key is closed only now, after the call. So a failed open leaves this object as it was,
  // and parent may be this object's own key.
  if (status == ERROR_SUCCESS) *this = RegKey(key);
  return status;
}

LSTATUS RegKey::Create(HKEY parent, std::string_view subKey, REGSAM access, DWORD* disposition) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyEx(parent, Terminated(subKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, &key, disposition);
  if (status == ERROR_SUCCESS) *this = RegKey(key);
  return status;
}

void RegKey::Close() {
  // key_ is cleared as the handle is handed over, so a second Close, or the destructor after it,
  // does nothing.
  if (key_) RegCloseKey(std::exchange(key_, nullptr));
}

HKEY RegKey::Release() { return std::exchange(key_, nullptr); }

LSTATUS RegKey::QueryRaw(std::string_view name, DWORD& type, std::vector<BYTE>& data) const {
  std::string valueName = Terminated(name);
  // The value may grow between asking its size and reading it: ask again then.
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = 0;
    LSTATUS status = RegQueryValueEx(key_, valueName.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    data.resize(size);
    status = RegQueryValueEx(key_, valueName.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) continue;
    // The value may also have shrunk since its size was asked; size now holds the count really
    // read.
    data.resize(size);
    return status;
  }
  return ERROR_MORE_DATA;
}

LSTATUS RegKey::QueryString(std::string_view name, std::string& value) const {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (LSTATUS status = QueryRaw(name, type, data); status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // The last byte is the terminating NUL: "abc" arrives as 4 bytes and gives 3 characters.
  value.assign(reinterpret_cast<const char*>(data.data()), data.empty() ? 0 : data.size() - 1);
  return ERROR_SUCCESS;
}

LSTATUS RegKey::QueryDword(std::string_view name, DWORD& value) const {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (LSTATUS status = QueryRaw(name, type, data); status != ERROR_SUCCESS) return status;
  if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_INVALID_DATA;
  std::memcpy(&value, data.data(), sizeof value);
  return ERROR_SUCCESS;
}

LSTATUS RegKey::QueryBinary(std::string_view name, std::vector<BYTE>& value) const {
  DWORD type = 0;
  // The bytes are read straight into value, so it is overwritten even when the type then turns out
  // to be wrong.
  if (LSTATUS status = QueryRaw(name, type, value); status != ERROR_SUCCESS) return status;
  return type == REG_BINARY ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LSTATUS RegKey::SetString(std::string_view name, std::string_view value, DWORD type) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  // RegSetValueEx keeps text up to its first NUL, so the rest would be lost without notice.
  if (value.find('\0') != std::string_view::npos) return ERROR_INVALID_PARAMETER;
  std::string text(value);
  return RegSetValueEx(key_, Terminated(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
}

LSTATUS RegKey::SetDword(std::string_view name, DWORD value) {
  return RegSetValueEx(key_, Terminated(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
}

LSTATUS RegKey::SetBinary(std::string_view name, const std::vector<BYTE>& value) {
  return RegSetValueEx(key_, Terminated(name).c_str(), 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

LSTATUS RegKey::DeleteValue(std::string_view name) { return RegDeleteValue(key_, Terminated(name).c_str()); }

LSTATUS RegKey::DeleteSubKey(std::string_view subKey) { return RegDeleteKey(key_, Terminated(subKey).c_str()); }

LSTATUS RegKey::DeleteTree(std::string_view subKey) { return RegDeleteTree(key_, Terminated(subKey).c_str()); }

LSTATUS RegKey::SubKeyNames(std::vector<std::string>& names) const {
  names.clear();
  char name[kRegMaxKeyNameLength + 1];
  for (DWORD index = 0;; ++index) {
    // Must be set anew in each round: the call takes the buffer size with room for the NUL and
    // replaces it by the name's length without it.
    DWORD length = sizeof name;
    LSTATUS status = RegEnumKeyEx(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    names.emplace_back(name, length);
  }
}

LSTATUS RegKey::ValueNames(std::vector<std::string>& names) const {
  names.clear();
  // One buffer of the greatest size serves all rounds; names takes a copy of just the bytes used.
  std::string name(kRegMaxValueNameLength + 1, '\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS status = RegEnumValue(key_, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    names.emplace_back(name.data(), length);
  }
}

}  // namespace kw
