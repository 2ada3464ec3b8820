// Dynamically typed states and their records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/fault.hpp"
#include "revertible/revertible.hpp"
#include "test_support.hpp"

namespace dyn_test {

using namespace dva::rev;
using dva::test_support::expect_stop;

// Checks that a state reached only through its DynRevertible base can be changed, logged and
// undone. Two concrete states sit in one map as base pointers; a change made through a downcast
// handle travels as an AnyChange inside the map's own record, and revert_dyn turns it back into
// the concrete record type. Further tests cover a record of the wrong type, and how AnyChange
// moves, hands over and destroys what it holds.
struct Counter;
struct CounterChange;
struct Counter : DynRevertible {
  using Change = CounterChange;
  std::uint64_t count = 0;
  HashMap<std::int32_t, std::uint64_t> ticks;
  void revert_dyn(AnyChange change) override { revert_dyn_as(*this, std::move(change)); }
};
struct CounterChange : RecordChange<Counter, Prev<&Counter::count>, Nested<&Counter::ticks>> {
  using RecordChange::RecordChange;
  // The tests compare this text literally, both as the held record's type name and inside the stop
  // message for a mismatched record.
  static constexpr std::string_view type_name = "test::counter::CounterChange";
};

struct Empty;
struct EmptyChange {};
struct Empty : DynRevertible {
  using Change = EmptyChange;
  void revert(EmptyChange&&) {}
  void revert_dyn(AnyChange change) override { revert_dyn_as(*this, std::move(change)); }
};

using States = HashMap<std::string, std::unique_ptr<DynRevertible>>;

States make_states() {
  States s;
  // Placed without a record, so reverting a log leaves both entries in the map.
  s.insert_unrecorded("pool", std::make_unique<Counter>());
  s.insert_unrecorded("empty", std::make_unique<Empty>());
  return s;
}

// The key must be present, since the lookup is dereferenced unchecked; a state of another type
// makes the reference cast throw.
const Counter& pool_of(const States& s) { return dynamic_cast<const Counter&>(**s.get("pool")); }

TEST(DynRevertible, ChangesOfAConcreteStateTravelAsAnyChangeAndRevert) {
  States states = make_states();
  ChangeLog<States::Change> log;
  RevertibleRef<States> ref(states, log.recorder());
  auto pool = downcast<Counter>(*ref.get_mut("pool"));
  ASSERT_TRUE(pool.has_value());
  pool->set<&Counter::count>(5);
  pool->member<&Counter::ticks>().insert(-60, 1);
  // A downcast to the wrong type yields no handle and adds no record: the log still holds just the
  // two changes to the pool.
  EXPECT_FALSE(downcast<Counter>(*ref.get_mut("empty")).has_value());

  ASSERT_EQ(log.size(), 2u);
  const auto& update = std::get<0>(log.records()[0].v);
  EXPECT_EQ(update.key, "pool");
  EXPECT_TRUE(update.change.holds<CounterChange>());
  EXPECT_EQ(update.change.type_name(), "test::counter::CounterChange");

  // Takes the tick at -60 out again, then puts count back from 5 to 0.
  std::move(log).revert(states);
  EXPECT_EQ(pool_of(states).count, 0u);
  EXPECT_TRUE(pool_of(states).ticks.empty());
}

TEST(DynRevertible, RecordOfAnotherTypeStopsNamingTheExpectedType) {
  Counter counter;
  expect_stop([&] { counter.revert_dyn(AnyChange::make(EmptyChange{})); },
              "failed to revert, expected change of type test::counter::CounterChange, this should be "
              "unreachable, there is a big problem somewhere");
  // The third argument is put in front of the same message.
  expect_stop(
      [&] { revert_dyn_as(counter, AnyChange::make(EmptyChange{}), "internal error: entered unreachable code: "); },
      "internal error: entered unreachable code: failed to revert, expected change of type "
      "test::counter::CounterChange, this should be unreachable, there is a big problem somewhere");
  Empty empty;
  EXPECT_NO_THROW(empty.revert_dyn(AnyChange::make(EmptyChange{})));
}

TEST(AnyChange, HoldsSmallRecordsInlineAndLargeOnesBoxed) {
  struct Big {
    std::array<std::uint64_t, 32> words{};
  };
  auto small = AnyChange::make(std::string("previous"));
  auto big = AnyChange::make(Big{{1, 2, 3}});
  AnyChange moved = std::move(small);
  EXPECT_FALSE(small.has_value());  // NOLINT: checking the moved-from state on purpose
  ASSERT_TRUE(moved.holds<std::string>());
  EXPECT_EQ(*moved.get_if<std::string>(), "previous");
  EXPECT_EQ(moved.get_if<Big>(), nullptr);
  AnyChange big2 = std::move(big);
  // Taking the value out empties the holder, as the next check shows.
  EXPECT_EQ(std::move(big2).take<Big>().words[2], 3u);
  EXPECT_FALSE(big2.has_value());  // NOLINT
  EXPECT_NE(change_type_id<std::string>(), change_type_id<Big>());
}

TEST(AnyChange, DestroysWhatItOwns) {
  auto shared = std::make_shared<int>(1);
  {
    auto inline_held = AnyChange::make(shared);
    // Only the first of the 20 pointers shares the int, the others are null, so the count is 3:
    // the local, the inline copy and this one.
    auto boxed = AnyChange::make(std::array<std::shared_ptr<int>, 20>{shared});
    EXPECT_EQ(shared.use_count(), 3);
  }
  EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace dyn_test
