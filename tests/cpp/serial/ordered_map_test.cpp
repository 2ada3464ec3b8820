// Maps in document order, maps flattened among a record's members, field
// aliases, containers of values without an empty form, and values held back
// from YAML documents converted as YAML reads them.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "serial/ordered_map.hpp"
#include "serial/serial.hpp"

namespace om {

// A text with no empty value, made only by reading.
class Word {
 public:
  // The way to make a Word from outside the class. It does not check for empty text; that rule is
  // kept by Codec<Word>::parse.
  static Word literal(std::string t) { return Word(std::move(t)); }
  const std::string& text() const { return text_; }
  friend bool operator==(const Word&, const Word&) = default;

 private:
  // Being private, and with no default constructor beside it, this keeps generic code from
  // creating a blank Word and filling it in later.
  explicit Word(std::string t) : text_(std::move(t)) {}
  std::string text_;
};

// Word cannot be default-constructed, so name needs a starting value for Entry to be. The "_"
// stands there until a read replaces it.
struct Entry {
  Word name = Word::literal("_");
  dva::serial::OrderedMap<Word, int> rest;
};

struct Call {
  std::string action;
  dva::serial::SortedMap<std::string, dva::serial::Value> args;
};

struct Kind {
  int gbm = 0;
};

// Held back and tried, so that its value is read from a buffered tree.
using Held = std::variant<Call>;

}  // namespace om

template <>
struct dva::serial::Codec<om::Word> {
  // Builds a finished Word or returns an error, so a caller needs no blank object to read into.
  // Empty text is refused here, and "a word" is the phrase that ends up after "expected" in the
  // messages.
  static Result<om::Word, Error> parse(const Decoder& d) {
    std::string_view t;
    DVA_CHECK(d.read_str(t, "a word"));
    if (t.empty()) return err(d.invalid_value("a word"));
    // Copies the characters, so the Word owns its text and does not depend on the view taken from
    // the decoder.
    return om::Word::literal(std::string(t));
  }
  // Serves callers that already have a Word, such as Entry's name member, by going through parse,
  // so both ways in refuse the same input.
  static Status read(const Decoder& d, om::Word& out) {
    DVA_TRY(out, parse(d));
    return {};
  }
  static void write(Encoder& e, const om::Word& v) { e.string(v.text()); }
  static const TypeInfo& type() {
    static const TypeInfo t = [] {
      TypeInfo i;
      i.kind = TypeKind::String;
      i.name = "Word";
      return i;
    }();
    return t;
  }
};

DVA_SERIAL_RECORD(om::Entry);
DVA_SERIAL_RECORD(om::Call);
DVA_SERIAL_RECORD(om::Kind);
DVA_SERIAL_ENUM(om::Held);

const dva::serial::Record<om::Entry>& dva::serial::Codec<om::Entry>::describe() {
  static const Record<om::Entry> r =
      Record<om::Entry>("Entry").field("name", &om::Entry::name).flatten("rest", &om::Entry::rest);
  return r;
}
const dva::serial::Record<om::Call>& dva::serial::Codec<om::Call>::describe() {
  static const Record<om::Call> r =
      Record<om::Call>("Call").field("action", &om::Call::action).flatten("args", &om::Call::args);
  return r;
}
const dva::serial::Record<om::Kind>& dva::serial::Codec<om::Kind>::describe() {
  // The alias belongs to the field named just before it and counts for reading; writing uses
  // "gbm". Other spellings such as "Gbm" are refused as unknown fields.
  static const Record<om::Kind> r = Record<om::Kind>("Kind").field("gbm", &om::Kind::gbm).alias("GBM").deny_unknown_fields();
  return r;
}
const dva::serial::Enum<om::Held>& dva::serial::Codec<om::Held>::describe() {
  // Being untagged, the name "Call" does not appear in the document; the content itself has to fit
  // the alternative.
  static const Enum<om::Held> e = Enum<om::Held>("Held").variant("Call").untagged();
  return e;
}

namespace ordered_map_test {

using namespace dva::serial;
using om::Word;
using WordMap = OrderedMap<Word, int>;

std::string order(const OrderedMap<Word, int>& m) {
  std::string s;
  for (const auto& [k, v] : m) s += k.text() + "=" + std::to_string(v) + " ";
  return s;
}

TEST(OrderedMap, KeepsDocumentOrderAndARepeatedKeysFirstPlaceWithItsLastValue) {
  auto j = from_json<WordMap>(R"({"b": 1, "a": 2, "b": 3, "c": 4})");
  ASSERT_TRUE(j.ok()) << j.error().message;
  // "b" was read as 1, then as 3: it keeps its place ahead of "a" and takes the later value.
  EXPECT_EQ(order(j.value()), "b=3 a=2 c=4 ");
  EXPECT_EQ(to_json_text(j.value()), R"({"b":3,"a":2,"c":4})");
  auto y = from_yaml<WordMap>("b: 1\na: 2\nb: 3\nc: 4\n");
  ASSERT_TRUE(y.ok()) << y.error().message;
  EXPECT_EQ(y.value(), j.value());
  EXPECT_EQ(from_json<WordMap>(R"({"": 1})").error().message,
            "invalid value: string \"\", expected a word at line 1 column 3");
  EXPECT_EQ(from_json<WordMap>("[]").error().message,
            "invalid type: sequence, expected a map at line 1 column 0");
}

// A text key is moved out of a tree read once: the places of repeated keys
// are told by the keys as written, before they are read.
TEST(OrderedMap, TextKeysKeepDocumentOrderAndRepeatsFromEverySource) {
  using TextMap = OrderedMap<std::string, int>;
  auto text_order = [](const TextMap& m) {
    std::string s;
    for (const auto& [k, v] : m) s += k + "=" + std::to_string(v) + " ";
    return s;
  };
  // One map header and four entries of three bytes each make 13. The literals are split after \xa1
  // because the letters a, b and c are hex digits and would join the escape.
  const std::string msgpack("\x84\xa1" "b\x01\xa1" "a\x02\xa1" "b\x03\xa1" "c\x04", 13);
  struct Case {
    const char* name;
    dva::Result<TextMap, Error> got;
  };
  // The reads run while this array is built, so the loop below just compares finished results from
  // the four sources.
  Case cases[] = {
      {"json", from_json<TextMap>(R"({"b": 1, "a": 2, "b": 3, "c": 4})")},
      {"yaml", from_yaml<TextMap>("b: 1\na: 2\nb: 3\nc: 4\n")},
      {"msgpack", from_msgpack<TextMap>(msgpack)},
      {"tree", from_value<TextMap>(parse_json(R"({"b": 1, "a": 2, "b": 3, "c": 4})").value())},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.got.ok()) << c.name << ": " << c.got.error().message;
    EXPECT_EQ(text_order(c.got.value()), "b=3 a=2 c=4 ") << c.name;
  }
}

TEST(OrderedMap, FlattenedTakesEveryKeyTheRecordLeavesInOrder) {
  auto e = from_json<om::Entry>(R"({"z": 1, "name": "n", "y": 2, "z": 5})");
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->name.text(), "n");
  EXPECT_EQ(order(e->rest), "z=5 y=2 ");
  EXPECT_EQ(to_json_text(e.value()), R"({"name":"n","z":5,"y":2})");
  // The expected text has no line and column, unlike the errors for a map read directly from JSON.
  EXPECT_EQ(from_json<om::Entry>(R"({"name": "n", "y": "x"})").error().message,
            "invalid type: string \"x\", expected i32");
}

TEST(SortedMap, FlattenedTakesTheRestInKeyOrderWithTheLastValue) {
  // Since args is flattened, a key spelled "args" is an ordinary entry and its object is stored
  // under that name. The result has "action" first, then "args" and "name" sorted, with the later
  // 2 kept.
  auto c = from_json<om::Call>(R"({"name": 1, "action": "a", "args": {"b": 1}, "name": 2})");
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c->action, "a");
  EXPECT_EQ(to_json_text(c.value()), R"({"action":"a","args":{"b":1},"name":2})");
}

TEST(FieldAlias, ReadsAsTheFieldAndCountsAsItForDuplicates) {
  EXPECT_EQ(from_json<om::Kind>(R"({"GBM": 3})").value().gbm, 3);
  // The message uses the field's own name even though the repeat was spelled "GBM". Column 16 is
  // the closing quote of that second key.
  EXPECT_EQ(from_json<om::Kind>(R"({"gbm": 3, "GBM": 4})").error().message,
            "duplicate field `gbm` at line 1 column 16");
  EXPECT_EQ(from_json<om::Kind>(R"({"Gbm": 3})").error().message,
            "unknown field `Gbm`, expected `gbm` at line 1 column 6");
  EXPECT_EQ(to_json_text(om::Kind{5}), R"({"gbm":5})");
}

TEST(ValueWithoutAnEmptyForm, IsReadWholeInListsAndOptionals) {
  auto list = from_json<std::vector<om::Word>>(R"(["a", "b"])");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->at(1).text(), "b");
  EXPECT_EQ(from_json<std::vector<om::Word>>(R"(["a", ""])").error().message,
            "invalid value: string \"\", expected a word at line 1 column 8");
  // A null gives an empty optional without a Word ever being needed.
  EXPECT_FALSE(from_json<std::optional<om::Word>>("null").value().has_value());
  EXPECT_EQ(from_json<std::optional<om::Word>>(R"("w")").value()->text(), "w");
}

TEST(HeldBackValue, FromYamlResolvesPlainScalarsAsYamlDoes) {
  // The quoted 'true' has to stay text while the plain true becomes a boolean, ~ becomes null and
  // 1.5 a number. Those distinctions must survive the buffering that an untagged enum needs.
  auto y = from_yaml<om::Held>("action: a\nn: 1\nt: 'true'\nb: true\nz: ~\nl: [1.5, x]\n");
  auto j = from_json<om::Held>(R"({"action": "a", "n": 1, "t": "true", "b": true, "z": null, "l": [1.5, "x"]})");
  ASSERT_TRUE(y.ok()) << y.error().message;
  ASSERT_TRUE(j.ok()) << j.error().message;
  EXPECT_EQ(to_json_text(y.value()), to_json_text(j.value()));
  EXPECT_EQ(to_json_text(y.value()), R"({"action":"a","b":true,"l":[1.5,"x"],"n":1,"t":"true","z":null})");
}

}  // namespace ordered_map_test
