#include "clock/interrupt.hpp"

#include <atomic>

namespace dva::clock {
namespace {
std::atomic<InterruptProbe> g_probe{nullptr};
std::atomic<bool> g_taken{false};
}  // namespace

void set_interrupt_probe(InterruptProbe probe) noexcept { g_probe.store(probe, std::memory_order_release); }

bool interrupt_requested() {
  if (g_taken.load(std::memory_order_acquire)) return true;
  const InterruptProbe probe = g_probe.load(std::memory_order_acquire);
  if (probe == nullptr || !probe()) return false;
  g_taken.store(true, std::memory_order_release);
  return true;
}

void interrupt_handed_over() noexcept { g_taken.store(false, std::memory_order_release); }

}  // namespace dva::clock
