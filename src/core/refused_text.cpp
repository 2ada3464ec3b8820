#include "core/refused_text.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/cut_short.hpp"

namespace dva {

namespace {

// What the refusals of texts say: a pattern's report (ValidationReport), an
// address written as a name (WrittenAddressError), a spot entry's price kind
// that does not read as written (config/spot.hpp), and the texts of
// Address::parse_hex, which begin its messages.
constexpr std::string_view kRefusalParts[] = {": does not match pattern /", " should be a valid crypto address (",
                                              " price kind"};
constexpr std::string_view kAddressRefusals[] = {"invalid string length", "odd number of digits",
                                                 "invalid character '"};

bool refuses_text(std::string_view message) {
  const auto holds = [&](std::string_view t) { return message.find(t) != std::string_view::npos; };
  const auto begins = [&](std::string_view t) { return message.starts_with(t); };
  return std::any_of(std::begin(kRefusalParts), std::end(kRefusalParts), holds) ||
         std::any_of(std::begin(kAddressRefusals), std::end(kAddressRefusals), begins);
}

}  // namespace

std::string message_with_refused_place(const serial::Error& e) {
  if (e.path.empty() || !refuses_text(e.message)) return e.message;
  // A report's text ends its last entry with a line break.
  return e.message + (e.message.ends_with('\n') ? "(in " : " (in ") + cut_short(e.path) + ")";
}

}  // namespace dva
