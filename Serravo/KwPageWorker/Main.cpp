// kwpageworker: the cache processor. One run carries out one conversion job through the document
// engine, as its command line says, and leaves its results as files; the exit code is always 0.
#include <string>
#include <vector>

#include "Common/Paths.h"
#include "Platform/Com/Runtime.h"
#include "Platform/System/ModulePath.h"
#include "Serravo/KwPageWorker/App.h"
#include "Serravo/KwPageWorker/DocumentSink.h"

namespace {

// The installation folder: that of the path the server started the program under, so that an
// installation whose binaries are links to another's keeps its log to itself; that of the
// running program when it was started under a relative name.
std::string InstallationFolder(int argc, char** argv) {
  if (argc > 0 && argv[0][0] == '/') return kw::DirectoryOfPathA(argv[0]);
  const kw::Result<std::string> program = kw::ProgramPath();
  return program ? kw::DirectoryOfPathA(*program) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = InstallationFolder(argc, argv);
  if (folder.empty()) return 0;
  if (FAILED(CoInitialize(nullptr))) return 0;
  kw::pageworker::CKwDocumentSink::CancelOnInterrupt();
  {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    kw::pageworker::RegisteredComponents components;
    kw::pageworker::CMyApp app(components);
    if (app.InitInstance(folder, arguments)) app.Run();
  }
  CoUninitialize();
  return 0;
}
