// How the waits of data access learn that their caller wants the call ended.
// The Python module installs a probe that takes a pending Ctrl-C on the
// interpreter's main thread (and keeps it to raise once the call has
// returned). A thread that waits for data asks interrupt_requested() a few
// times a second and ends its wait with kInterrupted:
// - on the caller's own thread the probe answers, and an interrupt it
//   reports is remembered as taken;
// - on a runtime worker (an engine fetch the caller waits for) the probe
//   cannot answer, but the taken interrupt ends the worker's wait too, so the
//   caller's join returns soon after the signal.
// The taken interrupt is forgotten when it is handed to the caller
// (interrupt_handed_over). Without a probe (the C++ tests) nothing
// interrupts. A wait for something the call can give up (a pooled
// connection, an opening) ends at the interrupt
// (wait_until_asking_for_interrupts); a wait for a task that may refer to
// the waiter's data waits on for it (wait_asking_for_interrupts).
//
// While a wait blocks (in poll, or on a condition), its thread's host may let
// go of what it holds, so that the host's other threads run meanwhile: the
// Python module lets go of the interpreter lock where the waiting thread
// holds it (BlockingHooks, WhileBlocked).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <type_traits>

namespace dva::clock {

inline constexpr std::string_view kInterrupted = "interrupted";

// How often a wait wakes to ask.
inline constexpr std::chrono::milliseconds kInterruptWake{50};

// Called on a waiting thread; true when the call is to end. It must answer
// false, and touch nothing, on a thread it cannot answer for.
using InterruptProbe = bool (*)();

// Installs the probe for the process (nullptr removes it).
void set_interrupt_probe(InterruptProbe probe) noexcept;

// True when an interrupt was taken and not yet handed over, or the probe
// reports one now (it is then taken).
bool interrupt_requested();

// The taken interrupt has reached the caller: waits go on undisturbed.
void interrupt_handed_over() noexcept;

// For the scope, the calling thread's waits end only at what the probe
// reports for this thread, not at an interrupt taken on another: a caller of
// its own (a second Python thread) whose call Ctrl-C does not concern.
class OwnInterruptsOnly {
 public:
  OwnInterruptsOnly() noexcept;
  ~OwnInterruptsOnly();
  OwnInterruptsOnly(const OwnInterruptsOnly&) = delete;
  OwnInterruptsOnly& operator=(const OwnInterruptsOnly&) = delete;

 private:
  bool outer_;
};

// What a waiting thread's host lets go of while the wait blocks. `let_go`
// answers whether it let go of anything; `take_back` is then called on the
// same thread once the blocking call has returned.
struct BlockingHooks {
  bool (*let_go)();
  void (*take_back)();
};

// Installs the hooks for the process (nullptr removes them); they must stay
// alive while installed. Without hooks (the C++ tests) nothing is let go.
void set_blocking_hooks(const BlockingHooks* hooks) noexcept;

// The scope of one blocking call of a wait: the host lets go for its length.
// The scope touches nothing of the host's, and holds no lock that a thread of
// the host may wait for while holding what was let go (a data mutex): taking
// it back would then wait on that thread, and that thread on the lock. It may
// ask interrupt_requested(): the probe takes back what it needs to answer.
class WhileBlocked {
 public:
  WhileBlocked() noexcept;
  ~WhileBlocked();
  WhileBlocked(const WhileBlocked&) = delete;
  WhileBlocked& operator=(const WhileBlocked&) = delete;

 private:
  // The hooks that let go, or nullptr.
  const BlockingHooks* hooks_;
};

namespace detail {

// Runs `wait` (a loop on a condition, under `lock`) inside WhileBlocked, with
// `lock` released while the host lets go and takes back, and held again when
// it returns (not when `wait` throws).
template <class Wait>
auto while_blocked_on(std::unique_lock<std::mutex>& lock, Wait wait) {
  const auto blocked = [&] {
    const WhileBlocked scope;
    struct Release {
      std::unique_lock<std::mutex>& lock;
      ~Release() {
        if (lock.owns_lock()) lock.unlock();
      }
    } release{lock};
    lock.lock();
    return wait();
  };
  lock.unlock();
  if constexpr (std::is_void_v<decltype(wait())>) {
    blocked();
    lock.lock();
  } else {
    auto out = blocked();
    lock.lock();
    return out;
  }
}

}  // namespace detail

// Waits on `cv` until `done()` holds, asking interrupt_requested() every
// kInterruptWake with the lock released (the probe may run signal handlers).
// It still waits for `done()` after an interrupt: what it waits for may
// refer to the waiter's data, and is itself ended by the taken interrupt.
// The host lets go while it waits (WhileBlocked); `done()` already holding, it
// returns at once.
template <class Done>
void wait_asking_for_interrupts(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done done) {
  while (!done()) {
    detail::while_blocked_on(lock, [&] {
      while (!cv.wait_for(lock, kInterruptWake, done)) {
        lock.unlock();
        (void)interrupt_requested();
        lock.lock();
      }
    });
  }
}

// How a bounded wait ended.
enum class WaitEnd : std::uint8_t { Done, TimedOut, Interrupted };

// Waits on `cv` until `done()` holds or `deadline` passes, asking
// interrupt_requested() every kInterruptWake with the lock released. An
// interrupt ends the wait at once: the waiter gives up what it waited for.
// The host lets go while it waits (WhileBlocked).
template <class Done>
WaitEnd wait_until_asking_for_interrupts(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                         std::chrono::steady_clock::time_point deadline, Done done) {
  while (!done()) {
    const WaitEnd end = detail::while_blocked_on(lock, [&] {
      while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return WaitEnd::TimedOut;
        if (cv.wait_until(lock, std::min(deadline, now + kInterruptWake), done)) return WaitEnd::Done;
        lock.unlock();
        const bool interrupted = interrupt_requested();
        lock.lock();
        if (interrupted) return WaitEnd::Interrupted;
      }
      return WaitEnd::Done;
    });
    // What it waited for may have come while the host took back its lock.
    if (end != WaitEnd::Done && !done()) return end;
  }
  return WaitEnd::Done;
}

}  // namespace dva::clock
