// Change logs, recorders and revertible records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fault.hpp"
#include "revertible/revertible.hpp"
#include "test_support.hpp"

namespace log_test {

using namespace dva::rev;

struct Slot;
struct SlotChange;
struct Slot {
  using Change = SlotChange;
  std::uint64_t price = 0;
  std::int32_t tick = 0;
  bool unlocked = true;
  friend bool operator==(const Slot&, const Slot&) = default;
};
struct SlotChange : RecordChange<Slot, Prev<&Slot::price>, Prev<&Slot::tick>, Prev<&Slot::unlocked>> {
  using RecordChange::RecordChange;
};

// A record with plain, record, map and vector members.
struct State;
struct StateChange;
struct State {
  using Change = StateChange;
  std::uint64_t liquidity = 0;
  Slot slot;
  HashMap<std::string, std::vector<int>> lists;
  friend bool operator==(const State&, const State&) = default;
};
struct StateChange
    : RecordChange<State, Nested<&State::liquidity>, Prev<&State::liquidity>, Nested<&State::slot>,
                   Prev<&State::slot>, Nested<&State::lists>, Prev<&State::lists>> {
  using RecordChange::RecordChange;
};

State sample() {
  State s;
  s.liquidity = 100;
  s.slot = Slot{7, -3, true};
  s.lists.insert_unrecorded("a", {1, 2, 3});
  s.lists.insert_unrecorded("b", {});
  return s;
}

TEST(ChangeLog, EmptyLogRevertsNothing) {
  State s = sample();
  const State before = s;
  ChangeLog<StateChange> log;
  EXPECT_TRUE(log.empty());
  std::move(log).revert(s);
  EXPECT_EQ(s, before);
}

TEST(ChangeLog, ValueChangedTwiceComesBackToTheFirstValue) {
  std::uint64_t v = 5;
  ChangeLog<std::uint64_t> log;
  RevertibleRef<std::uint64_t> ref(v, log.recorder());
  ref.set(6);
  ref.modify([](std::uint64_t& x) { x *= 10; });
  EXPECT_EQ(v, 60u);
  EXPECT_EQ(log.records(), (std::vector<std::uint64_t>{5, 6}));
  std::move(log).revert(v);
  EXPECT_EQ(v, 5u);
}

TEST(ChangeLog, RecordsArriveWrappedOnePerStepInOrder) {
  State s = sample();
  ChangeLog<StateChange> log;
  RevertibleRef<State> ref(s, log.recorder());
  ref.member<&State::liquidity>().set(1);
  ref.member<&State::slot>().set<&Slot::tick>(9);
  ref.member<&State::lists>().update_or_insert("c", {}, [](auto list) { list.push(4); });

  ASSERT_EQ(log.size(), 4u);
  const auto& r = log.records();
  EXPECT_EQ(std::get<Nested<&State::liquidity>>(r[0].v).change, 100u);
  const auto& slot_change = std::get<Nested<&State::slot>>(r[1].v).change;
  EXPECT_EQ(std::get<Prev<&Slot::tick>>(slot_change.v).previous, -3);
  const auto& set = std::get<1>(std::get<Nested<&State::lists>>(r[2].v).change.v);
  EXPECT_EQ(set.key, "c");
  EXPECT_FALSE(set.previous.has_value());
  const auto& update = std::get<0>(std::get<Nested<&State::lists>>(r[3].v).change.v);
  EXPECT_EQ(update.key, "c");
  EXPECT_EQ(std::get<VecChange<int>::Insert>(update.change.v).position, 0u);
}

TEST(ChangeLog, RevertUndoesEveryKindOfRecordLastFirst) {
  State s = sample();
  const State before = s;
  ChangeLog<StateChange> log;
  RevertibleRef<State> ref(s, log.recorder());
  ref.set<&State::liquidity>(1);
  ref.member<&State::liquidity>().set(2);
  ref.member<&State::slot>().set<&Slot::unlocked>(false);
  ref.set<&State::slot>(Slot{1, 1, false});
  auto lists = ref.member<&State::lists>();
  lists.get_mut("a")->set(2, 30);
  lists.get_mut("a")->remove(0);
  lists.insert("b", {5});
  lists.remove("a");
  ref.set(State{});  // the whole value, then more changes on top of it
  ref.member<&State::lists>().insert("z", {0});
  EXPECT_EQ(s.lists.size(), 1u);

  std::move(log).revert(s);
  EXPECT_EQ(s, before);
  EXPECT_EQ(s.lists.get("a")->at(2), 3);
}

TEST(ChangeLog, WholeRecordReplacementIsBoxedAndRestored) {
  Slot slot{1, 2, true};
  ChangeLog<SlotChange> log;
  RevertibleRef<Slot> ref(slot, log.recorder());
  ref.set(Slot{9, 9, false});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(*std::get<Whole<Slot>>(log.records()[0].v).previous, (Slot{1, 2, true}));
  std::move(log).revert(slot);
  EXPECT_EQ(slot, (Slot{1, 2, true}));
}

// The engine's use: one log per request; a failing request is reverted alone.
TEST(ChangeLog, FailingRequestKeepsEarlierRequestsChanges) {
  HashMap<std::string, std::int64_t> balances{{"alice", 10}, {"bob", 0}};
  auto run = [&](auto request) {
    ChangeLog<KeyChange<std::string, std::int64_t>> log;
    RevertibleRef<decltype(balances)> ref(balances, log.recorder());
    if (!request(ref)) std::move(log).revert(balances);
  };
  auto transfer = [](std::string from, std::string to, std::int64_t amount) {
    return [=](auto& ref) {
      ref.update_or_insert(to, 0, [&](auto v) { v.set(*v + amount); });
      auto source = ref.get_mut(from);
      source->set(*source.value() - amount);
      return *source.value() >= 0;  // an overdraft fails after both changes
    };
  };
  run(transfer("alice", "bob", 4));
  run(transfer("alice", "carol", 5));
  run(transfer("alice", "dave", 2));  // fails: alice has 1
  EXPECT_EQ(balances, (HashMap<std::string, std::int64_t>{{"alice", 1}, {"bob", 4}, {"carol", 5}}));
  EXPECT_FALSE(balances.contains("dave"));
}

TEST(ChangeLog, SuccessfulTransactionDropsRecordsWithoutTouchingState) {
  std::vector<std::string> names{"a", "b"};
  {
    ChangeLog<VecChange<std::string>> log;
    RevertibleRef<std::vector<std::string>> ref(names, log.recorder());
    ref.remove(0);
    ref.push("c");
    EXPECT_EQ(log.size(), 2u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
}

TEST(ChangeLog, StorageOfAnEarlierLogIsReusedEmpty) {
  std::vector<int> storage{1, 2, 3};
  storage.reserve(64);
  ChangeLog<int> log(std::move(storage));
  EXPECT_TRUE(log.empty());
  EXPECT_GE(log.records().capacity(), 64u);
}

// A record whose construction can be made to fail, as running out of memory
// would while appending.
struct Fragile {
  static inline bool fail = false;
  int value = 0;
  explicit Fragile(int v) : value(v) {}
  Fragile(Fragile&& o) : value(o.value) {
    if (fail) throw std::runtime_error("no room");
  }
  Fragile& operator=(Fragile&&) = default;
};

TEST(ChangeLog, FailureWhileAppendingPoisonsTheLog) {
  ChangeLog<Fragile> log;
  log.append(Fragile(1));
  Fragile::fail = true;
  EXPECT_THROW(log.append(Fragile(2)), std::runtime_error);
  Fragile::fail = false;
  EXPECT_TRUE(log.poisoned());
  constexpr const char* kPoisoned = "change log is poisoned: a record could not be appended";
  dva::test_support::expect_stop([&] { log.append(Fragile(3)); }, kPoisoned);
  dva::test_support::expect_stop([&] { (void)std::move(log).into_changes(); }, kPoisoned);
}

// A transaction's executor holds its log: its own appends and the take-out
// go on without waiting, while another thread's append waits for the release.
TEST(ChangeLog, AHeldLogMakesOnlyOtherThreadsWait) {
  ChangeLog<int> log;
  log.hold();
  EXPECT_TRUE(log.held_here());
  log.append(1);
  std::atomic<bool> started{false};
  std::atomic<bool> appended{false};
  std::thread other([&] {
    EXPECT_FALSE(log.held_here());
    started = true;
    log.append(2);
    appended = true;
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(appended);
  log.append(3);
  EXPECT_EQ(log.records(), (std::vector<int>{1, 3}));
  log.release();
  other.join();
  EXPECT_FALSE(log.held_here());
  EXPECT_EQ(std::move(log).into_changes(), (std::vector<int>{1, 3, 2}));
}

// Around a call into code that may record from a thread it waits for, the
// holder lets its log go: that thread's append goes through, and the log is
// held again after. A log the calling thread does not hold stays as it is.
TEST(ChangeLog, AHoldLapseLetsAThreadWaitedForAppend) {
  ChangeLog<int> log;
  log.hold();
  log.append(1);
  {
    const HoldLapse lapse(log.recorder());
    EXPECT_FALSE(log.held_here());
    std::atomic<bool> appended{false};
    std::thread other([&] {
      log.append(2);
      appended = true;
    });
    for (int i = 0; i < 1000000 && !appended; ++i) std::this_thread::yield();
    EXPECT_TRUE(appended);
    if (!appended) log.release();  // so that the test ends
    other.join();
  }
  EXPECT_TRUE(log.held_here());
  log.append(3);
  log.release();
  EXPECT_EQ(std::move(log).into_changes(), (std::vector<int>{1, 2, 3}));

  ChangeLog<int> not_held;
  {
    const HoldLapse lapse(not_held.recorder());
    not_held.append(4);
  }
  EXPECT_FALSE(not_held.held_here());
  not_held.append(5);
  EXPECT_EQ(std::move(not_held).into_changes(), (std::vector<int>{4, 5}));
}

TEST(ChangeLog, FailureWhileAppendingPoisonsAHeldLog) {
  ChangeLog<Fragile> log;
  log.hold();
  log.append(Fragile(1));
  Fragile::fail = true;
  EXPECT_THROW(log.append(Fragile(2)), std::runtime_error);
  Fragile::fail = false;
  EXPECT_TRUE(log.poisoned());
  EXPECT_THROW(log.append(Fragile(3)), dva::InternalFault);
  EXPECT_THROW((void)std::move(log).into_changes(), dva::InternalFault);
  log.release();
  // Released, the log is not left locked: the next append stops at once.
  EXPECT_THROW(log.append(Fragile(4)), dva::InternalFault);
}

TEST(ChangeRecorder, AnySinkCanReceiveRecords) {
  std::vector<std::uint64_t> seen;
  ChangeRecorder<std::uint64_t> recorder(&seen, [](const void* ctx, std::uint64_t&& c) {
    static_cast<std::vector<std::uint64_t>*>(const_cast<void*>(ctx))->push_back(c);
  });
  std::uint64_t v = 1;
  RevertibleRef<std::uint64_t> ref(v, recorder);
  ref.set(2);
  ref.set(3);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));

  // Records built in place and wrapped ones reach such a sink the same way.
  using Map = HashMap<int, std::uint64_t>;
  std::vector<Map::Change> map_seen;
  ChangeRecorder<Map::Change> map_recorder(&map_seen, [](const void* ctx, Map::Change&& c) {
    static_cast<std::vector<Map::Change>*>(const_cast<void*>(ctx))->push_back(std::move(c));
  });
  Map m;
  RevertibleRef<Map> map_ref(m, map_recorder);
  map_ref.insert(1, 10);
  map_ref.get_mut(1)->set(11);
  ASSERT_EQ(map_seen.size(), 2u);
  revert_all(m, map_seen);
  EXPECT_TRUE(m.empty());
}

// A plain value that counts how often it is copied or moved.
struct Counted {
  static inline int copies_and_moves = 0;
  std::uint64_t value = 0;
  Counted(std::uint64_t v) : value(v) {}  // NOLINT: a value like its number
  Counted(const Counted& o) : value(o.value) { ++copies_and_moves; }
  Counted(Counted&& o) noexcept : value(o.value) { ++copies_and_moves; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  friend bool operator==(const Counted&, const Counted&) = default;
};
struct Book;
struct BookChange;
struct Book {
  using Change = BookChange;
  Counted level{0};
  HashMap<int, Counted> entries;
  friend bool operator==(const Book&, const Book&) = default;
};
struct BookChange : RecordChange<Book, Prev<&Book::level>, Nested<&Book::entries>> {
  using RecordChange::RecordChange;
};
struct Shelf;
struct ShelfChange;
struct Shelf {
  using Change = ShelfChange;
  Book book;
  friend bool operator==(const Shelf&, const Shelf&) = default;
};
struct ShelfChange : RecordChange<Shelf, Nested<&Shelf::book>> {
  using RecordChange::RecordChange;
};

// A record reaches its log with one move per level of nesting (a member, a
// map entry) and no copy: each level builds its own record around its
// child's where that record lies, right below the log in the log's array.
// Each is undone exactly.
TEST(ChangeRecorder, RecordsReachTheLogWithOneMovePerLevel) {
  struct Case {
    const char* name;
    std::function<void(const RevertibleRef<Shelf>&)> act;
    int copies_and_moves;
  } cases[] = {
      {"a member's record, made by emplace",
       [](const RevertibleRef<Shelf>& shelf) {
         const auto book = shelf.member<&Shelf::book>();
         book.recorder().emplace(std::in_place_type<Prev<&Book::level>>, std::uint64_t{5});
         book.untracked().level.value = 6;
       },
       1},
      {"a record of a map entry in that member (three levels), made by emplace",
       [](const RevertibleRef<Shelf>& shelf) {
         const auto entry = *shelf.member<&Shelf::book>().member<&Book::entries>().get_mut(1);
         entry.recorder().emplace(std::uint64_t{10});
         entry.untracked().value = 11;
       },
       3},
      {"the same entry's record handed over made",
       [](const RevertibleRef<Shelf>& shelf) {
         const auto entry = *shelf.member<&Shelf::book>().member<&Book::entries>().get_mut(1);
         entry.record(Counted(10));
         entry.untracked().value = 11;
       },
       3},
  };
  for (const Case& c : cases) {
    Shelf shelf;
    shelf.book.level = Counted(5);
    shelf.book.entries.insert_unrecorded(1, Counted(10));
    const Shelf before = shelf;
    std::vector<ShelfChange> storage;
    storage.reserve(4);  // no growth of the array moves a record
    ChangeLog<ShelfChange> log(std::move(storage));
    const RevertibleRef<Shelf> ref(shelf, log.recorder());
    Counted::copies_and_moves = 0;
    c.act(ref);
    EXPECT_EQ(Counted::copies_and_moves, c.copies_and_moves) << c.name;
    EXPECT_EQ(log.size(), 1u) << c.name;
    EXPECT_FALSE(shelf == before) << c.name;
    std::move(log).revert(shelf);
    EXPECT_EQ(shelf, before) << c.name;
  }
}

// Handles carry their path by value: one made from a temporary parent and
// kept past it still records correctly.
TEST(RevertibleRef, HandleOutlivesTheParentHandleItCameFrom) {
  State s = sample();
  const State before = s;
  ChangeLog<StateChange> log;
  auto list_of = [&](const std::string& key) {
    RevertibleRef<State> root(s, log.recorder());
    return *root.member<&State::lists>().get_mut(key);
  };
  auto a = list_of("a");
  a.push(4);
  a.set(0, 0);
  EXPECT_EQ(*s.lists.get("a"), (std::vector<int>{0, 2, 3, 4}));
  std::move(log).revert(s);
  EXPECT_EQ(s, before);
}

}  // namespace log_test
