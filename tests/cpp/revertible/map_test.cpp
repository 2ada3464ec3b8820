// Revertible hash map and ordered map.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "revertible/revertible.hpp"
#include "test_support.hpp"

namespace map_test {

using namespace dva::rev;

using Balances = HashMap<std::string, std::uint64_t>;
using BalanceLog = ChangeLog<KeyChange<std::string, std::uint64_t>>;

// Copies the entries in iteration order. Comparing two such vectors fails when an entry has moved,
// even if the keys and values are the same. The structured binding lets it accept any map whose
// entries split into two parts.
template <class M>
std::vector<std::pair<typename M::key_type, typename M::mapped_type>> items(const M& m) {
  std::vector<std::pair<typename M::key_type, typename M::mapped_type>> out;
  for (const auto& [k, v] : m) out.emplace_back(k, v);
  return out;
}

// Each case: operations on {x: 1, y: 2, z: 3} in one failed transaction.
struct FailedTransactionCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything.
  void (*ops)(const RevertibleRef<Balances>&);
  // Number of log records the operations must leave, counted before the revert.
  std::size_t records;
};

// A call that changes nothing can still be recorded: removing the absent "w" counts as one record.
const FailedTransactionCase kFailedTransactions[] = {
    {"insert new key", [](const auto& r) { r.insert("w", 9); }, 1},
    {"insert over existing key", [](const auto& r) { r.insert("y", 9); }, 1},
    {"remove absent key", [](const auto& r) { r.remove("w"); }, 1},
    {"remove first key", [](const auto& r) { r.remove("x"); }, 1},
    {"insert then change",
     [](const auto& r) {
       r.insert("w", 9);
       // Changing a value through get_mut adds a record of its own, on top of the one for the
       // insertion.
       r.get_mut("w")->set(10);
     },
     2},
    {"two update_or_insert on a new key",
     [](const auto& r) {
       // The first call records the insertion of 0 and then the set to 1. The second finds the key
       // and records only the set to 2, which makes three.
       r.update_or_insert("w", 0, [](auto v) { v.set(*v + 1); });
       r.update_or_insert("w", 0, [](auto v) { v.set(*v + 1); });
     },
     3},
    {"remove then re-insert",
     [](const auto& r) {
       // "x" started in front and comes back at the end, so the revert has to restore its place as
       // well as its value.
       r.remove("x");
       r.insert("x", 4);
     },
     2},
    {"remove all, insert others",
     [](const auto& r) {
       // The order goes x,y,z to x,z to z to z,q to q to q,y, since a removal moves the last entry
       // into the gap. Undoing the five steps backwards has to put each removed entry back where
       // it was: z before q, then x before z, then y between them.
       r.remove("y");
       r.remove("x");
       r.insert("q", 1);
       r.remove("z");
       r.insert("y", 5);
     },
     5},
};

TEST(HashMap, FailedTransactionLeavesContentAndOrderAsBefore) {
  for (const auto& c : kFailedTransactions) {
    SCOPED_TRACE(c.name);
    Balances m{{"x", 1}, {"y", 2}, {"z", 3}};
    const auto before = items(m);
    BalanceLog log;
    // The handle is a temporary that writes its records into log; only the log is needed for the
    // revert.
    c.ops(RevertibleRef<Balances>(m, log.recorder()));
    EXPECT_EQ(log.size(), c.records);
    // Reverting takes the log as an rvalue and uses it up, so the record count is checked before
    // this step.
    std::move(log).revert(m);
    EXPECT_EQ(items(m), before);
  }
}

// insert returns true when it replaced a value, and remove returns true when the key was there.
// The same fact is in each record: previous holds the displaced value, or nullopt when the key was
// absent.
TEST(HashMap, InsertAndRemoveReportWhatTheyDisplaced) {
  Balances m{{"x", 1}};
  BalanceLog log;
  RevertibleRef<Balances> r(m, log.recorder());
  EXPECT_TRUE(r.insert("x", 2));
  EXPECT_FALSE(r.insert("y", 3));
  EXPECT_TRUE(r.remove("x"));
  EXPECT_FALSE(r.remove("x"));
  EXPECT_FALSE(r.get_mut("x").has_value());
  const auto& recs = log.records();
  // Five calls but four records: get_mut on a missing key returns nothing and records nothing.
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(std::get<1>(recs[0].v).previous, 1u);
  EXPECT_EQ(std::get<1>(recs[1].v).previous, std::nullopt);
  // The removal keeps 2, the value set by the first insert, not the original 1, which record 0
  // holds.
  EXPECT_EQ(std::get<1>(recs[2].v).previous, 2u);
  EXPECT_EQ(std::get<1>(recs[3].v).previous, std::nullopt);
}

TEST(HashMap, IterationFollowsInsertionHistoryOnly) {
  // Removal moves the last entry into the gap.
  Balances m;
  for (const char* k : {"e", "d", "c", "b", "a"}) m.insert_unrecorded(k, 0);
  m.remove_unrecorded("d");
  std::vector<std::string> keys;
  for (const auto& e : m) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"e", "a", "c", "b"}));

  // The same history gives the same order, whatever the table size.
  Balances big;
  big.reserve(1000);
  for (const char* k : {"e", "d", "c", "b", "a"}) big.insert_unrecorded(k, 0);
  big.remove_unrecorded("d");
  EXPECT_EQ(items(big), items(m));
}

TEST(HashMap, IntegerKeysHashToThemselves) {
  // The key is sign-extended to 64 bits: -60 becomes 2^64 - 60, which ends in c4.
  EXPECT_EQ(KeyHash<std::int32_t>{}(-60), 0xffffffffffffffc4ull);
  EXPECT_EQ(KeyHash<std::uint16_t>{}(7), 7u);
  EXPECT_EQ(KeyHash<std::string>{}("abc"), KeyHash<std::string>{}(std::string("abc")));
  EXPECT_NE(KeyHash<std::string>{}("abc"), KeyHash<std::string>{}("abd"));
}

// Runs the same edits on a std::map and compares. Integer keys hash to themselves, so keys 60
// apart also give hashes 60 apart, and the table has to cope with that regular spacing while it
// grows.
TEST(HashMap, SurvivesGrowthAndManyRemovals) {
  HashMap<std::int32_t, std::int32_t> m;
  std::map<std::int32_t, std::int32_t> model;
  for (std::int32_t i = 0; i < 5000; ++i) {
    m.insert_unrecorded(i * 60, i);
    model[i * 60] = i;
  }
  // Removes every third key, 1667 of the 5000, which leaves 3333 to be found and 1667 that must be
  // reported as absent.
  for (std::int32_t i = 0; i < 5000; i += 3) {
    m.remove_unrecorded(i * 60);
    model.erase(i * 60);
  }
  ASSERT_EQ(m.size(), model.size());
  for (const auto& [k, v] : model) ASSERT_EQ(*m.get(k), v);
  for (std::int32_t i = 0; i < 5000; i += 3) ASSERT_FALSE(m.contains(i * 60));
}

// The change is built by hand, as if a log belonged to another map. An update needs its entry to
// exist, so reverting it stops with the message instead of creating the key.
TEST(HashMap, UpdateOfAMissingKeyStops) {
  Balances m;
  std::vector<KeyChange<std::string, std::uint64_t>> changes;
  changes.emplace_back(KeyChange<std::string, std::uint64_t>::Update{"gone", 1});
  dva::test_support::expect_stop([&] { revert_all(m, changes); }, "the key of a recorded map change is missing");
}

// A nested value: one member of one entry changes, only it comes back.
struct Obs;
// Declared ahead because the two types need each other: Obs names its change type, while the
// change type takes pointers to the members of a complete Obs.
struct ObsChange;
struct Obs {
  using Change = ObsChange;
  std::uint32_t timestamp = 0;
  std::int64_t tick_cumulative = 0;
  bool initialized = false;
  friend bool operator==(const Obs&, const Obs&) = default;
};
// Each Prev alternative keeps the earlier value of one member, so a record for tick_cumulative
// carries no copy of the other two.
struct ObsChange : RecordChange<Obs, Prev<&Obs::timestamp>, Prev<&Obs::tick_cumulative>, Prev<&Obs::initialized>> {
  using RecordChange::RecordChange;
};

TEST(HashMap, NestedFieldChangeRestoresExactlyThatField) {
  HashMap<std::uint16_t, Obs> obs{{0, Obs{10, 100, true}}, {1, Obs{20, 200, true}}};
  ChangeLog<KeyChange<std::uint16_t, Obs>> log;
  RevertibleRef<decltype(obs)> r(obs, log.recorder());
  r.get_mut(1)->set<&Obs::tick_cumulative>(999);
  ASSERT_EQ(log.size(), 1u);
  // Alternative 0 is the update of an existing entry: the key plus the change inside its value.
  // Only the old 200 is stored there.
  const auto& update = std::get<0>(log.records()[0].v);
  EXPECT_EQ(update.key, 1);
  EXPECT_EQ(std::get<Prev<&Obs::tick_cumulative>>(update.change.v).previous, 200);
  std::move(log).revert(obs);
  EXPECT_EQ(*obs.get(1), (Obs{20, 200, true}));
  EXPECT_EQ(*obs.get(0), (Obs{10, 100, true}));
}

// The inner edits go into the log of the outer map, each wrapped with the key path that leads to
// it, so one revert undoes both levels.
TEST(HashMap, NestedMapsOfVectors) {
  using Inner = HashMap<std::string, std::vector<std::uint8_t>>;
  HashMap<std::string, Inner> store;
  store.insert_unrecorded("alice", Inner{{"k", {1, 2, 3, 4}}});
  const auto before = store;
  ChangeLog<KeyChange<std::string, Inner>> log;
  RevertibleRef<decltype(store)> r(store, log.recorder());
  r.get_mut("alice")->get_mut("k")->set(2, 30);
  r.get_mut("alice")->update_or_insert("j", {}, [](auto v) {
    v.push(7);
    v.push(8);
  });
  r.update_or_insert("bob", {}, [](auto inner) { inner.insert("x", {1}); });
  r.get_mut("alice")->get_mut("k")->remove(0);
  // Setting index 2 turns 1,2,3,4 into 1,2,30,4, and removing index 0 then leaves 2,30,4.
  EXPECT_EQ(*store.get("alice")->get("k"), (std::vector<std::uint8_t>{2, 30, 4}));
  // One set, three for "j" (the insertion and two pushes), two for "bob" (the insertion and "x"
  // inside it) and one removal make seven.
  EXPECT_EQ(log.size(), 7u);
  std::move(log).revert(store);
  EXPECT_EQ(store, before);
  EXPECT_EQ(*store.get("alice")->get("k"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(store.get("alice")->size(), 1u);
}

// The same handle works on a plain std::map. There the key alone decides the order, so a revert
// has no position to restore.
TEST(OrderedMap, IteratesInAscendingSignedOrderAndReverts) {
  std::map<std::int32_t, std::int64_t> net{{0, 5}};
  ChangeLog<KeyChange<std::int32_t, std::int64_t>> log;
  RevertibleRef<decltype(net)> r(net, log.recorder());
  // The four ticks are new, so each starts from the given 0 and ends at 10. Tick 0 already holds 5
  // and goes to -5 below.
  for (std::int32_t tick : {120, -887220, -60, 887220}) {
    r.update_or_insert(tick, 0, [](auto v) { v.set(*v + 10); });
  }
  r.update_or_insert(0, 0, [](auto v) { v.set(*v - 10); });
  r.remove(120);
  std::vector<std::int32_t> keys;
  for (const auto& [k, v] : net) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::int32_t>{-887220, -60, 0, 887220}));
  EXPECT_EQ(net.at(0), -5);
  std::move(log).revert(net);
  EXPECT_EQ(net, (std::map<std::int32_t, std::int64_t>{{0, 5}}));
}

}  // namespace map_test
