// The blocks-from-interval data set: stored rows against Python's msgpack
// and json, the argument and query texts, the rows of MariaDB's block table
// (fixture ethereum_blocks) and of the scripted GraphQL service, and the
// engine's source sharing cache files with the Python-side calls.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "clock/time_builder.hpp"
#include "graphql/graphql_server.hpp"
#include "json_row_spoiling.hpp"
#include "log_recorder.hpp"
#include "msgpack_road_support.hpp"
#include "python_value_cases.hpp"
#include "serial/serial.hpp"
#include "servers.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/blocks.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/datasets/token_info.hpp"
#include "vediduzo/engine_source.hpp"
#include "vediduzo/graphql/queries/blocks_from_interval.hpp"
#include "uniswap_v3/pool_data_source.hpp"
#include "wallet/token_metadata.hpp"

// The general reader's road for block rows: the same description without
// the plain reader.
namespace dva::vediduzo::general_road {
// Holds the same two fields as BlockInfo in a type of its own, so the two lists can't be compared
// whole and the tests below compare them field by field. A field added to BlockInfo has to be
// added here and in describe() at the end of the file, or the two roads stop being comparable.
struct GeneralBlock {
  std::uint64_t number = 0;
  UtcTime timestamp;
};
}  // namespace dva::vediduzo::general_road
// Stands at global scope and ahead of the tests, because the codec for GeneralBlock has to be
// declared before a template first uses it. Its describe() is defined at the end of the file.
DVA_SERIAL_RECORD(dva::vediduzo::general_road::GeneralBlock);

namespace dva::vediduzo {
namespace blocks_test {

namespace fs = std::filesystem;
using Blocks = std::vector<BlockInfo>;
using Args = BlocksFromIntervalDataSet::Args;
using clock::Blockchain;

// For literals known to parse: the result is unwrapped with no check, so a mistyped time shows up
// here and not as a failed expectation.
UtcTime t(std::string_view text) { return parse_rfc3339(text).value(); }
BlockNumberOrTimestamp block(std::uint64_t n) { return BlockNumberOrTimestamp::block(n); }
BlockNumberOrTimestamp at(std::string_view text) { return BlockNumberOrTimestamp::timestamp(t(text)); }
// The fixture's time of block n (99 to 200).
UtcTime fixture_time(std::uint64_t n) {
  // Block 99 is at 11:00:00 and each later block adds 12 seconds. Block 150 carries half a second
  // more: 51 * 12 = 612 seconds gives 11:10:12, plus 0.5. The rule ends at block 200: the SQL
  // cases below have block 300 at 12:00:00, where this sum would give 11:40:12.
  return UtcTime::from_unix_nanos(t("2023-04-13T11:00:00Z").unix_nanos().value() +
                                  static_cast<std::int64_t>(n - 99) * 12'000'000'000 + (n == 150 ? 500'000'000 : 0));
}

// Builds the arguments of a call on Ethereum, in the order begin, end, limit, offset. An argument
// left out stays nullopt, which the call text shows as None and the GraphQL variables as null, so
// it differs from a limit or offset of 0.
Args span(std::optional<BlockNumberOrTimestamp> begin = std::nullopt,
          std::optional<BlockNumberOrTimestamp> end = std::nullopt, std::optional<std::uint32_t> limit = std::nullopt,
          std::optional<std::uint32_t> offset = std::nullopt) {
  return Args{Blockchain::Ethereum, std::move(begin), std::move(end), limit, offset};
}

TEST(BlockRows, StoredFormsMatchPythonsMsgpackAndJsonByteForByte) {
  const auto cases = test::python_value_cases("blocks");
  // With no cases the loop would pass without checking anything, so an empty list counts as a
  // failure.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    // Each case holds one list in both of Python's forms. Both are read, the two results must
    // agree, and then each form is written from the blocks read out of the other, so a fault in a
    // reader can't be hidden by the matching writer.
    auto from_packed = serial::from_msgpack<Blocks>(c.packed);
    ASSERT_TRUE(from_packed) << from_packed.error().text() << "\n" << c.json;
    auto from_json = serial::from_json<Blocks>(c.json);
    ASSERT_TRUE(from_json) << from_json.error().text() << "\n" << c.json;
    EXPECT_EQ(from_packed.value(), from_json.value()) << c.json;
    // The second argument true asks for rows as arrays, without field names. Comparing hex instead
    // of raw bytes keeps a failure message readable.
    EXPECT_EQ(test_support::hex(serial::to_msgpack(from_json.value(), true)), test_support::hex(c.packed)) << c.json;
    EXPECT_EQ(serial::to_json_text(from_packed.value(), serial::Layout::Pretty), c.json);
  }
  const Blocks anchor{{17000000, t("2023-04-13T11:54:23Z")}};
  // Worked bytes: 91 is a list of one row, 92 a row of two elements, ce 01036640 the number
  // 17000000 as a 32-bit integer, and b4 the header of a 20-byte text, which is the time.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(anchor, true)),
            "9192ce01036640b4" + test_support::hex(std::string_view("2023-04-13T11:54:23Z")));
}

// Rows written by Python's msgpack as maps (in either key order) read from
// the bytes, as the rows of Python's json text read, and are written back
// as the cache's arrays.
TEST(BlockRows, MapRowsOfPythonsMsgpackReadFromTheBytesAsItsJsonRows) {
  const auto cases = test::python_value_cases("block maps");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    // The direct reader gives nullopt when it leaves bytes to the value tree, so a value here
    // proves the map rows were read without that fallback. The cache's own entry point is then
    // checked on the same bytes further down.
    const std::optional<Blocks> direct = serial::from_msgpack_direct<Blocks>(c.packed);
    ASSERT_TRUE(direct) << c.json;
    auto from_json = serial::from_json<Blocks>(c.json);
    ASSERT_TRUE(from_json) << from_json.error().text() << "\n" << c.json;
    EXPECT_EQ(*direct, from_json.value()) << c.json;
    auto from_cache = decode_cached_data<Blocks>(CacheFormat::MessagePack, c.packed);
    ASSERT_TRUE(from_cache) << from_cache.error().text();
    EXPECT_EQ(from_cache.value(), from_json.value()) << c.json;
    EXPECT_EQ(serial::to_json_text(*direct, serial::Layout::Pretty), c.json);
    // Written with true, the map rows become array rows, and reading those must give the same
    // blocks again.
    EXPECT_EQ(serial::from_msgpack<Blocks>(serial::to_msgpack(*direct, true)).value(), *direct);
  }
}

TEST(BlockRows, ReadEitherShapeAndAnyOffsetButRefuseNegativeOrMisshapenRows) {
  struct Case {
    // One list of one row, except that each text is the whole JSON list and not the row alone.
    std::string json;
    // Part of the message expected on refusal. The last case is the exception to the empty rule:
    // its text is empty and it must still be refused.
    std::string error;  // empty: reads as block 7 at 10:00 UTC
  } cases[] = {
      {R"([{"timestamp":"2023-04-13T12:00:00+02:00","number":7}])", ""},
      {R"([{"number":7,"timestamp":"2023-04-13t10:00:00z","extra":[1]}])", ""},
      {R"([[7,"2023-04-13 10:00:00 UTC"]])", ""},
      {R"([{"number":-1,"timestamp":"2023-04-13T10:00:00Z"}])", "u64"},
      {R"([{"number":7}])", "missing field `timestamp`"},
      {R"([[7]])", "invalid length 1, expected struct BlockInfo with 2 elements"},
      {R"([[7,"2023-04-13T10:00:00Z",1]])", "2"},
      {R"([{"number":7,"timestamp":"13/04/2023"}])", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto r = serial::from_json<Blocks>(c.json);
    // The index test singles out the last case, whose time can't be parsed. It expects a refusal
    // but names no message, so finding the empty text in the message succeeds for whatever wording
    // comes back. New cases belong before it, or this condition picks the wrong one.
    if (c.error.empty() && i + 1 < std::size(cases)) {
      ASSERT_TRUE(r) << c.json << ": " << r.error().text();
      // Each accepted form comes down to one instant: 12:00:00+02:00, the lower-case t and z, and
      // the form with a space and UTC are all 10:00:00Z. Writing the block back gives the one
      // normal text, without the extra field.
      EXPECT_EQ(r.value(), (Blocks{{7, t("2023-04-13T10:00:00Z")}})) << c.json;
      EXPECT_EQ(serial::to_json_text(r.value()), R"([{"number":7,"timestamp":"2023-04-13T10:00:00Z"}])");
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.json << ": " << r.error().text();
    }
  }
  // A MessagePack map keyed by names or by positions reads as the array form.
  for (const char* hex : {"9182a66e756d62657207a974696d657374616d70b4323032332d30342d31335431303a30303a30305a",
                          "918201b4323032332d30342d31335431303a30303a30305a0007"}) {
    // The first text is a map keyed by "number" and "timestamp". The second is keyed by position
    // and in reverse: 01 leads to the time and 00 to the number 7, so the value has to follow the
    // key and not the order of arrival.
    auto r = serial::from_msgpack<Blocks>(test_support::unhex(hex));
    ASSERT_TRUE(r) << hex << ": " << r.error().text();
    EXPECT_EQ(r.value(), (Blocks{{7, t("2023-04-13T10:00:00Z")}}));
  }
}

// A JSON row of the writer's plain form is read straight from the text;
// every other row is left to the general reader: each row read both ways
// gives the same block or the same message, in a list alone and after a
// plain row.
TEST(BlockRows, PlainJsonRowsReadAsTheGeneralReaderReadsThem) {
  struct Case {
    std::string row;
    // Tells whether the plain reader takes the row by itself, not whether the row is valid. A row
    // with an extra field, or one written as an array, is false here and still reads through the
    // general reader. A row marked false only has to come out the same on both roads.
    bool plain;
  } cases[] = {
      {R"({"number": 17000000, "timestamp": "2023-04-13T11:54:23Z"})", true},
      {"\n  {\n    \"timestamp\": \"2023-04-13T13:54:23+02:00\",\n    \"number\": 0\n  }\n", true},
      {R"({"number":18446744073709551615,"timestamp":"2023-04-13 10:00:00 UTC"})", true},
      {R"({"number":7,"timestamp":"13/04/2023"})", false},
      {R"({"number":7,"timestamp":"2023-04-13T10:00:00Z","extra":[1]})", false},
      {R"({"number":7,"number":8,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":7})", false},
      {R"({"number":-1,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":18446744073709551616,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":07,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":7.0,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":"7","timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":7,"timestamp":"\u0032023-04-13T10:00:00Z"})", false},
      {R"({"number":7,"timestamp":1681380000})", false},
      {R"({"number":7 "timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":7,"timestamp":"2023-04-13T10:00:00Z",})", false},
      {R"({"number":7,"timestamp":"2023-04-13T10:00:00Z")", false},
      {R"([7,"2023-04-13T10:00:00Z"])", false},
      {"{}", false},
      {R"({"number":-0,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":7,"timestamp":"2023-04-13T10:00:00Z","number":7})", false},
      {"{\"number\":7,\"timestamp\":\"2023-04-13T10:00:00Z\x7f\"}", false},
      {"{\"number\":7,\"timestamp\":\"2023-04-13\tT10:00:00Z\"}", false},
      {"{\"number\":7,\"timestamp\":\"2023-04-13T10:00:00Z\"}", true},
      // Keys met where the writer puts them, or elsewhere, or almost.
      {R"({"number" :7, "timestamp"  :"2023-04-13T10:00:00Z"})", true},
      {R"({"timestamp":"2023-04-13T10:00:00Z","number":7})", true},
      {R"({"numberx":7,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"numbe":7,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"numberx:7,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"\u006eumber":7,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number":7,"timestamp":"2023-04-13T10:00:00Z","timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"timestamp":"2023-04-13T10:00:00Z","timestamp":"2023-04-13T10:00:00Z","number":7})", false},
      {R"({"number" 7,"timestamp":"2023-04-13T10:00:00Z"})", false},
      {R"({"number")", false},
  };
  const std::string plain_row = R"({"number":6,"timestamp":"2023-04-13T09:59:48Z"})";
  for (const Case& c : cases) {
    BlockInfo row;
    std::size_t at = 0;
    // Works on the bare row with a fresh position and block, so the result shows the plain
    // reader's own decision before any fallback.
    EXPECT_EQ(serial::Codec<BlockInfo>::read_json_plain(c.row, at, row), c.plain) << c.row;
    if (c.plain) {
      // After a row is taken, the position must stand just behind its closing brace and before any
      // white space that follows, since the list reader carries on from there to find a comma or
      // the closing bracket.
      EXPECT_EQ(at, c.row.find_last_of('}') + 1) << c.row;
    }
    // The third text puts the row in the middle, with white space around the first comma. It shows
    // that a row the plain reader leaves doesn't upset the rows on either side of it.
    for (const std::string& text : {"[" + c.row + "]", "[" + plain_row + ",\n" + c.row + "]",
                                    "[" + plain_row + "," + plain_row + " ,\n" + c.row + "," + plain_row + "]"}) {
      auto plain = decode_cached_data<Blocks>(CacheFormat::JSON, text);
      auto general = decode_cached_data<std::vector<general_road::GeneralBlock>>(CacheFormat::JSON, text);
      ASSERT_EQ(plain.ok(), general.ok()) << text;
      if (!general) {
        // Equal messages show that falling back loses nothing: the refusal reads as if the general
        // reader had met the text from its start.
        EXPECT_EQ(plain.error().text(), general.error().text()) << text;
        continue;
      }
      ASSERT_EQ(plain.value().size(), general.value().size());
      for (std::size_t i = 0; i < general.value().size(); ++i) {
        EXPECT_EQ(plain.value()[i].number, general.value()[i].number) << text;
        EXPECT_EQ(plain.value()[i].timestamp, general.value()[i].timestamp) << text;
      }
    }
  }
  BlockInfo row;
  std::size_t at = 0;
  // The second case has its keys in the other order and a +02:00 offset. 13:54:23+02:00 is
  // 11:54:23 UTC, which is 1681386863 seconds after the epoch. The index ties this check to that
  // case's place in the list.
  ASSERT_TRUE(serial::Codec<BlockInfo>::read_json_plain(cases[1].row, at, row));
  EXPECT_EQ(row, (BlockInfo{0, UtcTime::from_unix(1681386863, 0).value()}));
}

// The writer's block rows all read plainly; spoilt at random (or cut short
// anywhere), the array reads as the general reader reads it: the same
// blocks or the same message.
TEST(BlockRows, PlainJsonRowsSpoiltAtRandomReadAsTheGeneralReaderReadsThem) {
  // A fixed seed makes the run repeat. The same generator also feeds the spoiling, so one more or
  // one fewer draw in a round changes every round after it.
  std::mt19937_64 rng(53);
  // An ASSERT inside a lambda leaves only the lambda. A mismatch therefore ends this one
  // comparison, and the remaining texts are still tried.
  const auto compare = [](const std::string& text) {
    auto plain = decode_cached_data<Blocks>(CacheFormat::JSON, text);
    auto general = decode_cached_data<std::vector<general_road::GeneralBlock>>(CacheFormat::JSON, text);
    ASSERT_EQ(plain.ok(), general.ok()) << text;
    if (!general) {
      EXPECT_EQ(plain.error().text(), general.error().text()) << text;
      return;
    }
    ASSERT_EQ(plain.value().size(), general.value().size()) << text;
    for (std::size_t i = 0; i < general.value().size(); ++i) {
      EXPECT_EQ(plain.value()[i].number, general.value()[i].number) << text;
      EXPECT_EQ(plain.value()[i].timestamp, general.value()[i].timestamp) << text;
    }
  };
  for (int round = 0; round < 3000; ++round) {
    Blocks blocks(1 + rng() % 3);
    for (BlockInfo& b : blocks) {
      // The random shift spreads the numbers over all widths: a shift of 0 keeps 64 bits, a shift
      // of 63 leaves 0 or 1. Without it nearly every number would be close to the largest length.
      b.number = rng() >> (rng() % 64);
      // About one time in three gets a fraction of a second and the others none, so both ways of
      // writing a time come up.
      b.timestamp = UtcTime::from_unix(1'400'000'000 + static_cast<std::int64_t>(rng() % 400'000'000),
                                       static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() % 1'000'000'000 : 0))
                        .value();
    }
    std::string whole;
    encode_cached_data(whole, blocks, CacheFormat::JSON);
    // The cursor starts at the first byte. p.at is handed to the row reader by reference, so the
    // punctuation checks and the row reader move one shared position through the text.
    serial::PlainJson p{whole, 0};
    BlockInfo row;
    ASSERT_TRUE(p.punct('['));
    // A do loop is right because each list has at least one row (1 + rng() % 3). The untouched
    // text must read plainly to its end, or the spoilt texts would mostly exercise the fallback.
    do {
      ASSERT_TRUE(serial::Codec<BlockInfo>::read_json_plain(whole, p.at, row)) << whole.substr(p.at);
    } while (p.punct(','));
    ASSERT_TRUE(p.punct(']'));
    compare(test_support::spoil_json_rows(whole, rng));
    if (round == 0) {
      // Tries each prefix from one byte up to one byte short of the whole. One round is enough
      // here, as every prefix costs two full reads.
      for (std::size_t n = 1; n < whole.size(); ++n) compare(whole.substr(0, n));
    }
  }
}

// MessagePack bytes read as the module reads block rows and as the general
// reader does (GeneralBlock: the same description, its map rows read through
// the value tree alone): the same blocks, or the same message to the byte
// ("at byte N of the data section" and the row and field included). Gives
// whether the direct road took the bytes, having checked that it reads
// what the tree reads.
bool msgpack_block_rows_read_as_the_general_reader(const std::string& bytes) {
  auto module = decode_cached_data<Blocks>(CacheFormat::MessagePack, bytes);
  auto general = decode_cached_data<std::vector<general_road::GeneralBlock>>(CacheFormat::MessagePack, bytes);
  // The checks in this function are EXPECT, since a fatal assertion can't be used where a value is
  // returned. The code after a mismatch still runs, so the branches below test both results before
  // using them and the loop stops at the shorter list.
  EXPECT_EQ(module.ok(), general.ok()) << test_support::hex(bytes);
  if (module && general) {
    EXPECT_EQ(module.value().size(), general.value().size()) << test_support::hex(bytes);
    for (std::size_t i = 0; i < std::min(module.value().size(), general.value().size()); ++i) {
      EXPECT_EQ(module.value()[i].number, general.value()[i].number) << test_support::hex(bytes);
      EXPECT_EQ(module.value()[i].timestamp, general.value()[i].timestamp) << test_support::hex(bytes);
    }
  } else if (!module && !general) {
    EXPECT_EQ(module.error().text(), general.error().text()) << test_support::hex(bytes);
    // The path to the failing row and field is compared apart from the text, because a caller
    // builds its own message from it, as the cache file message at the end of the next test shows.
    EXPECT_EQ(module.error().path, general.error().path) << test_support::hex(bytes);
  }
  // A separate check from the ones above: it compares the direct reader with the value tree on the
  // same bytes and reports whether the direct reader took them. The callers hold that answer
  // against what they expect.
  return test_support::compare_msgpack_roads<Blocks>(bytes).direct;
}

// A row written as a map of its two fields (what a general writer makes of
// a row, in either order) is read straight from the bytes, as an array row
// is; every other map goes to the general reader, which reads or refuses it
// as it always has. Each row alone, after an array row and after a map row,
// and before one.
TEST(BlockRows, MessagePackMapRowsReadAsTheGeneralReaderReadsThem) {
  namespace mp = test_support::mp;
  // Packed, this is one header byte (b4) and 20 bytes of text. The case of a time as bytes drops
  // that header with substr(1) and puts c4 14 in its place, a byte string of length 20.
  const std::string time = mp::str("2023-04-13T10:00:00Z");
  // The keys ready packed, for rows whose map header is written by hand. Literals with a zero byte
  // in them are given an explicit length there, since a plain literal would end at its first zero.
  const std::string number = mp::str("number");
  const std::string timestamp = mp::str("timestamp");
  struct Case {
    std::string name;
    std::string row;
    // Whether the direct reader must take the row. False covers both refused rows and rows that
    // only the value tree reads, such as a map keyed by position. The cuts count bytes: the map
    // header and the key make 1 + 7 = 8, so substr(0, 8) ends just before the number, and
    // substr(0, 25) keeps 5 of the 20 bytes of the time.
    bool direct;
  } cases[] = {
      {"the writer's order", mp::map({{"number", mp::uint(7)}, {"timestamp", time}}), true},
      {"the other order", mp::map({{"timestamp", time}, {"number", mp::uint(7)}}), true},
      {"the largest number", mp::map({{"number", mp::uint(UINT64_MAX)}, {"timestamp", time}}), true},
      {"a number in a signed form", mp::map({{"number", mp::int64(7)}, {"timestamp", time}}), true},
      {"a time in another offset",
       mp::map({{"number", mp::uint(7)}, {"timestamp", mp::str("2023-04-13T12:00:00+02:00")}}), true},
      {"a key in a wide str form", "\x82\xd9\x06number" + mp::uint(7) + timestamp + time, true},
      // Refused by the general reader, or read by it in a form the
      // direct road leaves to it.
      {"a field missing", mp::map({{"number", mp::uint(7)}}), false},
      {"no field", "\x80", false},
      {"a field more", mp::map({{"number", mp::uint(7)}, {"timestamp", time}, {"extra", "\x91\x01"}}), false},
      {"an unknown field instead", mp::map({{"number", mp::uint(7)}, {"extra", time}}), false},
      {"a field twice", mp::map({{"number", mp::uint(7)}, {"number", mp::uint(8)}}), false},
      {"a field twice and the other", mp::map({{"number", mp::uint(7)}, {"timestamp", time}, {"number", mp::uint(8)}}),
       false},
      {"a 16-bit map header", std::string("\xde\x00\x02", 3) + number + mp::uint(7) + timestamp + time, false},
      {"a 32-bit map header", std::string("\xdf\x00\x00\x00\x02", 5) + number + mp::uint(7) + timestamp + time,
       false},
      {"a key in another case", mp::map({{"Number", mp::uint(7)}, {"timestamp", time}}), false},
      {"a key cut short", mp::map({{"numb", mp::uint(7)}, {"timestamp", time}}), false},
      {"a key run on", mp::map({{"number", mp::uint(7)}, {"timestamps", time}}), false},
      {"a key empty", mp::map({{"", mp::uint(7)}, {"timestamp", time}}), false},
      {"keys by position", std::string("\x82\x00", 2) + mp::uint(7) + "\x01" + time, false},
      {"a key as bytes", "\x82\xc4\x06number" + mp::uint(7) + timestamp + time, false},
      {"a key not UTF-8", "\x82\xa6numb\xff\xfe" + mp::uint(7) + timestamp + time, false},
      {"a key nil", "\x82\xc0" + mp::uint(7) + timestamp + time, false},
      {"a negative number", mp::map({{"number", mp::int64(-1)}, {"timestamp", time}}), false},
      {"a number as text", mp::map({{"number", mp::str("7")}, {"timestamp", time}}), false},
      {"a number as a float", mp::map({{"number", mp::f64(7.0)}, {"timestamp", time}}), false},
      {"a number nil", mp::map({{"number", mp::nil}, {"timestamp", time}}), false},
      {"a number true", mp::map({{"number", mp::yes}, {"timestamp", time}}), false},
      {"a time as an integer", mp::map({{"number", mp::uint(7)}, {"timestamp", mp::uint(1681380000)}}), false},
      {"a time as bytes", mp::map({{"number", mp::uint(7)}, {"timestamp", "\xc4\x14" + time.substr(1)}}), false},
      {"a time that is none", mp::map({{"number", mp::uint(7)}, {"timestamp", mp::str("13/04/2023")}}), false},
      {"a time not UTF-8", mp::map({{"number", mp::uint(7)}, {"timestamp", "\xa4\x32\x30\xff\x33"}}), false},
      {"a time nil", mp::map({{"number", mp::uint(7)}, {"timestamp", mp::nil}}), false},
      {"a number nested", mp::map({{"number", mp::map({{"number", mp::uint(7)}})}, {"timestamp", time}}), false},
      {"a time nested", mp::map({{"number", mp::uint(7)}, {"timestamp", "\x91" + time}}), false},
      {"a row inside a row", mp::map({{"number", mp::map({{"number", mp::uint(7)}, {"timestamp", time}})},
                                      {"timestamp", time}}),
       false},
      {"a map of one field more than the fields given", "\x83" + number + mp::uint(7) + timestamp + time, false},
      {"cut before the number", mp::map({{"number", mp::uint(7)}, {"timestamp", time}}).substr(0, 8), false},
      {"cut in the key", "\x82\xa6num", false},
      {"cut in the time", mp::map({{"number", mp::uint(7)}, {"timestamp", time}}).substr(0, 25), false},
      {"cut after the header", "\x82", false},
  };
  const std::string array_row = "\x92" + mp::uint(6) + mp::str("2023-04-13T09:59:48Z");
  const std::string map_row = mp::map({{"number", mp::uint(6)}, {"timestamp", mp::str("2023-04-13T09:59:48Z")}});
  const std::string after_row = mp::map({{"timestamp", mp::str("2023-04-13T10:00:12Z")}, {"number", mp::uint(8)}});
  for (const Case& c : cases) {
    // The leading byte is the header of the outer list and has to match the number of rows that
    // follow it: 91 for one, 92 for two, 93 for three.
    EXPECT_EQ(msgpack_block_rows_read_as_the_general_reader("\x91" + c.row), c.direct) << c.name;
    // One row that leaves the direct road takes the whole list with it, so the expected answer for
    // the list is that of the case row, whatever good rows stand around it.
    EXPECT_EQ(msgpack_block_rows_read_as_the_general_reader("\x92" + array_row + c.row), c.direct) << c.name;
    EXPECT_EQ(msgpack_block_rows_read_as_the_general_reader("\x92" + map_row + c.row), c.direct) << c.name;
    // With a row behind it, a row that ends too early takes the next row's bytes for its own.
    // After the lone header 82, for instance, the next row's map header arrives where a key is
    // due. The list must still be left to the general reader.
    EXPECT_EQ(msgpack_block_rows_read_as_the_general_reader("\x93" + map_row + c.row + after_row), c.direct) << c.name;
  }
  // The rows a general writer gives, and where the general reader places
  // a refusal among them.
  auto read = decode_cached_data<Blocks>(CacheFormat::MessagePack, "\x93" + map_row + cases[0].row + after_row);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read.value(), (Blocks{{6, t("2023-04-13T09:59:48Z")}, {7, t("2023-04-13T10:00:00Z")},
                                  {8, t("2023-04-13T10:00:12Z")}}));
  const std::string text = "\x92" + map_row + mp::map({{"number", mp::str("7")}, {"timestamp", time}});
  auto refused = decode_cached_data<Blocks>(CacheFormat::MessagePack, text);
  ASSERT_FALSE(refused);
  // The row is counted from one and the byte from zero. The position is that of a1 37, the packed
  // text "7", so it points at the header of the offending value and not at its key or its row.
  EXPECT_EQ(cached_data_error("f.mp", refused.error()).message(),
            "Cache file 'f.mp', row 2, field `number`: text of 1 byte where an integer is read at byte " +
                std::to_string(text.find("\xa1\x37")) + " of the data section");
}

// A file of more map rows than MessagePack has levels of nesting reads from
// the bytes to its last row: each row gives back the level it took, as an
// array row does, so a long file of map rows stays off the value tree.
TEST(BlockRows, MessagePackMapRowsBeyondTheNestingLimitReadFromTheBytes) {
  namespace mp = test_support::mp;
  // More than twice the limit, so a level kept by each row would run out in the first half of the
  // list. The count has to stay below 65536, because the list header dc and the numbers below both
  // hold it in two bytes.
  const std::size_t rows = 2 * serial::kMsgpackDepthBudget + 1;
  const std::string times[] = {"2023-04-13T10:00:00Z", "2023-04-13T10:00:12Z", "2023-04-13T10:00:24.5Z"};
  std::string bytes = "\xdc" + mp::be(rows, 2);
  Blocks expected;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string& time = times[i % 3];
    // The 16-bit form is used even for small numbers, where a shorter one exists: 5 is cd 00 05.
    // The reader has to accept it all the same.
    std::string number(1, '\xcd');  // each number in the 16-bit form
    number += mp::be(i, 2);
    const std::string timestamp = mp::str(time);
    // Even rows have the time first and odd rows the number, so the key order changes from each
    // row to the next.
    bytes += i % 2 ? mp::map({{"number", number}, {"timestamp", timestamp}})
                   : mp::map({{"timestamp", timestamp}, {"number", number}});
    expected.push_back({i, t(time)});
  }
  // Checks both that the two roads agree and that the direct one ran to the end. A list that fell
  // back to the tree would give the right blocks and still fail here.
  EXPECT_TRUE(test_support::compare_msgpack_roads<Blocks>(bytes).direct);
  const std::optional<Blocks> direct = serial::from_msgpack_direct<Blocks>(bytes);
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, expected);
}

// Rows written as maps by the general writer all read from the bytes;
// spoilt at random (cut, a byte changed, added or dropped) or cut short
// anywhere, rows written either way read as the general reader reads them.
TEST(BlockRows, MessagePackRowsSpoiltAtRandomReadAsTheGeneralReaderReadsThem) {
  std::mt19937_64 rng(89);
  int direct = 0;
  for (int round = 0; round < 3000; ++round) {
    Blocks blocks(1 + rng() % 3);
    for (BlockInfo& b : blocks) {
      b.number = rng() >> (rng() % 64);
      b.timestamp = UtcTime::from_unix(1'400'000'000 + static_cast<std::int64_t>(rng() % 400'000'000),
                                       static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() % 1'000'000'000 : 0))
                        .value();
    }
    // Even rounds write arrays and odd rounds maps, which gives both forms the same number of
    // spoilt texts.
    const bool as_arrays = round % 2 == 0;
    const std::string whole = serial::to_msgpack(blocks, as_arrays);
    // Byte 0 is the header of the list, so byte 1 is that of the first row: 92 for an array of
    // two, 82 for a map of two. The mask keeps the kind and drops the count, which confirms that
    // the writer gave the intended form.
    ASSERT_EQ(whole[1] & 0xf0, as_arrays ? 0x90 : 0x80);
    ASSERT_TRUE(msgpack_block_rows_read_as_the_general_reader(whole)) << test_support::hex(whole);
    // The returned bool counts as 0 or 1, so the sum is the number of spoilt texts that the direct
    // reader still took.
    direct += msgpack_block_rows_read_as_the_general_reader(test_support::spoil_msgpack(whole, rng));
    if (round < 2) {
      // Starts from no bytes at all. The first two rounds cover one list of arrays and one list of
      // maps.
      for (std::size_t n = 0; n < whole.size(); ++n) msgpack_block_rows_read_as_the_general_reader(whole.substr(0, n));
    }
  }
  // Left whole one time in six, so a good share reads on the direct road.
  EXPECT_GT(direct, 300);
}

TEST(BlocksArgs, CallTextsShowBoundsAsDisplayedAndQueriesAsTheServiceReadsThem) {
  // The call text names the cache file, so its wording is part of the stored format: a change in
  // it would leave files already written unfound.
  const Args clock_args = span(block(99), block(200), std::nullopt, std::nullopt);
  EXPECT_EQ(clock_args.text(),
            "blockchain = Ethereum, begin = Some(BlockNumber(99)), end = Some(BlockNumber(200)), limit = None, "
            "offset = None");
  // Half a second shows as three digits, .500Z. A limit of 0 shows as Some(0) and not as None,
  // which keeps the two calls in separate files, and 4294967295 is the largest offset the type
  // holds.
  const Args dates = span(at("2023-03-01T12:00:00.5Z"), std::nullopt, 0u, 4294967295u);
  EXPECT_EQ(dates.text(),
            "blockchain = Ethereum, begin = Some(Timestamp(2023-03-01T12:00:00.500Z)), end = None, limit = Some(0), "
            "offset = Some(4294967295)");
  // The name of the data set and the hyphen are 20 + 1 = 21 characters. The part behind them is
  // left unchecked here.
  EXPECT_EQ(cache_file_name("blocks_from_interval", clock_args.text()).substr(0, 21), "blocks_from_interval-");
}

DirectConnectionDescriptor mariadb_only(std::uint16_t port, std::string user = "reader",
                                        std::string password = "reader-pw") {
  // The first connection stays empty, so MariaDB is the only one the fetch is given.
  return {std::nullopt, test::mariadb(port, std::move(user), std::move(password))};
}

TEST(BlocksSql, GivesTheBlocksOfTheIntervalInBlockOrderAndRefusesNegativeNumbers) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  Blocks clock_interval;
  // Both ends are included: 200 - 99 + 1 = 102 blocks.
  for (std::uint64_t n = 99; n <= 200; ++n) clock_interval.push_back({n, fixture_time(n)});
  // Spells out the times of the blocks that fixture_time doesn't cover.
  const auto fixture_rows = [](std::initializer_list<std::pair<std::uint64_t, const char*>> rows) {
    Blocks out;
    for (const auto& [n, time] : rows) out.push_back({n, t(time)});
    return out;
  };
  struct Case {
    std::string name;
    Args args;
    Blocks want;
    std::string error;
    // A part of the logged query, compared with its exact spaces and line breaks; empty skips the
    // check. An offset given alone goes out with LIMIT 4294967295, the largest 32-bit value, since
    // OFFSET in this syntax follows a LIMIT. From block 300, an offset of 2 skips 300 and 301 and
    // starts at 304, as 302 and 303 are absent.
    std::string sql_part;
  } cases[] = {
      {"a clock for blocks 100 to 200", span(block(99), block(200)), clock_interval, "",
       "WHERE TRUE\n     AND number >= 99 \n     AND number <= 200 \n    \n    \nORDER by number\n\n\n"},
      {"one block with a fraction", span(block(150), block(150)),
       fixture_rows({{150, "2023-04-13T11:10:12.5Z"}}), "", ""},
      {"inside the gap", span(block(302), block(303)), {}, "", ""},
      {"a number and a time", span(block(300), at("2023-04-13T12:00:48Z")),
       fixture_rows({{300, "2023-04-13T12:00:00Z"}, {301, "2023-04-13T12:00:12Z"}, {304, "2023-04-13T12:00:48Z"}}),
       "", "AND timestamp <= '2023-04-13 12:00:48 UTC'"},
      {"times the wrong way round", span(at("2023-04-13T12:00:48Z"), at("2023-04-13T12:00:00Z")),
       {}, "", ""},
      {"an offset alone", span(block(300), std::nullopt, std::nullopt, 2u),
       fixture_rows({{304, "2023-04-13T12:00:48Z"}, {305, "2023-04-13T12:01:00Z"}}), "",
       " LIMIT 4294967295\n OFFSET 2 "},
      {"a limit and an offset", span(block(300), std::nullopt, 1u, 1u),
       fixture_rows({{301, "2023-04-13T12:00:12Z"}}), "", " LIMIT 1\n OFFSET 1 "},
      {"a limit of 0", span(block(99), std::nullopt, 0u), {}, "", " LIMIT 0\n"},
      {"no bounds reach the row numbered -1", span(), {},
       "error occurred while decoding column 0 (`number`): out of range integral type conversion attempted", "WHERE TRUE\n    \n"},
  };
  for (const auto& c : cases) {
    // Made anew for each case and before the fetch, so the first line it holds is the query of
    // this case.
    test_support::LogRecorder log;
    auto r = BlocksFromIntervalDataSet::fetch_sql(mariadb_only(port), c.args);
    // Comes before the outcome is looked at, so that the query of a refused case is checked too.
    // The call without bounds is one: its query has no number condition, the row numbered -1 comes
    // back, and the whole fetch is refused instead of dropping that row.
    if (!c.sql_part.empty()) {
      ASSERT_FALSE(log.lines.empty()) << c.name;
      EXPECT_EQ(log.lines.front().target, kBlocksTarget);
      EXPECT_NE(log.lines.front().text.find(c.sql_part), std::string::npos) << c.name << "\n" << log.lines.front().text;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value(), c.want) << c.name;
  }
}

TEST(BlocksGraphql, SendsTheQueryTextsAndPairsTheListsAsTheServiceOrdersThem) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // The process number keeps the paths and recorded requests of test runs at the same time apart.
  // Numbers are reused, so whatever an earlier run left under this one is forgotten first.
  const std::string id = "blocks_" + std::to_string(::getpid());
  server.forget(id);
  struct Case {
    std::string name;
    Args args;
    // Compared as text, so the order of the keys counts. Both kinds of bound travel as strings,
    // "99" for a block and "2023-03-01 12:00:00 UTC" for a time, while limit and offset travel as
    // numbers and an absent value as null.
    std::string variables;
    // The two columns of the answer, paired by index without sorting or removing repeats: numbers
    // 5, 4, 5 give three blocks in that order. Columns of different length are refused, as there
    // would be no telling which number lacks its time.
    std::string lists;
    Blocks want;
    std::string error;
  } cases[] = {
      {"order and repeats kept",
       span(block(99), at("2023-03-01T12:00:00Z")),
       R"({"_blockchain":"Ethereum","begin":"99","end":"2023-03-01 12:00:00 UTC","limit":null,"offset":null})",
       R"("number":[5,4,5],"timestamp":["2023-04-13t12:00:00+02:00","2023-04-13 09:00:00 utc","2023-04-13T09:00:00Z"])",
       {{5, t("2023-04-13T10:00:00Z")}, {4, t("2023-04-13T09:00:00Z")}, {5, t("2023-04-13T09:00:00Z")}}, ""},
      {"no bounds, a limit and an offset", span(std::nullopt, std::nullopt, 0u, 7u),
       R"({"_blockchain":"Ethereum","begin":null,"end":null,"limit":0,"offset":7})", R"("number":[],"timestamp":[])",
       {}, ""},
      // Columns of one length or no answer: neither cut to the shorter nor
      // empty for an empty one.
      {"a shorter timestamp column", span(block(99), block(100)),
       R"({"_blockchain":"Ethereum","begin":"99","end":"100","limit":null,"offset":null})",
       R"("number":[99,100],"timestamp":["2023-04-13T11:00:00Z"])", {},
       "The answer of blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(99)), end = "
       "Some(BlockNumber(100)), limit = None, offset = None): its columns differ in length (number: 2, timestamp: "
       "1), where each holds one entry per row"},
      {"an empty timestamp column", span(block(99), block(100)),
       R"({"_blockchain":"Ethereum","begin":"99","end":"100","limit":null,"offset":null})",
       R"("number":[99,100],"timestamp":[])", {},
       "The answer of blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(99)), end = "
       "Some(BlockNumber(100)), limit = None, offset = None): its columns differ in length (number: 2, timestamp: "
       "0), where each holds one entry per row"},
      {"a negative number", span(at("2023-03-01T12:00:00.000001Z")),
       R"({"_blockchain":"Ethereum","begin":"2023-03-01 12:00:00.000001 UTC","end":null,"limit":null,"offset":null})",
       R"("number":[-1],"timestamp":["2023-04-13T09:00:00Z"])", {},
       "field `number`: -1 is below 0 (out of range integral type conversion attempted)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Each case has a path of its own under the shared id, so it gets its own scripted answer and
    // all the requests can still be fetched together below.
    const std::string path = "/t/" + id + "/" + std::to_string(i);
    server.script(path, {{200, {}, R"({"data":{"blocksFromInterval":{)" + c.lists + "}}}"}});
    auto r = fetch_graphql<BlocksFromIntervalDataSet>(EndpointDescriptor{server.http_url(path), std::nullopt}, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r.value(), c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  const auto seen = server.requests(id);
  // Exactly one request per case. The loop below relies on it when it pairs request i with case i.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The whole body is compared, so an extra member or another order of members fails as well.
    // The query document is put through the JSON writer to get the escapes it has inside the body.
    EXPECT_EQ(seen[i].body, R"({"query":)" +
                                serial::to_json(serial::Value::string(graphql::blocks_from_interval::Query::document())) +
                                R"(,"variables":)" + cases[i].variables + "}")
        << cases[i].name;
  }
}

// Runs `body` in a child process (the engine's source and the context are
// made once per process) and gives back what it wrote.
std::string in_child(const std::function<std::string()>& body) {
  const fs::path out = test_rows::fresh_dir("engine_child") / "out";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string text = body();
    // The temporary stream is closed at the end of this statement, which puts the text on disk.
    // That has to happen here, because _exit runs no destructors and flushes no buffers.
    std::ofstream(out) << text;
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A failed gtest check in the child is recorded only in the child's memory and never reaches the
  // parent. The bodies therefore return their results or errors as text, and the parent checks
  // that text and the exit status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return test_support::read_file(out);
}

std::string connection_file(const fs::path& dir, std::uint16_t port) {
  const fs::path p = dir / "connection.toml";
  // The section is named starrocks while the callers pass the port of the MariaDB test server. The
  // file is complete when the path is returned, since the temporary stream closes with the
  // statement.
  std::ofstream(p) << "[connection.starrocks]\nhost = \"127.0.0.1\"\nport = " << port
                   << "\nuser = \"reader\"\npassword = \"reader-pw\"\ndatabase = \"dva_test\"\n";
  return p.string();
}

TEST(EngineDataSource, TheClockAndTheWalletsShareTheCacheFilesOfThePythonSideCalls) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const fs::path dir = test_rows::fresh_dir("engine_source");
  const std::string config = connection_file(dir, port);
  CacheLoggerSettings settings;
  settings.cache_dir = dir.string();

  // The engine's clock for blocks 100 to 200 writes the file; a reader of
  // the same call text finds the table there without a database.
  const std::string clock_rows = in_child([&] {
    ::setenv("VEDIDUZO_CONFIG", config.c_str(), 1);
    ::setenv("VEDIDUZO_CACHE_DIR", dir.c_str(), 1);
    ::setenv("VEDIDUZO_CACHE_ACTION", "Cache", 1);
    // Comes after the variables are set, since the context is made once per process. They are set
    // in the child alone, so the parent and the second child start without them.
    install_library_data_source();
    // Bounds of 100 to 200 give a table that starts at block 99, one before the first. That is why
    // the result below has 102 rows and why the reader asks for 99 to 200.
    auto time = clock::simulation_time_from_bounds(clock::BlockBounds{100, 200}, true);
    if (!time) return "error: " + time.error().message();
    const auto& rows = std::get<clock::VediduzoBlockProvider>(time.value().block_provider).cache.rows();
    return std::to_string(rows.size()) + " " + std::to_string(rows.front().first) + ".." +
           std::to_string(rows.back().first);
  });
  EXPECT_EQ(clock_rows, "102 99..200");
  // Has no connection, and the action Read is set next, so the rows can only come from the file
  // the child wrote.
  DataProviderContext offline{DirectConnectionDescriptor{}, settings};
  offline.settings.cache_action = CacheAction::Read;
  // The file is found through the call text, so these arguments must give the same text as the
  // clock's call: begin as block 99, end as block 200, no limit and no offset.
  auto read = cached<BlocksFromIntervalDataSet>(offline, span(block(99), block(200)));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read.value().size(), 102u);
  EXPECT_EQ(read.value().front(), (BlockInfo{99, fixture_time(99)}));

  // A token file written by the cached call behind Python's token_info
  // answers the wallets' lookup under Read, with no database to ask (the
  // Python method itself writing it is checked in test_token_info_provider.py).
  DataProviderContext online{mariadb_only(port), settings};
  online.settings.cache_action = CacheAction::Write;
  auto written = cached<TokenInfoDataSet>(online, {Blockchain::Ethereum, TokenDescriptor::symbol("TKD0")});
  ASSERT_TRUE(written) << written.error().message();
  // The call can succeed and still hold no token, so both levels are checked before the file
  // counts as written with TKD0 in it.
  ASSERT_TRUE(written.value().has_value());
  const std::string offline_config = (dir / "offline.toml").string();
  // An empty connection table, so the second child has no server to fall back on.
  std::ofstream(offline_config) << "[connection]\n";
  const std::string wallet = in_child([&] {
    ::setenv("VEDIDUZO_CONFIG", offline_config.c_str(), 1);
    ::setenv("VEDIDUZO_CACHE_DIR", dir.c_str(), 1);
    ::setenv("VEDIDUZO_CACHE_ACTION", "Read", 1);
    install_library_data_source();
    auto found = wallet::lookup_token_metadata(TokenSymbol::literal("TKD0"));
    // Looked up in the same child right after the symbol that has a file, which shows both
    // outcomes under the same settings.
    auto missing = wallet::lookup_token_metadata(TokenSymbol::literal("TKA"));
    std::string text = found ? std::string(found.value().symbol.as_str()) + " " +
                                   std::to_string(found.value().decimals)
                             : "error: " + found.error().message();
    return text + " | " + (missing ? std::string("found") : missing.error().message());
  });
  // A symbol without a file falls back to the built-in table, which lacks
  // it: the refusal names the file looked for and the call.
  const std::string tka_file = join_cache_path(dir.string(), cache_file_name("token_info", "blockchain = Ethereum, descriptor = TKA"));
  EXPECT_EQ(wallet, "TKD0 18 | Unknown token symbol TKA (token_info failed: Generic error: Error reading cache file '" +
                        tka_file + "': No such file or directory (os error 2) token_info(blockchain = Ethereum, "
                        "descriptor = TKA))");
  fs::remove_all(dir);
}

TEST(EngineDataSource, OneObjectServesTheClockAndThePoolFactoryFromOnePoolInformationFile) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const fs::path dir = test_rows::fresh_dir("engine_pools");
  auto context = std::make_shared<DataProviderContext>(DataProviderContext{mariadb_only(port), {}});
  context->settings.cache_dir = dir.string();
  const clock::DataSourceHandle source = std::make_shared<LibraryDataSource>(context);
  // Gives the pool factory's view of the source that the clock uses. Both views work on the one
  // context made above, and so on one cache directory.
  const auto pools = uv3::pool_data_source_of(source);
  ASSERT_TRUE(pools.has_value());
  Address20 b{};
  // Sets the first and last byte to ab and leaves the 18 between them zero, which is the address
  // of the pool in the fixture.
  b[0] = b[19] = 0xab;
  const Address pool(b);
  auto row = (*pools)->pool_info(pool, {});
  ASSERT_TRUE(row) << row.error().message();
  ASSERT_TRUE(row.value().has_value());
  EXPECT_EQ(row.value()->token0_symbol, "WETH");
  // Asks for the same pool through the clock's side of the object, after the factory's side has
  // already made the call.
  auto fee = source->uniswap_v3_pool_info(pool);
  ASSERT_TRUE(fee) << fee.error().message();
  ASSERT_TRUE(fee.value().has_value());
  EXPECT_EQ(fee.value()->fee_tier, "0.3000000000000");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.path().filename().string().starts_with("uniswap_v3_pool_info-");
  // Both calls must come down to one call text. If the two sides described the pool differently,
  // the directory would hold two files here.
  EXPECT_EQ(files, 1u);
  fs::remove_all(dir);
}

}  // namespace blocks_test
}  // namespace dva::vediduzo

const dva::serial::Record<dva::vediduzo::general_road::GeneralBlock>& dva::serial::Codec<dva::vediduzo::general_road::GeneralBlock>::describe() {
  using R = dva::vediduzo::general_road::GeneralBlock;
  // The record is named "BlockInfo" and not after its own type, because that name appears in
  // messages ("expected struct BlockInfo with 2 elements") and the tests compare messages word for
  // word. The order of the fields counts as well: it gives number position 0 and timestamp
  // position 1 in array rows. The static is built once and lives to the end of the program, so the
  // returned reference stays valid.
  static const Record<R> r = Record<R>("BlockInfo").field("number", &R::number).field("timestamp", &R::timestamp);
  return r;
}
