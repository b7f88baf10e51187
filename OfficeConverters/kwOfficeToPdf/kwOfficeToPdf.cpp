// kwOfficeToPdf inputfile outputfile: converts an office document to PDF with LibreOffice.
//
// LibreOffice (soffice) is taken from PATH, else from Debian's place. Each run gives it an output
// folder, a home and temporary files of its own in a fresh temporary folder, so runs never share
// a file, and ends it (with every process it started) after a time limit: the environment
// variable KW_OFFICE_TIMEOUT_MS, else two minutes. The PDF appears at the output path complete or
// not at all, and a run that does not convert leaves no output there, not even an earlier one:
// the caller judges by the output alone.
//
// LibreOffice spends a good part of a first start making its profile. The first run therefore
// converts an empty text document with a fresh profile and keeps that profile beside the program
// (kwOfficeToPdf.profile, private to its owner). An installation has it made as it is laid out
// (scripts/office-profile). Runs use copies of it kept in slots beside it (kwOfficeToPdf.slots,
// private too): a run takes the first free slot under an exclusive lock that LibreOffice inherits,
// so that no two instances ever share a profile, not even one a killed run left behind; the copy
// is made once per slot and used again by the runs after. A slot whose last run did not end
// cleanly (a crash, a time-out, a stop, a kill) or whose profile holds LibreOffice's lock file is
// copied afresh first. With every slot busy a run works on a copy of its own in its temporary
// folder; where the program's folder cannot be written, each run makes its profile afresh there.
//
// Exit code 0 when the PDF was written, 1 when it was not (LibreOffice missing among the reasons),
// 2 when the arguments are too few. The program never waits for input: a server starts it. Asked to stop
// (SIGTERM, SIGINT, SIGHUP), it ends LibreOffice and removes its temporary folder first.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "Platform/System/UniqueFd.h"

namespace {

constexpr const char* kDebianOffice = "/usr/lib/libreoffice/program/soffice";
constexpr std::uint32_t kDefaultTimeoutMs = 120'000;
// Slots beyond the runs that go at once are never made; past this many a run copies for itself.
constexpr int kMaxSlots = 32;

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

// How a LibreOffice run went: the reason when it did not run to its end, and whether it ended
// by itself with exit code 0 (its profile then fit for the next run).
struct OfficeEnd {
  std::optional<std::string> failure;
  bool clean = false;
};

// Runs LibreOffice with the profile `profile` and, for its home and temporary files, the run
// folder `folder`, with `arguments` after the common ones. `kept`: a descriptor LibreOffice keeps
// (the slot's lock), -1 for none.
OfficeEnd RunOffice(const std::string& office, const std::string& folder, const std::string& profile,
                    const std::vector<std::string>& arguments, int kept = -1) {
  const std::string home = folder + "/home";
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
  options.keptDescriptor = kept;
  auto ran = kw::RunProgram(options);
  if (!ran) return {"cannot start " + office + ": " + ran.error().message()};
  if (ran->timedOut) return {"LibreOffice did not finish within " + std::to_string(options.timeoutMs) + " ms"};
  if (ran->cancelled) return {"stopped"};
  return {std::nullopt, ran->exited && ran->exitCode == 0};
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
  const std::vector<std::string> convertBlank = {"--convert-to", "pdf", "--outdir", run->path() + "/out", blank};
  if (!kw::WriteFileAtomically(blank, "") ||
      RunOffice(office, run->path(), run->path() + "/profile", convertBlank).failure) {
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

// A copy of the kept profile as a whole: a copy made only in part is removed.
kw::Result<void> CopyProfile(const std::string& kept, const std::string& copy) {
  std::error_code ec, ignored;
  std::filesystem::copy(kept, copy, std::filesystem::copy_options::recursive, ec);
  if (ec) {
    std::filesystem::remove_all(copy, ignored);
    return ec;
  }
  return {};
}

// A profile slot taken by this run: its lock is held until the slot goes, and by the LibreOffice
// it is handed to for as long as that lives.
class Slot {
 public:
  Slot(kw::UniqueFd lock, std::string folder) : lock_(std::move(lock)), folder_(std::move(folder)) {}

  int lock() const { return lock_.get(); }
  std::string profile() const { return folder_ + "/profile"; }

  // Makes the slot's profile ready for a run: the one its last run left when that run ended
  // cleanly, else a fresh copy of `kept`. Until MarkClean the slot counts as not clean.
  kw::Result<void> Prepare(const std::string& kept) const {
    std::error_code ec;
    const bool reusable = kw::FileExists(CleanMark()) && !std::filesystem::exists(profile() + "/.lock", ec) && !ec;
    if (::unlink(CleanMark().c_str()) != 0 && errno != ENOENT) return std::error_code(errno, std::generic_category());
    if (reusable) return {};
    std::filesystem::remove_all(folder_, ec);
    if (ec) return ec;
    if (::mkdir(folder_.c_str(), 0700) != 0) return std::error_code(errno, std::generic_category());
    return CopyProfile(kept, profile());
  }

  // Records that the slot's run ended cleanly, when LibreOffice left no lock in its profile. A
  // mark that cannot be made only costs the next run a fresh copy.
  void MarkClean() const {
    std::error_code ec;
    if (std::filesystem::exists(profile() + "/.lock", ec) || ec) return;
    const kw::UniqueFd mark(::open(CleanMark().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  }

 private:
  std::string CleanMark() const { return folder_ + "/clean"; }

  kw::UniqueFd lock_;
  std::string folder_;
};

// The folder of the slots beside the kept profile, made private when new; empty when it cannot
// be had or is not a folder of ours.
std::optional<std::string> SlotsFolder(const std::string& kept) {
  const std::string slots = std::filesystem::path(kept).replace_extension(".slots").string();
  if (::mkdir(slots.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat status {};
  if (::lstat(slots.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  return slots;
}

// Takes the first slot no other run holds, made ready from the kept profile; none when every
// slot is busy or none can be made ready.
std::optional<Slot> TakeSlot(const std::string& kept) {
  const std::optional<std::string> slots = SlotsFolder(kept);
  if (!slots) return std::nullopt;
  for (int number = 0; number < kMaxSlots; ++number) {
    const std::string name = *slots + "/" + std::to_string(number);
    kw::UniqueFd lock(::open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::nullopt;
    int locked;
    while ((locked = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (locked != 0) {
      if (errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    Slot slot(std::move(lock), name);
    if (!slot.Prepare(kept)) return std::nullopt;
    return slot;
  }
  return std::nullopt;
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
  const std::optional<Slot> slot = kept ? TakeSlot(*kept) : std::nullopt;
  // Without a slot, a copy of the kept profile in the run folder; without that either, LibreOffice
  // makes its own there.
  if (kept && !slot) (void)CopyProfile(*kept, folder + "/profile");
  const OfficeEnd ended =
      RunOffice(office, folder, slot ? slot->profile() : folder + "/profile",
                {"--convert-to", "pdf", "--outdir", folder + "/out", source}, slot ? slot->lock() : -1);
  if (slot && ended.clean) slot->MarkClean();
  if (ended.failure) return ended.failure;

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
