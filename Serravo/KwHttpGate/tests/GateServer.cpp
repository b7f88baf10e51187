#include "Serravo/KwHttpGate/tests/GateServer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"

namespace kw::test {
namespace {

// Links every module of the build's installation folder into `folder`.
void LinkModules(const std::string& from, const std::string& folder) {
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

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

GateServer::GateServer(const Options& options) {
  Result<TempDir> folder = TempDir::Create(TempFolder(), "kwgate");
  if (!folder) throw std::runtime_error("no temporary folder");
  home_ = std::move(*folder);
  const char* built = std::getenv("KW_HOME");
  LinkModules(built ? built : ".", home());
  for (const std::string& sub : {cache(), upload(), home() + "/registry"}) ::mkdir(sub.c_str(), 0700);
  if (!WriteFileAtomically(home() + "/kwhttpgate.ini", Replaced(options.settings, "%HOME%", home()))) {
    throw std::runtime_error("cannot write the settings file");
  }

  KwHttpd::Options httpd;
  httpd.testExtension = false;
  httpd.args = {"--extension", home() + "/KwHttpGate.so", "--cache", cache()};
  httpd.args.insert(httpd.args.end(), options.args.begin(), options.args.end());
  httpd.env = {"KW_REGISTRY=" + home() + "/registry"};
  httpd.env.insert(httpd.env.end(), options.env.begin(), options.env.end());
  httpd_ = std::make_unique<KwHttpd>(httpd);
}

std::string GateServer::ErrorLog() const {
  return ReadFile(home() + "/kwhttpgate_error.log", 1 << 20).value_or("");
}

}  // namespace kw::test
