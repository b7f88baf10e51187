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

#if defined(__x86_64__)
// The switch between the two stacks: the callee-saved registers and the floating-point control
// words pushed on the stack left, the stack pointer kept in `*from`, and the same popped from the
// stack at `to`. A new stack starts with such a frame whose return address is the entry below, with
// the function to call in r13 and its argument in r12.
extern "C" void kw_request_stack_switch(void** from, void* to);
extern "C" void kw_request_stack_entry();
asm(R"(
  .pushsection .text
  .p2align 4
  .type kw_request_stack_switch, @function
kw_request_stack_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size kw_request_stack_switch, .-kw_request_stack_switch

  .p2align 4
  .type kw_request_stack_entry, @function
kw_request_stack_entry:
  movq %r12, %rdi
  callq *%r13
  ud2
  .size kw_request_stack_entry, .-kw_request_stack_entry
  .popsection
)");

namespace {

// The first frame of a new stack below `top`, as kw_request_stack_switch leaves one: the caller's
// floating-point control words, the registers (r13 the function, r12 its argument) and the entry.
void* FirstFrame(void* top, void (*function)(RequestStack*), RequestStack* argument) {
  auto* frame = reinterpret_cast<std::uint64_t*>((reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t{15}) - 80);
  std::uint32_t mxcsr = 0;
  std::uint16_t x87 = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(x87));
  frame[0] = mxcsr | (std::uint64_t{x87} << 32);
  frame[1] = 0;                                             // r15
  frame[2] = 0;                                             // r14
  frame[3] = reinterpret_cast<std::uint64_t>(function);     // r13
  frame[4] = reinterpret_cast<std::uint64_t>(argument);     // r12
  frame[5] = 0;                                             // rbx
  frame[6] = 0;                                             // rbp
  frame[7] = reinterpret_cast<std::uint64_t>(&kw_request_stack_entry);
  return frame;
}

}  // namespace
#endif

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
    Prepare();
    started_ = true;
  }
  void* fakeStack = nullptr;
  StartSwitch(&fakeStack, stack_, stackBytes_);
#if defined(__x86_64__)
  kw_request_stack_switch(&caller_, own_);
#else
  ::swapcontext(&caller_, &own_);
#endif
  FinishSwitch(fakeStack, nullptr, nullptr);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void RequestStack::SwitchToCaller() {
  void* fakeStack = nullptr;
  StartSwitch(&fakeStack, callerBottom_, callerSize_);
#if defined(__x86_64__)
  kw_request_stack_switch(&own_, caller_);
#else
  ::swapcontext(&own_, &caller_);
#endif
  FinishSwitch(fakeStack, &callerBottom_, &callerSize_);
}

#if defined(__x86_64__)
void RequestStack::Prepare() { own_ = FirstFrame(static_cast<char*>(stack_) + stackBytes_, &RequestStack::Enter, this); }

void RequestStack::Enter(RequestStack* self) { self->Main(); }
#else
void RequestStack::Prepare() {
  if (::getcontext(&own_) != 0) throw std::system_error(errno, std::generic_category(), "request stack");
  own_.uc_stack.ss_sp = stack_;
  own_.uc_stack.ss_size = stackBytes_;
  own_.uc_link = nullptr;
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  makecontext(&own_, reinterpret_cast<void (*)()>(&RequestStack::Enter), 2, static_cast<unsigned>(self >> 32),
              static_cast<unsigned>(self & 0xFFFFFFFFu));
}

void RequestStack::Enter(unsigned high, unsigned low) {
  const auto self = (static_cast<std::uintptr_t>(high) << 32) | low;
  reinterpret_cast<RequestStack*>(self)->Main();
}
#endif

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

}  // namespace kw::httpd
