// MessagePack read straight into described types, without a value tree: the
// direct road takes the plain forms the cache writer makes and hands every
// other document to the tree, so values and messages stay the tree's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "msgpack_road_support.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

using namespace dva::serial;

namespace {

// The fields cover the kinds a described row can hold: a time, integers of three widths, text, an
// option, a float, a flag, a sequence and a free value. There are ten, so a row written as an
// array opens with 9a; adding or removing one changes that byte in every hand-written row below,
// along with the messages that count the elements.
struct DirectRow {
  dva::UtcTime at;
  std::uint64_t block = 0;
  std::uint32_t index = 0;
  std::int16_t delta = 0;
  std::string name;
  // Nil reads here as no value, while nil for the price below is replaced by a number its
  // description names. The nil-price case has c0 in both places, one after the other.
  std::optional<std::int64_t> note;
  double price = 0;
  bool flag = false;
  // Written as an array of integers rather than a bin: 920102 in kRest is the sequence 1, 2. Even
  // when empty it is a container inside the row, which sets the smallest depth budget a row can be
  // read with.
  std::vector<std::uint8_t> small;
  Value data;
};

// A record read from maps only: the direct road leaves it to the tree.
struct MapOnlyRow {
  std::uint64_t block = 0;
};

// A record that holds itself: decided while deciding, it takes the tree road.
struct NestedRow {
  std::uint32_t id = 0;
  // std::vector accepts an element type that is still incomplete (since C++17), which lets the
  // struct name itself here.
  std::vector<NestedRow> children;
};

}  // namespace

// These lines and the describe() definitions stand outside the unnamed namespace, which is closed
// above and opened again below: a member can be defined outside its class only in a namespace that
// encloses the class.
DVA_SERIAL_RECORD(DirectRow);
DVA_SERIAL_RECORD(MapOnlyRow);
DVA_SERIAL_RECORD(NestedRow);

const Record<DirectRow>& Codec<DirectRow>::describe() {
  // The order of the field calls is the order of the elements when a row is an array, so it must
  // match kTime followed by kRest. null_reads_as applies to the field named just before it, the
  // price, so nil there gives -1.0 instead of an error. The static is built on the first call and
  // lives to the end of the program, so the returned reference stays valid.
  static const Record<DirectRow> r = Record<DirectRow>("DirectRow")
                                         .field("at", &DirectRow::at)
                                         .field("block", &DirectRow::block)
                                         .field("index", &DirectRow::index)
                                         .field("delta", &DirectRow::delta)
                                         .field("name", &DirectRow::name)
                                         .field("note", &DirectRow::note)
                                         .field("price", &DirectRow::price)
                                         .null_reads_as(-1.0)
                                         .field("flag", &DirectRow::flag)
                                         .field("small", &DirectRow::small)
                                         .field("data", &DirectRow::data);
  return r;
}

const Record<MapOnlyRow>& Codec<MapOnlyRow>::describe() {
  // With map_only the array form is refused on both roads: 91 05, which would otherwise be a row
  // with block 5, gives "invalid type: sequence, expected struct MapOnlyRow".
  static const Record<MapOnlyRow> r = Record<MapOnlyRow>("MapOnlyRow").field("block", &MapOnlyRow::block).map_only();
  return r;
}

const Record<NestedRow>& Codec<NestedRow>::describe() {
  // The children are of the type being described, so building this description must not call this
  // describe() again: entering the initialiser of a local static a second time while it runs is
  // undefined.
  static const Record<NestedRow> r =
      Record<NestedRow>("NestedRow").field("id", &NestedRow::id).field("children", &NestedRow::children);
  return r;
}

namespace {

using dva::test_support::compare_msgpack_roads;
using dva::test_support::hex;
using dva::test_support::MsgpackRoads;
using dva::test_support::unhex;

// T appears in no parameter, so each call has to name it. The outcome is "ok " and the value
// written again as MessagePack in hex, or else the error's message. The rewriting brings wide
// forms down to the shortest: d0 05 read as a u8 gives "ok 05".
template <class T>
MsgpackRoads roads(const std::string& hexbytes, std::size_t budget = kMsgpackDepthBudget) {
  return compare_msgpack_roads<T>(unhex(hexbytes), budget);
}

// A str in hex.
std::string str(const std::string& text) { return hex(to_msgpack(text)); }

// Twenty characters, so the text follows a single header byte, b4 (a0 plus the length).
const std::string kTime = str("2024-01-01T00:00:00Z");
// The fields of a row after its time, as the cache writer writes them.
const std::string kRest = "cd0400 07 ff a3616263 c0 cb3ff8000000000000 c3 920102 81a161c0";

TEST(MsgpackDirectRead, TakesPlainFormsAndLeavesTheRestToTheTree) {
  const struct {
    const char* name;
    // Filled by the roads calls in the table itself, so every document has been read before the
    // loop below checks the first case.
    MsgpackRoads got;
    // Whether the direct road took the document. False does not mean that reading fails: a bin
    // holding UTF-8 still gives a string, but by way of the tree.
    bool direct;
    std::string outcome;  // "" where only the agreement of the roads matters
  } cases[] = {
      {"u8", roads<std::uint8_t>("05"), true, "ok 05"},
      {"u8 with bytes after it", roads<std::uint8_t>("05 ffff"), true, "ok 05"},
      {"u8 in a signed form", roads<std::uint8_t>("d0 05"), true, "ok 05"},
      {"u8 as int 64", roads<std::uint8_t>("d3 0000000000000005"), true, "ok 05"},
      {"u8 too large", roads<std::uint8_t>("cd 0100"), false, "invalid value: integer `256`, expected u8"},
      {"u8 negative", roads<std::uint8_t>("ff"), false, "invalid value: integer `-1`, expected u8"},
      {"u8 from a float", roads<std::uint8_t>("cb 3ff8000000000000"), false,
       "invalid type: floating point `1.5`, expected u8"},
      {"u8 cut short", roads<std::uint8_t>("cc"), false, "IO error while reading data: failed to fill whole buffer"},
      {"u8 from a str", roads<std::uint8_t>("a131"), false, "text of 1 byte where an integer is read"},
      {"i8 lowest", roads<std::int8_t>("d0 80"), true, "ok d080"},
      {"i8 below", roads<std::int8_t>("d1 ff7f"), false, "invalid value: integer `-129`, expected i8"},
      {"i8 above", roads<std::int8_t>("cc 80"), false, "invalid value: integer `128`, expected i8"},
      {"u64 highest", roads<std::uint64_t>("cf ffffffffffffffff"), true, "ok cfffffffffffffffff"},
      {"i64 beyond", roads<std::int64_t>("cf 8000000000000000"), false, ""},
      {"i64 lowest", roads<std::int64_t>("d3 8000000000000000"), true, "ok d38000000000000000"},
      {"bool", roads<bool>("c3"), true, "ok c3"},
      {"bool from an integer", roads<bool>("01"), false, "invalid type: integer `1`, expected a boolean"},
      {"f64", roads<double>("cb 3ff8000000000000"), true, "ok cb3ff8000000000000"},
      {"f64 from f32", roads<double>("ca 3fc00000"), true, "ok cb3ff8000000000000"},
      {"f64 from an integer", roads<double>("d3 ffffffffffffffff"), true, "ok cbbff0000000000000"},
      {"f64 from nil", roads<double>("c0"), false, ""},
      {"f64 cut short", roads<double>("cb 3ff8"), false, ""},
      {"string", roads<std::string>("a3 616263"), true, "ok a3616263"},
      {"string as str 8", roads<std::string>("d9 03 616263"), true, "ok a3616263"},
      {"string from a UTF-8 bin", roads<std::string>("c4 03 616263"), false, "ok a3616263"},
      {"string not UTF-8", roads<std::string>("a2 ff61"), false,
       "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"string cut short", roads<std::string>("a5 6162"), false, "IO error while reading data: unexpected end of file"},
      {"option none", roads<std::optional<std::uint32_t>>("c0"), true, "ok c0"},
      {"option some", roads<std::optional<std::uint32_t>>("05"), true, "ok 05"},
      {"option of a str", roads<std::optional<std::uint32_t>>("a0"), false, ""},
      {"sequence", roads<std::vector<std::uint16_t>>("93 01 02 03"), true, "ok 93010203"},
      {"sequence as array 16", roads<std::vector<std::uint16_t>>("dc 0002 01 02"), true, "ok 920102"},
      {"sequence as a bin", roads<std::vector<std::uint16_t>>("c4 03 010203"), false, "ok 93010203"},
      {"sequence announcing four billion", roads<std::vector<std::uint16_t>>("dd ffffffff 01"), false,
       "IO error while reading marker: failed to fill whole buffer"},
      {"sequence cut short", roads<std::vector<std::uint16_t>>("92 01"), false, ""},
      {"sequence of flags", roads<std::vector<bool>>("92 c3 c2"), true, "ok 92c3c2"},
      // Free values: JSON integer classes, non-finite floats as null, keys
      // in order with the later of equal keys kept.
      {"value", roads<Value>("83 a162 ff a161 cb7ff8000000000000 a163 92 91 d0 05 d0 ff"), true,
       "ok 83a161c0a162ffa163929105ff"},
      {"value with a key twice", roads<Value>("82 a161 01 a161 02"), true, "ok 81a16102"},
      {"value of f32 infinity", roads<Value>("ca 7f800000"), true, "ok c0"},
      {"value with a bin key first", roads<Value>("81 c401 61 c0"), false, ""},
      {"value with a bin key later", roads<Value>("82 a161 01 c401 62 c0"), false, "ok 82a16101a162c0"},
      {"value with an integer key", roads<Value>("81 01 c0"), false, "invalid type: integer `1`, expected a string key"},
      {"value of a bin", roads<Value>("c4 01 00"), false, "invalid type: byte array, expected any valid JSON value"},
      {"value of an extension", roads<Value>("d4 01 00"), false,
       "invalid type: MessagePack extension of type 1, expected any valid JSON value"},
      // The format's own timestamp (type -1), 1704067200 s in four bytes.
      {"value of a timestamp", roads<Value>("d6 ff 65920080"), false,
       "invalid type: MessagePack timestamp, expected any valid JSON value"},
      {"value of the reserved marker", roads<Value>("91 c1"), false, "wrong msgpack marker Reserved"},
      {"time", roads<dva::UtcTime>(kTime), true, "ok " + kTime},
      {"time with an offset", roads<dva::UtcTime>(str("2024-01-01T01:00:00.5+01:00")), true,
       "ok " + str("2024-01-01T00:00:00.500Z")},
      {"time that is no time", roads<dva::UtcTime>("a3 616263"), false, "input contains invalid characters"},
      {"time from a bin", roads<dva::UtcTime>("c4 01 31"), false, ""},
      {"rows", roads<std::vector<DirectRow>>("92 9a" + kTime + kRest + " 9a" + kTime + kRest), true, ""},
      {"row whose price is nil", roads<std::vector<DirectRow>>("91 9a" + kTime + "00 00 00 a0 c0 c0 c2 90 c0"), true,
       ""},
      {"row of nine fields", roads<std::vector<DirectRow>>("91 99" + kTime + "00 00 00 a0 c0 c0 c2 90"), false,
       "invalid length 9, expected struct DirectRow with 10 elements"},
      {"row of eleven fields", roads<std::vector<DirectRow>>("91 9b" + kTime + "00 00 00 a0 c0 c0 c2 90 c0 c0"),
       false, "array had incorrect length, expected 10"},
      {"row as a map", roads<std::vector<DirectRow>>("91 81 a5" + hex("block") + "05"), false, "missing field `at`"},
      {"row whose delta is out of range", roads<std::vector<DirectRow>>("91 9a" + kTime + "00 00 cd8000 a0 c0 c0 c2 90 c0"),
       false, "invalid value: integer `32768`, expected i16"},
      {"map-only record", roads<std::vector<MapOnlyRow>>("91 91 05"), false, "invalid type: sequence, expected struct MapOnlyRow"},
      {"record that holds itself", roads<NestedRow>("92 01 91 92 02 90"), false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.direct, c.direct) << c.name;
    if (!c.outcome.empty()) {
      EXPECT_EQ(c.got.outcome, c.outcome) << c.name;
    }
  }
}

TEST(MsgpackDirectRead, KeepsTheDepthBudget) {
  // The sequence and its row take two levels: n arrays as the row's free
  // value fit a budget of n + 3 and no less (and the row's own sequence of
  // bytes needs 4), on either road.
  const auto nested = [](int n) {
    // One row of ten elements: after the time come three zeros, an empty name, nil for the note
    // and the price, false and an empty sequence. The tenth element, the free value, is left for
    // the loop and the final nil to add.
    std::string h = "91 9a" + kTime + "00 00 00 a0 c0 c0 c2 90";
    for (int i = 0; i < n; ++i) h += "91";
    return h + "c0";
  };
  // With n = 0 the row's own sequence decides, as max(3, 4) is 4; with n = 1 both needs are 4;
  // from there the free value decides, 8 for n = 5 and 43 for n = 40. The budgets run to n + 6, so
  // each n is tried on both sides of its limit.
  for (int n : {0, 1, 5, 40}) {
    for (std::size_t budget = 1; budget < static_cast<std::size_t>(n) + 7; ++budget) {
      const MsgpackRoads r = roads<std::vector<DirectRow>>(nested(n), budget);
      const bool fits = budget >= std::max<std::size_t>(static_cast<std::size_t>(n) + 3, 4);
      // A budget too small has to show twice: the direct road gives the document up, and the
      // outcome is then the depth error rather than a value.
      EXPECT_EQ(r.direct, fits) << n << " " << budget;
      if (!fits) {
        EXPECT_EQ(r.outcome, "depth limit exceeded") << n << " " << budget;
      }
    }
  }
}

// A random free value of every MessagePack kind, some of which the direct
// road refuses (bins, extensions, keys that are not text).
std::string random_value(std::mt19937_64& rng, int depth) {
  std::string out;
  const auto put = [&](std::string_view h) { out += unhex(h); };
  // Only the choices from 8 up call this function again. Past depth 3 the remainder is taken by 8,
  // which leaves them out, so the recursion ends: containers open at depths 0 to 3, and at depth 4
  // there are only scalars.
  switch (rng() % (depth > 3 ? 8 : 11)) {
    case 0: put("c0"); break;
    case 1: out += static_cast<char>(rng() % 2 ? 0xc3 : 0xc2); break;
    // Shifting by 0 to 63 bits spreads the numbers over all magnitudes, so short and long integer
    // forms both turn up; unshifted random numbers would nearly all need eight bytes. The
    // remainder also keeps the shift below 64, where it would be undefined.
    case 2: out += to_msgpack(static_cast<std::int64_t>(rng()) >> (rng() % 64)); break;
    case 3: out += to_msgpack(static_cast<std::uint64_t>(rng()) >> (rng() % 64)); break;
    case 4: {
      // Infinity and NaN are here because a free value reads them as null, and both roads have to
      // do so alike.
      const double specials[] = {0.0, -0.0, 1.5, std::numeric_limits<double>::infinity(), std::nan("")};
      out += to_msgpack(rng() % 2 ? specials[rng() % 5] : static_cast<double>(rng()) / 7.0);
      break;
    }
    // Lengths reach 39, past the 31 bytes a one-byte str header can announce, so longer header
    // forms occur too.
    case 5: out += to_msgpack(std::string(rng() % 40, static_cast<char>('a' + rng() % 3))); break;
    case 6: put(rng() % 2 ? "c4 02 6162" : "d4 01 00"); break;
    // -1 in two bytes, where the single byte ff would do: a wider form than needed, which the
    // direct road still takes.
    case 7: put("d0 ff"); break;
    case 8:
    case 9: {
      const std::size_t n = rng() % 4;
      // The low four bits of the header hold the count, so n must stay below 16; here it is at
      // most 3.
      out += static_cast<char>(0x90 | n);
      for (std::size_t i = 0; i < n; ++i) out += random_value(rng, depth + 1);
      break;
    }
    default: {
      const std::size_t n = rng() % 4;
      // The count is of pairs, so each turn of the loop below has to add exactly one key and one
      // value.
      out += static_cast<char>(0x80 | n);
      for (std::size_t i = 0; i < n; ++i) {
        // Keys from a small set, so that some repeat; now and then a bin.
        out += rng() % 9 == 0 ? unhex("c4 01 62") : to_msgpack(std::string(1, static_cast<char>('a' + rng() % 4)));
        out += random_value(rng, depth + 1);
      }
    }
  }
  return out;
}

TEST(MsgpackDirectRead, AgreesWithTheTreeOnRandomDocuments) {
  // The seed is fixed, so a failing round comes back when the same build runs again.
  std::mt19937_64 rng(20240101);
  // Counts the row documents the direct road took, each adding 0 or 1; the free values compared at
  // the end of a round are not counted.
  int direct = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<DirectRow> rows(rng() % 4);
    for (auto& r : rows) {
      // The remainder is taken before the multiplication, so the nanoseconds are 0, 250, 500 or
      // 750 million, always less than a second.
      r.at = dva::UtcTime::from_unix(static_cast<std::int64_t>(rng() % 4'000'000'000),
                                     static_cast<std::uint32_t>(rng() % 4 * 250'000'000))
                 .value();
      r.block = rng() >> (rng() % 64);
      r.index = static_cast<std::uint32_t>(rng());
      r.delta = static_cast<std::int16_t>(rng());
      r.name = std::string(rng() % 20, 'n');
      if (rng() % 2) r.note = static_cast<std::int64_t>(rng());
      // Eighths are exact in binary, so the price has no rounding of its own.
      r.price = static_cast<double>(rng() % 100000) / 8.0;
      r.flag = rng() % 2;
      r.small.assign(rng() % 3, static_cast<std::uint8_t>(rng()));
      // random_value may make a document that no free value can hold, such as one with a bin in
      // it. The tree road then returns an error and the row gets null, so the rows themselves can
      // always be written.
      auto data = from_msgpack_tree<Value>(random_value(rng, 0));
      r.data = data ? data.value() : Value::null();
    }
    const std::string whole = to_msgpack(rows, true);
    const std::string bytes = dva::test_support::spoil_msgpack(whole, rng);
    direct += compare_msgpack_roads<std::vector<DirectRow>>(bytes).direct;
    // Here the random bytes are read as they are, with the bins and extensions the rows cannot
    // carry. The budget is 2 to 5, while the deepest value, a scalar inside four containers, takes
    // five levels by the count in KeepsTheDepthBudget, so some documents run into the limit and
    // others fit.
    compare_msgpack_roads<Value>(random_value(rng, 0), 2 + rng() % 4);
  }
  // The plain documents go direct (a road never taken would prove nothing).
  EXPECT_GT(direct, 500);
}

}  // namespace
