// kwpageworker: the cache processor. One run carries out one conversion job through the document
// engine, as its command line says, and leaves its results as files; the exit code is always 0.
#include <malloc.h>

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

// A run allocates and frees a few page-sized pictures in turn (the drawn page, its packed rows, the
// engine's copy, the PNG's filtered rows, a TIFF's strips). Blocks up to 32 MiB (the highest
// threshold mallopt takes) come from the heap, and up to 64 MiB freed at its top stay there, so
// that each picture reuses the pages the one before it freed instead of faulting in fresh ones:
// those faults took a third of the processor time of a page drawn to PNG.
void KeepPictureBlocksInHeap() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  KeepPictureBlocksInHeap();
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
