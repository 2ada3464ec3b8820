// Room on the machine stack for a call from Python. A Python thread may be
// started with as little as 32 KiB of stack (`threading.stack_size(32768)`),
// too little for building a simulator, loading a saved state or parsing a
// condition, whose readers and checkers take a few hundred bytes to a few
// KiB per level of what they read. A call that finds less than
// kStackRoomWanted left below it runs on a stack of its own instead: one per
// thread, of kSpareStackSize bytes (the size of a main thread's stack, so
// that such a thread reads, and refuses, what the main thread does), mapped
// on first need and let go when the thread ends. Threads of ordinary size
// never switch. The switch keeps the thread: the interpreter lock, the
// thread's state and every thread-local value stay as they are, so the work
// may call into Python as it would have.
#pragma once

#include <cxxabi.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace dva::py {

// Parks a thread the finalising interpreter ends (interrupts.hpp).
[[noreturn]] void park_thread() noexcept;

inline constexpr std::size_t kStackRoomWanted = std::size_t{1} << 20;
inline constexpr std::size_t kSpareStackSize = std::size_t{8} << 20;

namespace detail {
// Whether the thread's stack has less than kStackRoomWanted left below the
// caller (never on the spare stack itself).
bool short_of_stack_room() noexcept;
// Runs job(arg) on the thread's spare stack and returns when it has. job
// must not throw.
void run_on_spare_stack(void (*job)(void*) noexcept, void* arg);
}  // namespace detail

// f() where there is room for it: in place, or on the thread's spare stack
// with its result or exception carried back.
template <class F>
auto with_stack_room(F&& f) -> decltype(std::forward<F>(f)()) {
  using R = decltype(std::forward<F>(f)());
  if (!detail::short_of_stack_room()) return std::forward<F>(f)();
  struct Job {
    std::remove_reference_t<F>* f;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::exception_ptr failure;
    static void run(void* self) noexcept {
      Job& j = *static_cast<Job*>(self);
      try {
        if constexpr (std::is_void_v<R>)
          std::forward<F>(*j.f)();
        else
          j.result.emplace(std::forward<F>(*j.f)());
      } catch (abi::__forced_unwind&) {
        // The thread's own stack is not this one: it cannot unwind there.
        park_thread();
      } catch (...) {
        j.failure = std::current_exception();
      }
    }
  };
  Job job{&f, {}, {}};
  detail::run_on_spare_stack(&Job::run, &job);
  if (job.failure) std::rethrow_exception(job.failure);
  if constexpr (!std::is_void_v<R>) return R(std::move(*job.result));
}

}  // namespace dva::py
