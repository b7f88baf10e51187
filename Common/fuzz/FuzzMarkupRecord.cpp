// The markup byte record on every input: a record read is written and read back the same.
#include <cstdlib>

#include "Common/MarkupRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<kw::MarkupRecord> record = kw::ParseMarkupRecord(std::span(data, size));
  if (!record) return 0;
  const std::vector<std::uint8_t> bytes = kw::SerializeMarkupRecord(*record);
  const std::optional<kw::MarkupRecord> again = kw::ParseMarkupRecord(bytes);
  if (!again || kw::SerializeMarkupRecord(*again) != bytes) std::abort();
  return 0;
}
