// Stored forms of parsers and registries, and keys read back against a
// registry that did not make them.
#include <gtest/gtest.h>

#include "fields/builtin_parsers.hpp"
#include "fields/registry.hpp"
#include "fields_test_support.hpp"
#include "serial/serial.hpp"

using namespace dva;
using namespace dva::fields;
using dva::fields::test::outcome;
using dva::fields::test::resolve;

namespace {

// Puts something in each part that is stored: two agents, two tokens (WETH at 0, USDC at 1) and
// one variable, owned by alice only. Changing it changes the fixed JSON text below and the index
// limits in the foreign key test.
SimulatorRegistry filled_registry() {
  SimulatorRegistry r = SimulatorRegistry::with_defaults();
  EXPECT_TRUE(r.add_agent("alice").ok());
  EXPECT_TRUE(r.add_agent("bob").ok());
  EXPECT_TRUE(r.extend_token_whitelists(std::vector<std::string>{"WETH", "USDC"}).ok());
  EXPECT_TRUE(r.add_agent_variables("alice", {"x"}).ok());
  return r;
}

// Reads one parser and writes it again, so an "ok" row shows the normal form and not the input:
// unknown fields are gone and a list form has become a map. A failed read gives the reader's
// message with its line and column.
std::string parser_outcome(std::string_view json) {
  auto p = serial::from_json<ParserBox>(json);
  return p.ok() ? "ok: " + serial::to_json_text(p.value()) : p.error().message;
}

// One name for each way of resolving: a base field, an agent field with a token, an agent field
// without options, a protocol field with a pair, and an agent variable.
const char* const kNames[] = {"current_time", "alice.all.wallet_holdings:{\"USDC\"}", "bob.all.pnl",
                              "common.market_spot:{pair=\"USDC/WETH\"}", "alice.variables.x"};

}  // namespace

// The JSON text is compared literally, so renaming a parser or field, or reordering entries, fails
// here, where it would also change the form in which registries are stored.
TEST(RegistryStoredForm, JsonTextIsFixedAndReadsBackToAnEqualRegistry) {
  const SimulatorRegistry r = filled_registry();
  const std::string json = serial::to_json_text(r);
  EXPECT_EQ(json,
            R"({"base_parser":{"GlobalFieldParser":{}},"agents":["alice","bob"],"parsers":{)"
            R"("all":{"agent":{"AgentAnyProtocolFieldParser":{"whitelist":["WETH","USDC"]}},"protocol":{"EmptyFieldParser":null}},)"
            R"("variables":{"agent":{"AgentVariableParser":{"variables":{"alice":["x"]}}},"protocol":{"EmptyFieldParser":null}},)"
            R"("common":{"agent":{"EmptyFieldParser":null},"protocol":{"CommonFieldParser":{"whitelist":["WETH","USDC"]}}}}})");
  // The same registry in three encodings: JSON and both settings of the MessagePack writer's flag.
  // Both MessagePack forms must be accepted by the same reader.
  for (const std::string& stored : {json, serial::to_msgpack(r, true), serial::to_msgpack(r, false)}) {
    // The reader is chosen by comparing contents: only the first element equals the JSON text, the
    // other two go to the MessagePack reader.
    auto back = stored == json ? serial::from_json<SimulatorRegistry>(stored) : serial::from_msgpack<SimulatorRegistry>(stored);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(serial::to_json_text(back.value()), json);
    for (const char* name : kNames) {
      auto key = resolve(r, name);
      ASSERT_TRUE(key.ok()) << key.error();
      auto again = resolve(back.value(), name);
      ASSERT_TRUE(again.ok()) << again.error();
      // Keys carry whitelist positions, so equality shows that order survived storage. "USDC/WETH"
      // is base 1 and quote 0 in both registries; a reader that reordered the tokens would yield a
      // different key for the same name.
      EXPECT_TRUE(key.value() == again.value()) << name;
      EXPECT_EQ(outcome(back.value(), name), outcome(r, name));
    }
  }
}

// A registry may be read as a map, with fields in any order and unknown ones skipped, or as a list
// of exactly three elements. Columns tell where reading stopped: a short list or a missing field
// is noticed at the closing bracket (29 and 26), a repeated field at the end of its second name
// (60), before its value is read.
TEST(RegistryStoredForm, ReadingRules) {
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {R"({"parsers":{},"extra":1,"agents":[],"base_parser":{"GlobalFieldParser":{}}})", "ok"},
      {R"([{"GlobalFieldParser":{}},["a"],{"x":[{"EmptyFieldParser":null},{"EmptyFieldParser":null}]}])", "ok"},
      {R"([{"GlobalFieldParser":{}},[]])",
       "invalid length 2, expected struct SimulatorRegistry with 3 elements at line 1 column 29"},
      {R"({"agents":[],"parsers":{}})", "missing field `base_parser` at line 1 column 26"},
      {R"({"base_parser":{"GlobalFieldParser":{}},"agents":[],"agents":[],"parsers":{}})",
       "duplicate field `agents` at line 1 column 60"},
      {R"({"base_parser":{"GlobalFieldParser":{}},"agents":[],"parsers":{"x":[{"EmptyFieldParser":null}]}})",
       "invalid length 1, expected struct ProtocolRegistryEntry with 2 elements at line 1 column 94"},
      {R"({"base_parser":{},"agents":[],"parsers":{}})",
       "expected externally tagged dyn FieldParser at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto r = serial::from_json<SimulatorRegistry>(c.json);
    EXPECT_EQ(r.ok() ? "ok" : r.error().message, c.expected) << c.json;
  }
}

// The single key selects the parser and its value holds the fields. EmptyFieldParser takes null,
// while GlobalFieldParser is written with an empty map. An unknown key is refused as soon as it is
// read: in {"Nope":null} column 7 is the closing quote of the name.
TEST(ParserStoredForm, EachParserIsAOneEntryMapByRegisteredName) {
  struct Case {
    const char* json;
    std::string expected;
  } cases[] = {
      {R"({"EmptyFieldParser":null})", R"(ok: {"EmptyFieldParser":null})"},
      {R"({"EmptyFieldParser":1})", "invalid type: integer `1`, expected unit struct EmptyFieldParser at line 1 column 21"},
      {R"({"GlobalFieldParser":{}})", R"(ok: {"GlobalFieldParser":{}})"},
      {R"({"CommonFieldParser":{"whitelist":["A"],"other":2}})", R"(ok: {"CommonFieldParser":{"whitelist":["A"]}})"},
      {R"({"CommonFieldParser":[["A"]]})", R"(ok: {"CommonFieldParser":{"whitelist":["A"]}})"},
      {R"({"CommonFieldParser":[]})",
       "invalid length 0, expected struct CommonFieldParser with 1 element at line 1 column 23"},
      {R"({"AgentAnyProtocolFieldParser":{}})", "missing field `whitelist` at line 1 column 33"},
      {R"({"AgentVariableParser":{"variables":{"a":["x","y"]}}})",
       R"(ok: {"AgentVariableParser":{"variables":{"a":["x","y"]}}})"},
      {R"({})", "expected externally tagged dyn FieldParser at line 1 column 2"},
      {R"({"Nope":null})",
       "unknown variant `Nope`, expected one of `GlobalFieldParser`, `CommonFieldParser`, "
       "`AgentAnyProtocolFieldParser`, `AgentVariableParser`, `ConfigFieldParser`, `EmptyFieldParser` at line 1 "
       "column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(parser_outcome(c.json), c.expected) << c.json;
}

// Keys are built here by hand, without resolving a name. Printing must therefore check the field's
// type, its positions and the protocol, and return an error for each mismatch. The whitelists hold
// two symbols, so 0 and 1 are the valid positions; the pair {0, 2} passes on its base and fails on
// its quote, the first position past the end.
TEST(ForeignKeys, PrintingAKeyTheRegistryDidNotMakeIsAnErrorNotAFault) {
  const SimulatorRegistry r = filled_registry();
  const auto all = IdentifierOrAddress::parse("all").value();
  const auto common = IdentifierOrAddress::parse("common").value();
  const auto variables = IdentifierOrAddress::parse("variables").value();
  const auto alice = Identifier::literal("alice");
  // A valid field of the base parser, used below as the wrong type for the other parsers.
  const DynField global = DynField::make(GlobalField{GlobalField::Variant::CurrentTime});
  struct Case {
    const char* what;
    // agent_protocol_field takes field, protocol, agent, the reverse of the printed order
    // agent.protocol.field.
    SimulationField key;
    std::string expected;
  } cases[] = {
      {"token index past the whitelist",
       SimulationField::agent_protocol_field(
           DynField::make(AgentAnyProtocolField{AgentAnyProtocolField::Variant::WalletHoldings, {9}}), all, alice),
       "whitelist index 9 out of range"},
      {"pair index past the whitelist",
       SimulationField::protocol_field(DynField::make(CommonField{{{0}, {2}}}), common),
       "whitelist index 2 out of range"},
      {"foreign field on the agent side of all", SimulationField::agent_protocol_field(global, all, alice),
       "Parser was switched during runtime"},
      {"foreign field on the base parser",
       SimulationField::base(DynField::make(CommonField{{{0}, {1}}})), "Parser was switched during runtime"},
      {"foreign field on the variables parser", SimulationField::agent_protocol_field(global, variables, alice),
       "Parser has been changed during runtime"},
      {"field on the empty side of common", SimulationField::agent_protocol_field(global, common, alice),
       "Parser was switched during runtime"},
      {"protocol without entry", SimulationField::protocol_field(global, IdentifierOrAddress::parse("pool").value()),
       "No field parser registered for protocol pool"},
  };
  for (const auto& c : cases) {
    auto printed = r.field_to_string(c.key);
    // A key that printed by mistake would show up as "ok: ..." with its text, so the failure
    // report tells what was produced.
    EXPECT_EQ(printed.ok() ? "ok: " + printed.value() : printed.error().message(), c.expected) << c.what;
  }
}
