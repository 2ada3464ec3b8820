// The configuration-driven parser on the built-in Uniswap V3 configuration
// registered with the whitelist USDC, WETH: option matching, conversion and
// printing, and every metric of both built-in configurations round-tripped
// through parse, print and both stored forms.
#include <gtest/gtest.h>

#include "fields/builtin_parsers.hpp"
#include "fields/config_parser.hpp"
#include "fields/metric_config.hpp"
#include "fields_test_support.hpp"
#include "serial/serial.hpp"

using namespace dva;
using namespace dva::fields;
using dva::fields::test::outcome;
using dva::fields::test::resolve;

namespace {

// Returns one component value, not one for each token: USDC and WETH give a vector with a single
// element, the array ["USDC","WETH"], which becomes the whitelist.
std::vector<serial::Value> tokens(std::initializer_list<const char*> texts) {
  std::vector<serial::Value> items;
  for (const char* t : texts) items.push_back(serial::Value::string(t));
  return {serial::Value::array(std::move(items))};
}

SimulatorRegistry uniswap_registry() {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  // alice has to be known to the registry for names such as alice.pool.liquidity. EXPECT is used
  // because ASSERT returns without a value and so does not compile in a function that returns one.
  EXPECT_TRUE(r.add_agent("alice").ok());
  // The order of the tokens fixes their whitelist indexes, USDC 0 and WETH 1, on which the
  // expected texts below depend.
  auto added = add_protocol_field_parser(r, protocol_config_from_yaml(uniswap_v3_metric_config_text()).value(), "pool",
                                         tokens({"USDC", "WETH"}));
  EXPECT_TRUE(added.ok());
  return r;
}

// "ConfigField <index> [options debug]" or the error.
std::string parsed(const SimulatorRegistry& r, std::string_view name) {
  auto key = resolve(r, name);
  if (!key.ok()) return key.error();
  // The field is held with its type erased, and as() gives null when another parser made it, so
  // this is checked before the index is read.
  const ConfigField* f = key.value().field().as<ConfigField>();
  if (f == nullptr) return "not a ConfigField";
  std::string out = std::to_string(f->index) + " [";
  for (std::size_t i = 0; i < f->options.size(); ++i) out += (i ? ", " : "") + f->options[i].debug();
  // Printed through the registry from the stored index and options, so the text shows what was
  // kept and not what was typed.
  auto printed = r.field_to_string(key.value());
  return out + "] " + (printed.ok() ? printed.value() : printed.error().message());
}

}  // namespace

TEST(ConfigFieldParser, MatchesConvertsAndPrintsOptions) {
  const SimulatorRegistry r = uniswap_registry();
  // WETH is second in the whitelist, so it has index 1 although the variable's text never names
  // it.
  const std::string token1 = "TokenId(WhitelistIndex(1, PhantomData<TokenSymbol>))";
  const std::string token0 = "TokenId(WhitelistIndex(0, PhantomData<TokenSymbol>))";
  // An option given by name, by position or without quotes ends as the same field. Given both by
  // position and by name it is refused, but given twice by name the last one wins: WETH, then
  // USDC, leaves USDC. With b and a both unknown, a is reported although b is written first.
  struct Case {
    const char* name;
    // Options are listed in declared order, whatever order they were given in. Positions count the
    // unnamed ones alone, so in {position="p1", "WETH"} the token is at position 0. An optional
    // one left out shows as None, a metric that declares none shows empty brackets, and an empty
    // text is a value and not None.
    std::string expected;
  } cases[] = {
      {"pool.total_volume:{token=\"WETH\"}", "3 [" + token1 + "] pool.total_volume:{token=\"WETH\"}"},
      {"pool.total_volume:{\"WETH\"}", "3 [" + token1 + "] pool.total_volume:{token=\"WETH\"}"},
      {"pool.total_volume:{token=WETH}", "3 [" + token1 + "] pool.total_volume:{token=\"WETH\"}"},
      {"pool.total_volume:{\"WETH\", token=\"USDC\"}",
       "Error parsing field: Duplicate parameter token: USDC and WETH at position 0"},
      {"pool.total_volume", "Error parsing field: Missing named positional parameter token(0)"},
      {"pool.total_volume:{token=\"WETH\", token=\"USDC\"}", "3 [" + token0 + "] pool.total_volume:{token=\"USDC\"}"},
      {"pool.total_volume:{token=DAI}", "Error parsing field: Symbol DAI is not allowed here"},
      {"pool.total_fees", "5 [None] pool.total_fees"},
      {"pool.dex_spot:{foo=\"1\"}", "Error parsing field: Unknown named parameter foo: 1"},
      {"pool.dex_spot:{b=\"1\", a=\"2\"}", "Error parsing field: Unknown named parameter a: 2"},
      {"pool.dex_spot:{\"x\"}", "Error parsing field: Unknown positional parameter 0: x"},
      {"pool.volume", "Error parsing field: Invalid field volume"},
      {"alice.pool.token_amount:{position=\"p1\", \"WETH\"}",
       "2 [" + token1 + ", String(ArcStr(\"p1\"))] alice.pool.token_amount:{token=\"WETH\",position=\"p1\"}"},
      {"alice.pool.token_amount:{\"WETH\", \"p1\"}", "Error parsing field: Unknown positional parameter 1: p1"},
      {"alice.pool.lower_bound_price", "Error parsing field: Missing named positional parameter position(0)"},
      {"alice.pool.liquidity", "1 [None] alice.pool.liquidity"},
      {"pool.liquidity", "1 [] pool.liquidity"},
      {"alice.pool.fees_collected:{position=\"\"}", "6 [None, String(ArcStr(\"\"))] alice.pool.fees_collected:{position=\"\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(r, c.name), c.expected) << c.name;
}

TEST(ConfigFieldParser, WithoutComponentValuesTokensStayTexts) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  // The empty list of component values leaves the parser without a whitelist, so there is no index
  // to turn a token into.
  ASSERT_TRUE(
      add_protocol_field_parser(r, protocol_config_from_yaml(uniswap_v3_metric_config_text()).value(), "pool", {}).ok());
  // The key differs from the one made with a whitelist, which holds a TokenId, yet the printed
  // name is the same.
  EXPECT_EQ(parsed(r, "pool.total_volume:{\"WETH\"}"),
            "3 [Token(TokenSymbol(ArcStr(\"WETH\")))] pool.total_volume:{token=\"WETH\"}");
}

TEST(ConfigFieldParser, ForeignKeysPrintAsErrors) {
  const SimulatorRegistry r = uniswap_registry();
  const auto pool = IdentifierOrAddress::parse("pool").value();
  struct Case {
    const char* what;
    // Built by hand and never parsed, so it can hold indexes that the parser would not produce.
    ConfigField field;
    std::string expected;
  } cases[] = {
      {"index past the fields", ConfigField{99, {}}, "Parser swapped during runtime: expected ConfigField"},
      {"whitelist index past the whitelist", ConfigField{3, {ConfigFieldParameterValue(WhitelistIndex{7})}},
       "whitelist index 7 out of range"},
  };
  for (const auto& c : cases) {
    // Printing has to check both indexes, since a key may come from elsewhere. Field 99 does not
    // exist. Field 3, total_volume, does exist and takes a token, but a whitelist of two has no
    // index 7.
    auto printed = r.field_to_string(SimulationField::protocol_field(DynField::make(c.field), pool));
    EXPECT_EQ(printed.ok() ? printed.value() : printed.error().message(), c.expected) << c.what;
  }
  // A field of quite another type is reported in the same words as a field index out of range.
  auto foreign = r.field_to_string(
      SimulationField::protocol_field(DynField::make(GlobalField{GlobalField::Variant::CurrentTime}), pool));
  EXPECT_EQ(foreign.error().message(), "Parser swapped during runtime: expected ConfigField");
}

TEST(ConfigFieldParser, EveryBuiltInMetricRoundTripsInEachOptionForm) {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  ASSERT_TRUE(r.add_agent("alice").ok());
  ASSERT_TRUE(add_uniswap_v3_protocol(r, "pool", "USDC", "WETH").ok());
  ASSERT_TRUE(add_compound_v2_protocol(r, {"USDC", "DAI"}).ok());
  // Counts the names tried, so that the loops cannot pass by finding nothing to do.
  std::size_t checked = 0;
  for (const char* protocol : {"pool", "compound_v2"}) {
    const auto* entry = r.get_protocol(protocol).value().second;
    for (const bool agent_side : {false, true}) {
      const auto* parser = (agent_side ? entry->agent : entry->protocol)->as<ConfigFieldParser>();
      ASSERT_NE(parser, nullptr);
      for (const auto& [symbol, options] : parser->fields) {
        const std::string prefix = std::string(agent_side ? "alice." : "") + protocol + "." + std::string(symbol.as_str());
        // Each option given by name, and (where allowed) by position; optional ones also left out.
        std::vector<std::string> names;
        std::string named, positional;
        // Stays true as long as no option seen is required; the metric may then also be written
        // with no options at all.
        bool all_required_named = true;
        for (std::size_t k = 0; k < options.size(); ++k) {
          const auto& o = options[k];
          // One value per type is enough here: USDC is on both whitelists, and the text options
          // accept p1.
          const std::string value = o.type == ConfigFieldParameterType::String || o.type == ConfigFieldParameterType::OptionalString
                                        ? "p1"
                                        : "USDC";
          named += (named.empty() ? "" : ", ") + std::string(o.name.as_str()) + "=\"" + value + "\"";
          // Just the first option is ever written without its name. For token_amount the two forms
          // are {token="USDC", position="p1"} and {"USDC", position="p1"}.
          if (o.positional && k == 0)
            positional += "\"" + value + "\"";
          else
            positional += (positional.empty() ? "" : ", ") + std::string(o.name.as_str()) + "=\"" + value + "\"";
          all_required_named = all_required_named && !is_required(o.type);
        }
        // A metric without options has the same bare name in each form, so it is tried three times
        // and counted each time.
        names.push_back(options.empty() ? prefix : prefix + ":{" + named + "}");
        names.push_back(options.empty() ? prefix : prefix + ":{" + positional + "}");
        if (all_required_named) names.push_back(prefix);
        for (const auto& name : names) {
          auto key = resolve(r, name);
          ASSERT_TRUE(key.ok()) << name << ": " << key.error();
          auto printed = r.field_to_string(key.value());
          ASSERT_TRUE(printed.ok()) << name;
          // The printed name may differ from the one typed, as with positional options, but it has
          // to resolve to an equal key.
          auto again = resolve(r, printed.value());
          ASSERT_TRUE(again.ok()) << printed.value();
          EXPECT_TRUE(again.value() == key.value()) << name;
          // Equal keys need equal hashes, or lookups by hash would miss.
          EXPECT_EQ(again.value().metric_name_hash(), key.value().metric_name_hash());
          for (const bool json : {true, false}) {
            // Both stored forms are read back into a fresh key, which has to equal the first and
            // print the same through the same registry.
            auto stored = json ? serial::from_json<SimulationField>(serial::to_json_text(key.value()))
                               : serial::from_msgpack<SimulationField>(serial::to_msgpack(key.value(), true));
            ASSERT_TRUE(stored.ok()) << stored.error().message;
            EXPECT_TRUE(stored.value() == key.value()) << name;
            EXPECT_EQ(r.field_to_string(stored.value()).value(), printed.value());
          }
          ++checked;
        }
      }
    }
  }
  // The sum is 47, and a metric yields two names or more, so the bound is 2 * 47 = 94. Without it
  // a parser with an empty field list would go unnoticed.
  EXPECT_GE(checked, 2u * (8 + 15 + 12 + 12));
}

TEST(ConfigFieldParser, StoredFormOfTheParser) {
  ConfigFieldParser p;
  p.components.push_back(ConfigFieldComponent{Whitelist({TokenSymbol::literal("USDC"), TokenSymbol::literal("WETH")})});
  p.fields.emplace_back(ArcStr("fee"), std::vector<ConfigFieldParserOption>{{ConfigFieldParameterType::Token, ArcStr("token"), true}});
  // The stored form is that of the box, which adds the outer "ConfigFieldParser" name that tells a
  // reader which parser to build.
  const ParserBox boxed = p.clone_box();
  const std::string json = serial::to_json_text(boxed);
  EXPECT_EQ(json,
            R"({"ConfigFieldParser":{"components":[{"TokenWhitelist":["USDC","WETH"]}],"fields":[["fee",[{"type":"Token","name":"token","positional":true}]]]}})");
  auto back = serial::from_json<ParserBox>(json);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(serial::to_json_text(back.value()), json);
  auto back_mp = serial::from_msgpack<ParserBox>(serial::to_msgpack(boxed, true));
  ASSERT_TRUE(back_mp.ok()) << back_mp.error().message;
  // The MessagePack copy is written as JSON again, so one text judges both forms.
  EXPECT_EQ(serial::to_json_text(back_mp.value()), json);

  struct Case {
    const char* json;
    // Holds the rewritten JSON if the text is accepted and the error message if not. A missing
    // "fields" is accepted and an empty list is not written back, while "components" is required.
    // By position, [[]] gives the components alone, but [] lacks even those. Type names are
    // matched by case, so "token" is refused.
    std::string expected;
  } cases[] = {
      {R"({"ConfigFieldParser":{"components":[]}})", R"({"ConfigFieldParser":{"components":[]}})"},
      {R"({"ConfigFieldParser":[[]]})", R"({"ConfigFieldParser":{"components":[]}})"},
      {R"({"ConfigFieldParser":{"fields":[]}})", "missing field `components` at line 1 column 34"},
      {R"({"ConfigFieldParser":[]})",
       "invalid length 0, expected struct ConfigFieldParser with 2 elements at line 1 column 23"},
      {R"({"ConfigFieldParser":{"components":[{"Other":[]}]}})",
       "unknown variant `Other`, expected `TokenWhitelist` at line 1 column 44"},
      {R"({"ConfigFieldParser":{"components":[],"fields":[["f",[{"type":"token","name":"t","positional":true}]]]}})",
       "unknown variant `token`, expected one of `Token`, `Option<Token>`, `TokenPair`, `Option<TokenPair>`, "
       "`Identifier`, `Option<Identifier>`, `IdentifierOrAddress`, `Option<IdentifierOrAddress>`, `Address`, "
       "`Option<Address>`, `String`, `Option<String>` at line 1 column 69"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_json<ParserBox>(c.json);
    EXPECT_EQ(r.ok() ? serial::to_json_text(r.value()) : r.error().message, c.expected) << c.json;
  }
}

TEST(ParameterValues, ConvertByKindWithAndWithoutWhitelist) {
  // USDC has index 1 here and index 0 in the list below, so the expected indexes show which
  // whitelist was used.
  const Whitelist w({TokenSymbol::literal("WETH"), TokenSymbol::literal("USDC")});
  const Whitelist usdc_first({TokenSymbol::literal("USDC"), TokenSymbol::literal("WETH")});
  using T = ConfigFieldParameterType;
  struct Case {
    T type;
    // nullopt means the option was not given, which an optional type turns into None and a
    // required one refuses. An empty text was given and stays an empty string.
    std::optional<std::string_view> text;
    // Null means no whitelist, and a token then stays a text and is not checked against anything.
    const Whitelist* whitelist;
    // For a pair each side gets its own index: WETH/USDC with USDC first gives base 1 and quote 0.
    // With neither side of DAI/FOO on the list, the base is the one reported.
    std::string expected;
  } cases[] = {
      {T::OptionalToken, std::nullopt, &w, "None"},
      {T::Token, std::nullopt, &w, "Required configuration value not provided for Token: expected TokenSymbol type, got None"},
      {T::TokenPair, std::nullopt, nullptr,
       "Required configuration value not provided for TokenPair: expected TokenSymbolPair type, got None"},
      {T::Identifier, std::nullopt, nullptr,
       "Required configuration value not provided for Identifier: expected Identifier type, got None"},
      {T::IdentifierOrAddress, std::nullopt, nullptr,
       "Required configuration value not provided for IdentifierOrAddress: expected IdentifierOrAddr type, got None"},
      {T::Address, std::nullopt, nullptr,
       "Required configuration value not provided for Address: expected EthAddress type, got None"},
      {T::String, std::nullopt, nullptr, "Required configuration value not provided for String: expected ArcStr type, got None"},
      {T::Token, "USDC", &w, "TokenId(WhitelistIndex(1, PhantomData<TokenSymbol>))"},
      {T::Token, "USDC", nullptr, "Token(TokenSymbol(ArcStr(\"USDC\")))"},
      {T::Token, "DAI", &w, "Symbol DAI is not allowed here"},
      {T::TokenPair, "WETH/USDC", &usdc_first,
       "TokenIdPair(TokenIdPair { base: WhitelistIndex(1, PhantomData<TokenSymbol>), quote: WhitelistIndex(0, "
       "PhantomData<TokenSymbol>) })"},
      {T::TokenPair, "DAI/FOO", &w, "Symbol DAI is not allowed here"},
      {T::OptionalString, "", nullptr, "String(ArcStr(\"\"))"},
      {T::Address, "0x12", nullptr, "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)"},
      {T::OptionalIdentifier, "abc", nullptr, "Identifier(Identifier(ArcStr(\"abc\")))"},
      {T::Identifier, "abc", nullptr, "Identifier(Identifier(ArcStr(\"abc\")))"},
      {T::IdentifierOrAddress, "0x00000000000000000000000000000000000000aB", nullptr,
       "IdentifierOrAddress(Address(EthAddress(ArcStr(\"0x00000000000000000000000000000000000000aB\"))))"},
  };
  for (const auto& c : cases) {
    auto v = parse_parameter_value(c.type, c.text, c.whitelist);
    // The type and the text given are added to a failure, because many rows share the same type.
    EXPECT_EQ(v.ok() ? v.value().debug() : v.error().message(), c.expected) << stored_name(c.type) << " " << c.text.value_or("<none>");
  }
}

TEST(ParameterValues, StoredFormsByVariantName) {
  struct Case {
    const char* json;
    // A whitelist index is stored as a pair of the number and null, and None, which carries no
    // value, as a bare string.
    std::string expected;
  } cases[] = {
      {R"("None")", R"("None")"},
      {R"({"TokenId":[1,null]})", R"({"TokenId":[1,null]})"},
      {R"({"Token":"USDC"})", R"({"Token":"USDC"})"},
      {R"({"TokenPair":"A/B"})", R"({"TokenPair":"A/B"})"},
      {R"({"TokenIdPair":{"base":[0,null],"quote":[1,null]}})", R"({"TokenIdPair":{"base":[0,null],"quote":[1,null]}})"},
      {R"({"Address":"0x00000000000000000000000000000000000000aB"})",
       R"({"Address":"0x00000000000000000000000000000000000000aB"})"},
      {R"({"Other":1})",
       "unknown variant `Other`, expected one of `Token`, `TokenId`, `TokenPair`, `TokenIdPair`, `Identifier`, "
       "`IdentifierOrAddress`, `Address`, `String`, `None` at line 1 column 8"},
  };
  for (const auto& c : cases) {
    // No whitelist takes part in reading, so an index is taken as it stands; one past the end
    // shows up when the key is printed.
    auto v = serial::from_json<ConfigFieldParameterValue>(c.json);
    EXPECT_EQ(v.ok() ? serial::to_json_text(v.value()) : v.error().message, c.expected) << c.json;
  }
}
