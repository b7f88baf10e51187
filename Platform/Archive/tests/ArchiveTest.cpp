// The archive library as the server meets it: loaded by path, its entry points found by name, on
// ZIP archives written here with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Archive/KwArchive.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/Time.h"
#include "Platform/System/Utf.h"

namespace kw::archive {
namespace {

struct ZipEntry {
  std::string name;
  std::string content;  // ignored for folders
  bool folder = false;
  std::time_t mtime = 0;
};

// Writes a ZIP archive of deflated entries.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  struct archive* zip = archive_write_new();
  // A failed ASSERT returns from this helper only, not from the test that called it; a caller that
  // must stop too wraps the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(archive_write_set_format_zip(zip), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
  for (const ZipEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, e.folder ? 0755 : 0644);
    // The size is declared before the data, as the header is written first. A folder declares 0
    // and gets no data call.
    archive_entry_set_size(entry, e.folder ? 0 : static_cast<la_int64_t>(e.content.size()));
    archive_entry_set_mtime(entry, e.mtime, 0);
    ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK);
    if (!e.folder) {
      // archive_write_data returns the number of bytes it took, so a short write fails here and
      // not later as a puzzling extraction result.
      ASSERT_EQ(archive_write_data(zip, e.content.data(), e.content.size()), la_ssize_t(e.content.size()));
    }
    archive_entry_free(entry);
  }
  // Closing writes the ZIP's central directory, the index at the end of the file, so the archive
  // is complete only after this.
  archive_write_close(zip);
  archive_write_free(zip);
}

// Each test gets its own temporary folder and a fresh lookup of the entry points. The "out" folder
// that Extract() targets is not made here: a test that extracts creates it first.
class ArchiveLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(KW_ARCHIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    // dlsym gives an untyped address, so nothing checks these casts against the library's real
    // signatures; they rest on the types in KwArchive.h. A name that is not found yields null and
    // is caught by the assertion below.
    open_ = reinterpret_cast<OpenArchiveFn>(dlsym(library_, kOpenArchive));
    count_ = reinterpret_cast<GetNumberOfFilesFn>(dlsym(library_, kGetNumberOfFiles));
    info_ = reinterpret_cast<GetFileInfoFn>(dlsym(library_, kGetFileInfo));
    extract_ = reinterpret_cast<ExtractToFileFn>(dlsym(library_, kExtractToFile));
    close_ = reinterpret_cast<CloseArchiveFn>(dlsym(library_, kCloseArchive));
    ASSERT_TRUE(open_ && count_ && info_ && extract_ && close_);
    auto folder = TempDir::Create(TempFolder(), "kwzip");
    ASSERT_TRUE(folder);
    folder_ = std::move(*folder);
  }
  // The library stays loaded, as the server keeps it.

  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }
  std::int32_t Open(const std::string& path) const { return open_(Utf8ToUtf16(path).c_str()); }
  void Extract(std::int32_t archive, std::int32_t index, const std::string& name) const {
    extract_(archive, index, Utf8ToUtf16(folder_.path() + "/out").c_str(), Utf8ToUtf16(name).c_str());
  }

  void* library_ = nullptr;
  OpenArchiveFn open_ = nullptr;
  GetNumberOfFilesFn count_ = nullptr;
  GetFileInfoFn info_ = nullptr;
  ExtractToFileFn extract_ = nullptr;
  CloseArchiveFn close_ = nullptr;
  TempDir folder_;
};

// The times are even numbers of seconds because a DOS time counts seconds in steps of two; an odd
// one could not be stored exactly.
TEST_F(ArchiveLibraryTest, ListsEntriesWithTheirSizesTimesAndFlags) {
  const std::time_t when = 1700000000;
  const std::string zip = Path("a.zip");
  WriteZip(zip, {{"plans/", "", true, when},
                 {"plans/a.dwg", std::string(5000, 'd'), false, when},
                 {"Übersicht.txt", "hello", false, when + 60}});
  const std::int32_t archive = Open(zip);
  ASSERT_NE(archive, 0);
  ASSERT_EQ(count_(archive), 3);
  struct Expected {
    std::string name;
    std::int32_t flag, size;
    std::time_t when;
  };
  const Expected expected[] = {
      {"plans/", 1, 0, when}, {"plans/a.dwg", 0, 5000, when}, {"Übersicht.txt", 0, 5, when + 60}};
  for (std::int32_t i = 0; i < 3; ++i) {
    char16_t name[260];
    // No expected value is -1, so an output the library fails to write shows up as a mismatch.
    std::int32_t flag = -1, size = -1, time = -1;
    info_(archive, i, name, 260, &flag, &size, &time);
    // The name with "Ü" checks that non-ASCII names survive the way from UTF-8 in the archive to
    // UTF-16 and back.
    EXPECT_EQ(Utf16ToUtf8(name), expected[i].name);
    EXPECT_EQ(flag, expected[i].flag) << expected[i].name;
    EXPECT_EQ(size, expected[i].size) << expected[i].name;
    // The date fills the upper 16 bits with the year since 1980 in its top seven, so from 2044 on
    // (64 << 9 = 0x8000) the signed number is negative. The cast compares the plain bits.
    EXPECT_EQ(static_cast<std::uint32_t>(time), DosDateTime(expected[i].when).value()) << expected[i].name;
  }
  // A short buffer gets the start of the name; unknown indexes and handles give nothing.
  char16_t shortName[6];
  std::int32_t flag = 0, size = 0, time = 0;
  // Six units hold five characters and the NUL, so "plans/a.dwg" is cut to "plans".
  info_(archive, 1, shortName, 6, &flag, &size, &time);
  EXPECT_EQ(Utf16ToUtf8(shortName), "plans");
  // Index 3 is one past the last of three entries. The call before left the flag at 0 and a name
  // in the buffer, so the empty name and the 1 must come from this call.
  info_(archive, 3, shortName, 6, &flag, &size, &time);
  EXPECT_EQ(Utf16ToUtf8(shortName), "");
  EXPECT_EQ(flag, 1);
  close_(archive);
  EXPECT_EQ(count_(archive), 0);

  // Files that are no ZIP archive do not open.
  ASSERT_TRUE(WriteFileAtomically(Path("x.pdf"), "%PDF-1.4\n"));
  EXPECT_EQ(Open(Path("x.pdf")), 0);
  EXPECT_EQ(Open(Path("missing.zip")), 0);
}

// The name stored in the archive never decides where a file lands; only the name passed by the
// caller does, and that must be a bare one.
TEST_F(ArchiveLibraryTest, ExtractsRegularEntriesUnderABareNameAndNothingElse) {
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  const std::string zip = Path("a.zip");
  WriteZip(zip, {{"plans/", "", true, 0}, {"plans/a.dwg", "drawing", false, 0}, {"../../evil.txt", "evil", false, 0}});
  const std::int32_t archive = Open(zip);
  ASSERT_NE(archive, 0);

  Extract(archive, 1, "a.dwg");
  EXPECT_EQ(ReadFile(Path("out/a.dwg"), 1 << 10).value_or(""), "drawing");
  // An existing file is replaced.
  Extract(archive, 2, "a.dwg");
  // The stored name "../../evil.txt" climbs two folders, yet its content arrives in out/a.dwg, the
  // name the caller gave.
  EXPECT_EQ(ReadFile(Path("out/a.dwg"), 1 << 10).value_or(""), "evil");

  // A folder entry, an index out of range, and names that are no bare name write nothing.
  for (const auto& [index, name] : std::vector<std::pair<int, std::string>>{
           {0, "plans"}, {5, "x"}, {-1, "x"}, {1, "../a.dwg"}, {1, "sub/a.dwg"}, {1, ".."}, {1, ""}}) {
    // Entry 1 is a regular file that extracted above, so in the last four cases only the target
    // name can be the reason for refusal.
    Extract(archive, index, name);
  }
  EXPECT_FALSE(FileExists(Path("out/plans")));
  // Covers both index 5 and index -1, which share this target name.
  EXPECT_FALSE(FileExists(Path("out/x")));
  // This is where "../a.dwg" would land, seen from the "out" folder.
  EXPECT_FALSE(FileExists(Path("a.dwg")));
  close_(archive);
  // The same entry extracted while the archive was open, so only the closed handle can stop it
  // now.
  Extract(archive, 1, "b.dwg");
  EXPECT_FALSE(FileExists(Path("out/b.dwg")));
}

// Empty entries keep an archive of many entries small; one entry past the bound is refused whole.
TEST_F(ArchiveLibraryTest, AnArchiveOfMoreEntriesThanTheBoundDoesNotOpen) {
  std::vector<ZipEntry> entries(kMaxArchiveEntries);
  // The numbers "0" to "65535" give each entry a distinct name.
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = std::to_string(i);
  const std::string full = Path("full.zip");
  // Without this wrapper a failed write would let the test go on and blame the library for a
  // broken archive.
  ASSERT_NO_FATAL_FAILURE(WriteZip(full, entries));
  const std::int32_t archive = Open(full);
  ASSERT_NE(archive, 0);
  EXPECT_EQ(count_(archive), kMaxArchiveEntries);
  close_(archive);

  entries.push_back({"one more", ""});
  const std::string over = Path("over.zip");
  ASSERT_NO_FATAL_FAILURE(WriteZip(over, entries));
  // With 65537 entries the whole archive is refused; it is not cut to the first 65536.
  EXPECT_EQ(Open(over), 0);
}

// The first entry is 33 MiB, 1 MiB above the floor, so the ratio applies to it. The archive
// deflates to some tens of kilobytes, and 100 times that is only a few megabytes, so the entry is
// refused. The second, at 1 MiB, lies under the floor and passes although it deflates just as
// well.
TEST_F(ArchiveLibraryTest, AnEntryThatInflatesPastItsBoundIsNotExtracted) {
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
  const std::string zip = Path("bomb.zip");
  // Zeros deflate about a thousandfold: far beyond the ratio, and above the floor.
  WriteZip(zip, {{"zeros.bin", std::string(kEntryInflationFloor + (1 << 20), '\0'), false, 0},
                 {"small.bin", std::string(1 << 20, '\0'), false, 0}});
  const std::int32_t archive = Open(zip);
  ASSERT_NE(archive, 0);
  Extract(archive, 0, "zeros.bin");
  // Extracting this after the refusal also shows that a refused entry leaves the archive usable.
  Extract(archive, 1, "small.bin");
  EXPECT_FALSE(FileExists(Path("out/zeros.bin")));
  EXPECT_EQ(FileSize(Path("out/small.bin")).value_or(0), 1u << 20);
  // Nothing of the refused entry is left behind under a temporary name either.
  std::size_t files = 0;
  // Counts files whatever their names, as the name of a temporary file is not known here; the one
  // expected is small.bin.
  for (const auto& entry : std::filesystem::directory_iterator(Path("out"))) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  close_(archive);
}

}  // namespace
}  // namespace kw::archive
