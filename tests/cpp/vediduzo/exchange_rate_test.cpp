// The exchange-rate data set: the rate of a square-root price against
// Python's float(int) and float arithmetic, the integer text reader, the
// row's stored forms, the argument text and the rendered template, both
// roads (MariaDB fixture uniswap_v3_series, the scripted GraphQL service)
// and the cached call shared with the spot values.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphql/graphql_server.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "series_test_support.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/sqrt_price.hpp"

namespace dva::vediduzo {
namespace exchange_rate_test {

using test::mariadb_only;
// pool(0xe1) gives an address that starts and ends with the byte e1 and has zeros between, as the
// rendered SQL below shows.
const auto pool = &test::fixture_pool;
const auto at = &test::utc;
namespace fs = std::filesystem;
using clock::BlockNumberOrTimestamp;
using Rows = ExchangeRateRows;

BlockNumberOrTimestamp block(std::uint64_t n) { return BlockNumberOrTimestamp::block(n); }
BlockNumberOrTimestamp time(std::string_view rfc3339) { return BlockNumberOrTimestamp::timestamp(at(rfc3339)); }
// The integer 2^96, for use as a price; the library's kQ96 is the floating-point divisor. The
// shift needs the 128-bit type, since 2^96 does not fit in 64 bits.
const BigUint kQ96Int = BigUint::from_u128(static_cast<unsigned __int128>(1) << 96);

// Writes one line per row, so a whole series compares as one string and an empty series gives an
// empty text. Seventeen significant digits tell any two different doubles apart, so equal texts
// mean equal rates; a whole rate such as 1.0 prints as 1, and a missing one as nan.
std::string rows_text(const Rows& rows) {
  std::string out;
  for (const auto& r : rows) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.17g", r.exchange_rate);
    out += format_rfc3339(r.timestamp) + " " + std::to_string(r.block_number) + " " + rate + "\n";
  }
  return out;
}

TEST(SqrtPriceRate, MatchesPythonsCorrectlyRoundedFloatsAndOperationOrder) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/sqrt_price_rates.txt");
  std::string digits, want;
  int d0 = 0, d1 = 0, n = 0;
  // Reading stops at the end of the file or at the first entry that does not parse, and a file
  // that cannot be opened gives no entries at all. None of these fails by itself; the count after
  // the loop catches them.
  while (in >> digits >> d0 >> d1 >> want) {
    const BigUint s = parse_unsigned_text(digits).value();
    // The rate depends on the two decimals only through their difference, which may be negative.
    const double got = sqrt_price_to_exchange_rate(s, kQ96, decimal_scale(d0 - d1));
    const double expected = want == "inf" ? HUGE_VAL : std::strtod(want.c_str(), nullptr);
    // Compares bits and not values: no tolerance is allowed, and even a zero of the wrong sign
    // would show. A change in the order of the divisions and multiplications can alter the last
    // bit and fail here.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
        << digits << " " << d0 << " " << d1 << ": " << got << " vs " << want;
    ++n;
  }
  // Has to be raised or lowered together with the number of entries in the fixture.
  EXPECT_EQ(n, 72);
}

// The price is divided by 2^96, squared, and scaled by ten to the difference of the decimals. So
// 2^97 gives 2 * 2 = 4, and 3 * 2^96 at 18 and 6 decimals gives 9 * 10^12.
TEST(SqrtPriceRate, NamedCasesGiveTheirExactRates) {
  struct Case {
    const char* name;
    BigUint sqrt_price;
    int d0, d1;
    double want;
  } cases[] = {
      {"2^96 with equal decimals", kQ96Int, 18, 18, 1.0},
      {"2^97 with equal decimals", BigUint::from_u128(static_cast<unsigned __int128>(1) << 97), 18, 18, 4.0},
      {"3 * 2^96 at 18 and 6 decimals", BigUint::from_u128(static_cast<unsigned __int128>(3) << 96), 18, 6, 9e12},
      {"2^96 at 6 and 18 decimals", kQ96Int, 6, 18, 1.0 / 1e12},
      {"zero", BigUint(), 18, 6, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqrt_price_to_exchange_rate(c.sqrt_price, kQ96, decimal_scale(c.d0 - c.d1)), c.want) << c.name;
  }
  EXPECT_EQ(decimal_scale(0), 1.0);
  // A 54-bit value halfway between two floats goes to the even one; truncating
  // its low bit away would keep the odd neighbour.
  EXPECT_EQ(to_nearest_double(BigUint((1ull << 53) + 3)), 9007199254740996.0);
  // From 2^64 on doubles are 4096 apart, and the midpoint lies at 2048. The value is one above it,
  // so it rounds up to 2^64 + 4096; if that lowest bit were lost, it would look like a tie and
  // fall to 2^64.
  EXPECT_EQ(to_nearest_double(BigUint::from_u128((static_cast<unsigned __int128>(1) << 64) + 2049)),
            18446744073709555712.0);
}

// One leading plus is dropped before the check for emptiness, so "+" is refused as an empty string
// and not for a bad digit. An underscore is skipped after the first digit, even at the end, but
// refused in front of it. Signs other than that plus, blanks and prefixes count as bad digits.
TEST(SqrtPriceText, ReadsDigitsWithOnePlusAndInnerUnderscoresOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> value;  // none: refused with `error`
    std::string error;
  } cases[] = {
      {"0", "0", ""},
      {"+1_000", "1000", ""},
      {"1_", "1", ""},
      {"79228162514264337593543950336", "79228162514264337593543950336", ""},
      {"00000000000000000000000000000000000000001", "1", ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "cannot parse integer from empty string"},
      {"12a", std::nullopt, "invalid digit found in string"},
      {"_1", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"++1", std::nullopt, "invalid digit found in string"},
      {"0x1", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"9_" + std::string(100000, '9'), std::string(100001, '9'), ""},  // long, and underscores anywhere
      {std::string(100000, '9') + " ", std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = parse_unsigned_text(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text;
      // Compares the number written out again, so leading zeros and underscores are gone. The long
      // case has 1 + 100000 nines, which shows that the reader is not bound to a fixed width.
      EXPECT_EQ(r.value().to_string(), *c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(to_string(r.error()), c.error) << c.text;
    }
  }
}

TEST(ExchangeRateRow, StoredFormsAreTheFieldsInOrderAndANonFiniteRateReadsBackAsNaN) {
  using Value = std::optional<Rows>;
  const Rows rows = {{at("2021-05-05T20:53:55Z"), 300, 1.5}};
  // JSON names the fields, in the order in which the row declares them; that order is part of the
  // stored form.
  EXPECT_EQ(serial::to_json_text(Value(rows)),
            R"([{"timestamp":"2021-05-05T20:53:55Z","block_number":300,"exchange_rate":1.5}])");
  // MessagePack keeps the row by position, without names: 91 is a list of one, 93 a row of three,
  // b4 a text of 20 bytes, cd012c the number 300, and cb starts the eight bytes of the double 1.5.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Value(rows), true)),
            "9193b4" + test_support::hex("2021-05-05T20:53:55Z") + "cd012ccb3ff8000000000000");
  // An absent series and an empty one must stay apart in storage: null or c0 for a pool that is
  // not known, [] or 90 for one that has no rows.
  EXPECT_EQ(serial::to_json_text(Value()), "null");
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Value(), true)), "c0");
  EXPECT_EQ(serial::to_json_text(Value(Rows{})), "[]");
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Value(Rows{}), true)), "90");
  // The outer value() is the parse result, the optional inside it the series: null parses well and
  // gives no series, while [] gives one without rows.
  EXPECT_FALSE(serial::from_json<Value>("null").value());
  EXPECT_TRUE(serial::from_json<Value>("[]").value()->empty());
  // NaN: MessagePack keeps its bits; JSON writes null, which reads back as NaN.
  const Rows nan_rows = {{at("2021-05-05T20:53:55.5Z"), 1, std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_NE(test_support::hex(serial::to_msgpack(nan_rows, true)).find("cb7ff8000000000000"), std::string::npos);
  const std::string pretty = serial::to_json_text(nan_rows, serial::Layout::Pretty);
  EXPECT_NE(pretty.find("\"exchange_rate\": null"), std::string::npos) << pretty;
  auto back = serial::from_json<Rows>(pretty);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(std::isnan(back.value()[0].exchange_rate));
  // The half second has to survive the trip through text; a writer that cut it to whole seconds
  // would fail here.
  EXPECT_EQ(back.value()[0].timestamp, nan_rows[0].timestamp);
  // A row may come as a list or as an object. A list must hold all three elements; in an object a
  // field may be neither missing nor repeated, and a block number may not be negative.
  struct Refusal {
    std::string json;
    std::string error;
  } refusals[] = {
      {R"([["2021-05-05T20:53:55Z",300]])", "invalid length 2, expected struct UniswapV3PoolExchangeRateRowData with 3 elements"},
      {R"([{"timestamp":"2021-05-05T20:53:55Z","block_number":-5,"exchange_rate":1}])", "-5"},
      {R"([{"timestamp":"2021-05-05T20:53:55Z","timestamp":"2021-05-05T20:53:55Z","block_number":5,"exchange_rate":1}])",
       "duplicate field `timestamp`"},
      {R"([{"block_number":5,"exchange_rate":1}])", "missing field `timestamp`"},
      {R"([7])", "struct UniswapV3PoolExchangeRateRowData"},
  };
  for (const auto& r : refusals) {
    auto got = serial::from_json<Value>(r.json);
    ASSERT_FALSE(got) << r.json;
    // Looks for the telling part of the message, wherever it stands in the whole text.
    EXPECT_NE(got.error().text().find(r.error), std::string::npos) << got.error().text();
  }
  auto with_offset =
      serial::from_json<Rows>(R"([{"block_number":5,"timestamp":"2024-01-01T00:00:00+01:00","exchange_rate":2,"note":1}])");
  // Objects are read more loosely than they are written: the fields may come in another order, the
  // unknown `note` is passed over, and the integer 2 is taken as a double.
  ASSERT_TRUE(with_offset) << with_offset.error().text();
  // Midnight of 1 January at one hour ahead of UTC is 23:00 on 31 December: the offset is worked
  // into the time and not kept.
  EXPECT_EQ(with_offset.value()[0].timestamp, at("2023-12-31T23:00:00Z"));
  EXPECT_EQ(with_offset.value()[0].exchange_rate, 2.0);
}

// This text is the input of the cache file's name, so its spelling is a stored format: another
// order, case or number of decimals would leave existing files unfound.
TEST(ExchangeRateArgs, TextWritesEveryPieceAndWrapsPresentValues) {
  // Mixed case on purpose: the text has to come out in lower case, so that two spellings of one
  // address share a file.
  const Asset contract{Address::parse_hex("0xAB000000000000000000000000000000000000Cd").value()};
  const std::string asset = "contract = Asset { address: 0xab000000000000000000000000000000000000cd }";
  // The start is a required bound and stands bare; the end, the limit and the offset are optional
  // and are written as None when absent.
  EXPECT_EQ((ExchangeRateArgs{contract, block(100), std::nullopt, std::nullopt, std::nullopt}.text()),
            asset + ", begin = BlockNumber(100), end = None, limit = None, offset = None");
  // A limit of 0 is a present value and becomes Some(0), not None. Half a second is written with
  // three decimals, as .500.
  EXPECT_EQ((ExchangeRateArgs{contract, time("2024-03-01T12:00:00.5Z"), block(7), 0u, 10u}.text()),
            asset + ", begin = Timestamp(2024-03-01T12:00:00.500Z), end = Some(BlockNumber(7)), limit = Some(0), "
                    "offset = Some(10)");
}

// The template rendered as the analytical database receives it.
std::string render(const ExchangeRateArgs& args) {
  // The dialect has to be the one the query runs under, as the expected clauses are compared
  // letter for letter.
  TemplateEngine engine(SqlDialect::MySql);
  EXPECT_TRUE(engine.set_template("template.sql", kExchangeRateStarrocksTemplate));
  auto text = engine.render(exchange_rate_variables(args));
  EXPECT_TRUE(text) << text.error().message;
  // A failed render gives an empty text, so the caller goes on and the checks for its clauses fail
  // as well.
  return text ? text.value() : std::string();
}

TEST(ExchangeRateSql, RendersTheBoundsClausesOfEachKindAndTheLimitOfAnOffsetAlone) {
  const Asset contract{pool(0xe1)};
  // The start bound appears twice: with <= to find the head row, the last swap at or before the
  // start, and with >= for the series from there on. The end adds a second <=.
  const std::string by_block = render({contract, block(150), block(300), std::nullopt, std::nullopt});
  // A time bound also limits month_ts, which block bounds leave out entirely. With no end given,
  // no text of an end bound may remain.
  const std::string by_time =
      render({contract, time("2021-05-01T12:00:00.25Z"), std::nullopt, 5u, std::nullopt});
  // MySQL's grammar has no OFFSET without a LIMIT. An offset alone therefore comes with the limit
  // 4294967295, which is 2^32 - 1, the largest value the 32-bit limit can hold.
  const std::string offset_only = render({contract, block(1), std::nullopt, std::nullopt, 10u});
  const std::string none = "the clause is absent";
  struct Case {
    const std::string* sql;
    std::string clause;
    bool present;
  } cases[] = {
      {&by_block, "contract_address = lower('0xe1000000000000000000000000000000000000e1')", true},
      {&by_block, "AND evt_block_number <= '150'", true},
      {&by_block, "AND evt_block_number >= '150'", true},
      {&by_block, "AND evt_block_number <= '300'", true},
      {&by_block, "month_ts", false},
      {&by_block, "LIMIT", false},
      {&by_block, "OFFSET", false},
      {&by_time, "AND evt_block_time <= '2021-05-01 12:00:00.250 UTC'", true},
      {&by_time,
       "AND evt_block_time >= '2021-05-01 12:00:00.250 UTC' AND month_ts >= date_trunc('MONTH', '2021-05-01 "
       "12:00:00.250 UTC')",
       true},
      {&by_time, "end_", false},
      {&by_time, "evt_block_number <=", false},
      {&by_time, " LIMIT 5\n", true},
      {&by_time, "OFFSET", false},
      {&offset_only, " LIMIT 4294967295\n OFFSET 10 \n", true},
      {&by_block, "from tail -- warning sqrt_price_x96 is a string\norder by evt_block_number\n", true},
      {&by_block, "{#", false},
  };
  for (const auto& c : cases) {
    // One check serves both directions: a clause marked as present has to be found, one marked as
    // absent must not be. The comment mark {# is among the absent ones, so template comments may
    // not reach the database.
    EXPECT_EQ(c.sql->find(c.clause) != std::string::npos, c.present) << c.clause << "\n" << *c.sql;
  }
  EXPECT_TRUE(kExchangeRateStarrocksTemplate.ends_with(" OFFSET {{ offset }} {% endif %}\n"));
}

TEST(ExchangeRateSql, ComputesTheSeriesOfTheFixturePoolsAndRefusesUnreadableRows) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // Worked out with the same steps as the library, a division and then a square, so the last
  // digits agree with the rate of the row at block 300.
  const std::string rate_1e6 = [] {
    char b[64];
    const double s = 1e6 / kQ96;
    std::snprintf(b, sizeof b, "%.17g", s * s);
    return std::string(b);
  }();
  // A case ends in one of three ways: an error if `error` is set, an absent series if `rows` is
  // none, else the rows, where an empty text means a known pool with nothing to show.
  struct Case {
    std::string name;
    ExchangeRateArgs args;
    std::optional<std::string> rows;  // none: absent
    std::string error;
  } cases[] = {
      {"from a block: the head row, then the last swap of each block",
       {Asset{pool(0xe1)}, block(150), std::nullopt, std::nullopt, std::nullopt},
       "2021-05-01T00:00:00Z 100 1\n2021-05-02T00:00:00Z 200 4\n2021-05-02T00:00:12Z 201 9\n"
       "2021-06-01T00:00:00Z 300 " + rate_1e6 + "\n",
       ""},
      {"the start block's own last swap comes once",
       {Asset{pool(0xe1)}, block(200), block(200), std::nullopt, std::nullopt},
       "2021-05-02T00:00:00Z 200 4\n", ""},
      {"time bounds inside one month",
       {Asset{pool(0xe1)}, time("2021-05-01T12:00:00Z"), time("2021-05-02T00:00:12Z"), std::nullopt, std::nullopt},
       "2021-05-01T00:00:00Z 100 1\n2021-05-02T00:00:00Z 200 4\n2021-05-02T00:00:12Z 201 9\n", ""},
      {"a limit", {Asset{pool(0xe1)}, block(150), std::nullopt, 2u, std::nullopt},
       "2021-05-01T00:00:00Z 100 1\n2021-05-02T00:00:00Z 200 4\n", ""},
      {"an offset alone", {Asset{pool(0xe1)}, block(150), std::nullopt, std::nullopt, 2u},
       "2021-05-02T00:00:12Z 201 9\n2021-06-01T00:00:00Z 300 " + rate_1e6 + "\n", ""},
      {"a limit of zero", {Asset{pool(0xe1)}, block(150), std::nullopt, 0u, std::nullopt}, "", ""},
      {"18 and 6 decimals", {Asset{pool(0xe2)}, block(1), std::nullopt, std::nullopt, std::nullopt},
       "2021-05-02T00:00:00Z 200 9000000000000\n", ""},
      {"6 and 18 decimals", {Asset{pool(0xe3)}, block(1), std::nullopt, std::nullopt, std::nullopt},
       "2021-05-02T00:00:00Z 200 9.9999999999999998e-13\n", ""},
      {"a known pool without swaps", {Asset{pool(0xe6)}, block(1), std::nullopt, std::nullopt, std::nullopt}, "", ""},
      {"an unknown pool", {Asset{pool(0xef)}, block(1), std::nullopt, std::nullopt, std::nullopt}, std::nullopt, ""},
      {"an empty price text", {Asset{pool(0xe4)}, block(1), std::nullopt, std::nullopt, std::nullopt}, std::nullopt,
       "FaillibleIteratorError: error occurred while decoding: cannot parse integer from empty string"},
      {"a letter in the price", {Asset{pool(0xe5)}, block(1), std::nullopt, std::nullopt, std::nullopt}, std::nullopt,
       "FaillibleIteratorError: error occurred while decoding: invalid digit found in string"},
      {"no price at all", {Asset{pool(0xe7)}, block(1), std::nullopt, std::nullopt, std::nullopt}, std::nullopt,
       "FaillibleIteratorError: error occurred while decoding column 2 (`sqrt_price_x96`): unexpected null; try decoding as an `Option`"},
  };
  // The head row counts as a row of the result. A limit of 2 from block 150 therefore gives blocks
  // 100 and 200, and an offset of 2 skips those two and leaves 201 and 300.
  for (const auto& c : cases) {
    auto r = query_pool_exchange_rate(mariadb_only(port), c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain_text();
    // Keeps the unknown pool apart from the pool without swaps, and has to stop the test on a
    // difference, since the next step reads the series.
    ASSERT_EQ(r.value().has_value(), c.rows.has_value()) << c.name;
    if (c.rows) {
      EXPECT_EQ(rows_text(*r.value()), *c.rows) << c.name;
    }
  }
}

TEST(ExchangeRateSql, APostgresOnlyConfigurationHasNoTemplate) {
  DVA_REQUIRE_SERVER(pg, "DVA_POSTGRES_PORT");
  // The pool information comes first and has no PostgreSQL template either.
  auto r = query_pool_exchange_rate(DirectConnectionDescriptor{test::postgres(pg), std::nullopt},
                                    ExchangeRateArgs{Asset{pool(0xe1)}, block(1), {}, {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No matching DB driver for available SQL templates");
}

// Here `rows` being none means that the answer is refused; unlike in the SQL cases, no absent
// series is expected from the service.
struct GraphqlCase {
  std::string name;
  std::string body;
  std::optional<std::string> rows;
  std::string error;  // the start of the message
};

TEST(ExchangeRateGraphql, SendsEveryVariableAndZipsTheListsWithNullRatesAsNaN) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  // The second time has a blank where the others have a T and has to be read just the same.
  const std::string ts = R"("timestamp":["2024-03-01T12:00:00Z","2024-03-01 12:00:12Z","2024-03-01T12:00:24Z"])";
  const GraphqlCase cases[] = {
      {"null rate", R"({"data":{"uniswapV3PoolExchangeRate":{)" + ts + R"(,"blockNumber":[100,101,102],"exchangeRate":[1.5,null,2]}}})",
       "2024-03-01T12:00:00Z 100 1.5\n2024-03-01T12:00:12Z 101 nan\n2024-03-01T12:00:24Z 102 2\n", ""},
      {"unequal lists", R"({"data":{"uniswapV3PoolExchangeRate":{)" + ts + R"(,"blockNumber":[100,101],"exchangeRate":[1,2,3]}}})",
       std::nullopt,
       "The answer of uniswap_v3_pool_exchange_rate(contract = Asset { address: 0xe1000000000000000000000000000000000000e1 }, "
       "begin = BlockNumber(100), end = Some(BlockNumber(199)), limit = None, offset = None): its columns differ in "
       "length (timestamp: 3, blockNumber: 2, exchangeRate: 3), where each holds one entry per row"},
      {"negative block", R"({"data":{"uniswapV3PoolExchangeRate":{)" + ts + R"(,"blockNumber":[100,-1,5],"exchangeRate":[1,2,3]}}})",
       std::nullopt, "field `blockNumber`: -1 is below 0 (out of range integral type conversion attempted)"},
      {"empty errors", R"({"errors":[],"data":{"uniswapV3PoolExchangeRate":{"timestamp":[],"blockNumber":[],"exchangeRate":[]}}})",
       std::nullopt, "GraphQL errors returned"},
      {"null data", R"({"data":null})", std::nullopt, "Query failed: missing data\nRaw response: "},
      {"null series", R"({"data":{"uniswapV3PoolExchangeRate":null}})", std::nullopt,
       "Failed to deserialize response. Error: "},
      {"empty lists", R"({"data":{"uniswapV3PoolExchangeRate":{"timestamp":[],"blockNumber":[],"exchangeRate":[]}}})", "",
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id for each case keeps one case's answer from being served to another.
    const auto service = test::scripted_service(server, "exchange-rate-" + std::to_string(n++), c.body);
    auto r = query_pool_exchange_rate(service, {Asset{pool(0xe1)}, block(100), block(199), {}, {}});
    if (!c.rows) {
      ASSERT_FALSE(r) << c.name;
      // Compares the beginning only, because some messages go on with text the case does not list,
      // such as the raw response.
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain_text();
    ASSERT_TRUE(r.value()) << c.name;
    EXPECT_EQ(rows_text(*r.value()), *c.rows) << c.name;
  }
  // The answer gives the three columns by position and empty; it just has to be readable, since
  // the request is what is examined here.
  const std::string sent = test::sent_body(
      server, "exchange-rate-vars", R"({"data":{"uniswapV3PoolExchangeRate":[[],[],[]]}})", [](const auto& service) {
        return query_pool_exchange_rate(service, {Asset{pool(0xe1)}, time("2024-03-01T12:00:00.5Z"), std::nullopt,
                                                  std::nullopt, 10u});
      });
  // The body is compared byte for byte, so the order of the variables counts. Unlike the SQL
  // template, the service is sent a null limit beside the offset 10, and the time goes out with a
  // blank and "UTC".
  std::string expected = "{\"query\":";
  serial::append_json_string(expected, graphql::uniswap_v3_pool_exchange_rate::Query::document());
  expected += R"(,"variables":{"contract":"0xe1000000000000000000000000000000000000e1",)"
              R"("begin":"2024-03-01 12:00:00.500 UTC","end":null,"limit":null,"offset":10}})";
  EXPECT_EQ(sent, expected);
  // The comparison above takes the query from the same function and would follow a change to it;
  // the fixed length is what notices an edit.
  EXPECT_EQ(graphql::uniswap_v3_pool_exchange_rate::Query::document().size(), 481u);
}

TEST(ExchangeRateCachedCall, SharesOneFileWithTheSpotValuesAndCachesAnAbsentSeries) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("exchange_rate");
  const fs::path& dir = cache.dir();
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    // Clears the files of the round before, which the calls of this round would otherwise find
    // under the same arguments.
    cache.reset();
    DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache, format);
    // From block 150 to 201 the fixture pool has the head row of block 100 and the rows of 200 and
    // 201, which is exactly the limit of 3.
    const ExchangeRateArgs args{Asset{pool(0xe1)}, block(150), block(201), 3u, std::nullopt};
    auto first = cached_pool_exchange_rate(ctx, args);
    ASSERT_TRUE(first) << first.error().chain_text();
    // The spot values read the file the call wrote: the database is gone now.
    ctx.descriptor = DirectConnectionDescriptor{};
    ctx.settings.cache_action = CacheAction::Read;
    // Needs the same pool, bounds and limit as the call above: a single difference would lead to
    // another file name, and with no connection left the read could only fail.
    auto spot = pool_spot_series(ctx, Asset{pool(0xe1)}, block(150), block(201), 3u);
    ASSERT_TRUE(spot) << spot.error().message();
    // Has to stop the test on another length, since the loop indexes both series up to three.
    ASSERT_EQ(spot.value().times.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(spot.value().times[i], first.value()->at(i).timestamp);
      // Exact equality holds in both formats: a rate has to survive being written as JSON text as
      // well as in binary.
      EXPECT_EQ(spot.value().values[i], first.value()->at(i).exchange_rate);
    }
    const std::string file = test_support::read_file(dir / cache_file_name("uniswap_v3_pool_exchange_rate", args.text()));
    // The file opens with a line that spells out the call, under MessagePack too, so a reader has
    // to step over it before the data.
    EXPECT_TRUE(file.starts_with("uniswap_v3_pool_exchange_rate(" + args.text() + ")\n")) << file;
    // An unknown pool: absent, cached, and a spot-value error.
    ctx.descriptor = ConnectionDescriptor(mariadb_only(port));
    ctx.settings.cache_action = CacheAction::Cache;
    const ExchangeRateArgs unknown{Asset{pool(0xef)}, block(1), std::nullopt, std::nullopt, std::nullopt};
    auto absent = cached_pool_exchange_rate(ctx, unknown);
    // A pool that is not known is a successful call with no series, and in that form it goes into
    // the cache.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent.value());
    ctx.descriptor = DirectConnectionDescriptor{};
    ctx.settings.cache_action = CacheAction::Read;
    auto no_data = pool_spot_series(ctx, Asset{pool(0xef)}, block(1), std::nullopt, std::nullopt);
    // The stored absence is read without a database and becomes an error at this point, in the
    // same words as over a live source.
    ASSERT_FALSE(no_data);
    EXPECT_EQ(no_data.error().message(), "Generic error: No data available for the given pool address");
    // A read that fails keeps only the outermost message.
    auto missing = pool_spot_series(ctx, Asset{pool(0xef)}, block(2), std::nullopt, std::nullopt);
    // Asked from block 2, while the stored call started at block 1: the arguments differ, so there
    // is no file to read and the failure comes from the cache, not from the missing pool.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("Generic error: Error reading cache file '"))
        << missing.error().message();
  }
}

}  // namespace exchange_rate_test
}  // namespace dva::vediduzo
