// The data provider runs its queries on a runtime of its own: one for the
// process, apart from the engine's.
#include <gtest/gtest.h>

#include "clock/runtime.hpp"
#include "python/data_provider.hpp"

namespace dva::py {
namespace {

TEST(DataProviderRuntime, IsOneForTheProcessAndNotTheEngines) {
  auto first = provider_runtime();
  auto second = provider_runtime();
  auto engine = clock::runtime_instance();
  ASSERT_TRUE(first.ok() && second.ok() && engine.ok());
  EXPECT_EQ(first.value().get(), second.value().get());
  EXPECT_NE(first.value().get(), engine.value().get());
  EXPECT_EQ(first.value()->block_on([] { return 42; }), 42);
}

}  // namespace
}  // namespace dva::py
