// Tests of the server's side of a run with the stand-in cache processor of FakePageWorker.cpp,
// which records how it was started: a folder with the documents, the records and the temporary
// folder the server uses, a server started on it, and the runs recorded.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw::test {

// One run of the stand-in: its arguments, its settings file's mode and text.
struct WorkerRecord {
  pid_t pid = 0;
  std::vector<std::string> args;
  std::string settingsMode;
  std::string settings;

  std::string ValueOf(std::string_view name) const {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == name) return args[i + 1];
    }
    return "(none)";
  }
};

inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::string ScrambledPassword(std::string password) {
  ScramblePassword(password, kDefaultPasswordScrambleStart);
  return password;
}

class FakeWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = TempDir::Create(TempFolder(), "kwroad");
    ASSERT_TRUE(folder);
    folder_ = std::move(*folder);
    for (const char* sub : {"records", "docs", "other"}) ASSERT_EQ(::mkdir(Path(sub).c_str(), 0700), 0);
  }

  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

  // A server whose cache processor is the stand-in, started with `args`; `settings` may use %DOCS%.
  std::unique_ptr<GateServer> Start(std::string settings, std::vector<std::string> args = {}) {
    for (std::size_t at; (at = settings.find("%DOCS%")) != std::string::npos;) settings.replace(at, 6, Path("docs"));
    GateServer::Options options{settings, std::move(args)};
    options.pageWorker = KW_FAKE_PAGE_WORKER;
    options.registerModules = true;
    options.env = {"KW_FAKE_WORKER_DIR=" + Path("records"), "TMPDIR=" + Path("other")};
    options.officeConverterProgram = officeConverter_;
    return std::make_unique<GateServer>(options);
  }

  std::string Document(const std::string& name, const std::string& content) {
    const std::string path = Path("docs/" + name);
    EXPECT_TRUE(WriteFileAtomically(path, content));
    return path;
  }

  std::vector<WorkerRecord> Runs() const {
    std::vector<WorkerRecord> runs;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(Path("records").c_str()), &::closedir);
    while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
      if (std::string_view(entry->d_name).substr(0, 4) != "run-") continue;
      const std::string text = ReadFile(Path("records/") + entry->d_name, 1 << 20).value_or("");
      const std::size_t first = text.find("\n--\n"), second = text.find("\n--\n", first + 4);
      WorkerRecord run;
      run.pid = static_cast<pid_t>(std::atoi(entry->d_name + 4));
      run.args = Lines(text.substr(0, first + 1));
      run.settingsMode = text.substr(first + 4, second - first - 4);
      run.settings = text.substr(second + 4);
      runs.push_back(std::move(run));
    }
    return runs;
  }

  TempDir folder_;
  std::string officeConverter_;  // a program the server takes as its office converter; empty: none
};

}  // namespace kw::test
