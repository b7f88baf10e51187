/*
 * Checks INI reading and writing against real files in a temporary folder, through the parsed
 * object, the one-shot functions and the Windows-style calls. A test starts from text put into the
 * fixture's file, from no file at all, or from keys it writes itself. Reading tests compare parsed
 * values and lists, while writing tests mostly compare the raw bytes afterwards, because a parsed
 * view would hide lost comments or changed line ends. The last test runs writers in forked
 * processes and threads against one file, with a reader polling it meanwhile.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Profile/Profile.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"

namespace kw {
namespace {

// A settings file with the cases the reading rules are about.
constexpr const char* kSettings =
    "; settings of the test\n"
    "Orphan=before any section\n"
    "[Settings]\n"
    "  Name  =  Value with spaces  \n"
    "Quoted = \"  padded  \"\n"
    "Single='x'\n"
    "Mismatched=\"x'\n"
    "Lone=\"\n"
    "Empty=\n"
    "NoEquals\n"
    "Both=a=b\n"
    "dup=first\n"
    "DUP=second\n"
    ";Commented=no\n"
    "  ; Indented=no\n"
    "[broken\n"
    "After=still in Settings\n"
    "[ settings ]\n"
    "Name=a later section of the same name\n"
    "Late=only in the later section\n"
    "[Other] ; a remark\n"
    "key=v\n";

// The same file with CRLF line ends and a byte order mark.
std::string WindowsForm(std::string_view text) {
  // The byte order mark comes first and each LF gets a CR before it, so the input must use bare
  // LF. Text that already had CRLF would end up with CR CR LF.
  std::string windows = "\xEF\xBB\xBF";
  for (const char c : text) {
    if (c == '\n') windows += '\r';
    windows += c;
  }
  return windows;
}

// Gives each test one settings file path inside the temporary folder. SetUp only builds the path
// and creates no file, so a test that skips Store begins with a missing file, which several of
// them rely on.
class ProfileTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run before Path is used, since the path lies in the folder it
    // prepares.
    TempFolderTest::SetUp();
    file_ = Path("kwhttpgate.ini");
  }

  // Writes the bytes directly rather than through the profile writer, so a test's starting text
  // does not depend on the code under test. A failed ASSERT here returns from Store only; the
  // calling test is marked as failed but goes on.
  void Store(std::string_view text) { ASSERT_TRUE(WriteFileAtomically(file_, text, 0644)); }
  // Reads at most 1 MiB. A file that can't be read yields a marker text, so a comparison fails
  // with a readable message instead of using an empty result.
  std::string Stored() const { return ReadFile(file_, 1 << 20).value_or("(unreadable)"); }

  std::string file_;
};

// Runs one table of lookups over the LF and the CRLF form of the same settings, and expects
// identical answers from both.
TEST_F(ProfileTest, ReadsFollowWindowsRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // The word "default" as expected value means the key was not found, which keeps it apart from a
  // key that is present but empty (Empty, NoEquals). Both=a=b splits at the first '='. After is
  // still found in Settings because "[broken" has no ']' and so starts no section.
  const Case cases[] = {
      {"Settings", "Name", "Value with spaces"},
      {"SETTINGS", "name", "Value with spaces"},
      {" Settings ", " Name ", "Value with spaces"},
      {"Settings", "Quoted", "  padded  "},
      {"Settings", "Single", "x"},
      {"Settings", "Mismatched", "\"x'"},
      {"Settings", "Lone", "\""},
      {"Settings", "Empty", ""},
      {"Settings", "NoEquals", ""},
      {"Settings", "Both", "a=b"},
      {"Settings", "dup", "first"},
      {"Settings", "After", "still in Settings"},
      {"Settings", "Late", "default"},  // only the first section of a name counts
      {"Settings", ";Commented", "default"},
      {"Settings", "Commented", "default"},
      {"Settings", "Orphan", "default"},
      {"Settings", "Missing", "default"},
      {"Settings", "", "default"},
      {"Missing", "Name", "default"},
      {"Other", "key", "v"},
  };
  for (const std::string& text : {std::string(kSettings), WindowsForm(kSettings)}) {
    Store(text);
    const IniFile ini = IniFile::Load(file_);
    for (const Case& c : cases) {
      // The CRLF form is longer by the 3 bytes of the mark and one CR for each of the 22 lines, so
      // the size alone tells which form a failure came from.
      SCOPED_TRACE(std::string(c.section) + "/" + c.key + (text.size() > std::strlen(kSettings) ? " (CRLF)" : ""));
      // The same lookup goes through the object parsed once and through the one-shot read, so the
      // two routes can't drift apart.
      EXPECT_EQ(ini.GetString(c.section, c.key, "default"), c.expected);
      EXPECT_EQ(GetProfileString(file_, c.section, c.key, "default"), c.expected);
    }
  }
}

// Nothing is stored here, so every read of file_ meets a missing file and shows how the default is
// treated.
TEST_F(ProfileTest, DefaultsLoseTrailingBlanksAndMissingFilesReadEmpty) {
  EXPECT_EQ(GetProfileString(file_, "A", "b", "cache/  "), "cache/");
  // Only blanks are cut from the end of a default: the last blank goes, the tab before it stops
  // the trimming, and the leading blank and tab stay.
  EXPECT_EQ(GetProfileString(file_, "A", "b", " \tx\t "), " \tx\t");
  EXPECT_EQ(GetProfileString(file_, "A", "b", "   "), "");
  EXPECT_EQ(GetProfileInt(file_, "A", "b", 7), 7);
  EXPECT_TRUE(GetProfileSectionNames(file_).empty());
  EXPECT_TRUE(GetProfileSection(file_, "A").empty());
  EXPECT_EQ(GetProfileString(dir_.path(), "A", "b", "d"), "d");  // a folder reads as an empty file
}

// Covers sign, base prefix, stopping at the first non-digit and 32-bit wrapping. For example,
// 4294967295 is 2^32 - 1 and wraps to -1, 4294967296 wraps to 0, and "- 1" gives 0 because the
// blank after the sign is not a digit. 007 is plain decimal, as octal needs "0o".
TEST_F(ProfileTest, IntegersAreParsedAsWindowsDoes) {
  const std::pair<const char*, int> cases[] = {
      {"42", 42},   {"-7", -7},         {"+3", 3},         {"0x1F", 31}, {"0X1f", 31},   {"0o17", 15},
      {"0b101", 5}, {"12abc", 12},      {"abc", 0},        {"0x", 0},    {"-0x10", -16}, {"\"5\"", 5},
      {"007", 7},   {"4294967295", -1}, {"4294967296", 0}, {"1.9", 1},   {"- 1", 0},
  };
  std::string text = "[N]\n";
  // The key is named after its value, as in "k42=42", so one table serves both to build the file
  // and to look the values up. A value added here must not hold '=', or the key would be split
  // early.
  for (const auto& [value, expected] : cases) text += std::string("k") + value + "=" + value + "\n";
  text += "empty=\n";
  Store(text);
  const IniFile ini = IniFile::Load(file_);
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(ini.GetInt("N", std::string("k") + value, 99), expected) << value;
  // An empty value gives the default 99, unlike "abc" above, which has a value without digits and
  // gives 0.
  EXPECT_EQ(ini.GetInt("N", "empty", 99), 99);
  EXPECT_EQ(ini.GetInt("N", "missing", 99), 99);
}

// The second "[ settings ]" is neither listed again nor merged, so Late is missing from both
// lists. Key names drop DUP as a repeat of dup, whereas the whole-section list keeps both lines.
// The "[broken" line shows up in neither.
TEST_F(ProfileTest, ListsSectionsKeysAndWholeSections) {
  Store(WindowsForm(kSettings));
  EXPECT_EQ(GetProfileSectionNames(file_), (std::vector<std::string>{"Settings", "Other"}));
  EXPECT_EQ(GetProfileKeyNames(file_, "settings"),
            (std::vector<std::string>{"Name", "Quoted", "Single", "Mismatched", "Lone", "Empty", "NoEquals", "Both",
                                      "dup", "After"}));
  EXPECT_EQ(GetProfileSection(file_, "SETTINGS"),
            (std::vector<std::string>{"Name=Value with spaces", "Quoted=\"  padded  \"", "Single='x'",
                                      "Mismatched=\"x'", "Lone=\"", "Empty=", "NoEquals", "Both=a=b", "dup=first",
                                      "DUP=second", "After=still in Settings"}));
}

// Checks returned lengths together with buffer contents, since callers of the Windows forms use
// the length to detect a cut result.
TEST_F(ProfileTest, WindowsFormsFillBuffersAsWindowsDoes) {
  Store("[A]\nlong=abcdef\nk2=\n[B]\n");
  char buffer[32];
  // A buffer of 4 holds 3 characters and the terminator, so "abcdef" is cut to "abc" and the
  // result is size - 1.
  EXPECT_EQ(GetPrivateProfileStringA("A", "long", "", buffer, 4, file_.c_str()), 3u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(GetPrivateProfileStringA("A", "long", "", buffer, sizeof buffer, file_.c_str()), 6u);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(GetPrivateProfileStringA("A", "none", nullptr, buffer, sizeof buffer, file_.c_str()), 0u);
  EXPECT_STREQ(buffer, "");

  // Lists: names ended by NUL, the list by one more; cut lists end with two NULs.
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, file_.c_str()), 4u);
  // Lists hold NULs inside, so they are compared with explicit lengths; a C string comparison
  // would stop after the first name. The result 4 counts "A\0B\0" but not the final NUL that ends
  // the list.
  EXPECT_EQ(std::string(buffer, 5), std::string("A\0B\0\0", 5));
  EXPECT_EQ(GetPrivateProfileStringA("A", nullptr, "", buffer, sizeof buffer, file_.c_str()), 8u);
  EXPECT_EQ(std::string(buffer, 9), std::string("long\0k2\0\0", 9));
  EXPECT_EQ(GetPrivateProfileSectionA("A", buffer, sizeof buffer, file_.c_str()), 16u);
  EXPECT_EQ(std::string(buffer, 17), std::string("long=abcdef\0k2=\0\0", 17));
  // With 8 bytes, 6 remain for text once the two closing NULs are set aside, so the first line is
  // cut in its middle to "long=a".
  EXPECT_EQ(GetPrivateProfileSectionA("A", buffer, 8, file_.c_str()), 6u);
  EXPECT_EQ(std::string(buffer, 8), std::string("long=a\0\0", 8));
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, 3, file_.c_str()), 1u);
  EXPECT_EQ(std::string(buffer, 3), std::string("A\0\0", 3));
  // An existing section without keys gives length 0, and the first byte, still 'A' from the call
  // before, must be overwritten.
  EXPECT_EQ(GetPrivateProfileSectionA("B", buffer, sizeof buffer, file_.c_str()), 0u);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));

  // "abcdef" has no "0x" in front, so it is read as decimal, has no digits and gives 0. The
  // default 5 is used only for the empty k2 on the next line.
  EXPECT_EQ(GetPrivateProfileIntA("A", "long", 5, file_.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileIntA("A", "k2", 5, file_.c_str()), 5u);

  // The literal writes one NUL after y=2, and the compiler's own terminator supplies the second
  // one that ends the list.
  ASSERT_EQ(WritePrivateProfileSectionA("C", "x=1\0y=2\0", file_.c_str()), 1);
  EXPECT_EQ(GetProfileSection(file_, "C"), (std::vector<std::string>{"x=1", "y=2"}));
  ASSERT_EQ(WritePrivateProfileSectionA("C", nullptr, file_.c_str()), 1);
  EXPECT_EQ(WritePrivateProfileStringA("A", "long", nullptr, file_.c_str()), 1);
  EXPECT_EQ(Stored(), "[A]\nk2=\n[B]\n\n");  // the blank line before the removed section stays
  // Cleared first so that the EINVAL checked below can only come from this call.
  errno = 0;
  EXPECT_EQ(WritePrivateProfileStringA("A", "k", "a\nb", file_.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
}

// Each write changes only its own lines; the rest of the file keeps its bytes.
TEST_F(ProfileTest, WritesKeepTheRestOfTheFile) {
  // Mixes what a careless rewrite would damage: a byte order mark, CRLF ends, odd spacing,
  // comments inside and after the keys, and a last line without a line end.
  const std::string original =
      "\xEF\xBB\xBF; kept comment\r\n"
      "[CACHE]\r\n"
      "  folder = C:\\old  \r\n"
      "; comment inside\r\n"
      "size=10\r\n"
      "\r\n"
      "[STREAMING]\r\n"
      "TimeOut=0\r\n"
      "; trailing comment\r\n"
      "\r\n"
      "[Other]\r\n"
      "x=1";
  // The write is held as a function because the table is built before the file is stored; each one
  // must run only after Store in the loop below.
  struct Case {
    const char* what;
    std::function<Result<void>()> write;
    std::string expected;
  };
  // The expected texts fix the finer points. A replaced key keeps its indentation and spelling but
  // loses the blanks around '='. An added key goes before a trailing comment, since it follows the
  // last key. Adding after the unfinished last line "x=1" first completes that line with CRLF.
  // Removing a section takes its comments and blank lines up to the next header.
  const Case cases[] = {
      {"replace a value", [&] { return WriteProfileString(file_, "cache", "FOLDER", "/srv/cache"); },
       "\xEF\xBB\xBF; kept comment\r\n[CACHE]\r\n  folder=/srv/cache\r\n; comment inside\r\nsize=10\r\n\r\n"
       "[STREAMING]\r\nTimeOut=0\r\n; trailing comment\r\n\r\n[Other]\r\nx=1"},
      {"add a key", [&] { return WriteProfileString(file_, "STREAMING", "MaxMemory", "512"); },
       "\xEF\xBB\xBF; kept comment\r\n[CACHE]\r\n  folder = C:\\old  \r\n; comment inside\r\nsize=10\r\n\r\n"
       "[STREAMING]\r\nTimeOut=0\r\nMaxMemory=512\r\n; trailing comment\r\n\r\n[Other]\r\nx=1"},
      {"add a key to the last line", [&] { return WriteProfileString(file_, "Other", "y", "2"); },
       "\xEF\xBB\xBF; kept comment\r\n[CACHE]\r\n  folder = C:\\old  \r\n; comment inside\r\nsize=10\r\n\r\n"
       "[STREAMING]\r\nTimeOut=0\r\n; trailing comment\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n"},
      {"add a section", [&] { return WriteProfileString(file_, "PDF", "Password", "secret"); },
       "\xEF\xBB\xBF; kept comment\r\n[CACHE]\r\n  folder = C:\\old  \r\n; comment inside\r\nsize=10\r\n\r\n"
       "[STREAMING]\r\nTimeOut=0\r\n; trailing comment\r\n\r\n[Other]\r\nx=1\r\n\r\n[PDF]\r\nPassword=secret\r\n"},
      {"remove a key", [&] { return WriteProfileString(file_, "CACHE", "size", std::nullopt); },
       "\xEF\xBB\xBF; kept comment\r\n[CACHE]\r\n  folder = C:\\old  \r\n; comment inside\r\n\r\n"
       "[STREAMING]\r\nTimeOut=0\r\n; trailing comment\r\n\r\n[Other]\r\nx=1"},
      {"remove a section", [&] { return WriteProfileString(file_, "streaming", std::nullopt, std::nullopt); },
       "\xEF\xBB\xBF; kept comment\r\n[CACHE]\r\n  folder = C:\\old  \r\n; comment inside\r\nsize=10\r\n\r\n"
       "[Other]\r\nx=1"},
      {"replace a section",
       [&] {
         // The blank entry yields no line. The new keys stand ahead of the section's comment,
         // which outlives the old keys around it.
         return WriteProfileSection(file_, "CACHE", {"a=1", "", "b=2"});
       },
       "\xEF\xBB\xBF; kept comment\r\n[CACHE]\r\na=1\r\nb=2\r\n; comment inside\r\n\r\n"
       "[STREAMING]\r\nTimeOut=0\r\n; trailing comment\r\n\r\n[Other]\r\nx=1"},
      {"write an empty value", [&] { return WriteProfileString(file_, "STREAMING", "TimeOut", ""); },
       "\xEF\xBB\xBF; kept comment\r\n[CACHE]\r\n  folder = C:\\old  \r\n; comment inside\r\nsize=10\r\n\r\n"
       "[STREAMING]\r\nTimeOut=\r\n; trailing comment\r\n\r\n[Other]\r\nx=1"},
      {"remove what is not there", [&] { return WriteProfileString(file_, "CACHE", "none", std::nullopt); }, original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restored for every case, so no case sees the changes of the one before.
    Store(original);
    ASSERT_TRUE(c.write());
    EXPECT_EQ(Stored(), c.expected);
  }
}

// Uses the inode number to tell a rewrite from an untouched file: replacing by rename puts a new
// inode under the name, while a skipped write leaves the old one.
TEST_F(ProfileTest, WritesCreateFilesAndLeaveUnchangedOnesAlone) {
  ASSERT_TRUE(WriteProfileString(file_, "SYSTEM", "Locked", "0"));
  ASSERT_TRUE(WriteProfileString(file_, "SYSTEM", "TEMP", "/tmp"));
  EXPECT_EQ(Stored(), "[SYSTEM]\nLocked=0\nTEMP=/tmp\n");
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 07777, 0600u);

  ASSERT_TRUE(WriteProfileString(file_, "system", "locked", "0"));  // same value: not rewritten
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // The mode is changed away from the creation default, so the check after the next write proves
  // that the bits come from the existing file and not from newFileMode.
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  ASSERT_TRUE(WriteProfileString(file_, "system", "locked", "1"));
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0644u);

  const std::string other = Path("KwCalibrate.ini");
  ASSERT_TRUE(WriteProfileString(other, "A", "b", "c", 0640));
  ASSERT_EQ(::stat(other.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  // A link to the settings file stays a link.
  const std::string link = Path("link.ini");
  ASSERT_EQ(::symlink(file_.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteProfileString(link, "SYSTEM", "TEMP", "/var/tmp"));
  struct stat linkInfo {};
  // lstat looks at the link itself; stat would follow it and could not show whether the link had
  // been replaced by a regular file.
  ASSERT_EQ(::lstat(link.c_str(), &linkInfo), 0);
  EXPECT_TRUE(S_ISLNK(linkInfo.st_mode));
  EXPECT_EQ(GetProfileString(file_, "SYSTEM", "TEMP", ""), "/var/tmp");

  // A missing parent folder is not created; the write fails.
  EXPECT_FALSE(WriteProfileString(Path("missing/x.ini"), "A", "b", "c"));
}

// Each write here must fail with EINVAL and leave the file as it was. Accepted line breaks would
// let a value add lines, even a whole section, that a later read takes as settings.
TEST_F(ProfileTest, RefusesTextThatWouldBreakTheFile) {
  Store("[A]\nb=1\n");
  struct Case {
    const char* what;
    std::function<Result<void>()> write;
  };
  const Case cases[] = {
      {"CR in a value", [&] { return WriteProfileString(file_, "A", "b", "x\ry"); }},
      {"LF in a value", [&] { return WriteProfileString(file_, "A", "b", "x\n[Publish]\nxrefurl=evil"); }},
      {"NUL in a value", [&] { return WriteProfileString(file_, "A", "b", std::string_view("x\0y", 3)); }},
      {"LF in a key", [&] { return WriteProfileString(file_, "A", "b\nc", "1"); }},
      {"'=' in a key", [&] { return WriteProfileString(file_, "A", "b=c", "1"); }},
      {"empty key", [&] { return WriteProfileString(file_, "A", "", "1"); }},
      {"comment key", [&] { return WriteProfileString(file_, "A", ";b", "1"); }},
      {"section key", [&] { return WriteProfileString(file_, "A", "[b]", "1"); }},
      {"LF in a section", [&] { return WriteProfileString(file_, "A\nB", "b", "1"); }},
      {"LF in a removed section", [&] { return WriteProfileString(file_, "A\n", std::nullopt, std::nullopt); }},
      {"section line in a section",
       [&] {
         // The leading blank matters: white space is ignored when a line is judged, so " [B]"
         // would still open a section.
         return WriteProfileSection(file_, "A", {"x=1", " [B]"});
       }},
      {"CR in a section line", [&] { return WriteProfileSection(file_, "A", {"x=1\r"}); }},
  };
  // The file is stored once for all cases, so the byte check after each one also guards the
  // starting point of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = c.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::invalid_argument);
    EXPECT_EQ(Stored(), "[A]\nb=1\n");
  }
}

std::string Name(const char* prefix, int number) { return std::string(prefix).append(std::to_string(number)); }

// Writers in several processes and threads, each with keys of its own, lose none of them, and a
// reader meanwhile always finds a whole file.
TEST_F(ProfileTest, ConcurrentWritersLoseNoKey) {
  constexpr int kProcesses = 3, kThreads = 3, kKeys = 40;
  // Written before any writer starts, so the reader must find it on every pass; a missing or
  // partial file would give "" instead.
  ASSERT_TRUE(WriteProfileString(file_, "Z", "anchor", "present"));

  std::vector<pid_t> children;
  // The children are forked before this test starts any thread, because fork copies only the
  // calling thread and a lock held by another would stay locked in the child.
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      for (int k = 0; k < kKeys; ++k) {
        // Uses &= so that a failure is remembered while the remaining keys are still written. The
        // child reports through its exit status, as a test failure recorded in its memory would
        // not reach the parent.
        ok &= WriteProfileString(file_, Name("P", p), Name("k", k), std::to_string(k)).ok();
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }

  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!done) {
      if (GetProfileString(file_, "Z", "anchor", "") != "present") ++torn;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed = 0;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the thread runs; the rest is
    // shared by reference, which is why the failure counter is atomic.
    writers.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        if (!WriteProfileString(file_, Name("T", t), Name("k", k), std::to_string(k))) ++failed;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Set only after all threads are joined and all children reaped, so the reader covers the whole
  // time of writing.
  done = true;
  reader.join();

  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  const IniFile ini = IniFile::Load(file_);
  for (const char* prefix : {"P", "T"}) {
    for (int owner = 0; owner < (prefix[0] == 'P' ? kProcesses : kThreads); ++owner) {
      const std::string section = Name(prefix, owner);
      // The count catches lost or surplus keys, and the loop below checks each value. Its default
      // of -1 keeps a missing k0 apart from the stored 0.
      EXPECT_EQ(ini.GetKeyNames(section).size(), static_cast<std::size_t>(kKeys)) << section;
      for (int k = 0; k < kKeys; ++k) EXPECT_EQ(ini.GetInt(section, Name("k", k), -1), k) << section;
    }
  }
}

}  // namespace
}  // namespace kw
