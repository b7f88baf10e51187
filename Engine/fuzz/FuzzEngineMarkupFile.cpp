// The engine's markup files (.kwml) on every input: read, written back and read again.
#include "Engine/Markups.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kw::fuzz::InputFile file(data, size, ".kwml");
  kw::engine::MarkupModel model;
  if (!kw::engine::LoadMarkupFile(file.path(), model)) return 0;
  const std::string text = kw::engine::MarkupFileText(model);
  const kw::fuzz::InputFile again(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), ".kwml");
  kw::engine::MarkupModel reread;
  if (!kw::engine::LoadMarkupFile(again.path(), reread) || reread.MarkupCount() != model.MarkupCount()) std::abort();
  return 0;
}
