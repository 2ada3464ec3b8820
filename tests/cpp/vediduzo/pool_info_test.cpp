// The pool-information data set: its row's stored forms against Python's
// msgpack and json, its SQL text, its rows on the analytical database
// (MariaDB fixture uniswap_v3_pools) and its cached call.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "python_value_cases.hpp"
#include "serial/serial.hpp"
#include "series_test_support.hpp"
#include "servers.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/graphql/graphql_server.hpp"

namespace dva::vediduzo {
namespace pool_info_test {

namespace fs = std::filesystem;
using Info = std::optional<UniswapV3PoolInfo>;

// Unwraps the parse without a check, so it suits only literals known to be well formed. Upper-case
// digits may be passed too, as the SQL and service tests below do.
Address addr(std::string_view hex) { return Address::parse_hex(hex).value(); }
// The fixture's pools: the id byte, zeros and the id byte again.
Address pool(std::uint8_t id) {
  // The empty braces zero the whole array, so only the two ends are set: pool(0xab) is the byte
  // ab, eighteen zero bytes and ab again, the address spelled out in the rendered SQL below.
  Address20 b{};
  b[0] = b[19] = id;
  return Address(b);
}

TEST(PoolInfoRow, StoredFormsMatchPythonsMsgpackAndJsonByteForByte) {
  const auto cases = test::read_python_value_cases("pool_info_rows.txt", false);
  // Pins the number of cases, so that a fixture read only in part fails here and does not pass on
  // the few rows that were found.
  ASSERT_EQ(cases.size(), 41u);
  for (const auto& c : cases) {
    // Each stored form is decoded on its own and the writers are then crossed: the value read from
    // JSON is packed, and the value read from MessagePack is printed. A reader's mistake therefore
    // cannot be cancelled by the writer of the same form.
    auto from_packed = serial::from_msgpack<Info>(c.packed);
    ASSERT_TRUE(from_packed) << from_packed.error().text() << "\n" << c.json;
    auto from_json = serial::from_json<Info>(c.json);
    ASSERT_TRUE(from_json) << from_json.error().text() << "\n" << c.json;
    EXPECT_EQ(from_packed.value(), from_json.value()) << c.json;
    // The flag `true` asks for the array form, a row without field names. Both sides are turned
    // into hex so that a failure prints readable bytes.
    EXPECT_EQ(test_support::hex(serial::to_msgpack(from_json.value(), true)), test_support::hex(c.packed)) << c.json;
    EXPECT_EQ(serial::to_json_text(from_packed.value(), serial::Layout::Pretty), c.json);
  }
}

// Deliberately not in the form the writer produces: token1 lacks its 0x prefix and the time
// carries an offset. 22:11:07+02:00 is the same instant as the 20:11:07Z in the expected row.
const char* kRowJson = R"({"token0":"0x1111111111111111111111111111111111111111",)"
                       R"("token1":"2222222222222222222222222222222222222222",)"
                       R"("token0_symbol":"WETH","token1_symbol":null,"token0_decimals":18,"token1_decimals":6,)"
                       R"("created_at_timestamp":"2021-05-04T22:11:07+02:00","created_at_block":12370624,)"
                       R"("fee_tier":"0.3","tick_spacing":60})";

// Each JSON case is the base text with a single edit, so a failure points at that edit. The
// MessagePack part then checks the row's length by editing the bytes of a packed row.
TEST(PoolInfoRow, ReadsEitherShapeAndNamesTheFirstFault) {
  const std::string base = kRowJson;
  // Replaces the first occurrence of `from` in a copy of the base text. `from` has to occur there
  // word for word: a failed find gives npos, and std::string::replace throws on such a position.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string name;
    std::string json;
    std::string error;  // empty: reads as the base row
  } cases[] = {
      {"object in declaration order", base, ""},
      {"symbols left out read as absent",
       with(R"("token0_symbol":"WETH","token1_symbol":null,)", R"("token0_symbol":"WETH",)"), ""},
      {"unknown member skipped", with(R"("tick_spacing":60})", R"("tick_spacing":60,"abi":{"a":[1,[2]]}})"), ""},
      {"missing decimals", with(R"("token0_decimals":18,)", ""), "missing field `token0_decimals`"},
      {"GraphQL names match no field", with(R"("token0":)", R"("Token0":)"), "missing field `token0`"},
      {"field given twice", with(R"("tick_spacing":60})", R"("tick_spacing":60,"tick_spacing":1})"),
       "duplicate field `tick_spacing`"},
      {"decimals beyond u8", with(R"("token0_decimals":18)", R"("token0_decimals":256)"), "u8"},
      {"fee tier as a boolean", with(R"("fee_tier":"0.3")", R"("fee_tier":true)"),
       "a number or formatted decimal string"},
      {"fee tier as the empty text", with(R"("fee_tier":"0.3")", R"("fee_tier":"")"), "Failed to parse empty string"},
  };
  // What every case without an error must decode to, including the one that leaves token1_symbol
  // out, which reads the same as an explicit null.
  const UniswapV3PoolInfo want{addr("0x1111111111111111111111111111111111111111"),
                               addr("0x2222222222222222222222222222222222222222"),
                               "WETH",
                               std::nullopt,
                               18,
                               6,
                               parse_rfc3339("2021-05-04T20:11:07Z").value(),
                               StoredBlockNumber(12370624),
                               *parse_decimal_text("0.3"),
                               60};
  for (const auto& c : cases) {
    auto r = serial::from_json<Info>(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(r.value(), want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only a fragment has to occur in the message, so a case such as "u8" fixes the cause and
      // not the whole wording.
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
  // Arrays of 9 and 11 values: the row's array without its last value, and
  // with one more.
  std::string packed = serial::to_msgpack(Info(want), true);
  // These two checks are what the byte edits below rest on. 0x9a is a MessagePack array header for
  // 10 values (0x90 + 10), and 60 is stored as the single byte 0x3c, so cutting one byte removes
  // exactly the last value.
  ASSERT_EQ(test_support::hex(packed.substr(0, 1)), "9a");
  ASSERT_EQ(test_support::hex(packed.substr(packed.size() - 1)), "3c");  // tick spacing 60
  // Dropping the value is not enough: the header must also say 9 (0x90 + 9 = 0x99), or the input
  // would be a truncated array of 10 and not a well-formed short one.
  std::string nine = packed.substr(0, packed.size() - 1);
  nine[0] = static_cast<char>(0x99);
  // The added zero byte is a complete MessagePack integer 0, which together with the header 0x9b
  // makes a valid array of 11 values.
  std::string eleven = packed + std::string(1, '\0');
  eleven[0] = static_cast<char>(0x9b);
  auto short_row = serial::from_msgpack<Info>(nine);
  ASSERT_FALSE(short_row);
  // A short row and a long row are reported with different texts: the short one names the length
  // it found, the long one only the length it expected.
  EXPECT_NE(short_row.error().text().find("invalid length 9, expected struct UniswapV3PoolInfo with 10 elements"),
            std::string::npos)
      << short_row.error().text();
  auto long_row = serial::from_msgpack<Info>(eleven);
  ASSERT_FALSE(long_row);
  EXPECT_NE(long_row.error().text().find("array had incorrect length, expected 10"), std::string::npos)
      << long_row.error().text();
  // A map keyed by names (an encoder writing field names) reads as the array form.
  EXPECT_EQ(serial::from_msgpack<Info>(serial::to_msgpack(Info(want), false)).value(), want);
  // Zero is the lowest block number accepted, so it is checked next to the refused -5 to fix the
  // boundary from both sides.
  EXPECT_EQ(serial::from_json<Info>(with(R"("created_at_block":12370624)", R"("created_at_block":0)"))
                .value()->created_at_block,
            StoredBlockNumber(0));
  auto negative = serial::from_json<Info>(with(R"("created_at_block":12370624)", R"("created_at_block":-5)"));
  ASSERT_FALSE(negative);
  EXPECT_NE(negative.error().text().find("invalid value: integer `-5`, expected a block number of 0 or more"),
            std::string::npos)
      << negative.error().text();
  // A fee tier may be a bare JSON number as well as quoted text, whereas the boolean in the cases
  // above is refused.
  EXPECT_EQ(serial::from_json<Info>(with(R"("fee_tier":"0.3")", R"("fee_tier":1)")).value()->fee_tier,
            *parse_decimal_text("1"));
}

// MessagePack rows as other writers may have stored them: keyed by field
// index or by names held in bins, a creation block in any integer form, and
// the values a row or a field cannot be read from.
TEST(PoolInfoRow, MessagePackReadsEveryKeyFormAndNamesWhatItCannotRead) {
  const UniswapV3PoolInfo want{addr("0x1111111111111111111111111111111111111111"),
                               addr("0x2222222222222222222222222222222222222222"),
                               "WETH",
                               std::nullopt,
                               18,
                               6,
                               parse_rfc3339("2021-05-04T20:11:07Z").value(),
                               StoredBlockNumber(12370624),
                               *parse_decimal_text("0.3"),
                               60};
  // Listed in the same order as `fields` below, because the loop pairs name f with value f. A
  // field added to the row has to be put at the same index in both lists.
  const std::vector<std::string> names{"token0",          "token1",          "token0_symbol",        "token1_symbol",
                                       "token0_decimals", "token1_decimals", "created_at_timestamp", "created_at_block",
                                       "fee_tier",        "tick_spacing"};
  // Each field is packed on its own, in declaration order, so that whole rows can be put together
  // by hand with other keys or with one value exchanged. An index here is also the field's number
  // in the map keyed by index.
  const std::vector<std::string> fields{
      serial::to_msgpack(want.token0, true),          serial::to_msgpack(want.token1, true),
      serial::to_msgpack(want.token0_symbol, true),   serial::to_msgpack(want.token1_symbol, true),
      serial::to_msgpack(want.token0_decimals, true), serial::to_msgpack(want.token1_decimals, true),
      serial::to_msgpack(want.created_at_timestamp, true), serial::to_msgpack(want.created_at_block, true),
      serial::to_msgpack(want.fee_tier, true),        serial::to_msgpack(want.tick_spacing, true)};
  const auto u = [](std::string_view hex) { return test_support::unhex(hex); };
  // The row as an array, field i replaced by `value` when i < 10.
  const auto array_with = [&](std::size_t i, const std::string& value) {
    // 0x9a announces ten values. The replacement must be exactly one complete MessagePack value,
    // or all the fields after it would be read from the wrong place.
    std::string out = u("9a");
    for (std::size_t f = 0; f < fields.size(); ++f) out += f == i ? value : fields[f];
    return out;
  };
  // Map headers are 0x80 plus the number of pairs: 0x8b for the ten fields and one unknown key,
  // 0x8a for the ten fields alone.
  std::string by_index = u("8b");
  std::string by_bin_name = u("8a");
  for (std::size_t f = 0; f < fields.size(); ++f) {
    // An index below 128 is its own one-byte MessagePack integer, so the byte f serves as the key
    // unchanged.
    by_index += std::string(1, static_cast<char>(f)) + fields[f];
    // 0xc4 starts a bin with a one-byte length. The names have at most 20 characters, so that byte
    // is enough: token0 becomes c4, 06 and the six letters.
    by_bin_name += u("c4") + std::string(1, static_cast<char>(names[f].size())) + names[f] + fields[f];
  }
  // ccc8 is the integer 200 as a uint 8, and 92019102 is the nested array [1, [2]]. The reader has
  // to step over all of it, not just over one byte.
  by_index += u("ccc8") + u("92019102");  // key 200 matches no field: skipped with its nested value
  UniswapV3PoolInfo block0 = want, block300 = want;
  block0.created_at_block = StoredBlockNumber(0);
  block300.created_at_block = StoredBlockNumber(300);
  // The replaced values in hex: d0fb is int 8 with -5, d000 int 8 with 0, cd012c uint 16 with
  // 0x012c = 300, cb followed by eight bytes the double 1.5, and a131 the text "1". Index 7 is
  // created_at_block and index 0 is token0. c413 opens a bin of 0x13 = 19 bytes, one fewer than an
  // address needs.
  struct Case {
    std::string name;
    std::string packed;
    Info want;
    std::string error;  // empty: reads as `want`
  } cases[] = {
      {"keyed by field index", by_index, want, ""},
      {"keyed by names held in bins", by_bin_name, want, ""},
      {"block as int 8 of -5 is refused", array_with(7, u("d0fb")), std::nullopt,
       "invalid value: integer `-5`, expected a block number of 0 or more"},
      {"block as int 8 of 0", array_with(7, u("d000")), block0, ""},
      {"block as uint 16 of 300", array_with(7, u("cd012c")), block300, ""},
      {"block as a float", array_with(7, u("cb3ff8000000000000")), std::nullopt,
       "invalid type: floating point `1.5`, expected a block number of 0 or more"},
      {"block as text", array_with(7, u("a131")), std::nullopt, "text of 1 byte where an integer is read"},
      {"token0 as a bin of 19 bytes", array_with(0, u("c413") + std::string(19, '\x11')), std::nullopt,
       "could not convert slice to array"},
      {"an empty bin for the row", u("c400"), std::nullopt,
       "invalid length 0, expected struct UniswapV3PoolInfo with 10 elements"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_msgpack<Info>(c.packed);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      // Compared with the case's own row, because the block cases differ from the common one in
      // created_at_block.
      EXPECT_EQ(r.value(), c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
  // Any other bin for the row is read as a row of bytes: its first byte is no address.
  auto bin = serial::from_msgpack<Info>(u("c40111"));
  // c40111 is a bin of one byte, 0x11 = 17. That byte is taken as the value of token0, so the
  // error is about an address and not about the row's length, unlike the empty bin above.
  ASSERT_FALSE(bin);
  EXPECT_EQ(bin.error().text(),
            "invalid type: integer `17`, expected 20 bytes, represented as a hex string of length 40, an array of u8, "
            "or raw bytes");
}

TEST(PoolInfoSql, TemplateIsTheAnalyticalTextOfSixHundredSeventyEightBytes) {
  // An exact size catches changes in white space that the checks of the beginning and the end
  // would let through.
  EXPECT_EQ(kPoolInfoStarrocksTemplate.size(), 678u);
  // The empty text stands for "no statement for PostgreSQL"; a configuration with only that
  // database is refused for it in a later test.
  EXPECT_TRUE(pool_info_sql_dataset().templates.postgres.empty());
  EXPECT_EQ(pool_info_sql_dataset().templates.starrocks, kPoolInfoStarrocksTemplate);
  // The template starts with a comment line of the template language. It does not reach the
  // database, which is why the next test removes it from its expected text.
  EXPECT_TRUE(kPoolInfoStarrocksTemplate.starts_with("{# related to PoolCreated event #}\nselect unhex("));
  EXPECT_TRUE(kPoolInfoStarrocksTemplate.ends_with("WHERE pool = lower('0x{{ contract_address }}')\n    LIMIT 1\n"));
}

// The first member is the PostgreSQL connection and the second the analytical one, so leaving the
// first empty steers queries to MariaDB.
DirectConnectionDescriptor mariadb_only(std::uint16_t port) { return {std::nullopt, test::mariadb(port)}; }

// Compares the logged request with a rendering done by hand, so the test does not lean on the
// template engine it checks.
TEST(PoolInfoSql, SendsTheRenderedTextWithLowerCaseDigitsAndTheProfilingLine) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  auto set = connect_analytical_database(mariadb_only(port));
  ASSERT_TRUE(set) << set.error().message();
  std::string rendered(kPoolInfoStarrocksTemplate);
  // Erases up to the first line break but keeps the break itself: the template comment renders to
  // nothing, while the end of its line stays in the text.
  rendered.erase(0, rendered.find('\n'));
  // 22 is the length of the placeholder, two pairs of braces, two spaces and the 16 letters of
  // contract_address. The digits go in without 0x because the template already has it before the
  // placeholder.
  rendered.replace(rendered.find("{{ contract_address }}"), 22, "ab000000000000000000000000000000000000ab");
  // Runs one query and returns the target and text of the first line logged. The query's result is
  // dropped on purpose, since only the text sent matters here. Without any log line it returns an
  // empty text, so the expectations fail instead of reading the front of an empty vector.
  const auto sent = [&](bool profiling) {
    test_support::LogRecorder log;
    // The connection set is shared by all the calls, so the switch is set anew each time and does
    // not carry over from the call before.
    set.value().profiling = profiling;
    (void)query_pool_info(set.value(), addr("0xAB000000000000000000000000000000000000AB"));
    return log.lines.empty() ? std::string() : log.lines.front().target + " " + log.lines.front().text;
  };
  const std::string target = "vovidere_ze::uniswap_v3::uniswap_v3_pool_info ";
  // `rendered` begins with the line break left by the template comment, so a blank line follows
  // "request =" when profiling is off.
  EXPECT_NE(sent(false).find("uniswap_v3_pool_info request =\n" + rendered + "\n"), std::string::npos) << sent(false);
  EXPECT_TRUE(sent(false).starts_with(target)) << sent(false);
  // With profiling on, the SET statement comes before the query in the same request, ahead of that
  // line break.
  EXPECT_NE(sent(true).find("uniswap_v3_pool_info request =\nSET enable_profile = true;\n" + rendered + "\n"),
            std::string::npos)
      << sent(true);
}

TEST(PoolInfoSql, MapsFixtureRowsAndRefusesWhatAU8OrARequiredColumnCannotHold) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const auto t = [](std::string_view s) { return parse_rfc3339(s).value(); };
  // Expected fee tiers are written with 13 decimals, nine from the cast and four added by the
  // division, as in 0.3000000000000.
  const auto dec = [](std::string_view s) { return *parse_decimal_text(s); };
  const Address a1 = addr("0x1111111111111111111111111111111111111111");
  const Address a2 = addr("0x2222222222222222222222222222222222222222");
  const Address a3 = addr("0x3333333333333333333333333333333333333333");
  // An empty `error` means that the query succeeds. `want` may still be empty then: an unknown
  // pool is a successful answer without a row, not a failure.
  struct Case {
    std::string name;
    Address pool;
    Info want;
    std::string error;
  } cases[] = {
      // The database divides with four more digits of scale than the cast's nine.
      {"normal pool", pool(0xab),
       UniswapV3PoolInfo{a1, a2, "WETH", "USDC", 18, 6, t("2021-05-04T20:11:07Z"), StoredBlockNumber(12370624),
                         dec("0.3000000000000"), 60},
       ""},
      {"tokens missing from the token table", pool(0x02),
       UniswapV3PoolInfo{addr("0x7777777777777777777777777777777777777777"),
                         addr("0x8888888888888888888888888888888888888888"), std::nullopt, std::nullopt, 18, 18,
                         t("2021-05-05T00:00:00Z"), StoredBlockNumber(12370700), dec("1.0000000000000"), 200},
       ""},
      {"19-byte token gains a leading zero byte; NULL decimals read as 18", pool(0x03),
       UniswapV3PoolInfo{addr("0x0033333333333333333333333333333333333333"), a3, std::nullopt, "NODEC", 18, 18,
                         t("2021-05-06T00:00:00Z"), StoredBlockNumber(12370800), dec("0.0500000000000"), 10},
       ""},
      {"symbol holding a quote", pool(0x04),
       UniswapV3PoolInfo{addr("0x6666666666666666666666666666666666666666"), a3, "it's", "NODEC", 8, 18,
                         t("2021-05-06T00:00:00Z"), StoredBlockNumber(12370801), dec("0.0100000000000"), 1},
       ""},
      {"21-byte token", pool(0x05), std::nullopt,
       "error occurred while decoding column 1 (`token1`): input string has an invalid number of bytes"},
      {"decimals 256", pool(0x06), std::nullopt, "error occurred while decoding column 4 (`IFNULL(t0.decimals, 18)`): integer 256 out of range for u8"},
      {"decimals -1", pool(0x07), std::nullopt, "error occurred while decoding column 5 (`IFNULL(t1.decimals, 18)`): integer -1 out of range for u8"},
      {"NULL tick spacing", pool(0x08), std::nullopt,
       "error occurred while decoding column 9 (`tick_spacing`): unexpected null; try decoding as an `Option`"},
      {"NULL token", pool(0x09), std::nullopt,
       "error occurred while decoding column 0 (`token0`): unexpected null; try decoding as an `Option`"},
      {"creation block below zero", pool(0x0a), std::nullopt,
       "error occurred while decoding column 7 (`created_at_block`): out of range integral type conversion attempted"},
      {"unknown pool", pool(0x7f), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = query_pool_info(mariadb_only(port), c.pool);
    // The branch goes by the error text and not by `want`, because the failing cases and the
    // unknown pool both have an empty `want`.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      // The whole message is compared, so the position and name of the column belong to what is
      // tested. Reordering the SELECT list, or giving the IFNULL columns an alias, changes these
      // texts.
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value(), c.want) << c.name;
  }
}

TEST(PoolInfoSql, APostgresOnlyConfigurationHasNoTemplate) {
  DVA_REQUIRE_SERVER(port, "DVA_POSTGRES_PORT");
  // The server is reachable, but the data set's PostgreSQL template is empty and the analytical
  // connection is absent, so no pair of driver and template is left.
  auto r = query_pool_info(DirectConnectionDescriptor{test::postgres(port), std::nullopt}, pool(0xab));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No matching DB driver for available SQL templates");
}

// Runs Cache, Read and Verify in turn for both file formats, and for a pool that exists as well as
// one that does not. Counting the calls of the fetch function shows which actions go to the
// database.
TEST(PoolInfoCachedCall, CachesRowsAndAbsentPoolsReadsThemWithoutQueryingAndVerifiesWithoutAMismatch) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directories.
  const fs::path dir = fs::temp_directory_path() / ("dva_pool_info_" + std::to_string(::getpid()));
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    // 0xab has a row in the fixture and 0x7f has none. Absence has to be cached as an answer too,
    // or each read of such a pool would query again.
    for (Address contract : {pool(0xab), pool(0x7f)}) {
      // Each combination starts from an empty directory, so no file from the round before can
      // answer the call or be taken for a mismatch.
      fs::remove_all(dir);
      fs::create_directories(dir);
      CacheLoggerSettings s;
      s.cache_dir = dir.string();
      s.cache_format = format;
      // The call log lies in the cache directory itself, so the scan below looks for ".mismatch_"
      // in the names and does not count files.
      s.log_file = (dir / "calls.log").string();
      const PoolInfoDataSet::Args args{Asset{contract}};
      int queries = 0;
      // Stands in for the data set's own fetch, with a counter in front. It is handed to all three
      // calls, so `queries` adds up across them.
      const auto fetch = [&]() {
        ++queries;
        return query_pool_info(mariadb_only(port), contract);
      };
      s.cache_action = CacheAction::Cache;
      auto first = cached_data_set_call<PoolInfoDataSet>(s, args, fetch);
      ASSERT_TRUE(first) << first.error().message();
      s.cache_action = CacheAction::Read;
      auto second = cached_data_set_call<PoolInfoDataSet>(s, args, fetch);
      ASSERT_TRUE(second) << second.error().message();
      // Still one query after two calls: Cache made it, and Read was answered from the file.
      EXPECT_EQ(queries, 1);
      EXPECT_EQ(second.value(), first.value());
      // Equality of the two answers alone would also hold if both were empty, so the presence of
      // the row is tied to the pool that has one.
      EXPECT_EQ(first.value().has_value(), contract == pool(0xab));
      // The pool's row holds no clock of the database's, so Verify asks
      // again and finds the same row (or absence): no mismatch file.
      s.cache_action = CacheAction::Verify;
      auto third = cached_data_set_call<PoolInfoDataSet>(s, args, fetch);
      ASSERT_TRUE(third) << third.error().message();
      // Verify adds the second query, which shows that it really asked again instead of returning
      // the stored row.
      EXPECT_EQ(queries, 2);
      EXPECT_EQ(third.value(), first.value());
      for (const auto& f : fs::directory_iterator(dir)) {
        EXPECT_EQ(f.path().filename().string().find(".mismatch_"), std::string::npos) << f.path();
      }
      // The file name is derived from the data set's name and the text of its arguments. The test
      // builds it in the same way, so a change in the argument text breaks the lookup of files
      // already stored.
      const std::string file = test_support::read_file(
          dir / cache_file_name("uniswap_v3_pool_info", "contract = " + Asset{contract}.debug()));
      // The file's first line is the readable call, with the address in lower case; the stored
      // value follows after the line break in either format.
      EXPECT_TRUE(file.starts_with("uniswap_v3_pool_info(contract = Asset { address: " + contract.lower_text() + " })\n"))
          << file;
      if (!first.value()) {
        // An absent pool is stored as the word null in JSON and as the single nil byte 0xc0 in
        // MessagePack, in both cases directly after the header line.
        const std::string tail = format == CacheFormat::JSON ? "\nnull" : std::string("\n\xc0", 2);
        EXPECT_TRUE(file.ends_with(tail)) << test_support::hex(file);
      }
    }
  }
  fs::remove_all(dir);
}

// The service's answer holds no clock of its own, so a Verify asks again and
// finds the same pool (or the same absence): no mismatch files are written.
TEST(PoolInfoCachedCall, OnTheServiceRoadCachesReadsAndVerifiesWithoutAMismatch) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // The scripted server speaks HTTPS with a certificate of its own authority, so the client must
  // be pointed to that authority's file before the first request.
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  // The service's spelling of the fields is camelCase, unlike the stored rows. token1Symbol is
  // left out and has to read as absent.
  const std::string row = R"({"token0":"0x1111111111111111111111111111111111111111",)"
                          R"("token1":"0x2222222222222222222222222222222222222222","token0Symbol":"WETH",)"
                          R"("token0Decimals":18,"token1Decimals":6,"createdAtTimestamp":"2021-05-04T20:11:07Z",)"
                          R"("createdAtBlock":12370624,"feeTier":"0.3","tickSpacing":60})";
  struct Case {
    std::string id, body;
    bool pool;
  } cases[] = {{"pool-info-verify-pool", R"({"data":{"uniswapV3PoolInfo":)" + row + "}}", true},
               {"pool-info-verify-null", R"({"data":{"uniswapV3PoolInfo":null}})", false}};
  const fs::path dir = fs::temp_directory_path() / ("dva_pool_info_gql_" + std::to_string(::getpid()));
  for (CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    for (const auto& c : cases) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      // Both formats use the same two ids, and the request count below is expected to be 2 in each
      // round, so the id starts afresh before it is scripted.
      server.forget(c.id);
      // One answer is scripted although Cache and Verify both ask, so it has to serve both
      // requests.
      server.script("/t/" + c.id, {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, c.body}});
      DataProviderContext ctx;
      EndpointDescriptor e;
      e.url = server.https_url("/t/" + c.id);
      // An endpoint as descriptor sends the call to the service; no database connection is given
      // at all.
      ctx.descriptor = e;
      ctx.settings.cache_dir = dir.string();
      ctx.settings.cache_format = format;
      std::vector<Info> got;
      // The order matters: Read needs the file that Cache wrote, and Verify compares a new answer
      // with that same file.
      for (CacheAction action : {CacheAction::Cache, CacheAction::Read, CacheAction::Verify}) {
        ctx.settings.cache_action = action;
        auto r = cached_pool_info(ctx, pool(0xab));
        ASSERT_TRUE(r) << c.id << ": " << r.error().message();
        got.push_back(r.value());
      }
      // Fixes whether a pool is expected at all, so that three empty answers cannot pass as equal
      // for the case that has one.
      EXPECT_EQ(got[0].has_value(), c.pool) << c.id;
      EXPECT_EQ(got[1], got[0]) << c.id;
      EXPECT_EQ(got[2], got[0]) << c.id;
      EXPECT_EQ(server.requests(c.id).size(), 2u) << c.id;  // Read asks nothing
      for (const auto& f : fs::directory_iterator(dir)) {
        EXPECT_EQ(f.path().filename().string().find(".mismatch_"), std::string::npos) << c.id << ": " << f.path();
      }
    }
  }
  fs::remove_all(dir);
}

TEST(PoolInfoGraphql, ConvertsTheServicesRowInOrderWithTheFirstFaultReported) {
  using Gql = graphql::uniswap_v3_pool_info::GQlUniswapV3PoolInfo;
  // Shared by all the cases. The upper-case digits of token0 and the offset of the time test
  // normalising, and the fee tier has leading zeros after the point to test its scale.
  const Gql base{"0x" + std::string(40, 'A'),
                 "0x2222222222222222222222222222222222222222",
                 "WETH",
                 std::nullopt,
                 18,
                 6,
                 parse_rfc3339("2021-05-04T23:10:00+02:00").value(),
                 12370624,
                 "0.0005",
                 60};
  // Each row is built by a lambda called on the spot, which copies the base and changes one field.
  // "bad token before bad block" changes two, and the token's error is expected because tokens are
  // converted first. For 39 letters a followed by g, position 39 counts from zero after the 0x.
  struct Case {
    std::string name;
    Gql row;
    std::string error;
  } cases[] = {
      {"upper-case digits", base, ""},
      {"block 0", [&] { Gql g = base; g.createdAtBlock = 0; return g; }(), ""},
      {"0X prefix", [&] { Gql g = base; g.token0 = "0X" + std::string(40, 'a'); return g; }(),
       "input string has an invalid prefix"},
      {"38 digits", [&] { Gql g = base; g.token1 = "0x" + std::string(38, 'a'); return g; }(),
       "input string has an invalid number of bytes"},
      {"a letter g", [&] { Gql g = base; g.token1 = "0x" + std::string(39, 'a') + "g"; return g; }(),
       "Invalid byte g at position 39"},
      {"negative block", [&] { Gql g = base; g.createdAtBlock = -1; return g; }(),
       "field `createdAtBlock`: -1 is below 0 (out of range integral type conversion attempted)"},
      {"bad token before bad block", [&] { Gql g = base; g.token1 = "x"; g.createdAtBlock = -1; return g; }(),
       "input string has an invalid prefix"},
      {"empty fee tier", [&] { Gql g = base; g.feeTier = ""; return g; }(),
       "Failed to parse empty string (field `feeTier`)"},
      {"fee tier not a number", [&] { Gql g = base; g.feeTier = "0.3%"; return g; }(),
       "invalid digit found in string (field `feeTier`)"},
      {"fee tier beyond the scale", [&] { Gql g = base; g.feeTier = "1e99999999999999999999"; return g; }(),
       "Exponent overflow when parsing '1e99999999999999999999' (field `feeTier`)"},
  };
  for (const auto& c : cases) {
    auto r = pool_info_from_gql(c.row);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      // Whole texts are compared, so a case also fixes which field is named, where the message
      // names one.
      EXPECT_EQ(test::with_member(r.error()), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    // The cases that get this far differ only in their block, so the remaining expectations are
    // the same for all of them.
    EXPECT_EQ(r.value().token0, addr("0x" + std::string(40, 'a'))) << c.name;
    // 23:10:00 at +02:00 is 21:10:00 in UTC.
    EXPECT_EQ(r.value().created_at_timestamp, parse_rfc3339("2021-05-04T21:10:00Z").value()) << c.name;
    // The service's block number is signed and the stored one is not. The cast loses nothing here,
    // because the rows that reach it hold 12370624 or 0.
    EXPECT_EQ(r.value().created_at_block, StoredBlockNumber(static_cast<std::uint64_t>(c.row.createdAtBlock)));
    // 0.0005 is held as the digits 5 with scale 4, that is 5 divided by 10 to the fourth.
    EXPECT_EQ(r.value().fee_tier, (BigDecimal{false, BigUint(5u), 4})) << c.name;  // no scaling, scale 4
    EXPECT_FALSE(r.value().token1_symbol.has_value());
  }
}

TEST(PoolInfoGraphql, AsksTheServiceOnceAndReadsANullOrEmptyAnswerAsNoPool) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  // The member `extra` is unknown to the client and has to be ignored, so that the service can add
  // fields without breaking it.
  const std::string row = R"({"token0":"0x1111111111111111111111111111111111111111",)"
                          R"("token1":"0x2222222222222222222222222222222222222222","token0Symbol":"WETH",)"
                          R"("token0Decimals":18,"token1Decimals":6,"createdAtTimestamp":"2021-05-04T20:11:07Z",)"
                          R"("createdAtBlock":12370624,"feeTier":"0.3","tickSpacing":60,"extra":1})";
  // `error` is the beginning of the expected message. A list under `errors` fails the call even
  // when it is empty and data is present, and `data` being null is an error, whereas an empty
  // `data` object means no pool.
  struct Case {
    std::string name, body;
    bool pool;
    std::string error;
  } cases[] = {
      {"a pool", R"({"data":{"uniswapV3PoolInfo":)" + row + "}}", true, ""},
      {"null", R"({"data":{"uniswapV3PoolInfo":null}})", false, ""},
      {"empty data", R"({"data":{}})", false, ""},
      {"errors even with data", R"({"errors":[],"data":{"uniswapV3PoolInfo":)" + row + "}}", false,
       "GraphQL errors returned"},
      {"no data", R"({"data":null})", false, "Query failed: missing data\nRaw response: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    // An id and path of its own for each case keeps the request counts apart.
    const std::string id = "pool-info-" + std::to_string(n++);
    server.forget(id);
    server.script("/t/" + id, {test::ScriptedAnswer{200, {{"content-type", "application/json"}}, c.body}});
    EndpointDescriptor e;
    e.url = server.https_url("/t/" + id);
    // A proxy configuration never reaches a database, whatever the address.
    auto r = fetch<PoolInfoDataSet>(ConnectionDescriptor(e), {Asset{addr("0x1F98" + std::string(36, 'A'))}});
    const auto seen = server.requests(id);
    // Exactly one request is expected in the failing cases as well, so an error answer must not be
    // followed by a retry.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    // The body is put together by hand and compared byte for byte, which fixes the order of the
    // members as well as the missing white space. The query document has to go through JSON
    // escaping, since it becomes a string inside the body.
    std::string expected = "{\"query\":";
    serial::append_json_string(expected, graphql::uniswap_v3_pool_info::Query::document());
    // The address was passed as 0x1F98 and 36 letters A, and has to arrive in lower case.
    expected += ",\"variables\":{\"contract\":\"0x1f98" + std::string(36, 'a') + "\"}}";
    EXPECT_EQ(seen[0].body, expected) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      // Only the beginning is compared, because the message for missing data goes on with the raw
      // response.
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain_text();
    // A null pool and an empty data object both come back as success without a value, so a caller
    // can tell "no such pool" from a failed request.
    EXPECT_EQ(r.value().has_value(), c.pool) << c.name;
    if (c.pool) {
      EXPECT_EQ(r.value()->fee_tier, *parse_decimal_text("0.3"));
      EXPECT_FALSE(r.value()->token1_symbol.has_value());
    }
  }
}

}  // namespace pool_info_test
}  // namespace dva::vediduzo
