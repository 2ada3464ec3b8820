/*
 * Holds the process-wide probe, taken-interrupt flag and blocking hooks, all atomics, plus a
 * per-thread switch that makes interrupt_requested() ignore the shared flag.
 */
#include "clock/interrupt.hpp"

#include <atomic>

namespace dva::clock {
namespace {
std::atomic<InterruptProbe> g_probe{nullptr};
std::atomic<bool> g_taken{false};
std::atomic<const BlockingHooks*> g_blocking_hooks{nullptr};
thread_local bool t_own_only = false;
}  // namespace

void set_interrupt_probe(InterruptProbe probe) noexcept { g_probe.store(probe, std::memory_order_release); }

bool interrupt_requested() {
  const InterruptProbe probe = g_probe.load(std::memory_order_acquire);
  // Neither reads nor sets the shared flag, so an interrupt reported here does not end other
  // threads' waits.
  if (t_own_only) return probe != nullptr && probe();
  if (g_taken.load(std::memory_order_acquire)) return true;
  if (probe == nullptr || !probe()) return false;
  g_taken.store(true, std::memory_order_release);
  return true;
}

void interrupt_handed_over() noexcept { g_taken.store(false, std::memory_order_release); }

void set_blocking_hooks(const BlockingHooks* hooks) noexcept {
  g_blocking_hooks.store(hooks, std::memory_order_release);
}

WhileBlocked::WhileBlocked() noexcept : hooks_(g_blocking_hooks.load(std::memory_order_acquire)) {
  // Forgetting the hooks when nothing was let go keeps the destructor from calling take_back
  // without a matching let_go.
  if (hooks_ != nullptr && !hooks_->let_go()) hooks_ = nullptr;
}

WhileBlocked::~WhileBlocked() {
  if (hooks_ != nullptr) hooks_->take_back();
}

// Saving the previous value lets scopes nest.
OwnInterruptsOnly::OwnInterruptsOnly() noexcept : outer_(t_own_only) { t_own_only = true; }

OwnInterruptsOnly::~OwnInterruptsOnly() { t_own_only = outer_; }

}  // namespace dva::clock
