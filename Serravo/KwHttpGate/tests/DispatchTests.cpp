#include <gtest/gtest.h>

#include <set>

#include "Platform/System/Ascii.h"
#include "Serravo/KwHttpGate/Commands.h"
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

// The families together give every command of the three tables once: a row lost or given twice
// in the split would route a command wrongly.
TEST(DispatchTest, TheFamiliesGiveEachCommandOnce) {
  const CommandFamily& tables = CommandTables();
  std::set<std::string> url, posted, sub;
  for (const ParseMapEntry& entry : tables.urlCommands) {
    EXPECT_TRUE(url.insert(LowerAscii(entry.Name())).second) << entry.Name();
  }
  for (const PostedCommand& command : tables.postedCommands) {
    EXPECT_TRUE(posted.insert(std::string(command.name)).second) << command.name;
  }
  for (const SubCommand& command : tables.subCommands) {
    EXPECT_TRUE(sub.insert(LowerAscii(command.name)).second) << command.name;
  }
  EXPECT_EQ(url.size(), 22u);
  EXPECT_EQ(posted.size(), 19u);
  EXPECT_EQ(sub.size(), 32u);
  EXPECT_TRUE(url.contains("default") && url.contains("formrequest") && url.contains("isbusy"));
}

}  // namespace
}  // namespace kw
