/*
 * Runs StatShareFile, CopyShareFile and ShareFile against a real smbd and compares the results
 * with what was put into the share locally. The fixture starts a server of its own for each test;
 * the time-out test uses a bare listening socket instead. Both take port 445 in the one private
 * network of the process, so one has to be gone before the next begins, as it is when the tests
 * run one after another.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Shares/Shares.h"
#include "Platform/Shares/tests/PrivateSmbServer.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"

namespace kw {
namespace {

using namespace std::chrono_literals;

// 2024-03-15 10:20:30 UTC
constexpr std::time_t kModified = 1710498030;

// Repeatable content. The i / 7 term stretches the pattern's period from 256 to 896 bytes, so
// pieces put together in the wrong order are likely to show. Byte 7, for example, is (917 + 1) &
// 0xFF = 150.
std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

class SharesTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the base fixture is set up only when the server runs;
    // after a skip or a fatal failure here the test body does not run.
    if (std::string why = smb_.Start(); !why.empty()) GTEST_SKIP() << "no private Samba server: " << why;
    TempFolderTest::SetUp();
  }

  // The options point at the account inside smb_, so they are valid only as long as the fixture.
  ShareOptions WithAccount() const { return {.account = &smb_.Account()}; }

  test::PrivateSmbServer smb_;
};

TEST_F(SharesTest, StatCopyAndReadUnderTheAccount) {
  const std::string content = Bytes(300'000);
  // The space and the '%' in the name must be encoded on the way into the URL, or the server would
  // be asked for another file.
  smb_.AddFile("plans/site plan 100%.pdf", content, kModified);
  smb_.AddFile(
      "\xC3\x9C"
      "bersicht.txt",
      "short", kModified);
  const std::string path = smb_.SharePath("plans/site plan 100%.pdf");

  auto status = StatShareFile(path, WithAccount());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->size, content.size());
  EXPECT_EQ(status->modified.tv_sec, kModified);
  ShareAccount inDomain = smb_.Account();
  // The workgroup named in the server's smb.conf. The logon has to work with it as well as with
  // the empty domain.
  inDomain.domain = "KWDOM";
  EXPECT_TRUE(StatShareFile(path, {.account = &inDomain}));

  ASSERT_TRUE(CopyShareFile(path, Path("copy.pdf"), WithAccount()));
  EXPECT_EQ(ReadFile(Path("copy.pdf"), 1 << 20).value_or(""), content);
  // Goes onto the longer file copied before, so a target written over without being cut would keep
  // the old tail.
  ASSERT_TRUE(CopyShareFile(smb_.SharePath("\xC3\x9C"
                                           "bersicht.txt"),
                            Path("copy.pdf"), WithAccount()));
  EXPECT_EQ(ReadFile(Path("copy.pdf"), 1 << 20).value_or(""), "short");  // replaced

  auto file = ShareFile::Open("//127.0.0.1/docs/plans/site plan 100%.pdf", WithAccount());
  ASSERT_TRUE(file) << file.error().message();
  auto opened = file->Status();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, content.size());
  std::string streamed;
  char piece[7000];
  // A read may give less than asked, so only 0 ends the loop. With full pieces, 300000 bytes take
  // 42 reads of 7000 and one of 6000.
  while (true) {
    auto read = file->Read(piece, sizeof piece);
    ASSERT_TRUE(read) << read.error().message();
    if (*read == 0) break;
    streamed.append(piece, *read);
  }
  EXPECT_EQ(streamed, content);
}

TEST_F(SharesTest, RefusedLogonsMissingFilesAndFoldersFailCleanly) {
  smb_.AddFile("plans/site.pdf", "%PDF-1.4", kModified);
  const std::string path = smb_.SharePath("plans/site.pdf");
  ASSERT_TRUE(WriteFileAtomically(Path("earlier.pdf"), "earlier"));
  // A logon that worked before must not carry over to the operations below.
  ASSERT_TRUE(StatShareFile(path, WithAccount()));

  ShareAccount wrong = smb_.Account();
  wrong.password = "not the password";
  // Carries the valid password, so the unknown name alone is the reason for the refusal.
  ShareAccount stranger("nobody-here", "", smb_.Account().password);
  struct Case {
    const char* what;
    std::string path;
    ShareOptions options;
    std::errc error;
  };
  const Case cases[] = {
      {"wrong password", path, {.account = &wrong}, std::errc::permission_denied},
      {"unknown user", path, {.account = &stranger}, std::errc::permission_denied},
      {"no account, no guests", path, {}, std::errc::permission_denied},
      {"missing file", smb_.SharePath("plans/none.pdf"), WithAccount(), std::errc::no_such_file_or_directory},
      {"missing share", R"(\\127.0.0.1\nothing\site.pdf)", WithAccount(), std::errc::no_such_file_or_directory},
      {"a folder", smb_.SharePath("plans"), WithAccount(), std::errc::is_a_directory},
      {"malformed", R"(\\127.0.0.1\docs\..\plans)", WithAccount(), std::errc::invalid_argument},
  };
  // Each case goes through all three ways in, which must report the same error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto status = StatShareFile(c.path, c.options);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error) << status.error().message();
    auto file = ShareFile::Open(c.path, c.options);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), c.error) << file.error().message();
    auto copied = CopyShareFile(c.path, Path("earlier.pdf"), c.options);
    EXPECT_EQ(copied.error(), c.error) << copied.error().message();
    EXPECT_EQ(ReadFile(Path("earlier.pdf"), 100).value_or(""), "earlier");
    // The folder held just earlier.pdf, so a count of 1 shows that the failed copy left no partial
    // file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  }
}

TEST_F(SharesTest, ConcurrentCopiesEachRunInTheirOwnSession) {
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    // The contents share a beginning and differ in length, 50000 to 50003 bytes, so a thread that
    // received another's file would notice.
    contents.push_back(Bytes(50'000 + i));
    smb_.AddFile("doc" + std::to_string(i) + ".pdf", contents.back());
  }
  std::vector<std::thread> threads;
  // Each thread writes only its own element and contents no longer changes, so no lock is needed;
  // the counts are read after the join.
  std::vector<int> failures(contents.size(), 0);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        const std::string target = Path("copy" + std::to_string(i));
        if (!CopyShareFile(smb_.SharePath("doc" + std::to_string(i) + ".pdf"), target, WithAccount()) ||
            ReadFile(target, 1 << 20).value_or("") != contents[i]) {
          ++failures[i];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(contents.size(), 0));
}

// A server that takes the connection and never answers: the time-out ends the wait.
TEST(SharesTimeOutTest, AServerThatNeverAnswersTimesOut) {
  // Needed here because no fixture does it: without it the bind would take port 445 of the
  // machine's own network.
  if (std::string why = test::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  // Lets the bind succeed while closed connections of an earlier server on this port still linger
  // in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(445);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << strerror(errno);
  // The kernel completes connections into the backlog without an accept, so the client connects
  // and then waits for an answer.
  ASSERT_EQ(listen(listener, 4), 0);

  const ShareAccount account("reader", "", "secret");
  const auto start = std::chrono::steady_clock::now();
  auto status = StatShareFile(R"(\\127.0.0.1\docs\plan.pdf)", {.account = &account, .timeout = 500ms});
  const auto waited = std::chrono::steady_clock::now() - start;
  // Closed before the assertions, since a failed ASSERT returns from the test at once.
  close(listener);
  ASSERT_FALSE(status);
  // Generous for a 500 ms time-out, yet under the 20 s default, so an ignored option would still
  // show.
  EXPECT_LT(waited, 15s);
}

}  // namespace
}  // namespace kw
