// The Compound V2 market-calls data set: the row reader over database rows,
// the rows' stored forms, the argument text that names the cache file, the
// template per bound combination, the service's columns, and both roads on
// the scripted servers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "serial/serial.hpp"
#include "scripted_mysql.hpp"
#include "servers.hpp"
#include "serial/json.hpp"
#include "test_support.hpp"
#include "uniswap_v3/generators/pool_call.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/compound_v2_market_calls.hpp"
#include "vediduzo/graphql/graphql_server.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {
namespace compound_v2_market_calls_test {

using clock::BlockNumberOrTimestamp;
using test_support::hex;
using test_support::unhex;

// One more than the largest 256-bit number, used to show that both roads refuse an overflowing
// value and do not wrap it to zero.
const std::string k2To256 = "115792089237316195423570985008687907853269984665640564039457584007913129639936";

// A row as the MySQL-protocol client gives it: every cell as text or bytes.
DatabaseRow market_call_row(std::vector<std::optional<std::string>> cells, SqlType value_type = SqlType::Text) {
  // Eight columns in the order the reader takes them by position: time, block, index, selector,
  // sender, market, parameters, value. They carry a type but no name, so errors here say "column
  // 7", while rows from the scripted server say "column 7 (`value`)". Only the type of the last
  // column can be changed, to try a value held as an integer.
  auto columns = std::make_shared<const std::vector<ColumnInfo>>(std::vector<ColumnInfo>{
      {SqlType::DateTime, "DATETIME"}, {SqlType::Integer, "BIGINT"}, {SqlType::Integer, "INT"},
      {SqlType::Text, "VARCHAR"}, {SqlType::Bytes, "VARBINARY"}, {SqlType::Bytes, "VARBINARY"},
      {SqlType::Text, "VARCHAR"}, {value_type, value_type == SqlType::Integer ? "BIGINT" : "VARCHAR"}});
  // The number of cells is not checked against the columns, which lets a case hand over a row that
  // is one cell short.
  return DatabaseRow(DatabaseDriver::StarRocks, columns, std::move(cells));
}

// Twenty raw bytes, not hex digits. The byte 0x11 prints as "11", so the address reads as forty
// ones, and the market as forty twos.
const std::string kFrom(20, '\x11');
const std::string kMarket(20, '\x22');

TEST(CompoundV2MarketCallRow, ReadsTheColumnsNamesTheCallBySelectorAndNormalisesItsParameters) {
  // The selector a0712d68 decides the name MintCerc20, and the parameter texts are rewritten as
  // hexadecimal: "1000" becomes "0x3e8".
  auto r = read_market_call_row(market_call_row(
      {"2021-05-05 00:00:12", "12376729", "4", "a0712d68", kFrom, kMarket, R"({"mintAmount":"1000"})", "5"}));
  ASSERT_TRUE(r) << r.error().message();
  const CompoundV2MarketCallsRowData& row = r.value();
  EXPECT_EQ(row.call_name, "MintCerc20");
  EXPECT_EQ(row.timestamp, parse_rfc3339("2021-05-05T00:00:12Z").value());
  EXPECT_EQ(row.block_number, 12376729u);
  EXPECT_EQ(row.trace_index, 4u);
  EXPECT_EQ(row.from.lower_text(), "0x" + std::string(40, '1'));
  EXPECT_EQ(row.market_address.lower_text(), "0x" + std::string(40, '2'));
  EXPECT_EQ(serial::to_json_text(row.data), R"({"mintAmount":"0x3e8"})");
  EXPECT_EQ(row.value, U256(5u));
  // Whatever members the object holds, MintCeth has none.
  auto eth = read_market_call_row(
      market_call_row({"2021-05-05 00:00:12", "1", "0", "1249c58b", kFrom, kMarket, R"({"a":1})", std::nullopt}));
  // A member the call does not have is dropped without failing the row, and a NULL value stays
  // absent instead of becoming zero.
  ASSERT_TRUE(eth) << eth.error().message();
  EXPECT_EQ(eth.value().call_name, "MintCeth");
  EXPECT_TRUE(eth.value().data.empty());
  EXPECT_EQ(eth.value().value, std::nullopt);
}

TEST(CompoundV2MarketCallRow, ReadsTheValueAsBaseTenDigitsAndRefusesAnyOtherText) {
  // An empty error text marks a case that must succeed. In the other cases the value field is
  // unused, and the error holds only the tail of the message.
  struct Case {
    const char* name;
    std::optional<std::string> cell;
    SqlType type;
    std::optional<std::string> value;  // decimal digits, or absent
    std::string error;
  } cases[] = {
      {"NULL", std::nullopt, SqlType::Text, std::nullopt, ""},
      {"underscores", "1_000", SqlType::Text, "1000", ""},
      {"2^256 - 1", "115792089237316195423570985008687907853269984665640564039457584007913129639935", SqlType::Text,
       "115792089237316195423570985008687907853269984665640564039457584007913129639935", ""},
      {"integer column", "1000000000000000000", SqlType::Integer, "1000000000000000000", ""},
      {"integer NULL", std::nullopt, SqlType::Integer, std::nullopt, ""},
      // Text that is not a plain decimal fails the row rather than losing the amount sent.
      {"letter", "12a", SqlType::Text, std::nullopt, "invalid digit found in string"},
      // No text at all holds no amount, as in a cache file.
      {"empty text", "", SqlType::Text, std::nullopt, "cannot parse integer from empty string"},
      {"hexadecimal", "0x10", SqlType::Text, std::nullopt, "invalid digit found in string"},
      {"minus", "-5", SqlType::Text, std::nullopt, "invalid digit found in string"},
      {"plus", "+5", SqlType::Text, std::nullopt, "invalid digit found in string"},
      {"2^256", k2To256, SqlType::Text, std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    // The selector is that of a borrow, whose parameter is given here as the JSON number 1 instead
    // of a string, which the reader accepts too.
    auto r = read_market_call_row(market_call_row(
        {"2021-05-05 00:00:12", "1", "0", "c5ebeaec", kFrom, kMarket, R"({"borrowAmount":1})", c.cell}, c.type));
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      // The part before the cause is the same for each refused value, so it is written once here.
      // The whole message is compared, not a piece of it.
      EXPECT_EQ(r.error().message(), "error occurred while decoding column 7: " + c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    // Presence is compared before the digits, so that a missing value ends the test here and is
    // not dereferenced below.
    ASSERT_EQ(r.value().value.has_value(), c.value.has_value()) << c.name;
    if (c.value) {
      EXPECT_EQ(r.value().value->to_dec(), *c.value) << c.name;
    }
  }
}

TEST(CompoundV2MarketCallRow, NamesTheColumnOrTheSelectorThatFailsTheRow) {
  const std::string mint = R"({"mintAmount":"1"})";
  // Each case spoils one thing in an otherwise good mint row. Selectors match whole and in lower
  // case: neither A0712D68 nor a0712d6800, which merely begins with a known one, is accepted.
  // Selector errors quote the text found, errors in the content of the parameters say "column
  // data", and the others give the column's position counted from 0.
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> cells;
    std::string error;
  } cases[] = {
      {"upper-case selector",
       {"2021-05-05 00:00:12", "1", "0", "A0712D68", kFrom, kMarket, mint, "1"},
       "error occurred while decoding: Unknown call selector A0712D68"},
      {"ten-byte selector",
       {"2021-05-05 00:00:12", "1", "0", "a0712d6800", kFrom, kMarket, mint, "1"},
       "error occurred while decoding: Unknown call selector a0712d6800"},
      {"selector not in the table",
       {"2021-05-05 00:00:12", "1", "0", "ffffffff", kFrom, kMarket, mint, "1"},
       "error occurred while decoding: Unknown call selector ffffffff"},
      {"21-byte sender",
       {"2021-05-05 00:00:12", "1", "0", "a0712d68", kFrom + "x", kMarket, mint, "1"},
       "error occurred while decoding column 4: input string has an invalid number of bytes"},
      {"21-byte market",
       {"2021-05-05 00:00:12", "1", "0", "a0712d68", kFrom, kMarket + "x", mint, "1"},
       "error occurred while decoding column 5: input string has an invalid number of bytes"},
      {"parameters as a text",
       {"2021-05-05 00:00:12", "1", "0", "a0712d68", kFrom, kMarket, R"("mintAmount")", "1"},
       "error occurred while decoding column data: data field is not a JSON object"},
      {"parameters of another call",
       {"2021-05-05 00:00:12", "1", "0", "a0712d68", kFrom, kMarket, R"({"borrowAmount":"1"})", "1"},
       "error occurred while decoding column data: missing field `mintAmount`"},
      // NULL or negative columns: errors of the column, never a stop.
      {"NULL time",
       {std::nullopt, "1", "0", "a0712d68", kFrom, kMarket, mint, "1"},
       "error occurred while decoding column 0: unexpected null; try decoding as an `Option`"},
      {"negative block",
       {"2021-05-05 00:00:12", "-1", "0", "a0712d68", kFrom, kMarket, mint, "1"},
       "error occurred while decoding column 1: out of range integral type conversion attempted"},
      {"negative transaction index",
       {"2021-05-05 00:00:12", "1", "-1", "a0712d68", kFrom, kMarket, mint, "1"},
       "error occurred while decoding column 2: out of range integral type conversion attempted"},
      {"NULL selector",
       {"2021-05-05 00:00:12", "1", "0", std::nullopt, kFrom, kMarket, mint, "1"},
       "error occurred while decoding column 3: unexpected null; try decoding as an `Option`"},
      {"NULL parameters",
       {"2021-05-05 00:00:12", "1", "0", "a0712d68", kFrom, kMarket, std::nullopt, "1"},
       "error occurred while decoding column 6: unexpected null; try decoding as an `Option`"},
      {"seven columns",
       {"2021-05-05 00:00:12", "1", "0", "a0712d68", kFrom, kMarket, mint},
       "error occurred while decoding column 7: column index out of bounds: the len is 7, but the index is 7"},
  };
  for (const auto& c : cases) {
    auto r = read_market_call_row(market_call_row(c.cells));
    ASSERT_FALSE(r) << c.name;
    // Compares the full message, so the wording and the column position are both fixed.
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  // Addresses of fewer bytes are padded in front.
  auto short_sender = read_market_call_row(
      market_call_row({"2021-05-05 00:00:12", "1", "0", "a0712d68", kFrom.substr(1), kMarket, mint, "1"}));
  // Nineteen bytes of 0x11 give "00" followed by 38 ones. Too many bytes are refused above, since
  // cutting them would change the address.
  ASSERT_TRUE(short_sender) << short_sender.error().message();
  EXPECT_EQ(short_sender.value().from.lower_text(), "0x00" + std::string(38, '1'));
}

// One fixed borrow row whose value alone varies. The block 128 is the first number that no longer
// fits msgpack's single-byte form, the half second shows how fractions are written, and the sender
// is parsed from upper-case digits to show that it is stored in lower case. The parameter is
// already in its normalised form, since no reader runs over it here.
CompoundV2MarketCallsRowData stored_row(std::optional<U256> value) {
  CompoundV2MarketCallsRowData r;
  r.call_name = "BorrowCerc20";
  r.timestamp = parse_rfc3339("2021-05-05T00:00:00.5Z").value();
  r.block_number = 128;
  r.trace_index = 3;
  r.from = Address::parse_hex("0x" + std::string(40, 'A')).value();
  r.market_address = Address::parse_hex("0x" + std::string(40, 'b')).value();
  r.data.emplace("borrowAmount", serial::Value::string("0x3e8"));
  r.value = value;
  return r;
}

TEST(CompoundV2MarketCallsRow, StoredFormsWriteEightFieldsAndTheValueAsNilOrThirtyTwoBytes) {
  // An empty list is a real stored value, 90 in msgpack. In JSON it stays "[]" even in the pretty
  // layout, with no line break inside.
  EXPECT_EQ(hex(serial::to_msgpack(MarketCallRows{}, true)), "90");
  EXPECT_EQ(serial::to_json_text(MarketCallRows{}), "[]");
  EXPECT_EQ(serial::to_json_text(MarketCallRows{}, serial::Layout::Pretty), "[]");
  // The packed row up to its value: 98 opens an array of eight, ac and b8 are strings of 12 and 24
  // bytes, cc80 is 128, c414 starts 20 raw bytes, and 81 is a map of one entry. The literals are
  // split after each \x escape because the escape would otherwise swallow the following characters
  // that are hex digits, such as the B of BorrowCerc20.
  const std::string head = "98" + hex("\xac" "BorrowCerc20") + hex("\xb8" "2021-05-05T00:00:00.500Z") + "cc80" + "03" +
                           "c414" + std::string(40, 'a') + "c414" + std::string(40, 'b') + "81" +
                           hex("\xac" "borrowAmount") + hex("\xa5" "0x3e8");
  // An absent value is nil (c0), while zero is written out as 32 zero bytes after c420, so the two
  // never look alike in a file. In JSON the same pair is null and "0x0".
  struct Case {
    const char* name;
    std::optional<U256> value;
    std::string msgpack_value, json_value;
  } cases[] = {
      {"absent", std::nullopt, "c0", "null"},
      {"zero", U256(0u), "c420" + std::string(64, '0'), "\"0x0\""},
      {"one wei", U256(1u), "c420" + std::string(62, '0') + "01", "\"0x1\""},
  };
  const std::string a40(40, 'a'), b40(40, 'b');
  for (const auto& c : cases) {
    const MarketCallRows rows{stored_row(c.value)};
    const std::string packed = serial::to_msgpack(rows, true);
    // The leading 91 is the list of one row around the eight-field array.
    EXPECT_EQ(hex(packed), "91" + head + c.msgpack_value) << c.name;
    const std::string compact = serial::to_json_text(rows);
    EXPECT_EQ(compact, R"([{"call_name":"BorrowCerc20","timestamp":"2021-05-05T00:00:00.500Z","block_number":128,)"
                       R"("trace_index":3,"from":"0x)" + a40 + R"(","market_address":"0x)" + b40 +
                           R"(","data":{"borrowAmount":"0x3e8"},"value":)" + c.json_value + "}]")
        << c.name;
    const std::string pretty = serial::to_json_text(rows, serial::Layout::Pretty);
    EXPECT_EQ(pretty, "[\n  {\n    \"call_name\": \"BorrowCerc20\",\n    \"timestamp\": \"2021-05-05T00:00:00.500Z\",\n"
                      "    \"block_number\": 128,\n    \"trace_index\": 3,\n    \"from\": \"0x" + a40 + "\",\n"
                      "    \"market_address\": \"0x" + b40 + "\",\n    \"data\": {\n      \"borrowAmount\": \"0x3e8\"\n"
                      "    },\n    \"value\": " + c.json_value + "\n  }\n]")
        << c.name;
    // All three stored texts have to give back the same rows, so a cache file can be read
    // whichever layout it was written in.
    for (const auto& back : {serial::from_msgpack<MarketCallRows>(packed), serial::from_json<MarketCallRows>(compact),
                             serial::from_json<MarketCallRows>(pretty)}) {
      ASSERT_TRUE(back) << c.name << ": " << back.error().text();
      EXPECT_EQ(back.value(), rows) << c.name;
    }
  }
}

// A value text in a cache file is taken or refused as the same text of a
// recorded pool call's 256-bit amount (the pool's own reader, the oracle),
// in both cache forms: no text at all holds no amount.
TEST(CompoundV2MarketCallsRow, AValueTextReadsInBothCacheFormsAsARecordedPoolCallsAmount) {
  // A mix of empty and bare-prefix texts, underscores, three number bases, a stray letter, a minus
  // sign and a leading space. Which of them count as numbers is not written here: the pool reader
  // decides it below.
  const char* const texts[] = {"", "0x", "_", "0", "0x0", "1_000", "0b101", "12a", "-1", " 1"};
  const std::string head = "98" + hex("\xac" "BorrowCerc20") + hex("\xb8" "2021-05-05T00:00:00.500Z") + "cc80" + "03" +
                           "c414" + std::string(40, 'a') + "c414" + std::string(40, 'b') + "81" +
                           hex("\xac" "borrowAmount") + hex("\xa5" "0x3e8");
  const std::string a40(40, 'a'), b40(40, 'b');
  for (const char* text : texts) {
    // Quoted and escaped once, then used in the pool call, in the cached row and in the expected
    // error, so all three see the same text.
    const std::string quoted = serial::to_json_text(std::string(text));
    // A complete Collect call in which only amount0Requested varies. The other members are valid,
    // so a refusal can only be about the text under test.
    serial::JsonDocument call = serial::parse_json_document(
        R"({"name":"Collect","data":{"recipient":"0x)" + a40 + R"(","amount0Requested":)" + quoted +
        R"(,"amount1Requested":"0","tickLower":-60,"tickUpper":60}})");
    // Makes sure the document itself parsed, as a broken one would make the oracle refuse for the
    // wrong reason.
    ASSERT_EQ(call.root.first_error(), nullptr) << text;
    auto oracle = uv3::read_pool_call(call.root);
    const std::string json = R"([{"call_name":"BorrowCerc20","timestamp":"2021-05-05T00:00:00.500Z","block_number":128,)"
                             R"("trace_index":3,"from":"0x)" + a40 + R"(","market_address":"0x)" + b40 +
                             R"(","data":{"borrowAmount":"0x3e8"},"value":)" + quoted + "}]";
    // Puts the value into the msgpack row as a string, where the writer would put nil or 32 raw
    // bytes. The reader has to take this form as well.
    const std::string packed = unhex("91" + head + hex(serial::to_msgpack(std::string(text))));
    for (const auto& got : {serial::from_json<MarketCallRows>(json), serial::from_msgpack<MarketCallRows>(packed)}) {
      // Both readers must agree with the oracle on whether the text is a number, whatever that
      // answer is.
      ASSERT_EQ(got.ok(), oracle.ok()) << "\"" << text << "\": " << (got.ok() ? "taken" : got.error().text());
      if (!got.ok()) {
        // A refusal quotes the text in its JSON form and states the accepted range, in both cache
        // forms alike.
        EXPECT_NE(got.error().text().find("invalid value: string " + quoted + ", expected an integer of 0 to 2^256-1, as decimal or 0x hexadecimal text"),
                  std::string::npos)
            << got.error().text();
        continue;
      }
      const auto& collect = std::get<uv3::CollectCall>(oracle.value());
      ASSERT_TRUE(got.value()[0].value.has_value()) << text;
      // Where both accept the text, they must also find the same number, for example 5 for
      // "0b101".
      EXPECT_EQ(*got.value()[0].value, collect.amount0_requested.value) << text;
    }
  }
}

TEST(CompoundV2MarketCallsRow, ReadsMembersInAnyOrderAndNamesTheFirstMissingField) {
  const std::string a = "0x" + std::string(40, 'a');
  const std::string b = "0x" + std::string(40, 'b');
  // Reordered, with an extra member and without the optional value.
  auto reordered = serial::from_json<CompoundV2MarketCallsRowData>(
      R"({"extra":1,"data":{"borrowAmount":"0x3e8"},"market_address":")" + b + R"(","from":")" + a +
      R"(","trace_index":3,"block_number":128,"timestamp":"2021-05-05T00:00:00.500Z","call_name":"BorrowCerc20"})");
  // The object form goes by member names: the order is free, the unknown member is skipped, and a
  // missing value reads as absent.
  ASSERT_TRUE(reordered) << reordered.error().text();
  EXPECT_EQ(reordered.value(), stored_row(std::nullopt));
  // The first object lacks both the timestamp and the block number, and the error names the
  // timestamp, the earlier of the two in the row. The array form has no names to go by, so it
  // needs all eight elements, even though the object form may leave the value out.
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"no timestamp nor block", R"({"call_name":"x","trace_index":3,"from":")" + a + R"(","market_address":")" + b +
                                     R"(","data":{}})",
       "missing field `timestamp`"},
      {"seven elements", R"(["x","2021-05-05T00:00:00Z",1,2,")" + a + R"(",")" + b + R"(",{}])",
       "invalid length 7, expected struct CompoundV2MarketCallsRowData with 8 elements"},
      {"a text", R"("row")", "invalid type: string \"row\", expected struct CompoundV2MarketCallsRowData"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_json<CompoundV2MarketCallsRowData>(c.json);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
  }
}

// Builds the arguments from address texts with or without 0x. The texts must be valid, as the
// parse result is unwrapped unchecked. The order and any duplicates among the markets are kept.
MarketCallsArgs args_with(std::vector<std::string> market_digits, BlockNumberOrTimestamp begin,
                          std::optional<BlockNumberOrTimestamp> end, std::optional<std::uint32_t> limit = std::nullopt,
                          std::optional<std::uint32_t> offset = std::nullopt) {
  MarketCallsArgs a{{}, begin, end, limit, offset};
  for (const auto& d : market_digits) a.markets.push_back(Asset{Address::parse_hex(d).value()});
  return a;
}

UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }

TEST(CompoundV2MarketCallsCall, ArgumentTextPrintsEveryPieceWithAbsentOnesAsNone) {
  const std::string a(40, 'a'), b = "0123456789" + std::string(30, 'f');
  // A limit of 0 prints as Some(0), apart from an absent one, and a market given twice is printed
  // twice. Fractions of a second print in three digits or, when finer, in nine: 1.5 seconds is
  // 01.500 and one nanosecond is 00.000000001. These texts name the cache file, so a change here
  // would make existing files unreachable.
  struct Case {
    MarketCallsArgs args;
    std::string text;
  } cases[] = {
      {args_with({a, "0x" + b}, BlockNumberOrTimestamp::block(100), std::nullopt, 50),
       "markets = [Asset { address: 0x" + a + " }, Asset { address: 0x" + b +
           " }], begin = BlockNumber(100), end = None, limit = Some(50), offset = None"},
      {args_with({}, BlockNumberOrTimestamp::timestamp(at("2021-01-01T00:00:01.5Z")),
                 BlockNumberOrTimestamp::block(9), 0, 7),
       "markets = [], begin = Timestamp(2021-01-01T00:00:01.500Z), end = Some(BlockNumber(9)), limit = Some(0), "
       "offset = Some(7)"},
      {args_with({a, a}, BlockNumberOrTimestamp::block(1),
                 BlockNumberOrTimestamp::timestamp(at("2021-01-01T00:00:00.000000001Z"))),
       "markets = [Asset { address: 0x" + a + " }, Asset { address: 0x" + a +
           " }], begin = BlockNumber(1), end = Some(Timestamp(2021-01-01T00:00:00.000000001Z)), limit = None, "
           "offset = None"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.args.text(), c.text);
    // The full call text is the data set's name with the same arguments in brackets, and nothing
    // more.
    EXPECT_EQ(call_text(MarketCallsDataSet::kCallName, c.args.text()), "compound_v2_market_calls(" + c.text + ")");
  }
}

// Renders the SQL without a database. The markets come apart from the arguments because a call
// without markets takes them from the market list, so the two can differ.
Result<std::string, TemplateError> render(const MarketCallsArgs& args, const std::vector<std::string>& markets,
                                         std::string provider = "community") {
  TemplateEngine engine(SqlDialect::MySql);
  EXPECT_TRUE(engine.set_template("template.sql", kMarketCallsTemplate));
  TemplateContext c = market_calls_variables(markets, args);
  // The database name and the edition are not part of the market-calls variables and are added
  // here. They must match what a real fetch uses, since the SQL tests compare this text with the
  // statement the scripted server received.
  c.insert("database", TemplateValue::text("ethereum"));
  c.insert("db_version", db_version_value(DBVersion{std::move(provider), "3.3"}));
  return engine.render(c);
}

bool has(const std::string& sql, std::string_view piece) { return sql.find(piece) != std::string::npos; }

TEST(CompoundV2MarketCallsTemplate, RendersTheClausesOfEachBoundCombination) {
  // Fails when the template changes in length, including a change in a clause that no case below
  // looks at.
  EXPECT_EQ(kMarketCallsTemplate.size(), 5940u);
  const std::vector<std::string> two = {"0x" + std::string(40, 'a'), "0x" + std::string(40, 'b')};
  const auto may_first = BlockNumberOrTimestamp::timestamp(at("2023-05-01T00:00:00Z"));
  // Pieces that must and must not appear for each combination of bounds. A block bound goes
  // through the month partitions, a lone time bound needs no join and cuts the months with
  // DATE_TRUNC, and two blocks use BETWEEN. An offset without a limit gets LIMIT 4294967295, the
  // largest 32-bit number, because MySQL's syntax has no OFFSET without a LIMIT.
  struct Case {
    const char* name;
    MarketCallsArgs args;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"begin block, no end",
       args_with({}, BlockNumberOrTimestamp::block(17000000), std::nullopt),
       {"max_number >= '17000000' OR max_number IS NULL", "JOIN months AS b ON traces.month_ts = b.month_ts",
        "AND traces.block_number >= '17000000'"},
       {"block_timestamp >=", "LIMIT", "OFFSET", "BETWEEN"}},
      {"begin time, no end",
       args_with({}, may_first, std::nullopt),
       {"AND traces.block_timestamp >= '2023-05-01 00:00:00 UTC' AND traces.month_ts >= DATE_TRUNC('MONTH', "
        "'2023-05-01 00:00:00 UTC')"},
       {"ethereum.month_partitions", "JOIN months", "block_number >="}},
      {"begin time, end block",
       args_with({}, may_first, BlockNumberOrTimestamp::block(17500000)),
       {"min_number <= '17500000'", "AND traces.block_number <= '17500000'",
        "AND traces.block_timestamp >= '2023-05-01 00:00:00 UTC'"},
       {"max_number >=", "BETWEEN"}},
      {"both blocks",
       args_with({}, BlockNumberOrTimestamp::block(1), BlockNumberOrTimestamp::block(2), 10),
       {"(min_number BETWEEN '1' AND '2')", "('2' BETWEEN min_number AND IFNULL(max_number, '2'))", " LIMIT 10"},
       {"OFFSET"}},
      {"a fraction of a second",
       args_with({}, BlockNumberOrTimestamp::timestamp(at("2023-05-01T00:00:01.5Z")), std::nullopt),
       {"'2023-05-01 00:00:01.500 UTC'"},
       {}},
      {"offset only",
       args_with({}, BlockNumberOrTimestamp::block(1), std::nullopt, std::nullopt, 100),
       {" LIMIT 4294967295\n OFFSET 100 "},
       {}},
  };
  for (const auto& c : cases) {
    auto sql = render(c.args, two);
    ASSERT_TRUE(sql) << c.name << ": " << sql.error().message;
    // The market list appears whatever the bounds are, with each address lowered in SQL and in the
    // order given.
    EXPECT_TRUE(has(sql.value(), "WHERE traces.`to` IN (LOWER('" + two[0] + "'), LOWER('" + two[1] + "'))")) << c.name;
    // The ten selectors are the first eight hex digits of the input. The row reader fails on a
    // selector it does not know, so one added to this list without a matching call name would fail
    // the queries that return it.
    EXPECT_TRUE(has(sql.value(), "AND LEFT(traces.input, 8) IN ('a0712d68', 'db006a75', '852a12e3', 'c5ebeaec', "
                                 "'0e752702', '2608f818', 'f5e3c462', '1249c58b', 'aae40a2a', 'e5974619')"))
        << c.name;
    // A failure prints the whole SQL, as the missing piece alone would not show what was rendered
    // in its place.
    for (const auto& p : c.present) EXPECT_TRUE(has(sql.value(), p)) << c.name << ": " << p << "\n" << sql.value();
    for (const auto& p : c.absent) EXPECT_FALSE(has(sql.value(), p)) << c.name << ": " << p;
  }
}

TEST(CompoundV2MarketCallsTemplate, ChoosesTheTracesTableAndDecodingByEdition) {
  const auto args = args_with({}, BlockNumberOrTimestamp::block(1), std::nullopt);
  const std::vector<std::string> one = {"0x" + std::string(40, 'a')};
  // The community edition reads the database's own table and decodes from the input alone.
  const auto community = render(args, one, "community").value();
  EXPECT_TRUE(has(community, "FROM ethereum.traces_v4_1"));
  EXPECT_TRUE(has(community, "evm_decode_call(markets.abi, traces.input) AS decoded_call"));
  // This edition reads through a catalog and passes the output to the decoder as a third argument.
  // Table and decoder call have to change together.
  const auto celerdata = render(args, one, "celerdata").value();
  EXPECT_TRUE(has(celerdata, "FROM iceberg_catalog_glue.ethereum.traces_v4_1"));
  EXPECT_TRUE(has(celerdata, "evm_decode_call(markets.abi, traces.input, traces.output) AS decoded_call"));
  // An unknown provider stops the rendering with a message. There is no fallback to one of the two
  // known forms.
  auto other = render(args, one, "other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "db_version with provider not supported");
}

// Builds n valid rows as the service sends them, column by column. The market address is in upper
// case so that a test can see it lowered, and the block numbers count up from 0. Tests spoil
// single entries of the result.
graphql::compound_v2_market_calls::GQlCompoundV2MarketCallsTimeseries gql_columns(std::size_t n) {
  graphql::compound_v2_market_calls::GQlCompoundV2MarketCallsTimeseries c;
  for (std::size_t i = 0; i < n; ++i) {
    c.callName.push_back("MintCeth");
    c.timestamp.push_back(at("2021-05-05T00:00:00Z"));
    c.blockNumber.push_back(static_cast<std::int64_t>(i));
    c.traceIndex.push_back(0);
    c.from.push_back("0x" + std::string(40, '1'));
    c.marketAddress.push_back("0x" + std::string(40, 'A'));
    c.data.push_back({});
    c.value.push_back(std::nullopt);
  }
  return c;
}

TEST(CompoundV2MarketCallsGraphql, ConvertsColumnsOfOneLengthAndRefusesBadTexts) {
  auto c = gql_columns(2);
  // One absent value beside a zero, which must stay different after conversion.
  c.value = {std::nullopt, "0"};
  auto rows = market_calls_from_gql(c);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_EQ(rows.value()[0].value, std::nullopt);
  EXPECT_EQ(rows.value()[1].value, U256(0u));
  EXPECT_EQ(rows.value()[1].market_address.lower_text(), "0x" + std::string(40, 'a'));
  // Each function spoils only the second row, so the error also shows that one bad entry refuses
  // the whole answer and not just its own row. Amounts are plain decimal on this road: "0x10" is
  // refused here, although a cache file may hold hexadecimal.
  struct Case {
    const char* name;
    std::function<void(graphql::compound_v2_market_calls::GQlCompoundV2MarketCallsTimeseries&)> spoil;
    std::string error;
  } cases[] = {
      {"a value in hexadecimal", [](auto& g) { g.value[1] = "0x10"; }, "field `value`: invalid digit found in string"},
      {"a negative value", [](auto& g) { g.value[1] = "-1"; }, "field `value`: invalid digit found in string"},
      {"a value of 2^256", [](auto& g) { g.value[1] = k2To256; },
       "field `value`: number too large to fit in target type"},
      // No text at all holds no amount, as in a cache file.
      {"an empty value", [](auto& g) { g.value[1] = ""; }, "field `value`: cannot parse integer from empty string"},
      {"a sender without 0x", [](auto& g) { g.from[1] = std::string(40, '1'); }, "input string has an invalid prefix"},
      {"a short market", [](auto& g) { g.marketAddress[1] = "0x11"; }, "input string has an invalid number of bytes"},
      // The service never sends one; a negative block is refused, not wrapped round.
      {"a negative block", [](auto& g) { g.blockNumber[1] = -1; },
       "field `blockNumber`: -1 is below 0 (out of range integral type conversion attempted)"},
  };
  for (const auto& x : cases) {
    // Fresh columns for each case, so that one case's damage does not reach the next.
    auto g = gql_columns(2);
    x.spoil(g);
    auto r = market_calls_from_gql(g);
    ASSERT_FALSE(r) << x.name;
    EXPECT_EQ(r.error().message(), x.error) << x.name;
  }
  // Columns of another length are no answer to cut.
  auto shorter = gql_columns(3);
  // Taking one entry away leaves two in data against three elsewhere. The message lists each
  // column's length, so the odd one can be seen at once.
  shorter.data.pop_back();
  EXPECT_EQ(market_calls_from_gql(shorter).error().message(),
            "its columns differ in length (callName: 3, timestamp: 3, blockNumber: 3, traceIndex: 3, from: 3, "
            "marketAddress: 3, data: 2, value: 3), where each holds one entry per row");
  // A first column without entries beside seven full ones is refused too. It must not be taken for
  // an answer without rows.
  auto none = gql_columns(2);
  none.callName.clear();
  EXPECT_FALSE(market_calls_from_gql(none));
  // When all columns are empty the lengths agree, and the result is an empty list, not an error.
  EXPECT_TRUE(market_calls_from_gql(gql_columns(0)).value().empty());
}

// The first time has an offset of two hours and means 00:00 UTC, and the second is in the form
// with a space and "UTC". The two markets are one address in different letter case, and the values
// are a null and a decimal text.
const char* kServiceCalls =
    R"({"data":{"compoundV2MarketCalls":{"callName":["MintCerc20","MintCeth"],)"
    R"("timestamp":["2021-05-05T02:00:00+02:00","2021-05-05 00:00:12 UTC"],"blockNumber":[12376729,12376730],)"
    R"("traceIndex":[4,0],"from":["0x1111111111111111111111111111111111111111","0x2222222222222222222222222222222222222222"],)"
    R"("marketAddress":["0x4DDC2D193948926D02F9B1FE9E1DAA0718270ED5","0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5"],)"
    R"("data":[{"mintAmount":"5"},{}],"value":[null,"1000"]}}})";

TEST(CompoundV2MarketCallsGraphql, SendsTheMarketsAndBoundsAsTextsAndTakesTheDataAsReceived) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // Points the client's TLS library at the scripted server's own certificate authority, which the
  // https connection below depends on.
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  // The test later expects exactly two recorded requests, so it has to start with none under this
  // name.
  server.forget("market-calls");
  server.script("/t/market-calls", {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, kServiceCalls}});
  EndpointDescriptor e;
  e.url = server.https_url("/t/market-calls");
  const std::string a = "0x" + std::string(40, 'a');
  // The market is given in upper case to show below that it is sent in lower case.
  auto rows = fetch<MarketCallsDataSet>(ConnectionDescriptor(e),
                                        args_with({"0x" + std::string(40, 'A')}, BlockNumberOrTimestamp::block(17000000),
                                                  std::nullopt));
  ASSERT_TRUE(rows) << rows.error().chain_text();
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_EQ(rows.value()[0].timestamp, at("2021-05-05T00:00:00Z"));
  EXPECT_EQ(rows.value()[0].call_name, "MintCerc20");
  // The service's parameters are kept as sent.
  EXPECT_EQ(serial::to_json_text(rows.value()[0].data), R"({"mintAmount":"5"})");
  // The value is a number read from text, while the parameters beside it are not rewritten. The
  // database road would have turned the "5" above into hexadecimal.
  EXPECT_EQ(rows.value()[1].value, U256(1000u));
  // Addresses compare as bytes, so the letter case the service used makes no difference.
  EXPECT_EQ(rows.value()[0].market_address, rows.value()[1].market_address);
  // No markets: the empty list is sent and no market list is asked for.
  (void)fetch<MarketCallsDataSet>(ConnectionDescriptor(e),
                                  args_with({}, BlockNumberOrTimestamp::timestamp(at("2023-05-01T13:45:00Z")),
                                            BlockNumberOrTimestamp::block(9), std::nullopt, 7));
  const auto seen = server.requests("market-calls");
  ASSERT_EQ(seen.size(), 2u);
  // The start of the body is built from the query document itself, escaped as JSON, so the
  // comparison covers the complete body without a copy of the query here.
  std::string expected = "{\"query\":";
  serial::append_json_string(expected, graphql::compound_v2_market_calls::Query::document());
  // Bounds are sent as strings, a block as its digits. Absent arguments are sent as null and are
  // not left out.
  EXPECT_EQ(seen[0].body, expected + ",\"variables\":{\"markets\":[\"" + a +
                              "\"],\"begin\":\"17000000\",\"end\":null,\"limit\":null,\"offset\":null}}");
  // A time bound has the same text form as in the SQL, and the offset is a JSON number. The market
  // list is an empty array, not null.
  EXPECT_EQ(seen[1].body, expected + ",\"variables\":{\"markets\":[],\"begin\":\"2023-05-01 13:45:00 UTC\","
                                     "\"end\":\"9\",\"limit\":null,\"offset\":7}}");
}

using test::ScriptedMysql;

// Rows of the calls query: time, block, index, selector, sender hex, market
// hex, parameters, value (a JSON text or null).
std::string calls_answer(const std::vector<std::vector<std::string>>& rows) {
  std::string doc = R"({"columns": [["call_block_time", "DATETIME"], ["call_block_number", "BIGINT"],)"
                    R"( ["call_tx_index", "INT"], ["selector", "VARCHAR"], ["from", "VARBINARY"],)"
                    R"( ["market_address", "VARBINARY"], ["call_data", "VARCHAR"], ["value", "VARCHAR"]], "rows": [)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    std::string data;
    // The parameters are JSON inside a JSON string, so their quotes have to be escaped. The other
    // entries go in as they stand and must not need escaping.
    serial::append_json_string(data, r[6]);
    doc += (i ? ", " : "") + std::string("[\"") + r[0] + "\", " + r[1] + ", " + r[2] + ", \"" + r[3] +
           "\", {\"hex\": \"" + r[4] + "\"}, {\"hex\": \"" + r[5] + "\"}, " + data + ", " + r[7] + "]";
  }
  return doc + "]}";
}

// The same sender as kFrom, written as hex digits for the scripted answer.
const std::string kFromHex = std::string(40, '1');
const std::string kMarketHex = "4ddc2d193948926d02f9b1fe9e1daa0718270ed5";

TEST(CompoundV2MarketCallsSql, SendsTheRenderedTemplateAndReadsTheScriptedRowsInOrder) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  test::ScopedEnv profiling("REDOZUDO_VOZEVUVAR", "true");  // never applies to this template
  const ScriptedMysql server(port, "market_calls_order");
  // The first two rows share their block and index, and both have to come back in the order sent.
  // The second sender is two digits short, and the liquidation gives its amount in binary.
  server.script({calls_answer({
      {"2023-04-14 12:00:11", "17000000", "3", "a0712d68", kFromHex, kMarketHex, R"({"mintAmount":"1000"})", "null"},
      {"2023-04-14 12:00:11", "17000000", "3", "1249c58b", kFromHex.substr(2), kMarketHex, "{}", "\"1000000\""},
      {"2023-04-14 12:00:23", "17000001", "0", "f5e3c462", kFromHex, kMarketHex,
       R"({"borrower":"0x)" + std::string(40, 'A') + R"(","cTokenCollateral":"0x)" + kMarketHex +
           R"(","repayAmount":"0b11"})",
       "\"0\""},
  })});
  (void)server.recorded();
  const auto args = args_with({"0x" + kMarketHex}, BlockNumberOrTimestamp::block(17000000),
                              BlockNumberOrTimestamp::block(17000010), std::nullopt, 5);
  // Set up before the fetch, so that the debug event with the request text is caught.
  test_support::LogRecorder log;
  auto rows = fetch<MarketCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows.value().size(), 3u);
  EXPECT_EQ(rows.value()[0].call_name, "MintCerc20");
  EXPECT_EQ(rows.value()[0].value, std::nullopt);
  EXPECT_EQ(rows.value()[1].call_name, "MintCeth");
  EXPECT_EQ(rows.value()[1].from.lower_text(), "0x00" + std::string(38, '1'));  // 19 bytes, padded
  EXPECT_EQ(rows.value()[1].value, U256(1000000u));
  EXPECT_EQ(rows.value()[2].call_name, "LiquidateBorrowCerc20");
  EXPECT_EQ(rows.value()[2].timestamp, at("2023-04-14T12:00:23Z"));
  EXPECT_EQ(rows.value()[2].value, U256(0u));
  // The parameters of the third call come back normalised: the borrower in lower case and the
  // binary "0b11" as "0x3".
  EXPECT_EQ(serial::to_json_text(rows.value()[2].data),
            R"({"borrower":"0x)" + std::string(40, 'a') + R"(","cTokenCollateral":"0x)" + kMarketHex +
                R"(","repayAmount":"0x3"})");
  // The text as rendered, without a profiling line, and its debug event.
  const auto sent = server.recorded();
  ASSERT_EQ(sent.size(), 1u);
  // Compares the statement received with the template rendered here, byte for byte, so anything
  // the fetch added in front or behind would show.
  EXPECT_EQ(sent[0], render(args, {"0x" + kMarketHex}).value());
  EXPECT_TRUE(has(sent[0], " LIMIT 4294967295\n OFFSET 5 "));
  // Checked first, because back() on an empty vector is undefined.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().target, "vovidere_ze::compound_v2::compound_v2_market_calls");
  EXPECT_TRUE(has(log.lines.back().text, "compound_v2_market_calls request =\n" + sent[0] + "\n"))
      << log.lines.back().text;
  // Time bounds and a limit alone reach the database as rendered too.
  const auto by_time = args_with({"0x" + kMarketHex}, BlockNumberOrTimestamp::timestamp(at("2023-04-14T12:00:00Z")),
                                 BlockNumberOrTimestamp::timestamp(at("2023-04-14T12:00:30.25Z")), 2);
  ASSERT_TRUE(fetch<MarketCallsDataSet>(ConnectionDescriptor(server.descriptor()), by_time));
  const auto sent_by_time = server.recorded();
  // The list holds one statement again, so recorded() gives only what arrived since the call
  // before it.
  ASSERT_EQ(sent_by_time.size(), 1u);
  EXPECT_EQ(sent_by_time[0], render(by_time, {"0x" + kMarketHex}).value());
  // A quarter of a second prints as .250, and the end bound is inclusive here, unlike the strict
  // bound of the borrow index.
  EXPECT_TRUE(has(sent_by_time[0], "AND traces.block_timestamp <= '2023-04-14 12:00:30.250 UTC'"));
  // The line ends right after the limit, which together with the next check shows that no offset
  // is rendered when none is given.
  EXPECT_TRUE(has(sent_by_time[0], " LIMIT 2\n"));
  EXPECT_FALSE(has(sent_by_time[0], "OFFSET"));
}

TEST(CompoundV2MarketCallsSql, FailsTheWholeQueryOnTheFirstBadRow) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  const ScriptedMysql server(port, "market_calls_bad_row");
  const auto args = args_with({"0x" + kMarketHex}, BlockNumberOrTimestamp::block(1), std::nullopt);
  // A borrow row that reads without error. It is sent ahead of each bad row below.
  const std::vector<std::string> good = {"2023-04-14 12:00:11", "1", "0", "c5ebeaec", kFromHex, kMarketHex,
                                         R"({"borrowAmount":1})", "null"};
  // These errors name the column as well as its position, because the scripted answer has named
  // columns. An unknown selector has neither, only the text that was found.
  struct Case {
    const char* name;
    std::vector<std::string> bad;
    std::string error;
  } cases[] = {
      {"21-byte market",
       {"2023-04-14 12:00:12", "1", "1", "c5ebeaec", kFromHex, kMarketHex + "00", R"({"borrowAmount":1})", "null"},
       "error occurred while decoding column 5 (`market_address`): input string has an invalid number of bytes"},
      {"unknown selector",
       {"2023-04-14 12:00:12", "1", "1", "C5EBEAEC", kFromHex, kMarketHex, R"({"borrowAmount":1})", "null"},
       "error occurred while decoding: Unknown call selector C5EBEAEC"},
      {"value 12a",
       {"2023-04-14 12:00:12", "1", "1", "c5ebeaec", kFromHex, kMarketHex, R"({"borrowAmount":1})", "\"12a\""},
       "error occurred while decoding column 7 (`value`): invalid digit found in string"},
      // No text at all holds no amount, as in a cache file.
      {"empty value",
       {"2023-04-14 12:00:12", "1", "1", "c5ebeaec", kFromHex, kMarketHex, R"({"borrowAmount":1})", "\"\""},
       "error occurred while decoding column 7 (`value`): cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    // The good row comes first, so a reader that returned what it had so far would give one row
    // here instead of the error.
    server.script({calls_answer({good, c.bad})});
    auto r = fetch<MarketCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  // An answer without rows succeeds with an empty list. Only a row that cannot be read is an
  // error.
  server.script({calls_answer({})});
  auto none = fetch<MarketCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none.value().empty());
}

TEST(CompoundV2MarketCallsSql, NoMarketsAsksForTheMarketListFirstAndAnEmptyListAsksNoMore) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  const ScriptedMysql server(port, "market_calls_no_markets");
  // A second market whose address is 38 zeros and ff. It stands first in the list below, and the
  // order of the two is checked in the SQL.
  const std::string other = std::string(38, '0') + "ff";
  const std::string list = R"({"columns": [["symbol", "VARCHAR"], ["underlying_symbol", "VARCHAR"],)"
                           R"( ["market_address", "VARBINARY"], ["underlying_address", "VARBINARY"]], "rows": [)"
                           R"(["cA", null, {"hex": ")" + other + R"("}, {"hex": "00"}],)"
                           R"( ["cB", "B", {"hex": ")" + kMarketHex + R"("}, {"hex": "01"}]]})";
  // Two answers in the order of the queries: the market list, then the calls. Were the fetch to
  // skip the list, the first answer would reach the calls reader with the wrong columns.
  server.script({list, calls_answer({{"2023-04-14 12:00:11", "1", "0", "c5ebeaec", kFromHex, kMarketHex,
                                      R"({"borrowAmount":1})", "null"}})});
  (void)server.recorded();
  const auto args = args_with({}, BlockNumberOrTimestamp::block(1), std::nullopt);
  auto rows = fetch<MarketCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows.value().size(), 1u);
  auto sent = server.recorded();
  // Exactly two statements: one for the list and a single one covering both markets, not one query
  // for each market.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(has(sent[0], "ethereum_compoundv2.markets")) << sent[0];
  // The markets in the list's order.
  EXPECT_EQ(sent[1], render(args, {"0x" + other, "0x" + kMarketHex}).value());
  // Spells the addresses out as well, so the check does not rest on the rendering helper alone.
  EXPECT_TRUE(has(sent[1], "IN (LOWER('0x" + other + "'), LOWER('0x" + kMarketHex + "'))"));
  // A market list without rows: no calls query, no rows.
  server.script({R"({"columns": [["symbol", "VARCHAR"], ["underlying_symbol", "VARCHAR"],)"
                 R"( ["market_address", "VARBINARY"], ["underlying_address", "VARBINARY"]], "rows": []})",
                 calls_answer({{"2023-04-14 12:00:11", "1", "0", "c5ebeaec", kFromHex, kMarketHex,
                                R"({"borrowAmount":1})", "null"}})});
  // A calls row is scripted too, so a needless second query would be answered with a row, and the
  // empty result would not hold.
  auto none = fetch<MarketCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none.value().empty());
  sent = server.recorded();
  // Only the list query was sent. Stopping there matters because an empty IN () is a syntax error
  // in MySQL.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(has(sent[0], "IN ()"));
  // A market list row that does not read ends the query.
  server.script({R"({"columns": [["symbol", "VARCHAR"], ["underlying_symbol", "VARCHAR"],)"
                 R"( ["market_address", "VARBINARY"], ["underlying_address", "VARBINARY"]], "rows": [)"
                 R"(["cA", null, {"hex": ")" + kMarketHex + R"(00"}, {"hex": "00"}]]})"});
  // The address has "00" appended, which makes 21 bytes. The error comes from the list's own
  // columns, where the market address is column 2, not column 5 as in the calls query.
  auto bad = fetch<MarketCallsDataSet>(ConnectionDescriptor(server.descriptor()), args);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "error occurred while decoding column 2 (`market_address`): input string has an invalid number of bytes");
}

TEST(CompoundV2MarketCallsSql, APostgresOnlyConfigurationHasNoAnalyticalDatabase) {
  DVA_REQUIRE_SERVER(port, "DVA_POSTGRES_PORT");
  // The market is named, so no list query comes into it: the missing second connection alone
  // decides the result.
  auto r = fetch<MarketCallsDataSet>(
      ConnectionDescriptor(DirectConnectionDescriptor{test::postgres(port), std::nullopt}),
      args_with({"0x" + kMarketHex}, BlockNumberOrTimestamp::block(1), std::nullopt));
  ASSERT_FALSE(r);
  // The message differs from the borrow index's for the same kind of configuration, so the two
  // data sets cannot share one expected text.
  EXPECT_EQ(r.error().message(), "StarRocks driver is not available");
}

}  // namespace compound_v2_market_calls_test
}  // namespace dva::vediduzo
