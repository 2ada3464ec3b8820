/*
 * Allocates, frees and hashes the shared text blocks behind ArcStr. A block is one allocation,
 * header first and text after it, and the last handle to let go frees it; empty texts share a
 * static block that is never counted.
 */
#include "core/arc_str.hpp"

#include <cstdlib>
#include <new>
#include <ostream>

#include "base/fault.hpp"
#include "base/siphash.hpp"
#include "core/debug_text.hpp"

namespace dva {
namespace detail {
namespace {
// The NUL must directly follow the header, where text() looks for it.
struct alignas(ArcStrBlock) EmptyBlock {
  ArcStrBlock head;
  char nul[8];
};
EmptyBlock g_empty{{{kArcStrStatic}, 0}, {0}};

ArcStrBlock* allocate(std::string_view text, std::uint64_t count) {
  if (text.size() > (std::size_t{1} << 48)) stop("capacity overflow");
  // One byte more than the text, for the NUL that data() promises.
  void* mem = std::malloc(sizeof(ArcStrBlock) + text.size() + 1);
  if (mem == nullptr) stop("memory allocation failed");
  auto* b = new (mem) ArcStrBlock{{count}, text.size()};
  std::memcpy(b->text(), text.data(), text.size());
  b->text()[text.size()] = '\0';
  return b;
}
}  // namespace

ArcStrBlock* const kEmptyArcStrBlock = &g_empty.head;

void arc_str_release(ArcStrBlock* b) noexcept {
  if (b->count.fetch_sub(1, std::memory_order_release) == 1) {
    // Pairs with the release decrements, so other threads' use of the block happens before it is
    // destroyed.
    std::atomic_thread_fence(std::memory_order_acquire);
    b->~ArcStrBlock();
    std::free(b);
  }
}

// A count this large cannot come from real handles being alive, but if it
// ever does the block is kept for good rather than freed while in use.
void arc_str_saturated(ArcStrBlock* b) noexcept {
  // With the top two bits set, a few racing increments or decrements cannot clear the static mark.
  b->count.store(kArcStrStatic | (kArcStrStatic >> 1), std::memory_order_relaxed);
}
}  // namespace detail

ArcStr::ArcStr(std::string_view text)
    : b_(text.empty() ? detail::kEmptyArcStrBlock : detail::allocate(text, 1)) {}

void ArcStr::hash_into(SipHasher13& h) const noexcept { h.write_str(as_str()); }

std::uint64_t ArcStr::hash() const noexcept {
  SipHasher13 h;
  hash_into(h);
  return h.finish();
}

std::string ArcStr::debug() const {
  std::string out = "ArcStr(";
  append_debug_quoted(out, as_str());
  out += ')';
  return out;
}

std::ostream& operator<<(std::ostream& os, const ArcStr& s) { return os << s.as_str(); }

}  // namespace dva
