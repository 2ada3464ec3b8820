// JSON-schema definitions of the core value types, as the generator emits
// them inside documents that use the types.
#include <gtest/gtest.h>

#include "core/codecs.hpp"
#include "core/number_codecs.hpp"
#include "serial/json.hpp"
#include "serial/schema/generator.hpp"
#include "serial/schema/validator.hpp"

using namespace dva;
using namespace dva::serial;

namespace {
// Key and body of the shared string definition, spliced into the expected document below. It has
// to match the emitted text to the letter.
const char* kArcStrDef =
    R"("ArcStr":{"description":"[ArcStr] allows us to have immutable str that can be cheaply cloned and possibly cheaply compared if they have the same pointer.","type":"string"})";
}

TEST(CoreSchemas, IdentifierOrAddressDefinitions) {
  // One generator serves both calls. subschema returns only a reference and files the body under
  // the generator's definitions, while root writes a whole document with the definitions its type
  // needs, in alphabetical order.
  SchemaGenerator g;
  Value s = g.subschema<IdentifierOrAddress>();
  EXPECT_EQ(to_json(s), R"({"$ref":"#/definitions/IdentifierOrAddr"})");
  Value doc = g.root(type_of<std::vector<IdentifierOrAddress>>());
  EXPECT_EQ(to_json(doc),
            std::string(R"({"$schema":"http://json-schema.org/draft-07/schema#","title":"Vec","type":"array",)") +
                R"("items":{"$ref":"#/definitions/IdentifierOrAddr"},"definitions":{)" + kArcStrDef +
                R"(,"EthAddress":{"$ref":"#/definitions/ArcStr"},)"
                R"("Identifier":{"pattern":"^[a-zA-Z_][a-zA-Z0-9_]*$","allOf":[{"$ref":"#/definitions/ArcStr"}]},)"
                R"("IdentifierOrAddr":{"anyOf":[{"$ref":"#/definitions/EthAddress"},{"$ref":"#/definitions/Identifier"}]}}})");
  // Any text passes: the address branch carries no rule (addresses and
  // names are checked when read); other values do not.
  auto c = CompiledSchema::compile(doc);
  ASSERT_TRUE(c.ok()) << c.error().message();
  auto arr = parse_json(R"(["pool_a", "0x1234"])");
  EXPECT_TRUE(c->is_valid(arr.value())) << validation_report(c->validate(arr.value()));
  // The leading digit fails the Identifier pattern, but anyOf needs just one branch and the
  // address branch leads to a plain string. The number 5 fails both, as neither branch takes
  // anything but a string.
  EXPECT_TRUE(c->is_valid(parse_json(R"(["9lives"])").value()));
  EXPECT_FALSE(c->is_valid(parse_json(R"([5])").value()));
}

TEST(CoreSchemas, SymbolsOptionalStringsAndDecimal) {
  SchemaGenerator g;
  EXPECT_EQ(to_json(g.subschema<std::optional<ArcStr>>()),
            R"({"anyOf":[{"$ref":"#/definitions/ArcStr"},{"type":"null"}]})");
  EXPECT_EQ(to_json(g.subschema<TokenSymbol>()), R"({"$ref":"#/definitions/TokenSymbol"})");
  EXPECT_EQ(to_json(g.subschema<Decimal>()), R"({"$ref":"#/definitions/Decimal"})");
  // The body is available here because the subschema call above registered it; the call itself
  // returned just the reference.
  EXPECT_EQ(to_json(g.definitions().at("TokenSymbol")), R"({"$ref":"#/definitions/ArcStr"})");
  EXPECT_EQ(to_json(g.definitions().at("Decimal")),
            R"({"oneOf":[{"type":"number"},{"type":"string","pattern":"^-?[0-9][0-9_]*(\\.[0-9][0-9_]*)?((e|E)-?[0-9][0-9_]*)?"}]})");
  // The decimal pattern has no end anchor: trailing text after a number passes.
  auto c = CompiledSchema::compile(g.root(type_of<Decimal>()));
  ASSERT_TRUE(c.ok());
  // In "12abc" the pattern matches the leading 12 and ignores the rest. "1_000.25e-3" uses each
  // optional part: underscore, fraction and negative exponent.
  for (const char* ok : {"1.5", R"("1_000.25e-3")", R"("12abc")"}) EXPECT_TRUE(c->is_valid(parse_json(ok).value())) << ok;
  // The start anchor still holds, so a text must begin with a digit or a minus sign and a digit,
  // which ".5" does not. The value true is neither a number nor a string.
  for (const char* bad : {R"("abc")", "true", R"(".5")"}) EXPECT_FALSE(c->is_valid(parse_json(bad).value())) << bad;
}

TEST(CoreSchemas, ConfigurationPrimitives) {
  SchemaGenerator g;
  // The calls that follow drop their result because they are made for their side effect: each
  // leaves the body of its type in the generator's definitions, where the table below looks it up.
  EXPECT_EQ(to_json(g.subschema<SimUint<160>>()), R"({"$ref":"#/definitions/SimUint160"})");
  (void)g.subschema<SimUint<128>>();
  (void)g.subschema<SimInt<24>>();
  (void)g.subschema<SimInt<256>>();
  (void)g.subschema<UIntAmount>();
  (void)g.subschema<Amount>();
  (void)g.subschema<AmountRatio>();
  (void)g.subschema<Address>();
  (void)g.subschema<Timestamp>();
  // The minimum applies to JSON numbers only, so negative text has to be kept out by the pattern,
  // which has no place for a minus sign. Hexadecimal text may not carry an exponent.
  const std::string uint_body =
      R"({"minimum":0.0,"oneOf":[{"type":"number","minimum":0.0},{"type":"string","pattern":"^(0x[0-9a-fA-F_]+|[0-9][0-9_]*((e|E)[0-9][0-9_]*)?)$"}]})";
  // Signed types take a leading minus but no hexadecimal text, and their exponent cannot be
  // negative, so a matching text is always a whole number.
  const std::string int_body =
      R"({"oneOf":[{"type":"integer"},{"type":"string","pattern":"^-?[0-9][0-9_]*((e|E)[0-9][0-9_]*)?$"}]})";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"SimUint128", uint_body},
      {"SimUint160", uint_body},
      {"SimInt24", int_body},
      {"SimInt256", int_body},
      {"UIntAmount",
       R"({"minimum":0.0,"oneOf":[{"type":"integer","format":"uint64","minimum":0.0},{"type":"string","pattern":"^[0-9][0-9_]*((e|E)[0-9][0-9_]*)?$"}]})"},
      {"Amount", R"({"$ref":"#/definitions/Decimal"})"},
      {"AmountRatio", R"({"$ref":"#/definitions/Decimal"})"},
      {"EthAddr", R"({"type":"string"})"},
      {"Timestamp", R"({"type":"integer","format":"int64"})"},
  };
  for (const auto& c : cases) {
    auto it = g.definitions().find(c.name);
    // This has to be a fatal check, since the next line dereferences the iterator.
    ASSERT_NE(it, g.definitions().end()) << c.name;
    EXPECT_EQ(to_json(it->second), c.body) << c.name;
  }
  // Decimal was never asked for directly; it is present because Amount and AmountRatio refer to
  // it.
  EXPECT_TRUE(g.definitions().count("Decimal"));

  // The documented texts pass; an address written as a list does not.
  auto check = [](const TypeInfo& t, const char* json) {
    // A fresh generator for each call keeps definitions from earlier checks out of the document.
    // The ok test in the return guards the access to the compiled schema, as EXPECT_TRUE does not
    // leave the lambda.
    auto c = CompiledSchema::compile(SchemaGenerator().root(t));
    EXPECT_TRUE(c.ok());
    return c.ok() && c->is_valid(parse_json(json).value());
  };
  EXPECT_TRUE(check(type_of<SimUint<128>>(), R"("0x3e8")"));
  EXPECT_TRUE(check(type_of<SimUint<128>>(), R"("1_000e3")"));
  EXPECT_FALSE(check(type_of<SimUint<128>>(), R"("-1")"));
  // The number is refused by the minimum of 0, whereas the same value as text one line above is
  // refused by the pattern.
  EXPECT_FALSE(check(type_of<SimUint<128>>(), "-1"));
  EXPECT_TRUE(check(type_of<SimInt<24>>(), R"("-1e3")"));
  EXPECT_FALSE(check(type_of<SimInt<24>>(), "1.5"));
  EXPECT_TRUE(check(type_of<UIntAmount>(), R"("1e6")"));
  // Unlike the SimUint pattern, this one has no 0x branch: it matches the 0, then meets an x where
  // its end anchor stands.
  EXPECT_FALSE(check(type_of<UIntAmount>(), R"("0x10")"));
  EXPECT_FALSE(check(type_of<Address>(), "[1, 2, 3]"));
  // The schema asks for a string and nothing more, so passing it does not mean that the text is an
  // address.
  EXPECT_TRUE(check(type_of<Address>(), R"("not judged here")"));
  EXPECT_FALSE(check(type_of<Timestamp>(), "1.5"));
}
