#include "uniswap_v3/metrics/units.hpp"

#include <cstdlib>
#include <string>

namespace dva::uv3 {

double amount_to_whole_by_text(const U256& amount, std::uint8_t decimals) noexcept {
  // strtod rounds the exact decimal value once, to nearest.
  std::string text = amount.to_dec();
  text += "e-";
  text += std::to_string(decimals);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace dva::uv3
