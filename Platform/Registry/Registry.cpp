/*
 * Implements the Windows registry functions over hives, which are trees of KeyNode. A handle is a
 * number that HandleTable maps to a hive, a path and access rights, not a pointer to a node. Calls
 * that work on a key turn the handle into that record, check its rights and run a callback under
 * ReadHive or WriteHive, which walks the path again. Callbacks that write report through `changed`
 * whether they altered the tree. Results are Windows error codes.
 */
#include "Platform/Registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Registry/Store.h"

using kw::registry::HiveId;
using kw::registry::KeyNode;
using kw::registry::RegValue;

namespace {

using Path = std::vector<std::string>;

// What a handle stands for: a key by its path from the hive's root, and the rights it was opened
// with. The path is looked up at every use, so a handle outlives reloads of the hive file.
struct OpenKey {
  HiveId hive;
  Path path;
  REGSAM access;
};

// The process's one table of open handles. Find returns a copy, so a caller works on without the
// lock even if another thread closes the handle meanwhile.
class HandleTable {
 public:
  HKEY Add(OpenKey key) {
    std::lock_guard guard(mutex_);
    // Numbers rise by 4, the first being 0x10004, and a closed one is not handed out again. A
    // stale handle is therefore reported as invalid instead of naming a newer key.
    next_ += 4;
    keys_.emplace(next_, std::move(key));
    return reinterpret_cast<HKEY>(next_);
  }

  std::optional<OpenKey> Find(HKEY handle) {
    // Predefined roots have no table entry: they stand for the empty path, the hive's root, with
    // full rights.
    if (auto hive = PredefinedHive(handle)) return OpenKey{*hive, {}, KEY_ALL_ACCESS};
    std::lock_guard guard(mutex_);
    auto it = keys_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }

  LSTATUS Remove(HKEY handle) {
    // Predefined roots are never closed, yet closing one counts as success.
    if (PredefinedHive(handle)) return ERROR_SUCCESS;
    std::lock_guard guard(mutex_);
    return keys_.erase(reinterpret_cast<uintptr_t>(handle)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

  static HandleTable& Instance() {
    static HandleTable table;
    return table;
  }

 private:
  static std::optional<HiveId> PredefinedHive(HKEY handle) {
    if (handle == HKEY_CLASSES_ROOT) return HiveId::ClassesRoot;
    if (handle == HKEY_CURRENT_USER) return HiveId::CurrentUser;
    if (handle == HKEY_LOCAL_MACHINE) return HiveId::LocalMachine;
    return std::nullopt;
  }

  std::mutex mutex_;
  std::unordered_map<uintptr_t, OpenKey> keys_;
  uintptr_t next_ = 0x10000;
};

// Splits "a\b\c" into its names. One trailing backslash is allowed; a leading one, an empty name,
// a name too long or holding a control character is not.
LSTATUS SplitSubKey(const char* subKey, Path& names) {
  names.clear();
  // Null and empty text both mean the handle's own key and give no names.
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::string_view rest(subKey);
  if (rest.front() == '\\') return ERROR_BAD_PATHNAME;
  // "a\b\" gives a and b, while "a\\b", with two backslashes inside, meets an empty name in the
  // loop and is refused.
  if (rest.back() == '\\') rest.remove_suffix(1);
  while (true) {
    size_t end = rest.find('\\');
    std::string_view name = rest.substr(0, end);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kRegMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    for (char c : name) {
      // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and pass
      // for control characters without the cast.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return ERROR_INVALID_PARAMETER;
    }
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ERROR_SUCCESS;
}

// Follows the first count names of path. Gives null as soon as one is missing, and from itself
// when count is 0.
const KeyNode* FindKey(const KeyNode& from, const Path& path, size_t count) {
  const KeyNode* key = &from;
  for (size_t i = 0; i < count && key; ++i) key = key->FindSubkey(path[i]);
  return key;
}

const KeyNode* FindKey(const KeyNode& from, const Path& path) { return FindKey(from, path, path.size()); }

KeyNode* FindKey(KeyNode& from, const Path& path) {
  // Casting const away is allowed here because the tree came in as non-const.
  return const_cast<KeyNode*>(FindKey(static_cast<const KeyNode&>(from), path));
}

// All bits of needed must be granted; needed = 0 passes for any handle.
bool Allows(const OpenKey& key, REGSAM needed) { return (key.access & needed) == needed; }

// The handle's key and the subkey path below it, checked; the key must allow `needed`.
LSTATUS Prepare(HKEY handle, const char* subKey, REGSAM needed, OpenKey& key, Path& sub) {
  auto found = HandleTable::Instance().Find(handle);
  if (!found) return ERROR_INVALID_HANDLE;
  key = std::move(*found);
  if (!Allows(key, needed)) return ERROR_ACCESS_DENIED;
  return SplitSubKey(subKey, sub);
}

// Runs fn on the handle's key as it is now; the handle must allow `needed`.
LSTATUS ReadKey(HKEY handle, REGSAM needed, const std::function<LSTATUS(const KeyNode&)>& fn) {
  OpenKey open;
  Path none;
  if (LSTATUS s = Prepare(handle, nullptr, needed, open, none); s != ERROR_SUCCESS) return s;
  return kw::registry::ReadHive(open.hive, [&](const KeyNode& root) -> LSTATUS {
    // The key may have been deleted since the handle was opened. If a key of the same path exists
    // again, the handle works on that one.
    const KeyNode* node = FindKey(root, open.path);
    return node ? fn(*node) : ERROR_KEY_DELETED;
  });
}

// Runs fn on the handle's key to change it; fn sets `changed` when it did.
LSTATUS ChangeKey(HKEY handle, REGSAM needed, const std::function<LSTATUS(KeyNode&, bool& changed)>& fn) {
  OpenKey open;
  Path none;
  if (LSTATUS s = Prepare(handle, nullptr, needed, open, none); s != ERROR_SUCCESS) return s;
  return kw::registry::WriteHive(open.hive, [&](KeyNode& root, bool& changed) -> LSTATUS {
    KeyNode* node = FindKey(root, open.path);
    return node ? fn(*node, changed) : ERROR_KEY_DELETED;
  });
}

// Null and "" both name the key's default value.
std::string_view ValueName(const char* name) { return name ? std::string_view(name) : ""; }

// The bytes a caller receives: strings with their terminating NUL.
std::string DataOut(const RegValue& value) {
  std::string data = value.data;
  if (kw::registry::IsTextType(value.type)) data += '\0';
  return data;
}

// Follows the Windows protocol: null data asks for the size alone, and a buffer too small gives
// ERROR_MORE_DATA with the needed size in *dataSize. The type is written in either case.
LSTATUS CopyData(const RegValue& value, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (type) *type = value.type;
  if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  std::string out = DataOut(value);
  if (out.size() > 0xFFFFFFFFu) return ERROR_MORE_DATA;
  // The caller's buffer size must be saved first, since the next line overwrites it with the
  // needed size.
  DWORD room = *dataSize;
  *dataSize = static_cast<DWORD>(out.size());
  if (!data) return ERROR_SUCCESS;
  if (room < out.size()) return ERROR_MORE_DATA;
  std::memcpy(data, out.data(), out.size());
  return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *length bytes; *length becomes the name's length.
LSTATUS CopyName(std::string_view name, char* buffer, DWORD* length) {
  // "abc" needs a buffer of 4 bytes for its NUL, yet *length becomes 3. When the buffer is too
  // small, *length stays as it was.
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Opens a key that must exist. A missing base gives ERROR_KEY_DELETED and a missing subkey
// ERROR_FILE_NOT_FOUND; RegCreateKeyEx relies on this difference to decide whether to create.
LSTATUS OpenExisting(const OpenKey& base, const Path& sub, REGSAM access, PHKEY result) {
  Path full;
  LSTATUS status = kw::registry::ReadHive(base.hive, [&](const KeyNode& root) -> LSTATUS {
    const KeyNode* key = FindKey(root, base.path);
    if (!key) return ERROR_KEY_DELETED;
    full = base.path;
    for (const std::string& name : sub) {
      key = key->FindSubkey(name);
      if (!key) return ERROR_FILE_NOT_FOUND;
      // The handle's path takes the names as stored, not as the caller spelled them.
      full.push_back(key->name);
    }
    return ERROR_SUCCESS;
  });
  if (status == ERROR_SUCCESS) *result = HandleTable::Instance().Add({base.hive, full, access});
  return status;
}

}  // namespace

LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey base;
  Path sub;
  // Opening asks no right of the parent handle. The access asked for is recorded with the new
  // handle and checked when that handle is used.
  if (LSTATUS status = Prepare(key, subKey, 0, base, sub); status != ERROR_SUCCESS) return status;
  return OpenExisting(base, sub, access, result);
}

LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM access, const SECURITY_ATTRIBUTES*,
                       PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey base;
  Path sub;
  if (LSTATUS status = Prepare(key, subKey, 0, base, sub); status != ERROR_SUCCESS) return status;
  // Depth counts from the hive's root: the names of the open key plus those of the subkey.
  if (base.path.size() + sub.size() > kRegMaxDepth) return ERROR_INVALID_PARAMETER;

  // Most calls find the key: open it without taking the folder's lock.
  LSTATUS status = OpenExisting(base, sub, access, result);
  if (status == ERROR_SUCCESS) {
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return status;
  }
  // Only a missing subkey leads on to creation; a deleted base or a failed read ends here.
  if (status != ERROR_FILE_NOT_FOUND) return status;
  // Checked this late so that a handle without this right can still open an existing key through
  // this function.
  if (!Allows(base, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;

  Path full;
  bool createdAny = false;
  status = kw::registry::WriteHive(base.hive, [&](KeyNode& root, bool& changed) -> LSTATUS {
    // The walk starts again from the root, since the tree may have changed after the read above.
    KeyNode* node = FindKey(root, base.path);
    if (!node) return ERROR_KEY_DELETED;
    full = base.path;
    for (const std::string& name : sub) {
      bool created = false;
      node = &node->AddSubkey(name, &created);
      createdAny |= created;
      full.push_back(node->name);
    }
    // If someone else created the whole path in between, nothing is new: changed stays false and
    // the disposition says the key was opened.
    changed = createdAny;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  *result = HandleTable::Instance().Add({base.hive, full, access});
  if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) { return HandleTable::Instance().Remove(key); }

LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  return ReadKey(key, KEY_QUERY_VALUE, [&](const KeyNode& node) -> LSTATUS {
    const RegValue* value = node.FindValue(ValueName(valueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    return CopyData(*value, type, data, dataSize);
  });
}

LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  std::string_view name = ValueName(valueName);
  if (name.size() > kRegMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  // Null data with size 0 stores an empty value.
  std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
  // Text is stored without its NUL, and DataOut adds it again: "ab" with its NUL comes in as 3
  // bytes, is kept as 2 and is read back as 3. Text that comes without a NUL is kept whole.
  if (kw::registry::IsTextType(type)) bytes.resize(std::strlen(bytes.c_str()));  // up to a NUL

  return ChangeKey(key, KEY_SET_VALUE, [&](KeyNode& node, bool& changed) -> LSTATUS {
    const RegValue* old = node.FindValue(name);
    // Writing the same type and bytes again does not count as a change.
    changed = !old || old->type != type || old->data != bytes;
    if (changed) node.SetValue(name, type, std::move(bytes));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValue(HKEY key, const char* valueName) {
  return ChangeKey(key, KEY_SET_VALUE, [&](KeyNode& node, bool& changed) -> LSTATUS {
    changed = node.RemoveValue(ValueName(valueName));
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

namespace {

enum class DeleteMode { LeafOnly, Tree };

// Serves RegDeleteKey and RegDeleteTree. With a subkey path the named key itself goes; without
// one, Tree mode empties the handle's key but keeps it.
LSTATUS DeleteSubKey(HKEY key, const char* subKey, DeleteMode mode) {
  OpenKey open;
  Path sub;
  if (LSTATUS s = Prepare(key, subKey, 0, open, sub); s != ERROR_SUCCESS) return s;
  // A key cannot be deleted through its own handle; the leaf form needs a name below it.
  if (sub.empty() && mode == DeleteMode::LeafOnly) return ERROR_INVALID_PARAMETER;
  // This right is asked for only when the handle's own key is emptied, as that removes its values.
  if (sub.empty() && !Allows(open, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return kw::registry::WriteHive(open.hive, [&](KeyNode& root, bool& changed) -> LSTATUS {
    KeyNode* node = FindKey(root, open.path);
    if (!node) return ERROR_KEY_DELETED;
    if (sub.empty()) {  // RegDeleteTree(key, nullptr): empty the key itself
      changed = !node->values.empty() || !node->subkeys.empty();
      node->values.clear();
      node->subkeys.clear();
      return ERROR_SUCCESS;
    }
    // For "a\b\c" the parent is a\b and the target c. With a single name the parent path is empty,
    // so the parent is the handle's key.
    Path parentPath(sub.begin(), sub.end() - 1);
    KeyNode* parent = FindKey(*node, parentPath);
    KeyNode* target = parent ? parent->FindSubkey(sub.back()) : nullptr;
    if (!target) return ERROR_FILE_NOT_FOUND;
    // Only subkeys stop a leaf deletion; values go with the key.
    if (mode == DeleteMode::LeafOnly && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    changed = parent->RemoveSubkey(sub.back());
    return ERROR_SUCCESS;
  });
}

}  // namespace

LSTATUS RegDeleteKey(HKEY key, const char* subKey) {
  // Refuses null here; an empty string is refused by DeleteSubKey, as it names no subkey.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteSubKey(key, subKey, DeleteMode::LeafOnly);
}

LSTATUS RegDeleteTree(HKEY key, const char* subKey) { return DeleteSubKey(key, subKey, DeleteMode::Tree); }

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char* keyClass, DWORD* classLength,
                     FILETIME*) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  return ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](const KeyNode& node) -> LSTATUS {
    // index is a position in the list as it is at this call. Deleting a key while counting upwards
    // shifts the later ones and skips one, so collect the names first.
    if (index >= node.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    // Keys carry no class here, so it is reported as empty.
    if (keyClass && classLength && *classLength > 0) {
      *keyClass = '\0';
      *classLength = 0;
    }
    return CopyName(node.subkeys[index].name, name, nameLength);
  });
}

LSTATUS RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* valueNameLength, DWORD*, DWORD* type, BYTE* data,
                     DWORD* dataSize) {
  if (!valueName || !valueNameLength) return ERROR_INVALID_PARAMETER;
  return ReadKey(key, KEY_QUERY_VALUE, [&](const KeyNode& node) -> LSTATUS {
    if (index >= node.values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = node.values[index];
    // The name is copied first. If the data then does not fit, *valueNameLength already holds the
    // name's length and must be set back to the buffer size before another try.
    if (LSTATUS s = CopyName(value.name, valueName, valueNameLength); s != ERROR_SUCCESS) return s;
    return CopyData(value, type, data, dataSize);
  });
}

// Reports counts and greatest lengths in one read; null outputs are skipped. Name lengths leave
// out the NUL, so a name buffer needs one byte more.
LSTATUS RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classLength, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLength,
                        DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                        DWORD* securityDescriptorSize, FILETIME*) {
  return ReadKey(key, KEY_QUERY_VALUE, [&](const KeyNode& node) -> LSTATUS {
    if (keyClass && classLength && *classLength > 0) *keyClass = '\0';
    if (classLength) *classLength = 0;
    if (maxClassLength) *maxClassLength = 0;
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(node.subkeys.size());
    if (values) *values = static_cast<DWORD>(node.values.size());
    DWORD longestKey = 0, longestName = 0, longestData = 0;
    for (const KeyNode& sub : node.subkeys) {
      longestKey = std::max<DWORD>(longestKey, static_cast<DWORD>(sub.name.size()));
    }
    for (const RegValue& value : node.values) {
      longestName = std::max<DWORD>(longestName, static_cast<DWORD>(value.name.size()));
      // Measured on the bytes a caller receives, so text counts its NUL: "abc" gives 4. A buffer
      // of this size holds the data of any value seen in this read.
      longestData = std::max<DWORD>(longestData, static_cast<DWORD>(DataOut(value).size()));
    }
    if (maxSubKeyLength) *maxSubKeyLength = longestKey;
    if (maxValueNameLength) *maxValueNameLength = longestName;
    if (maxValueLength) *maxValueLength = longestData;
    return ERROR_SUCCESS;
  });
}
