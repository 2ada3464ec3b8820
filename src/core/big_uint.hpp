// BigUint: an unsigned integer of any size (liquidity and owed amounts of
// position tokens, magnitudes of database decimals). Little-endian 64-bit limbs
// with no zero limb at the top, so zero is the empty limb list and equal
// values have equal limbs.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dva {

class BigUint {
 public:
  BigUint() = default;
  BigUint(std::uint64_t v) {  // NOLINT: any built-in unsigned value is a BigUint
    if (v != 0) limbs_.push_back(v);
  }
  static BigUint from_u128(unsigned __int128 v);
  // Drops zero limbs at the top.
  static BigUint from_limbs(std::vector<std::uint64_t> limbs);
  // Decimal digits only; nothing for an empty text or any other character.
  static std::optional<BigUint> parse(std::string_view digits);

  const std::vector<std::uint64_t>& limbs() const noexcept { return limbs_; }
  bool is_zero() const noexcept { return limbs_.empty(); }
  // Base-2^32 digits, least significant first, with no zero digit at the top.
  std::vector<std::uint32_t> digits32() const;
  // Digits as digits32 gives them (a zero digit at the top is dropped).
  static BigUint from_digits32(const std::vector<std::uint32_t>& digits);

  std::string to_string() const;

  friend bool operator==(const BigUint&, const BigUint&) = default;
  friend std::strong_ordering operator<=>(const BigUint& a, const BigUint& b) noexcept;

 private:
  void trim() noexcept;
  std::vector<std::uint64_t> limbs_;
};

}  // namespace dva
