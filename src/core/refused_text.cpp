#include "core/refused_text.hpp"

namespace dva {

std::string message_with_refused_place(const serial::Error& e) { return e.message + serial::place_text(e); }

std::string refused_at(std::string message, const std::vector<ValidationPath::Component>& path) {
  serial::Error placed{std::move(message), false, {}, {}};
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    if (const auto* k = std::get_if<std::string>(&*step))
      placed = serial::within_key(std::move(placed), *k);
    else
      placed = serial::within_element(std::move(placed), std::get<std::size_t>(*step));
  }
  return message_with_refused_place(placed);
}

}  // namespace dva
