#include "python/stack_room.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "base/fault.hpp"

namespace dva::py::detail {
namespace {

// The lowest address of the thread's own stack (0 until first asked; the
// thread's bounds do not move while it lives).
thread_local std::uintptr_t stack_floor = 0;
// Set while the thread runs on its spare stack.
thread_local bool on_spare_stack = false;

std::uintptr_t thread_stack_floor() {
  if (stack_floor == 0) {
    pthread_attr_t attr;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) stop("Cannot read the thread's stack bounds");
    const int got = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (got != 0) stop("Cannot read the thread's stack bounds");
    // 1: a floor of 0 (never met) still counts as read.
    stack_floor = reinterpret_cast<std::uintptr_t>(low) | 1;
  }
  return stack_floor;
}

// The spare stack, below a page that faults on touch so that running off its
// end stops the process rather than writing over what lies beneath.
class SpareStack {
 public:
  ~SpareStack() {
    if (base_ != nullptr) munmap(base_, guard() + kSpareStackSize);
  }
  char* top() {
    if (base_ == nullptr) {
      void* room = mmap(nullptr, guard() + kSpareStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
      if (room == MAP_FAILED) throw std::bad_alloc();
      if (mprotect(room, guard(), PROT_NONE) != 0) {
        munmap(room, guard() + kSpareStackSize);
        throw std::bad_alloc();
      }
      base_ = static_cast<char*>(room);
    }
    return base_ + guard();
  }

 private:
  static std::size_t guard() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  char* base_ = nullptr;
};

thread_local SpareStack spare;

struct Switch {
  void (*job)(void*) noexcept;
  void* arg;
  ucontext_t back;
};
thread_local Switch* current_switch = nullptr;

void spare_stack_entry() {
  Switch& s = *current_switch;
  s.job(s.arg);
  // Returning goes to uc_link: the caller's context.
}

}  // namespace

bool short_of_stack_room() noexcept {
  if (on_spare_stack) return false;
  char here;
  const auto sp = reinterpret_cast<std::uintptr_t>(&here);
  std::uintptr_t floor = 0;
  try {
    floor = thread_stack_floor();
  } catch (...) {
    return false;
  }
  return sp < floor || sp - floor < kStackRoomWanted;
}

void run_on_spare_stack(void (*job)(void*) noexcept, void* arg) {
  Switch s{job, arg, {}};
  ucontext_t there;
  if (getcontext(&there) != 0) stop("Cannot switch to a spare stack");
  there.uc_stack.ss_sp = spare.top();
  there.uc_stack.ss_size = kSpareStackSize;
  there.uc_link = &s.back;
  makecontext(&there, spare_stack_entry, 0);
  Switch* const outer = current_switch;
  current_switch = &s;
  on_spare_stack = true;
  const int swapped = swapcontext(&s.back, &there);
  on_spare_stack = false;
  current_switch = outer;
  if (swapped != 0) stop("Cannot switch to a spare stack");
}

}  // namespace dva::py::detail
