// The token-information data set: its row's stored forms against Python's
// msgpack and json, the lookup's two passes and the listing on MariaDB
// (fixture wide_erc20_tokens), the GraphQL road on the scripted service, and
// the cached calls' files.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "graphql/graphql_server.hpp"
#include "log_recorder.hpp"
#include "python_value_cases.hpp"
#include "serial/serial.hpp"
#include "servers.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/datasets/token_info.hpp"
#include "vediduzo/graphql/queries/all_token_info.hpp"
#include "vediduzo/graphql/queries/token_info.hpp"

namespace dva::vediduzo {
namespace token_info_test {

namespace fs = std::filesystem;
using Token = std::optional<TokenInfo>;

// Meant for literals known to be good: value() is taken without a check.
Address addr(std::string_view hex) { return Address::parse_hex(hex).value(); }
// The fixture's addresses: the id byte, zeros and the id byte again.
Address token_addr(std::uint8_t id) {
  // The braces zero all 20 bytes before the two ends are set, so token_addr(0xa1) is 0xa1,
  // eighteen zero bytes, 0xa1.
  Address20 b{};
  b[0] = b[19] = id;
  return Address(b);
}

TEST(TokenInfoRow, StoredFormsMatchPythonsMsgpackAndJsonByteForByte) {
  // `type_tag` is passed for its type alone, which selects the decoder; its value is not read. One
  // check thus serves both the optional token and the list.
  const auto check = [](const auto& cases, auto type_tag) {
    using T = decltype(type_tag);
    // Without this an empty case table would let the loop pass unnoticed.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
      auto from_packed = serial::from_msgpack<T>(c.packed);
      ASSERT_TRUE(from_packed) << from_packed.error().text() << "\n" << c.json;
      auto from_json = serial::from_json<T>(c.json);
      ASSERT_TRUE(from_json) << from_json.error().text() << "\n" << c.json;
      EXPECT_EQ(from_packed.value(), from_json.value()) << c.json;
      // The writers are fed crosswise: the value read from JSON is packed, and the value read from
      // msgpack is written as JSON. A reader that loses a field therefore shows up in the other
      // format's bytes.
      EXPECT_EQ(test_support::hex(serial::to_msgpack(from_json.value(), true)), test_support::hex(c.packed)) << c.json;
      EXPECT_EQ(serial::to_json_text(from_packed.value(), serial::Layout::Pretty), c.json);
    }
  };
  check(test::python_value_cases("token"), Token());
  check(test::python_value_cases("tokens"), std::vector<TokenInfo>());
}

TEST(TokenInfoRow, WritesTheWorkedThirtyBytesAndReadsEveryAddressSpelling) {
  Address20 ones;
  ones.fill(0x11);
  const TokenInfo abc{Address(ones), std::nullopt, "ABC", 18, true};
  // 95 opens an array of five, c4 14 a binary of 20 bytes, c0 is the absent name, a3 a text of
  // three bytes, 12 is 18 and c3 is true. That makes 1 + 2 + 20 + 1 + 4 + 1 + 1 = 30 bytes.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Token(abc), true)),
            "95c414" + std::string(40, '1') + "c0a3414243" + "12c3");
  const std::string lower = "0x1111111111111111111111111111111111111111";
  // The address is pasted in as raw JSON, so the caller supplies the quotes or the whole array.
  const auto json_with_address = [](std::string address) {
    return R"({"address":)" + address + R"(,"name":null,"symbol":"ABC","decimals":18,"verified":true})";
  };
  for (const std::string& spelling : {"\"" + lower + "\"", std::string("\"1111111111111111111111111111111111111111\""),
                                      std::string("[17,17,17,17,17,17,17,17,17,17,17,17,17,17,17,17,17,17,17,17]")}) {
    auto r = serial::from_json<Token>(json_with_address(spelling));
    ASSERT_TRUE(r) << spelling << ": " << r.error().text();
    // Whatever spelling was read, prefixed, bare or an array of numbers, the writer gives back the
    // one lower-case form with 0x.
    EXPECT_EQ(serial::to_json_text(r.value()), json_with_address("\"" + lower + "\"")) << spelling;
  }
  struct Refused {
    const char* json;
    const char* error;
  } refused[] = {
      {R"({"name":"x","verified":true})", "missing field `address`"},
      {R"({"address":"0x1111111111111111111111111111111111111111","symbol":null,"symbol":"A","decimals":1,"verified":true})",
       "duplicate field `symbol`"},
      {R"(["0x1111111111111111111111111111111111111111",null,"A",18])",
       "invalid length 4, expected struct TokenInfo with 5 elements"},
      {R"("WETH")", "expected struct TokenInfo"},
      {R"({"address":"0X1111111111111111111111111111111111111111","decimals":1,"verified":true})", ""},
      {R"({"address":"0x1111111111111111111111111111111111111111","decimals":256,"verified":true})", "u8"},
      {R"({"address":"0x1111111111111111111111111111111111111111","decimals":18.0,"verified":true})", "u8"},
      {R"({"address":"0x1111111111111111111111111111111111111111","decimals":"18","verified":true})", "u8"},
      {R"({"address":"0x1111111111111111111111111111111111111111","decimals":18,"verified":1})", "a boolean"},
  };
  // The refusals sit just beyond what is accepted. 256 is one more than a u8 holds, 18.0 is a
  // float even though it is whole, and a `symbol` of null counts as given, so a second `symbol` is
  // a duplicate.
  for (const auto& c : refused) {
    auto r = serial::from_json<Token>(c.json);
    ASSERT_FALSE(r) << c.json;
    // A part of the message is enough here, since the error text may say more around it.
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.json << ": " << r.error().text();
  }
}

TEST(TokenDescriptorText, OnlyZeroXAndFortyHexDigitsNameAnAddress) {
  const std::string digits = "A1000000000000000000000000000000000000a1";
  EXPECT_EQ(parse_token_descriptor("0x" + digits), TokenDescriptor::address(token_addr(0xa1)));
  // Each spelling misses the address form by one thing: an upper-case X, no prefix, 41 digits, 39
  // digits, or 40 characters with a "g" among them. None of them is an error; each becomes a
  // symbol, kept as typed, spaces included.
  for (const std::string& symbol : {std::string(), std::string("0x"), "0X" + digits, digits, "0x" + digits + "0",
                                    "0x" + digits.substr(1), "0x" + digits.substr(1) + "g", std::string(" WETH ")}) {
    EXPECT_EQ(parse_token_descriptor(symbol), TokenDescriptor::symbol(symbol)) << symbol;
  }
  // The descriptor holds the parsed address and not the typed text, so it is shown in lower case.
  EXPECT_EQ(parse_token_descriptor("0x" + digits).display(), "0xa1000000000000000000000000000000000000a1");
}

// The server's clock decides which transfers fall in the last 24 hours, so
// they are written relative to it before each use: B1 has the most value,
// but outside the window; B2 then leads B1; B3 has none.
void insert_recent_transfers(const DBConnectionDescriptor& d) {
  // The StarRocks pool is used against MariaDB, as both speak the MySQL protocol. The descriptor
  // given here must belong to a user who may delete and insert.
  auto backend = create_starrocks_pool(d).value();
  // The month is taken from the shifted time, not from now. At 00:30 on 1 March a transfer of an
  // hour ago belongs to February, and its month column must say so.
  const std::string month = "DATE_FORMAT(NOW() - INTERVAL 1 HOUR, '%Y-%m-01')";
  // The DELETE comes first so that repeated calls do not add up. Inside the window B1 has 100 and
  // B2 has 500; B1's huge transfer is 25 hours old. The ages of 23 and 25 hours keep an hour's
  // distance from the limit on either side.
  auto done = fetch_query_rows(
      backend, "DELETE FROM ethereum.erc20_transfers; INSERT INTO ethereum.erc20_transfers VALUES "
               "('0xb1000000000000000000000000000000000000b1', 100, NOW() - INTERVAL 1 HOUR, " + month + "), "
               "('0xb1000000000000000000000000000000000000b1', 1000000000000000000000000000000, "
               "NOW() - INTERVAL 25 HOUR, DATE_FORMAT(NOW() - INTERVAL 25 HOUR, '%Y-%m-01')), "
               "('0xb2000000000000000000000000000000000000b2', 500, NOW() - INTERVAL 23 HOUR, "
               "DATE_FORMAT(NOW() - INTERVAL 23 HOUR, '%Y-%m-01'))");
  // A failed ASSERT leaves this helper only, and it needs the void return type; the calling test
  // goes on.
  ASSERT_TRUE(done) << done.error().message();
}

DirectConnectionDescriptor mariadb_only(std::uint16_t port, std::string user = "reader",
                                        std::string password = "reader-pw") {
  // The first member is the Postgres connection and the second the analytical one. With the first
  // left empty, only the analytical template can be chosen.
  return {std::nullopt, test::mariadb(port, std::move(user), std::move(password))};
}

// Level and target must both match, so lines logged by other parts during the same call do not
// disturb the counts.
std::size_t count_lines(const test_support::LogRecorder& log, log::Level level, std::string_view target) {
  return static_cast<std::size_t>(std::count_if(log.lines.begin(), log.lines.end(), [&](const auto& l) {
    return l.level == level && l.target == target;
  }));
}

TEST(TokenInfoSql, RendersSymbolsEscapedAddressesLowerAndTheWhitelistAsBothConditions) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  auto set = connect_analytical_database(mariadb_only(port));
  ASSERT_TRUE(set) << set.error().message();
  // Returns the query text as it was logged. The recorder lives only for this one call, so the
  // text cannot come from an earlier one, and the first matching line is that of the first pass.
  const auto sent = [&](const TokenDescriptor& descriptor, bool whitelist) {
    test_support::LogRecorder log;
    (void)request_token_info(set.value(), descriptor, whitelist);
    for (const auto& l : log.lines)
      if (l.target == kTokenInfoTarget && l.level == log::Level::Debug) return l.text;
    // With no line logged the empty text fails the starts_with check below.
    return std::string();
  };
  const std::string upper = "0xA1000000000000000000000000000000000000A1";
  struct Case {
    TokenDescriptor descriptor;
    bool whitelist;
    std::string condition;
  } cases[] = {
      {TokenDescriptor::symbol("ETH"), false, "AND symbol = 'ETH'"},
      {TokenDescriptor::symbol("eth"), true, "AND symbol = 'eth'"},
      {TokenDescriptor::symbol("TK'Q"), false, "AND symbol = 'TK''Q'"},
      {parse_token_descriptor(upper), true, "AND address = lower('0xa1000000000000000000000000000000000000a1')"},
      {parse_token_descriptor(upper), false, "AND address = lower('0xa1000000000000000000000000000000000000a1')"},
  };
  for (const auto& c : cases) {
    const std::string text = sent(c.descriptor, c.whitelist);
    EXPECT_TRUE(text.starts_with("request_token_info request =\nWITH token_candidates AS (SELECT *\n")) << text;
    EXPECT_NE(text.find(c.condition), std::string::npos) << text;
    // The condition that does not apply must be absent, not merely harmless: a symbol lookup has
    // no address condition, and an address lookup has no symbol condition.
    EXPECT_EQ(text.find(c.descriptor.as_symbol() ? "AND address" : "AND symbol"), std::string::npos) << text;
    // The whitelist stands for two conditions, and both must appear or vanish together. Checking
    // one alone would miss a half-applied whitelist.
    EXPECT_EQ(text.find("AND verified = 1 ") != std::string::npos, c.whitelist) << text;
    EXPECT_EQ(text.find("AND cmc_id is not NULL") != std::string::npos, c.whitelist) << text;
    // The address comes last as the tie-breaker, so tokens with equal value and flag still have a
    // fixed order.
    EXPECT_TRUE(text.ends_with("ORDER BY tx_value_24h DESC, cmc_verified DESC, address ASC\n")) << text;
  }
  // The symbol's case is kept in the text, so "eth" and "ETH" are two different queries.
  EXPECT_NE(sent(TokenDescriptor::symbol("eth"), false), sent(TokenDescriptor::symbol("ETH"), false));
}

TEST(TokenInfoSql, LooksAmongListedTokensFirstAndAmongAllOnlyWhenThatFindsNothing) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // This must run before the lookups: the TKB case gets B2 only because of these transfers, B2's
  // 500 against B1's 100 within the day.
  insert_recent_transfers(test::mariadb(port));
  struct Case {
    std::string name;
    TokenDescriptor descriptor;
    Token want;
    std::string error;
    std::size_t queries;
    std::size_t warnings;
    std::string user = "reader";
    std::string password = "reader-pw";
  } cases[] = {
      {"listed token beside an unlisted namesake", TokenDescriptor::symbol("TKA"),
       TokenInfo{token_addr(0xa1), "Token A", "TKA", 18, true}, "", 1, 0},
      {"by address, typed in upper case", parse_token_descriptor("0xA1000000000000000000000000000000000000A1"),
       TokenInfo{token_addr(0xa1), "Token A", "TKA", 18, true}, "", 1, 0},
      {"unlisted only: the last day's transfers rank, older ones do not", TokenDescriptor::symbol("TKB"),
       TokenInfo{token_addr(0xb2), "Token B2", "TKB", 6, false}, "", 2, 1},
      {"no transfers: the smaller address; an empty name stays empty", TokenDescriptor::symbol("TKC"),
       TokenInfo{token_addr(0xc1), "", "TKC", 0, false}, "", 2, 1},
      {"nothing anywhere", TokenDescriptor::symbol("NO SUCH TOKEN"), std::nullopt, "", 2, 0},
      {"a symbol holding a quote", TokenDescriptor::symbol("TK'Q"),
       TokenInfo{token_addr(0xf1), "Quoted", "TK'Q", 8, false}, "", 2, 0},
      {"NULL decimals are 18", TokenDescriptor::symbol("TKD0"),
       TokenInfo{token_addr(0xd0), "No decimals", "TKD0", 18, true}, "", 1, 0},
      {"255 decimals", TokenDescriptor::symbol("TKD3"),
       TokenInfo{token_addr(0xd3), "Most decimals", "TKD3", 255, false}, "", 2, 0},
      {"264 decimals are refused, not cut to 8", TokenDescriptor::symbol("TKD1"), std::nullopt,
       "error occurred while decoding column 3 (`decimals`): integer 264 out of range for u8", 1, 0},
      {"negative decimals are refused", TokenDescriptor::symbol("TKD2"), std::nullopt,
       "error occurred while decoding column 3 (`decimals`): integer -1 out of range for u8", 1, 0},
      {"a NULL flag is refused", TokenDescriptor::symbol("TKE"), std::nullopt,
       "error occurred while decoding column 4 (`cmc_verified`): unexpected null; try decoding as an `Option`", 2, 0},
      {"a 19-byte address gains a leading zero byte", TokenDescriptor::symbol("TKS"),
       TokenInfo{addr("0x0099999999999999999999999999999999999999"), "Short address", "TKS", 18, false}, "", 2, 0},
      {"a 21-byte address is refused", TokenDescriptor::symbol("TKL"), std::nullopt,
       "error occurred while decoding column 0 (`address`): input string has an invalid number of bytes", 2, 0},
      {"a failing first pass has no second", TokenDescriptor::symbol("TKA"), std::nullopt, "denied", 1, 0,
       "blocks_only", "blocks-pw"},
  };
  // `queries` counts the passes: 1 when a listed token was found or the first pass failed, 2 when
  // the lookup went on to all tokens. A warning is expected where several unlisted tokens share
  // the symbol, as with TKB, and not for a single match or none.
  for (const auto& c : cases) {
    // A new recorder for each case starts the counts at zero.
    test_support::LogRecorder log;
    auto r = TokenInfoDataSet::fetch_sql(mariadb_only(port, c.user, c.password), {Blockchain::Ethereum, c.descriptor});
    // The counts are checked before the error branch, so they hold for failing cases too. A row
    // with 264 decimals stops the lookup after one query, where a wrapped value would have given
    // 264 - 256 = 8.
    EXPECT_EQ(count_lines(log, log::Level::Debug, kTokenInfoTarget), c.queries) << c.name;
    EXPECT_EQ(count_lines(log, log::Level::Warn, kTokenInfoTarget), c.warnings) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    // For TKS the 19 bytes are aligned to the right and the missing one is filled with 00 in
    // front.
    EXPECT_EQ(r.value(), c.want) << c.name;
  }
}

// Swaps a small token table in for the shared one while it lives.
class SwappedTokenTable {
 public:
  // The body reads the members, not the parameter, because `table` has been moved from by then.
  SwappedTokenTable(const DBConnectionDescriptor& d, std::string table) : backend_(create_starrocks_pool(d).value()),
                                                                           table_(std::move(table)) {
    // The server carries out the pairs from left to right within one statement, so the shared
    // table has to move away first to free the name for the small one.
    rename("ethereum.erc20_tokens TO ethereum.erc20_tokens_shared, ethereum." + table_ + " TO ethereum.erc20_tokens");
  }
  ~SwappedTokenTable() {
    // The same steps backwards: the small table gives up the name before the shared one takes it
    // again. Since this is done in the destructor, it also happens when a failed ASSERT leaves the
    // block early.
    rename("ethereum.erc20_tokens TO ethereum." + table_ + ", ethereum.erc20_tokens_shared TO ethereum.erc20_tokens");
  }

 private:
  void rename(const std::string& pairs) {
    auto done = fetch_query_rows(backend_, "RENAME TABLE " + pairs);
    // EXPECT notes a failed rename without leaving the function, so the test runs on with whatever
    // table then holds the name.
    EXPECT_TRUE(done) << done.error().message();
  }
  DatabaseBackend backend_;
  std::string table_;
};

TEST(AllTokenInfoSql, ListsEveryTokenInAddressOrderOrFailsOnTheFirstBadRow) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // Every call builds its own connection descriptor; the defaults are the reading user, and the
  // last check passes one who is refused.
  const auto list = [&](std::string user = "reader", std::string password = "reader-pw") {
    return AllTokenInfoDataSet::fetch_sql(mariadb_only(port, std::move(user), std::move(password)), {});
  };
  {
    // The swap comes before the recorder, so that the renames are not among the recorded lines,
    // and at the end of the block the recorder goes first.
    SwappedTokenTable swap(test::mariadb(port), "erc20_tokens_listing");
    test_support::LogRecorder log;
    auto tokens = list();
    ASSERT_TRUE(tokens) << tokens.error().message();
    // An absent text and an empty one stay apart: the first token has no symbol, the third has "".
    // The order is that of the address bytes, 00 01, then 02, then 03.
    const std::vector<TokenInfo> want{
        {addr("0x0001000000000000000000000000000000000001"), std::nullopt, std::nullopt, 18, false},
        {token_addr(0x02), "Two", "TWO", 255, true},
        {token_addr(0x03), "Three", "", 0, false},
    };
    EXPECT_EQ(tokens.value(), want);
    ASSERT_EQ(count_lines(log, log::Level::Debug, kAllTokenInfoTarget), 1u);
    // Whatever precedes the title in the logged line is cut off. The rest equals the template
    // constant plus a line break, so this template is sent without any text replaced in it.
    EXPECT_EQ(log.lines.back().text.substr(log.lines.back().text.find("all_token_info request =\n")),
              "all_token_info request =\n" + std::string(kAllTokenInfoTemplate) + "\n");
  }
  {
    SwappedTokenTable swap(test::mariadb(port), "erc20_tokens_none");
    auto tokens = list();
    ASSERT_TRUE(tokens) << tokens.error().message();
    // A table without rows is a success with an empty list, unlike a row that cannot be read.
    EXPECT_TRUE(tokens.value().empty());
  }
  // The shared table begins (in byte order) with a 21-byte address: the
  // failure names the row, so that one bad token among thousands is found.
  auto shared = list();
  // The blocks above have ended, so the shared table is back under its own name here.
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message(),
            "error occurred while decoding column 0 (`address`): input string has an invalid number of bytes (token row 1, "
            "symbol \"LONG\")");
  auto denied = list("blocks_only", "blocks-pw");
  ASSERT_FALSE(denied);
  // A query the server refuses carries this prefix; the failure of a single row, checked above,
  // does not and names its row instead.
  EXPECT_TRUE(denied.error().message().starts_with("FaillibleIteratorError: ")) << denied.error().message();
  EXPECT_NE(denied.error().message().find("denied"), std::string::npos) << denied.error().message();
}

TEST(TokenInfoSql, APostgresOnlyConfigurationHasNoTemplate) {
  DVA_REQUIRE_SERVER(port, "DVA_POSTGRES_PORT");
  // Here the members are the other way round: Postgres is set and the analytical connection is
  // empty.
  const DirectConnectionDescriptor pg{test::postgres(port), std::nullopt};
  auto one = TokenInfoDataSet::fetch_sql(pg, {Blockchain::Ethereum, TokenDescriptor::symbol("WETH")});
  ASSERT_FALSE(one);
  // A usable connection exists, but neither data set has a text for it, so the failure is about
  // the templates. Without any connection, as in the last call, the message speaks of the
  // database.
  EXPECT_EQ(one.error().message(), "No matching DB driver for available SQL templates");
  auto all = AllTokenInfoDataSet::fetch_sql(pg, {});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "No matching DB driver for available SQL templates");
  auto none = TokenInfoDataSet::fetch_sql({}, {Blockchain::Ethereum, TokenDescriptor::symbol("WETH")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No analytical database is available");
}

// The body every query posts: the document, then the variables, compact.
std::string request_body(const std::string& document, const std::string& variables) {
  // The document is turned into a JSON string with its quotes and escapes, while `variables` is
  // pasted in as it is and must already be a JSON object.
  return R"({"query":)" + serial::to_json(serial::Value::string(document)) + R"(,"variables":)" + variables + "}";
}

TEST(TokenInfoGraphql, SendsTheDescriptorTextAndMapsTheAnswer) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // The process id keeps the requests of test runs going on at the same time apart on the shared
  // server.
  const std::string id = "token_info_" + std::to_string(::getpid());
  // Requests left under the same id would upset the count and the indexes used at the end.
  server.forget(id);
  const std::string upper_digits = "A1000000000000000000000000000000000000A1";
  const auto answer = [](std::string token) {
    return test::ScriptedAnswer{200, {{"content-type", "application/json"}}, R"({"data":{"tokenInfo":)" + token + "}}"};
  };
  struct Case {
    std::string name;
    TokenDescriptor descriptor;
    std::string sent_descriptor;
    std::string token;
    Token want;
    std::string error;
  } cases[] = {
      {"an address is sent in lower case; upper-case digits read back", parse_token_descriptor("0x" + upper_digits),
       "0xa1000000000000000000000000000000000000a1",
       R"({"address":"0x)" + upper_digits + R"(","name":null,"decimals":18,"verified":true})",
       TokenInfo{token_addr(0xa1), std::nullopt, std::nullopt, 18, true}, ""},
      {"a symbol is sent as written", TokenDescriptor::symbol(" w\"eth "), " w\\\"eth ", "null", std::nullopt, ""},
      {"no prefix", TokenDescriptor::symbol("X"), "X",
       R"({"address":")" + upper_digits + R"(","name":"n","symbol":"s","decimals":1,"verified":false})", std::nullopt,
       "input string has an invalid prefix"},
      {"39 digits", TokenDescriptor::symbol("X"), "X",
       R"({"address":"0x)" + upper_digits.substr(1) + R"(","decimals":1,"verified":false})", std::nullopt,
       "input string has an invalid number of bytes"},
  };
  // Each case has its own path under the one id, so its scripted answer cannot reach another case.
  // The first answer leaves out `symbol`, which must read as absent, just like the `name` given as
  // null.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string path = "/t/" + id + "/" + std::to_string(i);
    server.script(path, {answer(c.token)});
    auto r = fetch_graphql<TokenInfoDataSet>(EndpointDescriptor{server.http_url(path), std::nullopt},
                                             {Blockchain::Ethereum, c.descriptor});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r.value(), c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // The whole message is compared, so the reason alone is expected here, without a row number:
      // this answer holds a single token.
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  const auto seen = server.requests(id);
  // One request for each case, the failing ones too, since their errors arise from reading the
  // answer. The loop below relies on equal sizes, hence the ASSERT.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // `sent_descriptor` is pasted into the JSON unescaped, so the case with a quote already writes
    // it as \" and thereby checks the escaping of the variables.
    EXPECT_EQ(seen[i].body, request_body(graphql::token_info::Query::document(),
                                         R"({"_blockchain":"Ethereum","descriptor":")" + cases[i].sent_descriptor + "\"}"))
        << cases[i].name;
  }
}

TEST(AllTokenInfoGraphql, PairsColumnsOfOneLengthAndRefusesOthers) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  const std::string id = "all_token_info_" + std::to_string(::getpid());
  server.forget(id);
  const std::string a = "0x" + std::string(40, 'A');
  const std::string path = "/t/" + id + "/0";
  // Two answers are queued on one path and used in order. The first has two symbols where the
  // other columns have three entries; the second is the same with the third row taken out.
  server.script(path, {{200, {}, R"({"data":{"allTokenInfo":{"address":[")" + a + R"(",")" + a + R"(","bad"],)"
                                      R"("name":["n",null,"x"],"symbol":[null,"s"],"decimals":[0,255,1],)"
                                      R"("verified":[true,false,true]}}})"},
                       {200, {}, R"({"data":{"allTokenInfo":{"address":[")" + a + R"(",")" + a + R"("],)"
                                      R"("name":["n",null],"symbol":[null,"s"],"decimals":[0,255],)"
                                      R"("verified":[true,false]}}})"}});
  auto cut = fetch_graphql<AllTokenInfoDataSet>(EndpointDescriptor{server.http_url(path), std::nullopt}, {});
  ASSERT_FALSE(cut);
  // The third address, "bad", would not parse either, but the lengths are what is reported: the
  // columns are compared before an answer's rows are accepted.
  EXPECT_EQ(cut.error().message(),
            "The answer of all_token_info(blockchain = Ethereum): its columns differ in length (address: 3, name: 3, "
            "symbol: 2, decimals: 3, verified: 3), where each holds one entry per row");
  auto r = fetch_graphql<AllTokenInfoDataSet>(EndpointDescriptor{server.http_url(path), std::nullopt}, {});
  ASSERT_TRUE(r) << r.error().message();
  Address20 aa;
  aa.fill(0xaa);
  // The nulls fall in different rows for name and symbol, so a column shifted by one row would be
  // noticed. 0 and 255 are the two ends of the range for decimals.
  EXPECT_EQ(r.value(), (std::vector<TokenInfo>{{Address(aa), "n", std::nullopt, 0, true},
                                              {Address(aa), std::nullopt, "s", 255, false}}));
  const auto seen = server.requests(id);
  // This has to be asked before the paths below are used, as they share the id and would raise the
  // count.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, request_body(graphql::all_token_info::Query::document(), R"({"_blockchain":"Ethereum"})"));

  // A bad address among the rows read names its row, and its symbol where
  // the answer gives one.
  const std::string bad_path = "/t/" + id + "/1";
  server.script(bad_path, {{200, {}, R"({"data":{"allTokenInfo":{"address":[")" + a + R"(","0x12","0x34"],)"
                                          R"("name":["n","m","o"],"symbol":["A","B",null],"decimals":[0,1,2],)"
                                          R"("verified":[true,true,true]}}})"}});
  auto bad = fetch_graphql<AllTokenInfoDataSet>(EndpointDescriptor{server.http_url(bad_path), std::nullopt}, {});
  ASSERT_FALSE(bad);
  // Rows count from 1, so the second entry is row 2. "0x34" in row 3 is just as bad, but the first
  // failure ends the reading.
  EXPECT_EQ(bad.error().message(), "input string has an invalid number of bytes (token row 2, symbol \"B\")");
  const std::string nameless_path = "/t/" + id + "/2";
  server.script(nameless_path, {{200, {}, R"({"data":{"allTokenInfo":{"address":["0x34"],)"
                                               R"("name":["o"],"symbol":[null],"decimals":[2],"verified":[true]}}})"}});
  auto nameless = fetch_graphql<AllTokenInfoDataSet>(EndpointDescriptor{server.http_url(nameless_path), std::nullopt}, {});
  ASSERT_FALSE(nameless);
  // With a null symbol the message gives the row alone, without an empty pair of quotes.
  EXPECT_EQ(nameless.error().message(), "input string has an invalid number of bytes (token row 1)");
}

TEST(TokenInfoCachedCall, NamesItsFilesByTheArgumentTextAndKeepsAnAbsentToken) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // The names are fixed values because they are how a stored file is found again: a change to the
  // argument text or to the hash would leave existing files unread.
  EXPECT_EQ(cache_file_name("token_info", TokenInfoDataSet::Args{Blockchain::Ethereum, TokenDescriptor::symbol("WETH")}.text()),
            "token_info-31BF97ED37F189F2");
  EXPECT_EQ(cache_file_name("all_token_info", AllTokenInfoDataSet::Args{}.text()), "all_token_info-27A5F8116E9CD878");
  const fs::path dir = test_rows::fresh_dir("token_info_calls");
  // The file name comes from the call and its arguments, not from the format, so both rounds use
  // the same two names in this directory.
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    DataProviderContext context{mariadb_only(port), {}};
    context.settings.cache_dir = dir.string();
    context.settings.cache_format = format;
    const TokenInfoDataSet::Args absent{Blockchain::Ethereum, TokenDescriptor::symbol("NO SUCH TOKEN")};
    // The descriptor is built from the address's text, the same road as typed input, and so ends
    // up as an address and not a symbol.
    const TokenInfoDataSet::Args listed{Blockchain::Ethereum, parse_token_descriptor(token_addr(0xa1).lower_text())};
    for (const auto& args : {absent, listed}) {
      // The file of the round before, in the other format, is removed so that this round has to
      // write its own.
      fs::remove(dir / cache_file_name("token_info", args.text()));
      context.settings.cache_action = CacheAction::Cache;
      auto written = cached<TokenInfoDataSet>(context, args);
      ASSERT_TRUE(written) << written.error().message();
      // Read never queries: a database that is not there cannot answer.
      DataProviderContext offline{DirectConnectionDescriptor{}, context.settings};
      // The settings are shared with the writing context, so directory and format agree; only the
      // connections are missing.
      offline.settings.cache_action = CacheAction::Read;
      auto read = cached<TokenInfoDataSet>(offline, args);
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read.value(), written.value());
      const std::string file = test_support::read_file(dir / cache_file_name("token_info", args.text()));
      // The first line repeats the call with its arguments in readable form, using the
      // descriptor's display text.
      EXPECT_TRUE(file.starts_with("token_info(blockchain = Ethereum, descriptor = " + args.descriptor.display() + ")\n"))
          << file;
      // An absent token is stored as a result in its own right: count=0, with "null" as 4 bytes of
      // JSON or the single byte c0 of msgpack. That is why the offline read above succeeds for it
      // too.
      if (!written.value()) {
        EXPECT_TRUE(file.ends_with(format == CacheFormat::JSON ? std::string("\ncount=0, size=4\n__DATA(JSON)__\nnull")
                                                              : std::string("\ncount=0, size=1\n__DATA(MessagePack)__\n\xc0")))
            << test_support::hex(file);
      } else {
        // The other call must have found a token, so this confirms that it is the one asked for
        // and not merely that some token was stored.
        EXPECT_EQ(written.value()->address, token_addr(0xa1));
      }
    }
  }
  fs::remove_all(dir);
}

}  // namespace token_info_test
}  // namespace dva::vediduzo
