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
    // The text of kwhttpgate.ini; "%HOME%" stands for the folder, "%UPLOAD%" for upload().
    std::string settings;
    std::vector<std::string> args{};  // further kwhttpd arguments
    std::vector<std::string> env{};   // further environment entries
    // The program installed as the cache processor kwpageworker, copied so that it keeps its log
    // in this folder; empty: none.
    std::string pageWorker{};
    bool officeConverter = false;  // kwOfficeToPdf beside the module
    std::string officeConverterProgram{};  // a program linked in as kwOfficeToPdf instead of the built one
    bool registerModules = false;  // the installation's COM modules registered (kwregsvr)
    bool adminCredentials = true;  // the credentials file scripts/serve lays out
  };

  // The built cache processor; empty when it is not built.
  static std::string BuiltPageWorker();
  // The settings file scripts/first-settings lays out, for the installation "%HOME%" and the
  // upload folder "%UPLOAD%".
  static std::string FirstSettings();

  // Lays out the installation folder (with cache/ and its administration credentials, as
  // scripts/serve does) and an upload folder beside it, and starts kwhttpd on them.
  explicit GateServer(const Options& options);

  const std::string& home() const { return home_.path(); }
  std::string cache() const { return home() + "/cache"; }
  // A folder outside the installation, as the server takes no upload folder inside it.
  const std::string& upload() const { return upload_.path(); }
  // The installation's administration credentials, "user:password", and the Authorization
  // header line that carries them.
  std::string AdminCredentials() const;
  std::string AdminAuthorization() const;
  std::string Url(std::string_view pathAndQuery) const { return httpd_->Url(pathAndQuery); }
  int port() const { return httpd_->port(); }
  pid_t pid() const { return httpd_->pid(); }
  // Ends kwhttpd at once with SIGKILL, as a crash or kill -9 ends it.
  void Kill() { httpd_->Kill(); }
  std::string ErrorLog() const;
  // The log of the installed cache processor; every run writes "Process Started" to it.
  std::string PageWorkerLog() const;

 private:
  TempDir home_;
  TempDir upload_;
  std::unique_ptr<KwHttpd> httpd_;
};

}  // namespace kw::test
