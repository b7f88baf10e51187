// kwpageworker: the cache processor. One run carries out one conversion job through the document
// engine, as its command line says, and leaves its results as files; the exit code is always 0.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
// that each picture reuses the pages the one before it freed instead of faulting in fresh ones.
// The first 48 MiB of the heap are grown at once and given transparent huge pages where the system
// has them: a picture's first touch then faults once every 2 MiB rather than every 4 KiB. Faults
// took half the processor time of a page drawn to PNG. A run whose data limit is below eight times
// those 48 MiB grows its heap only as it needs.
void KeepPictureBlocksInHeap() {
  constexpr std::size_t kBlock = std::size_t{24} << 20;
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  rlimit data{};
  if (::getrlimit(RLIMIT_DATA, &data) != 0) return;
  if (data.rlim_cur != RLIM_INFINITY && data.rlim_cur / 8 < 2 * kBlock) return;
  void* first = std::malloc(kBlock);
  void* second = first != nullptr ? std::malloc(kBlock) : nullptr;
  if (second != nullptr) {
    const auto low = reinterpret_cast<std::uintptr_t>(std::min(first, second));
    const auto high = reinterpret_cast<std::uintptr_t>(std::max(first, second)) + kBlock;
    const std::uintptr_t start = (low + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t end = high / kHugePage * kHugePage;
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  std::free(second);
  std::free(first);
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
