// The Compound V2 market snapshot: its row's stored forms against Python's
// msgpack, json and decimal, its argument text and template, the SQL road on
// the MariaDB fixture compound_v2_markets (DECIMAL(38,18) values, NULL rates,
// columns out of their fields' ranges), the GraphQL road on the scripted
// service and Verify over both.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compound_v2_test_support.hpp"
#include "graphql/graphql_server.hpp"
#include "python_value_cases.hpp"
#include "serial/serial.hpp"
#include "series_test_support.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/compound_v2_market_snapshot.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {
namespace compound_v2_market_snapshot_test {

namespace fs = std::filesystem;
using Snapshot = std::optional<CompoundV2MarketSnapshot>;
using clock::BlockNumberOrTimestamp;
using test::mariadb_only;
// A short name for the shared helper that turns RFC 3339 text into the time value used by rows and
// bounds.
const auto at = &test::utc;

// market(1) is the address 0xc1, eighteen zero bytes, 0x01, which is how the fixture's rows are
// keyed. The number therefore picks the scenario: 1 has events, 3 has none, and 4 to 7 hold values
// their fields refuse.
const auto market = &test::compound_market;

// Takes the value straight out of the parse result, so it is meant for literals that are known to
// parse. The scale of the literal is kept: dec("0.50") is not written like dec("0.5").
BigDecimal dec(std::string_view text) { return parse_decimal_text(text).value(); }

// A row whose decimals are all `d` and whose rates are absent.
CompoundV2MarketSnapshot plain_row(std::uint64_t block, const BigDecimal& d) {
  // Four leading fields and twelve decimals are set here. The remaining seven of the 23 fields are
  // optional rates and stay absent, which the packed-form test relies on when it looks for seven
  // trailing nils.
  CompoundV2MarketSnapshot r;
  r.timestamp = at("2023-03-01T12:00:00Z");
  r.event_block_number = block;
  r.event_index = 1;
  r.underlying_decimals = 18;
  // Pointers to the members let one loop fill them all. A required decimal added to the row has to
  // be added to this list too, or it keeps its default value in the tests built on this row.
  for (BigDecimal* f : {&r.underlying_price_eth, &r.underlying_price_usd, &r.cash, &r.exchange_rate,
                        &r.collateral_factor, &r.reserve_factor, &r.reserves, &r.total_supply, &r.borrow_rate,
                        &r.total_borrow, &r.supply_rate, &r.utilization}) {
    *f = d;
  }
  return r;
}

// "<time> <block> <index> <decimals> <cash> <price eth> <blocks per year or ->"
std::string text(const Snapshot& s) {
  // An absent snapshot gets a word of its own, so the tables below can compare rows, absences and
  // error messages as plain strings.
  if (!s) return "none";
  // Decimals are written with their scale, so a cash of 13 read from a column with 18 fraction
  // digits appears as 13.000000000000000000. An absent blocks_per_year becomes "-".
  return format_rfc3339(s->timestamp) + " " + std::to_string(s->event_block_number) + " " +
         std::to_string(s->event_index) + " " + std::to_string(s->underlying_decimals) + " " + s->cash.to_string() +
         " " + s->underlying_price_eth.to_string() + " " +
         (s->blocks_per_year ? s->blocks_per_year->to_string() : std::string("-"));
}

// The expected bytes come from the generated cases, so a change in the row's field order or number
// forms shows up here as a difference from Python's output.
TEST(MarketSnapshotRow, StoredFormsMatchPythonsMsgpackJsonAndDecimalByteForByte) {
  const auto cases = test::compound_v2_cases("snapshot");
  // Pins the number of generated cases, so that a fixture that is empty or cut short fails instead
  // of passing with nothing compared.
  ASSERT_EQ(cases.size(), 13u);
  test::expect_python_round_trips<Snapshot>(cases);
}

// Spells out by hand the forms on which the comparison of stored rows depends, so a failure here
// points at one rule rather than at a whole row.
TEST(MarketSnapshotRow, WritesDecimalsTimesAndIntegersInTheirShortestForms) {
  struct Case {
    std::string decimal, text;
  } decimals[] = {
      {"0.000001", "0.000001"},     {"0.0000001", "1E-7"},         {"0.00000012", "1.2E-7"},
      {"1000000000000000", "1000000000000000"}, {"1e16", "1e16"},  {"0.000000000000000000", "0"},
      {"0.0200", "0.0200"},         {"2.0E-2", "0.020"},           {"-0.1500", "-0.1500"},
  };
  // Small values turn to scientific form once the leading digit falls below the sixth place:
  // 0.000001 stays plain and 0.0000001 becomes 1E-7. Trailing zeros survive, as in 0.0200, but a
  // zero loses its scale. 2.0E-2 has the digits 20 at scale 3 and so reads 0.020.
  for (const auto& c : decimals) EXPECT_EQ(dec(c.decimal).to_string(), c.text) << c.decimal;

  CompoundV2MarketSnapshot row = plain_row(127, dec("1"));
  const std::string packed = serial::to_msgpack(Snapshot(row), true);
  // dc is MessagePack's array header with a 16-bit length, and 0x0017 is 23, the number of fields.
  // The row is packed by position, without names.
  EXPECT_EQ(test_support::hex(packed.substr(0, 3)), "dc0017");
  // Absent rates are written as nil (c0) rather than left out, because a positional array must
  // keep its full length.
  EXPECT_EQ(test_support::hex(packed.substr(packed.size() - 7)), "c0c0c0c0c0c0c0");
  const std::string json = serial::to_json_text(Snapshot(row));
  EXPECT_TRUE(json.starts_with(R"({"timestamp":"2023-03-01T12:00:00Z","event_block_number":127,)")) << json;
  EXPECT_TRUE(json.ends_with(R"("kink":null,"base_rate_per_block":null})")) << json;
  // An integer takes the smallest MessagePack form that holds it: 127 fits in the single byte 7f,
  // 128 needs the one-byte prefix cc, and 70000 (0x11170) needs the four-byte prefix ce.
  struct Block {
    std::uint64_t block;
    std::string bytes;
  } blocks[] = {{127, "7f"}, {128, "cc80"}, {70000, "ce00011170"}};
  // b4 is the header of a 20-byte string (0xa0 plus 20), the length of this time text.
  const std::string time_text = "b4" + test_support::hex("2023-03-01T12:00:00Z");
  for (const auto& b : blocks) {
    // The block number is the second field. Its bytes start after the 6 hex digits of the array
    // header and the 42 of the time, at offset 48 of the hex text.
    EXPECT_EQ(test_support::hex(serial::to_msgpack(plain_row(b.block, dec("1")), true)).substr(6 + time_text.size(),
                                                                                             b.bytes.size()),
              b.bytes)
        << b.block;
  }
  // An absent snapshot is a stored value in its own right, null or c0, so a market without events
  // can be cached as well.
  EXPECT_EQ(serial::to_json_text(Snapshot()), "null");
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Snapshot(), true)), "c0");
  // Scale is part of the compared text: 0.5 and 0.50 differ under Verify.
  EXPECT_NE(serial::to_json_text(plain_row(1, dec("0.5"))), serial::to_json_text(plain_row(1, dec("0.50"))));
}

// Builds the same row in several foreign shapes out of its own JSON, then checks that the readers
// return an equal row, or refuse with a message that names the cause.
TEST(MarketSnapshotRow, ReadsMapsByNameOrIndexInAnyOrderAndRefusesWrongShapes) {
  const CompoundV2MarketSnapshot row = plain_row(17000000, dec("12.50"));
  // Taking names and values from the written JSON keeps this test in step with the row: a renamed
  // field needs no change in the loop below.
  serial::Value as_map = serial::parse_json(serial::to_json_text(row)).value();
  // The same row keyed by the field indexes, in MessagePack.
  std::string by_index = "de0017";
  std::size_t i = 0;
  std::string reversed = "{";
  std::vector<std::string> members;
  const std::vector<serial::Value>& kv = as_map.children();  // key, value, key, ...
  for (std::size_t at_key = 0; at_key < kv.size(); at_key += 2) {
    const std::string k(kv[at_key].text());
    const serial::Value& v = kv[at_key + 1];
    // The key is the field's index as one raw byte. Indexes 0 to 22 are below 128, so the byte is
    // already a valid MessagePack integer.
    by_index += test_support::hex(std::string(1, static_cast<char>(i++)));
    by_index += test_support::hex(serial::to_msgpack(v, true));
    // Inserting at the front reverses the members, so the JSON text starts with the last field and
    // ends with the timestamp.
    members.insert(members.begin(), "\"" + k + "\":" + serial::to_json_text(v));
  }
  for (std::size_t m = 0; m < members.size(); ++m) reversed += (m ? "," : "") + members[m];
  // An unknown member with a nested value is appended, so the reader has to skip a whole subtree
  // and still finish the row.
  reversed += R"(,"extra":[1,{"a":2}]})";
  auto from_index = serial::from_msgpack<CompoundV2MarketSnapshot>(test_support::unhex(by_index));
  ASSERT_TRUE(from_index) << from_index.error().text();
  EXPECT_EQ(from_index.value(), row);
  auto from_reversed = serial::from_json<CompoundV2MarketSnapshot>(reversed);
  ASSERT_TRUE(from_reversed) << from_reversed.error().text();
  EXPECT_EQ(from_reversed.value(), row);
  // 14:00 at +02:00 is the same instant as 12:00Z, and a space stands in for the T. The reader
  // must bring the time to UTC for the rows to compare equal.
  auto offset_time = serial::from_json<CompoundV2MarketSnapshot>(
      std::string(reversed).replace(reversed.find("2023-03-01T12:00:00Z"), 20, "2023-03-01 14:00:00+02:00"));
  ASSERT_TRUE(offset_time) << offset_time.error().text();
  EXPECT_EQ(offset_time.value(), row);

  // Four leading values plus eighteen more (n from 4 to 21) make 22, one short. The values
  // themselves suit their fields, so the length is the reason for the refusal.
  std::string short_array = R"(["2023-03-01T12:00:00Z",1,1,1)";
  for (int n = 4; n < 22; ++n) short_array += R"(,"1")";
  short_array += "]";
  // Drops the row's own 3-byte header, announces 24 elements (0x18) instead and adds one nil, so
  // the array is well formed but one element too long.
  std::string long_array = "dc0018" + test_support::hex(serial::to_msgpack(row, true).substr(3)) + "c0";
  // Spliced from its parts: g++ 12 sees an overlapping copy in a replace()
  // of the same text here (-Wrestrict), which there is not.
  const std::size_t time_at = reversed.find("\"2023");
  std::string time_as_number = reversed.substr(0, time_at);
  time_as_number += '5';
  // Skips 22 characters, the 20 of the time and its two quotes, so a bare 5 takes the place of the
  // string.
  time_as_number.append(reversed, time_at + 22);
  std::string without_cash = serial::to_json_text(row);
  // The erased text is 15 characters long including its trailing comma, which leaves valid JSON
  // that lacks one required field.
  without_cash.erase(without_cash.find(R"("cash":"12.50",)"), 15);
  struct Refused {
    std::string name;
    Result<CompoundV2MarketSnapshot, serial::Error> got;
    std::string error;
  } refused[] = {
      {"22 values", serial::from_json<CompoundV2MarketSnapshot>(short_array),
       "invalid length 22, expected struct CompoundV2MarketSnapshot with 23 elements"},
      {"24 elements", serial::from_msgpack<CompoundV2MarketSnapshot>(test_support::unhex(long_array)),
       "array had incorrect length, expected 23"},
      {"no cash", serial::from_json<CompoundV2MarketSnapshot>(without_cash), "missing field `cash`"},
      {"a string", serial::from_json<CompoundV2MarketSnapshot>("\"x\""), "expected struct CompoundV2MarketSnapshot"},
      {"a time number", serial::from_json<CompoundV2MarketSnapshot>(time_as_number),
       "expected an RFC 3339 formatted date and time string"},
  };
  // Searches for the expected words inside the message instead of comparing it whole, so
  // surrounding text such as a position does not matter.
  for (const auto& r : refused) {
    ASSERT_FALSE(r.got) << r.name;
    EXPECT_NE(r.got.error().text().find(r.error), std::string::npos) << r.name << ": " << r.got.error().text();
  }
}

// This text names the cache file of a call, as the cached-call test below shows, so a change in
// its wording changes where stored rows are looked up.
TEST(MarketSnapshotArgs, TextWritesTheMarketTheFlagAndThePointInSomeOrNone) {
  Address20 ab;
  ab.fill(0xab);
  const Asset m{Address(ab)};
  std::string hex;
  for (int i = 0; i < 20; ++i) hex += "ab";
  const std::string asset = "market = Asset { address: 0x" + hex + " }";
  struct Case {
    MarketSnapshotArgs args;
    std::string text;
  } cases[] = {
      {{m, false, BlockNumberOrTimestamp::block(17000000)},
       asset + ", exclusive_upper_bound = false, at = Some(BlockNumber(17000000))"},
      {{m, true, std::nullopt}, asset + ", exclusive_upper_bound = true, at = None"},
      {{m, false, BlockNumberOrTimestamp::block(0)}, asset + ", exclusive_upper_bound = false, at = Some(BlockNumber(0))"},
      {{m, true, BlockNumberOrTimestamp::timestamp(at("2023-03-01T12:00:00.25Z"))},
       asset + ", exclusive_upper_bound = true, at = Some(Timestamp(2023-03-01T12:00:00.250Z))"},
  };
  // Block 0 is a real bound and prints as Some(BlockNumber(0)), distinct from the None of an
  // absent one. A quarter second is padded to three digits, .250.
  for (const auto& c : cases) EXPECT_EQ(c.args.text(), c.text);
  EXPECT_EQ(call_text("compound_v2_market_snapshot", cases[0].args.text()),
            "compound_v2_market_snapshot(" + cases[0].text + ")");
}

// Renders in the MySQL dialect with nothing but the variables made from the arguments, so the
// tests below see the query text without a server.
std::string render(const MarketSnapshotArgs& args) { return test::render_template(kMarketSnapshotTemplate, market_snapshot_variables(args)); }

TEST(MarketSnapshotSql, RendersTheBoundConditionByTheFlagAndThePointsKind) {
  // Pins the template's exact length, so an edit to the query, even one of white space, has to be
  // confirmed here.
  EXPECT_EQ(kMarketSnapshotTemplate.size(), 913u);
  const Asset m{market(1)};
  // The two blanks on both sides of the operator come from the rendered text and are part of the
  // match. The flag alone turns <= into <.
  const std::string block_line = "      AND evt_block_number  <=  17000000\n";
  EXPECT_NE(render({m, false, BlockNumberOrTimestamp::block(17000000)}).find(block_line), std::string::npos);
  EXPECT_NE(render({m, true, BlockNumberOrTimestamp::block(17000000)}).find("      AND evt_block_number  <  17000000\n"),
            std::string::npos);
  // A time bound compares evt_block_time with a quoted UTC text in milliseconds, and the block
  // condition must then be missing.
  const std::string timed = render({m, false, BlockNumberOrTimestamp::timestamp(at("2023-03-01T12:00:00.25Z"))});
  EXPECT_NE(timed.find("AND evt_block_time   <=  '2023-03-01 12:00:00.250 UTC'"), std::string::npos) << timed;
  EXPECT_EQ(timed.find("evt_block_number <"), std::string::npos);
  const std::string unbounded = render({m, false, std::nullopt});
  EXPECT_NE(unbounded.find("WHERE market_address = lower('0xc100000000000000000000000000000000000001')"),
            std::string::npos);
  // Without a point, the market is the sole condition. An AND left behind would mean that a bound
  // was rendered for an absent value.
  EXPECT_EQ(unbounded.find(" AND "), std::string::npos);
}

TEST(MarketSnapshotSql, TakesTheLatestEventAtOrBeforeThePointAndRefusesValuesBeyondTheirFields) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // Market 1's row at block 100 and its latest row at block 200, index 3. The price 0.00000015
  // comes from a column with 18 fraction digits, so it prints as 1.50000000000E-7 with twelve
  // digits. The later row's NULL rate prints as "-".
  const std::string first = "2021-05-01T00:00:00Z 100 0 18 12345678901234567890.123456789012345678 1.50000000000E-7 2102400";
  const std::string latest = "2021-05-02T00:00:00Z 200 3 18 13.000000000000000000 1.70000000000E-7 -";
  // The same point is asked for inclusively and exclusively: block 200 yields the row at 200 with
  // <= and falls back to the row at 100 with <. Markets 4 to 7 each put one unfit value in a
  // column, and the error must name that column by position and name.
  struct Case {
    std::string name;
    MarketSnapshotArgs args;
    std::string want;
  } cases[] = {
      {"no point: the higher index of the latest block", {Asset{market(1)}, false, std::nullopt}, latest},
      {"the block itself, inclusive", {Asset{market(1)}, false, BlockNumberOrTimestamp::block(200)}, latest},
      {"the block itself, exclusive", {Asset{market(1)}, true, BlockNumberOrTimestamp::block(200)}, first},
      {"block 0, exclusive", {Asset{market(1)}, true, BlockNumberOrTimestamp::block(0)}, "none"},
      {"a time, inclusive", {Asset{market(1)}, false, BlockNumberOrTimestamp::timestamp(at("2021-05-02T00:00:00Z"))},
       latest},
      {"a time, exclusive", {Asset{market(1)}, true, BlockNumberOrTimestamp::timestamp(at("2021-05-02T00:00:00Z"))},
       first},
      {"a market without events", {Asset{market(3)}, false, std::nullopt}, "none"},
      {"decimals of 256", {Asset{market(4)}, false, std::nullopt},
       "error occurred while decoding column 3 (`underlying_decimals`): "},
      {"an event index of -1", {Asset{market(5)}, false, std::nullopt},
       "error occurred while decoding column 2 (`evt_index`): out of range integral type conversion attempted"},
      {"a block number of -1", {Asset{market(6)}, false, std::nullopt},
       "error occurred while decoding column 1 (`evt_block_number`): out of range integral type conversion attempted"},
      {"a NULL cash", {Asset{market(7)}, false, std::nullopt}, "error occurred while decoding column 6 (`cash`): "},
  };
  for (const auto& c : cases) {
    auto r = fetch<MarketSnapshotDataSet>(mariadb_only(port), c.args);
    // An error is cut to the length of the expected text, because some expectations end at the
    // colon, before the details of the cause. A message shorter than expected still fails.
    const std::string got = r ? text(r.value()) : r.error().message().substr(0, c.want.size());
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Reads the row at block 100 once more for two values that text() leaves out, the optional kink
  // and the USD price.
  auto row = fetch<MarketSnapshotDataSet>(mariadb_only(port), {Asset{market(1)}, true, BlockNumberOrTimestamp::block(200)});
  ASSERT_TRUE(row && row.value());
  EXPECT_EQ(serial::to_json_text(row.value()->kink), R"("0.800000000000000000")");
  EXPECT_EQ(row.value()->underlying_price_usd.to_string(), "2500.500000000000000000");
  // With just the PostgreSQL slot filled, the call fails for want of a matching SQL template, so
  // this data set needs the analytical database.
  auto postgres_only =
      fetch<MarketSnapshotDataSet>(DirectConnectionDescriptor{test::mariadb(port), std::nullopt},
                                   {Asset{market(1)}, false, std::nullopt});
  ASSERT_FALSE(postgres_only);
  EXPECT_EQ(postgres_only.error().message(), "No matching DB driver for available SQL templates");
}

std::string snapshot_answer(const std::string& record) {
  return R"({"data":{"compoundV2MarketSnapshot":)" + record + "}}";
}
std::string record(const std::string& block, const std::string& cash, const std::string& rates = "") {
  return R"({"timestamp":"2023-03-01T14:00:00+02:00","eventBlockNumber":)" + block +
         R"(,"eventIndex":4,"underlyingDecimals":8,"underlyingPriceEth":"0.0000001","underlyingPriceUsd":"1",)"
         R"("cash":)" + cash + R"(,"exchangeRate":"1","collateralFactor":"1","reserveFactor":"1","reserves":"1",)"
         R"("totalSupply":"1","borrowRate":"1","totalBorrow":"1","supplyRate":"1","utilization":"1")" + rates + "}";
}

// Covers three layers of failure: the GraphQL envelope, the shape of the record, and the
// conversion of its values. A missing or null snapshot is not a failure and gives "none".
TEST(MarketSnapshotGraphql, ReadsTheRecordOrNoneAndChecksTheBlockBeforeTheDecimals) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  // The record with block -1 and an empty cash has two faults, and the block must be the one
  // reported. A negative block is refused during conversion with its field's name, while an event
  // index of 4294967296, one above the 32-bit maximum, is already refused while the response is
  // deserialized.
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"a record", snapshot_answer(record("17000000", R"("12.50")")),
       "2023-03-01T12:00:00Z 17000000 4 8 12.50 1E-7 -"},
      {"rates present and null",
       snapshot_answer(record("1", R"("1")", R"(,"blocksPerYear":"2102400","kink":null,"note":7)")),
       "2023-03-01T12:00:00Z 1 4 8 1 1E-7 2102400"},
      {"a null snapshot", snapshot_answer("null"), "none"},
      {"no snapshot member", R"({"data":{}})", "none"},
      {"null data", R"({"data":null})", "Query failed: missing data"},
      {"a negative block before a bad decimal", snapshot_answer(record("-1", R"("")")),
       "field `eventBlockNumber`: -1 is below 0 (out of range integral type conversion attempted)"},
      {"an empty cash", snapshot_answer(record("1", R"("")")), "Failed to parse empty string (field `cash`)"},
      {"a letter for cash", snapshot_answer(record("1", R"("x")")), "invalid digit found in string (field `cash`)"},
      {"a bad optional rate", snapshot_answer(record("1", R"("1")", R"(,"kink":"0.8%")")),
       "invalid digit found in string (field `kink`)"},
      {"cash as a number", snapshot_answer(record("1", "12.5")), "Failed to deserialize response. Error: invalid type"},
      {"an event index of 2^32",
       snapshot_answer(std::string(record("1", R"("1")")).replace(record("1", R"("1")").find("\"eventIndex\":4"), 14,
                                                                  "\"eventIndex\":4294967296")),
       "Failed to deserialize response. Error: invalid value"},
      {"no event index",
       snapshot_answer(std::string(record("1", R"("1")")).replace(record("1", R"("1")").find("\"eventIndex\":4,"), 15, "")),
       "Failed to deserialize response. Error: missing field `eventIndex`"},
      {"empty errors beside a record", R"({"errors":[],"data":{"compoundV2MarketSnapshot":null}})",
       "GraphQL errors returned"},
  };
  // Counts on through both loops of this test, so every scripted service gets a name of its own.
  int n = 0;
  // The answers are scripted, so these arguments do not influence which record comes back.
  const MarketSnapshotArgs args{Asset{market(1)}, false, BlockNumberOrTimestamp::block(0)};
  for (const auto& c : cases) {
    auto r = fetch<MarketSnapshotDataSet>(test::scripted_service(server, "snapshot-" + std::to_string(n++), c.body), args);
    EXPECT_EQ(r ? text(r.value()) : test::with_member(r.error()).substr(0, c.want.size()), c.want) << c.name;
  }
  server.forget("snapshot-204");
  // 204 is a success code in HTTP, yet it brings no body to read, so the call must report it as a
  // failed request.
  server.script("/t/snapshot-204", {test::ScriptedAnswer{204, {}, ""}});
  EndpointDescriptor no_content;
  no_content.url = server.https_url("/t/snapshot-204");
  auto status = fetch<MarketSnapshotDataSet>(ConnectionDescriptor(no_content), args);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("Request failed with status: 204 No Content\n"))
      << status.error().message();
  // The bound travels as text of one kind: block 0 is sent as "0", a time as a UTC text in
  // milliseconds, and an absent bound as null rather than being left out.
  struct Sent {
    MarketSnapshotArgs args;
    std::string variables;
  } sent[] = {
      {{Asset{market(1)}, false, std::nullopt},
       R"({"market":"0xc100000000000000000000000000000000000001","exclusive_upper_bound":false,"at":null})"},
      {{Asset{market(1)}, true, BlockNumberOrTimestamp::block(0)},
       R"({"market":"0xc100000000000000000000000000000000000001","exclusive_upper_bound":true,"at":"0"})"},
      {{Asset{market(1)}, false, BlockNumberOrTimestamp::timestamp(at("2023-03-01T12:00:00.25Z"))},
       R"({"market":"0xc100000000000000000000000000000000000001","exclusive_upper_bound":false,"at":"2023-03-01 12:00:00.250 UTC"})"},
  };
  for (const auto& s : sent) {
    const std::string body = test::sent_body(server, "snapshot-vars-" + std::to_string(n++), R"({"data":{}})",
                                             [&](const auto& service) { return fetch<MarketSnapshotDataSet>(service, s.args); });
    // Matches the end of the request body, which fixes both the order of the variables and their
    // place as the last member.
    EXPECT_TRUE(body.ends_with(R"(,"variables":)" + s.variables + "}")) << body;
  }
}

// Exclusive at block 200 selects market 1's row at block 100, whose cash uses all 18 fraction
// digits. That makes it a strict test of a round trip through the cache.
const MarketSnapshotArgs kVerified{Asset{market(1)}, true, BlockNumberOrTimestamp::block(200)};
const auto verified_call = [](const DataProviderContext& c) { return cached<MarketSnapshotDataSet>(c, kVerified); };

TEST(MarketSnapshotCachedCall, VerifyFindsNoMismatchInARowReadBackFromEitherFormat) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const test::ScratchCache cache("snapshot_verify_sql");
  for (CacheFormat format : {CacheFormat::MessagePack, CacheFormat::JSON}) {
    // Starts each format from an empty cache, so files of the MessagePack pass cannot affect the
    // JSON pass.
    cache.reset();
    DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache, format);
    auto first = verified_call(ctx);
    ASSERT_TRUE(first && first.value()) << (first ? "none" : first.error().message());
    // A market without events is cached too, so Verify also has to match a stored null against a
    // fresh one.
    auto none = cached<MarketSnapshotDataSet>(ctx, {Asset{market(3)}, false, std::nullopt});
    ASSERT_TRUE(none && !none.value());
    // Verify runs against the files that the Cache calls above have just written, so this switch
    // must come after them.
    ctx.settings.cache_action = CacheAction::Verify;
    auto again = verified_call(ctx);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again.value(), first.value());
    auto none_again = cached<MarketSnapshotDataSet>(ctx, {Asset{market(3)}, false, std::nullopt});
    ASSERT_TRUE(none_again && !none_again.value());
    EXPECT_EQ(test::mismatch_files(cache.dir()), 0);
  }
  // The file is found from the call's name and argument text, and so must use the same arguments
  // as verified_call.
  const fs::path file = cache.dir() / cache_file_name("compound_v2_market_snapshot", kVerified.text());
  // Cuts the last digit, 8, from the stored cash between two verifying calls. The JSON format is
  // chosen because the edit searches for the decimal as quoted text.
  auto changed = test::verify_before_and_after(
      cache.context(mariadb_only(port), CacheAction::Cache, CacheFormat::JSON), cache.dir(), verified_call,
      [&] { test::rewrite_in_file(file, R"(.123456789012345678")", R"(.12345678901234567")"); });
  ASSERT_TRUE(changed && changed.value());
  // The result still ends in 8: on a mismatch Verify returns the freshly fetched row, not the one
  // in the file.
  EXPECT_EQ(changed.value()->cash.to_string(), "12345678901234567890.123456789012345678");
}

TEST(MarketSnapshotCachedCall, VerifyOnTheServiceWritesTheMismatchPairOnlyWhenTheAnswerChanges) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  const test::ScratchCache cache("snapshot_verify_gql");
  // The two answers are equal as numbers and differ in scale alone, which is enough for a mismatch
  // because the stored text is compared.
  const std::string a = snapshot_answer(record("5", R"("1.0")")), b = snapshot_answer(record("5", R"("1.00")"));
  // The service answers a, a, b: one to fill the cache, one that agrees with it and one that does
  // not. The change comes from the service, so the callback has nothing to do.
  auto fresh = test::verify_before_and_after(
      cache.context(test::scripted_service(server, "snapshot-verify", {a, a, b}), CacheAction::Cache), cache.dir(),
      verified_call, [] {});
  ASSERT_TRUE(fresh && fresh.value());
  // 1.00 occurs only in the last answer, which shows that the fresh value is returned.
  EXPECT_EQ(fresh.value()->cash.to_string(), "1.00");
}

}  // namespace compound_v2_market_snapshot_test
}  // namespace dva::vediduzo
