/*
 * Records which document a place in the cache belongs to, and uses the records to keep client
 * files from replacing the server's own. WriteSourceRecord stores a small text file that the
 * ReadSourceRecord overloads load and ParseSourceRecord takes apart; RecentRecords holds parsed
 * records for as long as the file's stat data stays the same. PlaceForClientFile resolves a
 * client's path inside the cache folder and then judges it by depth, name and the folder's record.
 * The name tests must cover the names that the server gives its files, or a client could overwrite
 * one.
 */
#include "Serravo/KwHttpGate/CacheOwners.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Common/Paths.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

// The first line of a record. ParseSourceRecord rejects a text that starts otherwise, so changing
// this makes the records already on disk unreadable.
constexpr std::string_view kRecordForm = "source 1";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::string_view kSecondPlaceMark = "~";
constexpr std::size_t kSecondPlaceDigits = 16;

// A record's value on one line: '%', CR and LF percent-encoded.
std::string EscapedValue(std::string_view value) {
  std::string text;
  // The '%' itself has to be encoded for the text to come back unchanged: a literal "a%0Ab" is
  // stored as "a%250Ab" and read as "a%0Ab" again, not as a line break.
  for (const char c : value) {
    if (c == '%') {
      text += "%25";
    } else if (c == '\r') {
      text += "%0D";
    } else if (c == '\n') {
      text += "%0A";
    } else {
      text += c;
    }
  }
  return text;
}

std::string UnescapedValue(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Near the end substr gives fewer than three characters, which match no code. Other sequences,
    // such as "%20", stay as they are.
    const std::string_view code = text.substr(i, 3);
    if (code == "%25" || code == "%0D" || code == "%0A") {
      value += code == "%25" ? '%' : code == "%0D" ? '\r' : '\n';
      i += 2;
    } else {
      value += text[i];
    }
  }
  return value;
}

// "<prefix><digits>" followed by anything but a digit, or nothing.
bool IsNumbered(std::string_view lower, std::string_view prefix) {
  if (!lower.starts_with(prefix)) return false;
  const std::string_view rest = lower.substr(prefix.size());
  // Only the first character after the prefix counts: "page_12.x" passes, "page_x" and a bare
  // "page_" do not.
  return !rest.empty() && IsAsciiDigit(rest.front());
}

// A temporary file of the server's runs: "kw", a letter and six letters or digits (mkstemps),
// perhaps with an extension.
bool IsTemporaryName(std::string_view name) {
  // The length test comes first because it keeps name[2] and the six characters after it in range.
  // "kwaB3x9Zq" and "kwaB3x9Zq.pdf" pass.
  if (name.size() < 9 || !name.starts_with("kw") || !(name[2] >= 'a' && name[2] <= 'z')) return false;
  for (const char c : name.substr(3, 6)) {
    if (!IsAsciiAlphanumeric(c)) return false;
  }
  return name.size() == 9 || name[9] == '.';
}

bool IsServerTopName(std::string_view name) {
  const std::string lower = LowerAscii(name);
  // The dot rule also covers the records that WholeDocumentRecordPath names.
  return name.starts_with('.') || lower.ends_with(".kwc") || IsTemporaryName(name) || IsSecondPlaceName(name);
}

// "<id>" itself or with one extension as a stored source keeps it (StoredSourceExtension's form, or
// one that a MIME type gives), `lower` in lower case.
bool IsIdWithExtension(std::string_view lower, std::string_view id) {
  const std::string lowerId = LowerAscii(id);
  // An empty id would be a prefix of every name, so it matches nothing. For id "plan", "plan.dwg"
  // passes; "plan2.dwg" and "plan.v2.dwg" do not.
  if (lowerId.empty() || !lower.starts_with(lowerId)) return false;
  const std::string_view extension = lower.substr(lowerId.size());
  if (extension.empty()) return true;
  if (!extension.starts_with('.') || extension.size() < 2 || extension.size() > kMaxSourceExtensionBytes) return false;
  for (const char c : extension.substr(1)) {
    if (!IsAsciiAlphanumeric(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  // Empty components are dropped, so "a//b/" gives "a" and "b". The views point into the path,
  // which must outlive them.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// The leading dot makes IsMadeFileName claim this name, so a client cannot write its own record.
std::string FolderRecordPath(std::string_view folder) { return JoinPathA(folder, ".source"); }

std::string WholeDocumentRecordPath(std::string_view file) {
  return DirectoryOfPathA(file) + "." + std::string(FileNameOfPathA(file)) + ".source";
}

std::optional<SourceRecord> ReadSourceRecord(const std::string& path) {
  const Result<std::string> text = ReadFile(path, kMaxRecordBytes);
  // A failed read and a text that is no record both give nothing; the caller cannot tell them
  // apart.
  if (!text) return std::nullopt;
  return ParseSourceRecord(*text);
}

std::optional<SourceRecord> ReadSourceRecord(int fd) {
  // Records are replaced whole, never written in place, and a read of a file returns less than it
  // was asked for only at the end: a record that fits the buffer is read in one call.
  char buffer[4096];
  ssize_t got = 0;
  do {
    // Reads from the descriptor's current position and starts again when a signal interrupts it.
    // The descriptor stays open for the caller.
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  if (static_cast<std::size_t>(got) < sizeof buffer) return ParseSourceRecord(std::string_view(buffer, got));
  // Reached when the buffer was filled, also by a record of exactly 4096 bytes. The limit counts
  // what was already read, so both parts together stay within kMaxRecordBytes.
  const Result<std::string> rest = ReadAll(fd, kMaxRecordBytes - sizeof buffer);
  if (!rest) return std::nullopt;
  return ParseSourceRecord(std::string(buffer, sizeof buffer) + *rest);
}

std::optional<SourceRecord> ParseSourceRecord(std::string_view text) {
  std::string_view rest = text;
  const auto nextLine = [&rest] {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // Steps over the line break as well; a last line without one uses up the rest, so the loop
    // below ends.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return line;
  };
  if (nextLine() != kRecordForm) return std::nullopt;
  SourceRecord record;
  // Kept apart from the value because "document=" with nothing after it still names a document.
  bool named = false;
  while (!rest.empty()) {
    const std::string_view line = nextLine();
    // Split at the first '=', so a value may hold more of them. Lines without one and unknown keys
    // are passed over; a repeated document or version replaces the earlier one, while each
    // "stored" line adds a name.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string value = UnescapedValue(line.substr(equals + 1));
    if (key == "document") {
      record.document = std::move(value);
      named = true;
    } else if (key == "version") {
      record.version = std::move(value);
    } else if (key == "stored") {
      record.stored.push_back(std::move(value));
    }
  }
  if (!named) return std::nullopt;
  return record;
}

Result<void> WriteSourceRecord(const std::string& path, const SourceRecord& record) {
  std::string text = std::string(kRecordForm) + "\ndocument=" + EscapedValue(record.document) +
                     "\nversion=" + EscapedValue(record.version) + "\n";
  for (const std::string& name : record.stored) text += "stored=" + EscapedValue(name) + "\n";
  // Replaced as a whole, which the one-call read in ReadSourceRecord(int) relies on.
  return WriteFileAtomically(path, text);
}

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameRecordFile(const struct stat& seen, const struct stat& now) {
  // A record replaced by a rename has another inode, and the change time shows an edit even when
  // the modification time was set back. A link count other than 1 means the file was already
  // unlinked or has a second name, so the kept record is not used.
  return S_ISREG(now.st_mode) && now.st_nlink == 1 && seen.st_nlink == 1 && now.st_dev == seen.st_dev &&
         now.st_ino == seen.st_ino && now.st_size == seen.st_size && SameTime(now.st_mtim, seen.st_mtim) &&
         SameTime(now.st_ctim, seen.st_ctim);
}

}  // namespace

std::optional<SourceRecord> RecentRecords::Find(const std::string& path, const struct stat& now) const {
  const std::lock_guard lock(mutex_);
  const auto it = kept_.find(path);
  if (it == kept_.end() || !SameRecordFile(it->second.seen, now)) return std::nullopt;
  // Copied while the lock is held, so a later Keep cannot change what the caller got.
  return it->second.record;
}

void RecentRecords::Keep(const std::string& path, const struct stat& seen, const SourceRecord& record) {
  const std::lock_guard lock(mutex_);
  // Bounds the memory without tracking age: a new path at the limit empties the map, and the
  // dropped records are simply read again. Updating a path already kept clears nothing.
  if (kept_.size() >= kMaxKept && !kept_.contains(path)) kept_.clear();
  kept_.insert_or_assign(path, Kept{seen, record});
}

RecentRecords& RecentlyReadRecords() {
  static RecentRecords records;
  return records;
}

std::string SecondPlaceName(std::string_view name, std::string_view document) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(document.data(), document.size(), digest, &size, EVP_sha256(), nullptr);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string place = std::string(name) + std::string(kSecondPlaceMark);
  // Each digest byte gives two digits, so eight bytes fill the sixteen places. The same document
  // leads to the same name each time.
  for (std::size_t i = 0; i < kSecondPlaceDigits / 2 && i < size; ++i) {
    place += kDigits[digest[i] >> 4];
    place += kDigits[digest[i] & 0xF];
  }
  return place;
}

bool IsSecondPlaceName(std::string_view name) {
  // The last mark counts, since the name before it may hold a '~' of its own.
  const std::size_t mark = name.rfind(kSecondPlaceMark);
  if (mark == std::string_view::npos) return false;
  std::string_view digits = name.substr(mark + kSecondPlaceMark.size());
  // Allows for an extension: "plan~0123456789abcdef.pdf" is a second place too.
  digits = digits.substr(0, digits.find('.'));
  return digits.size() == kSecondPlaceDigits &&
         digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string_view PlaceBaseName(std::string_view folderName) {
  if (!IsSecondPlaceName(folderName)) return folderName;
  // "plan~0123456789abcdef" gives "plan", the id that the stored source's name is compared with.
  return folderName.substr(0, folderName.rfind(kSecondPlaceMark));
}

bool IsStoredSourceName(std::string_view name, std::string_view cacheId, const SourceRecord* record) {
  // The PDF an office source was made into bears the source's name and ".pdf".
  std::string lower = LowerAscii(name);
  if (lower.ends_with(".pdf") && IsOfficeDocument(lower.substr(0, lower.size() - 4))) lower.resize(lower.size() - 4);
  // A folder without a record (an older server's) is judged by the names the roads give.
  if (record == nullptr) return IsIdWithExtension(lower, cacheId) || IsIdWithExtension(lower, "1");
  // The record alone decides here and the cache id plays no part; a record without stored names
  // matches no file.
  for (const std::string& stored : record->stored) {
    if (lower == LowerAscii(stored)) return true;
  }
  return false;
}

namespace {

// A file directly in a document folder of the cache: the folder's name and the file's.
struct FolderFile {
  std::string folder, name;
};
std::optional<FolderFile> FolderFileOf(std::string_view cacheFolder, std::string_view path) {
  const Result<std::string> resolved = ResolveFullPathInside(cacheFolder, path);
  if (!resolved) return std::nullopt;
  const std::string below = PathBelowFolder(cacheFolder, *resolved).value_or("");
  const std::vector<std::string_view> parts = Components(below);
  // Exactly a folder and a file: a file at the top of the cache or deeper down is none of a
  // document folder's.
  if (parts.size() != 2) return std::nullopt;
  return FolderFile{std::string(parts[0]), std::string(parts[1])};
}

}  // namespace

bool IsFoldersDocument(std::string_view cacheFolder, std::string_view path) {
  const std::optional<FolderFile> file = FolderFileOf(cacheFolder, path);
  if (!file) return false;
  const std::optional<SourceRecord> record = ReadSourceRecord(FolderRecordPath(JoinPathA(cacheFolder, file->folder)));
  // In a folder without a record any file counts as the document's.
  return !record || IsStoredSourceName(file->name, PlaceBaseName(file->folder), &*record);
}

std::optional<std::string> RecordedSourceFolder(std::string_view cacheFolder, std::string_view path) {
  const std::optional<FolderFile> file = FolderFileOf(cacheFolder, path);
  if (!file) return std::nullopt;
  const std::string folder = JoinPathA(cacheFolder, file->folder);
  const std::optional<SourceRecord> record = ReadSourceRecord(FolderRecordPath(folder));
  // Stricter than IsFoldersDocument: there must be a record, and it must hold this very name, case
  // included.
  if (!record || std::find(record->stored.begin(), record->stored.end(), file->name) == record->stored.end()) {
    return std::nullopt;
  }
  return folder;
}

bool IsMadeFileName(std::string_view name) {
  const std::string lower = LowerAscii(name);
  // An empty name counts as the server's, so a caller that refuses made files refuses it as well.
  return name.empty() || name.starts_with('.') || lower.ends_with(".kwc") || lower == "data.xml" ||
         IsNumbered(lower, "page_") || IsNumbered(lower, "thumb_") || IsNumbered(lower, "print_") ||
         IsTemporaryName(name);
}

bool IsServerFileName(std::string_view name, std::string_view cacheId, const SourceRecord* record) {
  return IsMadeFileName(name) || IsStoredSourceName(name, cacheId, record);
}

bool IsPlainClientName(std::string_view name) {
  // Refuses ".." anywhere, so "a..b" fails too, and takes the backslash as a separator like '/'.
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

ClientPlace PlaceForClientFile(std::string_view cacheFolder, std::string_view path) {
  const Result<std::string> resolved = ResolveFullPathInside(cacheFolder, path);
  if (!resolved) return {{}, "the place is outside the cache folder: " + std::string(path)};
  const std::string below = PathBelowFolder(cacheFolder, *resolved).value_or("");
  const std::vector<std::string_view> parts = Components(below);
  // The cache folder itself has no components; the empty name avoids back() on an empty vector,
  // and the last branch then refuses the path.
  const std::string_view name = parts.empty() ? std::string_view{} : parts.back();
  const auto refused = [&](std::string_view why) {
    return ClientPlace{{}, std::string(path) + " " + std::string(why)};
  };
  if (parts.size() == 1) {
    if (IsServerTopName(name)) return refused("would replace a file of the server at the top of the cache");
  } else if (parts.size() == 2) {
    const std::string_view folder = parts.front();
    // Folders with a dot name or a temporary name belong to the server's own work, not to a
    // document.
    if (folder.starts_with('.') || IsTemporaryName(folder)) return refused("lies in no document folder");
    const std::optional<SourceRecord> record = ReadSourceRecord(FolderRecordPath(JoinPathA(cacheFolder, folder)));
    // Without a record, IsStoredSourceName falls back to the id and "1" as names, so older folders
    // keep their sources too.
    if (IsServerFileName(name, PlaceBaseName(folder), record ? &*record : nullptr)) {
      return refused("would replace a file of the server in its document folder");
    }
  } else {
    return refused("lies neither at the top of the cache nor directly in a document folder");
  }
  // Hands back the resolved path, the one the checks were made on, with an empty reason; a refusal
  // has a reason and an empty path.
  return {*resolved, {}};
}

}  // namespace kw
