// SipHash-1-3 (one compression round per 8-byte block, three finalisation
// rounds, 64-bit output) under a 128-bit key given as two 64-bit halves.
//
// The streaming hasher gives the same digest as the one-shot function over
// the concatenation of everything written, however the writes are split.
// Composite values feed texts as their bytes followed by 0xFF (so that
// ("ab","c") and ("a","bc") differ) and integers as fixed-width
// little-endian bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dva {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept;

inline std::uint64_t siphash13(const void* data, std::size_t len) noexcept {
  return siphash13(0, 0, data, len);
}

namespace detail {

constexpr std::uint64_t rotl64(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = rotl64(v1, 13);
  v1 ^= v0;
  v0 = rotl64(v0, 32);
  v2 += v3;
  v3 = rotl64(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl64(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl64(v1, 17);
  v1 ^= v2;
  v2 = rotl64(v2, 32);
}

}  // namespace detail

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(const void* data, std::size_t len) noexcept;
  void write_u8(std::uint8_t v) noexcept { write_word(v, 1); }
  void write_u16(std::uint16_t v) noexcept { write_word(v, 2); }
  void write_u32(std::uint32_t v) noexcept { write_word(v, 4); }
  void write_u64(std::uint64_t v) noexcept { write_word(v, 8); }
  void write_i32(std::int32_t v) noexcept { write_u32(static_cast<std::uint32_t>(v)); }
  void write_i64(std::int64_t v) noexcept { write_u64(static_cast<std::uint64_t>(v)); }
  // A length, count or variant tag: always eight bytes, whatever size_t is.
  void write_usize(std::size_t v) noexcept { write_u64(static_cast<std::uint64_t>(v)); }
  // A text: its bytes, then the terminator byte 0xFF.
  void write_str(std::string_view s) noexcept {
    write(s.data(), s.size());
    write_u8(0xff);
  }

  // The digest of everything written so far; the state is left untouched,
  // so more writes may follow.
  std::uint64_t finish() const noexcept {
    SipHasher13 s = *this;
    s.compress((static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_);
    s.v2_ ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  void round() noexcept { detail::sip_round(v0_, v1_, v2_, v3_); }
  void compress(std::uint64_t m) noexcept {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  // Appends the low n bytes (n <= 8) of v, little-endian.
  void write_word(std::uint64_t v, std::size_t n) noexcept {
    length_ += n;
    tail_ |= v << (8 * ntail_);
    std::size_t filled = ntail_ + n;
    if (filled < 8) {
      ntail_ = filled;
      return;
    }
    compress(tail_);
    filled -= 8;
    tail_ = filled != 0 ? v >> (8 * (n - filled)) : 0;
    ntail_ = filled;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // pending bytes, little-endian, fewer than 8
  std::size_t ntail_ = 0;      // number of pending bytes
  std::uint64_t length_ = 0;   // total bytes written (only its low byte enters the digest)
};

}  // namespace dva
