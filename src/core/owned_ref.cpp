#include "core/owned_ref.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/fault.hpp"

namespace dva::owned_ref_detail {

namespace {
constexpr const char* kGuardInUse = "Guard dropped while reference was in use";
}

void stop_dead() { stop("Poisonable pointer is poisoned, reference has been accessed after lifetime end"); }

void end_lending(Cell& cell) {
  if (!cell.lock.try_lock()) {
    // The value is about to go away: refuse every later access even though
    // the view in use cannot be waited for.
    cell.dead.store(true, std::memory_order_relaxed);
    stop(kGuardInUse);
  }
  cell.dead.store(true, std::memory_order_relaxed);
  cell.lock.unlock();
}

void end_lending_unwinding(Cell& cell) noexcept {
  if (!cell.lock.try_lock()) {
    std::fprintf(stderr, "%s\n", kGuardInUse);
    std::abort();
  }
  cell.dead.store(true, std::memory_order_relaxed);
  cell.lock.unlock();
}

}  // namespace dva::owned_ref_detail
