// kw::RegKey: an open registry key that closes itself. New code uses it in place of the raw
// functions of Registry.h; every call answers with the Windows error code of the operation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Registry/Registry.h"

namespace kw {

class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}  // takes ownership
  RegKey(RegKey&& other) noexcept : key_(other.Release()) {}
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { Close(); }

  LSTATUS Open(HKEY parent, std::string_view subKey, REGSAM access = KEY_READ);
  // Opens the key, creating it and its missing parents first.
  LSTATUS Create(HKEY parent, std::string_view subKey, REGSAM access = KEY_READ | KEY_WRITE,
                 DWORD* disposition = nullptr);
  void Close();

  HKEY Get() const { return key_; }
  HKEY Release();
  explicit operator bool() const { return key_ != nullptr; }

  // An empty name stands for the key's default value. Reading a value of another type than the
  // one asked for gives ERROR_INVALID_DATA.
  LSTATUS QueryString(std::string_view name, std::string& value) const;  // REG_SZ, REG_EXPAND_SZ
  LSTATUS QueryDword(std::string_view name, DWORD& value) const;
  LSTATUS QueryBinary(std::string_view name, std::vector<BYTE>& value) const;

  LSTATUS SetString(std::string_view name, std::string_view value, DWORD type = REG_SZ);
  LSTATUS SetDword(std::string_view name, DWORD value);
  LSTATUS SetBinary(std::string_view name, const std::vector<BYTE>& value);
  LSTATUS DeleteValue(std::string_view name);

  LSTATUS DeleteSubKey(std::string_view subKey);  // only a key without subkeys
  LSTATUS DeleteTree(std::string_view subKey);    // the subkey with everything below it

  LSTATUS SubKeyNames(std::vector<std::string>& names) const;  // in name order
  LSTATUS ValueNames(std::vector<std::string>& names) const;   // in creation order

 private:
  LSTATUS QueryRaw(std::string_view name, DWORD& type, std::vector<BYTE>& data) const;

  HKEY key_ = nullptr;
};

}  // namespace kw
