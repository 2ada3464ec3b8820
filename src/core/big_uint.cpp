#include "core/big_uint.hpp"

#include <string>

namespace dva {

BigUint BigUint::from_u128(unsigned __int128 v) {
  BigUint out;
  out.limbs_ = {static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64)};
  out.trim();
  return out;
}

BigUint BigUint::from_limbs(std::vector<std::uint64_t> limbs) {
  BigUint out;
  out.limbs_ = std::move(limbs);
  out.trim();
  return out;
}

std::optional<BigUint> BigUint::parse(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  BigUint out;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // out = out * 10 + digit, limb by limb.
    unsigned __int128 carry = static_cast<unsigned>(c - '0');
    for (auto& limb : out.limbs_) {
      const unsigned __int128 t = static_cast<unsigned __int128>(limb) * 10 + carry;
      limb = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
    if (carry != 0) out.limbs_.push_back(static_cast<std::uint64_t>(carry));
  }
  out.trim();
  return out;
}

std::vector<std::uint32_t> BigUint::digits32() const {
  std::vector<std::uint32_t> out;
  out.reserve(limbs_.size() * 2);
  for (std::uint64_t limb : limbs_) {
    out.push_back(static_cast<std::uint32_t>(limb));
    out.push_back(static_cast<std::uint32_t>(limb >> 32));
  }
  // Only the top limb can have a zero high half (limbs are trimmed).
  if (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

BigUint BigUint::from_digits32(const std::vector<std::uint32_t>& digits) {
  BigUint out;
  out.limbs_.reserve((digits.size() + 1) / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint64_t limb = digits[i];
    if (i + 1 < digits.size()) limb |= static_cast<std::uint64_t>(digits[i + 1]) << 32;
    out.limbs_.push_back(limb);
  }
  out.trim();
  return out;
}

std::string BigUint::to_string() const {
  if (limbs_.empty()) return "0";
  constexpr std::uint64_t kChunk = 10000000000000000000ull;  // 10^19
  std::vector<std::uint64_t> work = limbs_;
  std::vector<std::uint64_t> chunks;  // least significant first
  while (!work.empty()) {
    unsigned __int128 rem = 0;
    for (std::size_t i = work.size(); i-- > 0;) {
      const unsigned __int128 cur = rem << 64 | work[i];
      work[i] = static_cast<std::uint64_t>(cur / kChunk);
      rem = cur % kChunk;
    }
    chunks.push_back(static_cast<std::uint64_t>(rem));
    while (!work.empty() && work.back() == 0) work.pop_back();
  }
  std::string out = std::to_string(chunks.back());
  for (std::size_t c = chunks.size() - 1; c-- > 0;) {
    const std::string part = std::to_string(chunks[c]);
    out.append(19 - part.size(), '0');
    out += part;
  }
  return out;
}

std::strong_ordering operator<=>(const BigUint& a, const BigUint& b) noexcept {
  if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() <=> b.limbs_.size();
  for (std::size_t i = a.limbs_.size(); i-- > 0;) {
    if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
  }
  return std::strong_ordering::equal;
}

void BigUint::trim() noexcept {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

}  // namespace dva
