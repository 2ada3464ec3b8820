/*
 * Words refusals: the first two functions add the place where a value stood, the refused_text
 * overloads show the refused text with the rules it broke.
 */
#include "core/refused_text.hpp"

#include "base/cut_short.hpp"

namespace dva {

std::string message_with_refused_place(const serial::Error& e) { return e.message + serial::place_text(e); }

std::string refused_at(std::string message, const std::vector<ValidationPath::Component>& path) {
  serial::Error placed{std::move(message), false, {}, {}};
  // Walked from the innermost step outwards, as each call wraps the place built so far: for
  // agents[0].name the order is name, 0, agents.
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    if (const auto* k = std::get_if<std::string>(&*step))
      placed = serial::within_key(std::move(placed), *k);
    else
      placed = serial::within_element(std::move(placed), std::get<std::size_t>(*step));
  }
  return message_with_refused_place(placed);
}

std::string refused_text(const ValidationReport& report, std::string_view text) {
  std::string out = cut_short_quoted(text);
  for (std::size_t i = 0; i < report.entries().size(); ++i) {
    // A space parts the quoted text from the first rule; an empty report leaves the quoted text
    // alone.
    out += i == 0 ? " " : "; ";
    out += report.entries()[i].message;
  }
  return out;
}

std::string refused_text(const IdentifierOrAddressParseError& e, std::string_view text) {
  if (const auto* r = std::get_if<ValidationReport>(&e.v)) return refused_text(*r, text);
  return e.message();
}

}  // namespace dva
