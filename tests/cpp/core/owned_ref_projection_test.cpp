// The fallible access and the projection of a lent value: both share the
// lending, and after it has ended they report it instead of stopping.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/owned_ref.hpp"

namespace dva {
namespace owned_ref_projection_test {

struct Outer {
  int count = 1;
  std::string name = "n";
};

TEST(OwnedRefProjection, PartsShareTheLendingAndEndWithIt) {
  Outer outer;
  auto [guard, ref] = OwnedRefMut<Outer>::lend(outer);
  OwnedRef<std::string> name = ref.project<std::string>([](const Outer& o) -> const std::string& { return o.name; });
  ref.try_write().value()->name = "changed";
  EXPECT_EQ(name.try_read().value().get(), "changed");
  EXPECT_EQ(ref.as_const().try_read().value()->count, 1);
  guard.release();
  EXPECT_FALSE(ref.try_read().has_value());
  EXPECT_FALSE(ref.try_write().has_value());
  EXPECT_FALSE(name.try_read().has_value());
  // A projection made after the end reaches nothing either.
  OwnedRef<int> late = ref.project<int>([](const Outer& o) -> const int& { return o.count; });
  EXPECT_FALSE(late.try_read().has_value());
  EXPECT_TRUE(late.is_dead());
  EXPECT_EQ(outer.name, "changed");
}

TEST(OwnedRefProjection, OwningHandlesAndEmptyHandles) {
  const OwnedRef<Outer> owned = OwnedRef<Outer>::owning(Outer{7, "x"});
  EXPECT_EQ(owned.project<int>([](const Outer& o) -> const int& { return o.count; }).try_read().value().get(), 7);
  EXPECT_FALSE(OwnedRef<Outer>().try_read().has_value());
}

}  // namespace owned_ref_projection_test
}  // namespace dva
