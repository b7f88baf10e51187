/*
 * Turns the command line into a HostOptions or into one message naming the first problem found.
 * ParseHostOptions walks the arguments as name and value pairs, passing numbers through
 * ParseNumber and the listen address through ParseListen, and a repeated option overwrites the
 * earlier value. The address is stored in numeric form, which is what IsLoopbackAddress can judge.
 */
#include "Platform/Isapi/Host/Options.h"

#include <arpa/inet.h>

#include <charconv>

namespace kw::httpd {
namespace {

// The whole text must be a number: "80x", "+80", " 80" and an empty text are refused, and a value
// too large for long long comes back as an error from from_chars.
std::optional<long long> ParseNumber(std::string_view text, long long low, long long high) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// "ADDR:PORT" or "localhost:PORT" into address and port. civetweb as Debian builds it listens on
// IPv4 only.
std::optional<std::string> ParseListen(std::string_view text, HostOptions& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return "--listen takes ADDR:PORT";
  std::string address(text.substr(0, colon));
  const std::optional<long long> port = ParseNumber(text.substr(colon + 1), 0, 65535);
  if (!port) return "--listen: bad port in " + std::string(text);
  in_addr bytes{};
  if (address == "localhost") {
    address = "127.0.0.1";
  } else if (inet_pton(AF_INET, address.c_str(), &bytes) != 1) {
    return "--listen: the address must be an IPv4 address: " + std::string(text);
  }
  // Written only once both parts have passed, so a failed parse leaves the options as they were.
  options.listenAddress = std::move(address);
  options.port = static_cast<int>(*port);
  return std::nullopt;
}

}  // namespace

std::variant<HostOptions, std::string> ParseHostOptions(std::span<const std::string_view> args) {
  HostOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    // Help takes no value, so it is handled before the check for one. Parsing goes on, and an
    // error further along wins over the help text.
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (i + 1 >= args.size())
      return std::string(name) + (name.starts_with("--") ? " needs a value" : ": unknown option");
    // Taken as it stands, even when it looks like an option: "--home --listen" sets the folder to
    // "--listen".
    const std::string_view value = args[++i];
    if (name == "--home") {
      options.home = value;
    } else if (name == "--listen") {
      if (std::optional<std::string> error = ParseListen(value, options)) return *error;
    } else if (name == "--threads") {
      const std::optional<long long> threads = ParseNumber(value, 1, 4096);
      if (!threads) return "--threads takes a number from 1 to 4096";
      options.threads = static_cast<int>(*threads);
    } else if (name == "--admin-user") {
      options.adminUser = value;
    } else if (name == "--admin-password-file") {
      options.adminPasswordFile = value;
    } else if (name == "--cache") {
      options.cacheFolder = value;
    } else if (name == "--extension") {
      options.extension = value;
    } else if (name == "--max-body") {
      const std::optional<long long> megabytes = ParseNumber(value, 1, 4095);
      if (!megabytes) return "--max-body takes a number of megabytes from 1 to 4095";
      options.maxBodyMegabytes = static_cast<std::uint64_t>(*megabytes);
    } else {
      return std::string(name) + ": unknown option";
    }
  }
  // Checked after the loop because the two options may come in either order.
  if (options.adminPasswordFile && !options.adminUser) return "--admin-password-file needs --admin-user";
  return options;
}

bool IsLoopbackAddress(std::string_view address) {
  in_addr bytes{};
  return inet_pton(AF_INET, std::string(address).c_str(), &bytes) == 1 && (ntohl(bytes.s_addr) >> 24) == 127;
}

std::string Authority(std::string_view address, int port) {
  std::string text(address);
  text.append(":").append(std::to_string(port));
  return text;
}

}  // namespace kw::httpd
