#include <gtest/gtest.h>

#include "Serravo/KwHttpGate/Dispatch.h"

namespace kw {
namespace {

TEST(DispatchTest, PostedCommandsAreNamedByTheirFirstToken) {
  const std::pair<const char*, const char*> cases[] = {
      {"WebClientSaveImageAs&doc.pdf&1", "WebClientSaveImageAs"},
      {"WebClientCTBConvertFile&a.ctb", "WebClientCTBConvertFile"},
      {"WebClientCTBConvert", "WebClientCTBConvert"},
      {"?&WebClientPublish", "WebClientPublish"},
      {"MarkupSave?folder&name", "MarkupSave"},
      // A name inside a parameter, or inside a longer name, selects nothing.
      {"FileStream&MarkupSave.dwg", ""},
      {"xWebClientSaveMarkup&a&b", ""},
      {"WebClientSaveMarkupX", ""},
      {"webclientpublish", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    const std::vector<std::string_view> tokens = CommandTokens(text);
    EXPECT_EQ(PostedCommandName(tokens.empty() ? "" : tokens.front()), expected) << text;
  }
  EXPECT_EQ(CommandTokens("A&&b??c&"), (std::vector<std::string_view>{"A", "b", "c"}));
}

}  // namespace
}  // namespace kw
