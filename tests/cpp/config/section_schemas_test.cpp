// The section schemas: the generator's output is the checked-in fixture (read
// against the texts, names and identities the factories publish), and on the
// sections derived from it our validator agrees with Python's jsonschema.
//
// After a deliberate change of a schema:
//   DVA_WRITE_SCHEMA_FIXTURES=1 test_config --gtest_filter='SectionSchemas.*'
//   .venv/bin/python tests/fixtures/config/make_schema_cases.py
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "config/schemas.hpp"
#include "serial/json.hpp"
#include "serial/schema/validator.hpp"
#include "test_support.hpp"

using namespace dva::serial;
namespace fs = std::filesystem;

namespace section_schemas_test {

using dva::test_support::read_file;

// Paths start from the DVA_SOURCE_DIR macro, not from the directory the test is run in.
const fs::path kDir = fs::path(DVA_SOURCE_DIR) / "tests" / "fixtures" / "config";

// The names do double duty: each is the file name of a fixture under schemas and the value that
// cases.json uses to pick a schema. Renaming one means changing both.
std::map<std::string, Value> generated() {
  return {
      {"CommonConfig", dva::config::common_config_schema()},
      {"UniswapV3Protocol", dva::config::uniswap_v3_simulation_schema()},
      {"Pools_for_UniswapV3HistoricalState", dva::config::uniswap_v3_backtest_schema()},
  };
}

Value json(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

TEST(SectionSchemas, GeneratedDocumentsAreTheCheckedInFixtures) {
  for (const auto& [name, doc] : generated()) {
    // The final newline is added because the text handed over stands for a whole file, not a bare
    // JSON value.
    dva::test_support::expect_generated_fixture(kDir / "schemas" / (name + ".json"), to_json(doc, Layout::Pretty) + "\n");
  }
}

// A generator that carried something over from one call to the next, and so changed its result,
// would fail here.
TEST(SectionSchemas, TwoCallsGiveEqualSchemas) {
  EXPECT_EQ(dva::config::common_config_schema(), dva::config::common_config_schema());
  EXPECT_EQ(dva::config::uniswap_v3_simulation_schema(), dva::config::uniswap_v3_simulation_schema());
}

TEST(SectionSchemas, VerdictsAgreeWithJsonschema) {
  auto cases = parse_json(read_file(kDir / "cases.json"));
  ASSERT_TRUE(cases.ok()) << cases.error().message;
  // Each schema is compiled once, before the cases, and then reused for all of those that name it.
  std::map<std::string, CompiledSchema> schemas;
  for (const auto& [name, doc] : generated()) {
    auto c = CompiledSchema::compile(doc);
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().message();
    schemas.emplace(name, std::move(c).value());
  }
  // For each schema, first counts the cases that should be valid and second those that should be
  // refused.
  std::map<std::string, std::pair<int, int>> counts;
  for (const Value& c : cases->children()) {
    const std::string& name = c.find("schema")->text();
    const Value& doc = *c.find("doc");
    bool want = c.find("valid")->as_bool();
    auto it = schemas.find(name);
    // A name in cases.json that matches no generated schema stops the test before the iterator is
    // dereferenced.
    ASSERT_NE(it, schemas.end()) << name;
    ValidationOutcome out = it->second.validate(doc);
    EXPECT_EQ(out.valid(), want) << name << ": " << to_json(doc) << "\n" << validation_report(out);
    (want ? counts[name].first : counts[name].second) += 1;
  }
  // Both verdicts are represented for every schema.
  for (const auto& [name, doc] : generated()) {
    // At least 11 cases are needed on each side. A schema with no cases at all gets zero counts
    // from the lookup and fails, so it cannot pass unnoticed.
    EXPECT_GT(counts[name].first, 10) << name;
    EXPECT_GT(counts[name].second, 10) << name;
  }
}

// The schema lets an unknown key such as initial_state through; it is the reader of the back-test
// section that refuses it. Neither step replaces the other.
TEST(SectionSchemas, BacktestSchemaNeedsAPoolNameInEveryEntry) {
  auto schema = CompiledSchema::compile(dva::config::uniswap_v3_backtest_schema());
  ASSERT_TRUE(schema.ok());
  struct Case {
    const char* doc;
    bool valid;
  } cases[] = {
      {R"({"pools": [{"pool_name": "p", "address": "0x0000000000000000000000000000000000000001"}]})", true},
      {R"({"pools": [{"address": "0x0000000000000000000000000000000000000001"}]})", false},
      {R"({})", true},
      {R"({"initial_state": {}})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(schema->is_valid(json(c.doc)), c.valid) << c.doc;
}

}  // namespace section_schemas_test
