// The gas fee reads as an Amount; where the number written is beyond the
// decimal's digits (it reads as NaN) the number is kept as written for the
// messages that refuse it. Its schema is the Amount's (the section schema
// fixtures hold it byte for byte).
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/common.hpp"
#include "serial/serial.hpp"

namespace gas_fee_test {

TEST(GasFee, KeepsOnlyANumberWrittenBeyondTheDecimalsDigits) {
  struct Case {
    const char* text;
    std::optional<std::string> kept;
  } cases[] = {
      {"1e30", "1e30"},
      {"-1e300", "-1e300"},
      {"0.5", std::nullopt},
      {"\"nan\"", std::nullopt},  // NaN spelt as such
      {"\"NaN\"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto fee = dva::serial::from_json<dva::config::GasFee>(c.text);
    ASSERT_TRUE(fee.ok()) << c.text;
    EXPECT_EQ(fee.value().written_beyond_digits, c.kept) << c.text;
    EXPECT_EQ(fee.value().written_beyond_digits.has_value(), c.kept.has_value()) << c.text;
  }
}

TEST(GasFee, IsWrittenAsTheAmountItReadsAs) {
  auto fee = dva::serial::from_json<dva::config::GasFee>("0.25");
  auto amount = dva::serial::from_json<dva::Amount>("0.25");
  ASSERT_TRUE(fee.ok() && amount.ok());
  EXPECT_EQ(dva::serial::to_json_text(fee.value()), dva::serial::to_json_text(amount.value()));
}

}  // namespace gas_fee_test
