// Aggregation rules read through the registry: which parser reads each side,
// the shapes refused, and a mapping read source first.
#include <gtest/gtest.h>

#include "fields/observable_description.hpp"
#include "fields_test_support.hpp"

namespace dva::fields {
namespace {

// "agent|plain <protocol> <field printed by the entry's parser>" or the error.
std::string described(const SimulatorRegistry& r, const Result<AggregationField, ChainedError>& f) {
  if (!f.ok()) return f.error().message();
  const auto entry = r.get_protocol(f->protocol.as_str()).value().second;
  const FieldParser& parser = f->agent ? *entry->agent : *entry->protocol;
  return std::string(f->agent ? "agent " : "plain ") + std::string(f->protocol.as_str()) + " " +
         parser.field_to_string(f->field).value();
}

TEST(AggregationRules, SidesAreReadByTheEntrysPlainOrAgentParser) {
  const SimulatorRegistry r = SimulatorRegistry::with_defaults();
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"*.all.total_fees", "agent all total_fees"},
      {"*.all.total_holding", "agent all total_holding"},
      {"nowhere.x", "Unknown protocol nowhere"},
      {"*.nowhere.x", "Unknown protocol nowhere"},
      {"a.b.c", "a.b.c is not a valid aggregation field: should be (*.)?<protocol>.<metric>(:{<options>})?"},
      {"all", "all is not a valid aggregation field: should be (*.)?<protocol>.<metric>(:{<options>})?"},
  };
  for (const Case& c : cases) EXPECT_EQ(described(r, parse_aggregation_field(c.text, r)), c.expected) << c.text;
  EXPECT_FALSE(parse_aggregation_field("*.all.", r).ok());
}

TEST(AggregationRules, AMappingReadsItsSourceThenItsTarget) {
  const SimulatorRegistry r = SimulatorRegistry::with_defaults();
  auto m = parse_aggregation_mapping("*.all.net_position -> *.all.total_holding", r);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(described(r, m->first), "agent all net_position");
  EXPECT_EQ(described(r, m->second), "agent all total_holding");
  EXPECT_EQ(parse_aggregation_mapping("a.b.c -> nowhere.x", r).error().message().substr(0, 38),
            "a.b.c is not a valid aggregation field");
}

}  // namespace
}  // namespace dva::fields
