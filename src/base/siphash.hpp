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

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

  void write(const void* data, std::size_t len) noexcept;
  void write_u8(std::uint8_t v) noexcept { write(&v, 1); }
  void write_u16(std::uint16_t v) noexcept;
  void write_u32(std::uint32_t v) noexcept;
  void write_u64(std::uint64_t v) noexcept;
  void write_i32(std::int32_t v) noexcept { write_u32(static_cast<std::uint32_t>(v)); }
  void write_i64(std::int64_t v) noexcept { write_u64(static_cast<std::uint64_t>(v)); }
  // A length, count or variant tag: always eight bytes, whatever size_t is.
  void write_usize(std::size_t v) noexcept { write_u64(static_cast<std::uint64_t>(v)); }
  // A text: its bytes, then the terminator byte 0xFF.
  void write_str(std::string_view s) noexcept;

  // The digest of everything written so far; the state is left untouched,
  // so more writes may follow.
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t m) noexcept;

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // pending bytes, little-endian, fewer than 8
  std::size_t ntail_ = 0;      // number of pending bytes
  std::uint64_t length_ = 0;   // total bytes written (only its low byte enters the digest)
};

}  // namespace dva
