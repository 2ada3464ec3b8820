// Stored forms of the revertible maps: the hash map and the ordered map read
// every document the same way (keys, a key given twice, a map cut short) and
// differ only in the order they write their entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "revertible/map_codec.hpp"
#include "serial/serial.hpp"

namespace map_codec_test {

using namespace dva;
using serial::from_json;
using serial::from_msgpack;
using serial::from_yaml;
using serial::to_json_text;
using serial::to_msgpack;

using Hashed = rev::HashMap<std::string, std::uint32_t>;
using Ordered = rev::OrderedMap<std::string, std::uint32_t>;

// Folds both outcomes into one string, so a single EXPECT_EQ can check either a map or a failure.
// A map is written back as JSON text, which also shows the order of its entries.
template <class M>
std::string read_back(const Result<M, serial::Error>& r) {
  return r.ok() ? to_json_text(r.value()) : r.error().message;
}

// Takes ints because bytes above 0x7f, such as 0x82, would be a narrowing error in a list of char
// where char is signed.
std::string packed(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

enum class Form { Json, Yaml, MsgPack };

// Whatever form the input has, a map that was read comes back as JSON text, so one expected string
// serves all three forms.
template <class M>
std::string outcome(Form form, const std::string& input) {
  switch (form) {
    case Form::Json: return read_back(from_json<M>(input));
    case Form::Yaml: return read_back(from_yaml<M>(input));
    default: return read_back(from_msgpack<M>(input));
  }
}

TEST(MapCodec, HashAndOrderedMapsReadEveryDocumentAlike) {
  struct Case {
    const char* name;
    Form form;
    std::string input;
    const char* hashed;   // written back in first-seen order, or the message
    const char* ordered;  // written back in key order, or the message
  };
  // In both cut cases 0x82 announces two entries, but the input ends right after the second key
  // "a", where the marker of its value should be.
  const char* const kCut = "IO error while reading marker: failed to fill whole buffer";
  // In the first case "b" keeps the place it was first seen in and takes the later value 3, so the
  // hash map writes b, a while the ordered map sorts to a, b.
  const Case cases[] = {
      {"a key given twice keeps the later value", Form::Json, R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})",
       R"({"a":2,"b":3})"},
      {"cut short", Form::MsgPack, packed({0x82, 0xa1, 'b', 0x01, 0xa1, 'a'}), kCut, kCut},
      // The cut is met before the bad value is read.
      {"cut short after a bad value", Form::MsgPack, packed({0x82, 0xa1, 'b', 0xa1, 'x', 0xa1, 'a'}), kCut, kCut},
      {"no map", Form::Json, "[1]", "invalid type: sequence, expected a map at line 1 column 0",
       "invalid type: sequence, expected a map at line 1 column 0"},
      {"a bad value", Form::Json, R"({"a":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 8",
       "invalid type: string \"x\", expected u32 at line 1 column 8"},
      {"a YAML flow mapping", Form::Yaml, "{b: 1, a: 2}", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {"YAML", Form::Yaml, "b: 1\na: 2\n", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
  };
  for (const auto& c : cases) {
    // The same input goes through both map types, and the messages have to match as exactly as the
    // values do.
    EXPECT_EQ(outcome<Hashed>(c.form, c.input), c.hashed) << c.name;
    EXPECT_EQ(outcome<Ordered>(c.form, c.input), c.ordered) << c.name;
  }
}

// (token id, pool name) keys, as the wallet keys its derived ids.
using PairKey = std::pair<std::string, std::string>;
// Both strings go into one hasher, first then second, so the hash depends on the whole pair.
struct PairKeyHash {
  std::uint64_t operator()(const PairKey& k) const noexcept {
    rev::FoldHasher h;
    h.write_str(k.first);
    h.write_str(k.second);
    return h.finish();
  }
};
using ByPair = rev::HashMap<PairKey, std::uint32_t, PairKeyHash>;
using ByTick = rev::HashMap<std::int32_t, std::uint32_t>;

TEST(MapCodec, CompositeKeysAreTheirJsonTextInTextFormsAndThemselvesInMessagePack) {
  ByPair m;
  m.insert_unrecorded({"12", "A"}, 1);
  m.insert_unrecorded({"7", "b\"c"}, 2);
  const std::string json = to_json_text(m);
  // A JSON object name must be a string, so the pair's own JSON text is quoted once more. The
  // quote in b"c is therefore escaped twice: b\"c inside the pair's text, then b\\\"c in the
  // document.
  EXPECT_EQ(json, R"({"[\"12\",\"A\"]":1,"[\"7\",\"b\\\"c\"]":2})");
  EXPECT_EQ(from_json<ByPair>(json).value(), m);
  const std::string bytes = to_msgpack(m);
  // 0x82 opens a map of two and 0x92 a key that is an array of two: "12" (0xa2), then "A" (0xa1).
  // 0x01 is the value, and the ninth byte, 0x92, opens the second key.
  EXPECT_EQ(bytes.substr(0, 9), packed({0x82, 0x92, 0xa2, '1', '2', 0xa1, 'A', 0x01, 0x92}));
  EXPECT_EQ(from_msgpack<ByPair>(bytes).value(), m);

  // The name 7 is valid JSON text but a number, not a pair. The next case is an array with one
  // element too few. Both report the whole name as the bad value.
  EXPECT_EQ(read_back(from_json<ByPair>(R"({"7":1})")),
            "invalid value: string \"7\", expected a JSON text of a map key at line 1 column 4");
  EXPECT_EQ(read_back(from_json<ByPair>(R"({"[\"7\"]":1})")),
            "invalid value: string \"[\\\"7\\\"]\", expected a JSON text of a map key at line 1 column 10");
  // MessagePack keys are read directly, so a string key fails as the wrong type instead of being
  // parsed as JSON text.
  EXPECT_EQ(read_back(from_msgpack<ByPair>(packed({0x81, 0xa1, '7', 0x01}))),
            "invalid type: string \"7\", expected a tuple of size 2");
}

TEST(MapCodec, IntegerKeysAreTheirDigits) {
  ByTick m;
  m.insert_unrecorded(-60, 1);
  m.insert_unrecorded(120, 2);
  EXPECT_EQ(to_json_text(m), R"({"-60":1,"120":2})");
  EXPECT_EQ(from_json<ByTick>(to_json_text(m)).value(), m);
  EXPECT_EQ(from_msgpack<ByTick>(to_msgpack(m)).value(), m);
  // A name that is not a number is reported against the key's integer type, i32, and not as a bad
  // JSON text the way a composite key is.
  EXPECT_EQ(read_back(from_json<ByTick>(R"({"x":1})")), "invalid type: string \"x\", expected i32 at line 1 column 4");
}

}  // namespace map_codec_test
