/*
 * Checks how names given by a client are resolved, opened and looked up beneath a root folder, and
 * that names leading out of it are refused with the right reason. The fixture builds a small tree
 * with links that stay inside, lead outside or lead nowhere. Most tests run a table of names
 * against it, pairing each name with the path, contents or error expected, and name the failing
 * entry in the message.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/tests/TempFolderTest.h"

namespace kw {
namespace {

// A root folder "cache" with a sub-folder, a file and links, beside a folder "cache2" whose name
// begins with the root's name, and a folder "outside".
class SafePathTest : public TempFolderTest {
 protected:
  // Runs anew for each test, so files and links that a test adds are not seen by the others.
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = Path("cache");
    // The order counts: mkdir makes one level at a time, so "cache" has to come before
    // "cache/sub".
    for (const char* folder : {"cache", "cache/sub", "cache2", "outside"})
      ASSERT_EQ(::mkdir(Path(folder).c_str(), 0700), 0);
    ASSERT_TRUE(WriteFileAtomically(root_ + "/file.txt", "x"));
    // A relative target is looked up from the folder holding the link, so this one leads to
    // cache/sub.
    ASSERT_EQ(::symlink("sub", (root_ + "/link-in").c_str()), 0);
    ASSERT_EQ(::symlink(Path("outside").c_str(), (root_ + "/link-out").c_str()), 0);
    ASSERT_EQ(::symlink("no-such-target", (root_ + "/dangling").c_str()), 0);
  }

  // Results are compared with this text directly, so it has to be the root's real path, free of
  // links and dots.
  std::string root_;
};

TEST_F(SafePathTest, AcceptsNamesInsideTheRoot) {
  // Each name is paired with the expected path below the root. Backslashes separate like slashes,
  // links are replaced by their targets, and the last parts need not exist:
  // "new-folder/deeper/name" is accepted although none of it is there.
  const std::pair<std::string, std::string> cases[] = {
      {"file.txt", "/file.txt"},
      {"new.kwc", "/new.kwc"},
      {"sub/new.kwc", "/sub/new.kwc"},
      {"sub\\new.kwc", "/sub/new.kwc"},
      {"sub//./new.kwc", "/sub/new.kwc"},
      {"sub/../file.txt", "/file.txt"},
      {"link-in/new.kwc", "/sub/new.kwc"},
      {"sub/", "/sub"},
      {"new-folder/deeper/name", "/new-folder/deeper/name"},
      {"name with blanks & 'quotes'", "/name with blanks & 'quotes'"},
  };
  for (const auto& [client, expected] : cases) {
    auto resolved = ResolveInside(root_, client);
    ASSERT_TRUE(resolved) << client << ": " << resolved.error().message();
    EXPECT_EQ(*resolved, root_ + expected) << client;
  }
}

TEST_F(SafePathTest, RefusesEscapesAndForeignForms) {
  // The table also fixes which reason wins: two leading separators are a UNC form, one is an
  // absolute path. "../cache2/x" catches a check that compares only the beginning of the text,
  // since "cache2" starts with "cache". The root itself (".", "sub/..") counts as outside. A
  // parent step after a missing folder has its own error, even where "missing/.." would lead back
  // to the root. The string with a NUL needs its length, or it would end after "a".
  const std::pair<std::string, PathError> cases[] = {
      {"", PathError::kEmpty},
      {std::string("a\0b", 3), PathError::kControlCharacter},
      {"a\nb", PathError::kControlCharacter},
      {"a\x7f", PathError::kControlCharacter},
      {"/etc/passwd", PathError::kAbsolute},
      {"\\etc\\passwd", PathError::kAbsolute},
      {"C:\\Windows", PathError::kDriveForm},
      {"c:file", PathError::kDriveForm},
      {"\\\\host\\share\\file", PathError::kUncForm},
      {"//host/share/file", PathError::kUncForm},
      {"..", PathError::kOutside},
      {"../outside/x", PathError::kOutside},
      {"..\\outside\\x", PathError::kOutside},
      {"../cache2/x", PathError::kOutside},
      {"sub/../../cache2", PathError::kOutside},
      {"link-out", PathError::kOutside},
      {"link-out/x", PathError::kOutside},
      {".", PathError::kOutside},
      {"sub/..", PathError::kOutside},
      {"missing/../../x", PathError::kParentStep},
      {"missing/..", PathError::kParentStep},
  };
  for (const auto& [client, expected] : cases) {
    auto resolved = ResolveInside(root_, client);
    ASSERT_FALSE(resolved) << client << " gave " << *resolved;
    EXPECT_EQ(resolved.error(), make_error_code(expected)) << client << ": " << resolved.error().message();
  }
}

TEST_F(SafePathTest, RefusesWhatCannotBeResolved) {
  // Unlike a name that is simply missing, which resolves as a new file, a link without a target is
  // an error: the name exists, but where it leads cannot be determined.
  auto dangling = ResolveInside(root_, "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), std::errc::no_such_file_or_directory);

  auto missingRoot = ResolveInside(Path("no-such-root"), "x");
  ASSERT_FALSE(missingRoot);
  EXPECT_EQ(missingRoot.error(), std::errc::no_such_file_or_directory);

  // A root that exists but is a file gets an error of its own, distinct from a missing root.
  auto fileRoot = ResolveInside(root_ + "/file.txt", "x");
  ASSERT_FALSE(fileRoot);
  EXPECT_EQ(fileRoot.error(), std::errc::not_a_directory);
}

TEST_F(SafePathTest, RootGivenThroughALinkOrWithDots) {
  ASSERT_EQ(::symlink(root_.c_str(), Path("cache-link").c_str()), 0);
  // Both spellings name the same folder, and the result must start with its real path, not with
  // the spelling that was passed in.
  for (const std::string& root : {Path("cache-link"), Path("outside/../cache/")}) {
    auto resolved = ResolveInside(root, "sub/x");
    ASSERT_TRUE(resolved) << root;
    EXPECT_EQ(*resolved, root_ + "/sub/x");
  }
}

// RealPath answers as realpath(3) does, whether a path is looked up in one call or resolved step
// by step: links on the way or at the end, dots, doubled and trailing separators, what is missing.
TEST_F(SafePathTest, RealPathResolvesAsRealpathDoes) {
  ASSERT_TRUE(WriteFileAtomically(root_ + "/sub/page.kwc", "page"));
  ASSERT_EQ(::symlink(root_.c_str(), Path("cache-link").c_str()), 0);
  // The entries cover success and failure alike. A trailing slash is fine after a folder but an
  // error after a file, and "/proc/self" is a link that the kernel answers for the calling
  // process, so both lookups have to run in this one.
  const std::string paths[] = {
      root_,
      root_ + "/",
      root_ + "/sub/page.kwc",
      root_ + "//sub/./page.kwc",
      root_ + "/sub/../file.txt",
      root_ + "/link-in/page.kwc",
      root_ + "/link-in",
      root_ + "/link-out",
      Path("cache-link") + "/sub",
      Path("cache-link") + "/",
      root_ + "/dangling",
      root_ + "/missing/page.kwc",
      root_ + "/file.txt/",
      root_ + "/file.txt/x",
      "/",
      "/proc/self",
  };
  for (const std::string& path : paths) {
    // Cleared first and copied straight after the call, before RealPath or the release of the
    // buffer can change it.
    errno = 0;
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    const std::unique_ptr<char, decltype(&::free)> expected(::realpath(path.c_str(), nullptr), &::free);
    const int expectedError = errno;
    const Result<std::string> resolved = RealPath(path);
    if (expected) {
      ASSERT_TRUE(resolved) << path << ": " << resolved.error().message();
      EXPECT_EQ(*resolved, expected.get()) << path;
    } else {
      ASSERT_FALSE(resolved) << path << " -> " << *resolved;
      // The plain error numbers are compared, so RealPath must fail for the same reason as the
      // library call, not merely fail.
      EXPECT_EQ(resolved.error().value(), expectedError) << path;
    }
  }
}

// The contents of an opened file.
std::string ReadAll(const OpenedFile& file) {
  // The size comes from the information stored with the open file, so the path is not looked up a
  // second time.
  std::string text(static_cast<std::size_t>(file.info.st_size), '\0');
  const ssize_t got = ::pread(file.fd.get(), text.data(), text.size(), 0);
  // A short read gives only the bytes that arrived, and a failed one gives a text that matches
  // none of the expected contents.
  return got < 0 ? std::string("(unreadable)") : text.substr(0, static_cast<std::size_t>(got));
}

TEST_F(SafePathTest, OpensRegularFilesAsTheyResolve) {
  ASSERT_TRUE(WriteFileAtomically(root_ + "/sub/page.kwc", "page"));
  ASSERT_TRUE(WriteFileAtomically(Path("outside") + "/secret.txt", "secret"));
  // An absolute link is judged by where it leads: this one points back into the root and is
  // accepted, while the next one leaves it and is refused.
  ASSERT_EQ(::symlink((root_ + "/sub/page.kwc").c_str(), (root_ + "/absolute-in.kwc").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside/secret.txt").c_str(), (root_ + "/sub/secret.txt").c_str()), 0);
  // Has no writer, so an open that waited for one would hang the test.
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);

  const std::pair<std::string, std::string> opened[] = {
      {"file.txt", "x"},          {"sub/page.kwc", "page"},        {"sub//./page.kwc", "page"},
      {"sub/../file.txt", "x"},   {"sub\\page.kwc", "page"},       {"link-in/page.kwc", "page"},
      {"absolute-in.kwc", "page"},
  };
  for (const auto& [client, contents] : opened) {
    const Result<OpenedFile> file = OpenFileInside(root_, client);
    ASSERT_TRUE(file) << client << ": " << file.error().message();
    EXPECT_EQ(ReadAll(*file), contents) << client;
  }

  // Full error codes are used because the reasons come from two sets, the path errors and the
  // system's. Here "missing.kwc" is refused, whereas resolving alone would accept it: opening
  // needs a file that exists. A folder and a FIFO are refused because only regular files are
  // opened.
  const std::pair<std::string, std::error_code> refused[] = {
      {"sub/secret.txt", make_error_code(PathError::kOutside)},
      {"link-out/x", make_error_code(PathError::kOutside)},
      {"../outside/secret.txt", make_error_code(PathError::kOutside)},
      {"..\\outside\\secret.txt", make_error_code(PathError::kOutside)},
      {"/etc/passwd", make_error_code(PathError::kAbsolute)},
      {"missing.kwc", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"dangling", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"sub", std::make_error_code(std::errc::is_a_directory)},
      {"fifo", std::make_error_code(std::errc::no_such_device)},  // refused without waiting for a writer
  };
  for (const auto& [client, error] : refused) {
    const Result<OpenedFile> file = OpenFileInside(root_, client);
    ASSERT_FALSE(file) << client;
    EXPECT_EQ(file.error(), error) << client << ": " << file.error().message();
  }
  EXPECT_FALSE(OpenFileInside(root_, "sub/.."));  // the root itself
}

TEST_F(SafePathTest, BareNamesHaveNoSeparators) {
  auto plain = ResolveNameInside(root_, "file.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, root_ + "/file.txt");

  // "sub/x" lies inside the root and is refused for its separator alone. "link-out" has no
  // separator but is still resolved, so a bare name cannot lead outside through a link.
  const std::pair<std::string, PathError> cases[] = {
      {"sub/x", PathError::kSeparator}, {"sub\\x", PathError::kSeparator}, {"..", PathError::kOutside},
      {".", PathError::kOutside},       {"", PathError::kEmpty},           {"link-out", PathError::kOutside},
      {"c:x", PathError::kDriveForm},
  };
  for (const auto& [name, expected] : cases) {
    auto resolved = ResolveNameInside(root_, name);
    ASSERT_FALSE(resolved) << name;
    EXPECT_EQ(resolved.error(), make_error_code(expected)) << name;
  }
}

TEST_F(SafePathTest, FilesInAFolderAreFoundWithoutRegardToCase) {
  ASSERT_TRUE(WriteFileAtomically(root_ + "/Font.FSH", "f"));
  ASSERT_TRUE(WriteFileAtomically(root_ + "/twin.txt", "lower"));
  // Needs a file system that distinguishes case; otherwise this would overwrite "twin.txt" and
  // leave one file instead of two.
  ASSERT_TRUE(WriteFileAtomically(root_ + "/TWIN.TXT", "upper"));
  ASSERT_TRUE(WriteFileAtomically(Path("outside") + "/secret.fsh", "s"));
  ASSERT_EQ(::symlink(Path("outside/secret.fsh").c_str(), (root_ + "/Escape.fsh").c_str()), 0);

  // An exact match comes first, so each twin finds itself. Only without one does case stop
  // mattering, as when "FILE.TXT" finds "file.txt".
  const std::pair<std::string, std::string> found[] = {
      {"Font.FSH", "/Font.FSH"}, {"font.fsh", "/Font.FSH"}, {"FONT.fsh", "/Font.FSH"},
      {"twin.txt", "/twin.txt"}, {"TWIN.TXT", "/TWIN.TXT"}, {"FILE.TXT", "/file.txt"},
  };
  for (const auto& [name, path] : found) {
    auto resolved = FindFileInFolder(root_, name);
    ASSERT_TRUE(resolved) << name;
    EXPECT_EQ(*resolved, root_ + path) << name;
  }

  // The link that leads outside gives two different errors: named exactly, it is resolved and
  // refused as outside, while "escape.fsh" does not match it at all and counts as missing. "SUB"
  // differs from "sub" only by case, but the search accepts files and not folders.
  const std::pair<std::string, std::error_code> refused[] = {
      {"missing.fsh", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"SUB", std::make_error_code(std::errc::no_such_file_or_directory)},  // a folder
      {"Escape.fsh", make_error_code(PathError::kOutside)},
      {"escape.fsh", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"../outside/secret.fsh", make_error_code(PathError::kSeparator)},
      {"..", make_error_code(PathError::kOutside)},
  };
  for (const auto& [name, error] : refused) {
    auto resolved = FindFileInFolder(root_, name);
    ASSERT_FALSE(resolved) << name;
    EXPECT_EQ(resolved.error(), error) << name;
  }
}

}  // namespace
}  // namespace kw
