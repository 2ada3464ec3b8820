// The run loop's step over fakes: which blocks are visited, what the
// generators see, the order in which requests execute, failing generators,
// values published twice and sums of fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "simulator_test_support.hpp"

namespace dva::simulator {
namespace run_loop_test {

using namespace testing;

std::vector<std::uint64_t> blocks_of(const std::vector<SingleStepObservables>& records) {
  std::vector<std::uint64_t> out;
  for (const auto& r : records) out.push_back(r.block);
  return out;
}

// The blocks at which the generator took its turn, from the log it keeps itself. A block visited
// only because the generator wished for it gives no record, so it shows up here and not in
// blocks_of().
std::vector<std::uint64_t> visited(const ScriptedGenerator& g) {
  std::vector<std::uint64_t> out;
  for (const auto& s : *g.seen) out.push_back(s.block);
  return out;
}

TEST(RunLoop, VisitsOnlyBlocksWhereSomethingIsDue) {
  Simulator sim = simulator_over(100, 130, sealed_knowing({}));
  sim.observe_all_interval = 10;
  auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
  // At 100 the wish for 105 comes before the next observation at 110, so 105 is visited but gives
  // no record. From then on the generator wishes for nothing, and the interval alone leads to 110,
  // 120 and 130.
  g.script = [](std::uint64_t b) { return Turn{{}, b == 100 ? std::optional<std::uint64_t>(105) : std::nullopt}; };

  const auto records = run_to_end(sim);
  EXPECT_EQ(blocks_of(records), (std::vector<std::uint64_t>{100, 110, 120, 130}));
  EXPECT_EQ(visited(g), (std::vector<std::uint64_t>{100, 105, 110, 120, 130}));
  // An ended run stands one past its stop block, which is how a further call can tell that nothing
  // is left to do.
  EXPECT_EQ(sim.current_block, 131u);
  EXPECT_FALSE(simulation_run_loop(sim).value().has_value()) << "an ended run stays ended";
}

TEST(RunLoop, WithoutIntervalOrWishesTheCurrentBlockRunsOnceAndTheRunEnds) {
  Simulator sim = simulator_over(7, 50, sealed_knowing({}));
  auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
  auto r = simulation_run_loop(sim);
  ASSERT_TRUE(r.ok());
  // An empty optional inside an ok result means that the run has ended, not that it failed. Block
  // 7 was processed, as the generator's log shows, but with no interval there was no observation
  // to hand out.
  EXPECT_FALSE(r.value().has_value());
  EXPECT_EQ(visited(g), std::vector<std::uint64_t>{7});
  EXPECT_EQ(sim.current_block, 51u);
}

TEST(RunLoop, NextBlocksAtOrBeforeTheCurrentOneMoveToTheNextBlock) {
  // A generator asking for its own block, and one asking for block 0.
  for (bool ask_zero : {false, true}) {
    Simulator sim = simulator_over(0, 3, sealed_knowing({}));
    auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
    // Neither wish lies after the current block. Asked at 2, the generator answers 2 or 0, and
    // both must become 3; taken literally, the run would stay on its block or go back to the start
    // and never reach the stop block.
    g.script = [ask_zero](std::uint64_t b) { return Turn{{}, ask_zero ? 0 : b}; };
    run_to_end(sim);
    EXPECT_EQ(visited(g), (std::vector<std::uint64_t>{0, 1, 2, 3})) << ask_zero;
  }
}

TEST(RunLoop, AStopBlockAtTheLargestNumberIsProcessedOnceAndEndsTheRun) {
  // One past this number is not representable: it would wrap to 0. The end of the run therefore
  // cannot be told here by the current block standing at the stop block plus one, as it is in the
  // tests above.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  Simulator sim = simulator_over(kMax - 1, kMax, sealed_knowing({}));
  auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
  g.script = [](std::uint64_t b) { return Turn{{}, b}; };
  // The generator keeps asking for its own block, so at kMax the wish cannot be moved forward any
  // more. The later calls check that kMax is not processed again; the log compared below would
  // show it twice.
  for (int call = 0; call < 3; ++call) {
    auto r = simulation_run_loop(sim);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value().has_value());
  }
  EXPECT_EQ(visited(g), (std::vector<std::uint64_t>{kMax - 1, kMax}));

  // Without a stop block the largest number is the end and is not processed.
  Simulator open = simulator_over(kMax - 1, std::nullopt, sealed_knowing({}));
  // The wish at kMax - 1 is for kMax itself. With no stop block given that number only marks the
  // end, so the log holds kMax - 1 alone, where the run above, which names kMax as its stop, also
  // visits it.
  auto& h = add_generator(open, std::make_unique<ScriptedGenerator>("h"));
  h.script = [](std::uint64_t b) { return Turn{{}, b + 1}; };
  EXPECT_FALSE(simulation_run_loop(open).value().has_value());
  EXPECT_EQ(visited(h), std::vector<std::uint64_t>{kMax - 1});
}

TEST(RunLoop, GeneratorsSeeTheRequiredFieldsAsTheyStoodAtThePreviousBlock) {
  const auto params = sealed_knowing({"p.a"});
  Simulator sim = simulator_over(0, 2, params);
  sim.observe_all_interval = 1;
  auto& p = add_protocol(sim, std::make_unique<ValuesProtocol>("p"));
  const SimulationField a = field(params, "p.a");
  p.block_valued = {a};
  // The protocol publishes the field, but a field that a generator requires is looked up through
  // this mapping from the field's prefix to its source.
  map_source(sim, "p", ObservableSource::protocol(key("p")));
  auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
  g.consumer = true;
  g.required = {a};

  const auto records = run_to_end(sim);
  ASSERT_EQ(blocks_of(records), (std::vector<std::uint64_t>{0, 1, 2}));
  // The record of a block holds the value at that very block, unlike what the generator is shown
  // in the same step.
  for (const auto& r : records) {
    EXPECT_EQ(r.time, sim.time.timestamp_at_block(r.block));
    EXPECT_EQ(*r.observables.get(a), Decimal::from_i64(static_cast<std::int64_t>(r.block)));
  }
  // The protocol's value is the block's own number, so each value seen tells the block at which it
  // was read. At block 2 the generator sees 1 while the record of block 2 holds 2; block 0 has no
  // block before it and sees its own value.
  ASSERT_EQ(g.seen->size(), 3u);
  const std::uint64_t expected_seen[] = {0, 0, 1};  // block 0 sees block 0
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* points = (*g.seen)[i].observations.series.get(a);
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->size(), 1u);
    EXPECT_EQ((*points)[0].block, expected_seen[i]);
    EXPECT_EQ((*points)[0].value, Decimal::from_i64(static_cast<std::int64_t>(expected_seen[i])));
  }
}

using Orders = std::vector<std::pair<std::int64_t, double>>;  // (label, order), in output order

// The labels in the order they ran when generator "b" (added first) and
// generator "a" each make their list of requests in one block.
std::vector<std::int64_t> executed_orders(const Orders& b, const Orders& a) {
  Simulator sim = simulator_over(0, 0, sealed_knowing({}));
  // "b" is added before "a", so the order of adding and the order of identifiers disagree, and a
  // tie shows which of the two decides.
  for (auto [name, list] : {std::pair{"b", b}, std::pair{"a", a}}) {
    auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>(name));
    // The list is captured by value because the script runs in run_to_end(), after the loop
    // variable it came from is gone.
    g.script = [list](std::uint64_t) {
      Turn t;
      for (auto [label, order] : list) t.requests.push_back(ledger_request(label, order));
      return t;
    };
  }
  run_to_end(sim);
  return executed(sim);
}

TEST(RunLoop, RequestsRunByOrderKeyThenPositionThenGeneratorIdentifier) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, double>> b;  // (label, order), in output order
    std::vector<std::pair<std::int64_t, double>> a;
    std::vector<std::int64_t> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // In the case of the two zeros, label 3 runs first although it stands at position 1, because its
  // key for -0.0 is the lower one. Labels 2 and 1 then tie on key and position, and generator a's
  // 2 goes before b's 1. The key outranks the position, and the position outranks the generator.
  const Case cases[] = {
      {"equal keys: generator a before b", {{1, 1.0}}, {{2, 1.0}}, {2, 1}},
      {"order 2.0 at position 0 after 1.0 at position 5",
       {},
       {{10, 2.0}, {11, 3.0}, {12, 3.0}, {13, 3.0}, {14, 3.0}, {15, 1.0}},
       {15, 10, 11, 12, 13, 14}},
      {"-0.0 before +0.0", {{1, 0.0}}, {{2, 0.0}, {3, -0.0}}, {3, 2, 1}},
      {"NaN after +inf, -NaN before -inf", {{1, nan}, {2, -nan}}, {{3, inf}, {4, -inf}}, {2, 4, 3, 1}},
      // One generator's requests are taken as made when their keys ascend.
      {"one generator, keys ascending", {}, {{1, 0.0}, {2, 0.0}, {3, 1.0}}, {1, 2, 3}},
      {"one generator, keys out of order", {}, {{1, 2.0}, {2, 1.0}, {3, 2.0}}, {2, 1, 3}},
      {"only the later generator, keys out of order", {{1, 1.0}, {2, -1.0}}, {}, {2, 1}},
      {"one generator, -0.0 after +0.0", {}, {{1, 0.0}, {2, -0.0}}, {2, 1}},
      {"one generator, NaN before 1.0", {}, {{1, nan}, {2, 1.0}}, {2, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(executed_orders(c.b, c.a), c.expected) << c.name;
  }
}

// Generators take their turns in identifier order, those of one identifier
// in the order they were added: a few, as a simulator usually has, and more.
// Each makes one request of the same order key, labelled by its place.
TEST(RunLoop, GeneratorsTakeTheirTurnsInIdentifierOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;  // in the order added
    std::vector<std::int64_t> expected;
  };
  // The expected labels are indexes into ids. For {"c", "a", "b"} they are 0, 1 and 2 in that
  // order, and the turns a, b, c give {1, 2, 0}. Where an identifier is met twice, the lower index
  // goes first: {"b", "a", "b", "a"} gives 1 and 3 for a, then 0 and 2 for b.
  const Case cases[] = {
      {"one", {"b"}, {0}},
      {"three", {"c", "a", "b"}, {1, 2, 0}},
      {"identifiers met twice", {"b", "a", "b", "a"}, {1, 3, 0, 2}},
      {"prefixes", {"ab", "a", "b", "aa"}, {1, 3, 0, 2}},
      {"eight, descending", {"h", "g", "f", "e", "d", "c", "b", "a"}, {7, 6, 5, 4, 3, 2, 1, 0}},
      {"nine", {"i", "h", "g", "f", "e", "d", "c", "b", "a"}, {8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"ten, some met twice", {"j", "b", "i", "a", "b", "h", "c", "a", "g", "d"}, {3, 7, 1, 4, 6, 9, 8, 5, 2, 0}},
  };
  for (const Case& c : cases) {
    Simulator sim = simulator_over(0, 0, sealed_knowing({}));
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>(c.ids[i]));
      g.script = [label = static_cast<std::int64_t>(i)](std::uint64_t) {
        Turn t;
        // Every request has the same order and stands at position 0 of its generator's list, so
        // nothing but the generators' own order can decide which runs first.
        t.requests.push_back(ledger_request(label, 1.0));
        return t;
      };
    }
    run_to_end(sim);
    EXPECT_EQ(executed(sim), c.expected) << c.name;
  }
}

// Seeded random lists of orders, some of them from one generator alone: the
// requests run as a stable sort by (order key, position, generator "a"
// before "b") puts them.
TEST(RunLoop, RandomRequestOrdersRunAsTheirStableSortPutsThem) {
  // The seed is fixed and the draws use a plain modulo instead of a library distribution, whose
  // results may differ between standard libraries. A failing round can therefore be met again by
  // its number.
  std::mt19937_64 next(0x9e3779b97f4a7c15ull);
  const double orders[] = {-1.0, -0.0, 0.0, 0.5, 1.0, std::numeric_limits<double>::infinity()};
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<std::int64_t, double>> lists[2];  // generator a, generator b
    std::int64_t label = 0;
    for (int g = 0; g < 2; ++g) {
      // Either list may stay empty, so that one generator alone is met often.
      const std::size_t n = next() % 3 == 0 ? 0 : next() % 6;
      for (std::size_t i = 0; i < n; ++i) lists[g].push_back({label++, orders[next() % std::size(orders)]});
    }
    struct Key {
      std::uint64_t key, position;
      int generator;
      std::int64_t label;
    };
    std::vector<Key> keys;
    // The expected order is built with order_key() itself, so this test checks how requests are
    // sorted and merged, not how a double is turned into a key;
    // OrderKeyFollowsTheTotalOrderOfDoubles checks that.
    for (int g = 0; g < 2; ++g) {
      for (std::size_t i = 0; i < lists[g].size(); ++i)
        keys.push_back({order_key(lists[g][i].second), i, g, lists[g][i].first});
    }
    // The comparison leaves the generator out. Generator a's keys were pushed before b's, and a
    // stable sort keeps that order for equal key and position. With std::sort such ties could come
    // out either way.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
      return x.key != y.key ? x.key < y.key : x.position < y.position;
    });
    std::vector<std::int64_t> expected;
    for (const Key& k : keys) expected.push_back(k.label);

    // executed_orders() takes generator b's list first, while lists[0] is a's, hence the swapped
    // indexes.
    EXPECT_EQ(executed_orders(lists[1], lists[0]), expected) << "round " << round;
  }
}

TEST(RunLoop, AFailingGeneratorFailsTheBlockAndTheNextCallGoesOnFromIt) {
  Simulator sim = simulator_over(4, 4, sealed_knowing({}));
  auto& ok = add_generator(sim, std::make_unique<ScriptedGenerator>("a"));
  ok.script = [](std::uint64_t) {
    Turn t;
    t.requests.push_back(ledger_request(1));
    return t;
  };
  auto& bad = add_generator(sim, std::make_unique<ScriptedGenerator>("b"));
  int calls = 0;
  // The counter is captured by reference, so it goes on counting over both calls of the run loop:
  // the first turn fails and the second succeeds.
  bad.script = [&calls](std::uint64_t) { return Turn{{}, std::nullopt, ++calls == 1}; };

  auto r = simulation_run_loop(sim);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Generic errors: [b failed at 4]");
  EXPECT_EQ(sim.current_block, 4u);
  // The request of "a" was already made when "b" failed, yet it must not have run: the block stays
  // at 4 and its requests wait in the pool until the generators have all answered.
  EXPECT_TRUE(executed(sim).empty());
  EXPECT_EQ(sim.mem_pool.tx.size(), 1u) << "the request of \"a\", asked before \"b\", is kept pending";

  // The second call takes up the same block. It runs the pending request of "a" without asking "a"
  // again; a second turn would add a second request with label 1, and the list of executed labels
  // would hold it twice.
  auto again = simulation_run_loop(sim);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(executed(sim), std::vector<std::int64_t>{1});
  // "a" answered once; "b" is asked again.
  EXPECT_EQ(visited(ok), (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(sim.mem_pool.tx.empty());
}

TEST(RunLoop, AFieldPublishedTwiceMustCarryEqualValues) {
  struct Case {
    const char* first;
    const char* second;
    const char* error;  // empty: no error, the first value stays
  };
  // Values are compared as numbers, so 2.50 and 2.5 agree although their texts differ. A NaN
  // agrees with nothing, not even another NaN, whether it is a missing value or a decimal NaN.
  const Case cases[] = {
      {"2.50", "2.5", ""},
      {"2.5", "3", "with values 2.5 and 3"},
      {"NaN", "NaN", "with values NaN and NaN"},
      {"1", "NaN", "with values 1 and NaN"},
      {"nan", "nan", "with values NaN and NaN"},  // decimal NaNs, as a Python float("nan") arrives
      {"nan", "NaN", "with values NaN and NaN"},
      {"1", "nan", "with values 1 and NaN"},
  };
  const auto params = sealed_knowing({"p.x"});
  const SimulationField x = field(params, "p.x");
  for (const Case& c : cases) {
    Simulator sim = simulator_over(0, 0, params);
    sim.observe_all_interval = 1;
    // With this set the protocols' values are gathered without a mapped source or a generator that
    // requires them, which is why this test has neither.
    sim.collect_all_observables = true;
    add_protocol(sim, std::make_unique<ValuesProtocol>("p")).values = {{x, dec(c.first)}};
    add_protocol(sim, std::make_unique<ValuesProtocol>("q")).values = {{x, dec(c.second)}};
    auto r = simulation_run_loop(sim);
    if (*c.error == 0) {
      ASSERT_TRUE(r.ok()) << c.first;
      // The text is compared, not the number, because only the text tells 2.50 from the equal 2.5
      // and so shows that the first value was kept.
      EXPECT_EQ(r.value()->observables.get(x)->value().to_string(), c.first);
    } else {
      ASSERT_FALSE(r.ok()) << c.first;
      EXPECT_EQ(r.error().message(), std::string("metric p.x is defined twice ") + c.error);
      EXPECT_EQ(sim.current_block, 0u);
    }
  }
}

TEST(RunLoop, AggregationsSumTheirInputsAndFailOnAMissingOne) {
  const auto params = sealed_knowing({"p.a", "p.b", "p.c", "p.total"});
  const SimulationField a = field(params, "p.a"), b = field(params, "p.b"), c = field(params, "p.c"),
                        total = field(params, "p.total");
  struct Case {
    const char* name;
    bool collect_all;
    std::vector<SimulationField> inputs;
    const char* b_value;
    const char* expected;  // the sum's text, "NaN", or the error
  };
  const Case cases[] = {
      {"sum", true, {a, b}, "2.25", "3.75"},
      {"sum of required fields", false, {a, b}, "2.25", "3.75"},
      {"NaN input", true, {a, b}, "NaN", "NaN"},
      {"missing input", true, {a, c}, "1", "expected metric p.c which does not exist"},
  };
  for (const Case& k : cases) {
    Simulator sim = simulator_over(0, 0, params);
    sim.observe_all_interval = 1;
    // Both ways of gathering must give the same sum. When it is off, only the fields needed are
    // read: the generator below requires the total alone, and its inputs have to be found from the
    // aggregation.
    sim.collect_all_observables = k.collect_all;
    add_protocol(sim, std::make_unique<ValuesProtocol>("p")).values = {{a, dec("1.5")}, {b, dec(k.b_value)}};
    map_source(sim, "p", ObservableSource::protocol(key("p")));
    sim.aggregations.insert_unrecorded(total, k.inputs);
    auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
    g.consumer = true;
    g.required = {total};
    auto r = simulation_run_loop(sim);
    // An expected text that starts with this word is an error message, so the loop takes the
    // failing branch for it and skips the checks of the sum.
    if (std::string_view(k.expected).starts_with("expected")) {
      ASSERT_FALSE(r.ok()) << k.name;
      EXPECT_EQ(r.error().message(), k.expected);
      continue;
    }
    ASSERT_TRUE(r.ok()) << k.name << ": " << r.error().message();
    // Two kinds of absence are told apart here: a null pointer means the record lacks the field,
    // while an empty value behind the pointer is a NaN sum.
    const auto* sum = r.value()->observables.get(total);
    ASSERT_NE(sum, nullptr) << k.name;
    EXPECT_EQ(sum->has_value() ? (*sum)->to_string() : "NaN", k.expected) << k.name;
    // The generator saw the sum too, before the block's transactions.
    EXPECT_NE((*g.seen)[0].observations.series.get(total), nullptr) << k.name;
  }
}

// A block asks for a few of many sums or for more fields than there are
// sums: either way the required sums come in the order of the aggregations,
// not of the request, and a sum of a sum reads the value put before it.
TEST(RunLoop, RequiredSumsComeInTheAggregationsOrder) {
  const auto params = sealed_knowing({"p.a", "p.b", "p.c", "p.s1", "p.s2", "p.s3"});
  const SimulationField a = field(params, "p.a"), b = field(params, "p.b"), c = field(params, "p.c"),
                        s1 = field(params, "p.s1"), s2 = field(params, "p.s2"), s3 = field(params, "p.s3");
  struct Case {
    const char* name;
    std::vector<SimulationField> required;
    std::vector<std::string> expected;  // the sums of the record, in its order
  };
  const Case cases[] = {
      {"fewer fields than sums", {s3, s1}, {"s1=3", "s3=7"}},
      {"a sum of a sum", {s2, s1, a, b}, {"s1=3", "s2=7"}},
      {"more fields than sums", {s3, c, s1, b, a}, {"s1=3", "s3=7"}},
      {"every sum, backwards", {s3, s2, s1}, {"s1=3", "s2=7", "s3=7"}},
  };
  for (const Case& k : cases) {
    Simulator sim = simulator_over(0, 0, params);
    sim.observe_all_interval = 1;
    add_protocol(sim, std::make_unique<ValuesProtocol>("p")).values = {{a, dec("1")}, {b, dec("2")}, {c, dec("4")}};
    map_source(sim, "p", ObservableSource::protocol(key("p")));
    // With a, b and c at 1, 2 and 4, s1 is 3, s2 is 3 + 4 = 7 and s3 is 7. The order of insertion
    // matters, because s2 reads the value of s1 and must come after it, even when the request
    // names s2 first.
    sim.aggregations.insert_unrecorded(s1, {a, b});
    sim.aggregations.insert_unrecorded(s2, {s1, c});
    sim.aggregations.insert_unrecorded(s3, {a, b, c});
    auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
    g.consumer = true;
    g.required = k.required;
    auto r = simulation_run_loop(sim);
    ASSERT_TRUE(r.ok()) << k.name << ": " << r.error().message();
    std::vector<std::string> sums;
    // The record also holds plain fields, which are passed over. The name is kept with the value
    // because s2 and s3 are both 7 and could not be told apart otherwise.
    for (const auto& entry : r.value()->observables) {
      const char* name = entry.key == s1 ? "s1" : entry.key == s2 ? "s2" : entry.key == s3 ? "s3" : nullptr;
      if (name != nullptr) sums.push_back(std::string(name) + "=" + (entry.value ? entry.value->to_string() : "NaN"));
    }
    EXPECT_EQ(sums, k.expected) << k.name;
  }
}

TEST(RunLoop, ASourceThatIsNotAnObservableFailsTheStep) {
  const auto params = sealed_knowing({"p.a"});
  struct Case {
    ObservableSource source;
    const char* message;
  };
  const Case cases[] = {
      {ObservableSource::generator(0), "Generator g is not an observable"},
      {ObservableSource::protocol(key("p")), "Protocol p is not an observable"},
  };
  for (const Case& c : cases) {
    Simulator sim = simulator_over(0, 0, params);
    // The false makes the protocol one that cannot be observed. Mapping a source to it is still
    // accepted; the error comes only when the step reads the field.
    add_protocol(sim, std::make_unique<ValuesProtocol>("p", false));
    map_source(sim, "p", c.source);
    auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
    g.consumer = true;
    g.required = {field(params, "p.a")};
    auto r = simulation_run_loop(sim);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// Remembers the block and the block times of the clock each request runs with.
class ClockTimesProtocol final : public engine::Protocol {
 public:
  struct Run {
    std::uint64_t block;
    std::optional<clock::BlockTimes> times;
  };
  // The log sits behind a shared pointer so that the const execute() can append to it, and so that
  // copies made by clone_box() write to the same log the test reads.
  std::shared_ptr<std::vector<Run>> runs = std::make_shared<std::vector<Run>>();

  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<ClockTimesProtocol>(*this); }
  std::string debug() const override { return "ClockTimesProtocol"; }
  void serialize(serial::Encoder& e) const override { e.string("clocked"); }
  IdentifierOrAddress id() const override { return key("clocked"); }
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<engine::EmptyState>(); }
  // Requests for this protocol are built directly by the test's script, so this path only has to
  // exist for the interface.
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  Result<void, ChainedError> execute(const clock::SimulationClock& clock, engine::SharedStateCtx&,
                                     engine::TxRequest) const override {
    runs->push_back(Run{clock.current_block, clock.times});
    return {};
  }
  std::string_view type_name() const override { return "ClockTimesProtocol"; }
};

TEST(RunLoop, RequestsGetTheTimesOfTheirBlockAndOfTheBlockBefore) {
  // A cached chain from block 100 with a gap from 101 to 105; the run starts
  // before the first row, skips blocks, and comes back between observations.
  const UtcTime t0 = UtcTime::from_unix(1'600'000'000, 500'000'000).value();
  const auto at = [&](std::int64_t seconds) { return t0.plus_seconds(seconds).value(); };
  Simulator sim = simulator_over(98, 112, sealed_knowing({}));
  sim.time.block_provider = clock::VediduzoBlockProvider{
      clock::block_cache_from_rows({{100, t0}, {101, at(13)}, {105, at(20)}, {106, at(47)}}).value()};
  sim.observe_all_interval = 5;  // 98, 103 and 108, which the run leaves and comes back after
  auto& clocked = add_protocol(sim, std::make_unique<ClockTimesProtocol>());
  auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
  // 103 and 108 are left out on purpose of this list: only the observation interval leads there.
  // At 101 the generator wishes for 104, but the observation at 103 comes first, and at 103 it
  // wishes for 104 again.
  const std::vector<std::uint64_t> due = {98, 99, 100, 101, 104, 105, 106, 110, 111};
  g.script = [&](std::uint64_t b) {
    Turn t;
    // Two requests in each block check that the second one gets the same times as the first.
    for (int i = 0; i < 2; ++i) t.requests.push_back(engine::testing::generic_request("clocked", "g", Address{}, "run", 1));
    const auto later = std::upper_bound(due.begin(), due.end(), b);
    if (later != due.end()) t.next_block = *later;
    return t;
  };
  run_to_end(sim);

  std::vector<std::uint64_t> blocks;
  for (const auto& run : *clocked.runs) {
    blocks.push_back(run.block);
    ASSERT_TRUE(run.times.has_value()) << run.block;
    EXPECT_EQ(run.times->block, run.block);
    EXPECT_EQ(run.times->seconds, sim.time.timestamp_at_block(run.block).unix_seconds()) << run.block;
    // The block before need not be one the run visited. At 110 the time needed is that of 109,
    // while the last visited block was 108, so the time of the previous step would be wrong here.
    EXPECT_EQ(run.times->seconds_before, sim.time.timestamp_at_block(run.block - 1).unix_seconds()) << run.block;
  }
  EXPECT_EQ(visited(g), (std::vector<std::uint64_t>{98, 99, 100, 101, 103, 104, 105, 106, 108, 110, 111}));
  std::vector<std::uint64_t> twice;
  for (const std::uint64_t b : visited(g)) twice.insert(twice.end(), {b, b});
  EXPECT_EQ(blocks, twice);
}

TEST(RunLoop, OrderKeyFollowsTheTotalOrderOfDoubles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each value is compared with its neighbour, which settles the whole order. The operator < on
  // doubles could not give it: it finds -0.0 and 0.0 equal and orders no NaN, while here the sign
  // puts one NaN below -inf and the other above inf.
  const double ascending[] = {-nan, -inf, -1e300, -1.0, -0.0, 0.0, 5e-324, 1.0, inf, nan};
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    EXPECT_LT(order_key(ascending[i - 1]), order_key(ascending[i])) << i;
  }
}

}  // namespace run_loop_test
}  // namespace dva::simulator
