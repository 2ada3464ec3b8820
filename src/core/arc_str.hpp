// ArcStr: an immutable, reference-counted text. A copy shares the text block
// (one atomic increment, none for static strings); equality looks at the
// block identity before it looks at the bytes.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace dva {

class SipHasher13;

namespace detail {
struct ArcStrBlock {
  // Counts with the top bit set belong to static blocks and are never changed.
  std::atomic<std::uint64_t> count;
  std::size_t size;
  char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
  const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};
inline constexpr std::uint64_t kArcStrStatic = std::uint64_t{1} << 63;
extern ArcStrBlock* const kEmptyArcStrBlock;
void arc_str_release(ArcStrBlock* b) noexcept;
void arc_str_saturated(ArcStrBlock* b) noexcept;
}  // namespace detail

class ArcStr {
 public:
  // The empty text: the one static empty block, nothing allocated.
  ArcStr() noexcept : b_(detail::kEmptyArcStrBlock) {}
  // Copies the bytes into a new block (the empty text gives the static block).
  explicit ArcStr(std::string_view text);
  explicit ArcStr(const char* text) : ArcStr(std::string_view(text)) {}
  explicit ArcStr(const std::string& text) : ArcStr(std::string_view(text)) {}

  ArcStr(const ArcStr& o) noexcept : b_(o.b_) { retain(); }
  ArcStr(ArcStr&& o) noexcept : b_(o.b_) { o.b_ = detail::kEmptyArcStrBlock; }
  ArcStr& operator=(const ArcStr& o) noexcept {
    // A text kept again where it is held already (a memo refreshed with the
    // same symbol) costs no count.
    if (b_ == o.b_) return *this;
    ArcStr tmp(o);
    swap(tmp);
    return *this;
  }
  ArcStr& operator=(ArcStr&& o) noexcept {
    ArcStr tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ~ArcStr() { release(); }

  void swap(ArcStr& o) noexcept { std::swap(b_, o.b_); }

  std::string_view as_str() const noexcept { return {b_->text(), b_->size}; }
  const char* data() const noexcept { return b_->text(); }  // NUL-terminated
  std::size_t size() const noexcept { return b_->size; }
  bool empty() const noexcept { return b_->size == 0; }

  bool ptr_eq(const ArcStr& o) const noexcept { return b_ == o.b_; }
  bool is_static() const noexcept {
    return (b_->count.load(std::memory_order_relaxed) & detail::kArcStrStatic) != 0;
  }
  // Number of handles sharing the block (0 for a static block); for tests.
  std::uint64_t use_count() const noexcept {
    auto c = b_->count.load(std::memory_order_relaxed);
    return (c & detail::kArcStrStatic) ? 0 : c;
  }

  friend bool operator==(const ArcStr& a, const ArcStr& b) noexcept {
    if (a.b_ == b.b_) return true;
    const std::size_t n = a.b_->size;
    if (n != b.b_->size) return false;
    // Names and symbols are short, and equal ones often sit in different
    // blocks: byte by byte costs less than a call to memcmp.
    if (n <= kInlineCompare) {
      const char* x = a.b_->text();
      const char* y = b.b_->text();
      for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
      return true;
    }
    return std::memcmp(a.b_->text(), b.b_->text(), n) == 0;
  }
  friend bool operator==(const ArcStr& a, std::string_view b) noexcept { return a.as_str() == b; }
  friend std::strong_ordering operator<=>(const ArcStr& a, const ArcStr& b) noexcept {
    if (a.b_ == b.b_) return std::strong_ordering::equal;
    return a.as_str() <=> b.as_str();
  }

  // Feeds the text exactly as a text is fed, so equal texts hash alike.
  void hash_into(SipHasher13& h) const noexcept;
  std::uint64_t hash() const noexcept;

  // ArcStr("...") with the text in its quoted, escaped debug form.
  std::string debug() const;

 private:
  static constexpr std::size_t kInlineCompare = 16;

  void retain() noexcept {
    auto c = b_->count.load(std::memory_order_relaxed);
    if (c & detail::kArcStrStatic) return;
    if (b_->count.fetch_add(1, std::memory_order_relaxed) >= (detail::kArcStrStatic >> 1))
      detail::arc_str_saturated(b_);
  }
  void release() noexcept {
    if (b_->count.load(std::memory_order_relaxed) & detail::kArcStrStatic) return;
    detail::arc_str_release(b_);
  }

  detail::ArcStrBlock* b_;
};

std::ostream& operator<<(std::ostream& os, const ArcStr& s);

struct ArcStrHash {
  std::size_t operator()(const ArcStr& s) const noexcept { return s.hash(); }
};

}  // namespace dva

template <>
struct std::hash<dva::ArcStr> {
  std::size_t operator()(const dva::ArcStr& s) const noexcept { return s.hash(); }
};
