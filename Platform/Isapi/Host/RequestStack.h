// A full-size stack on which a civetweb worker runs the extension for each request.
//
// civetweb starts its worker threads with 100 KiB stacks, too small for extension code and the
// libraries it calls (image codecs, PDF, downloads), above all in sanitizer builds. Each worker
// therefore owns one RequestStack, and its thread switches onto that stack for each request and
// back when the request is done: the request runs on the worker's own thread, without the two
// thread switches that handing it to a thread of its own would cost.
#pragma once

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

#include <cstddef>
#include <exception>
#include <functional>

namespace kw::httpd {

class RequestStack {
 public:
  static constexpr std::size_t kStackBytes = 8 * 1024 * 1024;

  // Maps the stack (with a guard page below it); throws std::system_error when it cannot.
  explicit RequestStack(std::size_t stackBytes = kStackBytes);
  RequestStack(const RequestStack&) = delete;
  RequestStack& operator=(const RequestStack&) = delete;
  // Unmaps the stack; it must not be running a task.
  ~RequestStack();

  // Runs `task` on the stack, on the calling thread, and returns when it has finished; an
  // exception of the task is thrown again here. The same thread calls Run every time.
  void Run(const std::function<void()>& task);

 private:
  // Makes the stack's first frame, which runs Main.
  void Prepare();
#if defined(__x86_64__)
  [[noreturn]] static void Enter(RequestStack* self);
#else
  static void Enter(unsigned high, unsigned low);
#endif
  [[noreturn]] void Main();
  // Switches from the task's stack back to the caller's.
  void SwitchToCaller();

  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  void* stack_ = nullptr;  // the usable part above the guard page
  std::size_t stackBytes_ = 0;
  bool started_ = false;
#if defined(__x86_64__)
  // Each side's stack pointer while the other runs. The switch keeps the signal mask as it is:
  // the thread's, the same on both sides (swapcontext would ask the kernel for it on every switch).
  void* caller_ = nullptr;
  void* own_ = nullptr;
#else
  ucontext_t caller_{};
  ucontext_t own_{};
#endif
  const std::function<void()>* task_ = nullptr;
  std::exception_ptr failure_;
  // The caller's stack, for AddressSanitizer's bookkeeping of the switches.
  const void* callerBottom_ = nullptr;
  std::size_t callerSize_ = 0;
};

}  // namespace kw::httpd
