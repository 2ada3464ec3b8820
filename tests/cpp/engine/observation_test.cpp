/*
 * Builds observer outputs from single-block records and checks the series they form: one point per
 * block for each field, kept in block order even when records arrive late.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/observation.hpp"

namespace dva::engine {
namespace observation_test {

using Outputs = BasicObserverOutputs<std::string>;
using Record = BasicSingleStepObservables<std::string>;

Record record(std::uint64_t block, std::initializer_list<std::pair<std::string, ObservationValue>> values) {
  Record r;
  r.block = block;
  for (const auto& [f, v] : values) r.observables.insert_unrecorded(f, v);
  return r;
}

ObservationValue dec(std::int64_t v) { return Decimal::from_i64(v); }

std::vector<std::uint64_t> blocks(const Outputs& o, const std::string& field) {
  std::vector<std::uint64_t> out;
  // Dereferences the lookup unchecked, so the field must already have a series.
  for (const auto& p : *o.series.get(field)) out.push_back(p.block);
  return out;
}

TEST(ObserverOutputs, OneRecordGivesOnePointPerField) {
  const Outputs o = Outputs::from_record(record(7, {{"a", dec(1)}, {"b", std::nullopt}}));
  ASSERT_EQ(o.series.size(), 2u);
  EXPECT_EQ(*o.series.get("a"), (std::vector<SeriesPoint>{{7, dec(1)}}));
  // An absent value still makes a point, so the series shows that the block was observed.
  EXPECT_EQ(*o.series.get("b"), (std::vector<SeriesPoint>{{7, std::nullopt}}));
}

TEST(ObserverOutputs, PointsStayInBlockOrderWithOnePerBlock) {
  Outputs o;
  merge_block_outputs(o, record(10, {{"a", dec(1)}}));
  merge_block_outputs(o, record(30, {{"a", dec(3)}}));
  merge_block_outputs(o, record(20, {{"a", dec(2)}}));  // earlier than the last: inserted
  merge_block_outputs(o, record(30, {{"a", dec(4)}}));  // same block: replaced
  EXPECT_EQ(blocks(o, "a"), (std::vector<std::uint64_t>{10, 20, 30}));
  // The second record for block 30 replaced the value 3, and the late block 20 did not become the
  // latest.
  EXPECT_EQ(o.latest("a"), dec(4));
}

TEST(ObserverOutputs, LatestIsNoneWithoutSeriesOrWithAnAbsentLastValue) {
  Outputs o;
  EXPECT_EQ(o.latest("a"), std::nullopt);
  merge_block_outputs(o, record(1, {{"a", dec(5)}}));
  merge_block_outputs(o, record(2, {{"a", std::nullopt}}));
  // The last point decides: the 5 from block 1 is not used to fill in for the absent value at
  // block 2.
  EXPECT_EQ(o.latest("a"), std::nullopt);
  EXPECT_EQ(o.latest("missing"), std::nullopt);
}

}  // namespace observation_test
}  // namespace dva::engine
