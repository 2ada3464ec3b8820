// The record of a full observation from the observables' maps, block after
// block: publishers that keep their keys hand out maps sharing one schema,
// so the record's layout is worked out once and then only followed, and a
// sum whose inputs repeat the block before's is taken again. Every block's
// record is checked against its values written out, and the layout against
// changes of keys and of aggregations between blocks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "simulator/record_assembly.hpp"
#include "simulator_test_support.hpp"

namespace dva::simulator {
namespace record_assembly_test {

using engine::ObservationMap;
using engine::ObservationValue;
using testing::dec;
using testing::field;
using testing::sealed_knowing;

const microlang::SealedParameters& params() {
  static const microlang::SealedParameters p =
      sealed_knowing({"p.a", "p.b", "p.c", "p.d", "p.total", "p.twice"});
  return p;
}
SimulationField f(std::string_view name) { return field(params(), name); }

// A publisher that keeps its keys: every map it hands out shares one schema.
class Publisher {
 public:
  explicit Publisher(const std::vector<std::string>& names) {
    for (const auto& n : names) kept_.insert_unrecorded(f(n), std::nullopt);
  }
  ObservationMap publish(const std::vector<const char*>& values) const {
    ObservationMap out = kept_;
    for (std::size_t i = 0; i < values.size(); ++i) out.value_at_unrecorded(i) = dec(values[i]);
    return out;
  }

 private:
  ObservationMap kept_;
};

// "p.a=1 p.b=NaN ...", in the record's order, or the error's text.
std::string assembled(const Aggregations& aggregations, std::vector<ObservationMap> maps,
                      std::shared_ptr<const ObservationMap::Schema>* schema = nullptr) {
  RecordAssembly record(aggregations);
  const auto name = [](const SimulationField& k) { return params().metric_to_str(k); };
  for (auto& m : maps) {
    auto merged = record.merge(std::move(m), name);
    if (!merged.ok()) return merged.error().message();
  }
  auto out = record.finish(name);
  if (!out.ok()) return out.error().message();
  if (schema != nullptr) *schema = out.value().schema();
  std::string text;
  for (const auto& e : out.value()) {
    if (!text.empty()) text += ' ';
    text += params().metric_to_str(e.key).value() + "=" + (e.value ? e.value->to_string() : "NaN");
  }
  return text;
}

Aggregations sums(std::vector<std::pair<std::string, std::vector<std::string>>> rules) {
  Aggregations out;
  for (const auto& [output, inputs] : rules) {
    std::vector<SimulationField> fields;
    for (const auto& i : inputs) fields.push_back(f(i));
    out.insert_unrecorded(f(output), fields);
  }
  return out;
}

TEST(RecordAssembly, ARecordOfKeptKeysFollowsEveryBlocksValues) {
  const Publisher p({"p.a", "p.b"});
  const Publisher q({"p.b", "p.c"});
  const Aggregations total = sums({{"p.total", {"p.a", "p.c"}}});
  struct Block {
    std::vector<const char*> p, q;
    std::string expected;
  };
  // The metric as the user writes it, not its key's parts.
  const std::string twice = "metric p.b is defined twice with values ";
  const std::string named = "";
  const Block blocks[] = {
      {{"1", "2"}, {"2", "3"}, "p.a=1 p.b=2 p.c=3 p.total=4"},
      {{"5", "2"}, {"2.0", "NaN"}, "p.a=5 p.b=2 p.c=NaN p.total=NaN"},  // equal decimals; a NaN input
      {{"5", "2"}, {"3", "1"}, twice + "2 and 3" + named},
      {{"5", "NaN"}, {"NaN", "1"}, twice + "NaN and NaN" + named},
      {{"5", "nan"}, {"nan", "1"}, twice + "NaN and NaN" + named},  // a decimal NaN equals nothing either
      {{"0.5", "-2"}, {"-2", "0.25"}, "p.a=0.5 p.b=-2 p.c=0.25 p.total=0.75"},
      {{"0.5", "-2"}, {"-2", "0.25"}, "p.a=0.5 p.b=-2 p.c=0.25 p.total=0.75"},      // the same inputs
      {{"0.5", "-2"}, {"-2", "0.250"}, "p.a=0.5 p.b=-2 p.c=0.250 p.total=0.750"},   // equal, not the same
      {{"0.5", "-2"}, {"-2", "NaN"}, "p.a=0.5 p.b=-2 p.c=NaN p.total=NaN"},
      {{"0.5", "-2"}, {"-2", "NaN"}, "p.a=0.5 p.b=-2 p.c=NaN p.total=NaN"},
      {{"0.5", "-2"}, {"-2", "1"}, "p.a=0.5 p.b=-2 p.c=1 p.total=1.5"},
  };
  std::shared_ptr<const ObservationMap::Schema> first;
  for (const Block& b : blocks) {
    std::shared_ptr<const ObservationMap::Schema> schema;
    EXPECT_EQ(assembled(total, {p.publish(b.p), q.publish(b.q)}, &schema), b.expected);
    if (schema == nullptr) continue;
    if (first == nullptr) first = schema;
    EXPECT_EQ(schema, first) << "the records of one layout share their keys";
  }
}

// A sum adds its inputs to 0, and 0 + x is x itself but for a zero (a
// negative zero comes out positive) and a NaN. Each first input, alone and
// before a second one, must give the very decimal that adding up from 0
// gives (compared to the bit), and the text Python's decimal gives (to 29
// digits for the largest mantissa).
TEST(RecordAssembly, ASumIsItsInputsAddedToZero) {
  const Publisher p({"p.a", "p.b"});
  const Aggregations alone = sums({{"p.total", {"p.a"}}});
  const Aggregations both = sums({{"p.total", {"p.a", "p.b"}}});
  struct Case {
    const char* first;
    const char* alone;  // the sum of the first input alone
    const char* both;   // with 0.25 after it
  };
  const Case cases[] = {
      {"1.50", "1.50", "1.75"},
      {"-2.5", "-2.5", "-2.25"},
      {"-0", "0", "0.25"},
      {"-0.000", "0.000", "0.250"},
      {"0.000", "0.000", "0.250"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001", "0.2500000000000000000000000001"},
      {"-79228162514264337593543950335", "-79228162514264337593543950335", "-79228162514264337593543950335"},
      {"nan", "NaN", "NaN"},
      {"NaN", "NaN", "NaN"},
  };
  const auto name = [](const SimulationField& k) { return params().metric_to_str(k); };
  for (const Case& c : cases) {
    for (const auto& [aggregations, expected] : {std::pair{&alone, c.alone}, std::pair{&both, c.both}}) {
      RecordAssembly record(*aggregations);
      ASSERT_TRUE(record.merge(p.publish({c.first, "0.25"}), name).ok());
      auto out = record.finish(name);
      ASSERT_TRUE(out.ok()) << c.first;
      const ObservationValue* total = out.value().get(f("p.total"));
      ASSERT_NE(total, nullptr);
      ObservationValue added = Decimal::from_i64(0);
      add_to_sum(added, dec(c.first));
      if (aggregations == &both) add_to_sum(added, dec("0.25"));
      EXPECT_EQ(total->has_value(), added.has_value()) << c.first;
      if (*total && added) {
        EXPECT_TRUE((*total)->identical(*added)) << c.first << ": " << (*total)->to_string();
      }
      EXPECT_EQ(*total ? (*total)->to_string() : "NaN", expected) << c.first;
    }
  }
}

TEST(RecordAssembly, AChangeOfKeysOrOfAggregationsBetweenBlocksIsFollowed) {
  const Publisher ab({"p.a", "p.b"});
  const Publisher ba({"p.b", "p.a"});
  const Publisher c({"p.c"});
  const Publisher cd({"p.c", "p.d"});
  const Aggregations none;
  const Aggregations total = sums({{"p.total", {"p.a", "p.b"}}});
  // A sum of a sum reads the value put before it; a sum of a published key
  // takes its place.
  const Aggregations chained = sums({{"p.total", {"p.a", "p.b"}}, {"p.twice", {"p.total", "p.total"}}, {"p.a", {"p.b"}}});
  const Aggregations missing = sums({{"p.total", {"p.a"}}, {"p.twice", {"p.total", "p.d"}}});
  struct Block {
    const char* name;
    const Aggregations& aggregations;
    std::vector<ObservationMap> maps;
    std::string expected;
  };
  const Block blocks[] = {
      {"two maps", total, {ab.publish({"1", "2"}), c.publish({"3"})}, "p.a=1 p.b=2 p.c=3 p.total=3"},
      {"the same again", total, {ab.publish({"1", "2"}), c.publish({"4"})}, "p.a=1 p.b=2 p.c=4 p.total=3"},
      {"keys reordered", total, {ba.publish({"1", "2"}), c.publish({"3"})}, "p.b=1 p.a=2 p.c=3 p.total=3"},
      {"a longer second map", total, {ab.publish({"1", "2"}), cd.publish({"3", "4"})},
       "p.a=1 p.b=2 p.c=3 p.d=4 p.total=3"},
      {"one map fewer", total, {ab.publish({"1", "2"})}, "p.a=1 p.b=2 p.total=3"},
      {"an empty map first", total, {ObservationMap(), ab.publish({"1", "2"})}, "p.a=1 p.b=2 p.total=3"},
      {"no sums", none, {ab.publish({"1", "2"})}, "p.a=1 p.b=2"},
      {"chained sums", chained, {ab.publish({"1", "2"})}, "p.a=2 p.b=2 p.total=3 p.twice=6"},
      {"a missing input", missing, {ab.publish({"1", "2"}), c.publish({"3"})},
       "expected metric p.d which does not exist"},
      {"the input there", missing, {ab.publish({"1", "2"}), cd.publish({"3", "4"})},
       "p.a=1 p.b=2 p.c=3 p.d=4 p.total=1 p.twice=5"},
      {"nothing", none, {}, ""},
  };
  // Twice through, so that every layout also follows a different one.
  for (int round = 0; round < 2; ++round) {
    for (const Block& b : blocks) {
      std::vector<ObservationMap> maps;
      for (const auto& m : b.maps) maps.push_back(m);
      EXPECT_EQ(assembled(b.aggregations, std::move(maps)), b.expected) << b.name << ", round " << round;
    }
  }
}

// A publisher made afresh each block and dropped after it: the next one's
// keys are new, of the same count, and may well be allocated where the last
// one's were. Each record must follow its own block's keys, never a layout
// worked out for keys since freed.
TEST(RecordAssembly, KeysMadeAfreshEachBlockAreFollowedWhereverTheyAreAllocated) {
  const Aggregations none;
  struct Block {
    std::vector<std::string> keys;
    std::vector<const char*> values;
    std::string expected;
  };
  const Block blocks[] = {
      {{"p.a", "p.b"}, {"1", "2"}, "p.a=1 p.b=2"},     {{"p.c", "p.d"}, {"3", "4"}, "p.c=3 p.d=4"},
      {{"p.b", "p.a"}, {"5", "6"}, "p.b=5 p.a=6"},     {{"p.a", "p.b"}, {"7", "8"}, "p.a=7 p.b=8"},
      {{"p.a", "p.b"}, {"9", "10"}, "p.a=9 p.b=10"},   {{"p.d", "p.c"}, {"11", "12"}, "p.d=11 p.c=12"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Block& b : blocks) {
      std::vector<ObservationMap> maps;
      maps.push_back(Publisher(b.keys).publish(b.values));
      EXPECT_EQ(assembled(none, std::move(maps)), b.expected) << b.expected << ", round " << round;
    }
  }
}

// A record stopped after some maps and taken up again: the maps merged whole
// so far, handed out as one map (merged()) and merged first into a new
// record, stand for those maps, whatever the split; a map that failed part-way
// leaves none of its values. The oracle is the record of every map merged
// in turn.
TEST(RecordAssembly, ARecordTakenUpAgainFromItsMapsMergedWholeIsTheRecordOfEveryMap) {
  const Publisher p({"p.a", "p.b"});
  const Publisher q({"p.c", "p.b"});
  const Publisher r({"p.d", "p.a"});
  const Aggregations total = sums({{"p.total", {"p.a", "p.c", "p.d"}}});
  const auto name = [](const SimulationField& k) { return params().metric_to_str(k); };
  const auto maps = [&] {
    return std::vector<ObservationMap>{p.publish({"1", "2"}), q.publish({"3", "2.0"}), r.publish({"NaN", "1"})};
  };
  const std::string unbroken = assembled(total, maps());
  ASSERT_EQ(unbroken, "p.a=1 p.b=2 p.c=3 p.d=NaN p.total=NaN");
  for (std::size_t split = 0; split <= 3; ++split) {
    std::vector<ObservationMap> all = maps();
    RecordAssembly first(total);
    for (std::size_t i = 0; i < split; ++i) ASSERT_TRUE(first.merge(std::move(all[i]), name).ok());
    // The next map fails at its second key, after its first went in.
    if (split == 1) {
      EXPECT_EQ(first.merge(q.publish({"3", "7"}), name).error().message(),
                "metric p.b is defined twice with values 2 and 7");
    }
    std::vector<ObservationMap> again;
    again.push_back(first.merged());
    for (std::size_t i = split; i < all.size(); ++i) again.push_back(std::move(all[i]));
    EXPECT_EQ(assembled(total, std::move(again)), unbroken) << "taken up after " << split << " maps";
  }
}

}  // namespace record_assembly_test
}  // namespace dva::simulator
