#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "Platform/System/TempFile.h"
#include "Serravo/Shared/RunReasons.h"

namespace kw {
namespace {

// A run's reasons come back one a line, in order, bounded in number and length; a line break in a
// reason cannot make two of it, and a run started without the variable notes nothing.
TEST(RunReasonsTest, ReasonsComeBackOneALineAndBounded) {
  Result<TempDir> folder = TempDir::Create(TempFolder(), "kwreasons");
  ASSERT_TRUE(folder);
  const std::string path = folder->path() + "/reasons";
  ::unsetenv(kRunReasonsVariable);
  NoteRunReason("unnoted");
  EXPECT_TRUE(ReadRunReasons(path).empty());

  ::setenv(kRunReasonsVariable, path.c_str(), 1);
  NoteRunReason("page 5 of 2\nforged line");
  NoteRunReason(std::string(kMaxRunReasonBytes + 50, 'x'));
  for (int i = 0; i < 30; ++i) NoteRunReason("reason " + std::to_string(i));
  ::unsetenv(kRunReasonsVariable);

  const std::vector<std::string> reasons = ReadRunReasons(path);
  ASSERT_EQ(reasons.size(), kMaxRunReasons);
  EXPECT_EQ(reasons[0], "page 5 of 2 forged line");
  EXPECT_EQ(reasons[1], std::string(kMaxRunReasonBytes, 'x'));
  EXPECT_EQ(reasons[2], "reason 0");
  EXPECT_EQ(reasons.back(), "reason 17");
}

}  // namespace
}  // namespace kw
