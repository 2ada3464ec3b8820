/*
 * Computes SipHash-1-3 digests in one shot and feeds bulk bytes to the streaming hasher. Both
 * siphash13 and SipHasher13::write run whole 8-byte blocks through compress_blocks and pack the
 * remainder with load_partial. The starting constants in siphash13 must stay equal to those in the
 * hasher's constructor, or the two digests part.
 */
#include "base/siphash.hpp"

#include <bit>
#include <cstring>

namespace dva {
namespace {

inline std::uint64_t load_le64(const unsigned char* p) noexcept {
  std::uint64_t v;
  // The input has no promised alignment, so the word is copied rather than read through a cast
  // pointer.
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Up to seven bytes, little-endian.
inline std::uint64_t load_partial(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// The block loop keeps the state in locals, so that it stays in registers
// (the input bytes may alias anything).
inline const unsigned char* compress_blocks(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                                            std::uint64_t& v3, const unsigned char* p, std::size_t blocks) noexcept {
  for (; blocks > 0; --blocks, p += 8) {
    const std::uint64_t m = load_le64(p);
    v3 ^= m;
    detail::sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  return p;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  const auto* p = compress_blocks(v0, v1, v2, v3, static_cast<const unsigned char*>(data), len / 8);
  // The length's low byte sits above at most seven tail bytes: 11 input bytes give one block, then
  // 11 << 56 joined with the last three.
  const std::uint64_t last = (static_cast<std::uint64_t>(len & 0xff) << 56) | load_partial(p, len & 7);
  v3 ^= last;
  detail::sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  detail::sip_round(v0, v1, v2, v3);
  detail::sip_round(v0, v1, v2, v3);
  detail::sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

void SipHasher13::write(const void* data, std::size_t len) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  if (ntail_ != 0) {
    // Completes a pending block first. write_word counts these bytes in length_ itself, so just
    // the rest is added below. With 5 pending and 10 written, 3 fill the block and 7 become the
    // new tail.
    const std::size_t take = len < 8 - ntail_ ? len : 8 - ntail_;
    write_word(load_partial(p, take), take);
    p += take;
    len -= take;
    if (ntail_ != 0) return;  // all of it went into the pending bytes
  }
  length_ += len;
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  p = compress_blocks(v0, v1, v2, v3, p, len / 8);
  v0_ = v0;
  v1_ = v1;
  v2_ = v2;
  v3_ = v3;
  tail_ = load_partial(p, len & 7);
  ntail_ = len & 7;
}

}  // namespace dva
