// The Compound V2 market list: its rows' stored forms against Python's
// msgpack and json, the SQL road on the MariaDB fixture compound_v2_markets
// (markets joined with the token table), the row reader's address columns,
// the GraphQL road on the scripted service and the one cache file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compound_v2_test_support.hpp"
#include "graphql/graphql_server.hpp"
#include "python_value_cases.hpp"
#include "scripted_mysql.hpp"
#include "serial/serial.hpp"
#include "series_test_support.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/compound_v2_market_list.hpp"
#include "vediduzo/db/pool.hpp"

namespace dva::vediduzo {
namespace compound_v2_market_list_test {

namespace fs = std::filesystem;
using Markets = std::vector<CompoundV2MarketListRowData>;
using test::mariadb_only;

// Short name for the shared helper, kept as a function pointer, so that expected rows read
// `market(1)`. The SQL test relies on 1, 2 and 3 giving addresses in ascending order.
const auto market = &test::compound_market;
// Builds an address from one byte written twenty times, so its hex form is that byte's two digits
// repeated: `repeated(0xab)` matches `times("ab", 20)` in the expected texts.
Address repeated(std::uint8_t byte) {
  Address20 b;
  b.fill(byte);
  return Address(b);
}

// The underlying address expected for the third fixture market, the one without symbols. The
// literal holds all forty digits, which `value()` depends on.
Address dead() { return Address::parse_hex("0xdead00000000000000000000000000000000dead").value(); }

// Flattens a row to one line, so a failed comparison prints readable text. An absent symbol
// becomes `-`, and addresses are lower case whatever case they were read in, so expected texts
// must be lower case too.
std::string row_text(const CompoundV2MarketListRowData& r) {
  return r.symbol.value_or("-") + " " + r.underlying_symbol.value_or("-") + " " + r.market_address.lower_text() + " " +
         r.underlying_address.lower_text();
}
// Closes every row with a bar, the last one included, so one row gives `...|` and an empty list
// gives an empty string.
std::string rows_text(const Markets& rows) {
  std::string out;
  for (const auto& r : rows) out += row_text(r) + "|";
  return out;
}

// Repeats a piece of hex text; a count of zero or less gives an empty string.
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}


TEST(MarketListRows, StoredFormsMatchPythonsMsgpackAndJsonByteForByte) {
  const auto cases = test::compound_v2_cases("markets");
  // Pins the number of shared cases, since a list that came back empty or cut short would
  // otherwise let the round trips pass with little or nothing compared.
  ASSERT_EQ(cases.size(), 5u);
  test::expect_python_round_trips<Markets>(cases);
}

TEST(MarketListRows, HeadersAndAbsentSymbolsTakeTheirShortestForms) {
  const CompoundV2MarketListRowData row{std::nullopt, "ETH", repeated(0xab), repeated(0x01)};
  // Read byte by byte: `91` opens a list of one row, `94` a row of four fields stored by position
  // without names, `c0` is the absent symbol, `a3 455448` the three-byte text ETH, and `c4 14` a
  // binary of 20 bytes, which comes before both addresses.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Markets{row}, true)),
            "91" "94" "c0" "a3455448" "c414" + times("ab", 20) + "c414" + times("01", 20));
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Markets(), true)), "90");
  EXPECT_EQ(serial::to_json_text(Markets(), serial::Layout::Pretty), "[]");
  // Fifteen rows are the most that fit the one-byte list header (`9f`). With sixteen it grows to
  // `dc` and a two-byte count, `0010`. The parentheses pick the vector constructor that takes a
  // count.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Markets(15, row), true).substr(0, 1)), "9f");
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Markets(16, row), true).substr(0, 3)), "dc0010");
}

TEST(MarketListRows, ReadsMembersInAnyOrderAndRefusesMissingAddresses) {
  const std::string m = "\"0xABABABABABABABABABABABABABABABABABABABAB\"";
  const std::string u = "\"0x0101010101010101010101010101010101010101\"";
  // An unknown member (`note`) is skipped, a left-out symbol reads as absent, and upper-case hex
  // is accepted. Writing the row back restores the fixed member order, spells the absent symbol as
  // null and lowers the hex.
  auto reordered = serial::from_json<Markets>(R"([{"note":1,"underlying_address":)" + u + R"(,"market_address":)" +
                                              m + R"(,"underlying_symbol":"ETH"}])");
  ASSERT_TRUE(reordered) << reordered.error().text();
  EXPECT_EQ(reordered.value(), (Markets{{std::nullopt, "ETH", repeated(0xab), repeated(0x01)}}));
  EXPECT_EQ(serial::to_json_text(reordered.value()),
            R"([{"symbol":null,"underlying_symbol":"ETH","market_address":"0x)" + times("ab", 20) +
                R"(","underlying_address":"0x0101010101010101010101010101010101010101"}])");
  struct Refused {
    // Symbols may be missing but addresses may not. A repeated member is an error even when the
    // rest of the row is complete, and a row given as an array must hold all four elements, so
    // three are refused.
    std::string json, error;
  } refused[] = {
      {R"([{"symbol":"c","underlying_address":)" + u + "}]", "missing field `market_address`"},
      {R"([{"market_address":)" + m + "}]", "missing field `underlying_address`"},
      {R"([{"symbol":"a","symbol":"b","market_address":)" + m + R"(,"underlying_address":)" + u + "}]",
       "duplicate field `symbol`"},
      {R"([["c","u",)" + m + "]]", "invalid length 3, expected struct CompoundV2MarketListRowData with 4 elements"},
      {R"([7])", "expected struct CompoundV2MarketListRowData"},
  };
  for (const auto& r : refused) {
    auto got = serial::from_json<Markets>(r.json);
    ASSERT_FALSE(got) << r.json;
    // Looks for the expected words anywhere in the message, so any text the parser puts around
    // them is not pinned.
    EXPECT_NE(got.error().text().find(r.error), std::string::npos) << got.error().text();
  }
}

TEST(MarketListSql, TemplateIsTheAnalyticalTextWithoutVariables) {
  // The exact length makes any edit of the SQL text show up here. Having no brace means there is
  // no placeholder to fill, which is why the profiling test can compare the sent statement with
  // the template itself.
  EXPECT_EQ(kMarketListTemplate.size(), 383u);
  EXPECT_TRUE(kMarketListTemplate.ends_with("ORDER BY address;"));
  EXPECT_EQ(kMarketListTemplate.find("{"), std::string_view::npos);
}

TEST(MarketListSql, ListsMarketsInAddressOrderWithTheTokenTablesSymbols) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  auto rows = fetch<MarketListDataSet>(mariadb_only(port), {});
  ASSERT_TRUE(rows) << rows.error().message();
  // The third market must come back with both symbols absent rather than be dropped from the list.
  // The comparison also fixes the order, because the rows are joined into one text.
  EXPECT_EQ(rows_text(rows.value()),
            rows_text({{"cWETH", "WETH", market(1), repeated(0x11)},
                       {"cUSDC", "USDC", market(2), repeated(0x22)},
                       {std::nullopt, std::nullopt, market(3), dead()}}));
  // Two different failures: a descriptor with just its first connection set has a database but no
  // template that suits it, while an empty descriptor has no database at all. Callers can tell
  // them apart by message.
  auto no_analytical = fetch<MarketListDataSet>(DirectConnectionDescriptor{test::mariadb(port), std::nullopt}, {});
  ASSERT_FALSE(no_analytical);
  EXPECT_EQ(no_analytical.error().message(), "No matching DB driver for available SQL templates");
  auto none = fetch<MarketListDataSet>(DirectConnectionDescriptor{}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No analytical database is available");
}

TEST(MarketListSql, AddressColumnsArePaddedOnTheLeftAndRefusedBeyondTwentyBytes) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  auto backend = create_starrocks_pool(test::mariadb(port)).value();
  const std::string twenty = "X'" + std::string(40, 'a') + "'";
  // Two hex digits make a byte, so 38 digits are 19 bytes and gain one leading `00`, and an empty
  // value becomes the zero address. In the 21-byte case for column 2, column 3 is too long as
  // well, yet the error names column 2: the columns are decoded in order, counted from zero. NULL
  // is refused, not padded.
  struct Case {
    std::string name, select, want;
  } cases[] = {
      {"19 bytes", "SELECT 'a', CAST(NULL AS CHAR), X'" + std::string(38, 'b') + "', " + twenty,
       "a - 0x00" + std::string(38, 'b') + " 0x" + std::string(40, 'a')},
      {"empty", "SELECT CAST(NULL AS CHAR), 'u', X'', " + twenty, "- u 0x" + std::string(40, '0') + " 0x" + std::string(40, 'a')},
      {"21 bytes in column 2", "SELECT 'a', 'u', X'" + std::string(42, 'c') + "', X'" + std::string(44, 'd') + "'",
       "error occurred while decoding column 2 (`X'" + std::string(42, 'c') +
           "'`): input string has an invalid number of bytes"},
      {"NULL in column 2", "SELECT 'a', 'u', CAST(NULL AS BINARY), " + twenty,
       "error occurred while decoding column 2 (`CAST(NULL AS BINARY)`): "},
      {"21 bytes in column 3", "SELECT 'a', 'u', " + twenty + ", X'" + std::string(42, 'c') + "'",
       "error occurred while decoding column 3 (`X'" + std::string(42, 'c') +
           "'`): input string has an invalid number of bytes"},
  };
  for (const auto& c : cases) {
    auto rows = fetch_query_rows(backend, c.select);
    ASSERT_TRUE(rows) << rows.error().message();
    auto row = read_market_list_row(rows.value().at(0));
    // A success is compared whole, but an error is cut to the length of the expected text, so
    // `want` acts as a prefix. That lets the NULL case leave out the reason that follows the
    // colon.
    const std::string got = row ? row_text(row.value()) : row.error().message().substr(0, c.want.size());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(MarketListSql, SendsTheTemplateItselfBehindTheProfilingStatementWhenProfiling) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  const DirectConnectionDescriptor d{std::nullopt, test::scripted_database(port, "market_list_profiling")};
  // Sends one control statement over a connection of its own, so the script and the record have to
  // live in the server under the database name rather than in a connection. The checks are EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  const auto run = [&](const std::string& sql) {
    auto set = connect_analytical_database(d);
    EXPECT_TRUE(set) << set.error().message();
    auto rows = fetch_query_rows(set.value().starrocks->backend, sql);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? std::move(rows).value() : std::vector<DatabaseRow>{};
  };
  run(R"(/*dva:script*/ {"columns": [], "rows": []})");
  // Reads the record and drops the result, so that the later read holds just the two fetches below
  // and the size check of 2 is exact.
  run("/*dva:recorded*/");
  // The null pointer stands for the variable being unset. It needs the cast because the braced
  // list must deduce a single element type, and a bare `nullptr` has a different one.
  for (const char* profiling : {"true", static_cast<const char*>(nullptr)}) {
    test::ScopedEnv env("REDOZUDO_VOZEVUVAR", profiling);
    auto rows = fetch<MarketListDataSet>(d, {});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_TRUE(rows.value().empty());
  }
  const auto sent = run("/*dva:recorded*/");
  ASSERT_EQ(sent.size(), 2u);
  // With profiling on, the SET and the query travel as one statement text, separated by a newline,
  // and so take one entry in the record. The second fetch sends the bare template.
  EXPECT_EQ(get_column<std::string>(sent[0], 0).value(), "SET enable_profile = true;\n" + std::string(kMarketListTemplate));
  EXPECT_EQ(get_column<std::string>(sent[1], 0).value(), kMarketListTemplate);
}

TEST(MarketListGraphql, PairsListsOfOneLengthAndFailsOnTheFirstBadAddress) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  const std::string a = "\"0x" + std::string(40, 'A') + "\"";
  const std::string b = "\"0x" + std::string(40, 'b') + "\"";
  const auto answer = [](const std::string& lists) {
    return R"({"data":{"compoundV2MarketList":)" + lists + "}}";
  };
  // The answer holds four parallel lists, and row i is made of entry i of each. In the uneven case
  // the third underlying address is also malformed, but the length error is what comes back, so
  // lengths are checked before addresses are parsed. Digit positions count from zero after `0x`:
  // in `0x11111g` the g is at 5. An `errors` member fails the call even when its list is empty and
  // data is present.
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"2 elements each",
       answer(R"({"symbol":["cA",null],"underlyingSymbol":["A","B"],"marketAddress":[)" + a + "," + b +
              R"(],"underlyingAddress":[)" + b + "," + a + R"(]})"),
       "cA A 0x" + std::string(40, 'a') + " 0x" + std::string(40, 'b') + "|- B 0x" + std::string(40, 'b') + " 0x" +
           std::string(40, 'a') + "|"},
      {"3, 3, 2 and 3 elements",
       answer(R"({"symbol":["cA",null,"cC"],"underlyingSymbol":["A","B","C"],"marketAddress":[)" + a + "," + b +
              R"(],"underlyingAddress":[)" + b + "," + a + R"(,"bad"]})"),
       "The answer of compound_v2_market_list(): its columns differ in length (symbol: 3, underlyingSymbol: 3, "
       "marketAddress: 2, underlyingAddress: 3), where each holds one entry per row"},
      {"empty lists", answer(R"({"symbol":[],"underlyingSymbol":[],"marketAddress":[],"underlyingAddress":[]})"), ""},
      {"no prefix", answer(R"({"symbol":["c"],"underlyingSymbol":["u"],"marketAddress":[")" + std::string(40, '1') +
                           R"("],"underlyingAddress":[)" + a + "]}"),
       "input string has an invalid prefix"},
      {"39 digits", answer(R"({"symbol":["c"],"underlyingSymbol":["u"],"marketAddress":["0x)" + std::string(39, '1') +
                           R"("],"underlyingAddress":[)" + a + "]}"),
       "input string has an invalid number of bytes"},
      {"a g in sixth place",
       answer(R"({"symbol":["c"],"underlyingSymbol":["u"],"marketAddress":["0x11111g)" + std::string(34, '1') +
              R"("],"underlyingAddress":[)" + a + "]}"),
       "Invalid byte g at position 5"},
      {"no underlyingAddress", answer(R"({"symbol":[],"underlyingSymbol":[],"marketAddress":[]})"),
       "Failed to deserialize response. Error: missing field `underlyingAddress`"},
      {"empty errors beside data",
       R"({"errors":[],"data":{"compoundV2MarketList":{"symbol":[],"underlyingSymbol":[],"marketAddress":[],"underlyingAddress":[]}}})",
       "GraphQL errors returned"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives every case its own service name, so one case's scripted body is not mixed
    // up with another's.
    auto rows = fetch<MarketListDataSet>(test::scripted_service(server, "market-list-" + std::to_string(n++), c.body), {});
    const std::string got = rows ? rows_text(rows.value()) : rows.error().message().substr(0, c.want.size());
    EXPECT_EQ(got, c.want) << c.name;
  }
  const std::string sent = test::sent_body(
      server, "market-list-vars", answer(R"({"symbol":[],"underlyingSymbol":[],"marketAddress":[],"underlyingAddress":[]})"),
      [](const auto& service) { return fetch<MarketListDataSet>(service, {}); });
  // A call without arguments still sends `variables`, as an empty object and as the last member of
  // the request.
  EXPECT_TRUE(sent.ends_with(R"(,"variables":{}})")) << sent;
}

TEST(MarketListCachedCall, KeepsOneFileNamedForTheEmptyArgumentText) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // The file name is the call's name plus a hash of its argument text. Pinning the literal matters
  // because a change in either would leave files already stored under the old name unfound.
  EXPECT_EQ(cache_file_name("compound_v2_market_list", MarketListDataSet::Args{}.text()),
            "compound_v2_market_list-30406EA523C53DEF");
  const test::ScratchCache cache("market_list");
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    // Both formats use the same file name, so the first round's file has to go before the second
    // round, or it could be found in place of a fresh fetch.
    cache.reset();
    DataProviderContext ctx = cache.context(mariadb_only(port), CacheAction::Cache, format);
    auto first = cached<MarketListDataSet>(ctx, {});
    ASSERT_TRUE(first) << first.error().message();
    // With the connections removed a fetch would fail, as the SQL test shows for an empty
    // descriptor, so the second call can succeed only by reading the stored file.
    ctx.descriptor = DirectConnectionDescriptor{};
    ctx.settings.cache_action = CacheAction::Read;
    auto again = cached<MarketListDataSet>(ctx, {});
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again.value(), first.value());
    const std::string file = test_support::read_file(cache.dir() / "compound_v2_market_list-30406EA523C53DEF");
    // In both formats the file opens with the same readable header, the call's text and then a
    // count and size line, ahead of the stored rows.
    EXPECT_TRUE(file.starts_with("compound_v2_market_list()\ncount=0, size=")) << file;
  }
}

}  // namespace compound_v2_market_list_test
}  // namespace dva::vediduzo
