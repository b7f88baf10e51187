// The administration credentials and their check.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Isapi/Host/AdminAuth.h"
#include "Platform/System/TempFile.h"

namespace {

using kw::httpd::AdminCredentials;
using kw::httpd::IsAuthorized;

// The header is matched as scheme, then blanks, then base64 text. The comparison is exact after
// decoding, so one wrong letter, a trailing blank or a capital in the user name is enough to
// refuse.
TEST(AdminAuth, ChecksBasicCredentials) {
  const AdminCredentials credentials{"admin", "s3:cret"};
  // "admin:s3:cret", "admin:s3:crex", "admin:s3:cret " and "Admin:s3:cret" in base64.
  EXPECT_TRUE(IsAuthorized("Basic YWRtaW46czM6Y3JldA==", credentials));
  // The scheme is matched without regard to case, several blanks may follow it, and the "=="
  // padding may be left out.
  EXPECT_TRUE(IsAuthorized("basic   YWRtaW46czM6Y3JldA", credentials));
  EXPECT_FALSE(IsAuthorized("Basic YWRtaW46czM6Y3JleA==", credentials));
  EXPECT_FALSE(IsAuthorized("Basic YWRtaW46czM6Y3JldCA=", credentials));
  EXPECT_FALSE(IsAuthorized("Basic QWRtaW46czM6Y3JldA==", credentials));
  EXPECT_FALSE(IsAuthorized("Bearer YWRtaW46czM6Y3JldA==", credentials));
  // Text after the padding refuses the header, although the part before it decodes to the right
  // credentials.
  EXPECT_FALSE(IsAuthorized("Basic YWRtaW46czM6Y3JldA==!", credentials));
  EXPECT_FALSE(IsAuthorized("", credentials));
}

TEST(AdminAuth, LoadsThePasswordFromAFileOrTheEnvironment) {
  kw::Result<kw::TempDir> folder = kw::TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string file = folder->path() + "/password";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the loader opens it.
  std::ofstream(file) << "from file\r\nsecond line\n";

  // With both sources given the file wins. Only its first line counts, and the "\r" before the
  // "\n" is dropped too.
  const auto fromFile = kw::httpd::LoadAdminCredentials("admin", file, std::string("from env"));
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->password, "from file");
  const auto fromEnvironment = kw::httpd::LoadAdminCredentials("admin", std::nullopt, std::string("from env"));
  ASSERT_TRUE(fromEnvironment);
  EXPECT_EQ(fromEnvironment->password, "from env");

  EXPECT_FALSE(kw::httpd::LoadAdminCredentials("admin", std::nullopt, std::nullopt));
  // Basic credentials are split at the first ':', so "ad:min" with password "x" would come back as
  // user "ad" and password "min:x".
  EXPECT_FALSE(kw::httpd::LoadAdminCredentials("ad:min", std::nullopt, std::string("x")));
  EXPECT_FALSE(kw::httpd::LoadAdminCredentials("admin", folder->path() + "/missing", std::nullopt));
  std::ofstream(file) << "\nsecret\n";
  EXPECT_FALSE(kw::httpd::LoadAdminCredentials("admin", file, std::nullopt));  // an empty first line
}

// The installation's file: the user ends at the first ':', so a password may hold any number.
TEST(AdminAuth, ACredentialsFileSplitsAtTheFirstColon) {
  kw::Result<kw::TempDir> folder = kw::TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string file = folder->path() + "/admin-credentials";
  struct Case {
    const char* text;
    const char* user;  // nullptr: refused
    const char* password;
  };
  const Case cases[] = {
      {"admin:s3:cret:\n", "admin", "s3:cret:"}, {"admin::\n", "admin", ":"},    {"admin:\n", nullptr, nullptr},
      {":s3cret\n", nullptr, nullptr},           {"s3cret\n", nullptr, nullptr},
  };
  // "admin::" leaves ":" as the password, while "admin:" leaves none and is refused, as are an
  // empty user and a line without a colon.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file) << c.text;
    const auto loaded = kw::httpd::LoadAdminCredentialsFile(file);
    ASSERT_EQ(loaded.ok(), c.user != nullptr);
    // A refused case has null pointers for user and password, which must not reach the string
    // comparisons below.
    if (!loaded) continue;
    EXPECT_EQ(loaded->user, c.user);
    EXPECT_EQ(loaded->password, c.password);
  }
  EXPECT_EQ(kw::httpd::LoadAdminCredentialsFile(folder->path() + "/missing").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
