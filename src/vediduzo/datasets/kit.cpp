#include "vediduzo/datasets/kit.hpp"

#include <string>

#include "base/time.hpp"

namespace dva::vediduzo {

std::string Asset::debug() const { return "Asset { address: " + address.lower_text() + " }"; }

std::string query_text(const clock::BlockNumberOrTimestamp& at) {
  if (const auto* b = at.as_block()) return std::to_string(b->value);
  return format_utc_display(*at.as_timestamp());
}

}  // namespace dva::vediduzo
