// The plot style tables (CTB) described as JSON, on every input.
#include "Engine/PlotStyles.h"
#include "Interfaces/testing/ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kw::engine::PlotStyleTableJson(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
