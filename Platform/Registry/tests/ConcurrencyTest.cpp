#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Registry/Hive.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/tests/ChildProcess.h"
#include "Platform/Registry/tests/RegistryTestShared.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/tests/WaitUntil.h"

namespace kw {
namespace {

using kw::testing::ChildProcess;
using Registry = kw::testing::TempRegistry;

// The round that the last whole write of the helper's keys made (0 before its first).
DWORD LastRound() {
  RegKey key;
  DWORD round = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, "Rewrite\\Key0") == ERROR_SUCCESS) key.QueryDword("Round", round);
  return round;
}

// The round every rewritten key shows; fails the test when they disagree.
void ExpectOneRound(const registry::KeyNode& root, std::set<DWORD>& rounds) {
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
  rounds.insert(round);
}

// The writer pauses half-way until the test has seen that round, so the reads are known to
// overlap its run however the machine schedules the two processes.
TEST_F(Registry, ReadersInOtherProcessesSeeOnlyWholeWrites) {
  constexpr int kRounds = 150, kPause = 75;
  const std::string resume = (root_ / "resume").string();
  ChildProcess writer({KW_REGISTRY_TEST_HELPER, "rewrite", std::to_string(kRounds), std::to_string(kPause), resume});
  ASSERT_TRUE(writer.Running());
  std::set<DWORD> rounds;
  bool ended = false;
  while (!ended) {
    ended = writer.Ended();  // one more pass after the writer's end sees its last round
    std::string text = HiveText("HKEY_LOCAL_MACHINE");
    if (!text.empty()) {
      registry::KeyNode root;
      std::string error;
      ASSERT_TRUE(registry::ParseHive("HKEY_LOCAL_MACHINE", text, root, error)) << error;
      ExpectOneRound(root, rounds);
      if (rounds.count(kPause) != 0) std::ofstream{resume};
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
  EXPECT_EQ(rounds.count(kPause), 1u) << "no read met the writer in the middle of its run";
  RecordProperty("rounds_seen", static_cast<int>(rounds.size()));
}

// Threads reading at once while another process rewrites the hive, which makes each of them
// reload it in turn: every read sees one whole write, and none reads a hive being replaced. The
// writer pauses half-way until every thread has read that round, so all of them are known to be
// reading while it writes the rest.
TEST_F(Registry, ThreadsReadWhileTheHiveIsReloaded) {
  constexpr int kThreads = 4;
  constexpr DWORD kPause = 50;
  const std::string resume = (root_ / "resume").string();
  ChildProcess writer({KW_REGISTRY_TEST_HELPER, "rewrite", "100", std::to_string(kPause), resume});
  ASSERT_TRUE(writer.Running());
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::atomic<int> reads = 0;
  std::atomic<int> metThePause = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&] {
      bool metIt = false;
      for (bool readOnce = false; !done || !readOnce;) {
        RegKey key;
        std::string data;
        if (key.Open(HKEY_LOCAL_MACHINE, "Rewrite") != ERROR_SUCCESS || key.QueryString("Data", data) != ERROR_SUCCESS)
          continue;
        readOnce = true;
        if (data.size() != kw::testing::RewriteData(0).size() || data.find_first_not_of(data[0]) != std::string::npos)
          ++torn;
        ++reads;
        if (!metIt && LastRound() == kPause) {
          metIt = true;
          ++metThePause;
        }
      }
    });
  }
  EXPECT_TRUE(kw::testing::WaitUntil([&] { return metThePause == kThreads || writer.Ended(); }));
  std::ofstream{resume};
  EXPECT_EQ(writer.Wait(), 0);
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(metThePause, kThreads);
  DWORD last = 0;
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Rewrite\\Key0"), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryDword("Round", last), ERROR_SUCCESS);
  EXPECT_EQ(last, 100u);
}

// Two processes writing at once lose nothing: each change is made on the other's latest state.
// The other writer pauses half-way until half of this test's keys are written, so the two are
// known to take turns: its later rounds are made on a hive holding keys of ours, and ours on one
// holding its earlier rounds.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  const std::string resume = (root_ / "resume").string();
  ChildProcess first({KW_REGISTRY_TEST_HELPER, "rewrite", "60", "30", resume});
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return LastRound() == 30 || first.Ended(); }));
  RegKey key;
  for (int i = 0; i < 60; ++i) {
    if (i == 30) std::ofstream{resume};
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Parent\\Own" + std::to_string(i)), ERROR_SUCCESS);
  }
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(LastRound(), 60u);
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
