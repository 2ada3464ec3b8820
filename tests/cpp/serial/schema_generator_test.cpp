/*
 * Checks the draft-07 JSON schemas that SchemaGenerator builds from C++ type descriptions, mostly
 * by comparing whole documents as text. Expected documents are written as readable raw strings and
 * passed through compact, which parses and prints them again so that both sides share one layout.
 * The earlier tests go through the root entry points; the later ones call the helpers for
 * nullability, keywords, reference moving and naming directly. One test also compiles a generated
 * schema and validates instances with it, so the text is tied to what the schema accepts.
 */
#include <gtest/gtest.h>

#include "schema_test_types.hpp"
#include "serial/json.hpp"
#include "serial/schema/generator.hpp"
#include "serial/schema/validator.hpp"

using namespace dva::serial;

namespace {

// Uses the static entry point, so the tests that call it hold no generator and cannot carry
// definitions from one document into the next.
template <class T>
std::string root_text() {
  return to_json(SchemaGenerator::root_schema<T>());
}

// EXPECT is used because ASSERT can't return from a function that yields a value. Bad text is
// therefore reported with its content and replaced by a default Value, and the calling test runs
// on to a comparison.
Value parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

// Whitespace is lost in the round trip but member order is kept, so expected text must list
// members in the order the generator writes them. Number form counts too: a uint64 minimum prints
// as 0.0.
std::string compact(std::string_view text) { return to_json(parse(text)); }

// Spliced into larger literals by concatenation, so it must stay one complete JSON value with no
// comma at either end. The doubled backslash is a JSON escape inside a raw string: once parsed,
// the pattern holds a single backslash before the dot.
const std::string kDecimalDef =
    R"({"oneOf":[{"type":"number"},{"type":"string","pattern":"^-?[0-9][0-9_]*(\\.[0-9][0-9_]*)?((e|E)-?[0-9][0-9_]*)?"}]})";

}  // namespace

// Amount twice: one definition, two references, plus the Decimal it refers
// to; a described reference lands in "allOf"; optional named type as anyOf
// with null, optional boolean as a type list; a member with a default is not
// required; title and "$schema" on the root; definitions in name order.
TEST(SchemaGenerator, SharedDefinitionsDescriptionsAndOptionalMembers) {
  // "cap" keeps its description beside "anyOf" because the reference sits one level deeper, while
  // "low" has reference and description on the same level and so needs the "allOf" wrapper. Only
  // "high" and "low" are required: "cap" and "flag" are optional and "on" has a default.
  std::string want = compact(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "Bounds",
    "type": "object",
    "properties": {
      "cap": {"anyOf": [{"$ref": "#/definitions/Amount"}, {"type": "null"}], "description": "Optional cap."},
      "flag": {"type": ["boolean", "null"]},
      "high": {"$ref": "#/definitions/Amount"},
      "low": {"description": "Lower bound.", "allOf": [{"$ref": "#/definitions/Amount"}]},
      "on": {"type": "boolean"}
    },
    "required": ["high", "low"],
    "definitions": {
      "Amount": {"$ref": "#/definitions/Decimal"},
      "Decimal": )" + kDecimalDef + R"(
    }
  })");
  EXPECT_EQ(root_text<sch::Bounds>(), want);
  // Each request starts afresh: equal documents.
  EXPECT_EQ(root_text<sch::Bounds>(), want);
}

// Properties are listed by name, yet "first" points to Thing2. The suffix depends on which type
// was requested earlier, not on the listed order: the type with "y" took the plain name, and the
// one with "x" came later and got the 2.
TEST(SchemaGenerator, NameClashGetsNumberedSuffixInFirstRequestOrder) {
  SchemaGenerator g;
  Value root = g.root(type_of<sch::Both>());
  std::string want = compact(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "Both",
    "type": "object",
    "properties": {
      "first": {"$ref": "#/definitions/Thing2"},
      "more": {"type": "array", "items": {"$ref": "#/definitions/Thing"}},
      "second": {"$ref": "#/definitions/Thing"}
    },
    "required": ["first", "more", "second"],
    "definitions": {
      "Thing": {"type": "object", "properties": {"y": {"type": "string"}}, "required": ["y"]},
      "Thing2": {"type": "object", "properties": {"x": {"type": "integer", "format": "uint64", "minimum": 0.0}}, "required": ["x"]}
    }
  })");
  EXPECT_EQ(to_json(root), want);
}

// The body appears twice on purpose. The root is written in place, and the nested children need
// "#/definitions/Tree" to exist, so the same body is also stored there. Inside that definition the
// children are a reference again, which ends the expansion.
TEST(SchemaGenerator, RecursiveRecordIsCutByItsOwnReference) {
  std::string want = compact(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "Tree",
    "type": "object",
    "properties": {
      "children": {"type": "array", "items": {"$ref": "#/definitions/Tree"}},
      "label": {"type": "string"}
    },
    "required": ["children", "label"],
    "definitions": {
      "Tree": {"type": "object", "properties": {
        "children": {"type": "array", "items": {"$ref": "#/definitions/Tree"}},
        "label": {"type": "string"}}, "required": ["children", "label"]}
    }
  })");
  EXPECT_EQ(root_text<sch::Tree>(), want);
}

// Externally tagged choice of records: "oneOf" of one-key objects, the
// variant's description on its object; a keyword added to a reference stays
// beside the moved reference.
TEST(SchemaGenerator, TaggedChoiceOfRecords) {
  // The chain runs from each distribution to Amount to Decimal, and all four definitions land side
  // by side at the root. "minimum" is accepted on the Amount reference and then, with the
  // description, forces the "allOf" form, which shows that references inside definitions are moved
  // as well.
  std::string want = compact(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "FrequencyDistribution",
    "oneOf": [
      {"type": "object", "properties": {"poisson": {"$ref": "#/definitions/PoissonDistribution"}},
       "required": ["poisson"], "additionalProperties": false,
       "description": "A frequency_process used to simulate the frequency of simulated user transactions."},
      {"type": "object", "properties": {"linear": {"$ref": "#/definitions/LinearDistribution"}},
       "required": ["linear"], "additionalProperties": false}
    ],
    "definitions": {
      "Amount": {"$ref": "#/definitions/Decimal"},
      "Decimal": )" + kDecimalDef + R"(,
      "LinearDistribution": {"type": "object", "properties": {"nb_of_users_to_simulate": {
          "description": "The number of user to simulate via distribution", "minimum": 0.0,
          "allOf": [{"$ref": "#/definitions/Amount"}]}},
        "required": ["nb_of_users_to_simulate"], "additionalProperties": false},
      "PoissonDistribution": {"type": "object", "properties": {"nb_of_users_to_simulate": {
          "description": "The number of user to simulate via distribution", "minimum": 0.0,
          "allOf": [{"$ref": "#/definitions/Amount"}]}},
        "required": ["nb_of_users_to_simulate"], "additionalProperties": false}
    }
  })");
  EXPECT_EQ(root_text<sch::Freq>(), want);
}

// Variants without data collapse into one string enum instead of one-key objects. Nothing is
// referenced, so the document has no "definitions" member at all.
TEST(SchemaGenerator, UnitChoiceIsAStringEnum) {
  EXPECT_EQ(root_text<sch::BalanceUnit>(),
            compact(R"({"$schema": "http://json-schema.org/draft-07/schema#", "title": "BalanceUnit",
                        "type": "string", "enum": ["token0", "token1"]})"));
}

// Untagged choice: "anyOf" of the forms in order; a flattened record's
// properties and required names merged into each form.
TEST(SchemaGenerator, UntaggedChoiceWithFlattenedMembers) {
  // Shared by both forms below, since the flattened record adds the same two members to each. Its
  // reference has a description beside it, hence "allOf".
  std::string numeraire =
      R"("numeraire": {"description": "The numeraire.", "allOf": [{"$ref": "#/definitions/Decimal"}]})";
  // Being nullable changes only "type", which becomes a list; "format" and "minimum" stay as they
  // were. The member is also left out of both "required" lists.
  std::string step = R"("step": {"type": ["integer", "null"], "format": "uint64", "minimum": 0.0})";
  // Flattened members are sorted in among the variant's own, not appended: "numeraire" falls
  // between "end" and "start", in the properties and in "required" alike.
  std::string by_time = R"({"type": "object", "properties": {"end": {"type": "integer", "format": "int64"}, )" +
                        numeraire + R"(, "start": {"type": "integer", "format": "int64"}, )" + step +
                        R"(}, "required": ["end", "numeraire", "start"], "additionalProperties": false})";
  // The same merge gives first, last, numeraire, step here. The unsigned block numbers carry a
  // minimum of 0.0, which the int64 times above do not.
  std::string by_block = R"({"type": "object", "properties": {
      "first": {"type": "integer", "format": "uint64", "minimum": 0.0},
      "last": {"type": "integer", "format": "uint64", "minimum": 0.0}, )" +
                         numeraire + ", " + step +
                         R"(}, "required": ["first", "last", "numeraire"], "additionalProperties": false})";
  std::string want = compact(R"({"$schema": "http://json-schema.org/draft-07/schema#", "title": "CommonConfig",
                                 "anyOf": [)" + by_time + ", " + by_block + R"(],
                                 "definitions": {"Decimal": )" + kDecimalDef + "}}");
  EXPECT_EQ(root_text<sch::Common>(), want);
}

// Flattened choices: the first member's "anyOf" becomes the record's own, a
// later one is dropped (its values are judged when read), but the
// definitions met while building it stay.
TEST(SchemaGenerator, FlattenedChoicesKeepTheFirstAnyOf) {
  std::string ticks = R"({"type": "object", "properties": {"tick_lower": {"type": "string"},
      "tick_upper": {"type": "string"}}, "required": ["tick_lower", "tick_upper"]})";
  std::string prices = R"({"type": "object", "properties": {"price_lower": {"$ref": "#/definitions/Amount"},
      "price_upper": {"$ref": "#/definitions/Amount"}}, "required": ["price_lower", "price_upper"]})";
  // AmountRatio is defined although nothing in this document refers to it: it is left over from
  // the dropped choice. The record's own "type" and "properties" stand beside the "anyOf", so an
  // instance must satisfy both.
  std::string want = compact(R"({"$schema": "http://json-schema.org/draft-07/schema#", "title": "MintArgs",
      "type": "object", "properties": {"from": {"type": ["string", "null"]}},
      "anyOf": [)" + ticks + ", " + prices + R"(],
      "definitions": {"Amount": {"$ref": "#/definitions/Decimal"}, "AmountRatio": {"$ref": "#/definitions/Decimal"},
                      "Decimal": )" + kDecimalDef + "}}");
  Value doc = SchemaGenerator::root_schema<sch::MintArgs>();
  EXPECT_EQ(to_json(doc), want);
  // A tick pair without an amount passes; an amount without ticks or prices
  // does not.
  auto c = CompiledSchema::compile(doc);
  // Must be an ASSERT, because the lines below dereference the result.
  ASSERT_TRUE(c.ok()) << c.error().message();
  // Matches the first form; "from" may be missing because it is not required.
  EXPECT_TRUE(c->is_valid(parse(R"({"tick_lower": "1", "tick_upper": "2"})")));
  // Fails because each form misses its required names, not because "amount" is unknown: no
  // "additionalProperties" rule forbids extra members here.
  EXPECT_FALSE(c->is_valid(parse(R"({"amount": "1"})")));
}

// Generic wrappers: "<Name>_for_<Arg>" names and titles; the argument's body
// merged into the entry instead of getting a definition of its own.
TEST(SchemaGenerator, GenericPoolListsMergeTheirArgument) {
  std::string want = compact(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "Pools_for_UniswapV3HistoricalState",
    "type": "object",
    "properties": {"pools": {"type": "array", "items": {"$ref": "#/definitions/Pool_for_UniswapV3HistoricalState"}}},
    "definitions": {
      "Pool_for_UniswapV3HistoricalState": {"type": "object", "properties": {
        "address": {"type": "string", "description": "The address of the real-world pool used to fetch the initial state of the simulated pool."},
        "pool_name": {"type": "string"}}, "required": ["address", "pool_name"]}
    }
  })");
  EXPECT_EQ(root_text<sch::Pools<sch::HistoricalState>>(), want);
  // The identifier spells out the full path of both wrapper and argument, joined by "_for_",
  // whereas the title and definition names above use the short names.
  EXPECT_EQ(schema_identifier(type_of<sch::Pools<sch::HistoricalState>>()),
            "simulator::config::v1::simulation_env::Pools_for_simulator::config::v1::simulation_env::uniswap_v3::"
            "UniswapV3HistoricalState");
}

TEST(SchemaGenerator, NullableForms) {
  auto t = [](std::string_view s) { return to_json(nullable_schema(parse(s))); };
  // A schema of true already accepts null and is left alone; false accepts nothing, so its
  // nullable form accepts null only.
  EXPECT_EQ(t("true"), "true");
  EXPECT_EQ(t("false"), R"({"type":"null"})");
  EXPECT_EQ(t(R"({"type":"string"})"), R"({"type":["string","null"]})");
  EXPECT_EQ(t(R"({"type":["string","integer"]})"), R"({"type":["string","integer","null"]})");
  // A type list that already holds "null" does not get a second one.
  EXPECT_EQ(t(R"({"type":["string","null"]})"), R"({"type":["string","null"]})");
  // A reference has no "type" to extend, so null is offered as an alternative in "anyOf".
  EXPECT_EQ(t(R"({"$ref":"#/definitions/ArcStr"})"), R"({"anyOf":[{"$ref":"#/definitions/ArcStr"},{"type":"null"}]})");
}

TEST(SchemaGenerator, KeywordsAddedOnlyWhereTheInstanceTypeFits) {
  struct Case {
    const char* schema;
    const char* key;
    const char* want;
  };
  // "pattern" needs a string type and "minimum" a number or integer; one fitting entry in a type
  // list is enough. A reference takes the keyword because its type isn't known at that point, a
  // boolean schema has no members to hold one, and "description" fits any type. The value is "x"
  // throughout, since only the insertion is tested.
  const Case cases[] = {
      {R"({"$ref":"#/definitions/ArcStr"})", "pattern", R"({"$ref":"#/definitions/ArcStr","pattern":"x"})"},
      {R"({"type":"string"})", "pattern", R"({"type":"string","pattern":"x"})"},
      {R"({"type":"integer"})", "pattern", R"({"type":"integer"})"},
      {R"({"type":"integer"})", "minimum", R"({"type":"integer","minimum":"x"})"},
      {R"({"type":["number","null"]})", "minimum", R"({"type":["number","null"],"minimum":"x"})"},
      {R"({"type":"string"})", "minimum", R"({"type":"string"})"},
      {"true", "pattern", "true"},
      {R"({"type":"string"})", "description", R"({"type":"string","description":"x"})"},
  };
  for (const Case& c : cases) {
    Value s = parse(c.schema);
    add_keyword(s, c.key, Value::string("x"));
    EXPECT_EQ(to_json(s), c.want) << c.schema << " + " << c.key;
  }
}

// Covers three cases: a lone reference stays put, a reference beside an existing "allOf" is
// appended after its entries, and one with only a plain sibling gets a new "allOf" at the end.
// "items" is an array here, so the walk has to enter arrays as well as objects.
TEST(SchemaGenerator, PostProcessingMovesOnlyRefsWithSiblings) {
  Value s = parse(R"({"properties": {"a": {"$ref": "#/definitions/A"},
                                      "b": {"$ref": "#/definitions/B", "description": "d", "allOf": [{"type": "object"}]}},
                      "items": [{"$ref": "#/definitions/C", "default": 1}]})");
  move_refs_into_all_of(s);
  EXPECT_EQ(to_json(s),
            R"({"properties":{"a":{"$ref":"#/definitions/A"},"b":{"description":"d","allOf":[{"type":"object"},{"$ref":"#/definitions/B"}]}},"items":[{"default":1,"allOf":[{"$ref":"#/definitions/C"}]}]})");
}

// Several arguments are joined with "_and_". In container identifiers a map names only its value
// type, and a vector is written as its element in square brackets.
TEST(SchemaGenerator, GenericNamesAndContainerIdentifiers) {
  EXPECT_EQ(generic_schema_name("Pools", {"UniswapV3HistoricalState"}), "Pools_for_UniswapV3HistoricalState");
  EXPECT_EQ(generic_schema_name("UserOrRaw", {"A", "B"}), "UserOrRaw_for_A_and_B");
  EXPECT_EQ(schema_identifier(type_of<std::optional<sch::Amount>>()),
            "Option<simulator::config::primitives::amount::Amount>");
  EXPECT_EQ(schema_identifier(type_of<std::map<std::string, sch::Amount>>()),
            "Map<simulator::config::primitives::amount::Amount>");
  EXPECT_EQ(schema_identifier(type_of<std::vector<sch::a::Thing>>()), "[a::Thing]");
}

TEST(SchemaGenerator, BuiltInBodies) {
  SchemaGenerator g;
  EXPECT_EQ(to_json(g.subschema<std::int64_t>()), R"({"type":"integer","format":"int64"})");
  EXPECT_EQ(to_json(g.subschema<std::uint64_t>()), R"({"type":"integer","format":"uint64","minimum":0.0})");
  EXPECT_EQ(to_json(g.subschema<std::string>()), R"({"type":"string"})");
  EXPECT_EQ(to_json(g.subschema<bool>()), R"({"type":"boolean"})");
  EXPECT_EQ(to_json(g.subschema<std::map<std::string, bool>>()),
            R"({"type":"object","additionalProperties":{"type":"boolean"}})");
  // One generator served all the calls above, so this shows that none of them, the map included,
  // registered a definition: built-in bodies are written in place.
  EXPECT_TRUE(g.definitions().empty());
}

// The root's title is the type's schema name unless its body sets one; a
// body that is a bare reference keeps it beside the moved reference.
TEST(SchemaGenerator, RootTitleUnlessTheBodySetsOne) {
  // A hand-built description with just a name and a body function. "Named" must not show up in the
  // output, because the body brings its own title.
  TypeInfo own;
  own.name = "Named";
  own.schema = [](SchemaGenerator&) {
    Value o = Value::object();
    o.insert("title", Value::string("Own title"));
    o.insert("type", Value::string("string"));
    return o;
  };
  EXPECT_EQ(to_json(SchemaGenerator().root(own)),
            R"({"$schema":"http://json-schema.org/draft-07/schema#","title":"Own title","type":"string"})");
  // Amount's body is a lone reference, which would stay put by itself. The title and definitions
  // added at the root become its siblings, so it moves into "allOf", and that member comes after
  // "definitions" because the move runs last.
  EXPECT_EQ(to_json(SchemaGenerator::root_schema<sch::Amount>()),
            compact(R"({"$schema": "http://json-schema.org/draft-07/schema#", "title": "Amount",
                        "definitions": {"Decimal": )" +
                    kDecimalDef + R"(}, "allOf": [{"$ref": "#/definitions/Decimal"}]})"));
}
