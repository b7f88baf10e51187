// The server extension as its users meet it: a temporary installation folder with KwHttpGate.so
// and its settings file, served by the real kwhttpd on a loopback port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Isapi/tests/KwHttpd.h"
#include "Platform/System/TempFile.h"

namespace kw::test {

class GateServer {
 public:
  struct Options {
    std::string settings;             // the text of kwhttpgate.ini; "%HOME%" stands for the folder
    std::vector<std::string> args{};  // further kwhttpd arguments
    std::vector<std::string> env{};   // further environment entries
    // The program installed as the cache processor kwpageworker, copied so that it keeps its log
    // in this folder; empty: none.
    std::string pageWorker{};
    bool officeConverter = false;  // kwOfficeToPdf beside the module
    bool registerModules = false;  // the installation's COM modules registered (kwregsvr)
  };

  // The built cache processor; empty when it is not built.
  static std::string BuiltPageWorker();
  // The settings file scripts/first-settings lays out, for the installation "%HOME%".
  static std::string FirstSettings();

  // Lays out the installation folder (with cache/ and upload/) and starts kwhttpd on it.
  explicit GateServer(const Options& options);

  const std::string& home() const { return home_.path(); }
  std::string cache() const { return home() + "/cache"; }
  std::string upload() const { return home() + "/upload"; }
  std::string Url(std::string_view pathAndQuery) const { return httpd_->Url(pathAndQuery); }
  int port() const { return httpd_->port(); }
  std::string ErrorLog() const;
  // The log of the installed cache processor; every run writes "Process Started" to it.
  std::string PageWorkerLog() const;

 private:
  TempDir home_;
  std::unique_ptr<KwHttpd> httpd_;
};

}  // namespace kw::test
