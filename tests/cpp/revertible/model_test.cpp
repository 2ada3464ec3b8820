// Random transactions against a plain copy: after every operation the
// revertible state equals the copy that was changed directly; after a failed
// transaction it equals, entry order included, the state before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "revertible/revertible.hpp"

namespace model_test {

using namespace dva::rev;

struct World;
struct WorldChange;
// Has one member of each kind the handles support: a hash map of vectors, an ordered map, a vector
// and a plain number.
struct World {
  using Change = WorldChange;
  HashMap<std::int32_t, std::vector<std::int32_t>> lists;
  std::map<std::int32_t, std::int64_t> ordered;
  std::vector<std::int32_t> seq;
  std::int64_t total = 0;
  friend bool operator==(const World&, const World&) = default;
};
// lists is named twice because it can change in two ways: Nested records an edit inside the table,
// Prev keeps the whole old table when it is replaced, as in case 11 of step.
struct WorldChange : RecordChange<World, Nested<&World::lists>, Prev<&World::lists>, Nested<&World::ordered>,
                                  Nested<&World::seq>, Prev<&World::total>> {
  using RecordChange::RecordChange;
};

// Copies the entries in iteration order, so that comparing two results also catches an entry that
// came back in another place.
std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> list_order(const World& w) {
  std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> out;
  for (const auto& e : w.lists) out.emplace_back(e.key, e.value);
  return out;
}

class Model {
 public:
  // The standard fixes the output of mt19937_64, so a seed gives the same sequence of raw numbers
  // on each run and a failure can be repeated from the seed in the trace.
  explicit Model(std::uint64_t seed) : rng_(seed) {}

  // n must not be zero. Callers pass a constant, a size they have checked, or a size plus one.
  std::uint64_t pick(std::uint64_t n) { return rng_() % n; }

  // One random operation, applied to the revertible state through ref and to
  // the plain copy directly.
  void step(const RevertibleRef<World>& ref, World& plain) {
    // Only twelve keys, -4 to 7, so operations often meet a key that is already there, and
    // negative keys occur too.
    const auto key = static_cast<std::int32_t>(pick(12)) - 4;
    const auto value = static_cast<std::int32_t>(pick(1000));
    auto lists = ref.member<&World::lists>();
    switch (pick(13)) {
      case 0:
        lists.insert(key, {value});
        // The plain copy makes the same edit through the unrecorded calls, which leave no log
        // entry. Each case must change both sides alike, or the comparison after the step fails.
        plain.lists.insert_unrecorded(key, {value});
        break;
      case 1:
        lists.remove(key);
        plain.lists.remove_unrecorded(key);
        break;
      case 2:
        lists.update_or_insert(key, {}, [&](auto list) { list.push(value); });
        // Spells out what update_or_insert does: an absent key first gets an empty list, and then
        // the value is appended.
        if (!plain.lists.contains(key)) plain.lists.insert_unrecorded(key, {});
        plain.lists.find_entry_unrecorded(key)->value.push_back(value);
        break;
      case 3:
        // An absent key or an empty list is skipped on both sides; pick would otherwise divide by
        // zero.
        if (auto list = lists.get_mut(key); list && !list->get().empty()) {
          const std::size_t p = pick(list->get().size());
          list->remove(p);
          auto& v = plain.lists.find_entry_unrecorded(key)->value;
          v.erase(v.begin() + static_cast<std::ptrdiff_t>(p));
        }
        break;
      case 4:
        if (auto list = lists.get_mut(key); list && !list->get().empty()) {
          const std::size_t p = pick(list->get().size());
          list->set(p, value);
          plain.lists.find_entry_unrecorded(key)->value[p] = value;
        }
        break;
      case 5: {
        auto seq = ref.member<&World::seq>();
        // The extra one allows p to equal the size, which appends.
        const std::size_t p = pick(seq->size() + 1);
        seq.insert(p, value);
        plain.seq.insert(plain.seq.begin() + static_cast<std::ptrdiff_t>(p), value);
        break;
      }
      case 6:
        // The plain copy can supply the size because the test has checked that both sides are
        // equal after the step before.
        if (!plain.seq.empty()) {
          const std::size_t p = pick(plain.seq.size());
          ref.member<&World::seq>().remove(p);
          plain.seq.erase(plain.seq.begin() + static_cast<std::ptrdiff_t>(p));
        }
        break;
      case 7:
      {
        // One past the end too: get_mut gives nothing there.
        const std::size_t p = pick(plain.seq.size() + 1);
        if (auto e = ref.member<&World::seq>().get_mut(p)) {
          e->set(value);
          plain.seq[p] = value;
        }
        break;
      }
      case 8:
        ref.member<&World::ordered>().update_or_insert(key, 0, [&](auto v) { v.set(*v + value); });
        // operator[] starts a missing key at 0, the same default that update_or_insert is given.
        plain.ordered[key] += value;
        break;
      case 9:
        ref.member<&World::ordered>().remove(key);
        plain.ordered.erase(key);
        break;
      case 10:
        ref.set<&World::total>(value);
        plain.total = value;
        break;
      case 11: {
        // Replace the whole table: no KeyChange, the record's own variant.
        HashMap<std::int32_t, std::vector<std::int32_t>> fresh{{key, {value, value}}};
        ref.set<&World::lists>(fresh);
        plain.lists = fresh;
        break;
      }
      default:
        // pop may be called on an empty sequence, but pop_back on an empty vector is undefined, so
        // only the plain side needs the check.
        ref.member<&World::seq>().pop();
        if (!plain.seq.empty()) plain.seq.pop_back();
        break;
    }
  }

 private:
  std::mt19937_64 rng_;
};

// Runs 20 seeds with 60 transactions each. The world carries over from one transaction to the
// next, so later ones start from whatever the earlier ones kept.
TEST(RevertibleModel, RandomTransactionsMatchAPlainCopy) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    Model model(seed);
    World world;
    World plain;
    for (int tx = 0; tx < 60; ++tx) {
      const World before = world;
      const auto order_before = list_order(world);
      // A new log for each transaction. When the transaction is kept, the log is dropped unused
      // and the changes stay in world.
      ChangeLog<WorldChange> log;
      RevertibleRef<World> ref(world, log.recorder());
      // From 0 to 24 operations, so an empty log is reverted now and then as well.
      const std::uint64_t ops = model.pick(25);
      for (std::uint64_t i = 0; i < ops; ++i) {
        model.step(ref, plain);
        ASSERT_EQ(world, plain);
      }
      // About one transaction in three fails. The content and the order of the lists are then
      // compared separately with the state before it.
      if (model.pick(3) == 0) {
        std::move(log).revert(world);
        ASSERT_EQ(world, before);
        ASSERT_EQ(list_order(world), order_before);
        // The plain copy has to go back too, or the next step would compare it with a world that
        // has been reverted.
        plain = before;
      }
    }
  }
}

}  // namespace model_test
