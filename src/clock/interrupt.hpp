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
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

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

// Waits on `cv` until `done()` holds, asking interrupt_requested() every
// kInterruptWake with the lock released (the probe may run signal handlers).
// It still waits for `done()` after an interrupt: what it waits for may
// refer to the waiter's data, and is itself ended by the taken interrupt.
template <class Done>
void wait_asking_for_interrupts(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done done) {
  while (!cv.wait_for(lock, kInterruptWake, done)) {
    lock.unlock();
    (void)interrupt_requested();
    lock.lock();
  }
}

// How a bounded wait ended.
enum class WaitEnd : std::uint8_t { Done, TimedOut, Interrupted };

// Waits on `cv` until `done()` holds or `deadline` passes, asking
// interrupt_requested() every kInterruptWake with the lock released. An
// interrupt ends the wait at once: the waiter gives up what it waited for.
template <class Done>
WaitEnd wait_until_asking_for_interrupts(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                         std::chrono::steady_clock::time_point deadline, Done done) {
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
}

}  // namespace dva::clock
