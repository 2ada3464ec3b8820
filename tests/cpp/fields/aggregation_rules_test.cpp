// Aggregation rules read through the registry: which parser reads each side,
// the shapes refused, and a mapping read source first.
#include <gtest/gtest.h>

#include "fields/observable_description.hpp"
#include "fields_test_support.hpp"

namespace dva::fields {
namespace aggregation_rules_test {

// "agent|plain <protocol> <field printed by the entry's parser>" or the error.
std::string described(const SimulatorRegistry& r, const Result<AggregationField, ChainedError>& f) {
  // A failed parse is answered here with its message, so the lines below may read the field
  // freely.
  if (!f.ok()) return f.error().message();
  // The lookup is unwrapped unchecked, because an unknown protocol has already been refused by the
  // parse.
  const auto entry = r.get_protocol(f->protocol.as_str()).value().second;
  // One entry holds both parsers, and the flag set while parsing picks the one that has to print
  // the field.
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
  // A leading "*." chooses the agent parser and is not part of the protocol name. That is why
  // "a.b.c" has a part too many and "all" lacks its metric. An unknown protocol is reported before
  // its metric is looked at.
  const Case cases[] = {
      {"*.all.total_fees", "agent all total_fees"},
      {"*.all.total_holding", "agent all total_holding"},
      {"nowhere.x", "Unknown protocol nowhere"},
      {"*.nowhere.x", "Unknown protocol nowhere"},
      {"a.b.c", "a.b.c is not a valid aggregation field: should be (*.)?<protocol>.<metric>(:{<options>})?"},
      {"all", "all is not a valid aggregation field: should be (*.)?<protocol>.<metric>(:{<options>})?"},
  };
  for (const Case& c : cases) EXPECT_EQ(described(r, parse_aggregation_field(c.text, r)), c.expected) << c.text;
  // The empty metric after the last dot has to be refused and not taken as the protocol alone.
  EXPECT_FALSE(parse_aggregation_field("*.all.", r).ok());
}

TEST(AggregationRules, AMappingReadsItsSourceThenItsTarget) {
  const SimulatorRegistry r = SimulatorRegistry::with_defaults();
  auto m = parse_aggregation_mapping("*.all.net_position -> *.all.total_holding", r);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(described(r, m->first), "agent all net_position");
  EXPECT_EQ(described(r, m->second), "agent all total_holding");
  // Both sides are bad here, and the error of the left one is the answer. The first 38 characters
  // are exactly the text compared.
  EXPECT_EQ(parse_aggregation_mapping("a.b.c -> nowhere.x", r).error().message().substr(0, 38),
            "a.b.c is not a valid aggregation field");
}

// A description of texts resolved in list order: ids, then targets, then
// outputs; the first failure is the answer.
TEST(AggregationRules, ADescriptionOfTextsResolvesInOrderUntilTheFirstFailure) {
  const SimulatorRegistry r = SimulatorRegistry::with_defaults();
  const std::string shape = "(*.)?<protocol>.<metric>(:{<options>})?";
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    List ids, targets, outputs;
    std::string expected;  // the error, or "ok"
  };
  // Two failures look alike but come from different steps: "all..x" does not parse as a name at
  // all and gets a comma before "should be", while "a.b.c" parses but has the wrong shape and gets
  // a colon. The row with a bad id and a bad target has to report the id.
  const Case cases[] = {
      {"three empty lists", {}, {}, {}, "ok"},
      {"address and identifier", {"0x" + std::string(40, 'a'), "all"}, {"*.all.total_fees"},
       {"*.all.net_position -> *.all.total_holding"}, "ok"},
      {"bad id before a bad target", {"9x"}, {"a.b.c"}, {}, "does not match pattern"},
      {"target that does not parse", {"all"}, {"all..x"}, {},
       "all..x is not a valid aggregation field, should be " + shape},
      {"target of the wrong shape", {"all"}, {"a.b.c"}, {}, "a.b.c is not a valid aggregation field: should be " + shape},
      {"target of an unknown protocol", {"all"}, {"nowhere.x"}, {}, "Unknown protocol nowhere"},
      {"output without an arrow", {"all"}, {}, {"*.all.net_position"},
       "*.all.net_position is not a valid aggregation field mapping, should be " + shape + " -> " + shape},
  };
  for (const Case& c : cases) {
    auto d = resolve_observable_description(c.ids, c.targets, c.outputs, r);
    // "ok" is a marker and not a message. Such a row checks that no text was dropped from the
    // three lists, then skips the error checks, since there is no error to read.
    if (std::string(c.expected) == "ok") {
      ASSERT_TRUE(d.ok()) << c.name << ": " << d.error().message();
      EXPECT_EQ(d->protocol_ids.size(), c.ids.size());
      EXPECT_EQ(d->aggregation_targets.size(), c.targets.size());
      EXPECT_EQ(d->aggregation_outputs.size(), c.outputs.size());
      continue;
    }
    ASSERT_FALSE(d.ok()) << c.name;
    // Searched for anywhere in the message, because the row for the bad id gives just a piece from
    // its middle.
    EXPECT_NE(d.error().message().find(c.expected), std::string::npos) << c.name << ": " << d.error().message();
  }
  auto both = resolve_observable_description(List{"0x" + std::string(40, 'A'), "all"}, List{"*.all.total_fees"},
                                             List{"*.all.net_position -> *.all.total_holding"}, r);
  ASSERT_TRUE(both.ok());
  // The list may mix both kinds: 0x with 40 hex digits is read as an address, upper case included,
  // and "all" as an identifier.
  EXPECT_TRUE(both->protocol_ids[0].is_address());
  EXPECT_TRUE(both->protocol_ids[1].is_identifier());
  EXPECT_TRUE(both->aggregation_targets[0].field.agent);
  EXPECT_EQ(described(r, both->aggregation_outputs[0].from), "agent all net_position");
  EXPECT_EQ(described(r, both->aggregation_outputs[0].to), "agent all total_holding");
}

}  // namespace aggregation_rules_test
}  // namespace dva::fields
