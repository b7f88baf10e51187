// kwhttpd: the web server the document server extension runs in.
//
// Loads the extension module, calls GetExtensionVersion once, serves requests until SIGTERM or
// SIGINT, then stops accepting, lets the requests in progress end and calls TerminateExtension.
// A second signal ends the program at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Isapi/Host/AdminAuth.h"
#include "Platform/Isapi/Host/HeapRelease.h"
#include "Platform/Isapi/Host/HttpHost.h"
#include "Platform/Isapi/Host/Options.h"
#include "Platform/System/ModulePath.h"
#include "Platform/System/Process.h"

namespace {

using namespace kw::httpd;

// The handler writes to end 1 and WaitForStopSignal reads from end 0, so a signal reaches main as
// ordinary input and the shutdown runs outside the handler.
int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_signals{0};

// fetch_add returns the count before this signal, so only the first one sees 0 and goes on to the
// pipe. A later one ends the process here with 128 plus its number, 143 for SIGTERM (15), and runs
// no destructors.
void OnSignal(int signal) {
  if (g_signals.fetch_add(1) > 0) {
    kw::KillAllRunsNow();
    _exit(128 + signal);
  }
  const char byte = static_cast<char>(signal);
  // write may be called from a signal handler, which most library functions, locks and allocations
  // may not.
  [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
}

// The pipe has to exist before the handlers are installed, because OnSignal writes to it at once.
// O_CLOEXEC keeps both ends out of programs started later.
bool CatchStopSignals() {
  if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // Blocking calls that the handler interrupts are resumed where the system allows it, instead of
  // failing with EINTR.
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

int WaitForStopSignal() {
  char byte = 0;
  while (read(g_signalPipe[0], &byte, 1) < 0 && errno == EINTR) {}
  return byte;
}

// "/opt/kw/kwhttpd" gives "/opt/kw", "/kwhttpd" gives "/" rather than an empty string, and a bare
// name gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Returns the exit code so that main can print and leave in one statement: 1 for a failed start, 2
// for bad credentials or a refused address.
int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "kwhttpd: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  MapLargeBlocksSeparately();
  // The password may come from the environment; no program started later inherits it.
  std::optional<std::string> environmentPassword;
  // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
  if (const char* password = std::getenv(kAdminPasswordVariable)) environmentPassword = password;
  unsetenv(kAdminPasswordVariable);

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = ParseHostOptions(args);
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "kwhttpd: %s\n%s", error->c_str(), std::string(kUsage).c_str());
    return 2;
  }
  HostOptions options = std::get<HostOptions>(std::move(parsed));
  if (options.help) {
    std::fputs(std::string(kUsage).c_str(), stdout);
    return 0;
  }

  if (options.home.empty()) {
    const kw::Result<std::string> program = kw::ProgramPath();
    if (!program) return Fail("cannot find the program's folder: " + program.error().message());
    options.home = FolderOf(*program);
  }

  HostSettings settings;
  if (options.adminUser) {
    kw::Result<AdminCredentials> credentials =
        LoadAdminCredentials(*options.adminUser, options.adminPasswordFile, environmentPassword);
    if (!credentials) {
      return Fail("administration credentials: " +
                      (credentials.error() == std::errc::invalid_argument
                           ? std::string("a user without ':' and a password (from --admin-password-file or ") +
                                 kAdminPasswordVariable + ") are needed"
                           : credentials.error().message()),
                  2);
    }
    settings.admin = std::move(*credentials);
  } else {
    // Without --admin-user a missing credentials file is tolerated and settings.admin stays empty.
    // Any other error ends the program, so a damaged or unreadable file is not mistaken for an
    // absent one.
    const std::string file = options.home + "/" + std::string(kAdminCredentialsFile);
    kw::Result<AdminCredentials> credentials = LoadAdminCredentialsFile(file);
    if (credentials) {
      settings.admin = std::move(*credentials);
    } else if (credentials.error() == std::errc::no_such_file_or_directory) {
      std::fprintf(stderr, "kwhttpd: no administration credentials (%s): administration requests are refused\n",
                   file.c_str());
    } else {
      return Fail(file + ": " +
                      (credentials.error() == std::errc::invalid_argument
                           ? std::string("its first line must be user:password (a user without ':')")
                           : credentials.error().message()),
                  2);
    }
  }
  if (!IsLoopbackAddress(options.listenAddress) && !settings.admin) {
    return Fail("refusing to listen on " + options.listenAddress +
                    " without administration credentials (--admin-user and a password)",
                2);
  }
  settings.cacheFolder = options.cacheFolder.value_or("");
  settings.homeCacheFolder = options.home + "/cache";
  // The product is computed in 64 bits; the largest accepted value, 4095, gives 4293918720 bytes,
  // just below 2^32.
  settings.maxBodyBytes = options.maxBodyMegabytes * 1024 * 1024;
  settings.serverName = options.listenAddress;
  settings.threads = options.threads;
  // A quarter of the threads may receive bodies at once, and half of those the bodies of one
  // client address; the others stay free for other requests and clients.
  settings.guards.receiveSlots = std::max(1, options.threads / 4);
  // 256 threads give 64 places and 32 per address. With one thread the results are 1 and 2, and
  // the RequestGuards constructor lowers the 2 to 1.
  settings.guards.receiveSlotsPerAddress = std::max(2, settings.guards.receiveSlots / 2);

  const std::string modulePath = options.extension ? *options.extension : options.home + "/KwHttpGate.so";
  auto loaded = LoadExtensionModule(modulePath);
  if (const std::string* error = std::get_if<std::string>(&loaded)) return Fail(*error);
  const ExtensionModule extension = std::get<ExtensionModule>(loaded);
  HSE_VERSION_INFO version{};
  if (!extension.getExtensionVersion(&version)) return Fail(modulePath + ": GetExtensionVersion failed");
  // HttpHost takes the settings by value, so this has to be filled in before the host is built.
  settings.extensionCacheFolder = extension.cacheFolder;

  // Installed before the host starts: a signal that arrives during Start waits in the pipe until
  // WaitForStopSignal reads it.
  if (!CatchStopSignals()) return Fail("cannot catch SIGTERM and SIGINT");
  HttpHost host(settings, extension);
  if (std::string error = host.Start({options.listenAddress, options.port, options.threads}); !error.empty()) {
    return Fail(error);
  }
  // civetweb ignores SIGCHLD; the worker runs of the extension need their exit status.
  signal(SIGCHLD, SIG_DFL);

  // Prints the port the host reports, since the option may be 0.
  std::printf("kwhttpd: listening on http://%s/\n", Authority(options.listenAddress, host.Port()).c_str());
  // Output to a pipe or file is buffered, so without the flush a program waiting for this line
  // would not see it.
  std::fflush(stdout);

  const int stopSignal = WaitForStopSignal();
  std::fprintf(stderr, "kwhttpd: signal %d, stopping\n", stopSignal);
  // The worker runs end with the server: the requests waiting for them then end soon.
  kw::StopAllRuns();
  if (!host.Stop()) {
    kw::KillAllRunsNow();
    std::fprintf(stderr, "kwhttpd: requests still running after %lld s, ending without waiting for them\n",
                 static_cast<long long>(settings.stopGrace.count()));
    std::fflush(stderr);
    // Requests may still be using the host and the extension, so neither is torn down: _exit skips
    // destructors and exit handlers, and TerminateExtension is not called.
    _exit(1);
  }
  // Reached only after Stop returned true, when no request is running in the extension any more.
  // The module may lack this function, hence the null check.
  if (extension.terminateExtension != nullptr) extension.terminateExtension(HSE_TERM_MUST_UNLOAD);
  std::fprintf(stderr, "kwhttpd: stopped\n");
  return 0;
}
