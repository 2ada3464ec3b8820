// The liquidity-position data set: its row's stored forms, the SQL road on
// the MariaDB fixture uniswap_v3_series (position tokens and their transfers,
// direct mints and burns), the GraphQL road on the scripted service, and its
// cached call.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "graphql/graphql_server.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "series_test_support.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"

namespace dva::vediduzo {
namespace liquidity_positions_test {

using test::mariadb_only;
// Short names for two helpers, held as function pointers and called like functions: pool makes a
// fixture address from one byte, at reads a UTC time. The tests below take one row type through
// its stored forms, through SQL, through the scripted service and through the cache. Most of them
// compare rows as text by rows_text, so the amounts' scales count as well as their values. The
// cache tests share kVerified and verified_call, which means that the file name, the fixture data
// and the scripted answers all refer to the same call.
const auto pool = &test::fixture_pool;
const auto at = &test::utc;
namespace fs = std::filesystem;
using clock::BlockNumberOrTimestamp;
using Rows = LiquidityPositionRows;

// Hides the C library's time function inside this namespace; a bare call here means this one.
BlockNumberOrTimestamp time(std::string_view rfc3339) { return BlockNumberOrTimestamp::timestamp(at(rfc3339)); }
// The value is the unscaled number times ten to the power of minus the scale, with the sign kept
// apart: (true, 25, 1) is -2.5 and (false, 7, -3) is 7000.
BigDecimal dec(bool negative, std::uint64_t unscaled, std::int64_t scale) { return BigDecimal{negative, unscaled, scale}; }

// One line a row: token id or "-", owner, ticks, amount, times, event count.
std::string rows_text(const Rows& rows) {
  // No rows give an empty string, which is what the SQL cases without any position expect. The
  // amount goes through to_string, so 12.50 and 12.5 make different lines.
  std::string out;
  for (const auto& r : rows) {
    out += (r.token_id ? std::to_string(*r.token_id) : "-") + " " + r.owner.lower_text() + " " +
           std::to_string(r.tick_lower) + " " + std::to_string(r.tick_upper) + " " + r.lp_amount.to_string() + " " +
           format_rfc3339(r.initial_timestamp) + " " + format_rfc3339(r.latest_timestamp) + " " +
           std::to_string(r.nb_event) + "\n";
  }
  return out;
}

// The amount is stored as text, so that its trailing zeros survive, and MessagePack holds the
// owner as 20 raw bytes where JSON has hex digits. The amounts below mark where the notation
// changes: 123 at scale 8 has five zeros after the point and stays plain, while 1 at scale 7 has
// six and becomes 1E-7. On the large side scale -15 is still written out and -16 becomes 5e+16.
TEST(LiquidityPositionRow, StoredFormsKeepTheAmountsTextAndTheOwnersBytes) {
  Address20 one{};
  // The braces above zero the array, so this gives the address that ends in 1, whose 19 zero bytes
  // are easy to spot in the packed form.
  one[19] = 1;
  // An unscaled 1000 at scale 18 is 1.000E-15: the three zeros are significant digits and must not
  // be lost. The first time has half a second and the second one none, which shows that a fraction
  // is written just where there is one.
  const UniswapV3PoolTokenidsRowData row{std::nullopt, Address(one), -887272, 887272, dec(false, 1000, 18),
                                         at("2021-05-04T21:37:12.5Z"), at("2021-05-04T21:37:12Z"), 3};
  EXPECT_EQ(serial::to_json_text(row),
            R"({"token_id":null,"owner":"0x0000000000000000000000000000000000000001","tick_lower":-887272,)"
            R"("tick_upper":887272,"lp_amount":"1.000E-15","initial_timestamp":"2021-05-04T21:37:12.500Z",)"
            R"("latest_timestamp":"2021-05-04T21:37:12Z","nb_event":3})");
  const std::string packed = test_support::hex(serial::to_msgpack(row, true));
  // Read byte by byte: 98 opens an array of eight, c0 is the null token id, c4 14 a binary of 20
  // bytes, d2 the negative tick as a signed and ce the positive one as an unsigned 32-bit integer,
  // and a9 a string of nine bytes, the amount. The times and the event count that follow are not
  // checked here.
  EXPECT_TRUE(packed.starts_with("98c0c414" + std::string(38, '0') + "01d2fff27618ce000d89e8a9" +
                                 test_support::hex("1.000E-15")))
      << packed;
  struct Amount {
    BigDecimal value;
    std::string text;
  } amounts[] = {
      {dec(false, 0, 18), "0"},          {dec(false, 1, 7), "1E-7"},      {dec(false, 123, 8), "0.00000123"},
      {dec(false, 1500, 3), "1.500"},    {dec(false, 7, -3), "7000"},     {dec(false, 5, -16), "5e+16"},
      {dec(true, 25, 1), "-2.5"},        {dec(false, 1234567, 12), "0.000001234567"},
      {dec(true, 12, -20), "-12e+20"},   // a large exponent keeps its sign whatever the amount's sign
      {dec(false, 5, -15), "5000000000000000"},  // the last scale written plainly
  };
  for (const auto& a : amounts) {
    UniswapV3PoolTokenidsRowData r = row;
    r.lp_amount = a.value;
    const std::string json = serial::to_json_text(r);
    // The quotes on both sides of the amount make this an exact match; without them "0" would be
    // found inside other numbers.
    EXPECT_NE(json.find("\"lp_amount\":\"" + a.text + "\""), std::string::npos) << json;
    auto back = serial::from_json<UniswapV3PoolTokenidsRowData>(json);
    ASSERT_TRUE(back) << back.error().text();
    // The texts are compared and not the amounts, since a text does not always carry the scale:
    // zero at scale 18 is written as "0", and nothing in that tells a reader of the 18.
    EXPECT_EQ(serial::to_json_text(back.value()), json);
    const std::string packed = serial::to_msgpack(r, true);
    EXPECT_NE(packed.find(a.text), std::string::npos) << test_support::hex(packed);
    auto unpacked = serial::from_msgpack<UniswapV3PoolTokenidsRowData>(packed);
    ASSERT_TRUE(unpacked) << unpacked.error().text();
    // Writing the row again must give the same bytes, which covers the fields that no other line
    // here looks at.
    EXPECT_EQ(serial::to_msgpack(unpacked.value(), true), packed) << a.text;
  }
  // Both exponent forms read, so that files written without the "+" stay
  // readable; either is written back with it.
  for (const char* text : {"5e+16", "5e16", "5E16"}) {
    // This row also shows what a reader lets pass: the owner has no 0x, token_id is absent and
    // reads as null, price_lower is unknown and skipped, and the second time has an offset,
    // 23:37:12+02:00 being 21:37:12Z.
    auto read = serial::from_json<UniswapV3PoolTokenidsRowData>(
        R"({"owner":"0000000000000000000000000000000000000001","tick_lower":1,"tick_upper":2,"lp_amount":")" +
        std::string(text) +
        R"(","initial_timestamp":"2021-05-04T21:37:12Z","latest_timestamp":"2021-05-04T23:37:12+02:00",)"
        R"("nb_event":1,"price_lower":1})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_FALSE(read.value().token_id);
    // The amount must come back as 5 at scale -16, not multiplied out, or it would be written
    // again in another form.
    EXPECT_EQ(read.value().lp_amount, dec(false, 5, -16)) << text;
    EXPECT_EQ(read.value().lp_amount.to_string(), "5e+16");
    EXPECT_EQ(read.value().latest_timestamp, at("2021-05-04T21:37:12Z"));
  }
  // Four inputs that must fail: an array one element short, an owner whose capital 0X is not taken
  // as a prefix and so counts towards the length, a row without lp_amount (which, unlike token_id,
  // has no default), and an empty amount.
  struct Refusal {
    std::string json, error;
  } refusals[] = {
      {R"([null,"0x0000000000000000000000000000000000000001",1,2,"1","2021-05-04T21:37:12Z","2021-05-04T21:37:12Z"])",
       "invalid length 7, expected struct UniswapV3PoolTokenidsRowData with 8 elements"},
      {R"({"owner":"0X0000000000000000000000000000000000000001","tick_lower":1,"tick_upper":2,"lp_amount":"1",)"
       R"("initial_timestamp":"2021-05-04T21:37:12Z","latest_timestamp":"2021-05-04T21:37:12Z","nb_event":1})",
       "invalid string length"},
      {R"({"owner":"0x0000000000000000000000000000000000000001","tick_lower":1,"tick_upper":2,)"
       R"("initial_timestamp":"2021-05-04T21:37:12Z","latest_timestamp":"2021-05-04T21:37:12Z","nb_event":1})",
       "missing field `lp_amount`"},
      {R"({"owner":"0x0000000000000000000000000000000000000001","tick_lower":1,"tick_upper":2,"lp_amount":"",)"
       R"("initial_timestamp":"2021-05-04T21:37:12Z","latest_timestamp":"2021-05-04T21:37:12Z","nb_event":1})",
       "Failed to parse empty string"},
  };
  for (const auto& r : refusals) {
    auto got = serial::from_json<UniswapV3PoolTokenidsRowData>(r.json);
    ASSERT_FALSE(got) << r.json;
    // Looks for the reason inside the text, so that anything the reader adds around it does not
    // matter.
    EXPECT_NE(got.error().text().find(r.error), std::string::npos) << got.error().text();
  }
}

// The fixture's raw amounts are integers scaled by 12 digits: 5 becomes 5E-12, 40 becomes 4.0E-11,
// and the first row comes from 100000000000000000007, which is more than 64 bits can hold. A
// position's owner and event count depend on the point asked for, as events after it are left out:
// token 1 has three events and the middle owner at 00:00:12.5, and four events and its first owner
// again a day later.
TEST(LiquidityPositionSql, ListsOpenPositionsWithTheirLatestOwnersAndScaledAmounts) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const std::string a = "0x" + std::string(40, 'a'), c = "0x" + std::string(40, 'c');
  const std::string e = "0x" + std::string(40, 'e'), f = "0x" + std::string(40, 'f');
  const std::string day1 = "2021-05-01T00:00:00Z";
  // Direct positions have no token id and sort first; token 3 closed to zero,
  // the direct position of 0x99.. was burnt whole and the position manager's
  // own mint is counted through its tokens.
  const std::string at_day2 =
      "- " + f + " -60 60 100000000.000000000007 " + day1 + " " + day1 + " 1\n" +
      "1 " + a + " -600 600 0.000001234567 " + day1 + " 2021-05-02T00:00:00Z 4\n" +
      "2 " + c + " -887220 887220 5E-12 " + day1 + " 2021-05-01T12:00:00Z 5\n" +
      "4 " + e + " 60 120 4.0E-11 " + day1 + " " + day1 + " 1\n";
  // The field want holds either the rows or the error's message. Unknown pools and times before
  // the first event are not errors and give no rows; an owner of 21 bytes fails the whole query,
  // not just its row.
  struct Case {
    std::string name;
    LiquidityPositionsArgs args;
    std::string want;
  } cases[] = {
      {"A to B to A gives A, A to B to C gives C, 10^20 and more listed", {Asset{pool(0xe2)}, time("2021-05-02T00:00:00Z")},
       at_day2},
      {"the same by block", {Asset{pool(0xe2)}, BlockNumberOrTimestamp::block(200)}, at_day2},
      {"before the second transfer of token 1",
       {Asset{pool(0xe2)}, time("2021-05-01T00:00:12.5Z")},
       "- " + f + " -60 60 100000000.000000000007 " + day1 + " " + day1 + " 1\n" +
           "1 0x" + std::string(40, 'b') + " -600 600 0.000001234567 " + day1 + " 2021-05-01T00:00:12Z 3\n" +
           "2 0x" + std::string(40, 'b') + " -887220 887220 5E-12 " + day1 + " 2021-05-01T00:00:12Z 4\n" +
           "4 " + e + " 60 120 4.0E-11 " + day1 + " " + day1 + " 1\n"},
      {"before any event", {Asset{pool(0xe2)}, time("2021-04-01T00:00:00Z")}, ""},
      {"a pool without a pools row", {Asset{pool(0xef)}, time("2021-06-01T00:00:00Z")}, ""},
      {"a 21-byte owner", {Asset{pool(0xea)}, time("2021-06-01T00:00:00Z")},
       "FaillibleIteratorError: error occurred while decoding column 2 (`final_position_owner`): input string has an invalid number of bytes"},
  };
  for (const auto& cs : cases) {
    auto r = query_pool_liquidity_positions(mariadb_only(port), cs.args);
    // Success and failure go through one comparison, so a case that wrongly succeeds shows its
    // rows next to the error that was expected.
    EXPECT_EQ(r ? rows_text(r.value()) : r.error().message(), cs.want) << cs.name;
  }
}

TEST(LiquidityPositionGraphql, ZipsColumnsOfOneLengthAndRefusesOthersBadOwnersAmountsAndNegativeIds) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  // Given in capitals, while the expected rows hold small letters, so the lines also check that
  // the address is read by value.
  const std::string owner = "0xAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // Builds an answer of two rows in the service's column form. The ids, the first owner and the
  // amounts vary with the case; the other columns stay at two entries, which is why a single token
  // id makes the lengths differ. The first row's start time is given as 02:00+02:00 and must come
  // out as midnight UTC.
  const auto body = [&](std::string token_ids, std::string owner_text, std::string amounts) {
    return R"({"data":{"uniswapV3PoolLiquidityPositions":{"tokenId":)" + token_ids + R"(,"owner":[")" + owner_text +
           R"(",")" + owner + R"("],"tickLower":[-887272,0],"tickUpper":[887272,60],"lpAmount":)" + amounts +
           R"(,"initialTimestamp":["2024-01-01T02:00:00+02:00","2024-01-01T00:00:00Z"],)"
           R"("latestTimestamp":["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z"],"nbEvent":[3,1]}}})";
  };
  const std::string midnight = "2024-01-01T00:00:00Z";
  // The mismatch message quotes these arguments through text(), so the expected message is built
  // from the same object.
  const LiquidityPositionsArgs asked{Asset{pool(0xe2)}, time("2024-03-01T12:00:00.5Z")};
  // The bad amounts test the exponent's range. Leading zeros do not count, so twenty digits that
  // mean 2 are accepted. 9223372036854775808 is one more than a signed 64-bit number can hold.
  // 2.5e-9223372036854775807 has an exponent that fits, but the digit after the point adds one to
  // the scale and takes it over the limit. Here an owner without 0x is refused, although the
  // stored row form accepts one.
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"two rows, a null id and the amounts' own scales", body("[null,7]", owner, R"(["12.50","1e3"])"),
       "- 0x" + std::string(40, 'a') + " -887272 887272 12.50 " + midnight + " " + midnight + " 3\n7 0x" +
           std::string(40, 'a') + " 0 60 1000 " + midnight + " " + midnight + " 1\n"},
      {"a shorter column is no answer", body("[null]", owner, R"(["1","2"])"),
       "The answer of uniswap_v3_pool_liquidity_positions(" + asked.text() +
           "): its columns differ in length (tokenId: 1, owner: 2, tickLower: 2, tickUpper: 2, lpAmount: 2, "
           "initialTimestamp: 2, latestTimestamp: 2, nbEvent: 2), where each holds one entry per row"},
      {"a negative id", body("[-1,7]", owner, R"(["1","2"])"),
       "field `tokenId`: -1 is below 0 (out of range integral type conversion attempted)"},
      {"an owner without its prefix", body("[1,7]", std::string(40, 'a'), R"(["1","2"])"),
       "input string has an invalid prefix"},
      {"an owner of 39 digits", body("[1,7]", "0x" + std::string(39, 'a'), R"(["1","2"])"),
       "input string has an invalid number of bytes"},
      {"an empty amount", body("[1,7]", owner, R"(["","2"])"), "Failed to parse empty string (field `lpAmount`)"},
      {"an exponent's leading zeros", body("[null,7]", owner, R"(["1e-00000000000000000002","2"])"),
       "- 0x" + std::string(40, 'a') + " -887272 887272 0.01 " + midnight + " " + midnight + " 3\n7 0x" +
           std::string(40, 'a') + " 0 60 2 " + midnight + " " + midnight + " 1\n"},
      {"a letter in an amount", body("[1,7]", owner, R"(["1x","2"])"),
       "invalid digit found in string (field `lpAmount`)"},
      {"a letter in an amount's exponent", body("[1,7]", owner, R"(["1e2x","2"])"),
       "invalid digit found in string (field `lpAmount`)"},
      {"an exponent of nineteen digits", body("[1,7]", owner, R"(["1e9223372036854775808","2"])"),
       "Exponent overflow when parsing '1e9223372036854775808' (field `lpAmount`)"},
      {"a fraction taking the scale past its range", body("[1,7]", owner, R"(["2.5e-9223372036854775807","2"])"),
       "Exponent overflow when parsing '2.5e-9223372036854775807' (field `lpAmount`)"},
      {"empty errors", R"({"errors":[],"data":null})", "GraphQL errors returned"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Numbered names keep the scripts apart, as the case names hold blanks and commas.
    const auto service = test::scripted_service(server, "positions-" + std::to_string(n++), c.body);
    auto r = query_pool_liquidity_positions(service, asked);
    // with_member turns the error into the text compared here; for the bad amounts that text ends
    // with the name of the field.
    EXPECT_EQ(r ? rows_text(r.value()) : test::with_member(r.error()), c.want) << c.name;
  }
  // Captures the request's body. The scripted answer is a valid one, so the call runs to its end,
  // and the point is a block this time, which must be sent as a string of digits.
  const std::string sent = test::sent_body(server, "positions-vars", body("[1,7]", owner, R"(["1","2"])"), [](const auto& service) {
    return query_pool_liquidity_positions(service, {Asset{pool(0xe2)}, BlockNumberOrTimestamp::block(17000000)});
  });
  EXPECT_NE(sent.find(R"("variables":{"contract":"0xe2000000000000000000000000000000000000e2","at":"17000000"})"),
            std::string::npos)
      << sent;
  // Pins the length of the query's text. Any edit to the document that changes its length has to
  // change this number too.
  EXPECT_EQ(graphql::uniswap_v3_pool_liquidity_positions::Query::document().size(), 371u);
}

// The call's text names its cache file, so a change in how the arguments are printed would make
// files written earlier impossible to find. The first check fixes that text; the loop then writes
// and reads a file in both formats.
TEST(LiquidityPositionCachedCall, NamesTheCallByTheAssetAndThePointAndReadsItBack) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("positions");
  Address20 one{};
  one[19] = 1;
  const LiquidityPositionsArgs noon{Asset{Address(one)}, time("2024-03-01T12:00:00Z")};
  EXPECT_EQ("uniswap_v3_pool_liquidity_positions(" + noon.text() + ")",
            "uniswap_v3_pool_liquidity_positions(contract = Asset { address: 0x0000000000000000000000000000000000000001 }, "
            "at = Timestamp(2024-03-01T12:00:00Z))");
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    // Starts each format from a fresh cache, so that the second round does not meet the file of
    // the first.
    cache.reset();
    DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache, format);
    const LiquidityPositionsArgs args{Asset{pool(0xe2)}, time("2021-05-02T00:00:00Z")};
    auto first = cached_pool_liquidity_positions(ctx, args);
    ASSERT_TRUE(first) << first.error().message();
    // Replaces the fixture's connection by an empty one before reading, so that the equal result
    // below must come from the file and not from a second query.
    ctx.descriptor = DirectConnectionDescriptor{};
    ctx.settings.cache_action = CacheAction::Read;
    auto again = fetch_pool_liquidity_positions(ctx, args);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again.value(), first.value());
    // Another time gives another file name, and no such file was written. In Read mode this is an
    // error; the call does not turn to the database for the rows.
    auto failed = fetch_pool_liquidity_positions(ctx, {Asset{pool(0xe2)}, time("2021-05-03T00:00:00Z")});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("Generic error: Error reading cache file '")) << failed.error().message();
  }
}

// Verify compares the database's fresh answer with a file whose amount was
// altered, and the service's with its own earlier answer.
const LiquidityPositionsArgs kVerified{Asset{pool(0xe2)}, time("2021-05-02T00:00:00Z")};
// A lambda without captures, so it can be handed to the verify helper and also called directly. It
// takes the context by const reference, and the caller sets the action and the format there.
const auto verified_call = [](const DataProviderContext& c) { return cached_pool_liquidity_positions(c, kVerified); };

// The service's answer of one position, token 7 of 0xaa.. from tick 0 to 60,
// holding `amount` (the service's decimal text).
std::string one_position_answer(const std::string& amount) {
  // Only the amount varies, so two answers made here differ in nothing but lp_amount, and a
  // mismatch found by Verify can be put down to it.
  return R"({"data":{"uniswapV3PoolLiquidityPositions":{"tokenId":[7],"owner":["0x)" + std::string(40, 'a') +
         R"("],"tickLower":[0],"tickUpper":[60],"lpAmount":[")" + amount +
         R"("],"initialTimestamp":["2024-01-01T00:00:00Z"],"latestTimestamp":["2024-01-01T00:00:00Z"],"nbEvent":[1]}}})";
}

TEST(LiquidityPositionCachedCall, VerifyOnTheDatabaseWritesTheMismatchPairOnlyWhenTheFileDiffers) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("positions_verify_sql");
  // Worked out from the call's name and argument text, the same pair that identifies the call, so
  // the test can alter the very file the call has written.
  const fs::path file = cache.dir() / cache_file_name("uniswap_v3_pool_liquidity_positions", kVerified.text());
  // The cached file is indented JSON with a blank after the colon, unlike the compact text of
  // to_json_text, so the search text must have that blank. 5E-12 is the amount of token 2.
  auto fresh = test::verify_before_and_after(
      cache.context(mariadb_only(port), CacheAction::Cache, CacheFormat::JSON), cache.dir(), verified_call,
      [&] { test::rewrite_in_file(file, R"("lp_amount": "5E-12")", R"("lp_amount": "6E-12")"); });
  ASSERT_TRUE(fresh) << fresh.error().message();
  ASSERT_EQ(fresh.value().size(), 4u);
  // Rows are sorted with the direct position first and then by token id, so index 2 is token 2. It
  // must hold the database's 5E-12 and not the 6E-12 put into the file: Verify returns the fresh
  // answer.
  EXPECT_EQ(fresh.value()[2].lp_amount.to_string(), "5E-12");
}

TEST(LiquidityPositionCachedCall, VerifyOnTheServiceWritesTheMismatchPairOnlyWhenTheAnswerChanges) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  const test::ScratchCache cache("positions_verify_gql");
  // The three answers serve one call each: the first is cached, the second equals it and leaves no
  // mismatch, the third says 2.5 and differs. The file itself is not touched here, so the last
  // argument does nothing.
  auto fresh = test::verify_before_and_after(
      cache.context(test::scripted_service(server, "positions-verify",
                                           {one_position_answer("1.5"), one_position_answer("1.5"),
                                            one_position_answer("2.5")}),
                    CacheAction::Cache),
      cache.dir(), verified_call, [] {});
  ASSERT_TRUE(fresh) << fresh.error().message();
  // The amount is that of the third answer, so on a mismatch the caller still gets what the
  // service said last.
  EXPECT_EQ(rows_text(fresh.value()),
            "7 0x" + std::string(40, 'a') + " 0 60 2.5 2024-01-01T00:00:00Z 2024-01-01T00:00:00Z 1\n");
}

// The service's 5e16 is stored as 5e+16 in either format. A file that an
// earlier writer left with 5e16 reads back as the same amount, and Verify
// finds it equal to the fresh answer, since it compares the two results
// written again rather than the file's bytes; the same value with another
// scale (50e15) is a difference.
TEST(LiquidityPositionCachedCall, StoresALargeExponentWithItsSignAndStillReadsAndVerifiesFilesWithout) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  const test::ScratchCache cache("positions_large_exponent");
  const fs::path file = cache.dir() / cache_file_name("uniswap_v3_pool_liquidity_positions", kVerified.text());
  // The amount in the file's data: a JSON member, or a MessagePack fixstr
  // whose first byte holds the text's length.
  const struct {
    CacheFormat format;
    // In MessagePack the first byte of a short string is a0 plus its length: a5 for the five bytes
    // of 5e+16 and of 50e15, a4 for the four of 5e16. That byte has to change with the text, or
    // the file could not be read. It stands in a literal of its own because the 5 that follows
    // would otherwise be taken into the hex escape.
    std::string stored, unsigned_exponent, other_scale;
  } formats[] = {
      {CacheFormat::JSON, R"("lp_amount": "5e+16")", R"("lp_amount": "5e16")", R"("lp_amount": "50e15")"},
      {CacheFormat::MessagePack, std::string("\xa5") + "5e+16", std::string("\xa4") + "5e16",
       std::string("\xa5") + "50e15"},
  };
  int n = 0;
  for (const auto& f : formats) {
    SCOPED_TRACE(n);
    cache.reset();
    DataProviderContext ctx = cache.context(
        test::scripted_service(server, "positions-exponent-" + std::to_string(n++), one_position_answer("5e16")),
        CacheAction::Cache, f.format);
    auto fresh = verified_call(ctx);
    ASSERT_TRUE(fresh) << fresh.error().message();
    ASSERT_EQ(fresh.value().size(), 1u);
    EXPECT_EQ(fresh.value()[0].lp_amount, dec(false, 5, -16));
    const std::string written = test_support::read_file(file);
    // Searches the raw bytes, as the MessagePack file is not text; for the same reason a failure
    // prints them in hex.
    EXPECT_NE(written.find(f.stored), std::string::npos) << test_support::hex(written);

    // A fatal failure inside a helper leaves only the helper. This wrapper stops the test as well,
    // so that it does not go on with a file that was not altered.
    ASSERT_NO_FATAL_FAILURE(test::rewrite_in_file(file, f.stored, f.unsigned_exponent));
    ctx.settings.cache_action = CacheAction::Read;
    auto read = verified_call(ctx);
    ASSERT_TRUE(read) << read.error().message();
    // The amounts are equal in value and scale although the file now lacks the plus sign, since
    // both spellings give 5 at scale -16.
    EXPECT_EQ(read.value(), fresh.value());
    ctx.settings.cache_action = CacheAction::Verify;
    EXPECT_TRUE(verified_call(ctx));
    EXPECT_EQ(test::mismatch_files(cache.dir()), 0);

    // Searches for the spelling without the sign, so it also relies on Read and Verify having left
    // the file as it was. 50e15 is the same number, but as 50 at scale -15 it is written out in
    // plain digits, while the fresh answer is written as 5e+16.
    ASSERT_NO_FATAL_FAILURE(test::rewrite_in_file(file, f.unsigned_exponent, f.other_scale));
    // The call succeeds although the file differs; the difference shows in the two files counted
    // next, not in the result.
    EXPECT_TRUE(verified_call(ctx));
    EXPECT_EQ(test::mismatch_files(cache.dir()), 2);
  }
}

}  // namespace liquidity_positions_test
}  // namespace dva::vediduzo
