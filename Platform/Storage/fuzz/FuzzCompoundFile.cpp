// The compound file reader (symbol libraries) on every input: the whole tree read, then walked
// by name and stream by stream as the symbol commands read it.
#include "Interfaces/testing/ReaderFuzzing.h"
#include "Platform/Storage/CompoundFile.h"

// libgsf and glib keep no frame pointers: the stacks of allocations are unwound in full, so that
// libgsf's own leaks are told apart from ours (scripts/fuzz-leaks.supp).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

void Walk(const kw::storage::StorageReader& storage, int depth) {
  if (depth > 4) return;
  int elements = 0;
  for (const kw::storage::StorageReader::Element& element : storage.Elements()) {
    if (++elements > 32) return;
    if (element.isStorage) {
      if (auto inner = storage.OpenStorage(element.name)) Walk(*inner, depth + 1);
    } else if (auto stream = storage.OpenStream(element.name)) {
      (void)stream->ReadUint32();
      (void)stream->Read(std::min<std::uint64_t>(stream->Remaining(), 1 << 16));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kw::fuzz::InputFile file(data, size, ".lib");
  (void)kw::storage::ReadCompoundFile(file.path());
  if (auto root = kw::storage::OpenCompoundFile(file.path())) Walk(*root, 0);
  return 0;
}
