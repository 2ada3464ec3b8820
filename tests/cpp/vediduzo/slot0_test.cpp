// The slot0 data set: its row's stored forms, its argument text and
// template, the SQL road on the MariaDB fixture uniswap_v3_series (pool
// logs and blocks), the GraphQL road on the scripted service, and the cached
// call shared by Python and the engine.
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
#include "vediduzo/datasets/slot0.hpp"

namespace dva::vediduzo {
namespace slot0_test {

using test::mariadb_only;
// Gives the fixture address whose first and last byte are the argument, zero in between:
// pool(0xe1) is 0xe1000000000000000000000000000000000000e1, as the sent variables in the GraphQL
// test show.
const auto pool = &test::fixture_pool;
const auto at = &test::utc;
namespace fs = std::filesystem;
using clock::BlockNumberOrTimestamp;
using Slot0 = std::optional<UniswapV3PoolSlot0Data>;

// Builds a number with a single bit set, from 64-bit limbs with the lowest first. For n = 96 there
// are 96 / 64 + 1 = 2 limbs, and limb 1 gets 1 << 32.
BigUint pow2(unsigned n) {
  std::vector<std::uint64_t> limbs(n / 64 + 1, 0);
  // The shift count stays within 0 to 63, and 1ull makes the shifted value 64 bits wide; a plain
  // int would overflow for the higher bits.
  limbs[n / 64] = 1ull << (n % 64);
  return BigUint::from_limbs(limbs);
}
// Puts a row on one line as time, block, tick and price, so the tables below can hold a row,
// "none" or an error text in the same want column.
std::string text(const Slot0& s) {
  if (!s) return "none";
  return format_rfc3339(s->timestamp) + " " + std::to_string(s->block_number.value) + " " + std::to_string(s->tick) +
         " " + s->sqrt_price_ratio_x96.to_string();
}

// g++ 12 takes a member of the table below for unset where the table is destroyed; every row sets it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(Slot0Row, StoredFormsAreTheFourFieldsWithThePriceAsBase2To32Digits) {
  // The tails can be read byte by byte. In the first, 64 is block 100, ff is tick -1, 94 opens a
  // list of four digits and 00000001 is the list, lowest digit first. In the second, ce0121eac0 is
  // block 19000000, ccc8 is tick 200 and 90 is the empty list that stands for zero.
  struct Case {
    const char* name;
    UniswapV3PoolSlot0Data row;
    std::string packed_tail;  // after the time text
    std::string json;
  } cases[] = {
      {"2^96 and tick -1", {at("2024-03-01T12:00:00Z"), StoredBlockNumber(100), -1, pow2(96)}, "64ff9400000001",
       R"({"timestamp":"2024-03-01T12:00:00Z","block_number":100,"tick":-1,"sqrt_price_ratio_x96":[0,0,0,1]})"},
      {"zero and tick 200", {at("2024-03-01T12:00:00.250Z"), StoredBlockNumber(19000000), 200, BigUint()},
       "ce0121eac0ccc890",
       R"({"timestamp":"2024-03-01T12:00:00.250Z","block_number":19000000,"tick":200,"sqrt_price_ratio_x96":[]})"},
      {"2^32 - 1 and the lowest tick", {at("2024-03-01T12:00:00Z"), StoredBlockNumber(1), -887272, BigUint(4294967295u)},
       "01d2fff2761891ceffffffff",
       R"({"timestamp":"2024-03-01T12:00:00Z","block_number":1,"tick":-887272,"sqrt_price_ratio_x96":[4294967295]})"},
  };
  for (const auto& c : cases) {
    // With true the row is packed by position, as a list of four values without field names.
    // Wrapping the row in the optional adds no bytes: the text starts directly with 94, the head
    // of a four-element list.
    const std::string packed = test_support::hex(serial::to_msgpack(Slot0(c.row), true));
    const std::string time = format_rfc3339(c.row.timestamp);
    // A MessagePack string of up to 31 bytes has the one-byte head a0 plus its length. The times
    // here take 20 or 24 bytes, so the heads are b4 and b8; a longer time text would need another
    // head and break this sum.
    EXPECT_EQ(packed, "94" + test_support::hex(std::string(1, static_cast<char>(0xa0 + time.size()))) +
                          test_support::hex(time) + c.packed_tail)
        << c.name;
    EXPECT_EQ(serial::to_json_text(Slot0(c.row)), c.json) << c.name;
    // Zero is written without complaint but refused by the readers, so this row checks the refusal
    // in JSON and in both MessagePack forms instead of a round trip.
    if (c.row.sqrt_price_ratio_x96.is_zero()) {
      // Written as any value is, but no price: refused when read, on every road.
      for (const auto& r : {serial::from_json<Slot0>(c.json), serial::from_msgpack<Slot0>(serial::to_msgpack(Slot0(c.row), true)),
                            serial::from_msgpack<Slot0>(serial::to_msgpack(Slot0(c.row), false))}) {
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error().message.find("invalid value: 0, expected a sqrt price above 0"), std::string::npos)
            << r.error().message;
      }
      // The round trips below call value() on their results, which this row's refused reads do not
      // have.
      continue;
    }
    EXPECT_EQ(serial::from_json<Slot0>(c.json).value(), Slot0(c.row)) << c.name;
    EXPECT_EQ(serial::from_msgpack<Slot0>(serial::to_msgpack(Slot0(c.row), true)).value(), Slot0(c.row)) << c.name;
    // The form packed with false must read back to the same row too, so the reader takes both
    // layouts without being told which one it gets.
    EXPECT_EQ(serial::from_msgpack<Slot0>(serial::to_msgpack(Slot0(c.row), false)).value(), Slot0(c.row)) << c.name;
  }
  // An absent row is a bare nil byte in MessagePack and null in JSON, not a list or object of
  // empty fields.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Slot0(), true)), "c0");
  EXPECT_EQ(serial::to_json_text(Slot0()), "null");
  // The read itself succeeds; what is false here is the empty optional inside it.
  EXPECT_FALSE(serial::from_json<Slot0>("null").value());
  // A loosely written object still reads: the fields come in another order, the unknown `note` is
  // skipped, block 0 is accepted, the two high zero digits of the price drop away, and 14:00 at
  // +02:00 becomes 12:00 UTC.
  auto read = serial::from_json<Slot0>(
      R"({"tick":1,"sqrt_price_ratio_x96":[5,0,0],"block_number":0,"note":[1],"timestamp":"2024-03-01T14:00:00+02:00"})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(text(read.value()), "2024-03-01T12:00:00Z 0 1 5");
  // Each error is a fragment looked for in the full text. 2147483648 is 2^31, one past the highest
  // signed 32-bit tick, and 4294967296 is 2^32, one past the highest digit in base 2^32. Some rows
  // also carry the empty list of a zero price, yet the fault named is the one that belongs to the
  // other field.
  struct Refusal {
    std::string json, error;
  } refusals[] = {
      {R"({"timestamp":"2024-03-01T12:00:00Z","block_number":1,"sqrt_price_ratio_x96":[]})", "missing field `tick`"},
      {R"(["2024-03-01T12:00:00Z",1,2])", "invalid length 3, expected struct UniswapV3PoolSlot0Data with 4 elements"},
      {R"({"timestamp":"2024-03-01T12:00:00Z","block_number":1,"tick":2147483648,"sqrt_price_ratio_x96":[]})", "2147483648"},
      {R"({"timestamp":"2024-03-01T12:00:00Z","block_number":1,"tick":1,"sqrt_price_ratio_x96":[4294967296]})", "4294967296"},
      {"7", "struct UniswapV3PoolSlot0Data"},
      {R"({"timestamp":"2024-03-01T12:00:00Z","block_number":-5,"tick":1,"sqrt_price_ratio_x96":[5]})",
       "invalid value: integer `-5`, expected a block number of 0 or more"},
  };
  for (const auto& r : refusals) {
    auto got = serial::from_json<Slot0>(r.json);
    // Stops before error() is asked of a result that may hold a row.
    ASSERT_FALSE(got) << r.json;
    EXPECT_NE(got.error().text().find(r.error), std::string::npos) << got.error().text();
  }
}
#pragma GCC diagnostic pop

// A topic with a character that is not a hex digit names the character
// whole, a letter of several bytes included, and its byte position.
TEST(Slot0Row, ATopicThatIsNotHexNamesItsWholeCharacter) {
  // The columns follow the order of the cells given to the row below: time, block number, the
  // topics as a JSON list in text, and the log's data as bytes.
  const auto columns = std::make_shared<const std::vector<ColumnInfo>>(std::vector<ColumnInfo>{
      {SqlType::DateTime, "DATETIME"}, {SqlType::Integer, "BIGINT"}, {SqlType::Text, "VARCHAR"},
      {SqlType::Bytes, "VARBINARY"}});
  // Sixty zeros fill each topic up to 64 bytes after its optional 0x, the length of 32 bytes in
  // hex, so the odd character is the fault and not the length. Positions are counted after the 0x:
  // in "0x00g" the g is at 2, not 4.
  const std::string zeros(60, '0');
  struct Case {
    std::string name, topic, error;
  } cases[] = {
      {"a letter past f", "0x00g" + zeros + "0", "Invalid character 'g' at position 2"},
      {"a letter of two bytes", "0x0\u00E9" + zeros + "0", "Invalid character '\u00E9' at position 1"},
      {"a character of four bytes first", "\U0001F600" + zeros, "Invalid character '\U0001F600' at position 0"},
  };
  for (const auto& c : cases) {
    const DatabaseRow row(DatabaseDriver::StarRocks, columns,
                          {"2024-03-01 12:00:00", "1", "[\"" + c.topic + "\"]", std::string()});
    auto r = decode_slot0_row(row);
    ASSERT_FALSE(r) << c.name;
    // The whole message is compared, so a character cut in the middle of its bytes would show. The
    // data cell is empty in these rows, but the error reported is the one of the topics.
    EXPECT_EQ(r.error().message(), "error occurred while decoding column topics: " + c.error) << c.name;
  }
}

// This text is also the key of the cached call: the cache test below finds its file by it and
// expects it in the file's header. A change in its spelling therefore changes which files are
// found.
TEST(Slot0Args, TextWritesThePointInSomeOrNone) {
  const Asset contract{Address::parse_hex("0xAB000000000000000000000000000000000000CD").value()};
  const std::string asset = "contract = Asset { address: 0xab000000000000000000000000000000000000cd }";
  // The outer parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ((Slot0Args{contract, BlockNumberOrTimestamp::block(17000000)}.text()),
            asset + ", at = Some(BlockNumber(17000000))");
  // A fraction is written with three digits, so .75 becomes .750, and one moment has one spelling
  // in the key.
  EXPECT_EQ((Slot0Args{contract, BlockNumberOrTimestamp::timestamp(at("2024-03-01T12:00:00.75Z"))}.text()),
            asset + ", at = Some(Timestamp(2024-03-01T12:00:00.750Z))");
  EXPECT_EQ((Slot0Args{contract, std::nullopt}.text()), asset + ", at = None");
}

TEST(Slot0Sql, TemplateIsTheAnalyticalTextAndDefinesOnlyThePointsVariable) {
  // Pins the length of the template in bytes, so an edit that adds or drops even a space is
  // noticed here.
  EXPECT_EQ(kSlot0StarrocksTemplate.size(), 1161u);
  EXPECT_TRUE(kSlot0StarrocksTemplate.ends_with("    log_index DESC\nLIMIT 1\n"));
  // Joins the variable names in the context's own order, each followed by a space; that is why the
  // expected texts end in one.
  const auto names = [](const TemplateContext& c) {
    std::string out;
    for (const auto& [k, v] : c.members()) out += k + " ";
    return out;
  };
  // A block defines block_number, a time defines date, and no point defines neither. The two are
  // not set together, and an unused one is absent rather than empty.
  EXPECT_EQ(names(slot0_variables({Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(5)})), "contract_address block_number ");
  EXPECT_EQ(names(slot0_variables({Asset{pool(0xe1)}, BlockNumberOrTimestamp::timestamp(at("2024-03-01T12:00:00Z"))})),
            "contract_address date ");
  EXPECT_EQ(names(slot0_variables({Asset{pool(0xe1)}, std::nullopt})), "contract_address ");
  // The date goes into the SQL in the database's form, with a space, three digits of milliseconds
  // and the zone name, unlike the RFC 3339 text of the arguments.
  EXPECT_EQ(slot0_variables({Asset{pool(0xe1)}, BlockNumberOrTimestamp::timestamp(at("2024-03-01T12:00:00.5Z"))})
                .find("date")
                ->as_text(),
            "2024-03-01 12:00:00.500 UTC");
}

TEST(Slot0Sql, TakesTheLatestSwapOrInitializeLogAtOrBeforeThePoint) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // This is 2^96, the stored form of a square root price of 1, which belongs to tick 0. The swap
  // at block 100 holds twice that, a price of 4, hence its tick 13863.
  const std::string q96 = "79228162514264337593543950336";
  // Pool e1 has logs at blocks 90, 100 and 200 that decide the answers. Block 150 falls back to
  // 100, block 95 to 90, and block 10 lies before them all and gives an empty result, not an
  // error. The price of pool e8 is 2^160 - 1, the largest number of 160 bits.
  struct Case {
    std::string name;
    Slot0Args args;
    std::string want;  // "none", the row's text, or the error
  } cases[] = {
      {"no point: the latest, the higher log index of its block", {Asset{pool(0xe1)}, std::nullopt},
       "2021-05-02T00:00:00Z 200 -887272 237684487542793012780631851008"},
      {"a block: through the newest block time at or below it", {Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(150)},
       "2021-05-01T00:00:00Z 100 13863 158456325028528675187087900672"},
      {"a block before the first swap: the Initialize log", {Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(95)},
       "2021-04-30T00:00:00Z 90 0 " + q96},
      {"a block before every block", {Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(10)}, "none"},
      {"a date", {Asset{pool(0xe1)}, BlockNumberOrTimestamp::timestamp(at("2021-05-01T06:00:00.5Z"))},
       "2021-05-01T00:00:00Z 100 13863 158456325028528675187087900672"},
      {"an Initialize-only pool", {Asset{pool(0xe8)}, std::nullopt},
       "2021-05-01T00:00:00Z 100 -1 1461501637330902918203684832716283019655932542975"},
      {"a pool without logs", {Asset{pool(0xef)}, std::nullopt}, "none"},
      {"a swap whose data lacks its tick", {Asset{pool(0xe9)}, std::nullopt},
       "error occurred while decoding: Missing word[4] as tick"},
  };
  for (const auto& c : cases) {
    auto r = query_pool_slot0_data(mariadb_only(port), c.args);
    // A row, an absent row and a failure are compared as text alike, so a case that fails where a
    // row was wanted prints its error.
    EXPECT_EQ(r ? text(r.value()) : r.error().message(), c.want) << c.name;
  }
}

TEST(Slot0Graphql, ReadsTheRecordOrNoneAndChecksTheBlockBeforeThePrice) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  // Fills a service answer around a block and a price. The tick is fixed at 8388608, which is 2^23
  // and one past the signed 24-bit range, so each record that reads shows that wider ticks are
  // accepted.
  const auto record = [](std::string block, std::string price) {
    return R"({"data":{"uniswapV3PoolSlot0Data":{"timestamp":"2024-03-01 12:00:00Z","blockNumber":)" + block +
           R"(,"tick":8388608,"sqrtPriceRatioX96":")" + price + R"("}}})";
  };
  // This is 2^160 + 1: the service's price is not held to 160 bits.
  const std::string above_2_160 = "1461501637330902918203684832716283019655932542977";
  // Underscores between digits are accepted, so "1_000" reads as 1000, while an empty text,
  // letters and a 0x prefix are refused. The record with block -1 also has an empty price, and the
  // block is the one reported. An errors list fails the call even when it is empty and data stands
  // beside it.
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"a record", record("17000000", "1_000"), "2024-03-01T12:00:00Z 17000000 8388608 1000"},
      {"above 2^160", record("1", above_2_160), "2024-03-01T12:00:00Z 1 8388608 " + above_2_160},
      {"a null member", R"({"data":{"uniswapV3PoolSlot0Data":null}})", "none"},
      {"no member", R"({"data":{}})", "none"},
      {"a negative block before a bad price", record("-1", ""),
       "field `blockNumber`: -1 is below 0 (out of range integral type conversion attempted)"},
      {"an empty price", record("1", ""), "cannot parse integer from empty string (field `sqrtPriceRatioX96`)"},
      {"a letter in the price", record("1", "12a"), "invalid digit found in string (field `sqrtPriceRatioX96`)"},
      {"a hexadecimal price", record("1", "0x1"), "invalid digit found in string (field `sqrtPriceRatioX96`)"},
      {"empty errors", R"({"errors":[],"data":{"uniswapV3PoolSlot0Data":null}})", "GraphQL errors returned"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own name on the service, slot0-0, slot0-1 and so on, so one
    // case's answer is not served to another.
    const auto service = test::scripted_service(server, "slot0-" + std::to_string(n++), c.body);
    auto r = query_pool_slot0_data(service, {Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(17000000)});
    EXPECT_EQ(r ? text(r.value()) : test::with_member(r.error()), c.want) << c.name;
  }
  // Catches the body of the request. The answer without the member reads as no row, so the call
  // ends normally and the variables can be looked at.
  const std::string sent = test::sent_body(server, "slot0-vars", R"({"data":{}})", [](const auto& service) {
    return query_pool_slot0_data(service, {Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(17000000)});
  });
  // The block number is sent as a JSON string, "17000000", not as a number.
  EXPECT_NE(sent.find(R"("variables":{"contract":"0xe1000000000000000000000000000000000000e1","at":"17000000"})"),
            std::string::npos)
      << sent;
  EXPECT_EQ(graphql::uniswap_v3_pool_slot0_data::Query::document().size(), 265u);
}

TEST(Slot0CachedCall, CachesNoRowLikeARowAndReportsFailuresAsGenericErrors) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("slot0");
  const fs::path& dir = cache.dir();
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    // Clears the directory so that the MessagePack round cannot be answered by files the JSON
    // round left behind.
    cache.reset();
    DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache, format);
    // One point with a row and one without: block 150 finds the log at block 100, and block 10
    // lies before them all.
    const Slot0Args found{Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(150)};
    const Slot0Args none{Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(10)};
    auto first = cached_pool_slot0_data(ctx, found);
    auto first_none = cached_pool_slot0_data(ctx, none);
    ASSERT_TRUE(first && first_none);
    // The connection is replaced by an empty one and the action set to Read after both answers are
    // stored, so what follows has to come from the files.
    ctx.descriptor = DirectConnectionDescriptor{};
    ctx.settings.cache_action = CacheAction::Read;
    auto again = fetch_pool_slot0_data(ctx, found);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again.value(), first.value());
    auto again_none = fetch_pool_slot0_data(ctx, none);
    ASSERT_TRUE(again_none) << again_none.error().message();
    // The outer result is good and the optional inside is empty: "no row" was stored as an answer
    // and is not mistaken for a missing file.
    EXPECT_FALSE(again_none.value());
    // The file is named from the function name and the argument text, and its first line repeats
    // both. The count is 0 although this call found a row.
    const std::string file = test_support::read_file(dir / cache_file_name("uniswap_v3_pool_slot0_data", found.text()));
    EXPECT_TRUE(file.starts_with("uniswap_v3_pool_slot0_data(" + found.text() + ")\ncount=0, size=")) << file;
    // These arguments were not cached above, so reading must fail with an error instead of
    // returning an empty row.
    auto missing = fetch_pool_slot0_data(ctx, Slot0Args{Asset{pool(0xe1)}, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("Generic error: Error reading cache file '"))
        << missing.error().message();
  }
}

// Verify compares the database's fresh answer with a file whose tick was
// altered, and the service's with its own earlier answer.
const Slot0Args kVerified{Asset{pool(0xe1)}, BlockNumberOrTimestamp::block(150)};
// Fixes the arguments in one place for both verify tests; the database test derives its file name
// from the same kVerified, so the altered file is the one the call reads.
const auto verified_call = [](const DataProviderContext& c) { return cached_pool_slot0_data(c, kVerified); };

TEST(Slot0CachedCall, VerifyOnTheDatabaseWritesTheMismatchPairOnlyWhenTheFileDiffers) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("slot0_verify_sql");
  const fs::path file = cache.dir() / cache_file_name("uniswap_v3_pool_slot0_data", kVerified.text());
  // The rewrite moves the stored tick from 13863 to 13864 and leaves the rest of the file as it
  // was, so the two sides differ in a single field.
  auto fresh = test::verify_before_and_after(
      cache.context(mariadb_only(port), CacheAction::Cache, CacheFormat::JSON), cache.dir(), verified_call,
      [&] { test::rewrite_in_file(file, R"("tick": 13863)", R"("tick": 13864)"); });
  ASSERT_TRUE(fresh) << fresh.error().message();
  // The value returned is the database's 13863, not the altered 13864 from the file.
  EXPECT_EQ(text(fresh.value()), "2021-05-01T00:00:00Z 100 13863 158456325028528675187087900672");
}

TEST(Slot0CachedCall, VerifyOnTheServiceWritesTheMismatchPairOnlyWhenTheAnswerChanges) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  const auto record = [](const char* tick) {
    // The std::string around the first literal makes the + join strings; two plain character
    // pointers could not be added.
    return std::string(R"({"data":{"uniswapV3PoolSlot0Data":{"timestamp":"2024-03-01T12:00:00Z","blockNumber":100,"tick":)") +
           tick + R"(,"sqrtPriceRatioX96":"1000"}}})";
  };
  const test::ScratchCache cache("slot0_verify_gql");
  // The scripted answers are used in order. The first two have tick 5 and agree, the third has
  // tick 6 and differs, so the change comes from the service and the last function has nothing to
  // alter.
  auto fresh = test::verify_before_and_after(
      cache.context(test::scripted_service(server, "slot0-verify", {record("5"), record("5"), record("6")}),
                    CacheAction::Cache),
      cache.dir(), verified_call, [] {});
  ASSERT_TRUE(fresh) << fresh.error().message();
  // Tick 6 shows that the newest answer is returned after a mismatch, not the stored one.
  EXPECT_EQ(text(fresh.value()), "2024-03-01T12:00:00Z 100 6 1000");
}

}  // namespace slot0_test
}  // namespace dva::vediduzo
