/*
 * Feeds a reader damaged copies of a file and demands a clean E_FAIL or a complete load, nothing
 * in between. Each copy goes through Load with a new filter and a new data object, so no state
 * carries over from one copy to the next. Outcome then folds the open and load results into one.
 */
#include "Interfaces/testing/MalformedInput.h"

#include <gtest/gtest.h>

#include <random>

#include "Interfaces/testing/FakeEngine.h"

namespace kw::testing {

namespace {

OpenedDocument Load(const FilterMaker& newFilter, const std::vector<BYTE>& file, const std::string& storageName) {
  return OpenAndLoad(newFilter(), FakeDataObject::FromBytes(file, storageName));
}

// A failed open decides the outcome; the node's result counts only after a successful one.
HRESULT Outcome(const OpenedDocument& opened) {
  return FAILED(opened.openResult) ? opened.openResult : opened.nodeResult;
}

}  // namespace

void ExpectTruncationsFail(const FilterMaker& newFilter, const std::vector<BYTE>& whole, bool endMarkOptional,
                           const std::string& storageName) {
  const OpenedDocument loaded = Load(newFilter, whole, storageName);
  ASSERT_EQ(Outcome(loaded), S_OK);
  const RgbImage image = loaded.PageBlock<FakeRasterBlock>()->Image();
  // Cuts run from the empty file up to one byte short, each loaded from the start, so the time
  // grows with the square of the file's size: keep `whole` small.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const OpenedDocument opened = Load(newFilter, std::vector<BYTE>(whole.begin(), whole.begin() + size), storageName);
    if (endMarkOptional && Outcome(opened) == S_OK) {
      EXPECT_EQ(FirstDifference(image, opened.PageBlock<FakeRasterBlock>()->Image()), "")
          << "cut to " << size << " of " << whole.size();
      continue;
    }
    EXPECT_EQ(Outcome(opened), E_FAIL) << "cut to " << size << " of " << whole.size();
    // A failed load may have no block at all; if there is one, it must not have been ended, or a
    // partial picture would pass for a finished one.
    if (const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>()) {
      EXPECT_EQ(block->endObjectCalls, 0);
    }
  }
}

namespace {

// Copies of `original` with one to four bytes changed, the same ones on every run, each opened
// and loaded by a new filter.
template <class Check>
void ForEachMutation(const FilterMaker& newFilter, const std::vector<BYTE>& original, int rounds,
                     const std::string& storageName, Check check) {
  // The standard fixes the numbers mt19937 gives for a seed, so a reported round can be repeated
  // anywhere.
  std::mt19937 random(20240611);
  for (int round = 0; round < rounds; ++round) {
    std::vector<BYTE> file = original;
    const int changes = 1 + int(random() % 4);
    // `original` must not be empty, as its size is the divisor. The same position may be drawn
    // twice. C++17 draws the new byte before the position, so splitting this statement the other
    // way round would change every copy.
    for (int i = 0; i < changes; ++i) file[random() % file.size()] = BYTE(random());
    const OpenedDocument opened = Load(newFilter, file, storageName);
    const HRESULT hr = Outcome(opened);
    if (FAILED(hr)) {
      EXPECT_EQ(hr, E_FAIL) << "round " << round;
      continue;
    }
    check(opened, round);
  }
}

}  // namespace

void ExpectMutationsLoadOrFail(const FilterMaker& newFilter, const std::vector<BYTE>& original, int rounds,
                               bool everyLineGiven, const std::string& storageName) {
  ForEachMutation(newFilter, original, rounds, storageName, [&](const OpenedDocument& opened, int round) {
    const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
    // ASSERT leaves only this lambda; the remaining rounds still run.
    ASSERT_NE(block, nullptr);
    if (everyLineGiven) {
      EXPECT_TRUE(block->EveryLineGiven());
    }
    EXPECT_EQ(block->badRows, 0) << "round " << round;
    EXPECT_EQ(block->endObjectCalls, 1);
  });
}

void ExpectVectorMutationsLoadOrFail(const FilterMaker& newFilter, const std::vector<BYTE>& original, int rounds) {
  ForEachMutation(newFilter, original, rounds, {}, [](const OpenedDocument& opened, int round) {
    const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->calls.back(), "EndObject") << "round " << round;
  });
}

}  // namespace kw::testing
