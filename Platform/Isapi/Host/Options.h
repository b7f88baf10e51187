// The command line of kwhttpd.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kw::httpd {

struct HostOptions {
  // The installation folder; empty for the program's own folder.
  std::string home;
  // The address to listen on, an IPv4 address, and the port (0: any free).
  std::string listenAddress = "127.0.0.1";
  int port = 8080;
  // Worker threads: connections held open plus requests waiting on worker runs.
  int threads = 256;
  std::optional<std::string> adminUser;
  std::optional<std::string> adminPasswordFile;
  // The folder served under /cache when it is not the extension's configured one.
  std::optional<std::string> cacheFolder;
  // The extension module, when not KwHttpGate.so in the installation folder.
  std::optional<std::string> extension;
  std::uint64_t maxBodyMegabytes = 256;
  bool help = false;
};

inline constexpr std::string_view kUsage =
    "usage: kwhttpd [options]\n"
    "  --home DIR                  installation folder (default: the program's folder)\n"
    "  --listen ADDR:PORT          IPv4 address to listen on (default 127.0.0.1:8080; port 0 picks a free one)\n"
    "  --threads N                 worker threads (default 256)\n"
    "  --admin-user USER           user of the administration commands (HTTP Basic)\n"
    "  --admin-password-file FILE  file whose first line is that user's password; without it the\n"
    "                              password comes from the environment variable KWHTTPD_ADMIN_PASSWORD\n"
    "  --cache DIR                 folder served under /cache (default: the cache folder the extension\n"
    "                              names, asked for each request; else cache in the installation folder)\n"
    "  --extension PATH            extension module (default: KwHttpGate.so in the installation folder)\n"
    "  --max-body MB               largest request body in megabytes (default 256)\n"
    "Without --admin-user the credentials come from the installation folder's file admin-credentials\n"
    "(one line user:password); without credentials the administration commands are refused and the\n"
    "server listens on loopback addresses only.\n";

// The options of a command line (without the program name), or the message that says what is
// wrong with it.
std::variant<HostOptions, std::string> ParseHostOptions(std::span<const std::string_view> args);

// Whether an IPv4 address is a loopback address (127.0.0.0/8).
bool IsLoopbackAddress(std::string_view address);

// The address and port as a URL authority ("127.0.0.1:8080").
std::string Authority(std::string_view address, int port);

}  // namespace kw::httpd
