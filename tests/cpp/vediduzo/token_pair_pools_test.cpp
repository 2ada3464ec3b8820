// The token-pair pools data set: its token argument, its rows' stored forms
// against Python's msgpack and json, its SQL text and rows on the analytical
// database (MariaDB fixture uniswap_v3_token_pair_pools), its GraphQL road
// on the scripted service, and its cached call.
#include <cmath>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "python_value_cases.hpp"
#include "serial/serial.hpp"
#include "servers.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"
#include "vediduzo/graphql/graphql_server.hpp"

namespace dva::vediduzo {
namespace token_pair_pools_test {

namespace fs = std::filesystem;
using Rows = std::vector<UniswapV3TokenPairPoolsRowData>;

// Unwraps the parse without a check, so give it "0x" and forty hex digits. The tests build their
// expected addresses here from text known to be well formed; text that may be faulty goes through
// the parsers under test instead.
Address addr(std::string_view hex) { return Address::parse_hex(hex).value(); }
// Forty copies of one digit, without the "0x": callers add the prefix themselves, which lets the
// cases also build an address with a wrong prefix or none.
std::string digits(char c) { return std::string(40, c); }

// A near miss is no error: text that is not exactly "0x" plus forty hex digits becomes a symbol
// and is shown unchanged, even when empty. An address is shown in lower case.
TEST(AddressOrSymbol, OnlyZeroXAndFortyHexDigitsIsAnAddress) {
  // Upper and lower case digits mixed, so that the lowering shows: twenty 'A' and twenty 'b' go
  // in, twenty 'a' and twenty 'b' must come out.
  const std::string upper = "0x" + std::string(20, 'A') + std::string(20, 'b');
  struct Case {
    std::string text;
    bool address;
    std::string shown;
  } cases[] = {
      {upper, true, "0x" + std::string(20, 'a') + std::string(20, 'b')},
      {"0x" + digits('1'), true, "0x" + digits('1')},
      {"0x" + std::string(39, '1'), false, "0x" + std::string(39, '1')},
      {"0x" + std::string(41, '1'), false, "0x" + std::string(41, '1')},
      {"0x" + std::string(39, '1') + "g", false, "0x" + std::string(39, '1') + "g"},
      {"0X" + digits('1'), false, "0X" + digits('1')},
      {digits('1'), false, digits('1')},
      {"", false, ""},
      {"weth", false, "weth"},
  };
  for (const auto& c : cases) {
    const AddressOrSymbol t = parse_address_or_symbol(c.text);
    // as_address() is null for a symbol, so the null test is what tells the two kinds apart.
    EXPECT_EQ(t.as_address() != nullptr, c.address) << c.text;
    EXPECT_EQ(t.display(), c.shown) << c.text;
  }
}

// An absent second token and an empty one must stay distinct in the call's text: no value gives
// "token1 = None", an empty string gives "token1 = Some()". Symbols keep their case, so WETH and
// weth give different texts, while an address is lowered first.
TEST(TokenPairPoolsCall, ArgumentTextWritesBothTokensAlways) {
  const auto text = [](std::string_view t0, std::optional<std::string_view> t1) {
    std::optional<AddressOrSymbol> second;
    // Tests whether a value is present, not whether the text is empty; otherwise "" would turn
    // into None and the third expectation would fail.
    if (t1) second = parse_address_or_symbol(*t1);
    return call_text(TokenPairPoolsDataSet::kCallName, TokenPairPoolsDataSet::Args{parse_address_or_symbol(t0), second}.text());
  };
  EXPECT_EQ(text("WETH", std::nullopt), "uniswap_v3_token_pair_pools(token0 = WETH, token1 = None)");
  EXPECT_EQ(text("weth", "USDC"), "uniswap_v3_token_pair_pools(token0 = weth, token1 = Some(USDC))");
  EXPECT_EQ(text("", ""), "uniswap_v3_token_pair_pools(token0 = , token1 = Some())");
  EXPECT_EQ(text("0x" + std::string(40, 'A'), std::nullopt),
            "uniswap_v3_token_pair_pools(token0 = 0x" + std::string(40, 'a') + ", token1 = None)");
}

TEST(TokenPairPoolsRow, StoredFormsMatchPythonsMsgpackAndJsonByteForByte) {
  const auto cases = test::read_python_value_cases("token_pair_pools_rows.txt", false);
  // Pins the number of cases, since a file that reads as empty or shortened would otherwise pass
  // the loop below with little or nothing checked.
  ASSERT_EQ(cases.size(), 13u);
  for (const auto& c : cases) {
    auto from_packed = serial::from_msgpack<Rows>(c.packed);
    ASSERT_TRUE(from_packed) << from_packed.error().text() << "\n" << c.json;
    // Decodes and encodes again: the bytes must come back as Python wrote them. Comparing in hex
    // keeps a failure readable, as the packed text is binary.
    EXPECT_EQ(test_support::hex(serial::to_msgpack(from_packed.value(), true)), test_support::hex(c.packed));
    // A case whose JSON text is the bare word NaN has no JSON form to compare, so it is checked
    // through msgpack alone.
    if (c.json == "NaN") continue;
    auto from_json = serial::from_json<Rows>(c.json);
    ASSERT_TRUE(from_json) << from_json.error().text() << "\n" << c.json;
    // Both stored forms must decode to the same rows before the JSON text itself is compared in
    // its pretty layout.
    EXPECT_EQ(from_packed.value(), from_json.value()) << c.json;
    EXPECT_EQ(serial::to_json_text(from_packed.value(), serial::Layout::Pretty), c.json);
  }
}

// One row that gathers the edge values: an absent symbol beside an empty one, decimals at both
// ends of a byte (255 and 0), nanoseconds in the creation time, and a NaN, a negative infinity and
// a zero among the figures. Several tests search its stored text for these values, so changing one
// here means changing their search strings too.
UniswapV3TokenPairPoolsRowData sample_row() {
  return {addr("0x" + digits('c')), parse_rfc3339("2021-05-04T20:11:07.123456789Z").value(), addr("0x" + digits('1')),
          std::nullopt, 255, addr("0x" + digits('2')), "", 0, 3000.0, parse_rfc3339("2024-01-01T00:00:00Z").value(),
          std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 0.0};
}

TEST(TokenPairPoolsRow, EdgeValuesKeepTheirFormsAndNonFiniteFiguresReadBackFromJsonAsNaN) {
  const Rows rows{sample_row()};
  const std::string packed = serial::to_msgpack(rows, true);
  // 0x90 is msgpack's array of length zero: no rows are still stored as an array, not as nil.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Rows{}, true)), "90");
  EXPECT_EQ(serial::to_json_text(Rows{}, serial::Layout::Pretty), "[]");
  // 0xcb marks a 64-bit float, and 40a7700000000000 is 3000.0 in big-endian order, so a
  // whole-number fee is not shortened to an integer. In the next check 0xcc marks an unsigned byte
  // and ff is 255.
  EXPECT_NE(test_support::hex(packed).find("cb40a7700000000000"), std::string::npos);  // 3000.0
  EXPECT_NE(test_support::hex(packed).find("ccff"), std::string::npos);                // decimals 255
  // The row holds a NaN, so this equality passes only because rows count two NaN figures as equal,
  // unlike plain doubles. Msgpack also keeps the negative infinity, which JSON cannot.
  EXPECT_EQ(serial::from_msgpack<Rows>(packed).value(), rows);
  const std::string json = serial::to_json_text(rows, serial::Layout::Pretty);
  EXPECT_NE(json.find("\"total_value_locked_usd\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"fee_tier\": 3000.0"), std::string::npos) << json;
  auto back = serial::from_json<Rows>(json);
  ASSERT_TRUE(back) << back.error().text();
  // JSON has no non-finite numbers, so the figures are checked one by one here: the infinity does
  // not come back as itself and the whole rows would not compare equal.
  EXPECT_TRUE(std::isnan(back.value()[0].total_value_locked_usd.value));
  EXPECT_TRUE(std::isnan(back.value()[0].volume_usd.value));  // an infinity is written as null too
  // Absent and empty symbols stay apart through JSON: the first was null, the second "".
  EXPECT_FALSE(back.value()[0].token0_symbol.has_value());
  EXPECT_EQ(back.value()[0].token1_symbol, "");
  EXPECT_EQ(back.value()[0].created_at, rows[0].created_at);
}

TEST(TokenPairPoolsRow, NamedRowsReadInAnyOrderAndNameTheirFaults) {
  const std::string base = serial::to_json_text(Rows{sample_row()});
  // Edits a fresh copy of the base text, replacing the first match. The text to replace must occur
  // in the compact JSON of sample_row(); if it does not, find() gives npos and replace() throws
  // out_of_range.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // An empty error means the text must be read; otherwise the error must contain the given words.
  // A symbol left out reads as absent, but a missing created_at is refused. Unknown keys are
  // skipped whatever their value, a repeated known key is refused, and 256 is the first number
  // that no longer fits the decimals' byte.
  struct Case {
    std::string name, json, error;
  } cases[] = {
      {"symbols left out read as absent", with(R"("token1_symbol":"",)", ""), ""},
      {"extra key", with(R"("fees_usd":0.0)", R"("fees_usd":0.0,"note":[1])"), ""},
      {"duplicate", with(R"("fees_usd":0.0)", R"("fees_usd":0.0,"fee_tier":1)"), "duplicate field `fee_tier`"},
      {"missing", with(R"("created_at":"2021-05-04T20:11:07.123456789Z",)", ""), "missing field `created_at`"},
      {"decimals 256", with(R"("token0_decimals":255)", R"("token0_decimals":256)"), "u8"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_json<Rows>(c.json);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // result that holds rows.
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
  std::string packed = serial::to_msgpack(Rows{sample_row()}, true);
  // 0x91 is an array of one row and 0x9d an array of thirteen values. This must hold before the
  // next step, which overwrites the second byte on the strength of it.
  ASSERT_EQ(test_support::hex(packed.substr(0, 2)), "919d");
  std::string twelve = packed;  // the header claims 12 values
  // 0x9c is an array of twelve. The thirteen values still follow, so the refusal rests on the
  // length in the header, not on data that runs out.
  twelve[1] = static_cast<char>(0x9c);
  auto r12 = serial::from_msgpack<Rows>(twelve);
  ASSERT_FALSE(r12);
  EXPECT_NE(r12.error().text().find("invalid length 12, expected struct UniswapV3TokenPairPoolsRowData with 13 elements"),
            std::string::npos)
      << r12.error().text();
}

// The template rendered outside any database: the comments render to
// nothing, the filter is one line.
std::string rendered(const AddressOrSymbol& t0, const std::optional<AddressOrSymbol>& t1) {
  TemplateEngine engine(SqlDialect::MySql);
  EXPECT_TRUE(engine.set_template("template.sql", kTokenPairPoolsStarrocksTemplate));
  // The variables come from the same function the database tests pass to run_sql_dataset, so the
  // text compared here is built from the same inputs as the text sent there.
  auto r = engine.render(token_pair_pools_variables(t0, t1));
  EXPECT_TRUE(r) << r.error().message;
  // A failed render gives an empty string, so the caller's comparison fails as well instead of
  // unwrapping an error.
  return r ? r.value() : std::string();
}

TEST(TokenPairPoolsSql, RendersOneFilterLinePerTokenCombination) {
  // Fixes the template's length in bytes, so that an edit shows even where the rendered text stays
  // the same, as it does for a change inside a comment.
  EXPECT_EQ(kTokenPairPoolsStarrocksTemplate.size(), 1788u);
  // No Postgres template exists for this data set; APostgresOnlyConfigurationHasNoTemplate checks
  // the error that follows from it.
  EXPECT_TRUE(token_pair_pools_sql_dataset().templates.postgres.empty());
  const std::string a = std::string(40, 'a');
  const std::string b = std::string(40, 'b');
  const auto A = parse_address_or_symbol("0x" + std::string(40, 'A'));
  const auto B = parse_address_or_symbol("0x" + b);
  // Compared byte for byte, including the blanks at the ends of some lines, which belong to the
  // rendered text and must not be trimmed.
  const std::string head =
      "select unhex(substr(pool, 3))   as pool,\n"
      "       pool_created_at          as created_at_block_timestamp,\n"
      "       unhex(substr(t0, 3))     as token0,\n"
      "       t0_symbol                as token0_symbol,\n"
      "       erc20_tokens0.decimals   as token0_decimals,\n"
      "       unhex(substr(t1, 3))     as token1,\n"
      "       t1_symbol                as token1_symbol,\n"
      "       erc20_tokens1.decimals   as token1_decimals,\n"
      "       cast(fee_tier as DOUBLE) as fee_tier,                \n"
      "       now()                    as evaluated_at,            \n"
      "       cast(tvl_usd as DOUBLE)  as total_value_locked_usd,\n"
      "       cast(0.0 as DOUBLE)      as volume_usd,              \n"
      "       cast(0.0 as DOUBLE)      as fees_usd                 \n"
      "from ethereum_uniswapv3_1.pools_with_metrics\n"
      "    join ethereum.erc20_tokens as erc20_tokens0 on  pools_with_metrics.t0 = erc20_tokens0.address\n"
      "    join ethereum.erc20_tokens as erc20_tokens1 on  pools_with_metrics.t1 = erc20_tokens1.address\n";
  // Each token picks its own column: an address compares t0 or t1, a symbol t0_symbol or
  // t1_symbol. One token may stand on either side of the pool. Two tokens must both match, in
  // either order: WETH and usdc give (t0 is WETH and t1 is usdc) or (t1 is WETH and t0 is usdc). A
  // quote inside a symbol is doubled, so it's becomes 'it''s'.
  struct Case {
    AddressOrSymbol t0;
    std::optional<AddressOrSymbol> t1;
    std::string where;
  } cases[] = {
      {A, std::nullopt, "where ((t0 = lower('0x" + a + "'))) OR ((t1 = lower('0x" + a + "')))"},
      {parse_address_or_symbol("WETH"), std::nullopt, "where ((t0_symbol = 'WETH')) OR ((t1_symbol = 'WETH'))"},
      {parse_address_or_symbol("WETH"), parse_address_or_symbol("usdc"),
       "where ((t0_symbol = 'WETH') AND (t1_symbol = 'usdc')) OR ((t1_symbol = 'WETH') AND (t0_symbol = 'usdc'))"},
      {A, B,
       "where ((t0 = lower('0x" + a + "')) AND (t1 = lower('0x" + b + "'))) OR ((t1 = lower('0x" + a +
           "')) AND (t0 = lower('0x" + b + "')))"},
      {parse_address_or_symbol("WETH"), B,
       "where ((t0_symbol = 'WETH') AND (t1 = lower('0x" + b + "'))) OR ((t1_symbol = 'WETH') AND (t0 = lower('0x" + b +
           "')))"},
      {parse_address_or_symbol("it's"), std::nullopt, "where ((t0_symbol = 'it''s')) OR ((t1_symbol = 'it''s'))"},
  };
  for (const auto& c : cases) EXPECT_EQ(rendered(c.t0, c.t1), head + c.where + "\norder by pool\n") << c.where;
}

// The first member is the Postgres connection, left empty here, and the second the MariaDB one.
DirectConnectionDescriptor mariadb_only(std::uint16_t port) { return {std::nullopt, test::mariadb(port)}; }

TEST(TokenPairPoolsSql, SendsTheRenderedTextBehindTheProfilingLine) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  auto set = connect_analytical_database(mariadb_only(port));
  ASSERT_TRUE(set) << set.error().message();
  // Must be set before the run: it is what puts the SET enable_profile line in front of the query
  // in the logged request.
  set.value().profiling = true;
  // Started after connecting, so that anything logged while connecting cannot become the first
  // line, which the checks below take to be the request.
  test_support::LogRecorder log;
  const auto weth = parse_address_or_symbol("WETH");
  (void)run_sql_dataset(set.value(), token_pair_pools_sql_dataset(), token_pair_pools_variables(weth, std::nullopt));
  // The run's result is dropped because this test is about the logged request alone; the rows are
  // checked in the next test.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.front().target, "vovidere_ze::uniswap_v3::uniswap_v3_token_pair_pools");
  EXPECT_NE(log.lines.front().text.find("uniswap_v3_token_pair_pools request =\nSET enable_profile = true;\n" +
                                        rendered(weth, std::nullopt) + "\n"),
            std::string::npos)
      << log.lines.front().text;
}

TEST(TokenPairPoolsSql, MapsFixtureRowsAndRefusesWhatARowCannotHold) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const auto t = [](std::string_view s) { return parse_rfc3339(s).value(); };
  // Builds a fixture pool's address from one digit: '1' gives 0xc1 followed by 38 zeros, forty
  // digits in all.
  const auto pool = [](char c) { return addr(std::string("0xc") + c + std::string(38, '0')); };
  const Address weth = addr("0x" + digits('1'));
  const Address usdc = addr("0x" + digits('2'));
  // An empty error means the call succeeds with the rows in want; both empty means a successful
  // answer without rows. The wanted rows leave evaluated_at at its default, to be filled in below.
  // Column numbers in the error texts count from zero in the order of the select list: pool is 0,
  // token0_decimals 4, token1 5 and total_value_locked_usd 10.
  struct Case {
    std::string name;
    std::string t0;
    std::optional<std::string> t1;
    Rows want;
    std::string error;
  } cases[] = {
      {"the pair in either order, by pool", "WETH", "USDC",
       {{pool('1'), t("2021-05-04T20:11:07.123456Z"), weth, "WETH", 18, usdc, "USDC", 6, 0.3, {}, 1000.5, 0.0, 0.0},
        {pool('2'), t("2021-05-05T00:00:00Z"), usdc, "USDC", 6, weth, "WETH", 18, 0.05, {}, 5000.0, 0.0, 0.0}},
       ""},
      {"the same by upper-case addresses", "0x" + digits('1'), "0x" + digits('2'),
       {{pool('1'), t("2021-05-04T20:11:07.123456Z"), weth, "WETH", 18, usdc, "USDC", 6, 0.3, {}, 1000.5, 0.0, 0.0},
        {pool('2'), t("2021-05-05T00:00:00Z"), usdc, "USDC", 6, weth, "WETH", 18, 0.05, {}, 5000.0, 0.0, 0.0}},
       ""},
      {"a symbol with a quote; a token missing from the token table drops its pool", "it's", std::nullopt,
       {{pool('9'), t("2021-05-07T00:00:00Z"), addr("0x" + digits('6')), "it's", 8, weth, "WETH", 18, 1.0, {}, 42.25, 0.0,
         0.0}},
       ""},
      {"19-byte token gains a leading zero byte; NULL decimals read as 18", "SHORT", std::nullopt,
       {{pool('4'), t("2021-05-06T00:00:00Z"), addr("0x00" + std::string(38, '5')), "SHORT", 18, addr("0x" + digits('3')),
         "NODEC", 18, 0.01, {}, 7.0, 0.0, 0.0}},
       ""},
      {"21-byte token", "LONG", std::nullopt, {},
       "FaillibleIteratorError: error occurred while decoding column 5 (`token1`): input string has an invalid number of bytes"},
      {"decimals 256", "WIDE", std::nullopt, {},
       "FaillibleIteratorError: error occurred while decoding column 4 (`token0_decimals`): integer 256 out of range for u8"},
      {"decimals -1", "NEG", std::nullopt, {},
       "FaillibleIteratorError: error occurred while decoding column 7 (`token1_decimals`): integer -1 out of range for u8"},
      {"NULL value locked", "NOTVL", std::nullopt, {},
       "FaillibleIteratorError: error occurred while decoding column 10 (`total_value_locked_usd`): unexpected null; try decoding as an `Option`"},
      {"no pool", "NONE", std::nullopt, {}, ""},
  };
  // Not const, because the loop writes the evaluation time into the wanted rows.
  for (auto& c : cases) {
    std::optional<AddressOrSymbol> t1;
    if (c.t1) t1 = parse_address_or_symbol(*c.t1);
    // Read before the query, as a reference for the database's own clock.
    const UtcTime before = UtcTime::now();
    auto r = fetch<TokenPairPoolsDataSet>(ConnectionDescriptor(mariadb_only(port)), {parse_address_or_symbol(c.t0), t1});
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      // One value that a row cannot hold fails the whole call, so there are no rows to look at
      // after an error.
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    ASSERT_EQ(r.value().size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      // The figures' time is the database's clock at the query (whole seconds).
      EXPECT_LE(std::abs(r.value()[i].evaluated_at.unix_seconds() - before.unix_seconds()), 60) << c.name;
      // The exact time cannot be known in advance, so once it has passed the range check it is
      // copied into the wanted row, and one equality then covers the other twelve fields.
      c.want[i].evaluated_at = r.value()[i].evaluated_at;
      EXPECT_EQ(r.value()[i], c.want[i]) << c.name << " row " << i;
    }
  }
}

TEST(TokenPairPoolsSql, APostgresOnlyConfigurationHasNoTemplate) {
  DVA_REQUIRE_SERVER(port, "DVA_POSTGRES_PORT");
  auto r = fetch<TokenPairPoolsDataSet>(
      ConnectionDescriptor(DirectConnectionDescriptor{test::postgres(port), std::nullopt}),
      {parse_address_or_symbol("WETH"), std::nullopt});
  // The failure comes from choosing a template: the configuration offers only Postgres and the
  // data set has text only for MariaDB.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No matching DB driver for available SQL templates");
}

// Each column has three entries except feesUsd, which has two. The third row's addresses ("0xc3",
// "0x") are no addresses either, so getting the length error from this answer also shows that the
// lengths are checked before the addresses are parsed.
const char* kColumns = R"({"data":{"uniswapV3TokenPairPools":{)"
                       R"("poolAddress":["0xC100000000000000000000000000000000000000","0xc200000000000000000000000000000000000000","0xc3"],)"
                       R"("createdAt":["2021-05-04T22:11:07+02:00","2021-05-05T00:00:00Z","2021-05-05T00:00:00Z"],)"
                       R"("token0Address":["0x1111111111111111111111111111111111111111","0x2222222222222222222222222222222222222222","0x"],)"
                       R"("token0Symbol":["WETH",null,"X"],"token0Decimals":[18,6,1],)"
                       R"("token1Address":["0x2222222222222222222222222222222222222222","0x1111111111111111111111111111111111111111","0x"],)"
                       R"("token1Symbol":["USDC","",null],"token1Decimals":[6,18,1],"feeTier":[0.3,null,1],)"
                       R"("evaluatedAt":["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z","2024-01-01T00:00:00Z"],)"
                       R"("totalValueLockedUsd":[1000.5,null,1],"volumeUsd":[1,2,3],"feesUsd":[4,5]}}})";
// The first two entries of each column of kColumns.
const char* kTwoRows = R"({"data":{"uniswapV3TokenPairPools":{)"
                       R"("poolAddress":["0xC100000000000000000000000000000000000000","0xc200000000000000000000000000000000000000"],)"
                       R"("createdAt":["2021-05-04T22:11:07+02:00","2021-05-05T00:00:00Z"],)"
                       R"("token0Address":["0x1111111111111111111111111111111111111111","0x2222222222222222222222222222222222222222"],)"
                       R"("token0Symbol":["WETH",null],"token0Decimals":[18,6],)"
                       R"("token1Address":["0x2222222222222222222222222222222222222222","0x1111111111111111111111111111111111111111"],)"
                       R"("token1Symbol":["USDC",""],"token1Decimals":[6,18],"feeTier":[0.3,null],)"
                       R"("evaluatedAt":["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z"],)"
                       R"("totalValueLockedUsd":[1000.5,null],"volumeUsd":[1,2],"feesUsd":[4,5]}}})";

TEST(TokenPairPoolsGraphql, SendsItsDocumentWithBothVariablesAndRefusesColumnsOfUnequalLength) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // The client reaches the scripted service over https and needs its certificate authority, so
  // this must be in place before the first fetch and last until the final one.
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  // Clears what was recorded under this name, so that the request count at the end covers this
  // test alone.
  server.forget("tpp-columns");
  // Answers are given in order: the first fetch gets the uneven columns, the second the two even
  // rows. The third fetch is made for its request body only, and its result is dropped.
  server.script("/t/tpp-columns", {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, kColumns},
                                   test::ScriptedAnswer{200, {{"content-type", "application/json"}}, kTwoRows}});
  EndpointDescriptor e;
  e.url = server.https_url("/t/tpp-columns");
  const TokenPairPoolsDataSet::Args weth{parse_address_or_symbol("WETH"), std::nullopt};
  auto cut = fetch<TokenPairPoolsDataSet>(ConnectionDescriptor(e), weth);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(),
            "The answer of uniswap_v3_token_pair_pools(" + weth.text() +
                "): its columns differ in length (poolAddress: 3, createdAt: 3, token0Address: 3, token0Symbol: 3, "
                "token0Decimals: 3, token1Address: 3, token1Symbol: 3, token1Decimals: 3, feeTier: 3, evaluatedAt: 3, "
                "totalValueLockedUsd: 3, volumeUsd: 3, feesUsd: 2), where each holds one entry per row");
  auto rows = fetch<TokenPairPoolsDataSet>(ConnectionDescriptor(e), weth);
  ASSERT_TRUE(rows) << rows.error().chain_text();
  ASSERT_EQ(rows.value().size(), 2u);
  const auto& first = rows.value()[0];
  // The service wrote this address with an upper-case C; addresses compare by value, so the case
  // does not matter.
  EXPECT_EQ(first.pool_address, addr("0xc1" + std::string(38, '0')));
  // 22:11:07 at +02:00 is 20:11:07 in UTC: the offset is applied, not dropped.
  EXPECT_EQ(first.created_at, parse_rfc3339("2021-05-04T20:11:07Z").value());
  EXPECT_EQ(first.fee_tier.value, 0.3);
  const auto& second = rows.value()[1];
  EXPECT_FALSE(second.token0_symbol.has_value());
  EXPECT_EQ(second.token1_symbol, "");
  // A null figure becomes NaN rather than zero, so an unknown value cannot be mistaken for a real
  // 0.
  EXPECT_TRUE(std::isnan(second.fee_tier.value));
  EXPECT_TRUE(std::isnan(second.total_value_locked_usd.value));
  // isnan() accepts any sign and payload, so the bits are compared as well: a null must become the
  // positive quiet NaN with an empty payload. memcpy reads the double's bits without breaking the
  // aliasing rules.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &second.total_value_locked_usd.value, sizeof bits);
  EXPECT_EQ(bits, 0x7ff8000000000000u);
  EXPECT_EQ(second.fees_usd.value, 5.0);
  // Both variables, the second as null; the upper-case address of a second
  // call goes out in lower case.
  (void)fetch<TokenPairPoolsDataSet>(ConnectionDescriptor(e), {parse_address_or_symbol("WETH"),
                                                                parse_address_or_symbol("0x" + std::string(40, 'A'))});
  const auto seen = server.requests("tpp-columns");
  ASSERT_EQ(seen.size(), 3u);
  // Left open on purpose: the query is appended as an escaped JSON string, and each check adds its
  // own variables and the closing brace. The bodies are compared whole, so key order and spacing
  // count too.
  std::string expected = "{\"query\":";
  serial::append_json_string(expected, graphql::uniswap_v3_token_pair_pools::Query::document());
  EXPECT_EQ(seen[0].body, expected + ",\"variables\":{\"token0\":\"WETH\",\"token1\":null}}");
  EXPECT_EQ(seen[2].body, expected + ",\"variables\":{\"token0\":\"WETH\",\"token1\":\"0x" + std::string(40, 'a') + "\"}}");
}

TEST(TokenPairPoolsGraphql, AnAddressTextThatIsNoAddressEndsTheQuery) {
  graphql::uniswap_v3_token_pair_pools::GQlUniswapV3TokenPairPools c;
  // Adds one entry to each of the thirteen columns, since an index must mean the same row in all
  // of them. Only the pool and the first token vary; the rest are valid fillers.
  const auto row = [&](std::string pool, std::string t0) {
    c.poolAddress.push_back(std::move(pool));
    c.createdAt.push_back(UtcTime{});
    c.token0Address.push_back(std::move(t0));
    c.token0Symbol.push_back(std::nullopt);
    c.token0Decimals.push_back(18);
    c.token1Address.push_back("0x" + digits('2'));
    c.token1Symbol.push_back(std::nullopt);
    c.token1Decimals.push_back(18);
    c.feeTier.push_back(std::nullopt);
    c.evaluatedAt.push_back(UtcTime{});
    c.totalValueLockedUsd.push_back(std::nullopt);
    c.volumeUsd.push_back(std::nullopt);
    c.feesUsd.push_back(std::nullopt);
  };
  row("0x" + digits('c'), "0x" + digits('1'));
  EXPECT_TRUE(token_pair_pools_from_gql(c));
  row("0x" + digits('c'), "0x" + std::string(39, '1') + "g");
  // Positions count from zero after the "0x": the 39 ones fill 0 to 38, so the g stands at 39.
  EXPECT_EQ(token_pair_pools_from_gql(c).error().message(), "Invalid byte g at position 39");
  row("c" + digits('c'), "0x");  // the pool is checked first
  // Mends the second row, whose bad token would otherwise end the conversion before the third row
  // is reached. In the third row both the pool and token0 are faulty, and the error about the
  // prefix is the pool's.
  c.token0Address[1] = "0x" + digits('1');
  EXPECT_EQ(token_pair_pools_from_gql(c).error().message(), "input string has an invalid prefix");
}

TEST(TokenPairPoolsCachedCall, ANaNFigureFromTheServiceSurvivesAJsonCacheFileAndItsVerify) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  server.forget("tpp-cache");
  // One scripted answer serves both requests this test expects, so the rows under Verify are the
  // same as those first stored.
  server.script("/t/tpp-cache", {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, kTwoRows}});
  // The process id keeps test processes running side by side out of each other's cache; the
  // removal below clears what an earlier run with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("dva_tpp_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  DataProviderContext ctx;
  EndpointDescriptor e;
  e.url = server.https_url("/t/tpp-cache");
  ctx.descriptor = e;
  ctx.settings.cache_dir = dir.string();
  // JSON is the harder format here: the NaN is written as null and must be read back as NaN for
  // the cached rows to equal the fresh ones.
  ctx.settings.cache_format = CacheFormat::JSON;
  ctx.settings.cache_action = CacheAction::Cache;
  const auto weth = parse_address_or_symbol("WETH");
  auto fresh = cached_token_pair_pools(ctx, weth, std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error().message();
  ctx.settings.cache_action = CacheAction::Read;
  auto cached = cached_token_pair_pools(ctx, weth, std::nullopt);
  ASSERT_TRUE(cached) << cached.error().message();
  EXPECT_EQ(cached.value(), fresh.value());
  EXPECT_TRUE(std::isnan(cached.value()[1].total_value_locked_usd.value));
  // Still one request after two calls: the Read call was answered from the file, not by the
  // service.
  EXPECT_EQ(server.requests("tpp-cache").size(), 1u);
  // Verify asks again: the service's rows carry its own evaluation time, and
  // a NaN figure equals the stored NaN, so the answer matches the file.
  ctx.settings.cache_action = CacheAction::Verify;
  auto verified = cached_token_pair_pools(ctx, weth, std::nullopt);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified.value(), fresh.value());
  // The second request shows that Verify really asked the service and did not just return the
  // stored rows.
  EXPECT_EQ(server.requests("tpp-cache").size(), 2u);
  // A disagreement under Verify would show as a file with .mismatch_ in its name, so none may be
  // found in the cache directory.
  for (const auto& f : fs::directory_iterator(dir)) {
    EXPECT_EQ(f.path().filename().string().find(".mismatch_"), std::string::npos) << f.path();
  }
  fs::remove_all(dir);
}

// Under Verify the SQL road's rows carry the database's clock (evaluated_at),
// so a later second's answer differs from the cached one: every such Verify
// of the token pairs is a mismatch, while the pool information's is not.
TEST(TokenPairPoolsCachedCall, VerifyOnTheDatabaseRoadMismatchesOnTheEvaluationTimeAlone) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const fs::path dir = fs::temp_directory_path() / ("dva_tpp_verify_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  DataProviderContext ctx;
  ctx.descriptor = mariadb_only(port);
  ctx.settings.cache_dir = dir.string();
  ctx.settings.log_file = (dir / "calls.log").string();
  ctx.settings.cache_format = CacheFormat::JSON;
  const auto weth = parse_address_or_symbol("WETH");
  const auto usdc = parse_address_or_symbol("USDC");
  ctx.settings.cache_action = CacheAction::Cache;
  auto cached = cached_token_pair_pools(ctx, weth, usdc);
  ASSERT_TRUE(cached) << cached.error().message();
  // Cached alongside as a control: its Verify below must agree, which ties the mismatch to the
  // token pairs' evaluation time and not to Verify on this road in general.
  ASSERT_TRUE(cached_pool_info(ctx, addr("0xab" + std::string(36, '0') + "ab")));
  // The database's time has whole seconds, so waiting more than one second guarantees a different
  // value: rows read at 5.95 s carry 5, and 1.1 s later they carry 7.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ctx.settings.cache_action = CacheAction::Verify;
  auto fresh = cached_token_pair_pools(ctx, weth, usdc);
  ASSERT_TRUE(fresh) << fresh.error().message();
  ASSERT_EQ(fresh.value().size(), cached.value().size());
  // Verify hands back the new rows, not the stored ones, even when the two differ.
  EXPECT_NE(fresh.value()[0].evaluated_at, cached.value()[0].evaluated_at);
  for (std::size_t i = 0; i < fresh.value().size(); ++i) fresh.value()[i].evaluated_at = cached.value()[i].evaluated_at;
  EXPECT_EQ(fresh.value(), cached.value());  // nothing else differs
  ASSERT_TRUE(cached_pool_info(ctx, addr("0xab" + std::string(36, '0') + "ab")));
  const std::string log = test_support::read_file(dir / "calls.log");
  std::vector<std::string> results;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Drops the lines that announce a call and keeps its outcome, leaving one line for each of the
    // four calls in the order made: pairs cached, pool cached, pairs verified, pool verified.
    // Hence index 2 must be the mismatch and index 3 the agreeing read.
    if (line.find("WILL CALL") == std::string::npos) results.push_back(line);
  }
  ASSERT_EQ(results.size(), 4u) << log;
  EXPECT_NE(results[2].find("[Mismatch("), std::string::npos) << results[2];
  EXPECT_NE(results[3].find("[Read /"), std::string::npos) << results[3];
  // Reached only when no ASSERT has failed, so a failed run leaves its cache files and call log
  // behind; the removal at the start of the test copes with such leftovers.
  fs::remove_all(dir);
}

}  // namespace token_pair_pools_test
}  // namespace dva::vediduzo
