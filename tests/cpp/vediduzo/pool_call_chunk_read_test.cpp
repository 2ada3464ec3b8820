// A chunk of recorded pool calls read back from the cache: rows as the
// cache writer makes them go the direct MessagePack road, and spoilt (cut, a
// byte changed, added or dropped) they read and fail exactly as through the
// value tree; the replay's form of the rows is stored and read as the data
// set's rows are, and a JSON row of the writer's plain form, read straight
// from the text (its call decoded as it is read), reads as the general
// reader reads it and reaches the replay as the same call; so does a
// MessagePack row whose arguments are plain values.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_row_spoiling.hpp"
#include "msgpack_road_support.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"
#include "uniswap_v3/generators/pool_call.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/datasets/engine_pool_data.hpp"
#include "vediduzo/datasets/pool_call_decoder.hpp"
#include "vediduzo/datasets/pool_call_replay.hpp"
#include "vediduzo/datasets/pool_calls.hpp"

namespace dva::vediduzo {
namespace pool_call_chunk_read_test {

// Mint, Swap and Collect name their recipient, as every call of them the
// chain records does (the reader refuses one that does not). A row about
// another argument names the sender where its arguments name none, in JSON
// text or a MessagePack map of at most 15 members, so that it reads or fails
// for that argument alone.
constexpr std::string_view kSender = "0x4444444444444444444444444444444444444444";
bool takes_recipient(std::string_view call) {
  return call == "Mint" || call == "mint" || call == "Swap" || call == "swap" || call == "Collect" ||
         call == "collect";
}
std::string with_recipient(std::string_view call, const std::string& data) {
  if (!takes_recipient(call) || data.size() < 2 || data.front() != '{' ||
      data.find("\"recipient\"") != std::string::npos)
    return data;
  const bool empty = data.find_first_not_of(' ', 1) == data.size() - 1;
  return R"({"recipient": ")" + std::string(kSender) + (empty ? "\"" : "\", ") + data.substr(1);
}
std::string with_recipient_packed(std::string_view call, const std::string& map) {
  const auto head = static_cast<unsigned char>(map.empty() ? 0 : map.front());
  if (!takes_recipient(call) || head < 0x80 || head >= 0x8f || map.find("\xa9recipient") != std::string::npos)
    return map;
  return static_cast<char>(head + 1) + test_support::mp::str("recipient") + test_support::mp::str(std::string(kSender)) +
         map.substr(1);
}

// Reads the text both ways (the replay's form, which tries the plain reader
// first, and the data set's rows, which never do) and expects the same rows
// or the same message; gives whether they read.
bool reads_as_the_general_reader(CacheFormat format, const std::string& text) {
  auto as_rows = decode_cached_data<PoolCallRows>(format, text);
  auto as_replay = decode_cached_data<ReplayPoolCallRows>(format, text);
  EXPECT_EQ(as_replay.ok(), as_rows.ok()) << text;
  if (as_rows && as_replay) {
    EXPECT_EQ(as_replay.value(), replay_form(std::move(as_rows).value())) << text;
  } else if (!as_rows && !as_replay) {
    EXPECT_EQ(as_replay.error().text(), as_rows.error().text()) << text;
  }
  return as_rows.ok() && as_replay.ok();
}

// Rows of the four calls with random words (each byte zero two times in
// three, so that small and large numbers both come), times, blocks and senders.
PoolCallRows random_rows(std::mt19937_64& rng, std::size_t n) {
  static constexpr std::uint8_t kSelectors[4][4] = {
      {0x3c, 0x8a, 0x7d, 0x8d}, {0xa3, 0x41, 0x23, 0xa7}, {0x12, 0x8a, 0xcb, 0x08}, {0x4f, 0x1e, 0xb3, 0xd8}};
  PoolCallRows rows(n);
  for (auto& r : rows) {
    const auto* selector = kSelectors[rng() % 4];
    std::vector<std::uint8_t> input(selector, selector + 4);
    for (int b = 0; b < 5 * 32; ++b) input.push_back(static_cast<std::uint8_t>(rng() % 3 ? 0 : rng()));
    auto call = decode_pool_call(input);
    EXPECT_TRUE(call) << call.error().message();
    if (!call) continue;
    r.timestamp = UtcTime::from_unix(1'600'000'000 + static_cast<std::int64_t>(rng() % 100'000'000),
                                     static_cast<std::uint32_t>(rng() % 2 * 500'000'000))
                      .value();
    r.block_number = rng() >> (rng() % 64);
    r.trace_index = static_cast<std::uint32_t>(rng() % 1000);
    r.call_name = std::string(pool_call_name(call.value().kind));
    Address20 from{};
    for (auto& b : from) b = static_cast<std::uint8_t>(rng());
    r.from = Address(from);
    r.data = std::move(call.value().data);
  }
  return rows;
}

TEST(PoolCallChunk, MessagePackReadsAlikeOnBothRoads) {
  std::mt19937_64 rng(43);
  int direct = 0;
  for (int round = 0; round < 1500; ++round) {
    const PoolCallRows rows = random_rows(rng, rng() % 4);
    const std::string bytes = test_support::spoil_msgpack(serial::to_msgpack(rows, true), rng);
    direct += test_support::compare_msgpack_roads<PoolCallRows>(bytes).direct;
  }
  EXPECT_GT(direct, 200);
}

// Spoils a JSON text the way a broken file is: a character changed to one
// that matters to the reader, added or dropped, or the text cut short.
std::string spoil_json(std::string text, std::mt19937_64& rng) {
  static constexpr char kChars[] = "{}[]\",:0-9e.a\\ n";
  if (text.empty()) return text;
  const auto at = [&] { return static_cast<std::size_t>(rng() % text.size()); };
  switch (rng() % 5) {
    case 0: text.resize(at()); break;
    case 1: text[at()] = kChars[rng() % (sizeof(kChars) - 1)]; break;
    case 2: text.insert(at(), 1, kChars[rng() % (sizeof(kChars) - 1)]); break;
    case 3: text.erase(at(), 1); break;
    default: break;
  }
  return text;
}

// The replay form is stored as the data set's rows are (the same bytes in
// either format) and reads every document, whole or spoilt, as the data
// set's rows read and then converted: the same rows, or the same message.
TEST(PoolCallChunk, ReplayFormIsStoredAndReadAsTheDataSetsRows) {
  std::mt19937_64 rng(45);
  for (int round = 0; round < 1500; ++round) {
    const PoolCallRows rows = random_rows(rng, rng() % 4);
    for (CacheFormat format : {CacheFormat::MessagePack, CacheFormat::JSON}) {
      std::string as_rows_bytes;
      std::string as_replay_bytes;
      encode_cached_data(as_rows_bytes, rows, format);
      encode_cached_data(as_replay_bytes, replay_form(rows), format);
      ASSERT_EQ(test_support::hex(as_replay_bytes), test_support::hex(as_rows_bytes));
      const std::string bytes = format == CacheFormat::MessagePack ? test_support::spoil_msgpack(as_rows_bytes, rng)
                                                                   : spoil_json(as_rows_bytes, rng);
      reads_as_the_general_reader(format, bytes);
      if (format == CacheFormat::MessagePack) test_support::compare_msgpack_roads<ReplayPoolCallRows>(bytes);
    }
  }
}

// A JSON row of the writer's plain form is read straight from the text;
// every other row, malformed or merely unusual, is left to the general
// reader. Each row is read both ways (the replay's form, which tries the
// plain reader first, and the data set's rows, which never do): the same
// rows or the same message.
TEST(PoolCallChunk, PlainJsonRowsReadAsTheGeneralReaderReadsThem) {
  const std::string sale =
      R"({"timestamp": "2023-04-29T20:27:04Z", "block_number": 17150001, "trace_index": 0, "call_name": "Swap",)"
      R"( "from": "0x4444444444444444444444444444444444444444", "data": {"amountSpecified": "1000000000000000000",)"
      R"( "recipient": "0x4444444444444444444444444444444444444444", "sqrtPriceLimitX96": "1461446703485210103287)"
      R"(273052203988822378723970341", "zeroForOne": false}})";
  // The row with one member's text replaced.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string row = sale;
    const std::size_t at = row.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return row.replace(at, from.size(), to);
  };
  const std::string address = R"("0x4444444444444444444444444444444444444444")";
  auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
  };
  struct Case {
    std::string row;
    bool plain;  // read straight from the text
  };
  const std::vector<Case> cases = {
      {sale, true},
      {cat({"\n  ", with(", ", ",\n\t "), "  \r\n"}), true},
      {with(R"("block_number": 17150001, "trace_index": 0)", R"("trace_index": 0, "block_number": 17150001)"), true},
      {with(R"("zeroForOne": false)", R"("aardvark": true, "zeroForOne": false)"), true},
      {with(R"("zeroForOne": false)", R"("note": "a}, b", "zeroForOne": false)"), true},
      {with(R"("zeroForOne": false)", R"("b": "1", "c": "2", "d": "3", "e": "4", "zeroForOne": false)"), true},
      {with(R"("amountSpecified")", R"("zz")"), true},
      {with(R"("block_number": 17150001)", R"("block_number": 0)"), true},
      {with(R"("block_number": 17150001)", R"("block_number": 18446744073709551615)"), true},
      {with(R"("trace_index": 0)", R"("trace_index": 4294967295)"), true},
      {with(R"("2023-04-29T20:27:04Z")", R"("2023-04-29T22:27:04+02:00")"), true},
      {cat({"{", sale.substr(sale.find("\"data\""))}), false},
      {with(R"({"amountSpecified": "1000000000000000000",)", "{}, \"x\": 1, \"y\": ["), false},
      {with(R"("data": {)", R"("data": {}, "data": {)"), false},
      {with(R"("zeroForOne": false)", R"("zeroForOne": false, "zeroForOne": true)"), false},
      {with(R"("block_number": 17150001, )", ""), false},
      {with(R"("call_name": "Swap", )", ""), false},
      {with(R"("call_name": "Swap")", R"("call_name": "Swap", "extra": [1, {"a": null}])"), false},
      {with(R"("block_number": 17150001)", R"("block_number": -1)"), false},
      {with(R"("block_number": 17150001)", R"("block_number": 18446744073709551616)"), false},
      {with(R"("block_number": 17150001)", R"("block_number": 017150001)"), false},
      {with(R"("block_number": 17150001)", R"("block_number": 17150001.0)"), false},
      {with(R"("block_number": 17150001)", R"("block_number": 1715e4)"), false},
      {with(R"("block_number": 17150001)", R"("block_number": "17150001")"), false},
      {with(R"("trace_index": 0)", R"("trace_index": 4294967296)"), false},
      {with(R"("2023-04-29T20:27:04Z")", R"("2023-13-29T20:27:04Z")"), false},
      {with(R"("2023-04-29T20:27:04Z")", R"("\u0032023-04-29T20:27:04Z")"), false},
      {with(R"("Swap")", R"("Sw\"ap")"), false},
      {with(R"("Swap")", "\"Sw\xc3\xa4p\""), false},
      {with(R"("Swap")", "\"Sw\tap\""), false},
      {with(R"("Swap")", "null"), false},
      {with(cat({R"("from": )", address}), R"("from": "0x44")"), false},
      {with(cat({R"("from": )", address}), R"("from": "0xGG44444444444444444444444444444444444444")"), false},
      {with(cat({R"("from": )", address}), R"("from": [1, 2])"), false},
      {with(R"("zeroForOne": false)", R"("zeroForOne": 5)"), false},
      {with(R"("zeroForOne": false)", R"("zeroForOne": null)"), false},
      {with(R"("zeroForOne": false)", R"("zeroForOne": {"a": "b"})"), false},
      {with(R"("zeroForOne": false)", R"("zeroForOne": tru)"), false},
      {with(R"("zeroForOne": false)", R"("zeroForOne": falsey)"), false},
      {with(R"("data": {)", R"("data": null, "x": {)"), false},
      {cat({with(R"("data": {)", R"("data": [)").substr(0, sale.size() - 2), "]}"}), false},
      {with(", \"trace_index\"", " \"trace_index\""), false},
      {with(R"("Swap",)", R"("Swap",,)"), false},
      {with(R"(false})", R"(false,})"), false},
      {with(R"("call_name")", R"(call_name)"), false},
      {with(R"("call_name":)", R"("call_name")"), false},
      {sale.substr(0, sale.size() - 1), false},
      {sale.substr(0, 60), false},
      {cat({"[", sale, "]"}), false},
      {"17", false},
      {"{}", false},
      {with(R"("block_number": 17150001)", R"("block_number": -0)"), false},
      {with(R"("Swap")", "\"Sw\x7f" "ap\""), false},
      {with(R"("Swap")", "\"Sw\x01" "ap\""), false},
      {with(R"("Swap")", R"("")"), true},
      {with(R"("zeroForOne": false)", R"("zeroForOne": false, "": "")"), true},
      {cat({sale.substr(0, sale.find("\"data\"")), R"("data": {}})"}), true},
      // Keys met where the writer puts them, or elsewhere, or almost.
      {with(R"("timestamp":)", R"("timestamp" :)"), true},
      {with(R"("timestamp":)", R"("timestampx":)"), false},
      {with(R"("timestamp":)", R"("timestam":)"), false},
      {with(R"("timestamp": ")", R"("timestampx:")"), false},
      {with(R"("timestamp":)", R"("tim\u0065stamp":)"), false},
      {with(R"("from":)", R"("fro":)"), false},
      {with(R"("from": )", R"("from")"), false},
      {with(R"("from": )", R"("from" )"), false},
      // Arguments in any order, but none twice, and no more than the
      // plain road holds (16).
      {with(R"({"amountSpecified": "1000000000000000000",)", R"({"zz": "1", "amountSpecified": "1",)"), true},
      {with(R"("zeroForOne": false)", R"("zeroForOne": false, "b": "1", "a": "2", "b": "3")"), false},
      {with(R"("zeroForOne": false)", R"("zeroForOne": false, "a": "2", "a": "2")"), false},
      // Keys that share a beginning, in every order: sorted as the general
      // reader sorts them.
      {with(R"("zeroForOne": false)", R"("zeroForOneX": true, "zeroFor": "1", "zeroForOne": false)"), true},
      {with(R"("zeroForOne": false)", R"("zeroForOne": false, "zeroFor": "1", "zeroForOneX": true)"), true},
      {with(R"("zeroForOne": false)", R"("zeroFor": "1", "zeroForOneX": true, "zeroForOne": false)"), true},
      // A key escaped to one given plainly: the general reader's to judge.
      {with(R"("zeroForOne": false)", R"("zeroForOne": false, "zer\u006fForOne": true)"), false},
      {with(R"("zeroForOne": false)", R"("zer\u006fForOne": true, "zeroForOne": false)"), false},
      {with(R"("zeroForOne": false)",
            R"("zeroForOne": false, "m": "1", "l": "2", "k": "3", "j": "4", "i": "5", "h": "6", "g": "7",)"
            R"( "f": "8", "e": "9", "d": "10", "c": "11", "b": "12")"),
       true},
      {with(R"("zeroForOne": false)",
            R"("zeroForOne": false, "m": "1", "l": "2", "k": "3", "j": "4", "i": "5", "h": "6", "g": "7",)"
            R"( "f": "8", "e": "9", "d": "10", "c": "11", "b": "12", "a": true)"),
       false},
      {[&] {
         std::string no_blanks = sale;
         std::erase(no_blanks, ' ');
         return no_blanks;
       }(),
       true},
  };
  for (const Case& c : cases) {
    ReplayPoolCallRow row;
    std::size_t at = 0;
    EXPECT_EQ(serial::Codec<ReplayPoolCallRow>::read_json_plain(c.row, at, row), c.plain) << c.row;
    if (c.plain) {
      EXPECT_EQ(at, c.row.find_last_of('}') + 1) << c.row;
    }
    for (const std::string& text : {cat({"[", c.row, "]"}), cat({"[\n", sale, ",\n", c.row, "\n]"}),
                                    cat({"[", sale, ",", sale, " ,\n", c.row, ",", sale, "]"})}) {
      reads_as_the_general_reader(CacheFormat::JSON, text);
    }
  }
  // The writer's row, checked by hand: the arguments in key order.
  ReplayPoolCallRow row;
  std::size_t at = 0;
  ASSERT_TRUE(serial::Codec<ReplayPoolCallRow>::read_json_plain(
      with(R"("amountSpecified")", R"("zz")"), at, row));
  EXPECT_EQ(row.timestamp, UtcTime::from_unix(1682800024, 0).value());
  EXPECT_EQ(row.block_number, 17150001u);
  EXPECT_EQ(row.call_name, "Swap");
  EXPECT_EQ(row.from.lower_text(), "0x4444444444444444444444444444444444444444");
  EXPECT_EQ(serial::to_json(row.data.whole()),
            R"({"recipient":"0x4444444444444444444444444444444444444444",)"
            R"("sqrtPriceLimitX96":"1461446703485210103287273052203988822378723970341","zeroForOne":false,)"
            R"("zz":"1000000000000000000"})");
}

// The writer's rows all read plainly; spoilt at random, the array reads as
// the general reader reads it (the same rows or the same message), and the
// plain reader itself takes many of the spoilt rows.
TEST(PoolCallChunk, PlainJsonRowsSpoiltAtRandomReadAsTheGeneralReaderReadsThem) {
  std::mt19937_64 rng(49);
  int spoilt_read_plainly = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string whole;
    encode_cached_data(whole, replay_form(random_rows(rng, 1 + rng() % 3)), CacheFormat::JSON);
    serial::PlainJson p{whole, 0};
    ReplayPoolCallRow row;
    ASSERT_TRUE(p.punct('['));
    const std::size_t first_row = p.at;
    do {
      ASSERT_TRUE(serial::Codec<ReplayPoolCallRow>::read_json_plain(whole, p.at, row)) << whole.substr(p.at);
    } while (p.punct(','));
    ASSERT_TRUE(p.punct(']'));

    const std::string text = test_support::spoil_json_rows(whole, rng);
    std::size_t at = first_row;
    std::size_t at_whole = first_row;
    if (serial::Codec<ReplayPoolCallRow>::read_json_plain(text, at, row) &&
        serial::Codec<ReplayPoolCallRow>::read_json_plain(whole, at_whole, row) &&
        text.substr(0, at) != whole.substr(0, at_whole))
      ++spoilt_read_plainly;
    reads_as_the_general_reader(CacheFormat::JSON, text);
  }
  EXPECT_GT(spoilt_read_plainly, 100);
}

// A row cut anywhere, at the very end of the text or before a next row, is
// never read plainly and fails alike on both roads.
TEST(PoolCallChunk, PlainJsonRowCutShortFailsAsTheGeneralReaderFails) {
  std::mt19937_64 rng(51);
  std::string whole;
  encode_cached_data(whole, replay_form(random_rows(rng, 1)), CacheFormat::JSON);
  const std::string row_text = whole.substr(whole.find('{'), whole.rfind('}') + 1 - whole.find('{'));
  for (std::size_t n = 1; n < row_text.size(); ++n) {
    const std::string cut = row_text.substr(0, n);
    ReplayPoolCallRow row;
    std::size_t at = 0;
    EXPECT_FALSE(serial::Codec<ReplayPoolCallRow>::read_json_plain(cut, at, row)) << cut;
    for (const std::string& text : {"[" + cut, "[" + row_text + "," + cut, "[" + cut + "]"}) {
      EXPECT_FALSE(reads_as_the_general_reader(CacheFormat::JSON, text));
    }
  }
}

// Both forms reach the replay as the same rows: block, trace index, call
// name and one object of the arguments in key order.
TEST(PoolCallChunk, ReplayFormReachesTheReplayAsTheDataSetsRowsDo) {
  std::mt19937_64 rng(47);
  const PoolCallRows rows = random_rows(rng, 200);
  const std::vector<uv3::PoolCallRow> from_rows = replay_rows(rows);
  const std::vector<uv3::PoolCallRow> from_replay = replay_rows(replay_form(rows));
  ASSERT_EQ(from_replay.size(), from_rows.size());
  for (std::size_t i = 0; i < from_rows.size(); ++i) {
    EXPECT_EQ(from_replay[i].block_number, from_rows[i].block_number);
    EXPECT_EQ(from_replay[i].trace_index, from_rows[i].trace_index);
    EXPECT_EQ(from_replay[i].call_name, from_rows[i].call_name);
    EXPECT_EQ(serial::to_json(from_replay[i].data), serial::to_json(from_rows[i].data));
  }
}

// The general reader's arguments with each member a JSON text wrote as an
// integer beyond 64 bits (a float there) given back as the digits written,
// found in the text's own tree: what the replay decodes, so that its
// refusal shows them.
void give_back_written_digits(std::vector<uv3::PoolCallRow>& rows, const std::string& text) {
  const serial::JsonDocument doc = serial::parse_json_document(text);
  ASSERT_EQ(doc.root.size(), rows.size()) << text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const serial::Value* written = doc.root[i].find("data");
    ASSERT_NE(written, nullptr) << text;
    auto& members = rows[i].data.children();
    for (std::size_t m = 1; m < members.size(); m += 2) {
      const serial::Value* as_written = written->find(members[m - 1].text());
      if (members[m].kind() == serial::Kind::Float && as_written != nullptr &&
          (as_written->flags() & serial::Value::kNumberText) != 0)
        members[m] = *as_written;
    }
  }
}

// A chunk read for the replay and by the general reader: the same rows (or
// the same error), written again to the same bytes, and each row reaching
// the replay as the same call or failing with the same message, argument path,
// row and file (an integer a JSON row wrote beyond 64 bits named by its
// digits, not by the float the general reader holds). Whether each row's
// call was decoded while read is as `decoded_while_read` says; the number of
// such rows is returned.
int reaches_the_replay_as_the_general_reader_reads_it(const std::string& text, bool decoded_while_read,
                                                       CacheFormat format = CacheFormat::JSON) {
  auto general = decode_cached_data<PoolCallRows>(format, text);
  auto replay = decode_cached_data<ReplayPoolCallRows>(format, text);
  EXPECT_EQ(replay.ok(), general.ok()) << text;
  if (!general.ok() || !replay.ok()) {
    if (!general.ok() && !replay.ok()) {
      EXPECT_EQ(replay.error().text(), general.error().text()) << text;
    }
    EXPECT_FALSE(decoded_while_read) << text;
    return 0;
  }
  EXPECT_EQ(replay.value(), replay_form(general.value())) << text;
  int decoded = 0;
  for (const ReplayPoolCallRow& row : replay.value()) {
    EXPECT_EQ(row.data.action.has_value(), decoded_while_read) << text;
    decoded += row.data.action.has_value();
  }
  for (const CacheFormat written_as : {CacheFormat::JSON, CacheFormat::MessagePack}) {
    std::string written;
    encode_cached_data(written, replay.value(), written_as);
    std::string written_general;
    encode_cached_data(written_general, general.value(), written_as);
    EXPECT_EQ(test_support::hex(written), test_support::hex(written_general)) << text;
  }

  std::vector<uv3::PoolCallRow> from_replay = replay_rows(std::move(replay).value(), "calls.json");
  std::vector<uv3::PoolCallRow> from_general = replay_rows(replay_form(std::move(general).value()), "calls.json");
  EXPECT_EQ(from_replay.size(), from_general.size()) << text;
  if (format == CacheFormat::JSON) give_back_written_digits(from_general, text);
  for (std::size_t i = 0; i < from_replay.size() && i < from_general.size(); ++i) {
    EXPECT_EQ(from_replay[i].row, from_general[i].row);
    EXPECT_EQ(from_replay[i].cache_file.as_str(), from_general[i].cache_file.as_str());
    const auto want = uv3::decode_pool_call_row(std::move(from_general[i]));
    const auto got = uv3::decode_pool_call_row(std::move(from_replay[i]));
    EXPECT_EQ(got.ok(), want.ok()) << text;
    if (got.ok() && want.ok()) {
      EXPECT_EQ(got.value(), want.value()) << text;
    } else if (!got.ok() && !want.ok()) {
      EXPECT_EQ(got.error().message, want.error().message) << text;
      EXPECT_EQ(got.error().path, want.error().path) << text;
    }
  }
  return decoded;
}

// Edge forms of each argument in a JSON row: read for the replay (where a
// plain row's call is decoded as it is read) they make the same call, or
// fail with the same message at the same argument, as the data set's rows
// read by the general reader and then decoded; the writer's plain forms are
// decoded while read, and the row written again gives the same bytes.
TEST(PoolCallChunk, EdgeArgumentsInJsonRowsReachTheReplayAsTheGeneralReaderReadsThem) {
  const std::string u64_max = "18446744073709551615";
  const std::string two64 = "18446744073709551616";
  const std::string two160 = "1461501637330902918203684832716283019655932542976";
  const std::string max160 = "1461501637330902918203684832716283019655932542975";
  const std::string limit = R"("sqrtPriceLimitX96": "1")";
  const std::string f40 = std::string(40, 'f');
  auto swap_amount = [&](const std::string& a) {
    return R"({"amountSpecified": )" + a + R"(, "sqrtPriceLimitX96": "1", "zeroForOne": true})";
  };
  auto mint_amount = [&](const std::string& a) { return R"({"amount": )" + a + R"(, "tickLower": "-60", "tickUpper": "60"})"; };
  auto ticks = [&](const std::string& lower, const std::string& upper) {
    return R"({"amount": "1", "tickLower": )" + lower + R"(, "tickUpper": )" + upper + "}";
  };
  auto recipient = [&](const std::string& r) {
    return R"({"amount": "1", "recipient": )" + r + R"(, "tickLower": "-60", "tickUpper": "60"})";
  };
  struct Case {
    const char* call;
    std::string data;
    bool decoded_while_read;
  };
  const Case cases[] = {
      {"Swap", R"({"AmountSpecified": "1", "zeroForOne": true, )" + limit + "}", false},
      {"Mint", R"({"amoun\u0074": "5", "tickLower": "-60", "tickUpper": "60"})", false},
      {"Mint", R"({"amount\u0030": "5", "amount": "1", "tickLower": "-60", "tickUpper": "60"})", false},
      {"Mint", R"({"recipient": null, "recipient": "0x)" + f40 + R"(", "amount": "1", "tickLower": "-60", "tickUpper": "60"})", false},
      {"Swap", R"({"amountSpecified": "1", "amountSpecified": "1", "zeroForOne": true, )" + limit + "}", false},
      {"Burn", R"({"amount ": "1", "amount": "1", "tickLower": "-60", "tickUpper": "60"})", false},
      {"Mint", mint_amount(R"("+1")"), false},
      {"Mint", mint_amount(R"("-0")"), false},
      {"Mint", mint_amount(R"("")"), false},  // refused when replayed, as the general reader refuses it
      {"Mint", mint_amount(R"("0000000000000000042")"), true},
      {"Mint", mint_amount(R"("9999999999999999999")"), true},
      {"Mint", mint_amount("\"" + u64_max + "\""), true},
      {"Mint", mint_amount("\"" + two64 + "\""), true},
      {"Mint", mint_amount(u64_max), false},
      {"Mint", mint_amount(two64), false},
      {"Mint", mint_amount(R"("340282366920938463463374607431768211456")"), false},
      {"Mint", mint_amount(R"("ff")"), false},
      {"Mint", mint_amount(R"("0xff")"), true},
      {"Mint", mint_amount("true"), false},
      {"Swap", swap_amount(R"("+1")"), true},
      {"Swap", swap_amount(R"("-0")"), true},
      {"Swap", swap_amount(R"("+")"), true},
      {"Swap", swap_amount(R"("+-1")"), false},
      {"Swap", swap_amount(R"("-00000000000000000012")"), true},
      {"Swap", swap_amount("-9223372036854775808"), false},
      {"Swap", swap_amount("\"-9223372036854775809\""), true},
      {"Swap", swap_amount("\"-" + two64 + "\""), true},
      {"Swap", swap_amount(R"("57896044618658097711785492504343953926634992332820282019728792003956564819968")"), false},
      {"Swap", swap_amount(R"("-57896044618658097711785492504343953926634992332820282019728792003956564819968")"), true},
      {"Swap", swap_amount("1.0"), false},
      {"Swap", swap_amount(R"(" 5")"), false},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": ")" + max160 + R"(", "zeroForOne": false})", true},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": ")" + two160 + R"(", "zeroForOne": false})", false},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": null, "zeroForOne": false})", false},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": "1", "zeroForOne": "1"})", false},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": "1", "zeroForOne": null})", false},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": "1", "zeroForOne": 1.0})", false},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": "1", "zeroForOne": 1})", false},
      {"Swap", R"({"amountSpecified": "1", "zeroForOne": true})", false},
      {"Burn", ticks(R"("-887272")", R"("887272")"), true},
      {"Burn", ticks(R"("8388607")", R"("-8388608")"), true},
      {"Burn", ticks(R"("8388608")", R"("60")"), true},
      {"Burn", ticks(R"("16777216")", R"("60")"), false},
      {"Burn", ticks(R"("60")", R"("-8388609")"), false},
      {"Burn", ticks("-60", "60"), false},
      {"Burn", ticks("false", R"("60")"), false},
      {"Burn", R"({"amount": "1", "tickLower": "-60"})", false},
      {"Collect", R"({"amount0Requested": "1", "amount1Requested": "2", "tickLower": "-60", "tickUpper": "60"})", true},
      {"Collect", R"({"amount0Requested": ")" + max160 + R"(", "amount1Requested": "2", "tickLower": "-60", "tickUpper": "60"})",
       true},
      {"Collect", R"({"amount0Requested": "1", "tickLower": "-60", "tickUpper": "60"})", false},
      {"collect", R"({"amount0Requested": "1", "amount1Requested": "2", "tickLower": "-60", "tickUpper": "60"})", true},
      {"Flash", R"({"amount0": "1"})", false},
      {"Mint", recipient("\"0x" + std::string(40, 'F') + "\""), true},
      {"Mint", recipient("\"0x" + std::string(20, 'f') + std::string(20, 'F') + "\""), true},
      {"Mint", recipient("\"" + f40 + "\""), true},
      {"Mint", recipient(R"("0x\u0066)" + std::string(39, 'f') + "\""), false},
      {"Mint", recipient("\"0x" + std::string(39, 'f') + "\""), false},
      {"Mint", recipient(R"("")"), false},
      {"Mint", recipient("1"), false},
      {"Mint", recipient("null"), false},
      {"Mint", R"({"amount": "1", "extra": "x", "tickLower": "-60", "tickUpper": "60"})", false},
      // More text than a row holds in itself: decoded later, alike.
      {"Mint", mint_amount("\"" + std::string(250, '0') + "7\""), false},
      // Integers written beyond 64 bits, in every argument and given twice.
      {"Swap", swap_amount("19162964957387747001"), false},
      {"Swap", swap_amount("-9223372036854775809"), false},
      {"Swap", R"({"amountSpecified": 19162964957387747001, "amountSpecified": "1", )" + limit + R"(, "zeroForOne": true})", false},
      {"Swap", R"({"amountSpecified": "1", "amountSpecified": 19162964957387747001, )" + limit + R"(, "zeroForOne": true})", false},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": )" + max160 + R"(, "zeroForOne": true})", false},
      {"Swap", R"({"amountSpecified": "1", "sqrtPriceLimitX96": "1", "zeroForOne": )" + two64 + "}", false},
      {"Burn", ticks(two64, R"("60")"), false},
      {"Collect", R"({"amount0Requested": "1", "amount1Requested": )" + two160 + R"(, "tickLower": "-60", "tickUpper": "60"})", false},
      {"Mint", recipient(two64), false},
  };
  int decoded = 0;
  for (const Case& c : cases) {
    const std::string row = R"({"timestamp": "2023-04-29T20:27:04Z", "block_number": 17150001, "trace_index": 3, "call_name": ")" +
                            std::string(c.call) + R"(", "from": "0x4444444444444444444444444444444444444444", "data": )" +
                            with_recipient(c.call, c.data) + "}";
    decoded += reaches_the_replay_as_the_general_reader_reads_it("[" + row + "]", c.decoded_while_read);
  }
  EXPECT_GT(decoded, 20);
}

// An integer a JSON row writes beyond 64 bits reads as its nearest float, as
// the data set holds it (so a fresh answer and a cached one compare equal,
// and the row is written back alike), yet the call decoded from the row is
// refused naming the digits written.
TEST(PoolCallChunk, AnIntegerAJsonRowWritesBeyond64BitsIsWrittenAsItsFloatAndRefusedByItsDigits) {
  struct Case {
    std::string written;
    double held;  // the nearest float, as Python's float() of the integer gives it
  };
  const Case cases[] = {
      {"19162964957387747001", 1.9162964957387747e19},
      {"-9223372036854775809", -9.223372036854775808e18},
  };
  for (const Case& c : cases) {
    const std::string text = R"([{"timestamp": "2023-04-29T20:27:04Z", "block_number": 17150001, "trace_index": 3, )"
                             R"("call_name": "Swap", "from": "0x4444444444444444444444444444444444444444", )"
                             R"("data": {"amountSpecified": )" + c.written +
                             R"(, "sqrtPriceLimitX96": "1", "zeroForOne": true}}])";
    auto replay = decode_cached_data<ReplayPoolCallRows>(CacheFormat::JSON, text);
    auto general = decode_cached_data<PoolCallRows>(CacheFormat::JSON, text);
    ASSERT_TRUE(replay.ok() && general.ok()) << text;
    const serial::Value* held = replay.value()[0].data.object.find("amountSpecified");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->kind(), serial::Kind::Float) << c.written;
    EXPECT_EQ(held->as_float(), c.held) << c.written;
    EXPECT_EQ(replay.value(), replay_form(general.value())) << c.written;
    // Written back, in either format, as the data set writes its rows.
    EXPECT_EQ(serial::to_json_text(replay.value()), serial::to_json_text(general.value())) << c.written;
    std::string replay_bytes;
    std::string general_bytes;
    encode_cached_data(replay_bytes, replay.value(), CacheFormat::MessagePack);
    encode_cached_data(general_bytes, general.value(), CacheFormat::MessagePack);
    EXPECT_EQ(replay_bytes, general_bytes) << c.written;

    std::vector<uv3::PoolCallRow> rows = replay_rows(std::move(replay).value(), "calls.json");
    const auto decoded = uv3::decode_pool_call_row(std::move(rows[0]));
    ASSERT_FALSE(decoded.ok()) << c.written;
    EXPECT_EQ(decoded.error().message, "invalid type: integer `" + c.written +
                                           "`, expected a 256 bit signed integer; one beyond 64 bits is written "
                                           "as a string");
    EXPECT_EQ(decoded.error().path, "amountSpecified");
  }
}

// Rows built to trip the plain road (escapes, keys twice or in another
// case, numbers at the bounds of each width in every spelling, JSON numbers
// of huge exponents, addresses a digit short or long, text beyond ASCII,
// arguments at the row's own store's limit and a byte past it, fields out of
// the writer's order, a plain row beside one that is not) reach the replay
// as the general reader reads them, or fail with its words.
TEST(PoolCallChunk, HostileJsonRowsReachTheReplayAsTheGeneralReaderReadsThem) {
  const std::string head = R"("timestamp": "2023-04-29T20:27:04Z", "block_number": 17150001, "trace_index": 3)";
  const std::string from = R"("from": "0x4444444444444444444444444444444444444444")";
  const auto row = [&](const std::string& call, const std::string& data) {
    return "{" + head + R"(, "call_name": ")" + call + "\", " + from + R"(, "data": )" + with_recipient(call, data) + "}";
  };
  const auto swap_amount = [](const std::string& a) {
    return R"({"amountSpecified": )" + a + R"(, "sqrtPriceLimitX96": "1", "zeroForOne": true})";
  };
  const auto mint_amount = [](const std::string& a) { return R"({"amount": )" + a + R"(, "tickLower": "-60", "tickUpper": "60"})"; };
  const auto recipient = [](const std::string& r) {
    return R"({"amount": "1", "recipient": ")" + r + R"(", "tickLower": "-60", "tickUpper": "60"})";
  };
  const auto q = [](const std::string& t) { return "\"" + t + "\""; };
  const std::string two255 = "57896044618658097711785492504343953926634992332820282019728792003956564819968";
  const std::string two255_plus1 = "57896044618658097711785492504343953926634992332820282019728792003956564819969";
  const std::string two128 = "340282366920938463463374607431768211456";
  // Keys and texts of a burn (a mint without its recipient) hold 29 bytes
  // beside its amount: 195 digits fill the row's store of 224 exactly.
  const std::string fills_the_store = std::string(194, '0') + "7";
  struct Case {
    std::string text;  // the chunk
    bool decoded_while_read;
  };
  const Case cases[] = {
      // escapes and keys
      {"[" + row("Mint", mint_amount(R"("\u0031")")) + "]", false},
      {"[" + row("Mint", R"({"amount": "1", "tickLower": "-60", "tickLower": "-120", "tickUpper": "60"})") + "]", false},
      {"[" + row("Mint", R"({"AMOUNT": "1", "tickLower": "-60", "tickUpper": "60"})") + "]", false},
      {"[" + row("Burn", R"({"amount": "1", "TickLower": "-60", "tickUpper": "60"})") + "]", false},
      {"[" + row("Collect", R"({"Amount0Requested": "1", "amount1Requested": "2", "tickLower": "-60", "tickUpper": "60"})") + "]",
       false},
      {"[" + row("Sw\\u0061p", swap_amount(q("1"))) + "]", false},
      {"[" + row("SWAP", swap_amount(q("1"))) + "]", false},
      // unsigned amounts at 19, 20, 38, 39 digits with leading zeros and signs
      {"[" + row("Mint", mint_amount(q("0" + std::string(19, '9')))) + "]", true},
      {"[" + row("Mint", mint_amount(q(std::string(38, '9')))) + "]", true},
      {"[" + row("Mint", mint_amount(q("0" + std::string(38, '9')))) + "]", true},
      {"[" + row("Mint", mint_amount(q("00" + two128))) + "]", false},
      {"[" + row("Mint", mint_amount(q("-" + std::string(20, '0')))) + "]", false},
      {"[" + row("Mint", mint_amount(q("+" + std::string(20, '1')))) + "]", false},
      // signed amounts at 76, 77, 78 digits
      {"[" + row("Swap", swap_amount(q("-0" + std::string(76, '9')))) + "]", true},
      {"[" + row("Swap", swap_amount(q("+" + std::string(76, '9')))) + "]", true},
      {"[" + row("Swap", swap_amount(q("-" + two255))) + "]", true},
      {"[" + row("Swap", swap_amount(q("-" + two255_plus1))) + "]", false},
      {"[" + row("Swap", swap_amount(q("-00" + two255))) + "]", true},
      {"[" + row("Swap", swap_amount(q(two255))) + "]", false},
      {"[" + row("Swap", swap_amount(q("-" + std::string(78, '0')))) + "]", true},
      {"[" + row("Swap", swap_amount(q("-0"))) + "]", true},
      // JSON numbers the plain road never takes
      {"[" + row("Swap", swap_amount("-0")) + "]", false},
      {"[" + row("Swap", swap_amount("1e400")) + "]", false},
      {"[" + row("Swap", swap_amount("-1e-400")) + "]", false},
      {"[" + row("Mint", mint_amount("1E+2")) + "]", false},
      {"[" + row("Mint", mint_amount(q("1e3"))) + "]", false},
      // addresses
      {"[" + row("Mint", recipient("0x" + std::string(41, 'a'))) + "]", false},
      {"[" + row("Mint", recipient(std::string(41, 'a'))) + "]", false},
      {"[" + row("Mint", recipient(std::string(39, 'a'))) + "]", false},
      {"[" + row("Mint", recipient("0X" + std::string(40, 'a'))) + "]", false},
      {"[" + row("Mint", recipient("0x" + std::string(39, 'a') + "g")) + "]", false},
      // beyond ASCII
      {"[" + row("Mint", mint_amount(q("\xef\xbc\x91"))) + "]", false},
      {"[" + row("Mint", R"({"amo\xc3\xbcnt": "1", "tickLower": "-60", "tickUpper": "60"})") + "]", false},
      {"[" + row("Sw\xc3\xa4p", swap_amount(q("1"))) + "]", false},
      {"[" + row("Mint", mint_amount(q("1\xff"))) + "]", false},
      // the row's own store
      {"[" + row("Burn", mint_amount(q(fills_the_store))) + "]", true},
      {"[" + row("Burn", mint_amount(q("0" + fills_the_store))) + "]", false},
      // blanks of every kind between members
      {"[" + row("Mint", "{\n\t\"amount\" :\r\n\"1\" ,\t\"tickLower\":\"-60\",\"tickUpper\":\"60\"\n}") + "]", true},
      // the row's fields
      {"[{" + std::string(R"("data": {"amount": "1", "tickLower": "-60", "tickUpper": "60"}, "call_name": "Burn", )") + from + ", " +
           head + "}]",
       true},
      {"[{" + head + R"(, "call_name": "Burn", )" + from +
           R"(, "data": {"amount": "2", "tickLower": "-60", "tickUpper": "60"}, "data": {"amount": "1", "tickLower": "-60", "tickUpper": "60"}})" +
           "]",
       false},
      {"[" + row("Swap", "{}") + "]", false},
      {"[" + row("Swap", "null") + "]", false},
      {"[" + row("Swap", R"(["1", true])") + "]", false},
  };
  int decoded = 0;
  for (const Case& c : cases) decoded += reaches_the_replay_as_the_general_reader_reads_it(c.text, c.decoded_while_read);
  EXPECT_GT(decoded, 10);

  // A plain row beside ones that are not, in one chunk: each keeps its own
  // road and its place.
  const std::string mixed = "[" + row("Mint", mint_amount(q("1"))) + ", " + row("Mint", mint_amount("1")) + ", " +
                            row("Swap", swap_amount(q("-" + two255))) + ", " + row("Burn", mint_amount(q("+1"))) + "]";
  auto replay = decode_cached_data<ReplayPoolCallRows>(CacheFormat::JSON, mixed);
  ASSERT_TRUE(replay.ok()) << replay.error().text();
  ASSERT_EQ(replay.value().size(), 4u);
  EXPECT_TRUE(replay.value()[0].data.action.has_value());
  EXPECT_FALSE(replay.value()[1].data.action.has_value());
  EXPECT_TRUE(replay.value()[2].data.action.has_value());
  EXPECT_FALSE(replay.value()[3].data.action.has_value());
  auto general = decode_cached_data<PoolCallRows>(CacheFormat::JSON, mixed);
  ASSERT_TRUE(general.ok());
  EXPECT_EQ(replay.value(), replay_form(general.value()));
}

// A chunk's rows keep nothing of the text they were read from: the text
// spoilt or freed after reading changes neither a row's call nor its
// arguments as written again.
TEST(PoolCallChunk, RowsReadFromJsonOutliveTheirText) {
  std::string text =
      R"([{"timestamp": "2023-04-29T20:27:04Z", "block_number": 17150001, "trace_index": 0, "call_name": "Swap",)"
      R"( "from": "0x4444444444444444444444444444444444444444", "data": {"amountSpecified": "-1000000000000000000000",)"
      R"( "recipient": "0x5555555555555555555555555555555555555555", "sqrtPriceLimitX96": "1461446703485210103287)"
      R"(273052203988822378723970341", "zeroForOne": false}}])";
  const std::string kept = text;
  auto read = decode_cached_data<ReplayPoolCallRows>(CacheFormat::JSON, text);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read.value()[0].data.action.has_value());
  std::fill(text.begin(), text.end(), '9');
  text.clear();
  text.shrink_to_fit();
  std::string written;
  encode_cached_data(written, read.value(), CacheFormat::JSON);
  auto again = decode_cached_data<PoolCallRows>(CacheFormat::JSON, kept);
  ASSERT_TRUE(again.ok());
  std::string written_general;
  encode_cached_data(written_general, again.value(), CacheFormat::JSON);
  EXPECT_EQ(written, written_general);
  std::vector<uv3::PoolCallRow> rows = replay_rows(std::move(read).value(), "calls.json");
  const auto call = uv3::decode_pool_call_row(std::move(rows[0]));
  ASSERT_TRUE(call.ok());
  const auto* swap = std::get_if<uv3::RawSwap>(&call.value());
  ASSERT_NE(swap, nullptr);
  EXPECT_EQ(swap->amount_specified.value.to_dec(), "-1000000000000000000000");
  EXPECT_EQ(swap->from->lower_text(), "0x5555555555555555555555555555555555555555");
}

// The writer's swap, decoded while read, checked by hand: 10^18 in, token 0
// for token 1 not asked, the price limit the largest a pool allows
// (the contract's MAX_SQRT_RATIO - 1), for the recipient given.
TEST(PoolCallChunk, PlainSwapRowIsDecodedWhileRead) {
  const std::string row =
      R"({"timestamp": "2023-04-29T20:27:04Z", "block_number": 17150001, "trace_index": 0, "call_name": "Swap",)"
      R"( "from": "0x4444444444444444444444444444444444444444", "data": {"amountSpecified": "1000000000000000000",)"
      R"( "recipient": "0x5555555555555555555555555555555555555555", "sqrtPriceLimitX96": "1461446703485210103287)"
      R"(273052203988822378723970341", "zeroForOne": false}})";
  ReplayPoolCallRow read;
  std::size_t at = 0;
  ASSERT_TRUE(serial::Codec<ReplayPoolCallRow>::read_json_plain(row, at, read));
  ASSERT_TRUE(read.data.action.has_value());
  const auto* swap = std::get_if<uv3::RawSwap>(&*read.data.action);
  ASSERT_NE(swap, nullptr);
  EXPECT_EQ(swap->from->lower_text(), "0x5555555555555555555555555555555555555555");
  EXPECT_FALSE(swap->zero_for_one);
  EXPECT_EQ(swap->amount_specified.value, I256(1'000'000'000'000'000'000));
  ASSERT_TRUE(swap->sqrt_price_limit_x96.has_value());
  EXPECT_EQ(swap->sqrt_price_limit_x96->value.to_dec(), "1461446703485210103287273052203988822378723970341");
  // The arguments themselves stay in the row, for a writer or a comparison.
  EXPECT_EQ(serial::to_json(read.data.whole()),
            R"({"amountSpecified":"1000000000000000000","recipient":"0x5555555555555555555555555555555555555555",)"
            R"("sqrtPriceLimitX96":"1461446703485210103287273052203988822378723970341","zeroForOne":false})");
}

namespace mp = test_support::mp;

// A chunk of one MessagePack row whose arguments are the given bytes: the
// other fields as the cache writer writes them.
std::string msgpack_row(const std::string& call, const std::string& arguments) {
  UniswapV3PoolCallsRowData row;
  row.timestamp = UtcTime::from_unix(1'682'800'024, 0).value();
  row.block_number = 17'150'001;
  row.trace_index = 3;
  row.call_name = call;
  row.from = Address::parse_hex("0x4444444444444444444444444444444444444444").value();
  std::string bytes;
  encode_cached_data(bytes, PoolCallRows{row}, CacheFormat::MessagePack);
  EXPECT_EQ(bytes.back(), '\x80');
  bytes.pop_back();
  return bytes + with_recipient_packed(call, arguments);
}

// Edge forms of each argument in a MessagePack row: read for the replay
// (where a row of plain values is decoded as it is read) they make the same
// call, or fail with the same message at the same argument, as the data
// set's rows read by the general reader and then decoded, on the direct road
// and through the value tree alike; the row written again gives the same
// bytes in either format.
TEST(PoolCallChunk, EdgeArgumentsInMessagePackRowsReachTheReplayAsTheGeneralReaderReadsThem) {
  using mp::map;
  using mp::str;
  const std::string u64_max = "18446744073709551615";
  const std::string two64 = "18446744073709551616";
  const std::string two160 = "1461501637330902918203684832716283019655932542976";
  const std::string max160 = "1461501637330902918203684832716283019655932542975";
  const std::string f40 = std::string(40, 'f');
  const auto swap_amount = [](const std::string& a) {
    return map({{"amountSpecified", a}, {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", mp::yes}});
  };
  const auto flag = [](const std::string& f) {
    return map({{"amountSpecified", str("1")}, {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", f}});
  };
  const auto mint_amount = [](const std::string& a) {
    return map({{"amount", a}, {"tickLower", str("-60")}, {"tickUpper", str("60")}});
  };
  const auto ticks = [](const std::string& lower, const std::string& upper) {
    return map({{"amount", str("1")}, {"tickLower", lower}, {"tickUpper", upper}});
  };
  const auto recipient = [](const std::string& r) {
    return map({{"amount", str("1")}, {"recipient", r}, {"tickLower", str("-60")}, {"tickUpper", str("60")}});
  };
  // A burn's keys of 6 + 9 + 9 bytes and two ticks of eight: an amount of
  // 184 digits fills the row's 224 bytes exactly.
  const auto filling = [](std::size_t digits) {
    return map({{"amount", str(std::string(digits - 1, '0') + "7")},
                {"tickLower", mp::int64(-60)},
                {"tickUpper", mp::uint(60)}});
  };
  struct Case {
    const char* call;
    std::string data;
    bool decoded_while_read;
  };
  const Case cases[] = {
      // The writer's swap, and its members out of key order.
      {"Swap", map({{"amountSpecified", str("1000000000000000000")}, {"recipient", str("0x" + f40)},
                    {"sqrtPriceLimitX96", str(max160)}, {"zeroForOne", mp::no}}), true},
      {"Swap", map({{"zeroForOne", mp::no}, {"sqrtPriceLimitX96", str("1")}, {"amountSpecified", str("-5")}}), true},
      {"Swap", map({{"AmountSpecified", str("1")}, {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", mp::yes}}), false},
      {"Swap", map({{"amountSpecified", str("1")}, {"amountSpecified", str("2")}, {"sqrtPriceLimitX96", str("1")},
                    {"zeroForOne", mp::yes}}), false},
      {"Mint", map({{"recipient", mp::nil}, {"recipient", str("0x" + f40)}, {"amount", str("1")},
                    {"tickLower", str("-60")}, {"tickUpper", str("60")}}), false},
      {"Burn", map({{"amount ", str("1")}, {"amount", str("1")}, {"tickLower", str("-60")}, {"tickUpper", str("60")}}),
       false},
      {"Mint", map({{"amount", str("1")}, {"extra", str("x")}, {"tickLower", str("-60")}, {"tickUpper", str("60")}}),
       false},
      // Numbers as text at the machine word's bounds, and as integers.
      {"Mint", mint_amount(str("9999999999999999999")), true},
      {"Mint", mint_amount(str(u64_max)), true},
      {"Mint", mint_amount(str(two64)), true},
      {"Mint", mint_amount(str("340282366920938463463374607431768211456")), false},
      {"Mint", mint_amount(str("+1")), false},
      {"Mint", mint_amount(mp::uint(0)), true},
      {"Mint", mint_amount(mp::uint(UINT64_MAX)), true},
      {"Mint", mint_amount(mp::int64(5)), true},
      {"Mint", mint_amount(mp::int64(-1)), false},
      {"Mint", mint_amount(mp::f64(1.0)), false},
      {"Mint", mint_amount(mp::yes), false},
      {"Swap", swap_amount(mp::uint(UINT64_MAX)), true},
      {"Swap", swap_amount(mp::int64(INT64_MIN)), true},
      {"Swap", swap_amount(mp::int64(INT64_MAX)), true},
      {"Swap", swap_amount(mp::be(0xe0, 1)), true},
      {"Swap", swap_amount(str("-" + two64)), true},
      {"Swap", swap_amount(str("+-1")), false},
      {"Swap", swap_amount(mp::f64(-1.0)), false},
      {"Swap", swap_amount(std::string("\xd4\x01\x00", 3)), false},
      {"Swap", swap_amount(map({{"a", str("1")}})), false},
      {"Swap", map({{"amountSpecified", str("1")}, {"sqrtPriceLimitX96", str(two160)}, {"zeroForOne", mp::no}}), false},
      {"Swap", map({{"amountSpecified", str("1")}, {"sqrtPriceLimitX96", mp::nil}, {"zeroForOne", mp::no}}), false},
      // The flag as text, nil, integers and a float.
      {"Swap", flag(str("1")), false},
      {"Swap", flag(mp::nil), false},
      {"Swap", flag(mp::uint(1)), true},
      {"Swap", flag(mp::int64(0)), true},
      {"Swap", flag(mp::uint(2)), false},
      {"Swap", flag(mp::f64(1.0)), false},
      // Ticks at the bounds of 24 bits, as text and as integers.
      {"Burn", ticks(str("-887272"), str("887272")), true},
      {"Burn", ticks(mp::int64(8388607), mp::int64(-8388608)), true},
      {"Burn", ticks(mp::uint(16777216), mp::uint(60)), false},
      {"Burn", ticks(mp::uint(60), mp::int64(-8388609)), false},
      {"Burn", map({{"amount", str("1")}, {"tickLower", str("-60")}}), false},
      {"Collect", map({{"amount0Requested", mp::uint(1)}, {"amount1Requested", str(max160)},
                       {"recipient", str("0x" + f40)}, {"tickLower", str("-60")}, {"tickUpper", str("60")}}), true},
      {"collect", map({{"amount0Requested", str("1")}, {"amount1Requested", str("2")}, {"tickLower", str("-60")},
                       {"tickUpper", str("60")}}), true},
      {"Flash", map({{"amount0", str("1")}}), false},
      // Addresses in every case, a digit short, as bytes and as nil.
      {"Mint", recipient(str("0x" + std::string(40, 'F'))), true},
      {"Mint", recipient(str("0x" + std::string(20, 'f') + std::string(20, 'F'))), true},
      {"Mint", recipient(str(f40)), true},
      {"Mint", recipient(str("0x" + std::string(39, 'f'))), false},
      {"Mint", recipient(str("")), false},
      {"Mint", recipient("\xc4\x14" + std::string(20, '\x44')), false},
      {"Mint", recipient(mp::uint(1)), false},
      {"Mint", recipient(mp::nil), false},  // refused: a mint names its recipient
      // Text that is not UTF-8, no arguments, and the row's own store full
      // and a byte over.
      {"Mint", mint_amount(str("\xff")), false},
      {"Mint", mp::nil, false},
      {"Mint", map({}), false},
      {"Burn", filling(184), true},
      {"Burn", filling(185), false},
      // Text at the edge of the short str form, and in a wider form than it
      // needs.
      {"Mint", mint_amount(str(std::string(31, '9'))), true},
      {"Mint", mint_amount(str(std::string(32, '1'))), true},
      {"Burn", ticks(std::string("\xd9\x03-60", 5), std::string("\xda\x00\x02" "60", 5)), true},
      {"Burn", ticks(std::string("\xdb\x00\x00\x00\x03-60", 8), str("60")), true},
  };
  int decoded = 0;
  for (const Case& c : cases) {
    const std::string bytes = msgpack_row(c.call, c.data);
    decoded += reaches_the_replay_as_the_general_reader_reads_it(bytes, c.decoded_while_read, CacheFormat::MessagePack);
    test_support::compare_msgpack_roads<ReplayPoolCallRows>(bytes);
  }
  EXPECT_GT(decoded, 20);
}

// Every MessagePack form that holds the value, each integer form at its
// own width: positive fixint, uint 8..64, negative fixint, int 8..64.
std::vector<std::string> integer_forms(std::int64_t v, bool above_int64 = false) {
  std::vector<std::string> forms;
  const auto u = static_cast<std::uint64_t>(v);
  if (above_int64) return {"\xcf" + mp::be(u, 8)};
  if (v >= 0 && v < 128) forms.push_back(mp::be(u, 1));
  if (v >= -32 && v < 0) forms.push_back(mp::be(u & 0xff, 1));
  const std::uint8_t unsigned_marker[] = {0xcc, 0xcd, 0xce, 0xcf};
  const std::uint8_t signed_marker[] = {0xd0, 0xd1, 0xd2, 0xd3};
  for (int i = 0; i < 4; ++i) {
    const int width = 1 << i;
    const int bits = 8 * width;
    if (v >= 0 && (bits == 64 || u < (std::uint64_t{1} << bits)))
      forms.push_back(std::string(1, static_cast<char>(unsigned_marker[i])) + mp::be(u, width));
    const bool fits_signed =
        bits == 64 || (v >= -(std::int64_t{1} << (bits - 1)) && v < (std::int64_t{1} << (bits - 1)));
    if (fits_signed) {
      const std::uint64_t low = bits == 64 ? u : u & ((std::uint64_t{1} << bits) - 1);
      forms.push_back(std::string(1, static_cast<char>(signed_marker[i])) + mp::be(low, width));
    }
  }
  return forms;
}

// An integer argument in a MessagePack row, in any of the forms that hold it,
// makes the call its decimal text makes (read through the general reader),
// and reads and writes back exactly as the general reader does.
TEST(PoolCallChunk, IntegerArgumentsOfEveryMessagePackWidthMakeTheCallOfTheirDecimalText) {
  using mp::map;
  using mp::str;
  const auto swap = [](const std::string& amount) {
    return map({{"amountSpecified", amount}, {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", mp::yes}});
  };
  const auto burn = [](const std::string& lower) {
    return map({{"amount", str("1")}, {"tickLower", lower}, {"tickUpper", str("887272")}});
  };
  const std::int64_t values[] = {0,      1,      127,        128,        255,       256,
                                 32767,  32768,  65535,      65536,      887272,    2147483647,
                                 -1,     -32,    -33,        -128,       -129,      -32768,
                                 -32769, -887272, INT64_MIN, INT64_MAX};
  const auto call_of = [](const std::string& call, const std::string& arguments) {
    auto rows = decode_cached_data<PoolCallRows>(CacheFormat::MessagePack, msgpack_row(call, arguments));
    EXPECT_TRUE(rows.ok());
    std::vector<uv3::PoolCallRow> replayed = replay_rows(replay_form(std::move(rows).value()));
    return uv3::decode_pool_call_row(std::move(replayed.at(0)));
  };
  int forms_read = 0;
  for (const bool above_int64 : {false, true}) {
    for (const std::int64_t v : values) {
      if (above_int64 && v != INT64_MIN) continue;
      // INT64_MIN's bits as an unsigned form: 2^63.
      const std::string decimal = above_int64 ? "9223372036854775808" : std::to_string(v);
      for (const auto& [call, arguments] : {std::pair{"Swap", +swap}, std::pair{"Burn", +burn}}) {
        const auto want = call_of(call, arguments(str(decimal)));
        std::string first_written;
        for (const std::string& form : integer_forms(v, above_int64)) {
          const std::string bytes = msgpack_row(call, arguments(form));
          const bool plain = want.ok();
          reaches_the_replay_as_the_general_reader_reads_it(bytes, plain, CacheFormat::MessagePack);
          auto replay = decode_cached_data<ReplayPoolCallRows>(CacheFormat::MessagePack, bytes);
          ASSERT_TRUE(replay.ok()) << decimal;
          std::string written;
          encode_cached_data(written, replay.value(), CacheFormat::MessagePack);
          if (first_written.empty()) first_written = written;
          EXPECT_EQ(test_support::hex(written), test_support::hex(first_written)) << call << " " << decimal;
          std::vector<uv3::PoolCallRow> rows = replay_rows(std::move(replay).value());
          const auto got = uv3::decode_pool_call_row(std::move(rows.at(0)));
          EXPECT_EQ(got.ok(), want.ok()) << call << " " << decimal;
          if (got.ok() && want.ok()) {
            EXPECT_EQ(got.value(), want.value()) << call << " " << decimal;
          }
          ++forms_read;
        }
      }
    }
  }
  EXPECT_GT(forms_read, 150);
}

// Each row's arguments give back the nesting they take: a chunk of more
// plain rows than the nesting budget allows at once still has every call
// decoded while read.
TEST(PoolCallChunk, MessagePackChunkOfMoreRowsThanTheNestingBudgetIsDecodedWhileRead) {
  const std::string arguments = mp::map({{"amountSpecified", mp::str("-5")}, {"sqrtPriceLimitX96", mp::str("1")},
                                         {"zeroForOne", mp::yes}});
  const std::string one = msgpack_row("Swap", arguments);
  ASSERT_EQ(one.front(), '\x91');
  const std::size_t n = serial::kMsgpackDepthBudget + 10;
  std::string chunk = "\xdc" + mp::be(n, 2);
  for (std::size_t i = 0; i < n; ++i) chunk += one.substr(1);
  EXPECT_EQ(reaches_the_replay_as_the_general_reader_reads_it(chunk, true, CacheFormat::MessagePack),
            static_cast<int>(n));
}

// A row written as a map of its fields, in the order given.
std::string msgpack_map_row(std::initializer_list<std::pair<std::string, std::string>> fields) {
  return "\x91" + mp::map(fields);
}

// Rows written as maps (what a general MessagePack writer makes of a
// record) are decoded while read where their fields come once, the call's
// name before its arguments; any other map row is the general reader's. On
// both roads they read, write back and reach the replay as the general
// reader has them.
TEST(PoolCallChunk, MessagePackRowsWrittenAsMapsAreDecodedWhileReadAsTheGeneralReaderReadsThem) {
  using mp::str;
  const std::string when = str("2023-04-29T20:27:04Z");
  const std::string from = str("0x4444444444444444444444444444444444444444");
  const std::string swap = mp::map({{"amountSpecified", str("1000000000000000000")}, {"recipient", str(std::string(kSender))},
                                    {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", mp::no}});
  struct Case {
    const char* name;
    std::string bytes;
    bool decoded_while_read;
  };
  const Case cases[] = {
      {"the writer's field order", msgpack_map_row({{"timestamp", when}, {"block_number", mp::uint(17150001)},
                                                    {"trace_index", mp::uint(3)}, {"call_name", str("Swap")},
                                                    {"from", from}, {"data", swap}}), true},
      {"fields in another order", msgpack_map_row({{"from", from}, {"call_name", str("Swap")}, {"data", swap},
                                                   {"trace_index", mp::uint(3)}, {"timestamp", when},
                                                   {"block_number", mp::uint(17150001)}}), true},
      {"the arguments before the call's name",
       msgpack_map_row({{"timestamp", when}, {"block_number", mp::uint(17150001)}, {"trace_index", mp::uint(3)},
                        {"data", swap}, {"call_name", str("Swap")}, {"from", from}}), false},
      {"a field given twice",
       msgpack_map_row({{"timestamp", when}, {"block_number", mp::uint(17150001)}, {"trace_index", mp::uint(3)},
                        {"call_name", str("Swap")}, {"call_name", str("Swap")}, {"data", swap}}), false},
      {"a field missing", msgpack_map_row({{"timestamp", when}, {"block_number", mp::uint(17150001)},
                                           {"trace_index", mp::uint(3)}, {"call_name", str("Swap")}, {"data", swap}}),
       false},
      {"arguments no call takes", msgpack_map_row({{"timestamp", when}, {"block_number", mp::uint(17150001)},
                                                   {"trace_index", mp::uint(3)}, {"call_name", str("Swap")},
                                                   {"from", from}, {"data", mp::map({{"amount", str("1")}})}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reaches_the_replay_as_the_general_reader_reads_it(c.bytes, c.decoded_while_read, CacheFormat::MessagePack);
    test_support::compare_msgpack_roads<ReplayPoolCallRows>(c.bytes);
  }
}


// Map rows built to trip the plain road (keys in another case, fields more
// or fewer or unknown, keys that are no text, a map header of 16 bits, the
// sender in each form a writer may give it, arguments nested or given
// twice, a float that is no number, a map row beside an array row) reach the
// replay as the general reader reads them, or fail with its words.
TEST(PoolCallChunk, HostileMessagePackMapRowsReachTheReplayAsTheGeneralReaderReadsThem) {
  using mp::str;
  const std::string when = str("2023-04-29T20:27:04Z");
  const std::string hex40 = "4444444444444444444444444444444444444444";
  const std::string from = str("0x" + hex40);
  const std::string swap = mp::map({{"amountSpecified", str("1000000000000000000")}, {"recipient", str(std::string(kSender))},
                                    {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", mp::no}});
  // The six fields in the writer's order, the sender, the arguments and one
  // key given as the case says.
  const auto row = [&](const std::string& sender, const std::string& data, const std::string& time_key = "timestamp") {
    return mp::map({{time_key, when}, {"block_number", mp::uint(17150001)}, {"trace_index", mp::uint(3)},
                    {"call_name", str("Swap")}, {"from", sender}, {"data", with_recipient_packed("Swap", data)}});
  };
  const std::string bin20 = "\xc4\x14" + std::string(20, '\x44');
  const std::string str20_not_utf8 = "\xb4" + std::string(20, '\xff');
  std::string map16 = row(from, swap);
  map16.replace(0, 1, std::string("\xde\x00\x06", 3));
  std::string bin_key = row(from, swap);
  bin_key.replace(1, 1 + 9, "\xc4\x09" "timestamp");
  const std::string seven_fields = mp::map({{"timestamp", when}, {"block_number", mp::uint(17150001)},
                                            {"trace_index", mp::uint(3)}, {"call_name", str("Swap")},
                                            {"from", from}, {"data", swap}, {"note", str("x")}});
  const std::string unknown_for_known = mp::map({{"timestamp", when}, {"block_number", mp::uint(17150001)},
                                                 {"trace_index", mp::uint(3)}, {"call_name", str("Swap")},
                                                 {"sender", from}, {"data", swap}});
  const std::string number_as_text = mp::map({{"timestamp", when}, {"block_number", str("17150001")},
                                              {"trace_index", mp::uint(3)}, {"call_name", str("Swap")},
                                              {"from", from}, {"data", swap}});
  const std::string index_past_32_bits = mp::map({{"timestamp", when}, {"block_number", mp::uint(17150001)},
                                                  {"trace_index", mp::uint(1ull << 32)}, {"call_name", str("Swap")},
                                                  {"from", from}, {"data", swap}});
  const std::string time_as_number = mp::map({{"timestamp", mp::uint(1682800024)},
                                              {"block_number", mp::uint(17150001)}, {"trace_index", mp::uint(3)},
                                              {"call_name", str("Swap")}, {"from", from}, {"data", swap}});
  const std::string nested_extra =
      mp::map({{"amountSpecified", str("1")}, {"extra", "\x92\x01" + mp::map({{"y", mp::uint(2)}})},
               {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", mp::no}});
  const std::string nested_amount =
      mp::map({{"amountSpecified", "\x91\x01"}, {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", mp::no}});
  const std::string amount_twice = mp::map({{"amountSpecified", str("1")}, {"amountSpecified", str("2")},
                                            {"sqrtPriceLimitX96", str("1")}, {"zeroForOne", mp::no}});
  const std::string nan_limit = mp::map({{"amountSpecified", str("1")},
                                         {"sqrtPriceLimitX96", mp::f64(std::numeric_limits<double>::quiet_NaN())},
                                         {"zeroForOne", mp::no}});
  struct Case {
    const char* name;
    std::string bytes;
    bool decoded_while_read;
  };
  const Case cases[] = {
      {"a key in another case", "\x91" + row(from, swap, "Timestamp"), false},
      {"a seventh field", "\x91" + seven_fields, false},
      {"an unknown field for a known one", "\x91" + unknown_for_known, false},
      {"a key that is no text", "\x91" + bin_key, false},
      {"a map header of 16 bits", "\x91" + map16, false},
      {"no fields", "\x91\x80", false},
      {"the block number as text", "\x91" + number_as_text, false},
      {"a trace index past 32 bits", "\x91" + index_past_32_bits, false},
      {"the time as a number", "\x91" + time_as_number, false},
      {"the sender without its prefix", "\x91" + row(str(hex40), swap), true},
      {"the sender in capitals", "\x91" + row(str("0x" + std::string(40, 'A')), swap), true},
      {"the sender's prefix in capitals", "\x91" + row(str("0X" + hex40), swap), false},
      {"the sender a digit short", "\x91" + row(str("0x" + hex40.substr(1)), swap), false},
      {"the sender two digits short", "\x91" + row(str("0x" + hex40.substr(2)), swap), false},
      {"the sender as bytes", "\x91" + row(bin20, swap), true},
      {"the sender as twenty bytes of text that is no UTF-8", "\x91" + row(str20_not_utf8, swap), false},
      {"the sender as nil", "\x91" + row(mp::nil, swap), false},
      {"no arguments", "\x91" + row(from, mp::nil), false},
      {"an argument nested", "\x91" + row(from, nested_amount), false},
      {"an argument no call takes, nested", "\x91" + row(from, nested_extra), false},
      {"an argument given twice", "\x91" + row(from, amount_twice), false},
      {"a map row beside an array row", "\x92" + row(from, swap) + msgpack_row("Swap", swap).substr(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reaches_the_replay_as_the_general_reader_reads_it(c.bytes, c.decoded_while_read, CacheFormat::MessagePack);
    test_support::compare_msgpack_roads<ReplayPoolCallRows>(c.bytes);
  }
  // A float that is no number is kept for the replay on both of its roads,
  // where the data set's rows make it null: the call refuses it as the float
  // it is.
  const std::string nan_row = "\x91" + row(from, nan_limit);
  EXPECT_TRUE(test_support::compare_msgpack_roads<ReplayPoolCallRows>(nan_row).direct);
  auto read = decode_cached_data<ReplayPoolCallRows>(CacheFormat::MessagePack, nan_row);
  ASSERT_TRUE(read);
  std::vector<uv3::PoolCallRow> rows = replay_rows(std::move(read).value(), "calls.json");
  ASSERT_EQ(rows.size(), 1u);
  const auto call = uv3::decode_pool_call_row(std::move(rows[0]));
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message, "invalid type: floating point `NaN`, expected a 32 byte hex string");
  EXPECT_EQ(call.error().path, "sqrtPriceLimitX96");
}

}  // namespace pool_call_chunk_read_test
}  // namespace dva::vediduzo
