/*
 * Pins down how records, integers, enums and free values turn into MessagePack bytes and back,
 * comparing hex strings and exact error messages. The codec descriptions fix field order, names
 * and variant indexes, and the expected bytes depend on them. Reader tests turn hex into bytes,
 * decode them into a typed value or a tree, and compare either the result or the error text. Rows
 * are built from shared hex pieces, so a change to a record's layout has to be carried into those
 * pieces as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "serial/serial.hpp"
#include "test_support.hpp"
#include "test_types.hpp"

using namespace dva::serial;

namespace msgpack_test {

using dva::test_support::hex;
using dva::test_support::unhex;

// The tests fill this by position, as in BlockInfo{1000, "x"}, so the member order matters to them
// as well as to the description below.
struct BlockInfo {
  std::uint64_t number = 0;
  std::string timestamp;
};

// In array form a row is read by position, and the hex in kFields follows this same order of six
// fields. The data member is a free Value, so it takes whatever object the row carries.
struct CallRow {
  std::string timestamp;
  std::uint64_t block_number = 0;
  std::uint32_t trace_index = 0;
  std::string call_name;
  std::string from;
  Value data;
};

}  // namespace msgpack_test

// The macro has to come before the describe() definition for the same type, because that
// definition is a member of a Codec specialisation that must already be declared. It stands at
// global scope, hence the qualified names.
DVA_SERIAL_RECORD(msgpack_test::BlockInfo);
DVA_SERIAL_RECORD(msgpack_test::CallRow);

// The order of the field calls is the order of the array form: number first, then timestamp. The
// description is built on the first call and shared afterwards, so the returned reference stays
// valid.
const Record<msgpack_test::BlockInfo>& Codec<msgpack_test::BlockInfo>::describe() {
  static const Record<msgpack_test::BlockInfo> r =
      Record<msgpack_test::BlockInfo>("BlockInfo").field("number", &msgpack_test::BlockInfo::number).field("timestamp", &msgpack_test::BlockInfo::timestamp);
  return r;
}

const Record<msgpack_test::CallRow>& Codec<msgpack_test::CallRow>::describe() {
  // This text, not the C++ name CallRow, is what messages print after "expected struct". Changing
  // it breaks the expectations in PoolCallRowTable.
  static const Record<msgpack_test::CallRow> r = Record<msgpack_test::CallRow>("UniswapV3PoolCallsRowData")
                                       .field("timestamp", &msgpack_test::CallRow::timestamp)
                                       .field("block_number", &msgpack_test::CallRow::block_number)
                                       .field("trace_index", &msgpack_test::CallRow::trace_index)
                                       .field("call_name", &msgpack_test::CallRow::call_name)
                                       .field("from", &msgpack_test::CallRow::from)
                                       .field("data", &msgpack_test::CallRow::data);
  return r;
}

namespace msgpack_test {

TEST(MsgpackWriter, ShortestForms) {
  // With true the record is an array without names: 92 opens two elements, cd03e8 is 1000 in 16
  // bits, and b4 is a0 plus the 20 characters of the timestamp.
  EXPECT_EQ(hex(to_msgpack(BlockInfo{1000, "2020-01-01T00:00:00Z"}, true)),
            "92cd03e8b4" + hex("2020-01-01T00:00:00Z"));
  // With false the record is a map: 82 opens two entries, each value preceded by its field name,
  // a6 for the six letters of "number" and a9 for the nine of "timestamp".
  EXPECT_EQ(hex(to_msgpack(BlockInfo{1000, "x"}, false)), "82a66e756d626572cd03e8a974696d657374616d70a178");
  struct IntCase {
    std::int64_t v;
    const char* bytes;
  };
  // The values sit on both sides of the size limits: 127 is the single byte 7f while 128 needs
  // cc80, and -32 is e0 while -33 needs d0df. A non-negative number takes the unsigned form even
  // from a signed type, so 200 is ccc8 and not d100c8.
  const IntCase ints[] = {{0, "00"},         {127, "7f"},       {128, "cc80"},        {200, "ccc8"},
                          {60, "3c"},        {-1, "ff"},        {-32, "e0"},          {-33, "d0df"},
                          {-60, "d0c4"},     {-128, "d080"},    {-129, "d1ff7f"},     {65535, "cdffff"},
                          {65536, "ce00010000"}, {17000000, "ce01036640"}, {4294967295, "ceffffffff"},
                          {4294967296, "cf0000000100000000"}, {INT64_MIN, "d38000000000000000"}};
  for (const auto& c : ints) EXPECT_EQ(hex(to_msgpack(c.v)), c.bytes) << c.v;
  // Checked apart from the table, whose column is a signed 64-bit integer and cannot hold this
  // value.
  EXPECT_EQ(hex(to_msgpack(UINT64_MAX)), "cfffffffffffffffff");
  EXPECT_EQ(hex(to_msgpack(1.5)), "cb3ff8000000000000");
  EXPECT_EQ(hex(to_msgpack(true)), "c3");
  EXPECT_EQ(hex(to_msgpack(std::optional<std::string>{})), "c0");
  // The short string header holds lengths up to 31, so a0 + 31 gives bf. At 32 a one-byte length
  // follows d9, and at 256 a two-byte length follows da.
  EXPECT_EQ(hex(to_msgpack(std::string(31, 'a'))).substr(0, 2), "bf");
  EXPECT_EQ(hex(to_msgpack(std::string(32, 'a'))).substr(0, 4), "d920");
  EXPECT_EQ(hex(to_msgpack(std::string(256, 'a'))).substr(0, 6), "da0100");
  // A vector of bytes is written as a list of integers, not as a byte string. Sixteen elements are
  // one too many for the one-byte list header, so dc and a 16-bit count appear.
  EXPECT_EQ(hex(to_msgpack(std::vector<std::uint8_t>(16, 1))).substr(0, 6), "dc0010");
  Value m = parse_json(R"({"b":1,"a":-2})").value();
  // Sorts the keys in place before writing, so "a" with -2 (fe) comes out ahead of "b" although
  // the text had "b" first.
  canonicalize_object(m, true);
  EXPECT_EQ(hex(to_msgpack_bytes(m)), "82a161fea16201");
  EXPECT_EQ(hex(to_msgpack_bytes(Value::object())), "80");
}

// Every value keeps the offsets of its first byte and of the byte after its
// last; a fault starts where the value it cut short starts.
TEST(MsgpackReader, ValuesKeepWhereTheyStandInTheBytes) {
  // [1000, ["x"]] then a list whose second element is cut short.
  const Value whole = parse_msgpack(unhex("92 CD 03 E8 91 A1 78")).value();
  EXPECT_EQ(std::pair(whole.begin(), whole.end()), std::pair(0u, 7u));
  // The list header 92 takes offset 0, so the first element starts at 1, and its marker cd with
  // two data bytes ends at 4.
  EXPECT_EQ(std::pair(whole[0].begin(), whole[0].end()), std::pair(1u, 4u));
  EXPECT_EQ(std::pair(whole[1].begin(), whole[1].end()), std::pair(4u, 7u));
  EXPECT_EQ(std::pair(whole[1][0].begin(), whole[1][0].end()), std::pair(5u, 7u));
  // The marker ce at offset 2 calls for four data bytes and two are present. The document form
  // still gives a tree, in which the fault can be looked up with its position.
  const MsgpackDocument cut = parse_msgpack_document(unhex("92 01 CE 00 00"));
  ASSERT_TRUE(cut.root.truncated());
  const Value* fault = cut.root.first_error();
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->text(), "IO error while reading data: failed to fill whole buffer");
  EXPECT_EQ(fault->begin(), 2u);
}

// A parsed tree remembers the width of each header, so writing it back gives the same bytes rather
// than the shortest ones. For example d002 stays d002, although the value 2 written from a plain
// integer would be 02.
TEST(MsgpackReader, RoundTripKeepsForms) {
  const char* docs[] = {
      "93d002cd0001d3ffffffffffffffff",  // signed forms holding small values stay as written
      "82a161c0a162c2",
      "92ca3fc00000cb3ff8000000000000",
      "93c40301020392a0d9037878789100",
      "92d40101d502aaaa",
      "93dc0001c0de0001a0c0c50001ff",
  };
  for (const char* d : docs) {
    auto v = parse_msgpack(unhex(d));
    // Stops the test here on a failed parse, since the next line takes the value out of the
    // result.
    ASSERT_TRUE(v.ok()) << d << " " << v.error().message;
    EXPECT_EQ(hex(to_msgpack_bytes(v.value())), d);
  }
}

struct Case {
  const char* bytes;
  const char* message;
};

// Folds success and failure into one string, so a table row needs a single expected text. The
// decoded rows are dropped, which means "ok" says that the read succeeded and nothing about the
// values.
std::string rows_outcome(std::string_view hexbytes) {
  auto r = from_msgpack<std::vector<CallRow>>(unhex(hexbytes));
  return r ? "ok" : r.error().message;
}

// A valid row's six fields, and pieces to build others.
const std::string kTs = "b4" + hex("2024-01-01T00:00:00Z");
// The pieces follow the record's order: timestamp, block number 5, trace index 7, "swap", "abc"
// and an empty map. The final 80 is one byte, so a case can cut off the data field by dropping two
// hex digits. It uses kTs, which therefore has to be defined first.
const std::string kFields = kTs + "05" + "07" + "a473776170" + "a3616263" + "80";

TEST(MsgpackReader, PoolCallRowTable) {
  const std::string s_ts = "a9" + hex("timestamp");
  const std::string s_bn = "ac" + hex("block_number");
  const std::string s_ti = "ab" + hex("trace_index");
  const std::string s_cn = "a9" + hex("call_name");
  const std::string s_from = "a4" + hex("from");
  const std::string s_data = "a4" + hex("data");
  // The names are in the reverse of the record's order for most fields, showing that a map is
  // matched by key. The leading 86 counts six entries; the case with an extra key drops those two
  // digits and puts 87 in their place.
  const std::string row_map = "86" + s_from + "a3616263" + s_data + "80" + s_cn + "a473776170" + s_ti + "07" +
                              s_bn + "05" + s_ts + kTs;
  // Some accepted forms are easy to miss. Bytes after the complete value are ignored, an empty
  // byte string counts as an empty list, and integer keys pick fields by index, with the unknown
  // index 7 skipped. A non-empty byte string yields its bytes as integers, so c40105 fails on the
  // integer 5 where a row is expected.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"90", "ok"},
      {"c400", "ok"},
      {"91 96" + kFields + "ffff", "ok"},
      {"91" + row_map, "ok"},
      {"91 87 a5" + hex("extra") + "9190" + row_map.substr(2), "ok"},
      {"91 87 00" + kTs + "01 05 02 07 03 a473776170 04 a3616263 05 80 07 c0", "ok"},
      {"c40105", "invalid type: integer `5`, expected struct UniswapV3PoolCallsRowData"},
      // A str that is not UTF-8 fails as such where it would be named.
      {"a2ff61", "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"91 a3 61e282", "string found to be invalid utf8: incomplete utf-8 byte sequence from index 1"},
      {"c0", "invalid type: unit value, expected a sequence"},
      {"a0", "invalid type: string \"\", expected a sequence"},
      {"91 81 d002 05", "invalid type: integer `2`, expected field identifier"},
      {"91 81 c3 05", "invalid type: boolean `true`, expected field identifier"},
      {"91 84" + s_ts + kTs + s_bn + "05" + s_ti + "07" + s_cn + "a473776170", "missing field `from`"},
      {"91 82" + s_data + "80" + s_data + "c1", "duplicate field `data`"},
      {"91 95" + kFields.substr(0, kFields.size() - 2), "invalid length 5, expected struct UniswapV3PoolCallsRowData with 6 elements"},
      {"91 97" + kFields + "01", "array had incorrect length, expected 6"},
      {"91 96" + kTs + "d3 0000000000000005 07 a473776170 a3616263 80", "ok"},
      {"91 96" + kTs + "ff 07 a473776170 a3616263 80", "invalid value: integer `-1`, expected u64"},
      {"91 96" + kTs + "a131 07 a473776170 a3616263 80", "text of 1 byte where an integer is read"},
      {"91 96" + kTs + "05 c3 a473776170 a3616263 80", "invalid type: boolean `true`, expected u32"},
      {"91 96" + kTs + "05 cb3ff8000000000000 a473776170 a3616263 80",
       "invalid type: floating point `1.5`, expected u32"},
      {"91 96" + kTs + "05 ceffffffff a473776170 a3616263 80", "ok"},
      {"91 96" + kTs + "05 cf0000000100000000 a473776170 a3616263 80",
       "invalid value: integer `4294967296`, expected u32"},
      {"91 96" + kTs + "05 07 a1ff a3616263 80",
       "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"91 96" + kTs + "05 07 c401ff a3616263 80", "invalid value: byte array, expected a string"},
      {"91 96" + kTs + "05 07 c40178 a3616263 80", "ok"},
      {"91 96" + kTs + "05 07 05 a3616263 80", "invalid type: integer `5`, expected a string"},
      {"91 96" + kTs + "05 07 a473776170 a3616263 82 a162 01 a161 c401 00",
       "invalid type: byte array, expected any valid JSON value"},
      {"91 96" + kTs + "05 07 a473776170 a3616263 81 a161 d40100",
       "invalid type: MessagePack extension of type 1, expected any valid JSON value"},
      {"91 96" + kTs + "05 07 a473776170 a3616263 81 01 01", "invalid type: integer `1`, expected a string key"},
      {"91 96", "IO error while reading marker: failed to fill whole buffer"},
      {"91 96" + kTs + "ce0000", "IO error while reading data: failed to fill whole buffer"},
      {"91 96 a5 6162", "IO error while reading data: unexpected end of file"},
      {"91 87 a5" + hex("extra") + "c1", "wrong msgpack marker Reserved"},
      {"", "IO error while reading marker: failed to fill whole buffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_outcome(c.bytes), c.message) << c.bytes;
}

// There is no conversion from numbers: 01 is refused just as ff is. The row starting d6ff is
// called a timestamp because its extension type is ff, that is -1, which the format reserves for
// timestamps.
TEST(MsgpackReader, BooleanRefusals) {
  const struct {
    const char* bytes;
    const char* message;
  } cases[] = {
      {"c3", "ok"},
      {"c0", "invalid type: unit value, expected a boolean"},
      {"01", "invalid type: integer `1`, expected a boolean"},
      {"ff", "invalid type: integer `-1`, expected a boolean"},
      {"cb3ff8000000000000", "invalid type: floating point `1.5`, expected a boolean"},
      // Containers, texts and byte strings are refused saying what they are.
      {"a474727565", "text of 4 bytes where true or false is read"},
      {"c40101", "binary data of 1 byte where true or false is read"},
      {"9101", "a list of 1 element where true or false is read"},
      {"80", "a map of 0 entries where true or false is read"},
      {"d40100", "a MessagePack extension of type 1 where true or false is read"},
      {"d6ff65920080", "a MessagePack timestamp where true or false is read"},
  };
  for (const auto& c : cases) {
    auto r = from_msgpack<bool>(unhex(c.bytes));
    EXPECT_EQ(r ? "ok" : r.error().message, c.message) << c.bytes;
  }
}

TEST(MsgpackReader, DataValuesAndDepthBudget) {
  auto rows = from_msgpack<std::vector<CallRow>>(
      unhex("91 96" + kTs + "05 07 a473776170 a3616263 83 a162 01 a161 cb7ff8000000000000 a162 02"));
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  // The data object held "b" as 1, "a" as a NaN and "b" again as 2. The later "b" wins, the keys
  // come out sorted, and NaN is written as null because JSON has no form for it.
  EXPECT_EQ(to_json(rows.value()[0].data), R"({"a":null,"b":2})");

  // The sequence, the row and the data object take three levels: 1020
  // arrays inside the data object fit a budget of 1024, 1021 do not.
  auto nested = [&](int depth) {
    std::string b = "91 96" + kTs + "05 07 a473776170 a3616263 81 a161";
    // Each 91 opens a list of one element, so the lists nest one inside the other and need no
    // closing bytes.
    for (int i = 0; i < depth; ++i) b += "91";
    // The nil fills the innermost list. Without it the input would end too early and the 1020 case
    // would report a missing marker instead of "ok".
    b += "c0";
    return rows_outcome(b);
  };
  EXPECT_EQ(nested(1020), "ok");
  EXPECT_EQ(nested(1021), "depth limit exceeded");
  // A hostile header announcing four billion elements costs nothing.
  EXPECT_EQ(rows_outcome("dd ffffffff"), "IO error while reading marker: failed to fill whole buffer");
}

TEST(MsgpackReader, NamedRecordsRoundTrip) {
  CallRow row{"2024-01-01T00:00:00Z", 5, 7, "swap", "abc", parse_json(R"({"a":[1,-2,1.5]})").value()};
  for (bool arrays : {false, true}) {
    // The flag goes to the writer alone. The reader is not told which form it gets and has to see
    // it from the first marker, a list or a map.
    std::string bytes = to_msgpack(row, arrays);
    auto back = from_msgpack<CallRow>(bytes);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(to_msgpack(back.value(), arrays), bytes);
    // CallRow has no equality operator, so the two rows are compared through their JSON text.
    EXPECT_EQ(to_json_text(back.value()), to_json_text(row));
  }
}

}  // namespace msgpack_test

namespace msgpack_test {

// Reading a free value from a tree the reader does not own copies it; from
// its own tree it converts in place. Both give the same value and messages.
TEST(MsgpackReader, FreeValuesCopiedOrConvertedInPlace) {
  const char* docs[] = {"83a162ffa161cb7ff8000000000000a163929101d0ff", "81c40161c0", "82a16101c40162c0",
                        "81a161c4017a", "8101c0", "92a1ffc0",
                        // Headers wider than their counts need, under a bin key
                        // that sends the document through the tree.
                        "82a161dc000101c40162de0000"};
  for (const char* h : docs) {
    std::string bytes = unhex(h);
    // Documents that the free-value codec refuses, such as 81c40161c0 with a byte string as its
    // key, are still well-formed MessagePack. The tree is therefore expected to parse, and the
    // refusal comes from the conversion below.
    Value tree = parse_msgpack(bytes).value();
    ReadContext keep{Source::MsgPack, {}, NullText::UnitValue, false};
    Value copied;
    Status a = Codec<Value>::read(Decoder(tree, keep), copied);
    auto owned = from_msgpack<Value>(bytes);
    // Both routes must agree on success before the branch below, which looks at one of them and
    // then takes the value or the error from both.
    ASSERT_EQ(a.ok(), owned.ok()) << h;
    if (a.ok()) {
      EXPECT_EQ(copied, owned.value()) << h;
      EXPECT_EQ(to_json(copied), to_json(owned.value()));
      // The free form keeps no header of its source: both write alike.
      EXPECT_EQ(to_msgpack_bytes(copied), to_msgpack_bytes(owned.value())) << h;
    } else {
      EXPECT_EQ(a.error().message, owned.error().message) << h;
    }
  }
  // The keys arrive as b, a, c and leave sorted. The NaN under "a" becomes null, and the wide d0ff
  // is plain -1.
  EXPECT_EQ(to_json(from_msgpack<Value>(unhex("83a162ffa161cb7ff8000000000000a163929101d0ff")).value()),
            R"({"a":null,"b":-1,"c":[[1],-1]})");
  EXPECT_EQ(from_msgpack<Value>(unhex("8101c0")).error().message, "invalid type: integer `1`, expected a string key");
  // Later keys may be bins holding text; the first must be a str.
  EXPECT_EQ(to_json(from_msgpack<Value>(unhex("82a16101c40162c0")).value()), R"({"a":1,"b":null})");
  EXPECT_EQ(from_msgpack<Value>(unhex("81c40161c0")).error().message,
            "invalid type: byte array, expected a string key");
  EXPECT_EQ(from_msgpack<Value>(unhex("81a161c4017a")).error().message,
            "invalid type: byte array, expected any valid JSON value");
}

}  // namespace msgpack_test

namespace msgpack_test {

// The enumerator order is the index order on the wire: Buy is 0 and Sell is 1.
enum class Side { Buy, Sell };
using Choice = std::variant<dva::Unit, std::uint64_t>;

}  // namespace msgpack_test

DVA_SERIAL_UNIT_ENUM(msgpack_test::Side);
DVA_SERIAL_ENUM(msgpack_test::Choice);
const UnitEnum<msgpack_test::Side>& Codec<msgpack_test::Side>::describe() {
  // Names are attached in enumerator order, so swapping these two calls would make Side::Sell
  // write "buy".
  static const UnitEnum<msgpack_test::Side> e = UnitEnum<msgpack_test::Side>("Side").variant("buy").variant("sell");
  return e;
}
const Enum<msgpack_test::Choice>& Codec<msgpack_test::Choice>::describe() {
  // The names pair with the variant's alternatives by position: "None" with the empty Unit at
  // index 0 and "Some" with the integer at index 1.
  static const Enum<msgpack_test::Choice> e = Enum<msgpack_test::Choice>("Choice").variant("None").variant("Some");
  return e;
}

namespace msgpack_test {

TEST(MsgpackReader, EnumsByNameOrIndex) {
  auto outcome = [](std::string_view h) {
    auto r = from_msgpack<Choice>(unhex(h));
    return r ? "ok " + to_json_text(r.value()) : r.error().message;
  };
  EXPECT_EQ(hex(to_msgpack(Choice{dva::Unit{}})), "a44e6f6e65");
  // A variant with a payload is a map of one entry, 81, from its name to its value. The Unit
  // variant above has nothing to carry and is the bare name.
  EXPECT_EQ(hex(to_msgpack(Choice{std::uint64_t{5}})), "81a4536f6d6505");
  EXPECT_EQ(outcome("a44e6f6e65"), "ok \"None\"");
  EXPECT_EQ(outcome("00"), "ok \"None\"");
  EXPECT_EQ(outcome("81a4536f6d6505"), "ok {\"Some\":5}");
  // The key may be the variant's index instead of its name: 01 selects "Some" and 05 is its
  // payload.
  EXPECT_EQ(outcome("810105"), "ok {\"Some\":5}");
  EXPECT_EQ(outcome("810505"), "invalid value: integer `5`, expected variant index 0 <= i < 2");
  EXPECT_EQ(outcome("a3426164"), "unknown variant `Bad`, expected `None` or `Some`");
  // Names given as bytes are shown with each invalid sequence replaced.
  EXPECT_EQ(outcome("a4ff42e282"), "unknown variant `\xEF\xBF\xBD" "B\xEF\xBF\xBD`, expected `None` or `Some`");
  EXPECT_EQ(outcome("c4024eff"), "unknown variant `N\xEF\xBF\xBD`, expected `None` or `Some`");
  // Index 1 names "Some", but a bare index has no room for the payload that variant needs, so it
  // is refused, while 00 is enough for "None".
  EXPECT_EQ(outcome("01"), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(outcome("82a4536f6d6505a14e00"), "array had incorrect length, expected 2");
  EXPECT_EQ(hex(to_msgpack(Side::Sell)), "a473656c6c");
  EXPECT_EQ(from_msgpack<Side>(unhex("01")).value(), Side::Sell);
}

// Byte strings from Python's msgpack.packb(["Unscaled", "12.5"]) and
// msgpack.packb({"type": "Unscaled", "value": "12.5"}).
TEST(MsgpackWriter, InternallyTaggedEnumAsArrayIsTheTagThenTheFields) {
  const st::Stored v{st::Unscaled{"12.5"}};
  // The tag comes first without a key: 92 opens two elements, a8 is the eight letters of
  // "Unscaled", and a4 holds 12.5 as text. In map form the tag sits under "type".
  EXPECT_EQ(hex(to_msgpack(v, true)), "92a8556e7363616c6564a431322e35");
  EXPECT_EQ(hex(to_msgpack(v, false)), "82a474797065a8556e7363616c6564a576616c7565a431322e35");
  auto back = from_msgpack<st::Stored>(to_msgpack(v, true));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(std::get<st::Unscaled>(back.value()).value, "12.5");
}

}  // namespace msgpack_test
