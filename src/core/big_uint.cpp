#include "core/big_uint.hpp"

#include <gmp.h>

#include <algorithm>
#include <bit>
#include <string>

#include "base/cut_short.hpp"
#include "base/fault.hpp"

namespace dva {

namespace {

constexpr std::uint64_t kMaxPowerOfTen = std::uint64_t{1} << 32;

// An mpz_t for one conversion; the limbs go in and out through
// mpz_import/mpz_export, so GMP's own limb size does not matter.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  explicit Mpz(const std::vector<std::uint64_t>& limbs) {
    mpz_init(z);
    mpz_import(z, limbs.size(), -1, sizeof(std::uint64_t), 0, 0, limbs.data());
  }
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;

  std::vector<std::uint64_t> limbs() const {
    std::vector<std::uint64_t> out((mpz_sizeinbase(z, 2) + 63) / 64);
    std::size_t written = 0;
    if (mpz_sgn(z) != 0) mpz_export(out.data(), &written, -1, sizeof(std::uint64_t), 0, 0, z);
    out.resize(written);
    return out;
  }
  // The decimal digits; sizeinbase may count one digit too many.
  std::string digits() const {
    std::string out(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_get_str(out.data(), 10, z);
    out.resize(out.find('\0'));
    return out;
  }
};

// 10^k. GMP aborts the process on a number beyond its size limit: a power
// that large stops first.
void power_of_ten(Mpz& out, std::uint64_t k) {
  if (k > kMaxPowerOfTen) stop("power of ten beyond 10^" + std::to_string(kMaxPowerOfTen));
  mpz_ui_pow_ui(out.z, 10, static_cast<unsigned long>(k));
}

}  // namespace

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
  // Nineteen digits fit one limb: no need to bring in GMP.
  if (digits.size() <= 19) {
    std::uint64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return BigUint(v);
  }
  // mpz_set_str would pass over white space: every character is checked here.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const std::string text(digits);
  Mpz z;
  mpz_set_str(z.z, text.c_str(), 10);
  return from_limbs(z.limbs());
}

std::uint64_t BigUint::bit_length() const noexcept {
  if (limbs_.empty()) return 0;
  return 64 * (limbs_.size() - 1) + static_cast<std::uint64_t>(std::bit_width(limbs_.back()));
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
  if (limbs_.size() == 1) return std::to_string(limbs_[0]);
  return Mpz(limbs_).digits();
}

std::string BigUint::to_cut_string() const {
  if (bit_length() <= kWholeTextBits) return cut_short(to_string());
  const DigitEnds ends = digit_ends(kCutShortEnd);
  return cut_short_from_ends(ends.head, ends.tail, ends.count, true);
}

BigUint::DigitEnds BigUint::digit_ends(std::size_t keep) const {
  DigitEnds out;
  const Mpz z(limbs_);
  // The exact count or one more.
  const std::uint64_t estimate = mpz_sizeinbase(z.z, 10);
  if (limbs_.empty() || estimate <= 2 * keep + 2) {
    std::string all = to_string();
    out.count = all.size();
    out.head = all.substr(0, keep);
    out.tail = all.substr(all.size() - std::min(all.size(), keep));
    return out;
  }
  Mpz power, part;
  // The number over 10^(estimate - keep - 1) has keep or keep + 1 digits,
  // its first ones; the remainder of 10^keep holds its last ones.
  const std::uint64_t dropped = estimate - keep - 1;
  power_of_ten(power, dropped);
  mpz_tdiv_q(part.z, z.z, power.z);
  std::string head = part.digits();
  out.count = head.size() + dropped;
  head.resize(keep);
  out.head = std::move(head);
  power_of_ten(power, keep);
  mpz_tdiv_r(part.z, z.z, power.z);
  const std::string tail = mpz_sgn(part.z) == 0 ? std::string() : part.digits();
  out.tail = std::string(keep - tail.size(), '0') + tail;
  return out;
}

BigUint BigUint::times_power_of_ten(std::uint64_t k) const {
  if (limbs_.empty() || k == 0) return *this;
  Mpz z(limbs_), power;
  power_of_ten(power, k);
  mpz_mul(z.z, z.z, power.z);
  return from_limbs(z.limbs());
}

BigUint BigUint::over_power_of_ten(std::uint64_t k) const {
  if (limbs_.empty() || k == 0) return *this;
  Mpz z(limbs_);
  // The number is below 10^estimate: no k from there on leaves anything.
  if (k >= mpz_sizeinbase(z.z, 10)) return BigUint();
  Mpz power;
  power_of_ten(power, k);
  mpz_tdiv_q(z.z, z.z, power.z);
  return from_limbs(z.limbs());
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
