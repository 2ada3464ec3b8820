// The data provider runs its queries on a runtime of its own: one for the
// process, apart from the engine's; a failure to make it is kept, and
// reported with the provider's prefix and the reason.
#include <stdexcept>

#include <gtest/gtest.h>

#include "clock/runtime.hpp"
#include "python/data_provider.hpp"

namespace dva::py {
namespace data_provider_runtime_test {

TEST(DataProviderRuntime, IsOneForTheProcessAndNotTheEngines) {
  auto first = provider_runtime();
  auto second = provider_runtime();
  auto engine = clock::runtime_instance();
  ASSERT_TRUE(first.ok() && second.ok() && engine.ok());
  EXPECT_EQ(first.value().get(), second.value().get());
  EXPECT_NE(first.value().get(), engine.value().get());
  EXPECT_EQ(first.value()->block_on([] { return 42; }), 42);
}

TEST(DataProviderRuntime, KeepsTheFirstFailureWithItsReason) {
  struct Case {
    const char* name;
    clock::RuntimeSlot::Maker maker;
    const char* reason;
  };
  int calls = 0;
  const Case cases[] = {
      {"error", [&]() -> Result<clock::RuntimeHandle, ChainedError> {
         ++calls;
         return err(ChainedError("no threads", ChainedError("resource limit")));
       },
       "no threads: resource limit"},
      {"throw", [&]() -> Result<clock::RuntimeHandle, ChainedError> {
         ++calls;
         throw std::runtime_error("boom");
       },
       "boom"},
  };
  for (const Case& c : cases) {
    calls = 0;
    ProviderRuntimeCell cell(c.maker);
    for (int i = 0; i < 2; ++i) {
      auto got = cell.get();
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().chain_text(),
                std::string("ViriraveZiriVuziride error: Failed to create the async runtime: ") + c.reason)
          << c.name;
    }
    EXPECT_EQ(calls, 1) << c.name;
  }
}

}  // namespace data_provider_runtime_test
}  // namespace dva::py
