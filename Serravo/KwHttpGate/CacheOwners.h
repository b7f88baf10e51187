// Who made what in the cache. The server makes the document folders and in them the stored
// sources and the PDFs made from office sources, the page files, data.xml with the web
// publication's page streams, thumbnails and print images, the folders of protected
// publications and the record of the document a folder was made from; at the top of the cache it
// makes the whole-document page files with their records and the temporary files of its runs.
// The clients' files (markups, the files they store, exports, images, OCR and compare outputs,
// print descriptions) lie beside these, at the top of the cache or directly in a document folder,
// under plain names that are none of the server's: no client writes over a file of the server,
// and the server deletes no client's file.
//
// A document's place is the folder of its cache id (or the whole-document page file of its name);
// when another document holds that place (same name, size and time in another folder, or a cache
// id a client chose), the document gets a second place of its own beside it, "<name>~<digest of
// the document>", a form no client's id or file may take.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/System/Result.h"

namespace kw {

// What a document folder or a whole-document page file was made from, as its record keeps it.
struct SourceRecord {
  // Which document: a local file's resolved path, else the reference without its cache id.
  std::string document;
  // Which version of it: a local file's device, inode, size and time of change; empty otherwise.
  std::string version;
  // The names of the sources stored in a document folder.
  std::vector<std::string> stored;
};

// The record of a document folder, "<folder>/.source", and of a whole-document page file,
// "<folder of the file>/.<file name>.source"; /cache serves no dot names.
std::string FolderRecordPath(std::string_view folder);
std::string WholeDocumentRecordPath(std::string_view file);

// The record at `path`; nothing when there is none or it is not of this form (an older server's).
std::optional<SourceRecord> ReadSourceRecord(const std::string& path);
// The same from an open regular file, read from where it stands to its end.
std::optional<SourceRecord> ReadSourceRecord(int fd);
// The record a text holds; nothing when it is not of this form.
std::optional<SourceRecord> ParseSourceRecord(std::string_view text);
// Writes the record whole (AtomicFile).
Result<void> WriteSourceRecord(const std::string& path, const SourceRecord& record);

// Records read lately, each kept with what fstat said of its file; at most kMaxKept, all
// forgotten at once when more come. A record is replaced whole by a new file, never written in
// place: a file that fstat still finds the same (device, inode, size, times of change, one name
// only) holds the same record.
class RecentRecords {
 public:
  static constexpr std::size_t kMaxKept = 1024;
  // The record kept for `path` when its file is still the one read (`now`: fstat of it now).
  std::optional<SourceRecord> Find(const std::string& path, const struct stat& now) const;
  void Keep(const std::string& path, const struct stat& seen, const SourceRecord& record);

 private:
  struct Kept {
    struct stat seen;
    SourceRecord record;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;
};
// The server's records read lately.
RecentRecords& RecentlyReadRecords();

// The second place of a document beside `name` (a cache id, a whole-document page file's name
// without its extension): "<name>~" and 16 hexadecimal digits of the SHA-256 of the document.
std::string SecondPlaceName(std::string_view name, std::string_view document);
// Whether a name ends as SecondPlaceName's do.
bool IsSecondPlaceName(std::string_view name);
// The name a document folder's place was made for: its own name without a second place's end.
std::string_view PlaceBaseName(std::string_view folderName);

// Whether a name in a document folder is one of those the server's runs and roads make there
// whatever the document: a dot name (records, temporary files), a page file ("*.kwc"), data.xml,
// a page stream ("page_<n>" and what follows), a thumbnail or print image ("thumb_<n>...",
// "print_<n>..."), a temporary file of a run ("kw", a letter, six letters or digits). Compared
// without regard to case.
bool IsMadeFileName(std::string_view name);

// Whether a name directly in a document folder names a file of the server: a dot name, a page
// file ("*.kwc"), data.xml, a page stream ("page_<n>" and what follows), a thumbnail or print
// image ("thumb_<n>.png", "print_<n>.png"), a temporary file of a run, a stored source ("<cache
// id>" or "1" with one extension, or a name the folder's record lists) or the PDF made from an
// office source ("<source>.pdf"). Compared without regard to case. `cacheId` is the folder's
// PlaceBaseName.
bool IsServerFileName(std::string_view name, std::string_view cacheId, const SourceRecord* record);
// Whether a name in a document folder is one of its stored sources (or the PDF made from one): a
// name the folder's record lists; without a record, "<cache id>" or "1" with one extension.
bool IsStoredSourceName(std::string_view name, std::string_view cacheId, const SourceRecord* record);
// Whether `path`, directly in a folder of the cache, is that folder's document: one of the stored
// sources (or the PDF made from one) that the folder's record lists; any file of a folder without
// a record (a client's own folder).
bool IsFoldersDocument(std::string_view cacheFolder, std::string_view path);
// The document folder of `path` when `path` lies directly in it and is one of the sources that the
// folder's record lists as stored there (the server's copy of a document, never a client's file).
std::optional<std::string> RecordedSourceFolder(std::string_view cacheFolder, std::string_view path);

// Where a client's file goes in the cache: `path` resolved inside the cache folder, at its top or
// directly in a document folder, under a name that is none of the server's (IsServerFileName; at
// the top: a dot name, a page file, a temporary file or a second place). `refusal` says why not.
struct ClientPlace {
  std::string path;     // resolved, when admitted
  std::string refusal;  // empty when admitted
  explicit operator bool() const { return refusal.empty(); }
};
ClientPlace PlaceForClientFile(std::string_view cacheFolder, std::string_view path);

// Whether a client's name for a file in a folder it named is a plain name: not empty, without
// '/', '\' or "..", so that the file stays in that folder.
bool IsPlainClientName(std::string_view name);

}  // namespace kw
