// Lending values through guarded references.
#include "core/owned_ref.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fault.hpp"
#include "test_support.hpp"

namespace owned_ref_test {

using dva::test_support::expect_stop;
using dva::OwnedRef;
using dva::OwnedRefMut;

// The first text is expected when a handle is read or written after its lending has ended, or when
// it never had one. The second is expected when the guard is released while a view is still held.
constexpr const char* kDead = "Poisonable pointer is poisoned, reference has been accessed after lifetime end";
constexpr const char* kInUse = "Guard dropped while reference was in use";

struct State {
  std::vector<int> values{1, 2, 3};
};

TEST(OwnedRef, ReferenceKeptPastTheCallIsRefusedAndStateUntouched) {
  State state;
  // Declared outside the block so that it outlives the guard, whose destructor at the closing
  // brace ends the lending without an explicit release.
  OwnedRefMut<State> kept;
  {
    auto [guard, ref] = OwnedRefMut<State>::lend(state);
    ref.write()->values.push_back(4);  // during the call: reaches the value
    kept = ref;                        // user code keeps a clone
  }
  expect_stop([&] { (void)kept.read(); }, kDead);
  expect_stop([&] { kept.write()->values.clear(); }, kDead);
  EXPECT_EQ(state.values, (std::vector<int>{1, 2, 3, 4}));
  // The refusal released the lock: the cell is still usable for the check.
  EXPECT_TRUE(kept.is_dead());
}

TEST(OwnedRef, ReadThenReleaseViewThenDropGuard) {
  const std::string text = "lent";
  auto [guard, ref] = OwnedRef<std::string>::lend(text);
  {
    // The view needs its own block: releasing the guard while it is still held would stop with
    // kInUse, as the next test shows.
    auto view = ref.read();
    EXPECT_EQ(*view, "lent");
  }
  EXPECT_FALSE(ref.is_dead());
  guard.release();
  EXPECT_TRUE(ref.is_dead());
  expect_stop([&] { (void)ref.read(); }, kDead);
}

TEST(OwnedRef, DroppingTheGuardWhileAViewIsHeldStops) {
  int value = 5;
  auto [guard, ref] = OwnedRef<int>::lend(value);
  auto clone = ref;
  {
    auto view = ref.read();
    // The stop reports the held view but does not cancel the release: once the view is gone, the
    // clone is refused as dead. The view can still read 5 here because the local value is alive.
    expect_stop([&] { guard.release(); }, kInUse);
    EXPECT_EQ(*view, 5);
  }
  // Dead all the same: the value may go away now.
  expect_stop([&] { (void)clone.read(); }, kDead);
}

TEST(OwnedRef, ClonesAndWiderViewsDieTogether) {
  struct Base {
    virtual ~Base() = default;
    int x = 1;
  };
  struct Derived : Base {
    int y = 2;
  };
  Derived d;
  auto [guard, ref] = OwnedRefMut<Derived>::lend(d);
  // Converting to a handle of the base type keeps the same lending, so a write through it shows in
  // the clone and one release ends all three handles. lent_type still names Derived, the type that
  // was lent.
  OwnedRefMut<Base> wide = ref;
  OwnedRefMut<Derived> clone = ref;
  wide.write()->x = 10;
  EXPECT_EQ(clone.read()->x, 10);
  EXPECT_EQ(wide.lent_type(), typeid(Derived));
  guard.release();
  expect_stop([&] { (void)wide.read(); }, kDead);
  expect_stop([&] { (void)clone.read(); }, kDead);
  expect_stop([&] { (void)ref.write(); }, kDead);
}

TEST(OwnedRef, ReadersShareAndAWriterWaitsForThemAll) {
  int value = 0;
  auto [guard, ref] = OwnedRefMut<int>::lend(value);
  std::atomic<bool> written{false};
  std::thread writer;
  {
    auto first = ref.read();
    auto second = ref.read();  // a second reader does not block
    // The thread takes its own handle and blocks in write until both views are gone. The join
    // therefore has to stand after the block that holds them; inside it, the two threads would
    // wait for each other.
    writer = std::thread([&written, r = ref] {
      *r.write() = 7;
      written = true;
    });
    // The pause gives the writer time to reach the lock. A thread that starts late cannot fail the
    // check, since written is still false then.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    EXPECT_EQ(*first + *second, 0);
  }
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(*ref.read(), 7);
}

TEST(OwnedRef, OwnedHandleNeverDies) {
  // An owning handle comes without a guard, so there is no lending to end. The copy shares the one
  // string, which is why the appended character shows through the first handle.
  auto handle = OwnedRefMut<std::string>::owning("spot");
  auto copy = handle;
  copy.write()->append("!");
  EXPECT_EQ(*handle.read(), "spot!");
  EXPECT_FALSE(handle.is_dead());
  auto read_only = OwnedRef<int>::owning(3);
  EXPECT_EQ(*read_only.read(), 3);
}

TEST(OwnedRef, EmptyHandleReachesNothing) {
  OwnedRefMut<int> empty;
  EXPECT_TRUE(empty.is_dead());
  expect_stop([&] { (void)empty.write(); }, kDead);
}

TEST(OwnedRef, GuardDroppedDuringUnwindingEndsTheLendingQuietly) {
  int value = 1;
  OwnedRef<int> kept;
  try {
    // The throw destroys the guard while the stack unwinds. No view is held at that point, so the
    // exception reaches the handler as usual and kept, declared outside, finds the lending over.
    auto [guard, ref] = OwnedRef<int>::lend(value);
    kept = ref;
    throw std::runtime_error("call failed");
  } catch (const std::runtime_error&) {
  }
  expect_stop([&] { (void)kept.read(); }, kDead);
}

TEST(OwnedRef, ReferenceOutlivesTheValueItWasLent) {
  auto value = std::make_unique<State>();
  OwnedRef<State> kept;
  {
    auto [guard, ref] = OwnedRef<State>::lend(*value);
    kept = ref;
  }
  // From here the handle refers to a destroyed object, so the refusal has to come from read
  // itself, before the value is touched.
  value.reset();  // the cell never owned it
  expect_stop([&] { (void)kept.read()->values.size(); }, kDead);
}

}  // namespace owned_ref_test
