#include "vediduzo/datasets/kit.hpp"

#include <string>

#include "base/time.hpp"
#include "vediduzo/cache/value_kinds.hpp"

namespace dva::vediduzo {

std::string Asset::debug() const { return "Asset { address: " + address.lower_text() + " }"; }

std::string query_text(const clock::BlockNumberOrTimestamp& at) {
  if (const auto* b = at.as_block()) return std::to_string(b->value);
  return format_utc_display(*at.as_timestamp());
}

Result<BigDecimal, QueryError> decimal_from_answer(std::string_view text) {
  if (text.empty()) return err(QueryError("Failed to parse empty string"));
  auto d = read_decimal_text(text);
  if (d) return std::move(d).value();
  if (d.error() == DecimalTextFault::ExponentOverflow) {
    return err(QueryError("Exponent overflow when parsing '" + std::string(text) + "'"));
  }
  return err(QueryError("invalid digit found in string"));
}

}  // namespace dva::vediduzo
