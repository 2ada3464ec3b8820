// BigUint: an unsigned integer of any size (liquidity and owed amounts of
// position tokens, magnitudes of database decimals). Little-endian 64-bit limbs
// with no zero limb at the top, so zero is the empty limb list and equal
// values have equal limbs.
//
// Costs: the decimal conversions (parse, to_string) and the powers of ten go
// through GMP's sub-quadratic algorithms, so a number of a million digits
// takes milliseconds, not a multiplication of the whole number per digit.
// Size checks take the bit length, which writes nothing; messages take the
// cut text, which writes only the two ends of a long number.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_int.hpp"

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
  // The number of bits up to the highest set one (0 for zero).
  std::uint64_t bit_length() const noexcept;
  // Base-2^32 digits, least significant first, with no zero digit at the top.
  std::vector<std::uint32_t> digits32() const;
  // Digits as digits32 gives them (a zero digit at the top is dropped).
  static BigUint from_digits32(const std::vector<std::uint32_t>& digits);

  // The decimal digits ("0" for zero).
  std::string to_string() const;
  // The decimal digits as cut_short shows them, the middle of a long number
  // left unwritten.
  std::string to_cut_string() const;
  // Numbers up to this many bits are written whole and cut afterwards; above
  // it only their two ends are written.
  static constexpr std::uint64_t kWholeTextBits = 2048;

  // The first and last `keep` decimal digits (fewer when the number has
  // fewer) and their count, without writing the digits between.
  struct DigitEnds {
    std::string head;
    std::string tail;
    std::uint64_t count = 0;
  };
  DigitEnds digit_ends(std::size_t keep) const;

  // The value as an unsigned integer of `Bits` bits, or nothing when its bit
  // length is greater.
  template <unsigned Bits>
  std::optional<UInt<Bits>> to_uint() const noexcept {
    if (bit_length() > Bits) return std::nullopt;
    typename UInt<Bits>::Limbs limbs{};
    for (std::size_t i = 0; i < limbs_.size(); ++i) limbs[i] = limbs_[i];
    return UInt<Bits>::from_limbs(limbs);
  }

  // value * 10^k. The product has about 3.33 k more bits: the caller bounds
  // k (beyond 2^32 it stops).
  BigUint times_power_of_ten(std::uint64_t k) const;
  // value / 10^k, cut toward zero; any k, a k beyond the number's digits
  // giving 0 without computing the power.
  BigUint over_power_of_ten(std::uint64_t k) const;

  friend bool operator==(const BigUint&, const BigUint&) = default;
  friend std::strong_ordering operator<=>(const BigUint& a, const BigUint& b) noexcept;

 private:
  void trim() noexcept;
  std::vector<std::uint64_t> limbs_;
};

}  // namespace dva
