// Which files of the cache are the server's, and where a client's file may go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/UniqueFd.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwHttpGate/CacheOwners.h"

namespace kw {
namespace {

class CacheOwnersTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    for (const char* folder : {"cache", "cache/doc", "cache/plan-1", "cache/doc~0123456789abcdef"}) {
      ASSERT_EQ(::mkdir(Path(folder).c_str(), 0700), 0) << folder;
    }
    ASSERT_TRUE(WriteSourceRecord(FolderRecordPath(Path("cache/doc")), {"/docs/a.pdf", "1:2", {"Sheet A.pdf"}}));
    ASSERT_TRUE(WriteFileAtomically(Path("cache/doc/notes.bin"), "mine"));
  }
};

TEST_F(CacheOwnersTest, ClientsWriteOnlyBesideTheServersFilesUnderNamesOfTheirOwn) {
  const std::string cache = Path("cache");
  struct Case {
    std::string path;
    bool admitted;
  };
  const Case cases[] = {
      // A document folder with a record: its stored source, page files, streams, images, records.
      {"doc/notes.bin", true},
      {"doc/review.kwml", true},
      {"doc/page_notes.png", true},
      {"doc/Sheet A.pdf.pdf", true},
      {"doc/Sheet A.pdf", false},
      {"doc/SHEET a.PDF", false},
      {"doc/1_1.KWC", false},
      {"doc/Data.xml", false},
      {"doc/.source", false},
      {"doc/.hidden", false},
      {"doc/page_1-1.png", false},
      {"doc/page_2.kw2b", false},
      {"doc/thumb_1.png", false},
      {"doc/print_3.png", false},
      {"doc/kwaB12cd3.pdf", false},
      {"doc/sub/x.pdf", false},
      // A folder without a record (an older server's): its stored source goes by its id or "1".
      {"plan-1/other.dwg", true},
      {"plan-1/plan-1.dwg", false},
      {"plan-1/1.DWG", false},
      // A second place is judged by the name it was made for.
      {"doc~0123456789abcdef/doc.pdf", false},
      {"doc~0123456789abcdef/notes.bin", true},
      // The top of the cache: whole-document files, records, temporary files, second places.
      {"diff.pdf", true},
      {"sheet.kwc", false},
      {".sheet.kwc.source", false},
      {"kw_3_2c17398c~0123456789abcdef.pdf", false},
      {"kwt1a2b3c.pdf", false},
      {"../outside.pdf", false},
      {"doc/../../outside.pdf", false},
  };
  for (const Case& c : cases) {
    const ClientPlace place = PlaceForClientFile(cache, cache + "/" + c.path);
    EXPECT_EQ(static_cast<bool>(place), c.admitted) << c.path << ": " << place.refusal;
    if (!c.admitted) {
      EXPECT_NE(place.refusal.find(cache), std::string::npos) << c.path << ": " << place.refusal;
    }
  }
}

// Only a source its folder's record lists is the cache's own copy of a document; a client's file,
// the PDF made of a source and any file of a folder without a record are not.
TEST_F(CacheOwnersTest, ARecordedSourceNamesItsDocumentFolder) {
  const std::string cache = Path("cache");
  struct Case {
    std::string path;
    bool recorded;
  };
  const Case cases[] = {
      {"doc/Sheet A.pdf", true},          {"doc/Sheet A.pdf.pdf", false}, {"doc/notes.bin", false},
      {"plan-1/plan-1.dwg", false},       {"Sheet A.pdf", false},         {"doc/sub/Sheet A.pdf", false},
      {"../cache/doc/Sheet A.pdf", true},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> folder = RecordedSourceFolder(cache, cache + "/" + c.path);
    EXPECT_EQ(folder, c.recorded ? std::optional(cache + "/doc") : std::nullopt) << c.path;
  }
}

TEST_F(CacheOwnersTest, RecordsKeepAnyPathWholeAndTellSecondPlaces) {
  // A path with line ends cannot add a line of its own to the record.
  const SourceRecord record{"/docs/a\nstored=1_1.kwc\r%0A.pdf", "", {"a\nb.pdf"}};
  ASSERT_TRUE(WriteSourceRecord(Path("record"), record));
  const std::optional<SourceRecord> read = ReadSourceRecord(Path("record"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->document, record.document);
  EXPECT_EQ(read->stored, record.stored);
  // An older server's record, the reference alone, is none of this form.
  ASSERT_TRUE(WriteFileAtomically(Path("old"), "/docs/a.pdf"));
  EXPECT_FALSE(ReadSourceRecord(Path("old")));

  // Read from its open file too, whether it takes one read or several.
  for (const std::size_t names : {1u, 400u}) {
    SourceRecord many{"/docs/a.pdf", "1:2", {}};
    for (std::size_t i = 0; i < names; ++i) many.stored.push_back("Sheet " + std::to_string(i) + ".pdf");
    ASSERT_TRUE(WriteSourceRecord(Path("many"), many));
    const UniqueFd file(::open(Path("many").c_str(), O_RDONLY | O_CLOEXEC));
    const std::optional<SourceRecord> opened = ReadSourceRecord(file.get());
    ASSERT_TRUE(opened) << names;
    EXPECT_EQ(opened->stored, many.stored) << names;
  }

  const std::string second = SecondPlaceName("plan-1", "/docs/b/plan.dwg");
  EXPECT_TRUE(second.starts_with("plan-1~"));
  EXPECT_NE(second, SecondPlaceName("plan-1", "/docs/a/plan.dwg"));
  EXPECT_TRUE(IsSecondPlaceName(second));
  EXPECT_EQ(PlaceBaseName(second), "plan-1");
  EXPECT_FALSE(IsSecondPlaceName("plan~1"));
  EXPECT_EQ(PlaceBaseName("plan~1"), "plan~1");
}

TEST_F(CacheOwnersTest, ARecordKeptIsFoundOnlyWhileItsFileIsTheOneRead) {
  const std::string path = FolderRecordPath(Path("cache/doc"));
  const auto now = [&path] {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status;
  };
  const SourceRecord record{"/docs/a.pdf", "1:2", {"Sheet A.pdf"}};
  RecentRecords recent;
  recent.Keep(path, now(), record);
  const std::optional<SourceRecord> found = recent.Find(path, now());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->stored, record.stored);
  EXPECT_FALSE(recent.Find(FolderRecordPath(Path("cache/plan-1")), now()));

  // A second name given to the file; the record written anew, with the same text.
  const std::string other = Path("cache/doc/.other");
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  EXPECT_FALSE(recent.Find(path, now()));
  ASSERT_EQ(::unlink(other.c_str()), 0);
  recent.Keep(path, now(), record);
  ASSERT_TRUE(WriteSourceRecord(path, record));
  EXPECT_FALSE(recent.Find(path, now()));
}

}  // namespace
}  // namespace kw
