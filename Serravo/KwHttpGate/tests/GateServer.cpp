/*
 * Builds a throwaway installation in temporary folders and runs kwhttpd on it. The constructor
 * links the built modules, makes the subfolders, adds the optional parts, writes the settings and
 * starts the server last, so that it meets a finished folder. A link, copy, registration or write
 * that fails throws, which keeps a test from running on a half-made installation. The log and
 * credential readers open their file afresh on each call and return an empty string when it cannot
 * be read.
 */
#include "Serravo/KwHttpGate/tests/GateServer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Interfaces/testing/Tools.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"

namespace kw::test {
namespace {

// Links every module of the build's installation folder into `folder`.
void LinkModules(const std::string& from, const std::string& folder) {
  // As the deleter of the unique_ptr below, it closes the directory also when a failed link throws
  // out of the loop.
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(from.c_str()));
  if (!dir) throw std::runtime_error("no installation folder " + from);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!name.ends_with(".so")) continue;
    if (::symlink((from + "/" + name).c_str(), (folder + "/" + name).c_str()) != 0) {
      throw std::runtime_error("cannot link " + name);
    }
  }
}

std::string BuiltFolder() {
  const char* built = std::getenv("KW_HOME");
  return built ? built : ".";
}

// The modules the installation registers, one file name a line.
std::vector<std::string> RegisteredModules() {
  std::vector<std::string> modules;
  const std::string list = ReadFile(KW_MODULE_LIST, 1 << 16).value_or("");
  std::size_t start = 0;
  while (start < list.size()) {
    // A last line without a newline still counts and empty lines are dropped: "a.so\n\nb.so" gives
    // a.so and b.so.
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) modules.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return modules;
}

// Registers the modules under their paths in `home`, so LinkModules must have run and the registry
// folder must exist. KW_REGISTRY names the same folder that the constructor later hands to the
// server.
void RegisterModules(const std::string& home) {
  RunOptions regsvr;
  regsvr.argv = {BuiltFolder() + "/kwregsvr"};
  for (const std::string& module : RegisteredModules()) regsvr.argv.push_back(home + "/" + module);
  regsvr.environment = {{"KW_REGISTRY", home + "/registry"}};
  regsvr.output = StdStream::Null();
  const Result<RunResult> ran = RunProgram(regsvr);
  if (!ran || !ran->exited || ran->exitCode != 0) throw std::runtime_error("kwregsvr failed");
}

// The search resumes behind the inserted text, so a replacement that itself contains `what` is not
// expanded again. `what` must not be empty, or the loop would never end.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// The administration credentials scripts/serve lays out, made by the same script.
void LayOutCredentials(const std::string& home) {
  const std::string file = home + "/admin-credentials";
  // An empty answer from RunTool means success; only then is the file narrowed to its owner.
  if (!kw::testing::RunTool({std::string(KW_SOURCE_DIR) + "/scripts/first-credentials"}, file).empty() ||
      ::chmod(file.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot lay out the administration credentials");
  }
}

TempDir NewFolder(std::string_view prefix) {
  Result<TempDir> folder = TempDir::Create(TempFolder(), prefix);
  if (!folder) throw std::runtime_error("no temporary folder");
  return std::move(*folder);
}

}  // namespace

GateServer::GateServer(const Options& options) : home_(NewFolder("kwgate")), upload_(NewFolder("kwupload")) {
  LinkModules(BuiltFolder(), home());
  for (const std::string& sub : {cache(), home() + "/registry"}) ::mkdir(sub.c_str(), 0700);
  if (options.adminCredentials) LayOutCredentials(home());
  if (!options.pageWorker.empty() && !CopyFile(options.pageWorker, home() + "/kwpageworker")) {
    throw std::runtime_error("cannot install " + options.pageWorker);
  }
  // A program named explicitly wins over the built converter, and both are linked under the same
  // name. With neither option set the path stays empty and no link is made.
  const std::string converter = !options.officeConverterProgram.empty() ? options.officeConverterProgram
                                : options.officeConverter                 ? BuiltFolder() + "/kwOfficeToPdf"
                                                                          : std::string();
  if (!converter.empty() && ::symlink(converter.c_str(), (home() + "/kwOfficeToPdf").c_str()) != 0) {
    throw std::runtime_error("cannot link kwOfficeToPdf");
  }
  if (options.registerModules) RegisterModules(home());
  // With the home folder /tmp/a, "%HOME%/documents" becomes "/tmp/a/documents".
  const std::string settings = Replaced(Replaced(options.settings, "%HOME%", home()), "%UPLOAD%", upload());
  if (!WriteFileAtomically(home() + "/kwhttpgate.ini", settings)) {
    throw std::runtime_error("cannot write the settings file");
  }

  KwHttpd::Options httpd;
  httpd.extension = home() + "/KwHttpGate.so";
  httpd.args = {"--home", home()};
  httpd.args.insert(httpd.args.end(), options.args.begin(), options.args.end());
  httpd.env = {"KW_REGISTRY=" + home() + "/registry"};
  httpd.env.insert(httpd.env.end(), options.env.begin(), options.env.end());
  // Members are destroyed in reverse order of declaration, so httpd_ goes before the two folders
  // it was started on.
  httpd_ = std::make_unique<KwHttpd>(httpd);
}

// Cuts at the first newline, which must not end up in the encoded header value; without a newline
// the whole text is returned.
std::string GateServer::AdminCredentials() const {
  const std::string text = ReadFile(home() + "/admin-credentials", 4096).value_or("");
  return text.substr(0, text.find('\n'));
}

std::string GateServer::AdminAuthorization() const {
  return "Authorization: Basic " + EncodeBase64(AdminCredentials());
}

// A missing log also reads as empty, so a test that only checks for the absence of a text passes
// without any log.
std::string GateServer::ErrorLog() const { return ReadFile(home() + "/kwhttpgate_error.log", 1 << 20).value_or(""); }

std::string GateServer::PageWorkerLog() const { return ReadFile(home() + "/kwpageworker.log", 1 << 20).value_or(""); }

// The placeholders are passed to the script literally, so that the constructor can later fill in
// the folders of its own server. A failing script is reported as a test failure and does not
// throw.
std::string GateServer::FirstSettings() {
  Result<TempDir> folder = TempDir::Create(TempFolder(), "kwfirst");
  if (!folder) return {};
  const std::string out = folder->path() + "/kwhttpgate.ini";
  EXPECT_EQ(
      kw::testing::RunTool(
          {std::string(KW_SOURCE_DIR) + "/scripts/first-settings", "%HOME%", "http://127.0.0.1:8080", "%UPLOAD%"}, out),
      "");
  return ReadFile(out, 1 << 16).value_or("");
}

std::string GateServer::BuiltPageWorker() {
  const std::string path = BuiltFolder() + "/kwpageworker";
  return FileExists(path) ? path : std::string();
}

}  // namespace kw::test
