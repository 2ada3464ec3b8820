// The built-in pool's sections: reading (messages of the records and
// distributions), the checks with their paths, and the factory's gates
// (schema, then reader, then checks; the protocol section before the common
// section).
#include <string>

#include <gtest/gtest.h>

#include "config/pools.hpp"
#include "config/sections.hpp"
#include "config/validation.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"

namespace pool_sections_test {

using namespace dva::config;
using dva::serial::from_value;
using dva::serial::Value;

// Text that does not parse marks the test as failed and yields a default Value, so the remaining
// cases of a table still run.
Value json(std::string_view text) {
  auto v = dva::serial::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

// The text becomes the swap parameters of a single pool, which is why paths in the expectations
// start at random_generation_params.pools[0]. The empty initial_state must be there: without it
// the section is refused before the parameters matter.
std::string params_section(const std::string& params) {
  return R"({"initial_state": {}, "random_generation_params": {"pools": [{"pool_name": "p", "swap": )" + params +
         "}]}}";
}
// The text goes in as it stands, so a case can pass something that is not an object, such as "[]",
// to see how a pool entry of the wrong type is refused.
std::string custom_section(const std::string& pool) {
  return R"({"initial_state": {"custom_state": {"pools": [)" + pool + "]}}}";
}
// A pool that reads and passes every check. Cases that need one fault spoil a copy of it or write
// their own; the final gate test relies on it being accepted, with token0 as its unit.
constexpr const char* kCustomPool =
    R"({"pool_name": "p", "symbol_token0": "WETH", "symbol_token1": "USDC", "fee_tier": 0.003, "initial_balance": {"amount": 10, "unit": "token0"}})";

// One section and what reading it alone gives; the rules on values are tested separately through
// CheckCase.
struct ReadCase {
  const char* name;
  std::string section;
  std::string message;  // "" when it reads
};

// Cases differ from a readable section by one thing where possible. insert(1, ...) places the
// extra key straight after the pool's opening brace. When a pool both lacks a field and has an
// unknown one, the missing field is named first and the two are joined by "; ". A custom pool's
// state is written beside pool_name, so a "data" key is unknown even though the typed record has a
// member of that name. Unknown keys are refused for uniform but accepted for discrete. The text
// "1_0" reads as a tick spacing, while "-10" does not.
const ReadCase kSimulationReads[] = {
    {"empty initial state", R"({"initial_state": {}})", ""},
    {"null random generation parameters", R"({"initial_state": {}, "random_generation_params": null})", ""},
    {"null custom state", R"({"initial_state": {"custom_state": null}})", ""},
    {"pools null", R"({"initial_state": {"custom_state": {"pools": null}}})",
     "invalid type: unit value, expected a sequence"},
    // A misspelt key would leave a pool or a setting out without a word.
    {"pools absent, extra key beside it", R"({"initial_state": {"historical_state": {"note": 1}}})",
     "unknown field `note`, expected `pools`"},
    {"pools misspelt", R"({"initial_state": {"custom_state": {"pool": []}}})", "unknown field `pool`, expected `pools`"},
    {"unknown key at the top", R"({"initial_state": {}, "pools": []})",
     "unknown field `pools`, expected `initial_state` or `random_generation_params`"},
    {"missing initial state", R"({})", "missing field `initial_state`"},
    {"section as a list", R"([{}])", ""},
    {"section as an empty list", R"([])", "invalid length 0, expected struct UniswapV3Protocol with 2 elements"},
    {"custom pool with an extra key", custom_section(std::string(kCustomPool).insert(1, R"("note": 1, )")),
     "unknown field `note`"},
    {"initial balance with an extra key",
     custom_section(R"({"pool_name": "p", "symbol_token0": "A", "symbol_token1": "B", "fee_tier": 1, )"
                    R"("initial_balance": {"amount": 1, "unit": "token1", "note": 1}})"),
     "unknown field `note`, expected `amount` or `unit`"},
    {"historical pool with a misspelt key",
     R"({"initial_state": {"historical_state": {"pools": [{"pool_name": "p", "adress": "0x1"}]}}})",
     "missing field `address`; unknown field `adress`"},
    {"custom pool without fee tier",
     custom_section(R"({"pool_name": "p", "symbol_token0": "A", "symbol_token1": "B", "initial_balance": [1, "token1"]})"),
     "missing field `fee_tier`"},
    {"custom pool with its state nested under data",
     custom_section(R"({"pool_name": "p", "data": {"symbol_token0": "A"}})"), "missing field `symbol_token0`; unknown field `data`"},
    {"unit as a one-key map", custom_section(R"({"pool_name": "p", "symbol_token0": "A", "symbol_token1": "B", "fee_tier": 0, "initial_balance": {"amount": 1, "unit": {"token1": null}}})"), ""},
    {"unit in capitals", custom_section(R"({"pool_name": "p", "symbol_token0": "A", "symbol_token1": "B", "fee_tier": 0, "initial_balance": {"amount": 1, "unit": "Token1"}})"),
     "unknown variant `Token1`, expected `token0` or `token1`"},
    {"unit as a two-key map", custom_section(R"({"pool_name": "p", "symbol_token0": "A", "symbol_token1": "B", "fee_tier": 0, "initial_balance": {"amount": 1, "unit": {"token0": null, "token1": null}}})"),
     "invalid value: map, expected map with a single key"},
    {"pool entry as a list", custom_section("[]"), "invalid type: sequence, expected struct Pool"},
    {"pool without a name", custom_section(R"({"symbol_token0": "A"})"), "missing field `pool_name`"},
    {"complete parameters", params_section(R"({"frequency": {"poisson": {"nb_of_users_to_simulate": 10}}})"), ""},
    {"frequency as a bare name", params_section(R"({"frequency": "poisson"})"),
     "invalid type: unit variant, expected newtype variant"},
    {"frequency with two keys",
     params_section(R"({"frequency": {"poisson": [1], "linear": [1]}})"),
     "invalid value: map, expected map with a single key"},
    {"unknown frequency", params_section(R"({"frequency": {"steady": [1]}})"),
     "unknown variant `steady`, expected `poisson` or `linear`"},
    {"uniform with an extra key",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"v": {"uniform": {"min": 1, "max": 2, "step": 1}}}})"),
     "unknown field `step`, expected `min` or `max`"},
    {"discrete with an extra key",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"v": {"discrete": {"weights": [1], "note": 1}}}})"), ""},
    {"tick spacing as text", params_section(R"({"tick_spacing": "1_0", "frequency": {"linear": [1]}})"), ""},
    {"tick spacing negative text", params_section(R"({"tick_spacing": "-10", "frequency": {"linear": [1]}})"),
     "invalid value: string \"-10\", expected a whole number, 0 or more"},
    {"parameters without frequency", params_section(R"({"values": {}})"), "missing field `frequency`"},
    {"parameters as an empty list", params_section("[]"),
     "invalid length 1, expected struct TransactionGenerationParams with 3 elements"},
    {"value key not an identifier",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"1v": {"normal": [1, 2]}}})"),
     "\"1v\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/"},
    {"pool entry with only a name", R"({"initial_state": {}, "random_generation_params": {"pools": [{"pool_name": "p"}]}})", ""},
};

TEST(PoolSections, SimulationSectionReadsWithTheRecordsMessages) {
  for (const ReadCase& c : kSimulationReads) {
    auto r = from_value<UniswapV3Protocol>(json(c.section));
    // An empty message means the section must read, and the reader's text is then printed on
    // failure. Otherwise a section that reads yields "", which cannot equal the expected message,
    // so an unexpected success fails as well. The error is touched only when there is one.
    if (c.message.empty())
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().message);
    else
      EXPECT_EQ(r.ok() ? "" : r.error().message, c.message) << c.name;
  }
}

TEST(PoolSections, BacktestSectionReadsPoolsWithNameAndAddress) {
  auto r = from_value<UniswapV3BacktestSection>(
      json(R"({"pools": [{"pool_name": "p", "address": "0x00000000000000000000000000000000000000ab"}]})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // This has to stop the test on a wrong size, because the next lines index the first pool.
  ASSERT_EQ(r->pools.size(), 1u);
  EXPECT_EQ(r->pools[0].pool_name.as_str(), "p");
  EXPECT_TRUE(r->pools[0].pool_name.is_identifier());
  // The address is valid here, so the missing name is the only thing left to refuse.
  EXPECT_EQ(from_value<UniswapV3BacktestSection>(json(R"({"pools": [{"address": "0x00000000000000000000000000000000000000ab"}]})"))
                .error()
                .message,
            "missing field `pool_name`");
  // Keys the lists do not know are refused, a simulation section given to a
  // back-test among them: it would read as no pools.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"initial_state": {}})", "unknown field `initial_state`, expected `pools`"},
      {R"({"pools": [], "y": 2})", "unknown field `y`, expected `pools`"},
      {R"({"pools": [{"pool_name": "p", "address": "0x00000000000000000000000000000000000000ab", "x": 1}]})",
       "unknown field `x`"},
  };
  for (const auto& [section, message] : refused)
    EXPECT_EQ(from_value<UniswapV3BacktestSection>(json(section)).error().message, message) << section;
}

// A state that was not given stays an empty optional and does not become an empty pool list, so
// later code can tell the two apart. For the random generation parameters an explicit null counts
// as not given.
TEST(PoolSections, EmptyInitialStateHoldsNeitherState) {
  auto r = from_value<UniswapV3Protocol>(json(R"({"initial_state": {}, "random_generation_params": null})"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->initial_state.custom_state.has_value());
  EXPECT_FALSE(r->initial_state.historical_state.has_value());
  EXPECT_FALSE(r->random_generation_params.has_value());
}

// Each section's check: the report of the typed records (its paths as the
// records nest), and the refusal the build gives, each failure ending with
// its key path in the section as written.
struct CheckCase {
  const char* name;
  std::string section;
  // Each failure ends with a newline, and each map or list of nested reports adds another. A fault
  // in swap.tick_spacing therefore ends with two, and one inside swap.values, a map within that
  // map, ends with three.
  std::string report;
  // Here the message comes first and the path follows in brackets, with lines joined by newlines
  // and none at the end. The typed record's "data" steps are gone, because the document has no
  // such key: data.fee_tier becomes fee_tier.
  std::string placed;
};

// This must stay above kChecks. Both are built at run time, in the order they are defined in this
// file, and kChecks appends to this string while it is being built. The closing bracket is left to
// each case, after the rest of its path.
const std::string kGenerated = " (in random_generation_params.pools[0].swap.";

const CheckCase kChecks[] = {
    {"valid custom pool", custom_section(kCustomPool), "", ""},
    {"negative fee tier",
     custom_section(R"({"pool_name": "p", "symbol_token0": "A", "symbol_token1": "B", "fee_tier": -1, "initial_balance": {"amount": -2, "unit": "token0"}})"),
     "initial_state.custom_state.pools[0].data.fee_tier: lower than 0\n"
     "initial_state.custom_state.pools[0].data.initial_balance.amount: lower than 0\n",
     "lower than 0 (in initial_state.custom_state.pools[0].fee_tier)\n"
     "lower than 0 (in initial_state.custom_state.pools[0].initial_balance.amount)"},
    {"not-a-number fee tier passes",
     custom_section(R"({"pool_name": "p", "symbol_token0": "A", "symbol_token1": "B", "fee_tier": "NaN", "initial_balance": {"amount": 0, "unit": "token0"}})"),
     "", ""},
    {"tick spacing 9", params_section(R"({"tick_spacing": 9, "frequency": {"linear": [1]}})"),
     "random_generation_params.pools[0].data[0]: swap.tick_spacing: lower than 10\n\n",
     "lower than 10" + kGenerated + "tick_spacing)"},
    {"tick spacing 10", params_section(R"({"tick_spacing": 10, "frequency": {"linear": [0]}})"), "", ""},
    {"negative users", params_section(R"({"frequency": {"poisson": {"nb_of_users_to_simulate": -1}}})"),
     "random_generation_params.pools[0].data[0]: swap.frequency.poisson.nb_of_users_to_simulate: lower than 0\n\n",
     "lower than 0" + kGenerated + "frequency.poisson.nb_of_users_to_simulate)"},
    {"weights 0.2 and 0.7",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"t": {"discrete": {"weights": [0.2, 0.7]}}}})"),
     "random_generation_params.pools[0].data[0]: swap.values: t.discrete.weights: sum of array must equal to 1, is "
     "equal to 0.9\n\n\n",
     "sum of array must equal to 1, is equal to 0.9" + kGenerated + "values.t.discrete.weights)"},
    {"weights 1.5 and -0.5 pass",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"t": {"two_dim_discrete": {"weights": [1.5, -0.5]}}}})"),
     "", ""},
    {"weights 0.2 and 0.8 pass",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"t": {"discrete": {"weights": [0.2, 0.8]}}}})"), "",
     ""},
    {"no weights",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"t": {"two_dim_discrete": {"weights": []}}}})"),
     "random_generation_params.pools[0].data[0]: swap.values: t.two_dim_discrete.weights: array cannot be empty\n\n\n",
     "array cannot be empty" + kGenerated + "values.t.two_dim_discrete.weights)"},
    {"uniform min above max",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"t": {"uniform": {"min": 3, "max": 2}}}})"),
     "random_generation_params.pools[0].data[0]: swap.values: t.uniform.max: lower than 3\n"
     "t.uniform.min: greater than 2\n\n\n",
     "lower than 3" + kGenerated + "values.t.uniform.max)\ngreater than 2" + kGenerated + "values.t.uniform.min)"},
    {"uniform min equal to max",
     params_section(R"({"frequency": {"linear": [1]}, "values": {"t": {"uniform": {"min": 2, "max": 2}}}})"), "", ""},
};

TEST(PoolSections, ChecksReportEveryFailureUnderItsPath) {
  for (const CheckCase& c : kChecks) {
    auto r = from_value<UniswapV3Protocol>(json(c.section));
    // Every section here must read, since broken rules are found only by the validation that
    // follows. An unreadable one ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    // Both expected texts are rendered from this one report, so they must agree on which failures
    // there are and differ only in how they are written.
    const dva::ValidationReport report = validate_uniswap_v3_protocol(r.value());
    EXPECT_EQ(report.text(), c.report) << c.name;
    EXPECT_EQ(dva::config::document_refusal_text(report), c.placed) << c.name;
  }
}

// A common section that passes, so that a refusal in the gate test can be put down to the protocol
// section alone.
constexpr const char* kCommon = R"({"block_number_start": 1, "block_number_end": 5, "numeraire": "USDC"})";

// Each input gets through the earlier gates and fails at the one under test, and the form of the
// message tells which gate spoke: a schema report, a fixed sentence with a cause, or the bare text
// of a rule. The flag passed between the two sections goes with the kind of protocol section:
// false with a simulation section, true with a back-test's pool list.
TEST(PoolSections, GatesRunSchemaThenReaderThenChecks) {
  // Schema: an unknown key is refused before reading.
  auto schema = read_uniswap_v3_sections(json(kCommon), false, json(R"({"initial_state": {}, "x": 1})"));
  ASSERT_FALSE(schema.ok());
  // Only a fragment is looked for, as the rest of the message is the schema report and would tie
  // this test to its layout.
  EXPECT_NE(schema.error().message().find("> error"), std::string::npos) << schema.error().message();
  // Reader: a pool name the schema lets through but the address rule refuses.
  auto reader = read_uniswap_v3_sections(json(kCommon), true, json(R"({"pools": [{"pool_name": "0x12", "address": "0x00000000000000000000000000000000000000ab"}]})"));
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error().message(), "Invalid JSON after validation");
  // The sentence above is the same whatever the reader objected to; the particular objection
  // travels as the single cause, so dropping the cause would lose it.
  EXPECT_EQ(reader.error().cause_count(), 1u);
  // Checks: a negative fee tier.
  auto checks = read_uniswap_v3_sections(
      json(kCommon), false,
      json(custom_section(R"({"pool_name": "p", "symbol_token0": "A", "symbol_token1": "B", "fee_tier": -1, "initial_balance": {"amount": 1, "unit": "token0"}})")));
  ASSERT_FALSE(checks.ok());
  // The build's form of the text is expected, with the path as the section was written and without
  // the "data" step.
  EXPECT_EQ(checks.error().message(), "lower than 0 (in initial_state.custom_state.pools[0].fee_tier)");
  // The protocol section is judged before the common section.
  auto order = read_uniswap_v3_sections(json("{}"), false, json(R"({"x": 1})"));
  ASSERT_FALSE(order.ok());
  // Both sections are faulty in this call: the common one is empty and the protocol one lacks
  // initial_state. Finding that name in the message shows the protocol section was refused first.
  // Judging the common section earlier would change which mistake a user sees.
  EXPECT_NE(order.error().message().find("initial_state"), std::string::npos) << order.error().message();
  // Both pass.
  auto ok = read_uniswap_v3_sections(json(kCommon), false, json(custom_section(kCustomPool)));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // std::get throws if the variant holds the other kind of section, so this line also proves that
  // false selected the simulation form.
  const auto& sim = std::get<UniswapV3Protocol>(ok->protocol);
  // The size is settled before the first pool is indexed below.
  ASSERT_EQ(sim.initial_state.custom_state->pools.size(), 1u);
  EXPECT_EQ(sim.initial_state.custom_state->pools[0].data.initial_balance.unit, BalanceUnit::Token0);
  EXPECT_EQ(ok->common.params().numeraire.as_str(), "USDC");
}

}  // namespace pool_sections_test
