#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Registry/Hive.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/tests/ChildProcess.h"
#include "Platform/Registry/tests/RegistryTestShared.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace kw {
namespace {

using kw::testing::ChildProcess;
using Registry = kw::testing::TempRegistry;

// The round every rewritten key shows; fails the test when they disagree.
void ExpectOneRound(const registry::KeyNode& root, std::set<std::string>& rounds) {
  const registry::KeyNode* rewrite = root.FindSubkey("Rewrite");
  ASSERT_NE(rewrite, nullptr);
  ASSERT_EQ(rewrite->subkeys.size(), static_cast<size_t>(kw::testing::kRewriteKeys));
  std::set<std::string> seen;
  for (const registry::KeyNode& key : rewrite->subkeys) seen.insert(key.FindValue("Round")->data);
  ASSERT_EQ(seen.size(), 1u);
  const registry::RegValue* data = rewrite->FindValue("Data");
  ASSERT_NE(data, nullptr);
  DWORD round = 0;
  std::memcpy(&round, seen.begin()->data(), sizeof round);
  ASSERT_EQ(data->data, kw::testing::RewriteData(static_cast<int>(round)));
  rounds.insert(*seen.begin());
}

TEST_F(Registry, ReadersInOtherProcessesSeeOnlyWholeWrites) {
  constexpr int kRounds = 150;
  ChildProcess writer({KW_REGISTRY_TEST_HELPER, "rewrite", std::to_string(kRounds)});
  ASSERT_TRUE(writer.Running());
  std::set<std::string> rounds;
  bool ended = false;
  while (!ended) {
    ended = writer.Ended();  // one more pass after the writer's end sees its last round
    std::string text = HiveText("HKEY_LOCAL_MACHINE");
    if (!text.empty()) {
      registry::KeyNode root;
      std::string error;
      ASSERT_TRUE(registry::ParseHive("HKEY_LOCAL_MACHINE", text, root, error)) << error;
      ExpectOneRound(root, rounds);
    }
    RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, "Rewrite") == ERROR_SUCCESS) {
      std::string data;
      ASSERT_EQ(key.QueryString("Data", data), ERROR_SUCCESS);
      ASSERT_EQ(data.size(), kw::testing::RewriteData(0).size());
      ASSERT_EQ(data.find_first_not_of(data[0]), std::string::npos);
    }
  }
  EXPECT_EQ(writer.ExitCode(), 0);
  DWORD last = 0;
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Rewrite\\Key0"), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryDword("Round", last), ERROR_SUCCESS);
  EXPECT_EQ(last, static_cast<DWORD>(kRounds));
  RecordProperty("rounds_seen", static_cast<int>(rounds.size()));
}

// Threads reading at once while another process rewrites the hive, which makes each of them
// reload it in turn: every read sees one whole write, and none reads a hive being replaced.
TEST_F(Registry, ThreadsReadWhileTheHiveIsReloaded) {
  ChildProcess writer({KW_REGISTRY_TEST_HELPER, "rewrite", "100"});
  ASSERT_TRUE(writer.Running());
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::atomic<int> reads = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (bool readOnce = false; !done || !readOnce;) {
        RegKey key;
        std::string data;
        if (key.Open(HKEY_LOCAL_MACHINE, "Rewrite") != ERROR_SUCCESS || key.QueryString("Data", data) != ERROR_SUCCESS)
          continue;
        readOnce = true;
        if (data.size() != kw::testing::RewriteData(0).size() || data.find_first_not_of(data[0]) != std::string::npos)
          ++torn;
        ++reads;
      }
    });
  }
  EXPECT_EQ(writer.Wait(), 0);
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
  DWORD last = 0;
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Rewrite\\Key0"), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryDword("Round", last), ERROR_SUCCESS);
  EXPECT_EQ(last, 100u);
}

// Two processes writing at once lose nothing: each change is made on the other's latest state.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  ChildProcess first({KW_REGISTRY_TEST_HELPER, "rewrite", "60"});
  RegKey key;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Parent\\Own" + std::to_string(i)), ERROR_SUCCESS);
  }
  EXPECT_EQ(first.Wait(), 0);
  SwitchToCopy();
  std::vector<std::string> names;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Parent"), ERROR_SUCCESS);
  ASSERT_EQ(key.SubKeyNames(names), ERROR_SUCCESS);
  EXPECT_EQ(names.size(), 60u);
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Rewrite"), ERROR_SUCCESS);
  ASSERT_EQ(key.SubKeyNames(names), ERROR_SUCCESS);
  EXPECT_EQ(names.size(), static_cast<size_t>(kw::testing::kRewriteKeys));
}

}  // namespace
}  // namespace kw
