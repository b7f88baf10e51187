/*
 * Reads the filter catalog from the registry and picks filters from it. ReadCatalog runs anew for
 * each look-up and nothing is cached, so a changed registry shows at the next call. FindSaveEntry
 * chooses an entry by its save format, and CreateSaveFilter then activates that entry's ProgID.
 * MatchesExtension works on pattern text alone and needs no registry.
 */
#include "Engine/Catalog.h"

#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/System/Ascii.h"

namespace kw::engine {

namespace {

// Wildcard match with '*' and '?', iterative with one backtracking point.
bool Matches(std::string_view pattern, std::string_view text) {
  // `star` is the last '*' seen and `resume` the text position where its match currently ends.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and the rest is tried again: "*.tga"
      // on "a.b.tga" first fails at 'b' after the first dot, then succeeds from the second.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so only trailing '*' may remain, each matching nothing.
  return p == pattern.size();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A value that cannot be read counts as empty, which IsImport and IsSave treat as not given.
std::string StringValue(const RegKey& key, std::string_view name) {
  std::string value;
  if (key.QueryString(name, value) != ERROR_SUCCESS) value.clear();
  return value;
}

DWORD DwordValue(const RegKey& key, std::string_view name) {
  DWORD value = 0;
  if (key.QueryDword(name, value) != ERROR_SUCCESS) value = 0;
  return value;
}

}  // namespace

std::vector<CatalogEntry> ReadCatalog(std::string_view keyPath) {
  std::vector<CatalogEntry> entries;
  RegKey catalog;
  if (catalog.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ) != ERROR_SUCCESS) return entries;
  std::vector<std::string> names;
  if (catalog.SubKeyNames(names) != ERROR_SUCCESS) return entries;
  for (const std::string& name : names) {
    RegKey key;
    // A subkey that cannot be opened is left out and the others are still read.
    if (key.Open(catalog.Get(), name, KEY_READ) != ERROR_SUCCESS) continue;
    CatalogEntry entry;
    entry.name = name;
    entry.progId = StringValue(key, filter::catalog::kProgId);
    entry.group = StringValue(key, filter::catalog::kGroup);
    entry.format = StringValue(key, filter::catalog::kFormat);
    entry.extension = StringValue(key, filter::catalog::kExtension);
    entry.version = StringValue(key, filter::catalog::kVersion);
    entry.saveFormat = StringValue(key, filter::catalog::kSaveFormat);
    entry.saveExtension = StringValue(key, filter::catalog::kSaveExtension);
    entry.setup = DwordValue(key, filter::catalog::kSetup);
    entry.storageType = DwordValue(key, filter::catalog::kStorageType);
    entry.blockSupport = DwordValue(key, filter::catalog::kBlockSupport);
    entry.multiPage = DwordValue(key, filter::catalog::kMultiPage);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<CatalogEntry> FindSaveEntry(std::string_view key, std::string_view saveFormat) {
  // The loop keeps the temporary vector alive until it ends, so the match can be moved out instead
  // of copied.
  for (CatalogEntry& entry : ReadCatalog(key)) {
    if (entry.IsSave() && EqualsIgnoringCase(entry.saveFormat, saveFormat)) return std::move(entry);
  }
  return std::nullopt;
}

HRESULT CreateSaveFilter(const CatalogEntry& entry, IKwFilterSave** filter) {
  return kw::CoCreateInstance(entry.progId, nullptr, CLSCTX_ALL, IKwFilterSave::iid, reinterpret_cast<void**>(filter));
}

bool MatchesExtension(std::string_view patterns, std::string_view fileName) {
  while (!patterns.empty()) {
    // For "*.RNL,*.G3" the first pass tests "*.RNL" and removes six characters; the second finds
    // no separator and tests the rest.
    const std::size_t end = patterns.find_first_of(",;");
    const std::string_view pattern = Trim(patterns.substr(0, end));
    // An empty pattern, as between two commas, is skipped because it would match an empty file
    // name.
    if (!pattern.empty() && Matches(pattern, fileName)) return true;
    if (end == std::string_view::npos) break;
    patterns.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace kw::engine
