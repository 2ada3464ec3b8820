#include "base/siphash.hpp"


namespace dva {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  inline void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  inline void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  inline std::uint64_t finish(std::uint64_t last) noexcept {
    compress(last);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

inline State init(std::uint64_t k0, std::uint64_t k1) noexcept {
  return State{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
}

inline std::uint64_t load_le64(const unsigned char* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Up to seven bytes, little-endian.
inline std::uint64_t load_partial(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) noexcept {
  State s = init(k0, k1);
  const auto* p = static_cast<const unsigned char*>(data);
  const std::size_t full = len & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) s.compress(load_le64(p + i));
  const std::uint64_t last = (static_cast<std::uint64_t>(len & 0xff) << 56) | load_partial(p + full, len & 7);
  return s.finish(last);
}

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept {
  const State s = init(k0, k1);
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher13::compress(std::uint64_t m) noexcept {
  State s{v0_, v1_, v2_, v3_};
  s.compress(m);
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher13::write(const void* data, std::size_t len) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  if (ntail_ != 0) {
    while (len > 0 && ntail_ < 8) {
      tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
      --len;
    }
    if (ntail_ < 8) return;
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
  State s{v0_, v1_, v2_, v3_};
  while (len >= 8) {
    s.compress(load_le64(p));
    p += 8;
    len -= 8;
  }
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
  tail_ = load_partial(p, len);
  ntail_ = len;
}

void SipHasher13::write_u16(std::uint16_t v) noexcept {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  write(b, 2);
}

void SipHasher13::write_u32(std::uint32_t v) noexcept {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 4);
}

void SipHasher13::write_u64(std::uint64_t v) noexcept {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 8);
}

void SipHasher13::write_str(std::string_view s) noexcept {
  write(s.data(), s.size());
  write_u8(0xff);
}

std::uint64_t SipHasher13::finish() const noexcept {
  State s{v0_, v1_, v2_, v3_};
  return s.finish((static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_);
}

}  // namespace dva
