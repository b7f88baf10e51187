/*
 * Runs tasks one at a time on a single pthread. Run lends it a pointer to the task, releases
 * start_ and blocks on finished_, so the caller's task outlives its use. These semaphores also
 * order access to the plain fields task_, failure_ and stop_.
 */
#include "Platform/Isapi/Host/RequestThread.h"

#include <system_error>
#include <utility>

namespace kw::httpd {

RequestThread::RequestThread(std::size_t stackBytes) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stackBytes);
  if (error == 0) error = pthread_create(&thread_, &attributes, &RequestThread::Main, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "request thread");
}

RequestThread::~RequestThread() {
  // Set before the release, so that Main sees it once woken and leaves its loop instead of calling
  // task_.
  stop_ = true;
  start_.release();
  pthread_join(thread_, nullptr);
}

void RequestThread::Run(const std::function<void()>& task) {
  task_ = &task;
  start_.release();
  finished_.acquire();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void* RequestThread::Main(void* self) {
  auto& thread = *static_cast<RequestThread*>(self);
  for (;;) {
    thread.start_.acquire();
    if (thread.stop_) break;
    try {
      (*thread.task_)();
    } catch (...) {
      thread.failure_ = std::current_exception();
    }
    thread.finished_.release();
  }
  return nullptr;
}

}  // namespace kw::httpd
