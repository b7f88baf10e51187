/*
 * Checks how files are created, replaced, copied, read and removed, using real files in the folder
 * that the fixture provides. The tests follow one pattern: act on a path, then look at the
 * contents, the mode bits and the names left in the folder, since a leftover temporary file shows
 * up only as an extra name. Blocks in braces matter, because leaving one destroys the object under
 * test and so triggers its clean-up.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/tests/SmallTmpfs.h"
#include "Platform/System/tests/TempFolderTest.h"

namespace kw {
namespace {

class FilesTest : public TempFolderTest {
 protected:
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits. A
  // path that cannot be examined gives 0, which matches none of the modes expected here.
  mode_t ModeOf(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  // The names in the folder, to see which temporary files are left.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FilesTest, TempFileIsRemovedUnlessKept) {
  std::string path;
  {
    auto temp = TempFile::Create(dir_.path(), "kwv", ".pdf");
    ASSERT_TRUE(temp) << temp.error().message();
    path = temp->path();
    EXPECT_EQ(path.rfind(Path("kwv"), 0), 0u);
    EXPECT_EQ(path.substr(path.size() - 4), ".pdf");
    // The name is the prefix, six characters added by the call, and the four of ".pdf".
    EXPECT_EQ(path.size(), Path("kwv").size() + 6 + 4);
    EXPECT_EQ(ModeOf(path), 0600u);
    ASSERT_TRUE(WriteAll(temp->fd(), "data"));
  }
  EXPECT_FALSE(FileExists(path));

  auto kept = TempFile::Create(dir_.path(), "kwx");
  ASSERT_TRUE(kept);
  // Release gives up the clean-up along with the path, so replacing the object on the next line
  // must leave the file in place.
  const std::string keptPath = kept->Release();
  kept = TempFile();
  EXPECT_TRUE(FileExists(keptPath));

  auto committed = TempFile::Create(dir_.path(), "kwt");
  ASSERT_TRUE(committed);
  ASSERT_TRUE(WriteAll(committed->fd(), "page"));
  committed->Close();  // e.g. after another program wrote it
  ASSERT_TRUE(committed->CommitTo(Path("1_1.kwc")));
  // Discarding the object after the commit must not remove the file under its new name.
  committed = TempFile();
  EXPECT_EQ(ReadFile(Path("1_1.kwc"), 100).value_or(""), "page");

  // A separator in the prefix is refused as an invalid argument, not taken as a path into a folder
  // "a".
  EXPECT_EQ(TempFile::Create(dir_.path(), "a/b").error(), std::errc::invalid_argument);
  EXPECT_EQ(TempFile::Create(Path("missing"), "kwv").error(), std::errc::no_such_file_or_directory);
}

// An unnamed file leaves no name in its folder, and holds what is written to it.
TEST_F(FilesTest, UnnamedFileLeavesNoName) {
  Result<UniqueFd> fd = CreateUnnamedFile(dir_.path());
  ASSERT_TRUE(fd) << fd.error().message();
  EXPECT_TRUE(Names().empty());
  ASSERT_TRUE(WriteAll(fd->get(), "pixels"));
  char back[6] = {};
  // The write left the file position at the end, so pread reads from offset 0 without needing a
  // seek.
  EXPECT_EQ(::pread(fd->get(), back, sizeof back, 0), 6);
  EXPECT_EQ(std::string(back, 6), "pixels");
  EXPECT_EQ(CreateUnnamedFile(Path("missing")).error(), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, TempDirRemovesItsContents) {
  std::string path;
  {
    auto dir = TempDir::Create(dir_.path(), "run");
    ASSERT_TRUE(dir);
    path = dir->path();
    ASSERT_EQ(::mkdir((path + "/inner").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFileAtomically(path + "/inner/file", "x"));
    // The link points to the folder that holds this very directory. A removal that followed it
    // would delete the test's whole folder.
    ASSERT_EQ(::symlink(dir_.path().c_str(), (path + "/link-out").c_str()), 0);
  }
  EXPECT_FALSE(DirectoryExists(path));
  EXPECT_TRUE(DirectoryExists(dir_.path()));  // a link is removed, not followed
}

TEST_F(FilesTest, AtomicFileAppearsOnlyOnCommit) {
  ASSERT_TRUE(WriteFileAtomically(Path("out.kwc"), "old"));
  {
    // Dropped without a commit at the end of the block: the old content must be readable both
    // while the new file is being written and afterwards.
    auto file = AtomicFile::Create(Path("out.kwc"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("new, but never committed"));
    EXPECT_EQ(ReadFile(Path("out.kwc"), 100).value_or(""), "old");
  }
  EXPECT_EQ(ReadFile(Path("out.kwc"), 100).value_or(""), "old");
  // Exactly one name means that the abandoned write left no temporary file beside the target.
  EXPECT_EQ(Names(), std::vector<std::string>{"out.kwc"});

  auto file = AtomicFile::Create(Path("out.kwc"), 0640);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write("new"));
  ASSERT_TRUE(file->Commit());
  EXPECT_EQ(ReadFile(Path("out.kwc"), 100).value_or(""), "new");
  EXPECT_EQ(ModeOf(Path("out.kwc")), 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"out.kwc"});

  // A mask of 027 takes write access from the group and all access from others, so a file asked
  // for as 0666 ends up as 0640.
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(WriteFileAtomically(Path("masked"), "x"));
  ::umask(mask);
  EXPECT_EQ(ModeOf(Path("masked")), 0640u);

  EXPECT_FALSE(AtomicFile::Create(Path("missing-folder/out")));
}

// Files of a batch appear together on commit, each with its own content; a batch dropped without
// committing leaves every target as it was and no temporary file behind.
TEST_F(FilesTest, AtomicFileBatchAppearsWholeOnCommit) {
  ASSERT_TRUE(WriteFileAtomically(Path("a"), "old"));
  // Writes both files completely and moves each into the batch, so that from then on only the
  // batch decides whether they appear. The suffix tells the dropped round from the committed one.
  const auto fill = [&](AtomicFileBatch& batch, const char* suffix) {
    for (const char* name : {"a", "b"}) {
      auto file = AtomicFile::Create(Path(name));
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->Write(std::string(name) + suffix));
      ASSERT_TRUE(batch.Add(std::move(*file)));
    }
  };
  {
    AtomicFileBatch dropped;
    fill(dropped, " dropped");
    EXPECT_EQ(ReadFile(Path("a"), 100).value_or(""), "old");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"a"});
  AtomicFileBatch batch;
  fill(batch, " new");
  // Both files are already written and added, yet a target that did not exist must stay absent
  // until the commit.
  EXPECT_FALSE(FileExists(Path("b")));
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(ReadFile(Path("a"), 100).value_or(""), "a new");
  EXPECT_EQ(ReadFile(Path("b"), 100).value_or(""), "b new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
  // The committed paths are listed in the order in which the files were added.
  EXPECT_EQ(batch.committed(), (std::vector<std::string>{Path("a"), Path("b")}));
}

// Outputs that cannot be written whole (the disk fills part-way) leave the target as it was and
// no temporary file behind.
TEST_F(FilesTest, AWriteThatFailsPartWayLeavesTheTargetAsItWas) {
  // The source is four times the size of the small file system and lies outside it, so reading it
  // works and only the writing can run out of room.
  ASSERT_TRUE(WriteFileAtomically(Path("source"), std::string(256 * 1024, 's')));
  ASSERT_EQ(::mkdir(Path("full").c_str(), 0700), 0);
  const std::string target = Path("full/out.kwc");
  // The body reports through its returned text instead of test macros: an empty string means
  // success, and anything else arrives in run.problem.
  const testing::SmallTmpfsRun run = testing::RunOnSmallTmpfs(Path("full"), 64 * 1024, [&]() -> std::string {
    struct Write {
      const char* what;
      std::function<bool()> write;
    };
    const Write writes[] = {
        {"WriteFileAtomically", [&] { return bool(WriteFileAtomically(target, std::string(256 * 1024, 'n'))); }},
        {"CopyFile", [&] { return bool(CopyFile(Path("source"), target)); }},
    };
    for (const Write& w : writes) {
      // Each way of writing starts from the same small target, so a failure of the first cannot
      // hide one of the second.
      if (!WriteFileAtomically(target, "old")) return "the old target cannot be written";
      if (w.write()) return std::string(w.what) + " wrote more than the folder holds";
      if (ReadFile(target, 1 << 20).value_or("") != "old") return std::string(w.what) + " changed the target";
      // Lists the small folder itself, because Names() looks only at the folder above it.
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(Path("full")))
        names.push_back(entry.path().filename());
      if (names != std::vector<std::string>{"out.kwc"}) return std::string(w.what) + " left a temporary file behind";
    }
    return {};
  });
  // Comes before the check of run.problem, which holds the reason for not running in this case and
  // not a failed expectation.
  if (!run.ran) GTEST_SKIP() << "no small file system to fill: " << run.problem;
  EXPECT_EQ(run.problem, "");
}

// A reader never sees a partial output while a writer keeps replacing it.
TEST_F(FilesTest, ReadersSeeWholeOutputsOnly) {
  const std::string target = Path("page.kwc");
  // Every version has this size and consists of a single repeated letter, so a short file or a
  // mixture of two versions can be recognised without knowing which round wrote it.
  constexpr std::size_t kSize = 256 * 1024;
  ASSERT_TRUE(WriteFileAtomically(target, std::string(kSize, 'a')));

  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!done) {
      auto text = ReadFile(target, kSize * 2);
      // The order of the tests matters: front() is reached only once the size is known to be
      // kSize, so the text is not empty there.
      if (!text || text->size() != kSize || text->find_first_not_of(text->front()) != std::string::npos) ++torn;
    }
  });
  for (int round = 0; round < 100; ++round) {
    // The letters run from "a" to "z" and start again at round 26, so two neighbouring rounds
    // always differ.
    ASSERT_TRUE(WriteFileAtomically(target, std::string(kSize, static_cast<char>('a' + round % 26))));
  }
  // Must be set before the join, since the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(FilesTest, ReadFileRefusesWhatItCannotReadWhole) {
  ASSERT_TRUE(WriteFileAtomically(Path("ten"), "0123456789"));
  // The limit is inclusive: ten bytes pass with a limit of 10, while a limit of 9 gives an error
  // and not the first nine bytes.
  EXPECT_EQ(ReadFile(Path("ten"), 10).value_or(""), "0123456789");
  EXPECT_EQ(ReadFile(Path("ten"), 9).error(), std::errc::file_too_large);
  EXPECT_EQ(ReadFile(Path("missing"), 10).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(ReadFile(dir_.path(), 10).error(), std::errc::invalid_argument);
  // A plain open of a FIFO for reading waits until a writer comes, and here none does.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(Path("fifo"), 10).error(), std::errc::invalid_argument);  // and does not block
  EXPECT_EQ(FileSize(Path("ten")).value_or(0), 10u);
}

TEST_F(FilesTest, CopyReplacesTheTargetAndKeepsTheMode) {
  // The modes differ on purpose: finding 0640 afterwards shows that the source's mode replaced the
  // target's 0600.
  ASSERT_TRUE(WriteFileAtomically(Path("source"), std::string(300000, 's'), 0640));
  ASSERT_TRUE(WriteFileAtomically(Path("target"), "old", 0600));
  ASSERT_TRUE(CopyFile(Path("source"), Path("target")));
  EXPECT_EQ(ReadFile(Path("target"), 1 << 20).value_or(""), std::string(300000, 's'));
  EXPECT_EQ(ModeOf(Path("target")), 0640u);

  // A copy that fails for want of a source must leave the earlier 300000 bytes in place.
  EXPECT_FALSE(CopyFile(Path("missing"), Path("target")));
  EXPECT_EQ(ReadFile(Path("target"), 1 << 20).value_or("").size(), 300000u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"source", "target"}));
}

TEST_F(FilesTest, RemoveIfExistsTellsWhetherThereWasAFile) {
  ASSERT_TRUE(WriteFileAtomically(Path("x"), ""));
  // Each fallback is the opposite of the expected value, so an error fails the check just as a
  // wrong answer does.
  EXPECT_EQ(RemoveIfExists(Path("x")).value_or(false), true);
  EXPECT_EQ(RemoveIfExists(Path("x")).value_or(true), false);
  EXPECT_FALSE(RemoveIfExists(dir_.path()));  // a folder is not a file
}

}  // namespace
}  // namespace kw
