// The pieces every data set shares: the contract argument's text, a block
// bound's query text, the zip of columnar answers and the years of a time
// Python's datetime holds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/kit.hpp"

namespace dva::vediduzo {
namespace datasets_kit_test {

TEST(Asset, ArgumentTextWritesTheAddressInLowerCaseWhateverItsSpelling) {
  const auto mixed = Address::parse_hex("0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2").value();
  const auto lower = Address::parse_hex("c02aaa39b223fe8d0a0e5c4f27ead9083c756cc2").value();
  const std::string want = "contract = Asset { address: 0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2 }";
  EXPECT_EQ(ArgText().arg("contract", Asset{mixed}.debug()).text(), want);
  EXPECT_EQ(ArgText().arg("contract", Asset{lower}.debug()).text(), want);
  EXPECT_EQ(Asset{}.debug(), "Asset { address: 0x0000000000000000000000000000000000000000 }");
}

TEST(BlockBoundQueryText, BlocksAreDigitsAndTimesCarryTheFewestFractionDigitsAndUtc) {
  struct Case {
    clock::BlockNumberOrTimestamp at;
    std::string want;
  };
  const auto t = [](std::string_view rfc3339) {
    return clock::BlockNumberOrTimestamp::timestamp(parse_rfc3339(rfc3339).value());
  };
  const std::vector<Case> cases = {
      {clock::BlockNumberOrTimestamp::block(0), "0"},
      {clock::BlockNumberOrTimestamp::block(18446744073709551615ULL), "18446744073709551615"},
      {t("2024-03-01T12:00:00Z"), "2024-03-01 12:00:00 UTC"},
      {t("2024-03-01T12:00:00.250Z"), "2024-03-01 12:00:00.250 UTC"},
      {t("2024-03-01T12:00:00.000250Z"), "2024-03-01 12:00:00.000250 UTC"},
      {t("2024-03-01T12:00:00.000000250Z"), "2024-03-01 12:00:00.000000250 UTC"},
      {t("2024-03-01T13:30:00+01:30"), "2024-03-01 12:00:00 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_text(c.at), c.want) << c.want;
}

// A service answers columns of one length; any other answer is refused
// with every column's length, marked for the road to name the call.
TEST(ZipColumnsChecked, ColumnsOfOneLengthZipAndOthersAreRefusedWithEachLength) {
  const auto add = [](int i, int j) -> Result<int, QueryError> { return i + j; };
  struct Case {
    const char* name;
    std::vector<int> a, b;
    std::string expected;  // the rows' sums, or the refusal
  };
  const Case cases[] = {
      {"one length", {1, 2}, {10, 20}, "11 22 "},
      {"both empty", {}, {}, ""},
      {"the second shorter", {1, 2}, {10},
       "its columns differ in length (number: 2, timestamp: 1), where each holds one entry per row"},
      {"the second empty", {1, 2}, {},
       "its columns differ in length (number: 2, timestamp: 0), where each holds one entry per row"},
      {"the first shorter", {}, {10},
       "its columns differ in length (number: 0, timestamp: 1), where each holds one entry per row"},
  };
  for (const Case& c : cases) {
    auto rows = zip_columns_checked({"number", "timestamp"}, add, c.a, c.b);
    std::string got;
    if (rows) {
      for (int r : rows.value()) got += std::to_string(r) + " ";
    } else {
      got = rows.error().message();
      EXPECT_NE(rows.error().find<UnequalColumns>(), nullptr) << c.name;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  auto three = column_length({{"timestamp", 2}, {"blockNumber", 2}, {"exchangeRate", 1}});
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(),
            "its columns differ in length (timestamp: 2, blockNumber: 2, exchangeRate: 1), where each holds one entry "
            "per row");
  EXPECT_EQ(column_length({{"a", 3}, {"b", 3}, {"c", 3}}).value(), 3u);
}

TEST(PythonDatetimeRange, TheYearsOneTo9999AreTakenAndAnyOtherTimeIsRefusedNamingItsPlace) {
  const std::string call = "uniswap_v3_pool_info(contract = Asset { address: 0x00 })";
  const AnswerOrigin fresh{call, "", CacheAction::Cache};
  const AnswerOrigin file{call, "/c/uniswap_v3_pool_info-0", CacheAction::Read};
  const std::string why = " is outside the years 1 to 9999 that Python's datetime holds";
  struct Case {
    const char* time;
    bool taken;
  };
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", true},
      {"9999-12-31T23:59:59.999999999Z", true},
      {"9999-12-31T23:59:60.5Z", true},  // a leap second: Python drops its excess
      {"0000-12-31T23:59:59.999999999Z", false},
      {"-0001-01-01T00:00:00Z", false},
      {"+10000-01-01T00:00:00Z", false},
  };
  for (const Case& c : cases) {
    const UtcTime t = parse_rfc3339(c.time).value();
    auto of_row = check_python_datetime(t, fresh, "timestamp", 2);
    auto of_file = check_python_datetime(t, file, "created_at_timestamp");
    ASSERT_EQ(of_row.ok(), c.taken) << c.time;
    ASSERT_EQ(of_file.ok(), c.taken) << c.time;
    if (c.taken) continue;
    EXPECT_EQ(of_row.error().message(), "The answer of " + call + ", row 2, field `timestamp`: " + c.time + why);
    EXPECT_EQ(of_file.error().message(), "Cache file '/c/uniswap_v3_pool_info-0', field `created_at_timestamp`: " +
                                             std::string(c.time) + why + std::string(file.remedy()));
  }
}

}  // namespace datasets_kit_test
}  // namespace dva::vediduzo
