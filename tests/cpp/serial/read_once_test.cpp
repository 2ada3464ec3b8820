// Reading a tree that the reader owns and reads once (ReadContext's
// consumable): free-form values and the payload of an internally tagged
// enumeration are taken out of the tree instead of copied, for JSON, YAML
// and MessagePack alike, while a choice tried on several variants leaves the
// value whole for each of them.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

#include "serial/serial.hpp"

namespace ro {

struct Bag {
  std::string name;
  dva::serial::Value held;
};

// Tagged by "kind", so that the bag is read from the tree without its tag.
using Tagged = std::variant<Bag>;

// Both read "held" first; the first then misses its count.
struct Counted {
  dva::serial::Value held;
  std::uint64_t count = 0;
};
struct Labelled {
  dva::serial::Value held;
  std::string label;
};
using Either = std::variant<Counted, Labelled>;

// The same choice among the members of an enclosing record.
struct Outer {
  std::string name;
  Either either;
};

// Both hold a tagged bag; the first then misses its count.
struct BoxCounted {
  Tagged bag;
  std::uint64_t count = 0;
};
struct BoxLabelled {
  Tagged bag;
  std::string label;
};
using Boxed = std::variant<BoxCounted, BoxLabelled>;

}  // namespace ro

DVA_SERIAL_RECORD(ro::Bag);
DVA_SERIAL_ENUM(ro::Tagged);
DVA_SERIAL_RECORD(ro::Counted);
DVA_SERIAL_RECORD(ro::Labelled);
DVA_SERIAL_ENUM(ro::Either);
DVA_SERIAL_RECORD(ro::Outer);
DVA_SERIAL_RECORD(ro::BoxCounted);
DVA_SERIAL_RECORD(ro::BoxLabelled);
DVA_SERIAL_ENUM(ro::Boxed);

const dva::serial::Record<ro::Bag>& dva::serial::Codec<ro::Bag>::describe() {
  static const Record<ro::Bag> r = Record<ro::Bag>("Bag").field("name", &ro::Bag::name).field("held", &ro::Bag::held);
  return r;
}
const dva::serial::Enum<ro::Tagged>& dva::serial::Codec<ro::Tagged>::describe() {
  static const Enum<ro::Tagged> e = Enum<ro::Tagged>("Tagged").internally_tagged("kind").variant("Bag");
  return e;
}
const dva::serial::Record<ro::Counted>& dva::serial::Codec<ro::Counted>::describe() {
  static const Record<ro::Counted> r =
      Record<ro::Counted>("Counted").field("held", &ro::Counted::held).field("count", &ro::Counted::count);
  return r;
}
const dva::serial::Record<ro::Labelled>& dva::serial::Codec<ro::Labelled>::describe() {
  static const Record<ro::Labelled> r =
      Record<ro::Labelled>("Labelled").field("held", &ro::Labelled::held).field("label", &ro::Labelled::label);
  return r;
}
const dva::serial::Enum<ro::Either>& dva::serial::Codec<ro::Either>::describe() {
  static const Enum<ro::Either> e = Enum<ro::Either>("Either").variant("Counted").variant("Labelled").untagged();
  return e;
}
const dva::serial::Record<ro::Outer>& dva::serial::Codec<ro::Outer>::describe() {
  static const Record<ro::Outer> r =
      Record<ro::Outer>("Outer").field("name", &ro::Outer::name).flatten("either", &ro::Outer::either);
  return r;
}

const dva::serial::Record<ro::BoxCounted>& dva::serial::Codec<ro::BoxCounted>::describe() {
  static const Record<ro::BoxCounted> r =
      Record<ro::BoxCounted>("BoxCounted").field("bag", &ro::BoxCounted::bag).field("count", &ro::BoxCounted::count);
  return r;
}
const dva::serial::Record<ro::BoxLabelled>& dva::serial::Codec<ro::BoxLabelled>::describe() {
  static const Record<ro::BoxLabelled> r =
      Record<ro::BoxLabelled>("BoxLabelled").field("bag", &ro::BoxLabelled::bag).field("label", &ro::BoxLabelled::label);
  return r;
}
const dva::serial::Enum<ro::Boxed>& dva::serial::Codec<ro::Boxed>::describe() {
  static const Enum<ro::Boxed> e = Enum<ro::Boxed>("Boxed").variant("BoxCounted").variant("BoxLabelled").untagged();
  return e;
}

namespace read_once_test {

using namespace dva::serial;

// MessagePack bytes written as a string literal (which may hold zeros).
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// A document's tree, as each format's reader builds it, with the context
// that reads it once.
struct Owned {
  const char* name;
  Value root;
  ReadContext ctx;
};

std::vector<Owned> owned_trees(const std::string& json, const std::string& yaml, const std::string& msgpack) {
  std::vector<Owned> out;
  out.push_back({"json", parse_json_document(json).root, ReadContext{Source::JsonText, {}, NullText::UnitValue, true}});
  out.push_back({"yaml", parse_yaml_document(yaml).root, ReadContext{Source::Yaml, {}, NullText::UnitValue, true}});
  out.push_back({"msgpack", parse_msgpack_document(msgpack).root, ReadContext{Source::MsgPack, {}, NullText::UnitValue, true}});
  return out;
}

TEST(ReadOnce, AnInternallyTaggedPayloadTakesItsFreeFormValueOutOfTheTree) {
  // {kind: Bag, name: b, held: [2, {y: 1, x: true}]} in each format.
  auto trees = owned_trees(
      R"({"kind": "Bag", "name": "b", "held": [2, {"y": 1, "x": true}]})",
      "kind: Bag\nname: b\nheld: [2, {y: 1, x: true}]\n",
      bytes("\x83\xa4kind\xa3" "Bag\xa4name\xa1" "b\xa4held\x92\x02\x82\xa1y\x01\xa1x\xc3"));
  for (Owned& o : trees) {
    ASSERT_EQ(o.root.first_error(), nullptr) << o.name;
    const Value* held = o.root.find("held");
    ASSERT_NE(held, nullptr) << o.name;
    const Value* items = held->children().data();
    auto bag = read_document<ro::Tagged>(o.root, o.ctx);
    ASSERT_TRUE(bag.ok()) << o.name << ": " << bag.error().message;
    const ro::Bag& b = std::get<ro::Bag>(bag.value());
    EXPECT_EQ(b.name, "b") << o.name;
    EXPECT_EQ(to_json(b.held), R"([2,{"x":true,"y":1}])") << o.name;
    // The items the tree held, not a copy of them.
    EXPECT_EQ(b.held.children().data(), items) << o.name;
  }
}

// The variants are tried without building the value; the one that reads
// takes it out of the tree.
TEST(ReadOnce, TheVariantOfAnUntaggedChoiceThatReadsTakesItsFreeFormValueOutOfTheTree) {
  // {held: [1, {b: 2, a: 3}], label: x} in each format: the first variant
  // misses its count.
  auto trees = owned_trees(R"({"held": [1, {"b": 2, "a": 3}], "label": "x"})",
                                 "held: [1, {b: 2, a: 3}]\nlabel: x\n",
                                 bytes("\x82\xa4held\x92\x01\x82\xa1" "b\x02\xa1" "a\x03\xa5label\xa1x"));
  for (Owned& o : trees) {
    ASSERT_EQ(o.root.first_error(), nullptr) << o.name;
    const Value* items = o.root.find("held")->children().data();
    auto got = read_document<ro::Either>(o.root, o.ctx);
    ASSERT_TRUE(got.ok()) << o.name << ": " << got.error().message;
    ASSERT_EQ(got->index(), 1u) << o.name;
    const ro::Labelled& l = std::get<ro::Labelled>(got.value());
    EXPECT_EQ(l.label, "x") << o.name;
    EXPECT_EQ(to_json(l.held), R"([1,{"a":3,"b":2}])") << o.name;
    EXPECT_EQ(l.held.children().data(), items) << o.name;
  }
}

// A variant that fails after reading a value must leave it whole for the
// next one, whether the choice stands alone or among a record's members.
TEST(ReadOnce, EachVariantOfAnUntaggedChoiceReadsTheWholeValue) {
  struct Case {
    const char* name;
    dva::Result<Value, Error> held;
  };
  auto held_of = [](auto read) -> dva::Result<Value, Error> {
    DVA_TRY(auto got, read);
    const ro::Either* either = nullptr;
    if constexpr (std::is_same_v<std::decay_t<decltype(got)>, ro::Outer>) {
      if (got.name != "n") return fail("name " + got.name);
      either = &got.either;
    } else {
      either = &got;
    }
    if (either->index() != 1) return fail("not labelled");
    return std::get<ro::Labelled>(*either).held;
  };
  const std::string msgpack = bytes("\x82\xa4held\x92\x01\x81\xa1" "a\x02\xa5label\xa1x");
  const std::string outer_msgpack = bytes("\x83\xa4name\xa1n\xa4held\x92\x01\x81\xa1" "a\x02\xa5label\xa1x");
  Case cases[] = {
      {"json", held_of(from_json<ro::Either>(R"({"held": [1, {"a": 2}], "label": "x"})"))},
      {"yaml", held_of(from_yaml<ro::Either>("held: [1, {a: 2}]\nlabel: x\n"))},
      {"msgpack", held_of(from_msgpack_tree<ro::Either>(msgpack))},
      {"json, among members", held_of(from_json<ro::Outer>(R"({"name": "n", "held": [1, {"a": 2}], "label": "x"})"))},
      {"yaml, among members", held_of(from_yaml<ro::Outer>("name: n\nheld: [1, {a: 2}]\nlabel: x\n"))},
      {"msgpack, among members", held_of(from_msgpack_tree<ro::Outer>(outer_msgpack))},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.held.ok()) << c.name << ": " << c.held.error().message;
    EXPECT_EQ(to_json(c.held.value()), R"([1,{"a":2}])") << c.name;
  }
  // A value that no variant can take refuses every one of them: here a YAML
  // key that is not text.
  // The refusal stands where the closest variant failed.
  const auto either = from_yaml<ro::Either>("held: {[1]: 2}\nlabel: x\n");
  EXPECT_EQ(either.error().message,
            "data did not match any variant of untagged enum Either (as Labelled: invalid type: sequence, "
            "expected a string)");
  EXPECT_EQ(either.error().path, "held");
  EXPECT_EQ(from_yaml<ro::Bag>("name: b\nheld: {[1]: 2}\n").error().message,
            "invalid type: sequence, expected a string");
}

// An internally tagged choice moves its payload out only of a tree read once:
// a caller's value stays whole, and so does the value that an untagged
// choice tries on each of its variants in turn.
TEST(ReadOnce, AnInternallyTaggedPayloadIsCopiedWhereTheValueIsReadAgain) {
  const std::string json = R"({"bag": {"kind": "Bag", "name": "b", "held": [2, {"y": 1}]}, "label": "x"})";
  const std::string msgpack =
      bytes("\x82\xa3" "bag\x83\xa4kind\xa3" "Bag\xa4name\xa1" "b\xa4held\x92\x02\x81\xa1y\x01\xa5label\xa1x");
  // The tagged bag of either form, which the first form reads before it
  // misses its count.
  auto bag_of = [](const dva::Result<ro::Boxed, Error>& got) -> std::string {
    if (!got.ok()) return "error: " + got.error().message;
    if (got->index() != 1) return "not labelled";
    const auto& l = std::get<ro::BoxLabelled>(got.value());
    const ro::Bag& b = std::get<ro::Bag>(l.bag);
    return b.name + " " + to_json(b.held) + " " + l.label;
  };
  struct Case {
    const char* name;
    std::string got;
  };
  const Value caller = parse_json(json).value();
  const std::string before = to_json(caller);
  Case cases[] = {
      {"json", bag_of(from_json<ro::Boxed>(json))},
      {"yaml", bag_of(from_yaml<ro::Boxed>("bag: {kind: Bag, name: b, held: [2, {y: 1}]}\nlabel: x\n"))},
      {"msgpack", bag_of(from_msgpack_tree<ro::Boxed>(msgpack))},
      {"a caller's value", bag_of(from_value<ro::Boxed>(caller))},
      {"a caller's value read again", bag_of(from_value<ro::Boxed>(caller))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, R"(b [2,{"y":1}] x)") << c.name;
  EXPECT_EQ(to_json(caller), before);
}

}  // namespace read_once_test
