// Ctrl-C for the tests of waits: an interrupt probe that answers yes, on any
// thread, from a set moment on. The scope removes it, and forgets an
// interrupt taken meanwhile, when it ends.
#pragma once

#include <atomic>
#include <chrono>

#include "clock/interrupt.hpp"

namespace dva::test_support {

class ScheduledInterrupt {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ScheduledInterrupt(std::chrono::milliseconds after) {
    arm(after);
    clock::set_interrupt_probe(&probe);
  }
  ~ScheduledInterrupt() {
    clock::set_interrupt_probe(nullptr);
    clock::interrupt_handed_over();
  }
  ScheduledInterrupt(const ScheduledInterrupt&) = delete;
  ScheduledInterrupt& operator=(const ScheduledInterrupt&) = delete;

  // Interrupts `after` from now, a taken interrupt forgotten.
  void arm(std::chrono::milliseconds after) {
    at().store(Clock::now() + after);
    clock::interrupt_handed_over();
  }

 private:
  static std::atomic<Clock::time_point>& at() {
    static std::atomic<Clock::time_point> moment{Clock::time_point::max()};
    return moment;
  }
  static bool probe() { return Clock::now() >= at().load(); }
};

}  // namespace dva::test_support
