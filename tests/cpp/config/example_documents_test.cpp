// The example documents: the JSON and the YAML form read to equal values,
// pass the validation pass, and their built-in pool section passes the
// factory's gates. Every document the repository holds (examples and test
// fixtures) reads and passes the validation pass.
#include <filesystem>

#include <gtest/gtest.h>

#include "config/document.hpp"
#include "config/sections.hpp"
#include "config/validation.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

namespace example_documents_test {

namespace fs = std::filesystem;
using namespace dva::config;

// The build has to define DVA_SOURCE_DIR; paths built on it do not depend on the directory the
// test runs from.
const fs::path kDir = fs::path(DVA_SOURCE_DIR) / "examples" / "config";

TEST(ExampleDocuments, JsonAndYamlReadToEqualValues) {
  auto j = read_config_json(dva::test_support::read_file(kDir / "simulation.json"));
  auto y = read_config_yaml(dva::test_support::read_file(kDir / "simulation.yaml"));
  ASSERT_TRUE(j.ok()) << j.error().message;
  ASSERT_TRUE(y.ok()) << y.error().message;
  // The values are compared as their written JSON text, so a difference in the order of written
  // keys counts too.
  EXPECT_EQ(dva::serial::to_json_text(j.value()), dva::serial::to_json_text(y.value()));
  EXPECT_TRUE(validate_config(j.value()).empty()) << validate_config(j.value()).text();

  // Refers into j, which must not be moved from while v is in use.
  const ConfigVersion& v = std::get<0>(j.value());
  ASSERT_EQ(v.agents.size(), 1u);
  ASSERT_TRUE(v.spot.has_value());
  EXPECT_EQ(v.spot->spot_list.size(), 5u);
  EXPECT_EQ(v.spot->spot_list[2].index(), 2u);  // the upper-case OU key
  const auto& env = std::get<SimulationEnv>(v.simulation_or_backtest_environment);
  EXPECT_EQ(env.seed, 42u);
  ASSERT_EQ(env.protocols_to_simulate.size(), 1u);
  // The section reader takes the common section as JSON, so it is written back first. The size
  // check above guards index 0.
  auto sections =
      read_uniswap_v3_sections(common_config_json(v.common), false, env.protocols_to_simulate[0].second);
  ASSERT_TRUE(sections.ok()) << sections.error().message();
}

TEST(ExampleDocuments, EveryDocumentOfTheRepositoryReadsAndPassesTheValidationPass) {
  std::size_t seen = 0;
  for (const fs::path& root : {fs::path(DVA_SOURCE_DIR) / "examples", fs::path(DVA_SOURCE_DIR) / "tests" / "fixtures"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const fs::path& p = entry.path();
      const bool json = p.extension() == ".json";
      if (!entry.is_regular_file() || (!json && p.extension() != ".yaml")) continue;
      const std::string text = dva::test_support::read_file(p);
      // A file counts as a document by its text: JSON needs this exact spacing, YAML needs version
      // at the start of a line. A new document has to spell it this way to be included.
      const bool document = json ? text.find("\"version\": \"1.0.0\"") != std::string::npos
                                 : text.find("\nversion: 1.0.0") != std::string::npos || text.starts_with("version: 1.0.0");
      if (!document) continue;
      ++seen;
      auto r = json ? read_config_json(text) : read_config_yaml(text);
      ASSERT_TRUE(r.ok()) << p << ": " << r.error().message;
      EXPECT_TRUE(validate_config(r.value()).empty()) << p << ": " << validate_config(r.value()).text();
    }
  }
  // Keeps the test from passing when the marker search finds nothing. It is a lower bound, so
  // adding documents needs no change here.
  EXPECT_GE(seen, 6u);
}

}  // namespace example_documents_test
