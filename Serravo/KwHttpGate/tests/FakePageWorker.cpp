// A stand-in for the cache processor in the tests of the server's own side of a run. It records
// how it was started and what its settings file held, then does what the first word of its input
// file says:
//   page     writes "page of <input>" to the /o file
//   wait     as page, once the file <input>.go exists; nothing when it is not there within two
//            minutes, so that a test that never lets it go leaves no process behind
//   sleep    sleeps until it is killed
//   hang     starts writing the /o file (its temporary file), then sleeps until it is killed
//   alloc    allocates and touches 512 MB, then sleeps until it is killed
//   (other)  writes nothing
// The record is the file run-<process id> in the folder $KW_FAKE_WORKER_DIR: the arguments one a
// line, a line "--", the settings file's permission bits in octal, a line "--", and the settings
// file's text.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"

namespace {

[[noreturn]] void SleepForever() {
  for (;;) pause();
}

// The value after switch `name`, or empty.
std::string ValueOf(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return {};
}

void Record(int argc, char** argv) {
  const char* folder = std::getenv("KW_FAKE_WORKER_DIR");
  if (folder == nullptr) return;
  std::string record;
  for (int i = 0; i < argc; ++i) record += std::string(argv[i]) + "\n";
  const std::string settings = ValueOf(argc, argv, "/c");
  struct stat status {};
  char mode[16] = "none";
  if (::stat(settings.c_str(), &status) == 0) std::snprintf(mode, sizeof mode, "%o", status.st_mode & 07777);
  record += std::string("--\n") + mode + "\n--\n" + kw::ReadFile(settings, 1 << 20).value_or("");
  (void)kw::WriteFileAtomically(std::string(folder) + "/run-" + std::to_string(::getpid()), record);
}

// Whether the file `go` appears before the deadline.
bool GoesWithin(const std::string& go, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!kw::FileExists(go)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(10'000);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Record(argc, argv);
  const std::string input = ValueOf(argc, argv, "/i");
  const std::string text = kw::ReadFile(input, 1 << 20).value_or("");
  const std::string word = text.substr(0, text.find_first_of(" \n"));
  if (word == "wait" && !GoesWithin(input + ".go", std::chrono::minutes(2))) return 0;
  if (word == "page" || word == "wait") {
    (void)kw::WriteFileAtomically(ValueOf(argc, argv, "/o"), "page of " + input);
  } else if (word == "sleep") {
    SleepForever();
  } else if (word == "hang") {
    kw::Result<kw::AtomicFile> output = kw::AtomicFile::Create(ValueOf(argc, argv, "/o"));
    if (output) SleepForever();
  } else if (word == "alloc") {
    for (int i = 0; i < 512; ++i) {
      void* block = std::malloc(1 << 20);
      if (block == nullptr) break;
      std::memset(block, 1, 1 << 20);
    }
    SleepForever();
  }
  return 0;
}
