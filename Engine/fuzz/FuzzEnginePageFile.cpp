// The engine's own page files (.kwc) opened as documents, on every input.
#include "Engine/PageFileFilter.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kw::fuzz::InputFile file(data, size, ".kwc");
  const kw::ComPtr<IKwFilter> filter = kw::engine::MakePageFileFilter(file.path());
  if (filter) kw::fuzz::LoadPages(filter, kw::testing::FakeDataObject::FromFile(file.path()));
  return 0;
}
