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
    std::string settings;              // the text of kwhttpgate.ini; "%HOME%" stands for the folder
    std::vector<std::string> args{};   // further kwhttpd arguments
    std::vector<std::string> env{};    // further environment entries
  };

  // Lays out the installation folder (with cache/ and upload/) and starts kwhttpd on it.
  explicit GateServer(const Options& options);

  const std::string& home() const { return home_.path(); }
  std::string cache() const { return home() + "/cache"; }
  std::string upload() const { return home() + "/upload"; }
  std::string Url(std::string_view pathAndQuery) const { return httpd_->Url(pathAndQuery); }
  int port() const { return httpd_->port(); }
  std::string ErrorLog() const;

 private:
  TempDir home_;
  std::unique_ptr<KwHttpd> httpd_;
};

}  // namespace kw::test
