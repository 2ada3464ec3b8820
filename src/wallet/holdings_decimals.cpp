#include "wallet/holdings_decimals.hpp"

namespace dva::wallet {

Amount to_unscaled(Decimal whole_tokens, std::uint8_t decimals) noexcept {
  const Decimal p = Decimal::pow10(decimals);
  if (p.is_nan() || whole_tokens.is_nan()) return Amount{Decimal::nan()};
  return Amount{whole_tokens * p};
}

double to_whole_token_float(const Amount& amount, std::uint8_t decimals) noexcept {
  return to_unscaled_f64(amount.inner, decimals);
}

void append_amount_text(std::string& out, const Amount& amount) {
  char buf[Decimal::kMaxTextSize];
  out.append(buf, amount.inner.write(buf));
  out += "(unscaled)";
}

std::string amount_text(const Amount& amount) {
  std::string out;
  append_amount_text(out, amount);
  return out;
}

}  // namespace dva::wallet
