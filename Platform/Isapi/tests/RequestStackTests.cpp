#include "Platform/Isapi/Host/RequestStack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cfenv>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace kw::httpd {
namespace {

// Sums a deep chain of frames, each with a buffer the compiler cannot drop.
unsigned Deep(unsigned depth) {
  volatile char buffer[1024];
  std::memset(const_cast<char*>(buffer), static_cast<int>(depth & 0x7F), sizeof buffer);
  return depth == 0 ? 0 : buffer[depth % sizeof buffer] + Deep(depth - 1);
}

// Runs `body` on a thread with a stack as small as civetweb gives its workers.
void OnSmallThread(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  auto start = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Tasks run one after another on one stack, on the calling thread, with far more stack than the
// thread has: each sees the values of the caller's frame, their exceptions come back to Run, and
// the stack serves tasks after a failure.
TEST(RequestStackTest, RunsTasksOnItsOwnStackAndGivesBackTheirFailures) {
  constexpr unsigned kDepth = 2000;  // about 2 MiB of frames
  unsigned deepSum = 0;
  for (unsigned depth = 1; depth <= kDepth; ++depth) deepSum += depth & 0x7F;
  std::string failures;
  unsigned sum = 0;
  OnSmallThread([&] {
    RequestStack stack;
    const pthread_t caller = pthread_self();
    for (unsigned round = 1; round <= 50; ++round) {
      unsigned seen = 0;
      stack.Run([&] {
        if (!pthread_equal(pthread_self(), caller)) failures += "another thread;";
        if (Deep(kDepth) != deepSum) failures += "deep frames;";
        seen = round * 3;
      });
      if (seen != round * 3) failures += "round " + std::to_string(round) + ";";
      sum += seen;
      try {
        stack.Run([round] {
          if (round % 2 == 0) throw std::runtime_error("task failed");
        });
        if (round % 2 == 0) failures += "no exception;";
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "task failed") failures += "other exception;";
      }
    }
  });
  EXPECT_EQ(failures, "");
  EXPECT_EQ(sum, 3u * 50 * 51 / 2);
}

// A task's rounding mode is its own: the caller's is the same after the switch back, and the
// task's stays for its next run.
TEST(RequestStackTest, KeepsEachSidesRoundingMode) {
  RequestStack stack;
  const int before = std::fegetround();
  int inside = -1;
  stack.Run([&] {
    std::fesetround(FE_UPWARD);
    inside = std::fegetround();
  });
  EXPECT_EQ(inside, FE_UPWARD);
  EXPECT_EQ(std::fegetround(), before);
  stack.Run([&] { inside = std::fegetround(); });
  EXPECT_EQ(inside, FE_UPWARD);
  EXPECT_EQ(std::fegetround(), before);
}

}  // namespace
}  // namespace kw::httpd
