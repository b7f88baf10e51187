// kwpageworker: the cache processor. One run carries out one conversion job through the document
// engine, as its command line says, and leaves its results as files; the exit code is always 0.
#include <string>
#include <vector>

#include "Common/Paths.h"
#include "Platform/Com/Runtime.h"
#include "Platform/System/ModulePath.h"
#include "Serravo/KwPageWorker/App.h"
#include "Serravo/KwPageWorker/DocumentSink.h"

int main(int argc, char** argv) {
  const kw::Result<std::string> program = kw::ProgramPath();
  if (!program) return 0;
  if (FAILED(CoInitialize(nullptr))) return 0;
  kw::pageworker::CKwDocumentSink::CancelOnInterrupt();
  {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    kw::pageworker::RegisteredComponents components;
    kw::pageworker::CMyApp app(components);
    if (app.InitInstance(kw::DirectoryOfPathA(*program), arguments)) app.Run();
  }
  CoUninitialize();
  return 0;
}
