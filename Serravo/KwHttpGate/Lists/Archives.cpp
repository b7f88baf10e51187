/*
 * Answers two form sub-commands on archives: one lists the entries as plain text, the other
 * extracts one entry and sends it through the cache processor. Both fetch the archive to a local
 * file and read it through a library loaded at run time, whose five functions are bound once and
 * shared by later requests. An entry's position in the listing is also the index the library
 * extracts by, so the order of the entries must not change in between.
 */
#include "Serravo/KwHttpGate/Lists/Archives.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Files.h"
#include "Platform/System/LoadedLibrary.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/Utf.h"
#include "Serravo/KwHttpGate/Roads/Road.h"

namespace kw {
namespace {

constexpr std::string_view kZipSignature = "PK\x03\x04";
constexpr std::int32_t kNameCapacity = 4096;

// All five functions or none: the chain stops at the first missing symbol, and callers never see a
// table that is partly filled.
std::optional<ArchiveLibrary> BindLibrary(void* module) {
  ArchiveLibrary library;
  const bool found = FindSymbol(module, archive::kOpenArchive, library.open) &&
                     FindSymbol(module, archive::kGetNumberOfFiles, library.count) &&
                     FindSymbol(module, archive::kGetFileInfo, library.info) &&
                     FindSymbol(module, archive::kExtractToFile, library.extract) &&
                     FindSymbol(module, archive::kCloseArchive, library.close);
  if (!found) return std::nullopt;
  return library;
}

// An archive opened by the library, closed when the object goes.
class OpenedArchive {
 public:
  // Keeps a reference to `library`, which must outlive this object; the table from
  // LoadArchiveLibrary does. A handle of 0 means that the archive did not open, so test the object
  // before using it.
  OpenedArchive(const ArchiveLibrary& library, const std::string& path)
      : library_(library), handle_(library.open(Utf8ToUtf16(path).c_str())) {}
  // A copy would hold the same handle and close it a second time.
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;
  ~OpenedArchive() {
    if (handle_ != 0) library_.close(handle_);
  }

  explicit operator bool() const { return handle_ != 0; }

  std::vector<ArchiveEntry> Entries() const {
    std::vector<ArchiveEntry> entries;
    const std::int32_t count = library_.count(handle_);
    for (std::int32_t index = 0; index < count; ++index) {
      // A fresh zero-filled buffer for each entry; the conversion below stops at the first zero,
      // so the unused rest of the 4096 units never reaches the name.
      std::u16string name(kNameCapacity, u'\0');
      ArchiveEntry& entry = entries.emplace_back();
      library_.info(handle_, index, name.data(), kNameCapacity, &entry.flag, &entry.number1, &entry.number2);
      entry.name = Utf16ToUtf8(name.c_str());
    }
    return entries;
  }

  void Extract(std::size_t index, const std::string& folder, std::string_view name) const {
    library_.extract(handle_, static_cast<std::int32_t>(index), Utf8ToUtf16(folder).c_str(), Utf8ToUtf16(name).c_str());
  }

 private:
  const ArchiveLibrary& library_;
  std::int32_t handle_;
};

// A file that cannot be opened, or is shorter than four bytes, counts as no match.
bool HasZipSignature(const std::string& path) {
  const Result<UniqueFd> file = OpenCacheFile(path);
  char head[4] = {};
  return file && ::read(file->get(), head, sizeof head) == sizeof head && std::string_view(head, 4) == kZipSignature;
}

// The first regular entry whose name is `name` without regard to case.
std::optional<std::size_t> FindEntry(const std::vector<ArchiveEntry>& entries, std::string_view name) {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    // Entries with a flag other than 0 are passed over, though ArchiveListing still shows them. Of
    // names that differ only in case, the first wins.
    if (entries[index].flag == 0 && EqualsIgnoringCase(entries[index].name, name)) return index;
  }
  return std::nullopt;
}

}  // namespace

// The lock covers loading and binding, so concurrent first requests do this once. A failure is not
// remembered: the next call tries again with its own path. After a success `path` is no longer
// looked at, and the returned pointer stays valid because the table is never replaced.
const ArchiveLibrary* LoadArchiveLibrary(const std::string& path) {
  static std::mutex mutex;
  static std::optional<ArchiveLibrary> loaded;
  const std::lock_guard lock(mutex);
  if (!loaded) {
    // Kept loaded for the life of the process, as every module is.
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) loaded = BindLibrary(module);
  }
  return loaded ? &*loaded : nullptr;
}

// One count line, then three lines for each entry: a single entry "a.txt" with numbers 5 and 7
// gives "OK:1", "a.txt", "5" and "7", each ended by a newline.
std::string ArchiveListing(const std::vector<ArchiveEntry>& entries) {
  std::string text = "OK:" + std::to_string(entries.size()) + "\n";
  for (const ArchiveEntry& entry : entries) {
    text += entry.name + "\n" + std::to_string(entry.number1) + "\n" + std::to_string(entry.number2) + "\n";
  }
  return text;
}

Reply FileListZip(Server& server, const Request& request, const FormFields& fields) {
  const std::string reference = FieldDecoded(fields, "FileName");
  return RunRoad(server, request, ReadReference(reference), [&](const Road& road, const DocumentReference& archive) {
    LocalInput input;
    const bool fetched = static_cast<bool>(FetchLocalInput(road, archive, input));
    // The signature is tested before the library is loaded, so a file of another kind never
    // reaches it.
    const ArchiveLibrary* library =
        fetched && HasZipSignature(input.path) ? LoadArchiveLibrary(road.paths.archiveLibrary) : nullptr;
    if (library) {
      if (const OpenedArchive archive(*library, input.path); archive) {
        return Reply::PlainText(ArchiveListing(archive.Entries()));
      }
    }
    // Every failure ends here: fetch, signature, library or open. The answer names the local path
    // once there is one, otherwise the reference as the form gave it.
    return Reply::PlainText("ERROR:0;" + (input.path.empty() ? reference : input.path) + "\n");
  });
}

Reply FileExtractStream(Server& server, const Request& request, const FormFields& fields) {
  const std::string reference = FieldDecoded(fields, "Archive");
  const std::string entryName = FieldDecoded(fields, "FileName");
  return RunRoad(server, request, ReadReference(reference), [&](const Road& road, const DocumentReference& document) {
    const auto fail = [] { return Reply::Page("ERROR:0\n"); };
    LocalInput input;
    const ArchiveLibrary* library = LoadArchiveLibrary(road.paths.archiveLibrary);
    // The library is tested first, so without it nothing is fetched.
    if (!library || !FetchLocalInput(road, document, input)) return fail();
    const OpenedArchive archive(*library, input.path);
    // An archive that did not open gives an empty list, which FindEntry then answers with nothing.
    const std::vector<ArchiveEntry> entries = archive ? archive.Entries() : std::vector<ArchiveEntry>{};
    const std::optional<std::size_t> index = FindEntry(entries, entryName);
    // The entry goes into a folder of this request's own, so that requests for entries of the same
    // name never meet, and leaves with it.
    Result<TempDir> folder =
        index ? TempDir::Create(road.settings.cacheFolder, "kwz") : Result<TempDir>(std::errc::invalid_argument);
    // One test covers an archive that did not open, an entry that was not found and a folder that
    // could not be created. Past it, `index` holds a value.
    if (!folder) return fail();
    const std::string_view name = FileNameOfPathA(entries[*index].name);
    archive.Extract(*index, folder->path(), name);
    const std::string extracted = JoinPathA(folder->path(), name);
    // Extract reports no result, so the file's presence is the only sign that it worked.
    if (!FileExists(extracted)) {
      server.WriteErrorLog("The entry was not extracted: " + entryName);
      return fail();
    }
    // The extracted file is the input of the run. Its folder lives until this lambda returns, so
    // the run and the reply below must both finish inside it.
    PageWorkerRun job;
    job.input = extracted;
    job.output = pagefile::WholeDocumentName(extracted);
    job.cacheFolder = road.settings.cacheFolder;
    if (const Outcome ran = RunCacheProcessor(road, extracted, job); !ran) {
      return server.ErrorPage(ran.message(), false);
    }
    return RunOutputReply(server, job.output, false, {}, reference);
  });
}

}  // namespace kw
