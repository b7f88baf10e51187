// The command line of kwhttpd.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Isapi/Host/HostSettings.h"
#include "Platform/Isapi/HttpServer.h"
#include "Platform/Isapi/Host/Options.h"
#include "Platform/System/TempFile.h"

namespace {

using kw::httpd::HostOptions;

// The result holds either the options or a message that says why the command line was refused.
std::variant<HostOptions, std::string> Parse(std::initializer_list<std::string_view> args) {
  const std::vector<std::string_view> list(args);
  return kw::httpd::ParseHostOptions(list);
}

TEST(HostOptions, ReadsEveryOption) {
  const auto parsed =
      Parse({"--home", "/srv/kw", "--listen", "127.0.0.2:0", "--threads", "16", "--admin-user", "admin",
             "--admin-password-file", "/run/pw", "--cache", "/data/cache", "--extension", "/x.so", "--max-body", "64"});
  // The message after << is evaluated only when the assertion fails, so std::get does not throw on
  // success.
  ASSERT_TRUE(std::holds_alternative<HostOptions>(parsed)) << std::get<std::string>(parsed);
  const HostOptions& options = std::get<HostOptions>(parsed);
  EXPECT_EQ(options.home, "/srv/kw");
  EXPECT_EQ(options.listenAddress, "127.0.0.2");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.threads, 16);
  EXPECT_EQ(options.adminUser, "admin");
  EXPECT_EQ(options.adminPasswordFile, "/run/pw");
  EXPECT_EQ(options.cacheFolder, "/data/cache");
  EXPECT_EQ(options.extension, "/x.so");
  EXPECT_EQ(options.maxBodyMegabytes, 64u);

  const HostOptions defaults = std::get<HostOptions>(Parse({}));
  EXPECT_EQ(kw::httpd::Authority(defaults.listenAddress, defaults.port), "127.0.0.1:8080");
  // The name localhost is stored as its numeric address.
  EXPECT_EQ(std::get<HostOptions>(Parse({"--listen", "localhost:81"})).listenAddress, "127.0.0.1");
}

// Each line breaks one rule: an address is missing, a host name is not numeric, 70000 exceeds the
// highest port 65535, IPv6 is not taken, zero threads cannot serve, a value is missing, a password
// may not stand on the command line, and a password file needs a user.
TEST(HostOptions, RefusesBadCommandLines) {
  for (auto args :
       {std::vector<std::string_view>{"--listen", "8080"}, std::vector<std::string_view>{"--listen", "example.org:80"},
        std::vector<std::string_view>{"--listen", "127.0.0.1:70000"},
        std::vector<std::string_view>{"--listen", "[::1]:80"}, std::vector<std::string_view>{"--threads", "0"},
        std::vector<std::string_view>{"--threads"}, std::vector<std::string_view>{"--admin-password", "secret"},
        std::vector<std::string_view>{"--admin-password-file", "/run/pw"}}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(kw::httpd::ParseHostOptions(args))) << args[0];
  }
}

TEST(HostOptions, TellsLoopbackAddresses) {
  for (std::string_view address : {"127.0.0.1", "127.1.2.3"}) {
    EXPECT_TRUE(kw::httpd::IsLoopbackAddress(address)) << address;
  }
  for (std::string_view address : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "126.255.255.255", "::1", "localhost"}) {
    EXPECT_FALSE(kw::httpd::IsLoopbackAddress(address)) << address;
  }
}

// The extension's folder for the entry point below: a test sets it.
std::string g_extensionFolder;

// The entry point has no parameter for context, so the folder reaches it through the global.
BOOL WINAPI FakeCacheFolderEntry(LPSTR buffer, LPDWORD size) { return kw::CopyCacheFolder(g_extensionFolder, buffer, size); }

// The sources are set from the weakest to the strongest on one object, so each step shows that the
// new one overrides those before it. Changing the order would lose that.
TEST(HostSettings, ServesTheGivenCacheFolderElseTheExtensionsElseTheHomes) {
  kw::httpd::HostSettings settings;
  settings.homeCacheFolder = "/home/kw/cache";
  EXPECT_EQ(settings.CacheFolder(), "/home/kw/cache");  // an extension without the entry point
  settings.extensionCacheFolder = &FakeCacheFolderEntry;
  g_extensionFolder = "";
  EXPECT_EQ(settings.CacheFolder(), "/home/kw/cache");  // one that names none
  g_extensionFolder = "/data/kw cache";
  EXPECT_EQ(settings.CacheFolder(), "/data/kw cache");
  // The path has 6 + 6000 = 6006 characters and must come back whole, not cut at a buffer's end.
  g_extensionFolder = "/data/" + std::string(6000, 'c');  // longer than the first buffer
  EXPECT_EQ(settings.CacheFolder(), g_extensionFolder);
  settings.cacheFolder = "/given";
  EXPECT_EQ(settings.CacheFolder(), "/given");
}

}  // namespace
