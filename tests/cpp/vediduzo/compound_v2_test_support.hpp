// What the tests of the Compound V2 data sets share: the markets of the
// MariaDB fixture compound_v2_markets (c<n>, zeros, <n>) and a template
// rendered with a data set's variables alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/address.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo::test {

inline Address compound_market(std::uint8_t n) {
  Address20 b{};
  b[0] = static_cast<std::uint8_t>(0xc0 + n);
  b[19] = n;
  return Address(b);
}

inline std::string render_template(std::string_view text, const TemplateContext& variables) {
  TemplateEngine engine(SqlDialect::MySql);
  EXPECT_TRUE(engine.set_template("template.sql", text));
  return engine.render(variables).value();
}

}  // namespace dva::vediduzo::test
