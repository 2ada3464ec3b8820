// The pool-call data set: the decoder against inputs encoded by eth-abi, the
// raw-calls template per bound combination and edition, the rows' stored
// forms, the GraphQL road on the scripted service, and the call text that
// names the cache file.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "serial/serial.hpp"
#include "scripted_mysql.hpp"
#include "servers.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/datasets/pool_call_decoder.hpp"
#include "vediduzo/datasets/pool_calls.hpp"
#include "vediduzo/graphql/graphql_server.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {
namespace pool_calls_test {

namespace fs = std::filesystem;
using clock::BlockNumberOrTimestamp;

// Turns a hex literal into an address for the tests. The result is unwrapped unchecked, so the
// text has to be well formed, as with "0x" followed by forty digits.
Address addr(std::string_view hex) { return Address::parse_hex(hex).value(); }
// Copies the characters as unsigned bytes, the form decode_pool_call takes. A char such as '\xaa'
// arrives as 170 whether or not char is signed on the platform.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The fixture is a run of three-line records: the input in hex, a verdict, and a detail. For the
// verdict "error" the detail is the decoder's message. Otherwise the verdict is "ok " plus the
// call's name and the detail is the decoded arguments as JSON text. Blank or comment lines in the
// fixture would shift the records.
TEST(PoolCallDecoder, DecodesInputsEncodedByAnIndependentEncoder) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/pool_calls_decoder.txt");
  std::string input, verdict, detail;
  int cases = 0;
  // A record counts once its three lines are read, so a partial record at the end of the file ends
  // the loop without being tested.
  while (std::getline(in, input) && std::getline(in, verdict) && std::getline(in, detail)) {
    ++cases;
    auto r = decode_pool_call(bytes_of(test_support::unhex(input)));
    if (verdict == "error") {
      // ASSERT leaves the test at the first input that wrongly decodes, because reading error()
      // from a successful result makes no sense. The input's hex goes along with the failure to
      // find its record.
      ASSERT_FALSE(r) << input;
      EXPECT_EQ(r.error().message(), detail) << input;
      continue;
    }
    ASSERT_TRUE(r) << input << ": " << r.error().message();
    EXPECT_EQ("ok " + std::string(pool_call_name(r.value().kind)), verdict) << input;
    EXPECT_EQ(serial::to_json_text(r.value().data), detail) << input;
  }
  // Guards against an empty run: with the fixture missing or cut short, the loop above would pass
  // with few records or none. Adding or removing a record means changing this number.
  EXPECT_EQ(cases, 60);
}

TEST(PoolCallDecoder, SelectsTheFourReadFunctionsInNameOrder) {
  // The order is burn, collect, mint, swap, not that of the hex digits. The template test expects
  // the same order in its IN list, so a reordering here changes the SQL text as well. The
  // selectors are upper-case and carry no 0x.
  EXPECT_EQ(pool_call_selection(), (std::vector<std::string>{"A34123A7", "4F1EB3D8", "3C8A7D8D", "128ACB08"}));
  EXPECT_EQ(pool_call_kind_name(PoolCallKind::Collect), "collect");
}

// Builds arguments for one fixed contract, so that the cases differ in bounds, limit and offset
// alone. The address is written with upper-case AB and CD on purpose: the expected texts below
// hold "ab" and "cd", which shows that the digits are lower-cased on the way out.
PoolCallsArgs args_with(BlockNumberOrTimestamp begin, std::optional<BlockNumberOrTimestamp> end,
                        std::optional<std::uint32_t> limit = std::nullopt,
                        std::optional<std::uint32_t> offset = std::nullopt) {
  return {Asset{addr("0xAB" + std::string(36, '0') + "CD")}, begin, end, limit, offset};
}

// Renders the template outside a connection. pool_raw_calls_variables supplies what depends on the
// arguments; the database name and the provider and version pair are added here by hand.
// "ethereum" ends up in table names such as ethereum_uniswapv3_1.pools, and the provider picks the
// traces table.
Result<std::string, TemplateError> render(const PoolCallsArgs& args, std::string provider = "community") {
  TemplateEngine engine(SqlDialect::MySql);
  // set_template is expected to succeed before render is called, so a syntax fault in the template
  // shows up here and not as a puzzling render error.
  EXPECT_TRUE(engine.set_template("template.sql", kPoolRawCallsTemplate));
  TemplateContext c = pool_raw_calls_variables(args);
  c.insert("database", TemplateValue::text("ethereum"));
  c.insert("db_version", db_version_value(DBVersion{std::move(provider), "3.3"}));
  return engine.render(c);
}

// A plain substring search: spaces and newlines in the expected pieces count, so re-indenting the
// template can break the tests that use it.
bool has(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

// A block bound goes through the months list, which turns block numbers into the months to read,
// while a time bound limits month_ts directly. The cases check that the months join appears with a
// block bound and is left out when both bounds are times.
TEST(PoolRawCallsTemplate, RendersTheClausesOfEachBoundCombination) {
  const UtcTime may1 = parse_rfc3339("2021-05-01T00:00:00Z").value();
  // The half second shows how a fraction is printed: .5 becomes .500 in the SQL, while the whole
  // second of may1 has no fraction at all.
  const UtcTime half = parse_rfc3339("2021-06-01T12:00:00.5Z").value();
  const std::string contract = "ab" + std::string(36, '0') + "cd";
  // The pieces in `present` must occur in the SQL and those in `absent` must not. In the last case
  // an offset comes without a limit: MySQL's grammar has no OFFSET without LIMIT, so the template
  // writes LIMIT 4294967295, the largest 32-bit unsigned value, before OFFSET 10. With a limit of
  // 5 and no offset, just LIMIT 5 is written.
  struct Case {
    std::string name;
    PoolCallsArgs args;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"block only",
       args_with(BlockNumberOrTimestamp::block(100), std::nullopt),
       {"months as (", "max_number >= '100' or max_number is null", "join months b on traces.month_ts = b.month_ts",
        "AND traces.block_number >= '100'"},
       {"block_timestamp >=", "block_number <=", "LIMIT", "OFFSET", "min_number <="}},
      {"time only",
       args_with(BlockNumberOrTimestamp::timestamp(may1), BlockNumberOrTimestamp::timestamp(half)),
       {"AND traces.block_timestamp >= '2021-05-01 00:00:00 UTC' and traces.month_ts >= date_trunc('MONTH', "
        "'2021-05-01 00:00:00 UTC')",
        "AND traces.block_timestamp <= '2021-06-01 12:00:00.500 UTC'"},
       {"months as (", "join months", "block_number >="}},
      {"mixed",
       args_with(BlockNumberOrTimestamp::timestamp(may1), BlockNumberOrTimestamp::block(200), 5),
       {"min_number <= '200'", "AND traces.block_number <= '200'", "block_timestamp >= '2021-05-01 00:00:00 UTC'",
        "\n LIMIT 5\n"},
       {"max_number >=", "OFFSET", "block_timestamp <="}},
      {"both blocks",
       args_with(BlockNumberOrTimestamp::block(5), BlockNumberOrTimestamp::block(9)),
       {"(min_number between '5' and '9')\n        or (max_number between '5' and '9')\n"
        "        or ('5' between min_number and ifnull(max_number, '9'))\n"
        "        or ('9' between min_number and ifnull(max_number, '9'))"},
       {}},
      {"offset only",
       args_with(BlockNumberOrTimestamp::block(1), std::nullopt, std::nullopt, 10),
       {"\n LIMIT 4294967295\n", "\n OFFSET 10\n"},
       {}},
  };
  for (const auto& c : cases) {
    auto r = render(c.args);
    // The SQL is read from the result next, so a failed render ends the test here with the case's
    // name.
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    const std::string& sql = r.value();
    for (const auto& p : c.present) EXPECT_TRUE(has(sql, p)) << c.name << ": " << p << "\n" << sql;
    for (const auto& p : c.absent) EXPECT_FALSE(has(sql, p)) << c.name << ": " << p << "\n" << sql;
    // From here on the checks hold for each combination of bounds: the selectors, the contract,
    // the joined pools table, the trimming of the input and the final order do not depend on the
    // arguments.
    EXPECT_TRUE(has(sql, "IN ('A34123A7', '4F1EB3D8', '3C8A7D8D', '128ACB08')")) << c.name;
    EXPECT_TRUE(has(sql, "traces.`to` = lower('0x" + contract + "')")) << c.name;
    EXPECT_TRUE(has(sql, "join ethereum_uniswapv3_1.pools pools on pools.pool = lower('0x" + contract + "')"));
    // LEFT keeps the four selector bytes and the fixed-size arguments, and drops whatever follows:
    // 4 + 3*32 = 100 bytes for a burn and 4 + 5*32 = 164 for a collect.
    EXPECT_TRUE(has(sql, "WHEN 'A34123A7' THEN LEFT(input, 4 + 3*32) -- BURN: 3*32 bytes (selector + data)\n"));
    EXPECT_TRUE(has(sql, "WHEN '4F1EB3D8' THEN LEFT(input, 4 + 5*32) -- COLLECT: 5*32 bytes (selector + data)\n"));
    // The trace address is split at its dots and compared as integers. Compared as text, "0.10"
    // would sort before "0.2"; as the arrays [0,10] and [0,2] the second comes first, which is the
    // order of execution.
    EXPECT_TRUE(has(sql, "order by call_block_number, call_tx_index, array_map(x -> cast(x as integer), "
                         "split(trace_address,'.'))\n"));
    // "{#" opens a comment in the template language. Finding it in the output would mean that a
    // template comment had leaked into the query.
    EXPECT_FALSE(has(sql, "{#")) << c.name;
    // The clauses have to stand in this order for the statement to parse. The check is skipped
    // without an offset, where find would return npos and the comparison would say nothing.
    if (has(sql, "OFFSET")) {
      EXPECT_LT(sql.find("LIMIT"), sql.find("OFFSET")) << c.name;
    }
  }
}

TEST(PoolRawCallsTemplate, ChoosesTheTracesTableByEdition) {
  const auto args = args_with(BlockNumberOrTimestamp::block(1), std::nullopt);
  // The provider alone decides here: the arguments are the same in the three renders. "celerdata"
  // reads through the Iceberg catalog and "community" reads the database's own table.
  EXPECT_TRUE(has(render(args, "celerdata").value(), "from iceberg_catalog_glue.ethereum.traces_v4_1\n"));
  EXPECT_TRUE(has(render(args, "community").value(), "from ethereum.traces_v4_1\n"));
  // A provider the template does not know makes the render fail with a message, so no query is
  // built on a guessed table name.
  auto other = render(args, "other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "db_version with provider not supported");
}

TEST(PoolCallsCall, ArgumentTextNamesEveryPieceAndAbsentOnesAsNone) {
  const std::string h = "ab" + std::string(36, '0') + "cd";
  // Joins the call's name and the argument text the way the cache does. The spelling matters to
  // the letter: since the cache file is named from it, another spelling of the same arguments
  // would no longer find the results stored before.
  const auto text = [](const PoolCallsArgs& a) { return call_text(PoolCallsDataSet::kCallName, a.text()); };
  EXPECT_EQ(text(args_with(BlockNumberOrTimestamp::block(5), BlockNumberOrTimestamp::block(9), 10)),
            "uniswap_v3_pool_calls(contract = Asset { address: 0x" + h +
                " }, begin = BlockNumber(5), end = Some(BlockNumber(9)), limit = Some(10), offset = None)");
  // A limit of zero stays Some(0) and is not folded into None, so a call for no rows and a call
  // without a limit have different texts. The missing end is still written out as None.
  EXPECT_EQ(text(args_with(BlockNumberOrTimestamp::timestamp(parse_rfc3339("2021-05-05T00:00:00Z").value()),
                           std::nullopt, 0)),
            "uniswap_v3_pool_calls(contract = Asset { address: 0x" + h +
                " }, begin = Timestamp(2021-05-05T00:00:00Z), end = None, limit = Some(0), offset = None)");
}

// A row whose `data` is left empty, which packs as the single byte 80. The half second in the time
// and the sender of twenty 0xaa bytes reappear in the expected texts below.
UniswapV3PoolCallsRowData row(std::uint64_t block, std::uint32_t trace) {
  UniswapV3PoolCallsRowData r;
  r.timestamp = parse_rfc3339("2021-05-05T00:00:00.5Z").value();
  r.block_number = block;
  r.trace_index = trace;
  r.call_name = "Swap";
  r.from = addr("0x" + std::string(40, 'A'));
  return r;
}

TEST(PoolCallsRow, StoredFormsKeepTheirNumberKindsAndKeyOrder) {
  using test_support::hex;
  // 90 is MessagePack's array of length zero: no rows are stored as an empty sequence and not as
  // nil. The JSON form likewise is a bare [] even in the pretty layout.
  EXPECT_EQ(hex(serial::to_msgpack(PoolCallRows{}, true)), "90");
  EXPECT_EQ(serial::to_json_text(PoolCallRows{}, serial::Layout::Pretty), "[]");
  const std::string a = std::string(40, 'a');
  // 0xb8 is the header of a short string, 0xa0 plus the length 24: the time has 19 characters up
  // to the seconds, then ".500" and "Z".
  const std::string time = hex(std::string("\xb8") + "2021-05-05T00:00:00.500Z");
  // Integers take the shortest MessagePack form. 127 fits in the marker byte itself (7f), 128
  // needs a uint 8 (cc80), and 17000000 needs a uint 32 (ce and 0x01036640). The trace index
  // follows the same rule, with 65536 as ce00010000.
  struct Case {
    std::uint64_t block;
    std::uint32_t trace;
    std::string block_hex, trace_hex;
  } cases[] = {{127, 0, "7f", "00"}, {128, 1, "cc80", "01"}, {17000000, 65536, "ce01036640", "ce00010000"}};
  for (const auto& c : cases) {
    // 91 opens a sequence of one and 96 a row stored as an array of six values without field
    // names. The sender is a bin of twenty bytes (c414), not text, and 80 is the empty data map.
    EXPECT_EQ(hex(serial::to_msgpack(PoolCallRows{row(c.block, c.trace)}, true)),
              "9196" + time + c.block_hex + c.trace_hex + hex("\xa4Swap") + "c414" + a + "80");
  }
  // The keys go in unsorted and come out in byte order, B, a, ab, b: capitals come before small
  // letters, and a prefix before the longer key. The values cover a negative, a float, and a
  // positive number too wide for one byte.
  UniswapV3PoolCallsRowData r = row(1, 2);
  r.data.emplace("b", serial::Value::integer(-1));
  r.data.emplace("a", serial::Value::floating(1.0));
  r.data.emplace("B", serial::Value::integer(-200));
  r.data.emplace("ab", serial::Value::uinteger(300));
  const std::string packed = serial::to_msgpack(PoolCallRows{r}, true);
  // 84 opens a map of four. -200 is an int 16 (d1ff38), 1.0 stays a float 64 (cb), 300 is a uint
  // 16 (cd012c) and -1 is the single byte ff. The literals are split after \xa1 and \xa2 because
  // B, a and b are hex digits, which the escape would otherwise swallow.
  EXPECT_TRUE(packed.ends_with(test_support::unhex("84" + hex("\xa1" "B") + "d1ff38" + hex("\xa1" "a") + "cb3ff0000000000000" +
                                                   hex("\xa2" "ab") + "cd012c" + hex("\xa1" "b") + "ff")))
      << hex(packed);
  // The float is written as 1.0 and not as 1. Without the decimal point a reader would take it for
  // an integer, and the stored form would change the value's kind.
  EXPECT_EQ(serial::to_json_text(PoolCallRows{r}),
            R"([{"timestamp":"2021-05-05T00:00:00.500Z","block_number":1,"trace_index":2,"call_name":"Swap",)"
            R"("from":"0x)" + a + R"(","data":{"B":-200,"a":1.0,"ab":300,"b":-1}}])");
  EXPECT_EQ(serial::to_json_text(PoolCallRows{r}, serial::Layout::Pretty),
            "[\n  {\n    \"timestamp\": \"2021-05-05T00:00:00.500Z\",\n    \"block_number\": 1,\n"
            "    \"trace_index\": 2,\n    \"call_name\": \"Swap\",\n    \"from\": \"0x" + a + "\",\n"
            "    \"data\": {\n      \"B\": -200,\n      \"a\": 1.0,\n      \"ab\": 300,\n      \"b\": -1\n    }\n  }\n]");
  // Reads both stored forms back and compares whole rows. The comparison with `packed` tells which
  // of the two strings is in hand and so which reader to use.
  for (const std::string& stored : {packed, serial::to_json_text(PoolCallRows{r}, serial::Layout::Pretty)}) {
    auto back = stored == packed ? serial::from_msgpack<PoolCallRows>(stored) : serial::from_json<PoolCallRows>(stored);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back.value(), PoolCallRows{r});
  }
  // A stored trace index beyond u32, in either stored form.
  std::string wide_json = serial::to_json_text(PoolCallRows{row(1, 2)});
  // 15 is the length of "trace_index":2 with its quotes. The new value, 4294967296, is 2^32, one
  // more than a 32-bit unsigned integer holds.
  wide_json.replace(wide_json.find("\"trace_index\":2"), 15, "\"trace_index\":4294967296");
  // The same row built by hand: block 1, then the trace index as a uint 64 (cf), 2^32 again. It
  // has to be written as bytes, since the row's own 32-bit field cannot hold the number.
  const std::string wide_msgpack =
      test_support::unhex("9196" + time + "01" + "cf0000000100000000" + hex("\xa4Swap") + "c414" + a + "80");
  struct Wide {
    std::string format;
    Result<PoolCallRows, serial::Error> read;
  } wides[] = {{"JSON", serial::from_json<PoolCallRows>(wide_json)},
               {"MessagePack", serial::from_msgpack<PoolCallRows>(wide_msgpack)}};
  for (const auto& w : wides) {
    ASSERT_FALSE(w.read) << w.format;
    // Both readers must refuse the number with the same words. Cutting it down to 32 bits would
    // give trace index 0 and go unnoticed.
    EXPECT_NE(w.read.error().text().find("invalid value: integer `4294967296`, expected u32"), std::string::npos)
        << w.format << ": " << w.read.error().text();
  }
}

// MessagePack cache sections as other writers may have stored them: every
// shape a row or a field may take, and the first fault of one that cannot be
// read, with its text.
TEST(PoolCallsRow, MessagePackReadsEveryShapeAndNamesTheFirstFault) {
  using test_support::unhex;
  const std::string a20 = std::string(40, 'a');
  UniswapV3PoolCallsRowData base;
  base.timestamp = parse_rfc3339("2024-01-01T00:00:00Z").value();
  base.block_number = 5;
  base.trace_index = 2;
  base.call_name = "Swap";
  base.from = addr("0x" + a20);
  base.data.emplace("a", serial::Value::uinteger(1));
  // `names` and `fields` run in parallel: entry i of both belongs to the same field, in stored
  // order. The helpers and cases below address fields by this index, for example 1 for the block
  // and 5 for data.
  const std::vector<std::string> names{"timestamp", "block_number", "trace_index", "call_name", "from", "data"};
  // Holds the fields packed one by one, so that a case can swap, drop or reorder single values
  // while the rest stay valid.
  const std::vector<std::string> fields{
      serial::to_msgpack(base.timestamp, true), serial::to_msgpack(base.block_number, true),
      serial::to_msgpack(base.trace_index, true), serial::to_msgpack(base.call_name, true),
      serial::to_msgpack(base.from, true),      serial::to_msgpack(base.data, true)};
  // Packs a short string, whose one-byte header holds lengths up to 31. The longest passed in is a
  // time of 25 characters. The address texts of 40 and 42 characters do not fit, so their cases
  // write the longer d9 header themselves.
  const auto str = [](const std::string& s) { return std::string(1, static_cast<char>(0xa0 + s.size())) + s; };
  // One row (in a sequence of one) as an array, field i replaced by `value`.
  const auto with = [&](std::size_t i, const std::string& value) {
    // The sequence of one and the array of six are fixed. The replacement goes in as raw bytes, so
    // it can be of a wrong type or cut short.
    std::string out = unhex("9196");
    for (std::size_t f = 0; f < fields.size(); ++f) out += f == i ? value : fields[f];
    return out;
  };
  // Index 99 matches no field, so nothing is replaced and this is the intact row.
  const std::string row = with(99, "");
  // One row as a map of the fields listed, keyed by name, in that order.
  const auto map_of = [&](const std::vector<std::size_t>& order, const std::string& extra = "", int n_extra = 0) {
    // The map header counts the listed fields plus `n_extra`. That number has to match the key and
    // value pairs already packed in `extra`, or the bytes would no longer line up with the header.
    // This one-byte form holds up to 15 entries.
    std::string out = unhex("91") + std::string(1, static_cast<char>(0x80 + order.size() + n_extra));
    for (std::size_t f : order) out += str(names[f]) + fields[f];
    return out + extra;
  };
  // 87 opens a map of seven: the six fields keyed by their position as a one-byte integer, then
  // one unknown key with nil. The same position written as an int 8 (d002) is refused in a case
  // below, so the key's encoding matters and not just its value.
  std::string by_number = unhex("9187");
  for (std::size_t f = 0; f < fields.size(); ++f) by_number += std::string(1, static_cast<char>(f)) + fields[f];
  by_number += unhex("07c0");  // key 7 names no field
  std::string byte_array = unhex("dc0014");  // array 16 of twenty uint 8 values 0xaa
  for (int i = 0; i < 20; ++i) byte_array += unhex("ccaa");
  // The byte 91 is an array of one, so a run of them nests that deep around the final nil. The
  // sequence, the row and the data map add three levels: 1020 arrays make 1023 and are read, 1021
  // make 1024 and hit the depth limit.
  std::string nested_ok(1020, '\x91'), nested_deep(1021, '\x91');
  nested_ok += unhex("c0");
  nested_deep += unhex("c0");
  // Puts a value under the key "x" in an otherwise valid row, to test what a call's data may hold.
  const auto in_data = [&](const std::string& value) { return with(5, unhex("81") + str("x") + value); };
  // Builds the expected rows from a copy of `base`, so the change of one case does not show in
  // another.
  const auto rows_with = [&](auto change) {
    UniswapV3PoolCallsRowData r = base;
    change(r);
    return PoolCallRows{r};
  };
  // `want` is the rows expected. Without it, a non-empty `error` is the exact message, and an
  // empty one means the bytes are read but the value is not compared. Among the cases, a repeated
  // `data` key is refused on the key itself, before its malformed second value is looked at, and a
  // bin is read as a sequence of byte integers, so an empty one is no rows.
  struct Case {
    std::string name;
    std::string packed;
    std::optional<PoolCallRows> want;  // none: fails with `error`
    std::string error = {};
  } cases[] = {
      {"an empty sequence", unhex("90"), PoolCallRows{}},
      {"an empty bin", unhex("c400"), PoolCallRows{}},
      {"a bin of one byte", unhex("c40105"), std::nullopt,
       "invalid type: integer `5`, expected struct UniswapV3PoolCallsRowData"},
      {"nil for the sequence", unhex("c0"), std::nullopt, "invalid type: unit value, expected a sequence"},
      {"bytes after the sequence", row + unhex("ff"), PoolCallRows{base}},
      {"names in any order with an extra key", map_of({5, 4, 3, 2, 1, 0}, str("extra") + unhex("92019102"), 1),
       PoolCallRows{base}},
      {"keyed by number, key 7 skipped", by_number, PoolCallRows{base}},
      {"a key as int 8", unhex("9181d002") + fields[2], std::nullopt,
       "invalid type: integer `2`, expected field identifier"},
      {"without from and data", map_of({0, 1, 2, 3}), std::nullopt, "missing field `from`"},
      {"data named twice, the second malformed", map_of({0, 1, 2, 3, 4, 5}, str("data") + unhex("c400"), 1),
       std::nullopt, "duplicate field `data`"},
      {"an array of five", unhex("9195") + fields[0] + fields[1] + fields[2] + fields[3] + fields[4], std::nullopt,
       "invalid length 5, expected struct UniswapV3PoolCallsRowData with 6 elements"},
      {"an array of seven", unhex("9197") + row.substr(2) + unhex("00"), std::nullopt,
       "array had incorrect length, expected 6"},
      {"block as int 64", with(1, unhex("d30000000000000005")), PoolCallRows{base}},
      {"block as -1", with(1, unhex("ff")), std::nullopt, "invalid value: integer `-1`, expected u64"},
      {"block as text", with(1, str("5")), std::nullopt, "text of 1 byte where an integer is read"},
      {"trace index u32 max", with(2, unhex("ceffffffff")),
       rows_with([](auto& r) { r.trace_index = 4294967295u; })},
      {"from as 0x text", with(4, unhex("d92a") + "0x" + a20), PoolCallRows{base}},
      {"from as bare upper-case digits", with(4, unhex("d928") + std::string(40, 'A')), PoolCallRows{base}},
      {"from as an array of bytes", with(4, byte_array), PoolCallRows{base}},
      {"from as a bin of 19", with(4, unhex("c413") + std::string(19, '\xaa')), std::nullopt,
       "could not convert slice to array"},
      {"from as 0X text", with(4, unhex("d92a") + "0X" + a20), std::nullopt, "invalid string length"},
      // A str whose bytes are no UTF-8: twenty of them are the address itself.
      {"from as a str of twenty raw bytes", with(4, unhex("b4") + std::string(20, '\xaa')), PoolCallRows{base}},
      {"from as a str of nineteen raw bytes", with(4, unhex("b3") + std::string(19, '\xaa')), std::nullopt,
       "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"time at an offset", with(0, str("2024-01-01T02:00:00+02:00")), PoolCallRows{base}},
      {"time with a letter after the offset", with(0, str("2024-01-01T00:00:00Zx")), std::nullopt, "trailing input"},
      {"data as nil", with(5, unhex("c0")), rows_with([](auto& r) { r.data.clear(); })},
      {"data keys out of order", with(5, unhex("82") + str("b") + unhex("02") + str("a") + unhex("01")),
       rows_with([](auto& r) { r.data.emplace("b", serial::Value::uinteger(2)); })},
      {"NaN inside data", in_data(unhex("cb7ff8000000000000")),
       rows_with([](auto& r) { r.data = JsonValueMap{{"x", serial::Value::null()}}; })},
      {"a bin inside data", in_data(unhex("c400")), std::nullopt,
       "invalid type: byte array, expected any valid JSON value"},
      {"1020 arrays inside data", in_data(nested_ok), std::nullopt, ""},
      {"1021 arrays inside data", in_data(nested_deep), std::nullopt, "depth limit exceeded"},
      {"cut after the row's header", unhex("9196"), std::nullopt,
       "IO error while reading marker: failed to fill whole buffer"},
      {"cut inside a uint 32", with(99, "").substr(0, 2 + fields[0].size()) + unhex("ce0102"), std::nullopt,
       "IO error while reading data: failed to fill whole buffer"},
      {"a text running past the end", unhex("9196a5") + "20", std::nullopt,
       "IO error while reading data: unexpected end of file"},
  };
  for (const auto& c : cases) {
    // Bytes after the first complete value are left alone by this reader: the case with a trailing
    // ff still gives the row. The JSON reader refuses a second value after the section.
    auto r = serial::from_msgpack<PoolCallRows>(c.packed);
    if (c.want) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(r.value(), *c.want) << c.name;
    } else if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      // Compares the full text, as a MessagePack message here has no position appended.
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    }
  }
}

// JSON cache sections: what the reader takes and the first fault of what it
// cannot (positions follow the message).
TEST(PoolCallsRow, JsonReadsEveryShapeAndNamesTheFirstFault) {
  const std::string a20 = std::string(40, 'a');
  const std::string from = R"("from":"0x)" + a20 + R"(")";
  // The sender as a JSON array of twenty numbers; 170 is 0xaa, so it equals the address written
  // with forty letters a.
  const std::string bytes20 = [] {
    std::string s = "[";
    for (int i = 0; i < 20; ++i) s += i ? ",170" : "170";
    return s + "]";
  }();
  // The three arguments are pasted in as raw JSON. `middle` holds whole members and `data` a bare
  // value, which lets a case put in a wrong type. The block number is 2^64-1, the largest a row
  // can hold; a reader going through a signed or floating number would lose it.
  const auto row = [&](const std::string& time, const std::string& middle, const std::string& data) {
    return R"({"timestamp":")" + time + R"(","block_number":18446744073709551615,"trace_index":2,"call_name":"Swap",)" +
           middle + R"(,"data":)" + data + "}";
  };
  // The valid row that several cases cut and patch: one drops the closing brace to add a member,
  // others cut at ,"data" or ,"block_number". They depend on the order of the members as `row`
  // writes them.
  const std::string plain = row("2024-01-01T00:00:00Z", from, R"({"a":1})");
  UniswapV3PoolCallsRowData base;
  base.timestamp = parse_rfc3339("2024-01-01T00:00:00Z").value();
  base.block_number = 18446744073709551615ull;
  base.trace_index = 2;
  base.call_name = "Swap";
  base.from = addr("0x" + a20);
  base.data.emplace("a", serial::Value::uinteger(1));
  // With the three levels around it, this makes 33 and stays well below the limit that the next
  // value reaches.
  const std::string nest30 = std::string(30, '[') + std::string(30, ']');
  // The rows' array, the row and the object take three levels.
  const std::string nest125 = std::string(125, '[') + std::string(125, ']');
  // The outcomes are told apart as in the MessagePack test. Two rules differ between the formats:
  // null for `data` is refused here, while nil there gives an empty map, and the key "0" is just
  // an unknown name here, while the number 0 there stands for the timestamp. An unknown key is
  // skipped, so its case fails on the missing timestamp.
  struct Case {
    std::string name;
    std::string json;
    std::optional<PoolCallRows> want;
    std::string error = {};  // the message's start; empty with no `want`: reads
  } cases[] = {
      {"an empty section between blanks", " \n[] \n", PoolCallRows{}},
      {"a second array after the section", "[] []", std::nullopt, "trailing characters"},
      {"block number u64 max, extra key dropped", "[" + plain.substr(0, plain.size() - 1) + R"(,"x":[1]})" + "]",
       PoolCallRows{base}},
      {"from as its twenty bytes", "[" + row("2024-01-01T00:00:00Z", R"("from":)" + bytes20, R"({"a":1})") + "]",
       PoolCallRows{base}},
      {"from as 0X and forty digits",
       "[" + row("2024-01-01T00:00:00Z", R"("from":"0X)" + a20 + R"(")", R"({"a":1})") + "]", std::nullopt,
       "invalid string length"},
      {"data null", "[" + row("2024-01-01T00:00:00Z", from, "null") + "]", std::nullopt,
       "invalid type: null, expected a map"},
      {"no data", "[" + plain.substr(0, plain.find(R"(,"data")")) + "}]", std::nullopt, "missing field `data`"},
      {"an array of five values", R"([["2024-01-01T00:00:00Z",1,2,"Swap","0x)" + a20 + R"("]])", std::nullopt,
       "invalid length 5, expected struct UniswapV3PoolCallsRowData with 6 elements"},
      {"a time at one o'clock, one hour east", "[" + row("2024-01-01T01:00:00+01:00", from, R"({"a":1})") + "]",
       PoolCallRows{base}},
      {"the key \"0\" names no field",
       "[" + std::string(R"({"0":"2024-01-01T00:00:00Z")") + plain.substr(plain.find(R"(,"block_number")")) + "]",
       std::nullopt, "missing field `timestamp`"},
      {"thirty nested arrays in data", "[" + row("2024-01-01T00:00:00Z", from, R"({"n":)" + nest30 + "}") + "]",
       std::nullopt},
      {"nesting of 128 levels", "[" + row("2024-01-01T00:00:00Z", from, R"({"n":)" + nest125 + "}") + "]",
       std::nullopt, "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_json<PoolCallRows>(c.json, serial::NullText::Null);
    if (c.want) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(r.value(), *c.want) << c.name;
    } else if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    }
  }
  // Written back, a time read at an offset ends in Z.
  auto shifted = serial::from_json<PoolCallRows>("[" + row("2024-01-01T01:00:00+01:00", from, "{}") + "]");
  ASSERT_TRUE(shifted);
  EXPECT_NE(serial::to_json_text(shifted.value()).find(R"("timestamp":"2024-01-01T00:00:00Z")"), std::string::npos);
}

// The service's answer: the shapes its reader takes and the first fault of
// what it cannot.
TEST(PoolCallsGraphql, ReadsTheAnswersShapesAndRefusesWhatItCannotHold) {
  namespace q = graphql::uniswap_v3_pool_calls;
  // One row in the service's column form, where each field is an array with one entry per row. The
  // arguments are pasted in as raw JSON, so a case can pass 12.0 or a quoted number as the block.
  const auto columns = [](const std::string& block, const std::string& trace, const std::string& data) {
    return R"({"timestamp":["2023-05-01 13:45:00 UTC"],"blockNumber":[)" + block + R"(],"traceIndex":[)" + trace +
           R"(],"callName":["Mint"],"from":["0x)" + std::string(40, '1') + R"("],"data":[)" + data + "]}";
  };
  const std::string good = columns("-1", "0", "{}");
  // The columns by position instead of by name, in the same order. 15:45 at +02:00 is the same
  // instant as the "13:45:00 UTC" in `columns`, so one expectation serves both time formats.
  const std::string as_array = R"(["2023-05-01T15:45:00+02:00"],[-1],[0],["Mint"],["0x)" + std::string(40, '1') +
                               R"("],[{}])";
  struct Case {
    std::string name;
    std::string json;
    std::string error;  // empty: reads the one row of `good`
  } cases[] = {
      {"a seventh key dropped", R"({"uniswapV3PoolCalls":)" + good.substr(0, good.size() - 1) + R"(,"x":1}})", ""},
      {"the columns as an array", R"({"uniswapV3PoolCalls":[)" + as_array + "]}", ""},
      {"data as a one-element array", R"([)" + columns("-1", "0", "{}") + "]", ""},
      {"no column set", "{}", "missing field `uniswapV3PoolCalls`"},
      // The answer is parsed into one JSON value first, which keeps the last
      // of a repeated member.
      {"the column set twice, the first unreadable",
       R"({"uniswapV3PoolCalls":)" + columns("12.0", "0", "{}") + R"(,"uniswapV3PoolCalls":)" + good + "}", ""},
      {"five columns", R"({"uniswapV3PoolCalls":[["2023-05-01T13:45:00Z"],[1],[0],["Mint"],["0x1"]]})",
       "invalid length 5, expected struct GQlUniswapV3PoolCallsTimeseries with 6 elements"},
      {"an empty data array", "[]", "invalid length 0, expected struct Data with 1 element"},
      {"block 2^63", R"({"uniswapV3PoolCalls":)" + columns("9223372036854775808", "0", "{}") + "}",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"block 12.0", R"({"uniswapV3PoolCalls":)" + columns("12.0", "0", "{}") + "}",
       "invalid type: floating point `12.0`, expected i64"},
      {"block as digits in a string", R"({"uniswapV3PoolCalls":)" + columns(R"("12")", "0", "{}") + "}",
       "invalid type: string \"12\", expected i64"},
      {"data as JSON text", R"({"uniswapV3PoolCalls":)" + columns("1", "0", R"("{}")") + "}",
       "invalid type: string \"{}\", expected a map"},
  };
  for (const auto& c : cases) {
    // The text must be valid JSON in each case, since the faults tested lie in the second step,
    // from the JSON value to the struct. That is why 2^63 gets past this line: it fits an unsigned
    // 64-bit integer and fails at the signed column.
    auto v = serial::parse_json(c.json);
    ASSERT_TRUE(v) << c.name;
    auto d = graphql::json_value_to_struct<q::Data>(std::move(v).value());
    if (!c.error.empty()) {
      ASSERT_FALSE(d) << c.name;
      // The message is compared whole: it comes from reading a JSON value, which no longer has a
      // line and column to add.
      EXPECT_EQ(d.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(d) << c.name << ": " << d.error().message;
    const auto& got = d.value().uniswapV3PoolCalls;
    // Checked before the entries are indexed, because reading [0] of an empty column would be
    // undefined.
    ASSERT_EQ(got.blockNumber.size(), 1u) << c.name;
    EXPECT_EQ(got.blockNumber[0], -1) << c.name;  // read; the conversion refuses it
    EXPECT_EQ(got.timestamp[0], parse_rfc3339("2023-05-01T13:45:00Z").value()) << c.name;
  }
}

// A number in a call's data answers alike on every road: the service's
// answer, and that answer cached in JSON or in MessagePack. An integer that
// fits 64 bits stays an integer; one beyond is the nearest 64-bit float.
TEST(PoolCallsRow, DataNumbersAnswerAlikeFreshAndFromEitherCache) {
  namespace q = graphql::uniswap_v3_pool_calls;
  // The numbers sit at the edges. "fits" is 2^64-1 and "negative" is -2^63, the last ones an
  // integer can hold; the wide ones have thirty digits. The nested number is 2^128, placed in an
  // array inside an object to show that the rule also reaches inner values.
  const std::string answer =
      R"({"uniswapV3PoolCalls":{"timestamp":["2023-05-01T13:45:00Z"],"blockNumber":[1],"traceIndex":[0],)"
      R"("callName":["Swap"],"from":["0x)" + std::string(40, '1') + R"("],"data":[{)"
      R"("fits":18446744073709551615,"negative":-9223372036854775808,"wide":123456789012345678901234567890,)"
      R"("wide_negative":-123456789012345678901234567890,"nested":[{"w":340282366920938463463374607431768211456}],)"
      R"("float":0.5}]}})";
  // The expected text has its keys sorted, unlike the answer. 2^128 is printed as
  // 3.402823669209385e38, the shortest digits that still give the same float.
  const std::string held =
      R"({"fits":18446744073709551615,"float":0.5,"negative":-9223372036854775808,)"
      R"("nested":[{"w":3.402823669209385e38}],"wide":1.2345678901234568e29,"wide_negative":-1.2345678901234568e29})";
  auto v = serial::parse_json(answer);
  ASSERT_TRUE(v) << v.error().text();
  auto d = graphql::json_value_to_struct<q::Data>(std::move(v).value());
  ASSERT_TRUE(d) << d.error().message;
  auto fresh = pool_calls_from_gql(d.value().uniswapV3PoolCalls);
  ASSERT_TRUE(fresh) << fresh.error().message();
  ASSERT_EQ(fresh.value().size(), 1u);
  EXPECT_EQ(serial::to_json_text(fresh.value()[0].data), held);
  // The process id keeps test runs at the same time apart. The directory is cleared first because
  // an assertion that fails further down returns before the clean-up at the end.
  const fs::path dir = fs::temp_directory_path() / ("dva_pool_call_numbers_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string call = "uniswap_v3_pool_calls(numbers)";
  // Each format gets a file of its own, named after it. The read is given the same call text as
  // the write, and takes no format argument.
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    const std::string path = (dir / std::string(cache_format_text(format))).string();
    ASSERT_TRUE(write_cached_result(call, path, 0, fresh.value(), format));
    auto cached = read_cached_result<PoolCallRows>(call, path);
    ASSERT_TRUE(cached) << cached.error().message();
    // Comparing the JSON texts shows the kind of a number as well as its value: a float that came
    // back as an integer would lose its decimal point or exponent.
    EXPECT_EQ(serial::to_json_text(cached.value()), serial::to_json_text(fresh.value())) << cache_format_text(format);
  }
  // A JSON cache file written elsewhere with the wide digits reads the same.
  auto written_wide = serial::from_json<PoolCallRows>(
      R"([{"timestamp":"2023-05-01T13:45:00Z","block_number":1,"trace_index":0,"call_name":"Swap",)"
      R"("from":"0x)" + std::string(40, '1') + R"(","data":{"wide":123456789012345678901234567890}}])");
  ASSERT_TRUE(written_wide) << written_wide.error().text();
  EXPECT_EQ(serial::to_json_text(written_wide.value()[0].data), R"({"wide":1.2345678901234568e29})");
  fs::remove_all(dir);
}

TEST(PoolRawCallRow, DecodesTheInputAfterTheColumnsAndNamesABadColumn) {
  // Rows as the MySQL-protocol client gives them: every cell as text.
  const auto columns = std::make_shared<const std::vector<ColumnInfo>>(std::vector<ColumnInfo>{
      {SqlType::DateTime, "DATETIME"}, {SqlType::Integer, "BIGINT"}, {SqlType::Integer, "INT"},
      {SqlType::Bytes, "VARBINARY"}, {SqlType::Bytes, "VARBINARY"}});
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/pool_calls_decoder.txt");
  std::string burn_hex, ignored;
  // Skips the three lines of the fixture's first record, so the next line read is the input of the
  // second, a burn. The test depends on that order in the file.
  std::getline(in, ignored), std::getline(in, ignored), std::getline(in, ignored);  // a mint
  std::getline(in, burn_hex);
  const std::string burn = test_support::unhex(burn_hex);
  const std::string from20(20, '\x11');
  // The cells are given by position: time, block, trace index, sender, input. An absent cell is
  // SQL NULL. Numbers come as text, so the range checks of the row's unsigned fields are what
  // stops -1 or 4294967296. The messages give the column's position, counted from zero.
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> cells;
    std::string error;
  } cases[] = {
      {"a burn", {"2021-05-05 00:00:00", "17000000", "3", from20, burn}, ""},
      {"19-byte sender", {"2021-05-05 00:00:00", "17000000", "3", from20.substr(1), burn}, ""},
      {"21-byte sender",
       {"2021-05-05 00:00:00", "17000000", "3", from20 + "x", burn},
       "FaillibleIteratorError: error occurred while decoding column 3: input string has an invalid number of bytes"},
      {"negative block",
       {"2021-05-05 00:00:00", "-1", "3", from20, burn},
       "FaillibleIteratorError: error occurred while decoding column 1: integer -1 out of range for u64"},
      {"trace index beyond u32",
       {"2021-05-05 00:00:00", "1", "4294967296", from20, burn},
       "FaillibleIteratorError: error occurred while decoding column 2: integer 4294967296 out of range for u32"},
      {"negative trace index",
       {"2021-05-05 00:00:00", "1", "-1", from20, burn},
       "FaillibleIteratorError: error occurred while decoding column 2: integer -1 out of range for u32"},
      {"NULL block",
       {"2021-05-05 00:00:00", std::nullopt, "3", from20, burn},
       "FaillibleIteratorError: error occurred while decoding column 1: unexpected null; try decoding as an `Option`"},
      {"NULL sender",
       {"2021-05-05 00:00:00", "1", "3", std::nullopt, burn},
       "FaillibleIteratorError: error occurred while decoding column 3: unexpected null; try decoding as an `Option`"},
      {"NULL input",
       {"2021-05-05 00:00:00", "1", "3", from20, std::nullopt},
       "FaillibleIteratorError: error occurred while decoding column 4: unexpected null; try decoding as an `Option`"},
      {"unread function", {"2021-05-05 00:00:00", "1", "3", from20, std::string(4, '\0')},
       "Cannot match function selector 0x00000000"},
  };
  for (const auto& c : cases) {
    // The columns are read before the input is decoded, so a NULL or out-of-range cell is reported
    // as a column error, while a readable input with an unknown selector gives the decoder's own
    // message.
    auto r = read_pool_raw_call_row(DatabaseRow(DatabaseDriver::StarRocks, columns, c.cells));
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    // The two good cases differ in the sender alone, so they share these values. The name and the
    // three arguments come from decoding the input, not from a column.
    EXPECT_EQ(r.value().call_name, "Burn");
    EXPECT_EQ(r.value().block_number, 17000000u);
    EXPECT_EQ(r.value().trace_index, 3u);
    EXPECT_EQ(r.value().data.size(), 3u);
    // A sender shorter than twenty bytes is padded with zeros on the left: the 19-byte one starts
    // with 0x00 and its own bytes follow. One of 21 bytes is refused and not cut.
    EXPECT_EQ(r.value().from.bytes()[0], c.name == "a burn" ? 0x11 : 0x00) << c.name;
  }
}

// An answer of two rows whose `data` column holds one entry, so it cannot be turned into rows as
// it stands. The first time is written at +02:00 and means midnight UTC.
const char* kCalls = R"({"data":{"uniswapV3PoolCalls":{"timestamp":["2021-05-05T02:00:00+02:00","2021-05-05T00:00:12Z"],)"
                     R"("blockNumber":[12376729,12376730],"traceIndex":[4,0],"callName":["Mint","Swap"],)"
                     R"("from":["0x1111111111111111111111111111111111111111","0x2222222222222222222222222222222222222222"],)"
                     R"("data":[{"tickUpper":"10","amount":"5"}]}}})";

TEST(PoolCallsGraphql, SendsFiveVariablesWithNullsAndRefusesColumnsOfUnequalLength) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // The scripted service speaks https with a certificate from its own authority, so the client has
  // to be pointed at that authority's file before the first request.
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  // The count of three requests at the end holds only if none from before is still recorded under
  // this name.
  server.forget("pool-calls");
  std::string one_length = kCalls;
  // Adds a second entry to `data` by replacing the five closing characters with a longer ending.
  // This makes the six columns equally long.
  one_length.replace(one_length.find("}]}}}"), 5, R"(},{"amount":"1"}]}}})");
  // The answers are used in the order listed: the first fetch gets the uneven columns, the second
  // the even ones.
  server.script("/t/pool-calls", {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, kCalls},
                                  test::ScriptedAnswer{200, {{"content-type", "application/json"}}, one_length}});
  EndpointDescriptor e;
  e.url = server.https_url("/t/pool-calls");
  const auto asked = args_with(BlockNumberOrTimestamp::block(17000000), std::nullopt);
  auto cut = fetch<PoolCallsDataSet>(ConnectionDescriptor(e), asked);
  ASSERT_FALSE(cut);
  // The message gives the call with its arguments and the length of each column, so the short one
  // can be seen without the answer itself.
  EXPECT_EQ(cut.error().message(), "The answer of uniswap_v3_pool_calls(" + asked.text() +
                                       "): its columns differ in length (timestamp: 2, blockNumber: 2, traceIndex: 2, "
                                       "callName: 2, from: 2, data: 1), where each holds one entry per row");
  auto rows = fetch<PoolCallsDataSet>(ConnectionDescriptor(e), asked);
  ASSERT_TRUE(rows) << rows.error().chain_text();
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_EQ(rows.value()[0].timestamp, parse_rfc3339("2021-05-05T00:00:00Z").value());
  EXPECT_EQ(rows.value()[0].trace_index, 4u);
  // The service sent tickUpper before amount; the row's data is kept in key order. The values stay
  // strings, as they were sent.
  EXPECT_EQ(serial::to_json_text(rows.value()[0].data), R"({"amount":"5","tickUpper":"10"})");
  // This third call exists for the request it sends. Its result is thrown away, and just the
  // recorded body is checked.
  const auto later = BlockNumberOrTimestamp::timestamp(parse_rfc3339("2023-05-01T13:45:00Z").value());
  (void)fetch<PoolCallsDataSet>(ConnectionDescriptor(e), args_with(later, BlockNumberOrTimestamp::block(9), 0, 7));
  const auto seen = server.requests("pool-calls");
  ASSERT_EQ(seen.size(), 3u);
  // The query document goes through the JSON string writer, because its newlines and quotes have
  // to be escaped inside the body.
  std::string expected = "{\"query\":";
  serial::append_json_string(expected, graphql::uniswap_v3_pool_calls::Query::document());
  const std::string contract = "0xab" + std::string(36, '0') + "cd";
  // Unset arguments are sent as null and not left out. The block goes as a string of digits, and
  // the contract in lower case.
  EXPECT_EQ(seen[0].body, expected + ",\"variables\":{\"contract\":\"" + contract +
                              "\",\"begin\":\"17000000\",\"end\":null,\"limit\":null,\"offset\":null}}");
  // A time bound is sent as text ending in " UTC", not in the RFC 3339 form with a T. A limit of 0
  // is sent as 0 and must not be taken for an unset one.
  EXPECT_EQ(seen[2].body, expected + ",\"variables\":{\"contract\":\"" + contract +
                              "\",\"begin\":\"2023-05-01 13:45:00 UTC\",\"end\":\"9\",\"limit\":0,\"offset\":7}}");
}

// One bad row fails the whole conversion, although the first row is good. The faults are piled up
// step by step without undoing the earlier ones, so the test also shows which is reported first.
TEST(PoolCallsGraphql, ANegativeBlockOrABadSenderEndsTheConversion) {
  graphql::uniswap_v3_pool_calls::GQlUniswapV3PoolCallsTimeseries c;
  c.timestamp = {UtcTime{}, UtcTime{}};
  c.blockNumber = {1, -1};
  c.traceIndex = {0, 0};
  c.callName = {"Mint", "Mint"};
  c.from = {"0x" + std::string(40, '1'), "0x" + std::string(40, '1')};
  c.data = {{}, {}};
  EXPECT_EQ(pool_calls_from_gql(c).error().message(),
            "field `blockNumber`: -1 is below 0 (out of range integral type conversion attempted)");
  // The block is still -1 here, yet the message is now about the missing 0x: within a row the
  // sender is converted before the block number.
  c.from[1] = std::string(40, '1');
  EXPECT_EQ(pool_calls_from_gql(c).error().message(), "input string has an invalid prefix");
  // With both bad values still in place, the uneven lengths win: they are checked before any row
  // is converted, so no column is indexed past its end. The error is looked up by type and not by
  // its text.
  c.data.pop_back();
  EXPECT_NE(pool_calls_from_gql(c).error().find<UnequalColumns>(), nullptr);
}

using test::ScriptedMysql;

// The answer of rows of (time, block, transaction index, sender bytes, input
// bytes).
std::string raw_calls_answer(const std::vector<std::vector<std::string>>& rows) {
  // The columns carry the names and types of the query's result. call_tx_index is the column that
  // the row stores in its trace_index.
  std::string doc = R"({"columns": [["call_block_time", "DATETIME"], ["call_block_number", "BIGINT"],)"
                    R"( ["call_tx_index", "INT"], ["from", "VARBINARY"], ["call_data_inputs", "VARBINARY"]], "rows": [)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // A row needs all five entries, as they are read by position without a check. The time and the
    // numbers are pasted in unescaped; the sender and the input go as hex objects, since JSON text
    // cannot carry arbitrary bytes.
    doc += (i ? ", " : "") + std::string("[\"") + r[0] + "\", " + r[1] + ", " + r[2] + ", {\"hex\": \"" +
           test_support::hex(r[3]) + "\"}, {\"hex\": \"" + test_support::hex(r[4]) + "\"}]";
  }
  return doc + "]}";
}

// Returns the inputs of the fixture in file order, including those the decoder refuses. The tests
// pick them by index, so inserting a record near the top of the file would change which call they
// send.
std::vector<std::string> decoder_inputs() {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/pool_calls_decoder.txt");
  std::vector<std::string> out;
  std::string input, verdict, detail;
  while (std::getline(in, input) && std::getline(in, verdict) && std::getline(in, detail)) {
    out.push_back(test_support::unhex(input));
  }
  return out;
}

TEST(PoolRawCallsSql, SendsTheRenderedTemplateAndReadsTheScriptedRowsInOrder) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  test::ScopedEnv profiling("REDOZUDO_VOZEVUVAR", "true");  // never applies to this template
  const ScriptedMysql server(port, "pool_calls_order");
  const auto inputs = decoder_inputs();  // mint, burn, swap, collect, ...
  // Twenty bytes, a full address. The third scripted row drops one of them to take the padding
  // through the whole road from server to row.
  const std::string sender(20, '\x11');
  const auto args = args_with(BlockNumberOrTimestamp::block(17000000), BlockNumberOrTimestamp::block(17000010));
  // Two calls of one transaction, then one of a later block.
  server.script({raw_calls_answer({{"2023-04-14 12:00:11", "17000000", "3", sender, inputs[0]},
                                   {"2023-04-14 12:00:11", "17000000", "3", sender, inputs[1]},
                                   {"2023-04-14 12:00:23", "17000001", "0", sender.substr(1), inputs[2]}})});
  (void)server.recorded();
  // Has to exist before the fetch, since it is the fetch that writes the debug event examined at
  // the end.
  test_support::LogRecorder log;
  auto rows = fetch<PoolCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows.value().size(), 3u);
  // The rows come out in the order the server sent them. The sorting is done by the query's ORDER
  // BY, not by the client.
  EXPECT_EQ(rows.value()[0].call_name, "Mint");
  EXPECT_EQ(rows.value()[1].call_name, "Burn");
  // Both hold 3, the transaction's index, because the calls belong to one transaction. Block
  // number and trace_index together therefore do not identify a row, and nothing may use them as a
  // unique key.
  EXPECT_EQ(rows.value()[0].trace_index, rows.value()[1].trace_index);
  EXPECT_EQ(rows.value()[2].call_name, "Swap");
  EXPECT_EQ(rows.value()[2].block_number, 17000001u);
  EXPECT_EQ(rows.value()[2].timestamp, parse_rfc3339("2023-04-14T12:00:23Z").value());
  EXPECT_EQ(rows.value()[2].from.bytes()[0], 0);
  // The data read through the connection equals what the decoder gives for the same bytes
  // directly, so the input has come through the MySQL protocol unchanged.
  EXPECT_EQ(rows.value()[0].data, decode_pool_call(bytes_of(inputs[0])).value().data);
  // The text as rendered, without a profiling line, and its debug event.
  const auto sent = server.recorded();
  // One statement for the whole fetch. A separate statement to switch on profiling would appear
  // here as a second entry.
  ASSERT_EQ(sent.size(), 1u);
  // `render` is called with its default provider, so the match also shows that this connection is
  // treated as the community edition and reads ethereum.traces_v4_1.
  EXPECT_EQ(sent[0], render(args).value());
  ASSERT_FALSE(log.lines.empty());
  // The event is expected to be the last line logged, so a further log message after the query in
  // the fetch would break this check.
  EXPECT_EQ(log.lines.back().target, "vovidere_ze::uniswap_v3::uniswap_v3_pool_raw_calls");
  EXPECT_EQ(log.lines.back().text.find("{{closure}} request =\n" + sent[0] + "\n") == std::string::npos, false)
      << log.lines.back().text;
}

TEST(PoolRawCallsSql, FailsTheWholeQueryOnASenderOverTwentyBytesAndAnswersNoRowsWithNone) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  const ScriptedMysql server(port, "pool_calls_long_sender");
  const auto inputs = decoder_inputs();
  const auto args = args_with(BlockNumberOrTimestamp::block(1), std::nullopt);
  // The first row is good and the second has a sender one byte too long. The fetch must fail as a
  // whole and not hand back the one row it could read.
  server.script({raw_calls_answer({{"2023-04-14 12:00:11", "1", "0", std::string(20, '\x11'), inputs[0]},
                                   {"2023-04-14 12:00:11", "1", "1", std::string(21, '\x11'), inputs[1]}})});
  auto r = fetch<PoolCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
  ASSERT_FALSE(r);
  // Here the message also names the column, because the server's answer carries column names; the
  // rows built by hand further up have none and give the position alone.
  EXPECT_EQ(r.error().message(),
            "FaillibleIteratorError: error occurred while decoding column 3 (`from`): input string has an invalid number of bytes");
  // An answer with columns but no rows is a success with an empty result, and not an error.
  server.script({raw_calls_answer({})});
  auto none = fetch<PoolCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none.value().empty());
}

// The second part of the descriptor, left empty here, is the analytical database that pool calls
// are read from. The fetch reports that it is missing and does not send the query to Postgres
// instead.
TEST(PoolRawCallsSql, APostgresOnlyConfigurationHasNoAnalyticalDatabase) {
  DVA_REQUIRE_SERVER(port, "DVA_POSTGRES_PORT");
  auto r = fetch<PoolCallsDataSet>(ConnectionDescriptor(DirectConnectionDescriptor{test::postgres(port), std::nullopt}),
                                   args_with(BlockNumberOrTimestamp::block(1), std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "StarRocks driver is not available");
}

}  // namespace pool_calls_test
}  // namespace dva::vediduzo
