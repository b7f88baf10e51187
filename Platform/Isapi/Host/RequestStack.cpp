#include "Platform/Isapi/Host/RequestStack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kw::httpd {
namespace {

// AddressSanitizer must be told of each switch between stacks; elsewhere these cost nothing.
void StartSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

void FinishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottom,
                  [[maybe_unused]] std::size_t* size) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#endif
}

}  // namespace

RequestStack::RequestStack(std::size_t stackBytes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  stackBytes_ = (stackBytes + page - 1) / page * page;
  mappingBytes_ = stackBytes_ + page;
  mapping_ = ::mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw std::system_error(errno, std::generic_category(), "request stack");
  }
  // The stack grows down: an overflow meets the guard page instead of other memory.
  if (::mprotect(mapping_, page, PROT_NONE) != 0) {
    const int error = errno;
    ::munmap(mapping_, mappingBytes_);
    throw std::system_error(error, std::generic_category(), "request stack guard");
  }
  stack_ = static_cast<char*>(mapping_) + page;
}

RequestStack::~RequestStack() {
  // Between tasks the stack holds only Main's frame, which owns nothing.
  if (mapping_ != nullptr) ::munmap(mapping_, mappingBytes_);
}

void RequestStack::Run(const std::function<void()>& task) {
  task_ = &task;
  if (!started_) {
    if (::getcontext(&own_) != 0) throw std::system_error(errno, std::generic_category(), "request stack");
    own_.uc_stack.ss_sp = stack_;
    own_.uc_stack.ss_size = stackBytes_;
    own_.uc_link = nullptr;
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&own_, reinterpret_cast<void (*)()>(&RequestStack::Enter), 2, static_cast<unsigned>(self >> 32),
                static_cast<unsigned>(self & 0xFFFFFFFFu));
    started_ = true;
  }
  void* fakeStack = nullptr;
  StartSwitch(&fakeStack, stack_, stackBytes_);
  ::swapcontext(&caller_, &own_);
  FinishSwitch(fakeStack, nullptr, nullptr);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void RequestStack::Enter(unsigned high, unsigned low) {
  const auto self = (static_cast<std::uintptr_t>(high) << 32) | low;
  reinterpret_cast<RequestStack*>(self)->Main();
}

void RequestStack::Main() {
  FinishSwitch(nullptr, &callerBottom_, &callerSize_);
  for (;;) {
    try {
      (*task_)();
    } catch (...) {
      failure_ = std::current_exception();
    }
    SwitchToCaller();
  }
}

void RequestStack::SwitchToCaller() {
  void* fakeStack = nullptr;
  StartSwitch(&fakeStack, callerBottom_, callerSize_);
  ::swapcontext(&own_, &caller_);
  FinishSwitch(fakeStack, &callerBottom_, &callerSize_);
}

}  // namespace kw::httpd
