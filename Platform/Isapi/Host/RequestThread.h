// A thread with a full-size stack that runs the extension for one civetweb worker.
//
// civetweb starts its worker threads with 100 KiB stacks, too small for extension code and the
// libraries it calls (image codecs, PDF, downloads), above all in sanitizer builds. Each worker
// therefore owns one RequestThread and hands it each request; the worker waits meanwhile, so the
// connection is used by one thread at a time.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <semaphore>

namespace kw::httpd {

class RequestThread {
 public:
  static constexpr std::size_t kStackBytes = 8 * 1024 * 1024;

  // Starts the thread; throws std::system_error when it cannot be started.
  explicit RequestThread(std::size_t stackBytes = kStackBytes);
  RequestThread(const RequestThread&) = delete;
  RequestThread& operator=(const RequestThread&) = delete;
  // Stops and joins the thread.
  ~RequestThread();

  // Runs `task` on this thread and returns when it has finished; an exception of the task is
  // thrown again here.
  void Run(const std::function<void()>& task);

 private:
  static void* Main(void* self);

  pthread_t thread_{};
  std::binary_semaphore start_{0};
  std::binary_semaphore finished_{0};
  const std::function<void()>* task_ = nullptr;
  std::exception_ptr failure_;
  bool stop_ = false;
};

}  // namespace kw::httpd
