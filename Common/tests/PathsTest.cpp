/*
 * Tests the splitting, joining and rewriting of path text, and the creation of folder chains on
 * disk. Slash, backslash and colon all count as separators when a path is split, and the splitting
 * tests run each case through both the narrow and the UTF-16 function. The last test works on real
 * folders under a temporary root, which it removes at its end.
 */
#include "Common/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace kw {
namespace {

TEST(Paths, FileNameIsTheTextAfterTheLastSeparator) {
  struct Case {
    std::string_view path, name;
  };
  for (const Case c : {Case{"/dir/doc.pdf", "doc.pdf"}, Case{"http://host/dir/doc.pdf", "doc.pdf"},
                       Case{"C:doc.pdf", "doc.pdf"}, Case{"C:\\a\\b.dwg", "b.dwg"}, Case{"a/b\\c:d", "d"},
                       Case{"plan.dwg", "plan.dwg"}, Case{"/a/b/", ""}, Case{"", ""}}) {
    const std::string_view name = FileNameOfPathA(c.path);
    EXPECT_EQ(name, c.name) << c.path;
    // An empty name must also point into the path, at its end: for "/a/b/" that is offset 5 - 0 =
    // 5.
    EXPECT_EQ(name.data(), c.path.data() + (c.path.size() - name.size())) << "a view into the path";
    const std::u16string wide(c.path.begin(), c.path.end());
    EXPECT_EQ(FileNameOfPath(wide), std::u16string(c.name.begin(), c.name.end())) << c.path;
  }
}

TEST(Paths, DirectoryKeepsItsLastSeparator) {
  struct Case {
    std::string_view path, folder;
  };
  // Without a separator the whole text comes back, so "plan.dwg" gives "plan.dwg" and not an empty
  // folder.
  for (const Case c : {Case{"/a/b.txt", "/a/"}, Case{"/a/b/", "/a/b/"}, Case{"plan.dwg", "plan.dwg"}, Case{"C:x", "C:"},
                       Case{"a\\b", "a\\"}, Case{"", ""}}) {
    EXPECT_EQ(DirectoryOfPathA(c.path), c.folder) << c.path;
    EXPECT_EQ(DirectoryOfPath(std::u16string(c.path.begin(), c.path.end())),
              std::u16string(c.folder.begin(), c.folder.end()))
        << c.path;
  }
}

TEST(Paths, JoinAddsOneSeparator) {
  EXPECT_EQ(JoinPathA("/data/", "a.txt"), "/data/a.txt");
  EXPECT_EQ(JoinPathA("/data", "a.txt"), "/data/a.txt");
  // An empty folder adds no separator, which would turn the relative name into a path from the
  // root.
  EXPECT_EQ(JoinPathA("", "a.txt"), "a.txt");
}

TEST(Paths, ReplaceFileExtensionChangesOnlyTheFileName) {
  struct Case {
    std::u16string path, extension, result;
  };
  // Extensions are passed without a dot. Only the text after the last dot is replaced, and a dot
  // that ends the name is reused, not doubled.
  const Case cases[] = {
      {u"/docs/plan", u"pdf", u"/docs/plan.pdf"},
      {u"/docs/plan.dwg", u"xfdf", u"/docs/plan.xfdf"},
      {u"/docs/archive.tar.gz", u"zip", u"/docs/archive.tar.zip"},
      {u"/docs/plan.", u"pdf", u"/docs/plan.pdf"},
      // A dot in a folder name is not the file's extension: the file keeps its name and folder.
      {u"/old.data/readme", u"kwc", u"/old.data/readme.kwc"},
      {u"C:\\old.data\\readme", u"kwc", u"C:\\old.data\\readme.kwc"},
      {u"", u"pdf", u".pdf"},
  };
  // Takes a copy of each case, because ReplaceFileExtension rewrites the path it is given.
  for (Case c : cases) {
    EXPECT_TRUE(ReplaceFileExtension(c.path, c.extension));
    EXPECT_EQ(c.path, c.result);
  }
}

TEST(Paths, CreateDirectoryPathMakesEveryFolder) {
  // A writable array, as mkdtemp overwrites the X characters with a unique suffix.
  char base[] = "/tmp/kwcommon-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  const std::filesystem::path root(base);
  const std::string chain = (root / "a" / "b" / "c").string();

  EXPECT_EQ(CreateDirectoryPath(chain), 0);
  EXPECT_TRUE(std::filesystem::is_directory(chain));
  EXPECT_EQ(CreateDirectoryPath(chain), -1) << "an existing folder counts as a failure";
  EXPECT_EQ(CreateDirectoryPath((root / "a" / "d").string() + "/"), 0) << "a trailing separator";
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "d"));
  // The length 4 keeps the zero byte and the "y" after it in the string. Without it the path would
  // end at "/x", an ordinary folder name.
  EXPECT_EQ(CreateDirectoryPath(std::string(base) + std::string("/x\0y", 4)), -1);
  EXPECT_EQ(CreateDirectoryPath(""), -1);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kw
