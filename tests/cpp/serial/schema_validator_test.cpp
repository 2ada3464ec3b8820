#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "schema_test_types.hpp"
#include "serial/json.hpp"
#include "serial/schema/generator.hpp"
#include "serial/schema/regex.hpp"
#include "serial/schema/validator.hpp"
#include "serial/yaml.hpp"
#include "test_support.hpp"

using namespace dva::serial;

namespace {

Value parse_json_text(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

std::string failure(std::string_view doc, std::string_view schema) {
  auto r = validate_json_with_schema(parse_json_text(doc), parse_json_text(schema));
  return r.ok() ? std::string("<passed>") : r.error().message();
}

}  // namespace

TEST(SchemaValidator, PassingDocumentComesBackUnchanged) {
  // Member order and a repeated key survive the round trip.
  Value doc = parse_json_text(R"({"z": 1, "a": [1, 2.5, "x"], "z": 2, "m": {"k": null}})");
  std::string before = to_json(doc);
  auto r = validate_json_with_schema(std::move(doc), parse_json_text(R"({"type": "object", "required": ["a"]})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_json(r.value()), before);
}

TEST(SchemaValidator, ReportLayout) {
  // Kind without detail: path followed by one blank ending the first line.
  EXPECT_EQ(failure(R"({"a": 1})", R"({"required": ["pool"]})"),
            "> error required This property is required  \n"
            "  detail: Required {\n"
            "    path: \"\",\n"
            "    property: \"pool\",\n"
            "}\n");
  // Two errors in validator order, each with its JSON pointer; a kind with
  // detail prints it on the first line and in the dump.
  EXPECT_EQ(failure(R"({"a": [1, "x"], "b~/c": -1})",
                    R"({"properties": {"a": {"items": {"type": "integer"}}, "b~/c": {"minimum": 0}}})"),
            "> error wrong_type Type of the value is wrong /a/1 The value must be integer\n"
            "  detail: WrongType {\n"
            "    path: \"/a/1\",\n"
            "    detail: \"The value must be integer\",\n"
            "}\n"
            "> error minimum Minimum condition is not met /b~0~1c \n"
            "  detail: Minimum {\n"
            "    path: \"/b~0~1c\",\n"
            "}\n");
}

// The dump writes its texts in the debug form of a text: the zero character
// as \0 and C1 controls as \u{..}, like the reader's messages.
TEST(SchemaValidator, DumpQuotesTextsInTheirDebugForm) {
  EXPECT_EQ(failure("{}", R"({"required": ["n\u0000\u0085\"\tx"]})"),
            "> error required This property is required  \n"
            "  detail: Required {\n"
            "    path: \"\",\n"
            "    property: \"n\\0\\u{85}\\\"\\tx\",\n"
            "}\n");
}

TEST(SchemaValidator, MissingReferenceFailsEvenWhenValuesPass) {
  const char* schema = R"({"definitions": {"A": {"$ref": "#/definitions/Nope"}},
                           "properties": {"a": {"$ref": "#/definitions/A"}, "b": {"type": "string"}}})";
  EXPECT_EQ(failure(R"({"a": 1})", schema), "> missing json-schema://root#/definitions/Nope\n");
  // Errors come before missing references.
  EXPECT_EQ(failure(R"({"a": 1, "b": 2})", schema),
            "> error wrong_type Type of the value is wrong /b The value must be string\n"
            "  detail: WrongType {\n"
            "    path: \"/b\",\n"
            "    detail: \"The value must be string\",\n"
            "}\n"
            "> missing json-schema://root#/definitions/Nope\n");
  // A remote reference is never fetched: it is listed as missing.
  EXPECT_EQ(failure("1", R"({"$ref": "http://example.com/s.json#/definitions/x"})"),
            "> missing http://example.com/s.json#/definitions/x\n");
  // Not reached by this document: nothing to report.
  EXPECT_EQ(failure("{}", schema), "<passed>");
}

// A failed choice is followed by what its closest alternatives refused, so
// that a report names the key or value at fault: a tagged choice's name by
// every name allowed; otherwise the alternatives whose failures lie deepest
// (an alternative refused for its tag counts as matched less), the fewest
// failures first, ties together.
TEST(SchemaValidator, AFailedChoiceNamesWhatItsClosestAlternativesRefused) {
  const std::string decimal =
      R"({"oneOf": [{"type": "number"}, {"type": "string", "pattern": "^-?[0-9]+$"}]})";
  const std::string tagged = R"({"anyOf": [
      {"oneOf": [{"required": ["name"], "properties": {"name": {"enum": ["raw_swap"]}}}]},
      {"oneOf": [{"required": ["name", "args"], "properties": {"name": {"enum": ["mint"]},
                  "args": {"anyOf": [{"required": ["tick_lower", "tick_upper"]},
                                     {"required": ["price_lower", "price_upper"]}]}}},
                 {"required": ["name"], "properties": {"name": {"const": "swap"}}}]}]})";
  const std::string pools = R"({"anyOf": [{"type": "null"}, {"properties": {"pools": {"items": {
      "required": ["fee_tier"], "properties": {"fee_tier": )" + decimal + R"(,
      "unit": {"type": "string", "enum": ["token0", "token1"]}}}}}}]})";
  struct Case {
    const char* name;
    std::string schema;
    const char* doc;
    const char* closest;  // the report's lines after the first block's dump
  };
  const Case cases[] = {
      {"an unknown name", tagged, R"({"name": "swapp"})",
       "  closest: \"/name\": \"swapp\" is not one of \"raw_swap\", \"mint\", \"swap\"\n"},
      {"a known name, its arguments short", tagged, R"({"name": "mint", "args": {"amount0": 1}})",
       "  closest: (\"/args\": missing key \"tick_lower\"; \"/args\": missing key \"tick_upper\") or "
       "(\"/args\": missing key \"price_lower\"; \"/args\": missing key \"price_upper\")\n"},
      {"a missing key, deeper than the other alternative's type", pools, R"({"pools": [{"fee_teir": 1}]})",
       "  closest: \"/pools/0\": missing key \"fee_tier\"\n"},
      {"a value outside an enumeration", pools, R"({"pools": [{"fee_tier": 1, "unit": "token2"}]})",
       "  closest: \"/pools/0/unit\": \"token2\" is not one of \"token0\", \"token1\"\n"},
      {"a text that is no number: both forms refuse it", pools, R"({"pools": [{"fee_tier": "abc"}]})",
       "  closest: (\"/pools/0/fee_tier\": \"abc\": The value must be number) or "
       "(\"/pools/0/fee_tier\": \"abc\" does not match pattern /^-?[0-9]+$/)\n"},
      {"alternatives that tie, each on its own line", decimal, "true",
       "  closest: \"\": true: The value must be number\n"
       "  or: \"\": true: The value must be string\n"},
  };
  for (const Case& c : cases) {
    const std::string report = failure(c.doc, c.schema);
    const std::size_t dump_end = report.find("\n}\n");
    ASSERT_NE(dump_end, std::string::npos) << c.name << "\n" << report;
    EXPECT_EQ(report.substr(dump_end + 3), c.closest) << c.name;
  }
}

// An alternative refused at every entry of a long list is shown by its first
// failures and a count of the others, so that the report of a large document
// stays short.
TEST(SchemaValidator, AClosestAlternativeShowsItsFirstFailuresAndCountsTheRest) {
  const std::string schema =
      R"({"anyOf": [{"type": "null"}, {"properties": {"pools": {"items": {"required": ["fee_tier"]}}}}]})";
  std::string doc = R"({"pools": [{})";
  for (int i = 1; i < 10000; ++i) doc += ", {}";
  doc += "]}";
  std::string closest = "  closest: ";
  for (int i = 0; i < 8; ++i)
    closest += (i ? "; " : "") + std::string("\"/pools/") + std::to_string(i) + "\": missing key \"fee_tier\"";
  closest += "; and 9992 more\n";
  const std::string report = failure(doc, schema);
  const std::size_t dump_end = report.find("\n}\n");
  ASSERT_NE(dump_end, std::string::npos) << report;
  EXPECT_EQ(report.substr(dump_end + 3), closest);
}

// Explaining a choice checks its alternatives again, and a choice inside
// them again in turn: 64 alternatives in all and 4 choices deep are
// explained, and past either the choice is reported alone, so that the work
// stays bounded whatever the schema and the document.
TEST(SchemaValidator, ChoicesPastTheExplanationBoundsAreReportedAlone) {
  auto consts = [](int n) {
    std::string s = R"({"anyOf": [)";
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::string(R"({"const": )") + std::to_string(i) + "}";
    return s + "]}";
  };
  auto nested = [](int n) {
    std::string s = R"({"const": 1})";
    for (int i = 0; i < n; ++i) s = R"({"anyOf": [)" + s + "]}";
    return s;
  };
  std::string all_names = "  closest: \"\": \"x\" is not one of 0";
  for (int i = 1; i < 64; ++i) all_names += ", " + std::to_string(i);
  all_names += "\n";
  struct Case {
    const char* name;
    std::string schema;
    std::string closest;  // the report's lines after the first block's dump
  };
  const Case cases[] = {
      {"64 alternatives", consts(64), all_names},
      {"65 alternatives", consts(65), ""},
      {"4 choices deep", nested(4), "  closest: \"\": \"x\" is not 1\n"},
      {"5 choices deep", nested(5), ""},
  };
  for (const Case& c : cases) {
    const std::string report = failure(R"("x")", c.schema);
    const std::size_t dump_end = report.find("\n}\n");
    ASSERT_NE(dump_end, std::string::npos) << c.name << "\n" << report;
    EXPECT_EQ(report.substr(dump_end + 3), c.closest) << c.name;
  }
}

TEST(SchemaValidator, EveryKindHasItsCodeAndTitle) {
  struct Case {
    const char* schema;
    const char* doc;
    const char* first_line;
  };
  const Case cases[] = {
      {R"({"multipleOf": 3})", "7", "> error multiple_of Wrong number of the value  "},
      {R"({"maximum": 3})", "7", "> error maximum Maximum condition is not met  "},
      {R"({"exclusiveMinimum": 7})", "7", "> error minimum Minimum condition is not met  "},
      {R"({"maxLength": 2})", R"("abc")", "> error max_length MaxLength condition is not met  "},
      {R"({"minLength": 4})", R"("é")", "> error min_length MinLength condition is not met  "},
      {R"({"pattern": "^a"})", R"("ba")", "> error pattern Pattern condition is not met  "},
      {R"({"maxItems": 1})", "[1, 2]", "> error max_items MaxItems condition is not met  "},
      {R"({"minItems": 3})", "[1, 2]", "> error min_items MinItems condition is not met  "},
      {R"({"uniqueItems": true})", "[1, 1.0]", "> error unique_items UniqueItems condition is not met  "},
      {R"({"items": [true], "additionalItems": false})", "[1, 2]",
       "> error items Items condition is not met  Additional items are not allowed"},
      {R"({"contains": {"const": 5}})", "[1, 2]", "> error contains Contains condition is not met  "},
      {R"({"maxProperties": 0})", R"({"a": 1})", "> error max_properties MaxProperties condition is not met  "},
      {R"({"minProperties": 2})", R"({"a": 1})", "> error min_properties MinProperties condition is not met  "},
      {R"({"additionalProperties": false})", R"({"a": 1})",
       "> error properties Property conditions are not met  Additional property 'a' is not allowed"},
      {R"({"enum": [1, "a"]})", "2", "> error enum Enum conditions are not met  "},
      {R"({"const": {"a": [1]}})", R"({"a": [2]})", "> error const Const condition is not met  "},
      {R"({"anyOf": [{"type": "string"}, {"minimum": 9}]})", "7", "> error any_of AnyOf conditions are not met  "},
      {R"({"oneOf": [{"minimum": 1}, {"minimum": 2}]})", "7", "> error one_of OneOf conditions are not met  "},
      {R"({"not": {"type": "integer"}})", "7", "> error not Not condition is not met  "},
      {R"({"format": "date"})", R"("2021-02-29")",
       "> error format Format is wrong  The value does not match the date format"},
      {R"({"type": ["string", "null"]})", "7",
       "> error wrong_type Type of the value is wrong  The value must be null, string"},
  };
  for (const Case& c : cases) {
    std::string r = failure(c.doc, c.schema);
    EXPECT_EQ(r.substr(0, r.find('\n')), c.first_line) << c.schema << " / " << c.doc;
  }
}

TEST(SchemaValidator, AllFailuresCollectedAcrossTheDocument) {
  Value schema = parse_json_text(R"({"type": "object", "additionalProperties": {"type": "integer", "maximum": 10}})");
  auto s = CompiledSchema::compile(schema);
  ASSERT_TRUE(s.ok());
  ValidationOutcome out = s->validate(parse_json_text(R"({"a": 1, "b": "x", "c": 11, "d": 2.5})"));
  ASSERT_EQ(out.errors.size(), 3u);
  EXPECT_EQ(out.errors[0].path, "/b");
  EXPECT_EQ(out.errors[1].path, "/c");
  EXPECT_EQ(out.errors[1].kind, SchemaErrorKind::Maximum);
  EXPECT_EQ(out.errors[2].path, "/d");
  EXPECT_FALSE(s->is_valid(parse_json_text(R"({"a": "x"})")));
  EXPECT_TRUE(s->is_valid(parse_json_text(R"({"a": 10, "b": 3.0})")));
}

TEST(SchemaValidator, UnknownKeywordsAndFormatsAreIgnored) {
  EXPECT_EQ(failure(R"("x")", R"({"frobnicate": {"type": "integer"}, "format": "uint64", "x-extra": [1]})"),
            "<passed>");
  EXPECT_EQ(failure("5", R"({"type": "integer", "format": "int64"})"), "<passed>");
}

TEST(SchemaValidator, MalformedSchemaNamesWhere) {
  struct Case {
    const char* schema;
    const char* message;
  };
  const Case cases[] = {
      {R"({"properties": {"a": {"minLength": -1}}})",
       "Invalid schema at \"/properties/a/minLength\": expected a non-negative integer"},
      {R"({"items": [{"type": "strung"}]})",
       "Invalid schema at \"/items/0/type\": expected a type name or an array of type names"},
      {R"({"pattern": "(unclosed"})", "Invalid schema at \"/pattern\": the pattern does not compile: "},
      {R"({"allOf": []})", "Invalid schema at \"/allOf\": expected a non-empty array of schemas"},
      {R"({"not": 3})", "Invalid schema at \"/not\": a schema must be an object or a boolean"},
      {R"({"definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"$ref": "#/definitions/a"}}, "$ref": "#/definitions/a"})",
       "Invalid schema: a \"$ref\" refers to itself through other references (json-schema://root#/definitions/a)"},
      {R"({"$ref": "#"})", "Invalid schema: a \"$ref\" refers to itself through other references (json-schema://root#)"},
  };
  for (const Case& c : cases) {
    std::string r = failure("1", c.schema);
    EXPECT_EQ(r.substr(0, std::string(c.message).size()), c.message) << c.schema;
  }
  // A schema nested beyond any sensible depth.
  Value deep = Value::boolean(true);
  for (int i = 0; i < 10'000; ++i) {
    Value outer = Value::object();
    outer.insert("not", std::move(deep));
    deep = std::move(outer);
  }
  auto d = CompiledSchema::compile(deep);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "Invalid schema: nested deeper than 512 levels");
  // A schema value that is not JSON at all.
  Value bad = Value::object();
  bad.insert("const", Value::bytes("\x01\x02"));
  auto r = validate_json_with_schema(Value::uinteger(1), bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Invalid Schema");
  EXPECT_EQ(r.error().chain_text(), "Invalid Schema: the schema is not JSON: binary data at \"/const\"");
}

TEST(SchemaValidator, DeepDocumentsEndInAResult) {
  Value doc = Value::uinteger(0);
  for (int i = 0; i < 10'000; ++i) {
    Value outer = Value::array();
    outer.push(std::move(doc));
    doc = std::move(outer);
  }
  // Schemas that do not descend look at the top only.
  EXPECT_EQ(failure(to_json(Value::array()), R"({"type": "array"})"), "<passed>");
  auto flat = CompiledSchema::compile(parse_json_text(R"({"type": "array", "uniqueItems": true, "maxItems": 1})"));
  ASSERT_TRUE(flat.ok());
  EXPECT_TRUE(flat->is_valid(doc));
  // Comparing deep values (uniqueItems by pairs and by hashes, const, enum)
  // walks them whole.
  Value few = Value::array({doc, Value::uinteger(1), doc});
  Value many = Value::array();
  for (int i = 0; i < 20; ++i) many.push(Value::uinteger(static_cast<std::uint64_t>(i) + 2));
  many.push(doc);
  many.push(doc);
  auto unique = CompiledSchema::compile(parse_json_text(R"({"uniqueItems": true})"));
  ASSERT_TRUE(unique.ok());
  EXPECT_FALSE(unique->is_valid(few));
  EXPECT_FALSE(unique->is_valid(many));
  Value const_schema = Value::object();
  const_schema.insert("const", doc);
  const_schema.insert("enum", Value::array({Value::uinteger(0), doc}));
  auto same = CompiledSchema::compile(const_schema);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->is_valid(doc));
  // A schema that follows the nesting stops at its limit with a clear error.
  auto r = validate_json_with_schema(doc, parse_json_text(R"({"items": {"$ref": "#"}})"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("schemas nest deeper than 512 levels"), std::string::npos);
  // So does a schema that loops on one value.
  r = validate_json_with_schema(Value::uinteger(1), parse_json_text(R"({"allOf": [{"$ref": "#"}]})"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("validation stopped at \"\""), std::string::npos);
}

TEST(SchemaValidator, HugeStringsAndHostilePatternsEndInBoundedTime) {
  std::string big(100u << 20, 'a');
  big += '!';
  auto s = CompiledSchema::compile(parse_json_text(R"({"type": "string", "pattern": "^(a+)+$", "maxLength": 10})"));
  ASSERT_TRUE(s.ok());
  ValidationOutcome out = s->validate(Value::string(std::move(big)));
  ASSERT_EQ(out.errors.size(), 2u);
  EXPECT_EQ(out.errors[0].kind, SchemaErrorKind::MaxLength);
  EXPECT_EQ(out.errors[1].kind, SchemaErrorKind::Pattern);
  // Catastrophic backtracking runs into the match limit and counts as no match.
  auto evil = Regex::compile("^(a|aa)+$");
  ASSERT_TRUE(evil.ok());
  EXPECT_FALSE(evil->search(std::string(5000, 'a') + "b"));
  // Many distinct items: uniqueness is checked without comparing all pairs.
  Value many = Value::array();
  for (std::uint64_t i = 0; i < 200'000; ++i) many.push(Value::uinteger(i));
  many.push(Value::floating(5.0));
  auto u = CompiledSchema::compile(parse_json_text(R"({"uniqueItems": true})"));
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(u->is_valid(many));
}

TEST(SchemaValidator, HugeTextUnderRegexFormatIsRefusedWithoutCompilingIt) {
  // A document string checked as "format": "regex" is compiled as a pattern;
  // megabytes of it must be turned away by length, not handed to PCRE2.
  auto s = CompiledSchema::compile(parse_json_text(R"({"type": "string", "format": "regex"})"));
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->is_valid(Value::string(std::string(8 * 1024 * 1024, 'a'))));
  EXPECT_TRUE(s->is_valid(Value::string(std::string(1000, 'a'))));
  auto too_long = Regex::compile(std::string(70 * 1024, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().find("longer than the limit"), std::string::npos) << too_long.error();
}

TEST(SchemaValidator, PatternRule) {
  auto re = Regex::compile("^[a-zA-Z_][a-zA-Z0-9_]*$");
  ASSERT_TRUE(re.ok());
  for (const char* ok : {"_", "a", "A1", "snake_case_2", "__x"}) EXPECT_EQ(pattern_rule(ok, *re), std::nullopt) << ok;
  for (const char* bad : {"", "1a", "a-b", "a.b", "a b", "\xc3\xa9", "a\n"})
    EXPECT_EQ(pattern_rule(bad, *re), "does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/") << bad;
  // The expression carries its own anchors: a match anywhere passes.
  auto loose = Regex::compile("[0-9]");
  ASSERT_TRUE(loose.ok());
  EXPECT_EQ(pattern_rule("abc1def", *loose), std::nullopt);
  EXPECT_EQ(pattern_rule("abcdef", *loose), "does not match pattern /[0-9]/");
}

TEST(SchemaValidator, RootSchemaFromText) {
  // "$defs" is read as "definitions"; a reference into "$defs" stays as
  // written, so it no longer resolves.
  auto r = read_root_schema(R"({"$defs": {"P": {"type": "integer"}}, "properties": {"a": {"$ref": "#/definitions/P"}},
                                "x-extra": 3}  )" "\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(to_json(r.value()),
            R"({"definitions":{"P":{"type":"integer"}},"properties":{"a":{"$ref":"#/definitions/P"}},"x-extra":3})");
  EXPECT_EQ(failure(R"({"a": "x"})", to_json(r.value())),
            "> error wrong_type Type of the value is wrong /a The value must be integer\n"
            "  detail: WrongType {\n"
            "    path: \"/a\",\n"
            "    detail: \"The value must be integer\",\n"
            "}\n");
  struct Case {
    const char* text;
    const char* message;
  };
  const Case bad[] = {
      {"false", "invalid root schema: expected a JSON object"},
      {"null", "invalid root schema: expected a JSON object"},
      {"[]", "invalid root schema: expected a JSON object"},
      {"", "invalid root schema: EOF while parsing a value at line 1 column 0"},
      {R"({"maxLength": -1})", "invalid root schema at \"/maxLength\": expected an unsigned 32-bit integer"},
      {R"({"required": "pool"})", "invalid root schema at \"/required\": expected an array of strings"},
      {R"({"properties": {"a": {"items": [1]}}})",
       "invalid root schema at \"/properties/a/items/0\": expected a schema (an object or a boolean)"},
      {R"({"definitions": {}, "$defs": {}})", "invalid root schema at \"/$defs\": given twice"},
      {R"({} {})", "invalid root schema: trailing characters at line 1 column 4"},
  };
  for (const Case& c : bad) {
    auto e = read_root_schema(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error().message(), c.message) << c.text;
  }
}

// Generated schemas validate the payloads their types read.
TEST(SchemaValidator, GeneratedPayloadSchema) {
  auto s = CompiledSchema::compile(SchemaGenerator::root_schema<sch::Payload>());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(s->is_valid(parse_json_text(R"({"sender": "alice", "action": {"swap": {"pool": "pool_a", "amount": "1.5",
                                    "zero_for_one": true, "label": null}}, "unit": "token1"})")));
  EXPECT_TRUE(s->is_valid(parse_json_text(R"({"sender": "bob", "action": {"mint": {"pool": "p", "tick_lower": -60,
                                    "tick_upper": 60, "liquidity": 1000}}, "unit": "token0", "weights": [0.5, "0.5"]})")));
  ValidationOutcome out = s->validate(parse_json_text(R"({"sender": "", "action": {"swap": {"pool": "9x", "amount": "1.5",
                                    "zero_for_one": true}, "mint": {}}, "unit": "token2"})"));
  std::string report = validation_report(out);
  EXPECT_NE(report.find("> error min_length MinLength condition is not met /sender \n"), std::string::npos) << report;
  EXPECT_NE(report.find("> error one_of OneOf conditions are not met /action \n"), std::string::npos) << report;
  EXPECT_NE(report.find("> error enum Enum conditions are not met /unit \n"), std::string::npos) << report;
}

TEST(SchemaValidator, GeneratedPoolListSchema) {
  auto s = CompiledSchema::compile(SchemaGenerator::root_schema<sch::Pools<sch::HistoricalState>>());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(s->is_valid(parse_json_text(R"({"pools": [{"pool_name": "a", "address": "0x01"}]})")));
  EXPECT_TRUE(s->is_valid(parse_json_text("{}")));
  EXPECT_EQ(validation_report(s->validate(parse_json_text(R"({"pools": [{"address": "0x01"}]})"))),
            "> error required This property is required /pools/0 \n"
            "  detail: Required {\n"
            "    path: \"/pools/0\",\n"
            "    property: \"pool_name\",\n"
            "}\n");
}

TEST(SchemaValidator, YamlPlainScalarsCountAsTheirValues) {
  YamlDocument y = parse_yaml_document("a: 5\nb: true\nc: x\nd: ~\ne: '5'\n");
  auto s = CompiledSchema::compile(parse_json_text(R"({"properties": {"a": {"type": "integer", "maximum": 5},
      "b": {"const": true}, "c": {"type": "string"}, "d": {"type": "null"}, "e": {"type": "string"}}})"));
  ASSERT_TRUE(s.ok());
  ValidationOutcome out = s->validate(y.root);
  EXPECT_TRUE(out.valid()) << validation_report(out);
}

// One compiled schema serves several threads at once.
TEST(SchemaValidator, CompiledSchemaIsSharedAcrossThreads) {
  auto s = CompiledSchema::compile(SchemaGenerator::root_schema<sch::Payload>());
  ASSERT_TRUE(s.ok());
  Value good = parse_json_text(R"({"sender": "a", "action": {"swap": {"pool": "p_1", "amount": 2, "zero_for_one": false}},
                         "unit": "token0"})");
  Value bad = parse_json_text(R"({"sender": "a", "action": {"swap": {"pool": "1p", "amount": 2, "zero_for_one": false}},
                        "unit": "token0"})");
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (!s->is_valid(good)) ++wrong[t];
        ValidationOutcome out = s->validate(bad);
        if (out.errors.size() != 1 || out.errors[0].path != "/action") ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// multipleOf: integers exactly; fractions as the decimals they are written
// as, so the rounding of binary floats neither hides nor makes a remainder.
TEST(SchemaValidator, MultipleOfToleratesRoundingOnly) {
  struct Case {
    const char* schema;
    const char* doc;
    bool valid;
  };
  const Case cases[] = {
      {R"({"multipleOf": 0.1})", "0.3", true},
      {R"({"multipleOf": 0.0001})", "0.0075", true},
      {R"({"multipleOf": 0.0001})", "0.00751", false},
      {R"({"multipleOf": 1})", "10000000000.5", false},
      {R"({"multipleOf": 0.5})", "1000000000000.25", false},
      {R"({"multipleOf": 1})", "1e-20", false},
      {R"({"multipleOf": 3})", "9007199254740993", true},
      {R"({"multipleOf": 3})", "9007199254740995", false},
      {R"({"multipleOf": 0.123456789})", "1e308", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(c.doc, c.schema) == "<passed>", c.valid) << c.schema << " / " << c.doc;
}

// Definitions that several places refer to are judged once per value: in a
// chain where each level's two branches refer to the next level, the work
// and the report follow the size of the schema, not 2^depth, and a failure
// repeated through both branches is reported once per location.
TEST(SchemaValidator, SharedReferencesAreJudgedOncePerValue) {
  auto chain = [](std::string_view keyword, int depth, std::string_view leaf) {
    std::string defs;
    for (int i = 0; i < depth; ++i) {
      std::string next = R"({"$ref": "#/definitions/d)" + std::to_string(i + 1) + "\"}";
      defs += "\"d" + std::to_string(i) + "\": {\"" + std::string(keyword) + "\": [" + next + ", " + next + "]}, ";
    }
    defs += "\"d" + std::to_string(depth) + "\": " + std::string(leaf) + R"(, "text": {"type": "string"})";
    return parse_json_text(R"({"$ref": "#/definitions/d0", "definitions": {)" + defs + "}}");
  };
  auto wrong_type = [](std::string_view path, std::string_view types) {
    return "> error wrong_type Type of the value is wrong " + std::string(path) + " The value must be " +
           std::string(types) + "\n  detail: WrongType {\n    path: \"" + std::string(path) +
           "\",\n    detail: \"The value must be " + std::string(types) + "\",\n}\n";
  };
  const std::string any_of =
      "> error any_of AnyOf conditions are not met  \n  detail: AnyOf {\n    path: \"\",\n}\n";
  const std::string one_of =
      "> error one_of OneOf conditions are not met  \n  detail: OneOf {\n    path: \"\",\n}\n";
  struct Case {
    const char* keyword;
    int depth;
    const char* leaf;
    const char* doc;
    std::string report;  // empty: the document passes
  };
  const Case cases[] = {
      {"allOf", 22, R"({"type": "string"})", "1", wrong_type("", "string")},
      {"allOf", 28, R"({"type": "integer"})", "1", ""},
      {"anyOf", 28, R"({"type": "string"})", "1", any_of},
      {"anyOf", 28, R"({"type": "integer"})", "1", ""},
      {"oneOf", 28, R"({"type": "string"})", "1", one_of},
      {"oneOf", 1, R"({"type": "integer"})", "1", one_of},  // both branches pass
      // The leaf reached under several members: once per member.
      {"allOf", 22, R"({"additionalProperties": {"type": "string"}})", R"({"a": 1, "b": [], "c": "x"})",
       wrong_type("/a", "string") + wrong_type("/b", "string")},
      // A failure first met where failures are not collected ("if") is
      // judged again where they are ("else"), and reported there.
      {"allOf", 22, R"({"if": {"$ref": "#/definitions/text"}, "else": {"$ref": "#/definitions/text"}})", "1",
       wrong_type("", "string")},
  };
  for (const Case& c : cases) {
    Value schema = chain(c.keyword, c.depth, c.leaf);
    auto r = validate_json_with_schema(parse_json_text(c.doc), schema);
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.report) << c.keyword << " " << c.depth << " " << c.leaf;
    // The same through a YAML scalar, which is resolved for the check.
    if (std::string_view(c.doc) == "1") {
      auto s = CompiledSchema::compile(schema);
      ASSERT_TRUE(s.ok());
      EXPECT_EQ(validation_report(s->validate(parse_yaml_document("1\n").root)), c.report) << c.keyword;
      EXPECT_EQ(s->is_valid(parse_yaml_document("1\n").root), c.report.empty()) << c.keyword;
    }
  }
  // Many values under one shared definition, met twice each: every failure
  // once, in document order.
  auto s = CompiledSchema::compile(parse_json_text(R"({"definitions": {"text": {"type": "string"}},
      "items": {"$ref": "#/definitions/text"}, "allOf": [{"items": {"$ref": "#/definitions/text"}}]})"));
  ASSERT_TRUE(s.ok());
  Value many = Value::array();
  for (std::uint64_t i = 0; i < 20000; ++i) many.push(i % 2000 == 0 ? Value::uinteger(i) : Value::string("x"));
  ValidationOutcome out = s->validate(many);
  ASSERT_EQ(out.errors.size(), 10u);
  for (std::size_t i = 0; i < out.errors.size(); ++i) EXPECT_EQ(out.errors[i].path, "/" + std::to_string(2000 * i));
  EXPECT_FALSE(s->is_valid(many));
  many.children()[0] = Value::string("x");
  EXPECT_EQ(s->validate(many).errors.size(), 9u);
}

namespace {

// Runs the rows of number_cases.json whose schema does (or does not) hold
// "multipleOf" through both modes; returns how many ran. The verdicts come
// from exact fractions in Python (make_number_cases.py), checked there
// against jsonschema wherever it judges exactly too.
std::size_t expect_number_cases(bool multiple_of) {
  const std::string dir = std::string(DVA_SOURCE_DIR) + "/tests/fixtures/schema/";
  Value cases = parse_json_text(dva::test_support::read_file(dir + "number_cases.json"));
  std::size_t run = 0;
  for (const Value& c : cases.children()) {
    const std::string& schema = c.find("schema")->text();
    if ((schema.find("multipleOf") != std::string::npos) != multiple_of) continue;
    const std::string& doc = c.find("doc")->text();
    bool valid = c.find("valid")->as_bool();
    EXPECT_EQ(failure(doc, schema) == "<passed>", valid) << schema << " / " << doc;
    auto s = CompiledSchema::compile(parse_json_text(schema));
    EXPECT_TRUE(s.ok()) << schema;
    if (s.ok()) {
      EXPECT_EQ(s->is_valid(parse_json_text(doc)), valid) << schema << " / " << doc;
    }
    ++run;
  }
  return run;
}

}  // namespace

// multipleOf judged exactly for numbers of any size: integers by their
// digits, floats as the shortest decimal that reads back as them.
TEST(SchemaValidator, MultipleOfIsExactForNumbersOfAnySize) { EXPECT_GT(expect_number_cases(true), 40u); }

// Integers beyond 64 bits meet bounds, constants and each other by their
// digits, not rounded to the nearest long double.
TEST(SchemaValidator, IntegersBeyond64BitsCompareExactly) { EXPECT_GT(expect_number_cases(false), 20u); }
