// The Compound V2 market borrow index: its row's stored forms against
// Python's msgpack and json (the index as [sign, 32-bit digits]), its
// argument text and template, the event-type check and the SQL road on the
// MariaDB fixture compound_v2_markets (parsed events read through the
// get_json_string stand-in), several rows on the scripted MySQL-protocol
// server, and the GraphQL road on the scripted service.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compound_v2_test_support.hpp"
#include "graphql/graphql_server.hpp"
#include "log_recorder.hpp"
#include "python_value_cases.hpp"
#include "scripted_mysql.hpp"
#include "serial/serial.hpp"
#include "series_test_support.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/compound_v2_market_borrow_index.hpp"
#include "vediduzo/db/pool.hpp"

namespace dva::vediduzo {
namespace compound_v2_market_borrow_index_test {

using BorrowIndex = std::optional<CompoundV2MarketBorrowIndex>;
using clock::BlockNumberOrTimestamp;
using test::mariadb_only;
const auto at = &test::utc;

const auto market = &test::compound_market;

// For literals known to parse: the result is unwrapped without a check.
BigInt big(std::string_view text) { return BigInt::parse(text).value(); }

// Folds a result into one line such as "2021-05-02T00:00:00Z 200 -7", or "none" for no record. A
// single string comparison then covers all three fields, and the tables below can hold a record,
// an absence or an error text in the same column.
std::string text(const BorrowIndex& r) {
  if (!r) return "none";
  return format_rfc3339(r->timestamp) + " " + std::to_string(r->block_number) + " " + r->borrow_index.to_string();
}

TEST(MarketBorrowIndexRow, StoredFormsMatchPythonsMsgpackAndJsonByteForByte) {
  const auto cases = test::compound_v2_cases("borrow_index");
  // Pins the number of cases, so a shortened or empty list cannot let the round trip pass without
  // testing anything.
  ASSERT_EQ(cases.size(), 9u);
  test::expect_python_round_trips<BorrowIndex>(cases);
}

TEST(MarketBorrowIndexRow, WritesTheIndexAsItsSignAndDigitsAndReadsZeroFromEitherPart) {
  struct Case {
    // The digits are base 2^32 with the lowest first. 18446744073709551621 is 2^64 + 5, so its
    // digits are 5, 0, 1. Packed, that is 92 (array of two), 01 (the sign), 93 (array of three),
    // then 05 00 01. The sign of -5 is the one byte ff, and zero has sign 0 with an empty digit
    // array, 90.
    std::string value, packed, json;
  } cases[] = {
      {"4294967296", "9201920001", "[1,[0,1]]"},
      {"-5", "92ff9105", "[-1,[5]]"},
      {"0", "920090", "[0,[]]"},
      {"18446744073709551621", "920193050001", "[1,[5,0,1]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test_support::hex(serial::to_msgpack(big(c.value), true)), c.packed) << c.value;
    EXPECT_EQ(serial::to_json_text(big(c.value)), c.json) << c.value;
    EXPECT_EQ(serial::from_json<BigInt>(c.json).value(), big(c.value)) << c.value;
  }
  // A sign of 0 wins over the digits beside it, and digits that are all 0 win over the sign. Both
  // must compare equal to the plain zero, or two forms of one number would differ after reading.
  EXPECT_EQ(serial::from_json<BigInt>("[0,[5]]").value(), BigInt());
  EXPECT_EQ(serial::from_json<BigInt>("[-1,[0,0]]").value(), BigInt());
  // A sign outside -1, 0 and 1 is refused, not reduced to the nearest one.
  auto bad_sign = serial::from_json<BigInt>("[2,[5]]");
  ASSERT_FALSE(bad_sign);
  EXPECT_NE(bad_sign.error().text().find("invalid value: integer `2`, expected a sign of -1, 0, or 1"),
            std::string::npos)
      << bad_sign.error().text();
  // No record has a stored form of its own, null in JSON and c0 (nil) in msgpack, and it reads
  // back as an empty optional. That is how a cached "no row" stays apart from a missing cache
  // file.
  EXPECT_EQ(serial::to_json_text(BorrowIndex()), "null");
  EXPECT_EQ(test_support::hex(serial::to_msgpack(BorrowIndex(), true)), "c0");
  EXPECT_FALSE(serial::from_msgpack<BorrowIndex>(test_support::unhex("c0")).value());
  // The first object lacks both the timestamp and the block number, and the error names the
  // timestamp. The array form must hold exactly three elements, and a bare string is neither form.
  struct Refused {
    std::string json, error;
  } refused[] = {
      {R"({"borrow_index":[1,[1]]})", "missing field `timestamp`"},
      {R"(["2021-01-01T00:00:00Z",1])", "invalid length 2, expected struct CompoundV2MarketBorrowIndex with 3 elements"},
      {R"("x")", "expected struct CompoundV2MarketBorrowIndex"},
  };
  for (const auto& r : refused) {
    auto got = serial::from_json<BorrowIndex>(r.json);
    ASSERT_FALSE(got) << r.json;
    // Looks for the message as a piece of the error text, so any position or path printed around
    // it does not matter.
    EXPECT_NE(got.error().text().find(r.error), std::string::npos) << got.error().text();
  }
}

TEST(MarketBorrowIndexArgs, TextWritesTheEventTypeAsGiven) {
  Address20 a;
  a.fill(0xa0);
  const Asset m{Address(a)};
  std::string hex;
  for (int i = 0; i < 20; ++i) hex += "a0";
  const std::string asset = "market = Asset { address: 0x" + hex + " }";
  // The address prints in lower case and the point as Some(Timestamp(...)). The event type stands
  // without quotes.
  EXPECT_EQ((MarketBorrowIndexArgs{m, "cErc20_evt_AccrueInterest", BlockNumberOrTimestamp::timestamp(at("2021-01-01T00:00:00Z"))}
                 .text()),
            asset + ", event_type = cErc20_evt_AccrueInterest, at = Some(Timestamp(2021-01-01T00:00:00Z))");
  // An event type holding a comma, an equals sign and a newline goes into the text unescaped,
  // because the argument text does not check or alter it.
  const MarketBorrowIndexArgs odd{m, "a, b = c\nd", std::nullopt};
  EXPECT_EQ(odd.text(), asset + ", event_type = a, b = c\nd, at = None");
  // call_text wraps the arguments in the call's name, and call_line then turns the newline into a
  // space, so that the call fits on one line: "c\nd" becomes "c d".
  EXPECT_EQ(call_line(call_text("compound_v2_market_borrow_index", odd.text())),
            "compound_v2_market_borrow_index(" + asset + ", event_type = a, b = c d, at = None)");
}

std::string render(const MarketBorrowIndexArgs& args) { return test::render_template(kMarketBorrowIndexTemplate, market_borrow_index_variables(args)); }

TEST(MarketBorrowIndexSql, RendersAStrictBoundAndTheSameTextForEveryEventType) {
  // Fails on a change of the template's length, so an edit to the SQL has to be made knowingly
  // here too.
  EXPECT_EQ(kMarketBorrowIndexTemplate.size(), 512u);
  const Asset m{market(1)};
  // The block bound is a bare number under a strict "<", so an event in block 17000000 itself is
  // left out.
  EXPECT_NE(render({m, "cEther_evt_AccrueInterest", BlockNumberOrTimestamp::block(17000000)})
                .find("      AND evt_block_number < 17000000\n"),
            std::string::npos);
  // A time bound is quoted and marked UTC, and half a second prints as three digits, .500.
  EXPECT_NE(render({m, "cEther_evt_AccrueInterest", BlockNumberOrTimestamp::timestamp(at("2023-05-01T00:00:01.5Z"))})
                .find("      AND evt_block_time < '2023-05-01 00:00:01.500 UTC'\n"),
            std::string::npos);
  // Without a point there is no block bound at all. The event type leaves no trace in the SQL
  // either: all three names give one identical text.
  const std::string plain = render({m, "cErc20_evt_AccrueInterest", std::nullopt});
  EXPECT_EQ(plain.find("evt_block_number <"), std::string::npos);
  EXPECT_EQ(render({m, "cErc20Delegator_evt_AccrueInterest", std::nullopt}), plain);
  EXPECT_EQ(render({m, "cEther_evt_AccrueInterest", std::nullopt}), plain);
}

// g++ 12 takes a member of the table below for unset where the table is destroyed; every row sets it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(MarketBorrowIndexSql, TakesTheLatestAccrueInterestStrictlyBeforeThePoint) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const std::string e = "cErc20_evt_AccrueInterest";
  // The field want holds either the folded record or the start of an error message. Market 1
  // answers from blocks 100, 200 and 300. A bound of block 300, or of the exact time of that
  // event, 00:00:01.5, yields block 200, and a bound of block 100 leaves nothing. The event type
  // must match exactly, including case and trailing spaces.
  struct Case {
    std::string name;
    MarketBorrowIndexArgs args;
    std::string want;
  } cases[] = {
      {"no point", {Asset{market(1)}, e, std::nullopt}, "2021-05-03T00:00:01.500Z 300 5"},
      {"block 300 excluded", {Asset{market(1)}, "cEther_evt_AccrueInterest", BlockNumberOrTimestamp::block(300)},
       "2021-05-02T00:00:00Z 200 123456789012345678901234567890"},
      {"block 200 excluded", {Asset{market(1)}, "cErc20Delegator_evt_AccrueInterest", BlockNumberOrTimestamp::block(200)},
       "2021-05-01T00:00:00Z 100 1000000000000000000"},
      {"before the first", {Asset{market(1)}, e, BlockNumberOrTimestamp::block(100)}, "none"},
      {"a time", {Asset{market(1)}, e, BlockNumberOrTimestamp::timestamp(at("2021-05-03T00:00:01.5Z"))},
       "2021-05-02T00:00:00Z 200 123456789012345678901234567890"},
      {"an event without its index", {Asset{market(8)}, e, std::nullopt}, "error occurred while decoding column 2 (`borrow_index`): "},
      {"AccrueInterest alone", {Asset{market(1)}, "AccrueInterest", std::nullopt}, std::string(kInvalidEventType)},
      {"another case", {Asset{market(1)}, "cerc20_evt_accrueinterest", std::nullopt}, std::string(kInvalidEventType)},
      {"a trailing space", {Asset{market(1)}, e + " ", std::nullopt}, std::string(kInvalidEventType)},
      {"empty", {Asset{market(1)}, "", std::nullopt}, std::string(kInvalidEventType)},
  };
  for (const auto& c : cases) {
    auto r = fetch<MarketBorrowIndexDataSet>(mariadb_only(port), c.args);
    // An error is cut to the length of the expected text, because the decoding error for the
    // missing index goes on with a detail that is not pinned here.
    EXPECT_EQ(r ? text(r.value()) : r.error().message().substr(0, c.want.size()), c.want) << c.name;
  }
  // Only the first connection, the Postgres one, is set. The data set has no template for it, so
  // the fetch fails even though the address leads to a running server.
  auto postgres_only = fetch<MarketBorrowIndexDataSet>(DirectConnectionDescriptor{test::mariadb(port), std::nullopt},
                                                       {Asset{market(1)}, e, std::nullopt});
  ASSERT_FALSE(postgres_only);
  EXPECT_EQ(postgres_only.error().message(), "No matching DB driver for available SQL templates");
}
#pragma GCC diagnostic pop

using test::on_scripted;

TEST(MarketBorrowIndexSql, SeveralRowsAreAWarningAndTheFirstIsTaken) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  const DirectConnectionDescriptor d{std::nullopt, test::scripted_database(port, "borrow_index_several_rows")};
  // The statement itself carries the answer the server is to give. The newest row stands first,
  // and its DECIMAL text "-7.000" has to read as the integer -7.
  on_scripted(d, R"(/*dva:script*/ {"columns": [["timestamp", "DATETIME"], ["evt_block_number", "BIGINT"],)"
                 R"( ["borrow_index", "DECIMAL"]], "rows": [["2021-05-02 00:00:00", 200, "-7.000"],)"
                 R"( ["2021-05-01 00:00:00", 100, "5"]]})");
  // Must exist before the fetch, or the warning would be written with nobody recording it.
  test_support::LogRecorder log;
  auto r = fetch<MarketBorrowIndexDataSet>(d, {Asset{market(1)}, "cEther_evt_AccrueInterest", std::nullopt});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(text(r.value()), "2021-05-02T00:00:00Z 200 -7");
  bool warned = false;
  // Level, target and text have to match on the same line. Other lines the fetch may log do not
  // disturb the search.
  for (const auto& l : log.lines) {
    warned = warned || (l.level == log::Level::Warn && l.target == kMarketBorrowIndexTarget &&
                        l.text.find(kSeveralBorrowIndexRows) != std::string::npos);
  }
  EXPECT_TRUE(warned);
  // Puts an empty answer in place of the two rows once the test is done with them.
  on_scripted(d, R"(/*dva:script*/ {"columns": [], "rows": []})");
}

TEST(MarketBorrowIndexGraphql, SendsTheEventTypeAsGivenAndChecksTheBlockBeforeTheIndex) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  // The block is pasted in as a bare JSON number and the index as a quoted string, so a case can
  // send an empty or malformed index and still have a well-formed body.
  const auto answer = [](const std::string& block, const std::string& index) {
    return R"({"data":{"compoundV2MarketBorrowIndex":{"timestamp":"2021-05-01 00:00:00 UTC","blockNumber":)" + block +
           R"(,"borrowIndex":")" + index + R"("}}})";
  };
  const std::string above_2_64 = "123456789012345678901234567890";
  // With block -1 and an empty index both fields are bad, and the error names the block, which
  // fixes the order of the checks. A null record and a missing member both mean no record, but an
  // errors member fails the call even when its list is empty.
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"a record", answer("7", above_2_64), "2021-05-01T00:00:00Z 7 " + above_2_64},
      {"minus five", answer("7", "-5"), "2021-05-01T00:00:00Z 7 -5"},
      {"a null record", R"({"data":{"compoundV2MarketBorrowIndex":null}})", "none"},
      {"no record member", R"({"data":{}})", "none"},
      {"a negative block before a bad index", answer("-1", ""),
       "field `blockNumber`: -1 is below 0 (out of range integral type conversion attempted)"},
      {"an empty index", answer("1", ""), "cannot parse integer from empty string (field `borrowIndex`)"},
      {"a point in the index", answer("1", "1.5"), "invalid digit found in string (field `borrowIndex`)"},
      {"empty errors beside data", R"({"errors":[],"data":{"compoundV2MarketBorrowIndex":null}})",
       "GraphQL errors returned"},
  };
  int n = 0;
  // The SQL road refuses names such as "AccrueInterest" alone. This road passes the text on
  // unchanged and leaves the decision to the service.
  const MarketBorrowIndexArgs args{Asset{market(1)}, "not checked here", BlockNumberOrTimestamp::block(17000000)};
  for (const auto& c : cases) {
    auto r = fetch<MarketBorrowIndexDataSet>(test::scripted_service(server, "borrow-" + std::to_string(n++), c.body), args);
    EXPECT_EQ(r ? text(r.value()) : test::with_member(r.error()), c.want) << c.name;
  }
  const std::string sent = test::sent_body(server, "borrow-vars", R"({"data":{}})", [&](const auto& service) {
    return fetch<MarketBorrowIndexDataSet>(service, args);
  });
  // Only the tail of the body is compared, so the query document may change freely. The block
  // travels as a string, "17000000", not as a number.
  EXPECT_TRUE(sent.ends_with(
      R"(,"variables":{"market":"0xc100000000000000000000000000000000000001","event_type":"not checked here","at":"17000000"}})"))
      << sent;
}

TEST(MarketBorrowIndexCachedCall, CachesNoRowLikeARowAndVerifiesWithoutAMismatch) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("borrow_index");
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    // Each format starts from an empty cache, so a file written in the other format cannot answer
    // for it.
    cache.reset();
    DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache, format);
    const MarketBorrowIndexArgs found{Asset{market(1)}, "cErc20_evt_AccrueInterest", BlockNumberOrTimestamp::block(300)};
    // No event lies before block 1, so this call caches the absence of a row.
    const MarketBorrowIndexArgs none{Asset{market(1)}, "cErc20_evt_AccrueInterest", BlockNumberOrTimestamp::block(1)};
    auto first = cached<MarketBorrowIndexDataSet>(ctx, found);
    auto first_none = cached<MarketBorrowIndexDataSet>(ctx, none);
    ASSERT_TRUE(first && first_none);
    // Verify runs both calls against the database again and compares them with the stored files.
    // The stored absence has to agree with a fresh empty result just as the row does, leaving no
    // mismatch file.
    ctx.settings.cache_action = CacheAction::Verify;
    EXPECT_EQ(cached<MarketBorrowIndexDataSet>(ctx, found).value(), first.value());
    EXPECT_FALSE(cached<MarketBorrowIndexDataSet>(ctx, none).value());
    EXPECT_EQ(test::mismatch_files(cache.dir()), 0);
    // With no connection left in the descriptor, the answer can come only from the cache file,
    // which proves the row was really stored.
    ctx.descriptor = DirectConnectionDescriptor{};
    ctx.settings.cache_action = CacheAction::Read;
    EXPECT_EQ(text(cached<MarketBorrowIndexDataSet>(ctx, found).value()),
              "2021-05-02T00:00:00Z 200 123456789012345678901234567890");
  }
}

}  // namespace compound_v2_market_borrow_index_test
}  // namespace dva::vediduzo
