/*
 * Keeps a table of symbol libraries in memory, answers reads and edits by library and symbol
 * number, and writes edited libraries back to their files. A reload scans the folder, loads the
 * symbol records of the libraries it finds and then swaps the finished table in. Requests resolve
 * their numbers through Library and Symbol, which take no lock themselves and rely on the caller
 * holding m_lock. That mutex is not recursive, so a method holding it must not call another that
 * takes it. Edits touch only the records in memory and leave the library marked modified until a
 * save succeeds.
 */
#include "Serravo/KwHttpGate/Symbols/SymbolLibraries.h"

#include <algorithm>
#include <filesystem>

#include "Common/Paths.h"
#include "Platform/Storage/CompoundFile.h"
#include "Platform/System/Ascii.h"

namespace kw {
namespace {

constexpr std::string_view kLibraryExtension = ".kwsl";

// The names of the folder's library files, sorted.
std::vector<std::string> LibraryFileNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overloads a missing or unreadable folder ends the loop instead of
  // throwing, and an error part way keeps the names already gathered.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::string name = entry->path().filename().string();
    // The size test keeps the subtraction from wrapping and leaves out a file named just ".kwsl".
    // For "Pipes.KWSL", 10 bytes long, the last 5 are compared without case and match.
    if (name.size() > kLibraryExtension.size() &&
        EqualsIgnoringCase(std::string_view(name).substr(name.size() - kLibraryExtension.size()), kLibraryExtension)) {
      names.push_back(std::move(name));
    }
  }
  // A directory_iterator promises no order, and library numbers follow this list, so sorting keeps
  // them the same between reloads of an unchanged folder. The comparison is by byte: "Z.kwsl"
  // comes before "a.kwsl".
  std::sort(names.begin(), names.end());
  return names;
}

// The library a file is: its name and description from the header.
std::optional<SymbolLibrary> OpenLibrary(const std::string& path) {
  if (path.size() >= kLibraryPathWidth) return std::nullopt;
  auto root = storage::OpenCompoundFile(path);
  if (!root) return std::nullopt;
  auto library = root->OpenStorage(kLibraryStorage);
  if (!library) return std::nullopt;
  auto header = library->OpenStream(kLibraryHeaderStream);
  if (!header) return std::nullopt;
  // Reads no more than the 340 bytes that get parsed, however long the stream is; a shorter stream
  // is turned down by ParseLibraryHeader.
  auto bytes = header->Read(std::min<std::uint64_t>(header->Size(), kLibraryHeaderBytes));
  if (!bytes) return std::nullopt;
  const std::optional<LibraryHeader> parsed = ParseLibraryHeader(*bytes);
  if (!parsed) return std::nullopt;
  // The symbols stay unset, which means "not loaded"; Reload fills them in afterwards.
  return SymbolLibrary{parsed->name, path, parsed->description, std::nullopt, false};
}

// The stream of a symbol in one of the library file's storages.
Result<storage::StreamReader> OpenSymbolStream(const std::string& path, std::string_view storageName,
                                               std::string_view key) {
  auto root = storage::OpenCompoundFile(path);
  if (!root) return root.error();
  auto storage = root->OpenStorage(storageName);
  if (!storage) return storage.error();
  return storage->OpenStream(key);
}

// This stream has no length in front of the data, so the size comes from the record's dataSize.
std::optional<std::string> ReadSymbolData(const std::string& path, const SymbolRecord& record) {
  auto stream = OpenSymbolStream(path, kSymbolDataStorage, record.key);
  if (!stream) return std::nullopt;
  auto data = stream->Read(record.dataSize);
  return data ? std::optional(std::move(*data)) : std::nullopt;
}

// Unlike the data stream, a PNG stream begins with its own 32-bit length, so only the key is
// needed from the record.
std::optional<std::string> ReadSymbolPng(const std::string& path, const SymbolRecord& record) {
  auto stream = OpenSymbolStream(path, kSymbolPngStorage, record.key);
  if (!stream) return std::nullopt;
  auto length = stream->ReadUint32();
  if (!length) return std::nullopt;
  auto png = stream->Read(*length);
  return png ? std::optional(std::move(*png)) : std::nullopt;
}

// The new bytes written over the start of a stream that is not shortened.
void Overwrite(std::string& stream, const std::string& bytes) {
  // 40 new bytes grow a 30-byte stream to 40, while 24 new bytes leave its last 6 in place. Flags
  // and lengths tell ReadSymbolRecord where a symbol's fields end, so it does not read such a
  // remainder.
  if (stream.size() < bytes.size()) stream.resize(bytes.size());
  stream.replace(0, bytes.size(), bytes);
}

}  // namespace

// ---- reading the folder and the files ----

std::vector<SymbolLibrary> ScanSymbolLibraries(const std::string& folder) {
  std::vector<SymbolLibrary> libraries;
  if (folder.empty()) return libraries;
  for (const std::string& name : LibraryFileNames(folder)) {
    // The limit counts libraries that opened, not files: with 60 files of which the first 15 are
    // no libraries, the other 45 all get in.
    if (libraries.size() == SymbolLibraries::kMaxLibraries) break;
    if (std::optional<SymbolLibrary> library = OpenLibrary(JoinPathA(folder, name))) {
      libraries.push_back(std::move(*library));
    }
  }
  return libraries;
}

std::optional<std::vector<SymbolRecord>> LoadLibrarySymbols(const std::string& path) {
  auto root = storage::OpenCompoundFile(path);
  if (!root) return std::nullopt;
  auto library = root->OpenStorage(kLibraryStorage);
  if (!library) return std::nullopt;
  std::vector<std::string> keys;
  for (const storage::StorageReader::Element& element : library->Elements()) {
    if (element.name != kLibraryHeaderStream) keys.push_back(element.name);
  }
  // Symbols that cannot be read leave empty records at the end.
  std::vector<SymbolRecord> symbols(keys.size());
  std::size_t filled = 0;
  // `filled` moves on only after a good read, so later symbols close up: with keys A, B, C and B
  // unreadable, the result is A, C and an empty record, and C has number 1. The empty record has
  // no key, which is how the save recognises it.
  for (std::string& key : keys) {
    auto stream = library->OpenStream(key);
    if (!stream) continue;
    // The key may be moved away only here, after OpenStream has used it.
    auto record = ReadSymbolRecord(std::move(key), *stream);
    if (record) symbols[filled++] = std::move(*record);
  }
  return symbols;
}

// ---- the table ----

void SymbolLibraries::Reload(const std::string& folder, bool keep) {
  {
    const std::lock_guard lock(m_lock);
    // Leaves early to spare reading the whole folder when the table present is to stay.
    if (keep && m_table) return;
  }
  // The folder and files are read without the lock, so requests are still answered from the old
  // table meanwhile. An empty folder name leaves `table` unset; a folder without libraries gives a
  // table with none, which a later call with `keep` retains.
  std::optional<Table> table;
  if (!folder.empty()) {
    table.emplace();
    table->libraries = ScanSymbolLibraries(folder);
    for (SymbolLibrary& library : table->libraries) library.symbols = LoadLibrarySymbols(library.path);
  }
  const std::lock_guard lock(m_lock);
  // Tested again because another thread may have put a table in place during the reading; with
  // `keep`, that one stays and this one is dropped.
  if (keep && m_table) return;
  // The old table goes together with its unsaved edits and cached data, and its library numbers
  // may now name other libraries.
  m_table = std::move(table);
}

// The caller must hold m_lock for as long as it uses the pointer, since Reload can replace the
// table as soon as the lock is free.
SymbolLibrary* SymbolLibraries::Library(int library) {
  if (!m_table || library < 0 || static_cast<std::size_t>(library) >= m_table->libraries.size()) return nullptr;
  return &m_table->libraries[static_cast<std::size_t>(library)];
}

// The cast only shares the lookup, which changes nothing; the pointer handed out is const again.
const SymbolLibrary* SymbolLibraries::Library(int library) const {
  return const_cast<SymbolLibraries*>(this)->Library(library);
}

// Also null when the library exists but its symbols are not loaded, so callers treat that case as
// a missing symbol. The lock rule of Library holds here too.
SymbolRecord* SymbolLibraries::Symbol(int library, int symbol) {
  SymbolLibrary* found = Library(library);
  if (!found || !found->symbols || symbol < 0 || static_cast<std::size_t>(symbol) >= found->symbols->size()) {
    return nullptr;
  }
  return &(*found->symbols)[static_cast<std::size_t>(symbol)];
}

const SymbolRecord* SymbolLibraries::Symbol(int library, int symbol) const {
  return const_cast<SymbolLibraries*>(this)->Symbol(library, symbol);
}

// Runs `read` on the record under the lock and returns its result by value. Value must own its
// contents: a view or pointer into the record could outlive the table.
template <class Value, class Read>
std::optional<Value> SymbolLibraries::ReadSymbol(int library, int symbol, Read read) const {
  const std::lock_guard lock(m_lock);
  const SymbolRecord* record = Symbol(library, symbol);
  return record ? std::optional<Value>(read(*record)) : std::nullopt;
}

// `edit` runs under the lock and answers whether it changed the record, which alone decides the
// modified mark. The method's own answer says only that the symbol exists, so an edit that changes
// nothing still gives true.
template <class Edit>
bool SymbolLibraries::EditSymbol(int library, int symbol, Edit edit) {
  const std::lock_guard lock(m_lock);
  SymbolRecord* record = Symbol(library, symbol);
  if (!record) return false;
  if (edit(*record)) Library(library)->modified = true;
  return true;
}

int SymbolLibraries::GetLibraryCount() const {
  const std::lock_guard lock(m_lock);
  return m_table ? static_cast<int>(m_table->libraries.size()) : 0;
}

std::vector<SymbolLibraries::LibrarySummary> SymbolLibraries::Libraries() const {
  std::vector<LibrarySummary> summaries;
  const std::lock_guard lock(m_lock);
  if (!m_table) return summaries;
  for (const SymbolLibrary& library : m_table->libraries) {
    summaries.push_back({library.name, library.path, library.description,
                         library.symbols ? static_cast<int>(library.symbols->size()) : 0});
  }
  return summaries;
}

// Gives a library whose symbols failed to load at the reload another try. The answer is true even
// if that fails again, and the lock is held while the file is read.
bool SymbolLibraries::SelectLibrary(int library) {
  const std::lock_guard lock(m_lock);
  SymbolLibrary* found = Library(library);
  if (!found) return false;
  if (!found->symbols) found->symbols = LoadLibrarySymbols(found->path);
  return true;
}

std::optional<std::string> SymbolLibraries::GetLibraryName(int library) const {
  const std::lock_guard lock(m_lock);
  const SymbolLibrary* found = Library(library);
  return found ? std::optional(found->name) : std::nullopt;
}

// Counts the places in the table, so empty records and symbols marked deleted are included;
// symbols that are not loaded count as 0.
std::optional<int> SymbolLibraries::GetSymbolCount(int library) const {
  const std::lock_guard lock(m_lock);
  const SymbolLibrary* found = Library(library);
  if (!found) return std::nullopt;
  return found->symbols ? static_cast<int>(found->symbols->size()) : 0;
}

bool SymbolLibraries::IsSymbol(int library, int symbol) const {
  const std::lock_guard lock(m_lock);
  return Symbol(library, symbol) != nullptr;
}

// A title's place in the list is its symbol number, so empty and deleted records keep their
// entries. A library without loaded symbols gives an empty list, not nothing.
std::optional<std::vector<std::string>> SymbolLibraries::GetSymbolTitles(int library) const {
  const std::lock_guard lock(m_lock);
  const SymbolLibrary* found = Library(library);
  if (!found) return std::nullopt;
  std::vector<std::string> titles;
  if (found->symbols) {
    for (const SymbolRecord& record : *found->symbols) titles.push_back(record.title);
  }
  return titles;
}

std::optional<std::string> SymbolLibraries::GetSymbolTitle(int library, int symbol) const {
  return ReadSymbol<std::string>(library, symbol, [](const SymbolRecord& record) { return record.title; });
}

// The scale is 0.0 when the symbol's stream gave none.
std::optional<double> SymbolLibraries::GetSymbolScale(int library, int symbol) const {
  return ReadSymbol<double>(library, symbol, [](const SymbolRecord& record) { return record.scale; });
}

std::optional<std::string> SymbolLibraries::GetSymbolText1(int library, int symbol) const {
  return ReadSymbol<std::string>(library, symbol, [](const SymbolRecord& record) { return record.text1; });
}

std::optional<std::string> SymbolLibraries::GetSymbolText2(int library, int symbol) const {
  return ReadSymbol<std::string>(library, symbol, [](const SymbolRecord& record) { return record.text2; });
}

std::optional<std::string> SymbolLibraries::GetSymbolText3(int library, int symbol) const {
  return ReadSymbol<std::string>(library, symbol, [](const SymbolRecord& record) { return record.text3; });
}

std::optional<SymbolLibraries::Tagged> SymbolLibraries::GetSymbolPreview(int library, int symbol) const {
  return ReadSymbol<Tagged>(library, symbol, [](const SymbolRecord& record) {
    return Tagged{record.previewTag, record.preview};
  });
}

std::optional<std::vector<SymbolLibraries::Tagged>> SymbolLibraries::GetSymbolPreviews(int library) const {
  const std::lock_guard lock(m_lock);
  const SymbolLibrary* found = Library(library);
  if (!found) return std::nullopt;
  std::vector<Tagged> previews;
  if (found->symbols) {
    for (const SymbolRecord& record : *found->symbols) previews.push_back({record.previewTag, record.preview});
  }
  return previews;
}

std::optional<SymbolLibraries::Tagged> SymbolLibraries::LoadSymbolData(int library, int symbol) {
  const std::lock_guard lock(m_lock);
  SymbolRecord* record = Symbol(library, symbol);
  if (!record || record->dataSize == 0) return std::nullopt;
  // A failed read leaves `data` unset, so the next request tries the file again; a good one is
  // kept in the record.
  if (!record->data) record->data = ReadSymbolData(Library(library)->path, *record);
  if (!record->data) return std::nullopt;
  return Tagged{record->dataTag, *record->data};
}

std::optional<std::string> SymbolLibraries::LoadSymbolPng(int library, int symbol) {
  const std::lock_guard lock(m_lock);
  SymbolRecord* record = Symbol(library, symbol);
  if (!record) return std::nullopt;
  // The file is opened only if the flags announce an image. An image of zero bytes is kept as
  // read, but the next test answers nothing for it.
  if (!record->png && (record->flags & kSymbolPng) != 0) record->png = ReadSymbolPng(Library(library)->path, *record);
  if (!record->png || record->png->empty()) return std::nullopt;
  return record->png;
}

// ---- editing ----

bool SymbolLibraries::SetLibraryName(int library, std::string_view name) {
  const std::lock_guard lock(m_lock);
  SymbolLibrary* found = Library(library);
  if (!found) return false;
  found->name = FieldTextOf(name, kLibraryNameWidth);
  found->modified = true;
  return true;
}

bool SymbolLibraries::SetSymbolText(int library, int symbol, std::string_view text, std::string SymbolRecord::*field,
                                    SymbolFlag flag, std::size_t width) {
  return EditSymbol(library, symbol, [&](SymbolRecord& record) {
    std::string cut = FieldTextOf(text, width);
    // The comparison uses the cut text: a 300-byte title whose first 199 bytes equal the present
    // one is no change.
    if (cut == record.*field) return false;
    record.*field = std::move(cut);
    // Without the flag SymbolStreamBytes would leave the field out of the saved stream. Setting a
    // text to empty keeps the flag, and the field is then written as a lone zero byte.
    record.flags |= flag;
    return true;
  });
}

bool SymbolLibraries::SetSymbolTitle(int library, int symbol, std::string_view title) {
  return SetSymbolText(library, symbol, title, &SymbolRecord::title, kSymbolTitle, kSymbolTitleWidth);
}

bool SymbolLibraries::SetSymbolText1(int library, int symbol, std::string_view text) {
  return SetSymbolText(library, symbol, text, &SymbolRecord::text1, kSymbolText1, kSymbolText1Width);
}

bool SymbolLibraries::SetSymbolText2(int library, int symbol, std::string_view text) {
  return SetSymbolText(library, symbol, text, &SymbolRecord::text2, kSymbolText2, kSymbolText2Width);
}

bool SymbolLibraries::SetSymbolText3(int library, int symbol, std::string_view text) {
  return SetSymbolText(library, symbol, text, &SymbolRecord::text3, kSymbolText3, kSymbolText3Width);
}

// Only marks the record, which keeps its number and stays readable; clearing the mark before a
// save cancels the deletion.
bool SymbolLibraries::SetSymbolDeleted(int library, int symbol, bool deleted) {
  return EditSymbol(library, symbol, [&](SymbolRecord& record) {
    if (record.deleted == deleted) return false;
    record.deleted = deleted;
    return true;
  });
}

// Marks the library modified even when the symbol was already deleted, which SetSymbolDeleted does
// not.
bool SymbolLibraries::DeleteSymbol(int library, int symbol) {
  return EditSymbol(library, symbol, [](SymbolRecord& record) {
    record.deleted = true;
    return true;
  });
}

std::optional<bool> SymbolLibraries::IsSymbolDeleted(int library, int symbol) const {
  return ReadSymbol<bool>(library, symbol, [](const SymbolRecord& record) { return record.deleted; });
}

bool SymbolLibraries::IsLibraryModified(int library) const {
  const std::lock_guard lock(m_lock);
  const SymbolLibrary* found = Library(library);
  return found && found->modified;
}

// Reads the file into a tree of nodes, changes the library's own streams there and writes the tree
// back. The lock is held throughout, so no edit can slip in between the writing and the clearing
// of the modified mark.
Outcome SymbolLibraries::SaveSymbolLibrary(int library) {
  const std::lock_guard lock(m_lock);
  SymbolLibrary* found = Library(library);
  if (!found || !found->symbols) return Failure{"the library's symbols are not loaded"};
  auto file = storage::ReadCompoundFile(found->path);
  if (!file) return Failure{"cannot read " + found->path + ": " + file.error().message()};
  storage::StorageNode* symbols = file->Find(kLibraryStorage);
  if (!symbols || !symbols->isStorage) return Failure{found->path + " has no storage \"Symbol Library\""};

  // A file without a header stream is still saved: the new name is then not written, and none is
  // created.
  if (storage::StorageNode* header = symbols->Find(kLibraryHeaderStream); header && !header->isStorage) {
    Overwrite(header->bytes, LibraryHeaderBytes(found->name, found->description));
  }
  for (const SymbolRecord& record : *found->symbols) {
    // An empty key marks a record whose stream could not be read; that stream stays in the file
    // untouched.
    if (record.key.empty()) continue;
    // Removal comes before the lookup, so a deleted symbol's stream is no longer found and not
    // written again. A symbol whose stream is missing from the file is likewise skipped, not
    // added.
    if (record.deleted) symbols->Remove(record.key);
    storage::StorageNode* stream = symbols->Find(record.key);
    if (stream && !stream->isStorage) Overwrite(stream->bytes, SymbolStreamBytes(record));
  }
  if (auto written = storage::WriteCompoundFile(found->path, *file); !written) {
    return Failure{"cannot write " + found->path + ": " + written.error().message()};
  }
  // Reached only after a successful write; the failures above leave the mark set, so the edits
  // still count as unsaved.
  found->modified = false;
  return {};
}

}  // namespace kw
