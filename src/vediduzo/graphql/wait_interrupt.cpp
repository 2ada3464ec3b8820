#include "vediduzo/graphql/wait_interrupt.hpp"

#include <atomic>

namespace dva::vediduzo {
namespace {
std::atomic<InterruptProbe> g_probe{nullptr};
}  // namespace

void set_interrupt_probe(InterruptProbe probe) noexcept { g_probe.store(probe, std::memory_order_release); }

bool interrupt_requested() {
  const InterruptProbe probe = g_probe.load(std::memory_order_acquire);
  return probe != nullptr && probe();
}

}  // namespace dva::vediduzo
