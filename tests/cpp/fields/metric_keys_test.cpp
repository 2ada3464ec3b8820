// Metric keys: their JSON and positional MessagePack forms and their hash,
// against tests/fixtures/fields/metric_keys.txt (Python json, msgpack and an
// independent SipHash-1-3, written by gen_metric_keys.py), and the reading
// rules of the stored forms.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fields/builtin_parsers.hpp"
#include "fields/field.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

using namespace dva;
using namespace dva::fields;
using dva::test_support::hex;
using dva::test_support::unhex;

namespace {

// One fixture row: the key's JSON text, its MessagePack bytes as hex and its metric name hash.
struct Vector {
  std::string json;
  std::string msgpack_hex;
  std::int64_t hash;
};

// Rows are split at tabs and no line is skipped, so the fixture must not contain blank or comment
// lines: std::stoll throws on a column without a number.
std::vector<Vector> vectors() {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/fields/metric_keys.txt");
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    Vector v;
    std::string hash;
    std::getline(row, v.json, '\t');
    std::getline(row, v.msgpack_hex, '\t');
    std::getline(row, hash, '\t');
    // Hashes are written as signed decimals, so those with the top bit set appear as negative
    // numbers.
    v.hash = std::stoll(hash);
    out.push_back(v);
  }
  return out;
}

// An accepted key is written back, so the expected text shows the normal form, with members in
// their fixed order, and not the input as given.
std::string json_outcome(std::string_view json) {
  auto f = serial::from_json<SimulationField>(json);
  return f.ok() ? "ok: " + serial::to_json_text(f.value()) : f.error().message;
}

// The result is printed as JSON to keep the expected values readable, which also shows that both
// formats lead to the same key.
std::string msgpack_outcome(std::string_view bytes_hex) {
  auto f = serial::from_msgpack<SimulationField>(unhex(bytes_hex));
  return f.ok() ? "ok: " + serial::to_json_text(f.value()) : f.error().message;
}

// Each call builds a new object, which the equality test needs to show that values are compared
// and not addresses.
DynField pnl() { return DynField::make(AgentAnyProtocolField{AgentAnyProtocolField::Variant::Pnl, {}}); }

}  // namespace

// Each row is checked in both directions: JSON to key and back, key to the expected bytes, and
// those bytes to an equal key. The expected hashes come from outside the C++ code, so a change in
// what is fed to the hash is caught even if it stays consistent with itself.
TEST(MetricKeys, StoredFormsAndHashesMatchThePythonOracles) {
  const auto vs = vectors();
  // If the fixture could not be opened the list would be empty and the loop would pass without
  // checking a single key.
  ASSERT_GE(vs.size(), 10u);
  for (const auto& v : vs) {
    auto key = serial::from_json<SimulationField>(v.json);
    ASSERT_TRUE(key.ok()) << v.json << ": " << key.error().message;
    EXPECT_EQ(serial::to_json_text(key.value()), v.json);
    // The bytes are kept because they are both compared with the fixture and read back below.
    const std::string packed = serial::to_msgpack(key.value(), true);
    EXPECT_EQ(hex(packed), v.msgpack_hex) << v.json;
    EXPECT_EQ(key.value().metric_name_hash(), v.hash) << v.json;

    auto back = serial::from_msgpack<SimulationField>(packed);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_TRUE(back.value() == key.value()) << v.json;
    EXPECT_EQ(back.value().metric_name_hash(), v.hash);
    // Equal keys must also hash equally in containers, or a lookup with a key read from storage
    // would miss the entry.
    EXPECT_EQ(rev::KeyHash<SimulationField>{}(back.value()), rev::KeyHash<SimulationField>{}(key.value()));
  }
}

TEST(MetricKeys, EqualityLooksAtVariantFieldTypeAndProtocolKind) {
  const auto address = IdentifierOrAddress::parse("0x00000000000000000000000000000000000000aB").value();
  // Differs from the address above only in the case of one hex digit (aB and AB); the two must
  // count as the same address.
  const auto same_address = IdentifierOrAddress::parse("0x00000000000000000000000000000000000000AB").value();
  const auto all = IdentifierOrAddress::parse("all").value();
  const DynField a = pnl();
  const DynField b = pnl();  // a separate object with an equal value
  const DynField other_type = DynField::make(GlobalField{GlobalField::Variant::CurrentTime});
  const DynField same_number = DynField::make(GlobalField{GlobalField::Variant::LastUpdate});
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.fold_hash(), b.fold_hash());
  EXPECT_FALSE(a == other_type);
  // Both feed the number 3 and 1... different types never compare equal, whatever they feed.
  EXPECT_FALSE(DynField::make(AgentAnyProtocolField{AgentAnyProtocolField::Variant::NetPosition, {}}) == same_number);

  const auto base = SimulationField::base(a);
  const auto on_all = SimulationField::protocol_field(a, all);
  const auto on_address = SimulationField::protocol_field(a, address);
  // The field is the same in both, so only the kind of key tells them apart.
  EXPECT_FALSE(base == on_all);
  // The field objects are separate and the addresses are spelled differently, yet the keys are
  // equal. The hash on the next line has to follow, since equal keys with different hashes would
  // break the naming of metrics.
  EXPECT_TRUE(on_address == SimulationField::protocol_field(b, same_address));
  EXPECT_EQ(on_address.metric_name_hash(), SimulationField::protocol_field(b, same_address).metric_name_hash());
  EXPECT_FALSE(on_all == on_address);
  // Field and protocol match here, so the agent's name alone has to make the keys unequal.
  EXPECT_FALSE(SimulationField::agent_protocol_field(a, all, Identifier::literal("alice")) ==
               SimulationField::agent_protocol_field(a, all, Identifier::literal("bob")));
}

// The texts are compared exactly, wrappers included. The protocol prints one `Identifier(...)`
// more than the agent, because it can be an identifier or an address and names which one it is.
TEST(MetricKeys, DebugFormsNameVariantMembersAndFieldObject) {
  const auto all = IdentifierOrAddress::parse("all").value();
  EXPECT_EQ(SimulationField::base(DynField::make(GlobalField{GlobalField::Variant::LastUpdate})).debug(),
            "BaseField { field: DynField(LastUpdate) }");
  EXPECT_EQ(SimulationField::agent_protocol_field(pnl(), all, Identifier::literal("bob")).debug(),
            "AgentProtocolField { field: DynField(Pnl), protocol: Identifier(Identifier(ArcStr(\"all\"))), agent: "
            "Identifier(ArcStr(\"bob\")) }");
  // The pair holds positions in a whitelist, 0 for base and 1 for quote, so the debug text shows
  // numbers and not token symbols.
  EXPECT_EQ(DynField::make(CommonField{{{0}, {1}}}).debug(),
            "DynField(MarketSpot { pair: TokenIdPair { base: WhitelistIndex(0, PhantomData<TokenSymbol>), quote: "
            "WhitelistIndex(1, PhantomData<TokenSymbol>) } })");
}

// Members may come in any order or as an array, and unknown ones such as `extra` are skipped, but
// repeated, missing or surplus ones are errors.
TEST(MetricKeys, JsonReadingRules) {
  // This text is 31 characters long, and the columns in the expected errors count on it. With 22
  // characters before the first field value, the repeated key ends at 22 + 31 + 8 = 61.
  const std::string pnl_json = R"({"AgentAnyProtocolField":"Pnl"})";
  // The normal form, which both the reordered and the array spelling must be written back to.
  const std::string agent_key = R"({"AgentProtocolField":{"field":)" + pnl_json + R"(,"protocol":"all","agent":"bob"}})";
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {R"({"AgentProtocolField":{"agent":"bob","protocol":"all","extra":[1],"field":)" + pnl_json + "}}",
       "ok: " + agent_key},
      {R"({"AgentProtocolField":[)" + pnl_json + R"(,"all","bob"]})", "ok: " + agent_key},
      {R"({"AgentProtocolField":[)" + pnl_json + R"(,"all","bob",1]})", "trailing characters at line 1 column 68"},
      {R"({"ProtocolField":[)" + pnl_json + R"(]})",
       "invalid length 1, expected struct variant SimulationField::ProtocolField with 2 elements at line 1 column "
       "50"},
      {R"({"BaseField":{}})", "missing field `field` at line 1 column 15"},
      {R"({"BaseField":[]})",
       "invalid length 0, expected struct variant SimulationField::BaseField with 1 element at line 1 column 15"},
      {R"({"BaseField":{"field":)" + pnl_json + R"(,"field":)" + pnl_json + "}}",
       "duplicate field `field` at line 1 column 61"},
      {R"({"Field":{}})",
       "unknown variant `Field`, expected one of `BaseField`, `ProtocolField`, `AgentProtocolField` at line 1 column 8"},
      {R"("BaseField")", "invalid type: unit variant, expected struct variant"},
      {R"({"BaseField":{"field":{}}})", "expected externally tagged dyn Field at line 1 column 24"},
      {R"({"BaseField":{"field":5}})", "invalid type: integer `5`, expected tuple struct DynField at line 1 column 23"},
      {R"({"BaseField":{"field":{"Nope":1}}})",
       "unknown variant `Nope`, expected one of `GlobalField`, `CommonField`, `AgentAnyProtocolField`, "
       "`AgentVariable`, `ConfigField` at line 1 column 29"},
      {R"({"ProtocolField":{"field":)" + pnl_json + R"(,"protocol":"0x12"}})",
       "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 75"},
      {R"({"AgentProtocolField":{"field":)" + pnl_json + R"(,"protocol":"all","agent":"1bob"}})",
       "\"1bob\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ at line 1 column 94"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_outcome(c.json), c.expected) << c.json;
}

// The variant may be given by index or by name, the name as a string or as raw bytes, and the
// members by position or by name. All the accepted spellings lead to the same key.
TEST(MetricKeys, MessagePackReadingRules) {
  // Hand-assembled documents; the positional ones come from the fixture.
  const std::string pnl_mp = "81b5" + hex(std::string("AgentAnyProtocolField")) + "a3" + hex(std::string("Pnl"));
  // In MessagePack a3 starts a string of three bytes. In the cases below, 81 opens a map with one
  // entry, 92 an array of two elements and 82 a map with two entries, so a longer name needs its
  // length marker changed too.
  const std::string all = "a3" + hex(std::string("all"));
  struct Case {
    const char* what;
    std::string bytes_hex;
    std::string expected;
  } cases[] = {
      {"variant index 1", "8101" "92" + pnl_mp + all,
       R"(ok: {"ProtocolField":{"field":{"AgentAnyProtocolField":"Pnl"},"protocol":"all"}})"},
      {"variant index 3", "8103" "92" + pnl_mp + all, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"variant name as bin", "81c40d" + hex(std::string("ProtocolField")) + "92" + pnl_mp + all,
       R"(ok: {"ProtocolField":{"field":{"AgentAnyProtocolField":"Pnl"},"protocol":"all"}})"},
      {"members by name", "81ad" + hex(std::string("ProtocolField")) + "82a8" + hex(std::string("protocol")) + all +
                              "a5" + hex(std::string("field")) + pnl_mp,
       R"(ok: {"ProtocolField":{"field":{"AgentAnyProtocolField":"Pnl"},"protocol":"all"}})"},
      {"empty", "", "IO error while reading marker: failed to fill whole buffer"},
  };
  // The label is shown on a mismatch, since the hex text says little and is empty in the last
  // case.
  for (const auto& c : cases) EXPECT_EQ(msgpack_outcome(c.bytes_hex), c.expected) << c.what;
}
