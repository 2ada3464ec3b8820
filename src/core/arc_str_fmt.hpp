// fmt support for ArcStr: width, fill, alignment and precision apply as they
// do to any text.
#pragma once

#include <fmt/format.h>

#include "core/arc_str.hpp"

template <>
struct fmt::formatter<dva::ArcStr> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const dva::ArcStr& s, Ctx& ctx) const {
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(s.data(), s.size()), ctx);
  }
};
