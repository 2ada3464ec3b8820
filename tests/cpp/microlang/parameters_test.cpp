// The parameter set: the default registry, whitelist tokens, the stored
// forms of the set and of its sealed form, and what Python reads of it.
#include "microlang/parameters.hpp"

#include <gtest/gtest.h>

#include "microlang_test_support.hpp"
#include "serial/serial.hpp"

namespace dva::microlang {
namespace parameters_test {

// Builds parameter sets from fixed start times and checks them largely through their JSON text:
// what a fresh set holds, whether stored text reads back to the same text, and which errors broken
// input gives. The sealing tests then take a set to its sealed form and resolve metric and agent
// names through it. Each test makes its own set, so they can run in any order. This helper takes
// the parsed value without looking at an error, so its text must be valid RFC 3339.
UtcTime at(const char* text) { return parse_rfc3339(text).value(); }

TEST(Parameters, StartWithTheDefaultRegistryAndNoFunctions) {
  Parameters p = new_default_field_registry(at("2024-05-01T12:00:00Z"));
  const std::string json = serial::to_json_text(p);
  // A search from position 0 backwards can only match at the very start, so this pins the first
  // bytes and the order of the fields: start date, functions, registry.
  EXPECT_EQ(json.rfind(R"({"start_date":"2024-05-01T12:00:00Z","custom_functions":{},"registry":{"base_parser":)", 0), 0u)
      << json;
  EXPECT_NE(json.find(R"("agents":[])"), std::string::npos) << json;
  for (const char* key : {"\"all\"", "\"variables\"", "\"common\""}) EXPECT_NE(json.find(key), std::string::npos) << key;
  EXPECT_EQ(p.registry.parsers().size(), 3u);
  EXPECT_TRUE(p.custom_functions.empty());
}

TEST(Parameters, StartDatesKeepTheShortestExactFraction) {
  struct Case {
    const char* start;
    const char* written;
  };
  // Half a second is written with three digits and a microsecond with six, while a whole second
  // has no fraction. An offset is converted to UTC, so 14:00 at +02:00 becomes 12:00Z.
  const Case cases[] = {{"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
                        {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"},
                        {"2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00Z"}};
  for (const Case& c : cases) {
    std::string json = serial::to_json_text(new_default_field_registry(at(c.start)));
    // The start date is the first field and has no comma in it, so cutting at the first comma
    // leaves just that field with its opening brace.
    EXPECT_EQ(json.substr(0, json.find(',')), std::string(R"({"start_date":")") + c.written + "\"") << c.start;
  }
}

TEST(Parameters, ReadTheObjectAndTheArrayForms) {
  Parameters p = test::parameters_knowing({"p.a"}, at("2024-05-01T12:00:00Z"));
  // A function that returns its argument makes the stored map non-empty, so the round trip covers
  // arguments and statements too.
  p.custom_functions["f"] = {"f", {"x"}, {Statement::ret(NumExpr::identifier(Identifier::local("x")))}};
  const std::string json = serial::to_json_text(p);
  auto back = serial::from_json<Parameters>(json);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(serial::to_json_text(*back), json);
  EXPECT_EQ(back->custom_functions, p.custom_functions);

  serial::Value v = serial::parse_json(json).value();
  // The array form has no keys, so the order of the pushes alone decides which field each element
  // fills.
  serial::Value array = serial::Value::array();
  array.push(*v.find("start_date"));
  array.push(*v.find("custom_functions"));
  array.push(*v.find("registry"));
  auto from_array = serial::from_value<Parameters>(array);
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(serial::to_json_text(*from_array), json);

  struct Case {
    std::string json, message;
  };
  // The second case borrows a valid registry so that the absent start date is its only fault.
  const Case cases[] = {
      {R"(["2024-05-01T12:00:00Z",{}])", "invalid length 2, expected struct Parameters with 3 elements"},
      {R"({"custom_functions":{},"registry":)" + serial::to_json(*v.find("registry")) + "}", "missing field `start_date`"},
      {"5", "invalid type: integer `5`, expected struct Parameters"},
  };
  for (const Case& c : cases) {
    // The text itself must be valid JSON here, so the error under test comes from the conversion
    // and not from the JSON parser.
    auto r = serial::from_value<Parameters>(serial::parse_json(c.json).value());
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(SealedParameters, KeepTheStoredSignatureAndServePython) {
  Parameters p = test::parameters_knowing({"bob.p.x", "p.a"}, at("2024-05-01T12:00:00Z"));
  SealedParameters sealed = seal_parameters(p);
  EXPECT_EQ(sealed.signature, compute_signature(p.start_date, p.custom_functions));
  // The signature depends on the start date and the functions alone: this set has another registry
  // but seals to the same value.
  EXPECT_EQ(seal_parameters(new_default_field_registry(p.start_date)).signature, sealed.signature);

  std::string internal = serial::to_json_text(sealed.internal);
  // The signature 5 is kept as read, not computed anew from the contents. It comes first in the
  // input and last in the output, so keys are read in either order.
  auto read = serial::from_json<SealedParameters>(R"({"signature":5,"internal":)" + internal + "}");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->signature.value, 5u);
  EXPECT_EQ(serial::to_json_text(*read), R"({"internal":)" + internal + R"(,"signature":5})");
  EXPECT_EQ(serial::from_json<SealedParameters>("[" + internal + "]").error().message.substr(0, 61),
            "invalid length 1, expected struct SealedParameters with 2 ele");
  EXPECT_EQ(check_parameter_signature(*read, Signature{6}).error().message(),
            "Invalid parameter signature; parameters could be corrupted");
  EXPECT_TRUE(check_parameter_signature(*read, Signature{5}).ok());

  // str_to_metric, metric_to_str and all_agents.
  auto field = sealed.parse_simulation_field("bob.p.x");
  ASSERT_TRUE(field);
  EXPECT_EQ(sealed.metric_to_str(*field).value(), "bob.p.x");
  // A three-part name is agent, protocol, metric, so "bob.p.x" brings in bob, while the two-part
  // "p.a" names no agent.
  EXPECT_EQ(sealed.all_agents(), std::vector<std::string>{"bob"});
  EXPECT_EQ(sealed.parse_simulation_field("q.x").error().message(), "Unknown protocol q");
  // Protocol p is known to this set, so the agent is the part that fails.
  EXPECT_EQ(sealed.parse_simulation_field("eve.p.x").error().message(), "Unknown agent eve");
}

TEST(Parameters, PrintTheirFieldsInDeclaredOrder) {
  Parameters p = new_default_field_registry(at("2024-05-01T12:00:00Z"));
  p.custom_functions["f"] = {"f", {}, {}};
  const std::string text = seal_parameters(p).debug();
  EXPECT_EQ(text.rfind("SealedParameters { internal: Parameters { start_date: ", 0), 0u) << text;
  // With no arguments or statements the function prints short enough to match whole. The offsets
  // found here and below are then compared to prove the order.
  const std::size_t functions = text.find(R"(custom_functions: {"f": CustomFunction { name: "f", args: [], statements: [] }})");
  const std::size_t registry = text.find("registry: SimulatorRegistry {");
  const std::size_t signature = text.find("signature: Signature(");
  EXPECT_NE(functions, std::string::npos) << text;
  EXPECT_LT(functions, registry) << text;
  EXPECT_LT(registry, signature) << text;
  EXPECT_NE(text.find(R"(Identifier(Identifier(ArcStr("all"))))"), std::string::npos) << text;
}

TEST(Parameters, WhitelistTokensReachBothWhitelistingParsers) {
  Parameters p = new_default_field_registry(at("2024-05-01T12:00:00Z"));
  ASSERT_TRUE(add_whitelist_tokens(p, std::vector<std::string>{"USDC", "WETH", "USDC"}));
  // Tokens gather over calls and repeats are dropped, so after both calls the list is still USDC,
  // WETH.
  ASSERT_TRUE(add_whitelist_tokens(p, std::vector<std::string>{"WETH"}));
  const std::string json = serial::to_json_text(p);
  std::size_t first = json.find(R"(["USDC","WETH"])");
  ASSERT_NE(first, std::string::npos) << json;
  // Starting one past the first match forces a second, separate copy of the list, one for each
  // parser.
  EXPECT_NE(json.find(R"(["USDC","WETH"])", first + 1), std::string::npos) << json;
  EXPECT_FALSE(add_whitelist_tokens(p, std::vector<std::string>{"A/B"}).ok());
}

}  // namespace parameters_test
}  // namespace dva::microlang
