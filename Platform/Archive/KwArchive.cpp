/*
 * Offers reading of zip archives through C functions that work with integer handles and UTF-16
 * strings. OpenArchive lists all entries once and keeps that list in a table shared by the whole
 * process; the other calls look the handle up there. Extraction opens the zip again and walks to
 * the entry by its position, so the file must stay in place and unchanged while its handle is in
 * use. Bad handles and indexes are answered with zeros, an empty name or no action, not with an
 * error.
 */
#include "Platform/Archive/KwArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/Time.h"
#include "Platform/System/Utf.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the library is built with hidden symbols.
#define KW_ARCHIVE_EXPORT extern "C" __attribute__((visibility("default")))

namespace kw::archive {
namespace {

// Freeing a reader also closes its file, so the early returns below need no cleanup of their own.
struct ArchiveReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadDeleter>;

// The defaults matter: GetFileInfo reports them for an unknown handle or index.
struct Entry {
  std::string name;  // UTF-8
  // True only for a plain file that is not encrypted; ExtractToFile refuses the others.
  bool regular = false;
  std::uint64_t size = 0;
  std::uint32_t dosTime = 0;
};

// Immutable once it is in the table. An entry's place in `entries` is its place among the zip's
// headers, which SeekEntry relies on.
struct OpenedArchive {
  std::string path;
  std::uint64_t fileBytes = 0;
  std::vector<Entry> entries;
};

// Maps handles to archives under one lock. Find gives out shared ownership, so an archive closed
// by one thread stays alive until another has finished extracting from it.
class ArchiveTable {
 public:
  std::int32_t Add(std::shared_ptr<const OpenedArchive> archive) {
    const std::lock_guard lock(mutex_);
    const std::int32_t handle = next_;
    // Handles stay positive: after 2147483647 comes 1, which avoids signed overflow and keeps 0
    // free to mean failure.
    next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    archives_[handle] = std::move(archive);
    return handle;
  }
  std::shared_ptr<const OpenedArchive> Find(std::int32_t handle) const {
    const std::lock_guard lock(mutex_);
    const auto found = archives_.find(handle);
    return found == archives_.end() ? nullptr : found->second;
  }
  void Remove(std::int32_t handle) {
    const std::lock_guard lock(mutex_);
    archives_.erase(handle);
  }

 private:
  mutable std::mutex mutex_;
  std::int32_t next_ = 1;
  std::map<std::int32_t, std::shared_ptr<const OpenedArchive>> archives_;
};

ArchiveTable& Table() {
  static ArchiveTable table;
  return table;
}

std::string Utf8Of(const char16_t* text) { return text ? Utf16ToUtf8(text) : std::string(); }

ArchiveReader OpenZip(const std::string& path) {
  ArchiveReader reader(archive_read_new());
  if (!reader || archive_read_support_format_zip(reader.get()) != ARCHIVE_OK ||
      archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return nullptr;
  }
  return reader;
}

std::string EntryName(struct archive_entry* entry) {
  // libarchive gives null when the name cannot be converted to UTF-8; the name as stored is used
  // then, and an empty one if that is missing too.
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  const char* name = archive_entry_pathname(entry);
  return name ? name : "";
}

Entry EntryOf(struct archive_entry* entry) {
  Entry e;
  e.name = EntryName(entry);
  e.regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_is_encrypted(entry) == 0;
  // A zip entry may carry no size in its header. It is then listed as 0, so 0 does not prove that
  // the entry is empty.
  e.size = archive_entry_size_is_set(entry)
               ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0))
               : 0;
  if (archive_entry_mtime_is_set(entry)) e.dosTime = DosDateTime(archive_entry_mtime(entry)).value_or(0);
  return e;
}

std::shared_ptr<OpenedArchive> ReadArchive(const std::string& path) {
  ArchiveReader reader = OpenZip(path);
  if (!reader) return nullptr;
  auto opened = std::make_shared<OpenedArchive>();
  opened->path = path;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return nullptr;
  opened->fileBytes = static_cast<std::uint64_t>(status.st_size);
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity, so this lets warnings pass and stops at real
    // failures. One unreadable header refuses the whole archive instead of giving a partial list.
    if (read < ARCHIVE_WARN) return nullptr;
    // Checked before adding: an archive with exactly kMaxArchiveEntries entries opens, one more
    // refuses it.
    if (opened->entries.size() >= static_cast<std::size_t>(kMaxArchiveEntries)) return nullptr;
    opened->entries.push_back(EntryOf(entry));
    if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) return nullptr;
  }
  return opened;
}

// The most bytes an entry of this archive may inflate to.
std::uint64_t EntryByteLimit(const OpenedArchive& archive) {
  // The allowance grows with the size of the zip file, the floor keeps it from being too small for
  // tiny archives, and kMaxEntryBytes caps it in either case.
  const std::uint64_t byRatio = std::max(archive.fileBytes * kEntryInflationRatio, kEntryInflationFloor);
  return std::min(byRatio, kMaxEntryBytes);
}

// Moves the reader to the data of entry `index`.
bool SeekEntry(struct archive* reader, std::int32_t index) {
  // For index 2 this reads the header and skips the data of entries 0 and 1, then stops right
  // after the third header with its data still unread.
  for (std::int32_t at = 0;; ++at) {
    struct archive_entry* entry = nullptr;
    if (archive_read_next_header(reader, &entry) < ARCHIVE_WARN) return false;
    if (at == index) return true;
    if (archive_read_data_skip(reader) < ARCHIVE_WARN) return false;
  }
}

Result<void> Extract(const OpenedArchive& archive, std::int32_t index, const std::string& target) {
  ArchiveReader reader = OpenZip(archive.path);
  if (!reader || !SeekEntry(reader.get(), index)) return std::errc::io_error;
  Result<AtomicFile> file = AtomicFile::Create(target);
  if (!file) return file.error();
  const std::uint64_t limit = EntryByteLimit(archive);
  std::uint64_t written = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
    if (read == ARCHIVE_EOF) break;
    // Blocks must follow one another without gaps: after 1000 bytes written, the next block has to
    // start at offset 1000.
    if (read < ARCHIVE_WARN || offset < 0 || static_cast<std::uint64_t>(offset) != written) return std::errc::io_error;
    // Counts the bytes really inflated, not the size the header claims. `written` never exceeds
    // `limit`, so the subtraction cannot wrap: with a limit of 1000 and 900 written, a block of
    // 100 passes and one of 101 fails.
    if (size > limit - written) return std::errc::file_too_large;
    if (Result<void> wrote = file->Write(std::string_view(static_cast<const char*>(block), size)); !wrote) return wrote;
    written += size;
  }
  // Reached only after the entry's end was read; the error returns above leave the file
  // uncommitted.
  return file->Commit();
}

}  // namespace
}  // namespace kw::archive

using namespace kw::archive;

// Returns 0 when the archive cannot be read.
KW_ARCHIVE_EXPORT std::int32_t OpenArchive(const char16_t* path) {
  std::shared_ptr<OpenedArchive> archive = ReadArchive(Utf8Of(path));
  return archive ? Table().Add(std::move(archive)) : 0;
}

KW_ARCHIVE_EXPORT std::int32_t GetNumberOfFiles(std::int32_t handle) {
  const auto archive = Table().Find(handle);
  return archive ? static_cast<std::int32_t>(archive->entries.size()) : 0;
}

KW_ARCHIVE_EXPORT void GetFileInfo(std::int32_t handle, std::int32_t index, char16_t* name, std::int32_t nameCapacity,
                                   std::int32_t* flag, std::int32_t* number1, std::int32_t* number2) {
  const auto archive = Table().Find(handle);
  const bool known = archive && index >= 0 && static_cast<std::size_t>(index) < archive->entries.size();
  const Entry entry = known ? archive->entries[static_cast<std::size_t>(index)] : Entry{};
  if (name != nullptr && nameCapacity > 0) {
    std::u16string text = kw::Utf8ToUtf16(entry.name);
    // The capacity counts the terminator: with room for 5, "report" is cut to "repo" and a null.
    text.resize(std::min<std::size_t>(text.size(), static_cast<std::size_t>(nameCapacity - 1)));
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = u'\0';
  }
  // 1 stands for whatever ExtractToFile will not extract: folders, encrypted entries and unknown
  // indexes.
  if (flag != nullptr) *flag = entry.regular ? 0 : 1;
  // Callers must read this as unsigned: 3000000000 arrives as -1294967296, and sizes from
  // 4294967295 up all arrive as -1.
  if (number1 != nullptr) *number1 = static_cast<std::int32_t>(std::min<std::uint64_t>(entry.size, 0xFFFFFFFFu));
  if (number2 != nullptr) *number2 = static_cast<std::int32_t>(entry.dosTime);
}

KW_ARCHIVE_EXPORT void ExtractToFile(std::int32_t handle, std::int32_t index, const char16_t* folder,
                                     const char16_t* fileName) {
  const auto archive = Table().Find(handle);
  if (!archive || index < 0 || static_cast<std::size_t>(index) >= archive->entries.size() ||
      !archive->entries[static_cast<std::size_t>(index)].regular) {
    return;
  }
  const kw::Result<std::string> target = kw::ResolveNameInside(Utf8Of(folder), Utf8Of(fileName));
  // The outcome is not reported to the caller, whether the name was refused or the extraction
  // failed.
  if (target) (void)Extract(*archive, index, *target);
}

// An unknown or already closed handle is ignored.
KW_ARCHIVE_EXPORT void CloseArchive(std::int32_t handle) { Table().Remove(handle); }
