// Agreement with an independent validator (Python's jsonschema, Draft 7) on
// documents checked against generated schemas. The schemas under
// tests/fixtures/schema/schemas are the generator's output (checked here);
// tests/fixtures/schema/make_cases.py derives documents from them and
// records the oracle's verdicts in cases.json.
//
// After a deliberate change of the generator's output:
//   DVA_WRITE_SCHEMA_FIXTURES=1 test_serial --gtest_filter='SchemaOracle.*'
//   .venv/bin/python tests/fixtures/schema/make_cases.py
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "schema_test_types.hpp"
#include "serial/json.hpp"
#include "serial/schema/generator.hpp"
#include "serial/schema/validator.hpp"
#include "test_support.hpp"

using namespace dva::serial;
namespace fs = std::filesystem;

namespace {

using dva::test_support::read_file;

const fs::path kDir = fs::path(DVA_SOURCE_DIR) / "tests" / "fixtures" / "schema";

std::map<std::string, Value> generated() {
  return {
      {"Bounds", SchemaGenerator::root_schema<sch::Bounds>()},
      {"Both", SchemaGenerator::root_schema<sch::Both>()},
      {"Tree", SchemaGenerator::root_schema<sch::Tree>()},
      {"FrequencyDistribution", SchemaGenerator::root_schema<sch::Freq>()},
      {"CommonConfig", SchemaGenerator::root_schema<sch::Common>()},
      {"Payload", SchemaGenerator::root_schema<sch::Payload>()},
  };
}

}  // namespace

TEST(SchemaOracle, FixtureSchemasAreTheGeneratorsOutput) {
  for (const auto& [name, doc] : generated()) {
    dva::test_support::expect_generated_fixture(kDir / "schemas" / (name + ".json"), to_json(doc, Layout::Pretty) + "\n");
  }
}

TEST(SchemaOracle, VerdictsAgreeWithJsonschema) {
  auto cases = parse_json(read_file(kDir / "cases.json"));
  ASSERT_TRUE(cases.ok()) << cases.error().message;
  std::map<std::string, CompiledSchema> schemas;
  for (const auto& [name, doc] : generated()) {
    auto c = CompiledSchema::compile(doc);
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().message();
    schemas.emplace(name, std::move(c).value());
  }
  std::size_t valid = 0, invalid = 0;
  for (const Value& c : cases->children()) {
    const std::string& name = c.find("schema")->text();
    const Value& doc = *c.find("doc");
    bool want = c.find("valid")->as_bool();
    auto it = schemas.find(name);
    ASSERT_NE(it, schemas.end()) << name;
    ValidationOutcome out = it->second.validate(doc);
    EXPECT_EQ(out.valid(), want) << name << ": " << to_json(doc) << "\n" << validation_report(out);
    EXPECT_EQ(it->second.is_valid(doc), want) << name << ": " << to_json(doc);
    (want ? valid : invalid) += 1;
  }
  // Both verdicts are well represented.
  EXPECT_GT(valid, 100u);
  EXPECT_GT(invalid, 100u);
}
