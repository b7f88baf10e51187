/*
 * Drives the upload functions directly on temporary folders and checks their reply codes against
 * what is left on disk. A file is first made by CreateUploadFile, whose reply carries the path,
 * and AddUploadData then appends Base64 chunks to that path. CheckFile looks a name up afterwards.
 * The fixture's UploadFolders holds the folders and size limits, and tests change the limits
 * between calls.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwHttpGate/Uploads/Uploads.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"

namespace kw {
namespace {

using test::Deflate;

// The shifted index changes the bytes from one block of 256 to the next, so a lost or swapped
// block shows up. The seed tells chunks apart.
std::string Pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) ^ (i >> 8));
  return bytes;
}

class UploadsTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(::mkdir(Path("up").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("cache").c_str(), 0700), 0);
    // The two zeros switch the size limits off.
    folders_ = {Path("up"), Path("cache"), 0, 0};
  }

  // The fallback text keeps a file that cannot be read apart from an empty one.
  std::string Contents(const std::string& path) { return ReadFile(path, 64 << 20).value_or("<unreadable>"); }

  UploadFolders folders_;
};

TEST_F(UploadsTest, ChunksPlainAndDeflatedReassembleByteForByte) {
  const std::string created = CreateUploadFile(folders_, "plan.dwg");
  ASSERT_EQ(created, "201," + Path("up/plan.dwg"));
  // Cuts off "201," to get the path that the chunks must name.
  const std::string path = created.substr(4);

  const std::string a = Pattern(3000, 1), b = Pattern(70001, 2), c = Pattern(5, 3);
  std::string withBreaks = EncodeBase64(b);
  // A break goes in after each 76 characters. The step is 78 because the inserted CR LF moves the
  // rest on by two.
  for (std::size_t at = 76; at < withBreaks.size(); at += 78) withBreaks.insert(at, "\r\n");
  const std::string deflated = Deflate(a + a + a);

  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(a), 0), "100");
  EXPECT_EQ(AddUploadData(folders_, path, withBreaks, 0), "100");
  // A positive last argument is the size after inflating, here 3 * 3000. Zero or a negative number
  // marks a plain chunk.
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(deflated), 9000), "100");
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(c), -1), "100");
  EXPECT_EQ(AddUploadData(folders_, path, "", 0), "100");
  EXPECT_EQ(Contents(path), a + b + a + a + a + c);

  // Creating it again empties it.
  EXPECT_EQ(CreateUploadFile(folders_, "plan.dwg"), created);
  EXPECT_EQ(Contents(path), "");
}

TEST_F(UploadsTest, AChunkThatFailsLeavesTheFileAsItWas) {
  const std::string path = CreateUploadFile(folders_, "x.bin").substr(4);
  ASSERT_EQ(AddUploadData(folders_, path, EncodeBase64("start"), 0), "100");
  const std::string big = Pattern(200000, 4);

  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(Deflate(big)), 199999), "500");                 // does not fit
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(Deflate(big).substr(0, 500)), 200000), "500");  // cut short
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64("not zlib"), 100), "500");

  folders_.maxFileBytes = 100000;
  // Too large is answered with 411, apart from the 500 of a broken chunk. For a deflated chunk the
  // inflated size counts.
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(big), 0), "411");
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(Deflate(big)), 200000), "411");
  EXPECT_EQ(Contents(path), "start");

  // A write the file system refuses (here: the process's file size limit) is no success either.
  folders_.maxFileBytes = 0;
  // By default this signal ends the process. Ignored, it lets the write fail with an error that
  // the code can report.
  ASSERT_NE(::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  const rlimit limit{100000, RLIM_INFINITY};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The 5 bytes present and 200000 more cross the limit of 100000 midway, so whatever was written
  // before the refusal must be taken back.
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(big), 0), "500");
  EXPECT_EQ(Contents(path), "start");
}

TEST_F(UploadsTest, InflationAndTheUploadFolderAreBounded) {
  const std::string path = CreateUploadFile(folders_, "bomb.bin").substr(4);
  // Zeros deflate about a thousand to one: past the ratio and the floor, the chunk is refused.
  const std::string zeros(kInflationFloor + (1u << 20), '\0');
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(Deflate(zeros)), static_cast<std::int32_t>(zeros.size())),
            "500");
  EXPECT_EQ(Contents(path).size(), 0u);
  // Up to the floor any ratio is taken.
  const std::string blank(1u << 20, '\0');
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(Deflate(blank)), 1 << 20), "100");

  // The folder as a whole: another file may not take it past its size.
  ASSERT_TRUE(WriteFileAtomically(Path("up/other.bin"), Pattern(50000, 5)));
  // The folder holds 1048576 + 50000 bytes, which leaves room for 10000. The 9000 fit, and the
  // 2000 after them do not fit in the last 1000.
  folders_.maxFolderBytes = (1u << 20) + 60000;
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(Pattern(9000, 6)), 0), "100");
  EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64(Pattern(2000, 7)), 0), "411");
  EXPECT_EQ(Contents(path).size(), (1u << 20) + 9000);
}

TEST_F(UploadsTest, NamesStayInTheUploadFolder) {
  // The link lies inside the upload folder but leads out of it, so comparing path text alone would
  // let it pass.
  ASSERT_EQ(::symlink(Path("cache").c_str(), Path("up/link").c_str()), 0);
  for (const char* name : {"../x.dwg", "..\\x.dwg", "/etc/x", "C:\\x.dwg", "link/x.dwg", "a\nb", "", "sub/missing/x"}) {
    EXPECT_EQ(CreateUploadFile(folders_, name), "401") << name;
    EXPECT_EQ(CheckFile(folders_, 0, 1, name), "404") << name;
  }
  // The path comes back from the caller with each chunk and is checked again. "up2" begins like
  // the upload folder's name, so a match must end at a separator.
  for (const std::string& path : {Path("cache/x.dwg"), Path("up/../cache/x.dwg"), Path("up"), std::string("x.dwg"),
                                  Path("up/link/x.dwg"), Path("up2/x.dwg")}) {
    EXPECT_EQ(AddUploadData(folders_, path, EncodeBase64("data"), 0), "500") << path;
  }
  EXPECT_FALSE(FileExists(Path("cache/x.dwg")));

  const UploadFolders none{"", Path("cache"), 0, 0};
  EXPECT_EQ(CreateUploadFile(none, "x.dwg"), "401");
  EXPECT_EQ(AddUploadData(none, "x.dwg", EncodeBase64("data"), 0), "500");
}

TEST_F(UploadsTest, CheckFileLooksWhereItsFlagsSay) {
  ASSERT_TRUE(WriteFileAtomically(Path("up/here.dwg"), "x"));
  // A cached document is found by its name with ".kwc" added.
  ASSERT_TRUE(WriteFileAtomically(Path("cache/done.dwg.kwc"), "x"));
  struct Case {
    int checkCache, checkUpload;
    const char* name;
    std::string expected;
  };
  // The cache flag only widens the lookup: without the upload flag even a present file gives 404.
  const Case cases[] = {
      {1, 1, "here.dwg", "200," + Path("up/here.dwg")},
      {1, 0, "here.dwg", "404"},
      {1, 1, "done.dwg", "200," + Path("up/done.dwg")},  // the answer names the upload path
      {0, 1, "done.dwg", "404"},
      {0, 0, "here.dwg", "404"},
      {1, 1, "nowhere.dwg", "404"},
      {1, 1, "../cache/done.dwg", "404"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckFile(folders_, c.checkCache, c.checkUpload, c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace kw
