// kwOfficeToPdf inputfile outputfile: converts an office document to PDF with LibreOffice.
//
// LibreOffice (soffice) is taken from PATH, else from Debian's place. Each run gives it a
// profile, an output folder and a home of its own in a fresh temporary folder, so runs never
// share a file, and ends it (with every process it started) after a time limit: the
// environment variable KW_OFFICE_TIMEOUT_MS, else two minutes. The PDF appears at the output
// path complete or not at all, and a run that does not convert leaves no output there, not even
// an earlier one: the caller judges by the output alone.
//
// LibreOffice spends a good part of a first start making its profile. The first run therefore
// converts an empty text document with a fresh profile and keeps that profile beside the program
// (kwOfficeToPdf.profile, private to its owner); every run starts from a copy of it. An
// installation has it made as it is laid out (scripts/office-profile). Where the program's folder
// cannot be written, each run makes its profile afresh.
//
// Exit code 0 when the PDF was written, 1 when it was not (LibreOffice missing among the reasons),
// 2 when the arguments are too few. The program never waits for input: a server starts it. Asked to stop
// (SIGTERM, SIGINT, SIGHUP), it ends LibreOffice and removes its temporary folder first.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/ModulePath.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/Process.h"
#include "Platform/System/Result.h"
#include "Platform/System/TempFile.h"

namespace {

constexpr const char* kDebianOffice = "/usr/lib/libreoffice/program/soffice";
constexpr std::uint32_t kDefaultTimeoutMs = 120'000;

std::atomic<bool> stopRequested{false};

void RequestStop(int) { stopRequested = true; }

void StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = &RequestStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool IsExecutableFile(const std::string& path) { return kw::FileExists(path) && access(path.c_str(), X_OK) == 0; }

std::optional<std::string> FindOffice() {
  if (const char* path = std::getenv("PATH")) {
    std::string_view folders(path);
    while (!folders.empty()) {
      const size_t end = folders.find(':');
      const std::string_view folder = folders.substr(0, end);
      if (!folder.empty()) {
        const std::string candidate = std::string(folder) + "/soffice";
        if (IsExecutableFile(candidate)) return candidate;
      }
      folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    }
  }
  if (IsExecutableFile(kDebianOffice)) return kDebianOffice;
  return std::nullopt;
}

std::uint32_t TimeLimitMs() {
  const char* text = std::getenv("KW_OFFICE_TIMEOUT_MS");
  const std::int64_t value = text ? kw::ParseInt64(text) : 0;
  return value > 0 && value <= UINT32_MAX ? static_cast<std::uint32_t>(value) : kDefaultTimeoutMs;
}

// The one PDF that LibreOffice wrote into the run's output folder.
std::optional<std::string> ConvertedFile(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec) && entry.path().extension() == ".pdf") return entry.path().string();
  }
  return std::nullopt;
}

bool StartsAsPdf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char start[5] = {};
  return in.read(start, sizeof start) && std::string_view(start, sizeof start) == "%PDF-";
}

kw::Result<void> Make(const std::string& folder) {
  if (!std::filesystem::create_directory(folder)) return std::errc::file_exists;
  return {};
}

// Runs LibreOffice in the run folder `folder` (its profile, home and temporary files below it)
// with `arguments` after the common ones; the reason when it did not run to its end.
std::optional<std::string> RunOffice(const std::string& office, const std::string& folder,
                                     const std::vector<std::string>& arguments) {
  const std::string profile = folder + "/profile", home = folder + "/home";
  kw::RunOptions options;
  options.argv = {office,          "--headless",
                  "--invisible",   "--norestore",
                  "--nologo",      "--nodefault",
                  "--nolockcheck", "-env:UserInstallation=file://" + kw::PercentEncode(profile, "-._~/")};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment = {{"HOME", home},
                         {"TMPDIR", folder + "/tmp"},
                         {"XDG_CONFIG_HOME", home + "/.config"},
                         {"XDG_CACHE_HOME", home + "/.cache"},
                         {"XDG_DATA_HOME", home + "/.local/share"}};
  options.workingFolder = folder;
  options.timeoutMs = TimeLimitMs();
  options.cancel = [] { return stopRequested.load(); };
  options.output = kw::StdStream::Null();
  options.error = kw::StdStream::Null();
  auto ran = kw::RunProgram(options);
  if (!ran) return "cannot start " + office + ": " + ran.error().message();
  if (ran->timedOut) return "LibreOffice did not finish within " + std::to_string(options.timeoutMs) + " ms";
  if (ran->cancelled) return "stopped";
  return std::nullopt;
}

// A run folder in the temporary folder with the sub-folders RunOffice uses.
kw::Result<kw::TempDir> MakeRunFolder() {
  auto run = kw::TempDir::Create(kw::TempFolder(), "kwo");
  if (!run) return run.error();
  for (const char* sub : {"/out", "/home", "/tmp"}) {
    if (auto made = Make(run->path() + sub); !made) return made.error();
  }
  return run;
}

// The kept profile beside the program, made by a first conversion when there is none yet; empty
// when it cannot be had. Two runs that make one at once each keep theirs only if it is the first.
std::optional<std::string> ProfileTemplate(const std::string& office) {
  const kw::Result<std::string> program = kw::ProgramPath();
  if (!program) return std::nullopt;
  const std::filesystem::path kept = std::filesystem::path(*program).parent_path() / "kwOfficeToPdf.profile";
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(kept, ec))) return kept.string();

  auto run = MakeRunFolder();
  if (!run) return std::nullopt;
  const std::string blank = run->path() + "/blank.txt";
  if (!kw::WriteFileAtomically(blank, "") ||
      RunOffice(office, run->path(), {"--convert-to", "pdf", "--outdir", run->path() + "/out", blank})) {
    return std::nullopt;
  }
  auto staging = kw::TempDir::Create(kept.parent_path().string(), ".kwOfficeToPdf.profile-");
  if (!staging) return std::nullopt;
  std::filesystem::copy(run->path() + "/profile", staging->path(), std::filesystem::copy_options::recursive, ec);
  if (ec || ::rename(staging->path().c_str(), kept.c_str()) != 0) {
    return std::filesystem::is_directory(std::filesystem::symlink_status(kept, ec)) ? std::optional(kept.string())
                                                                                    : std::nullopt;
  }
  staging->Release();
  return kept.string();
}

// Converts `input` to the PDF `output`; the reason when it could not.
std::optional<std::string> ConvertToPdf(const std::string& office, const std::string& input,
                                        const std::string& output) {
  std::error_code ec;
  const std::string source = std::filesystem::absolute(input, ec).string();
  if (ec || !kw::FileExists(source)) return "no such input file: " + input;

  const std::optional<std::string> kept = ProfileTemplate(office);
  if (stopRequested) return "stopped";
  auto run = MakeRunFolder();
  if (!run) return "cannot make a temporary folder: " + run.error().message();
  const std::string& folder = run->path();
  if (kept) {
    // A profile copied only in part is no profile: LibreOffice then makes its own.
    std::filesystem::copy(*kept, folder + "/profile", std::filesystem::copy_options::recursive, ec);
    if (ec) std::filesystem::remove_all(folder + "/profile", ec);
  }
  if (auto failed = RunOffice(office, folder, {"--convert-to", "pdf", "--outdir", folder + "/out", source})) {
    return failed;
  }

  const std::optional<std::string> pdf = ConvertedFile(folder + "/out");
  if (!pdf) return "LibreOffice wrote no PDF";
  if (!StartsAsPdf(*pdf)) return "LibreOffice wrote no valid PDF";
  if (auto copied = kw::CopyFile(*pdf, output); !copied)
    return "cannot write " + output + ": " + copied.error().message();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("Wrong number of arguments.\nUsage:\nkwOfficeToPdf inputfile outputfile\n", stdout);
    return 2;
  }
  StopOnSignals();
  const std::optional<std::string> office = FindOffice();
  if (!office) {
    std::fputs("Libreoffice not found!", stdout);
    return 1;
  }
  const std::string output = argv[2];
  if (auto removed = kw::RemoveIfExists(output); !removed) {
    std::fprintf(stderr, "kwOfficeToPdf: cannot remove the earlier %s: %s\n", output.c_str(),
                 removed.error().message().c_str());
    return 1;
  }
  if (const std::optional<std::string> failure = ConvertToPdf(*office, argv[1], output)) {
    std::fprintf(stderr, "kwOfficeToPdf: %s\n", failure->c_str());
    return 1;
  }
  return 0;
}
