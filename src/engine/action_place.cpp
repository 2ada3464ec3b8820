/*
 * Builds the text that names an agent's action, either from its three names or by splitting a
 * joined source at its outermost dots.
 */
#include "engine/action_place.hpp"

#include "base/cut_short.hpp"

namespace dva::engine {

std::string action_place(std::string_view agent, std::string_view event, std::string_view action) {
  std::string out = "agent ";
  out.append(cut_short(agent)).append(", event ").append(cut_short(event)).append(", action ");
  return out.append(cut_short(action));
}

std::string action_place(std::string_view source) {
  const std::size_t first = source.find('.');
  const std::size_t last = source.rfind('.');
  // True for no dot and for a single dot. "a.b.c.d" passes on as a, b.c and d.
  if (first == std::string_view::npos || first == last) return std::string(source);
  return action_place(source.substr(0, first), source.substr(first + 1, last - first - 1), source.substr(last + 1));
}

}  // namespace dva::engine
