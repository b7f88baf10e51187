// The JSON bodies of CommandJSON and PDFFillForm on every input, as the server reads them: counted
// first, parsed when within the bound, and their colour and path texts read.
#include <rapidjson/document.h>

#include "Serravo/KwHttpGate/Conversions/JsonCommands.h"

namespace {

void Walk(const rapidjson::Value& value) {
  if (value.IsString()) {
    const std::string_view text(value.GetString(), value.GetStringLength());
    (void)kw::JsonColour(text, 0, true);
    (void)kw::ReducedBackslashes(text);
  } else if (value.IsArray()) {
    for (const rapidjson::Value& item : value.GetArray()) Walk(item);
  } else if (value.IsObject()) {
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) Walk(member->value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kw::JsonValuesWithin(text, kw::kMaxJsonValues)) return 0;
  rapidjson::Document json;
  json.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (!json.HasParseError()) Walk(json);
  (void)kw::LoggedBody(text);
  return 0;
}
