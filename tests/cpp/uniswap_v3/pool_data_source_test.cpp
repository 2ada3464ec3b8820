// The pool-data side of a data-library client: found on the client's one
// source, absent on a source that answers only the clock's calls, and every
// failure of the library handed on as DataAccessError::Generic.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "memory_pool_data_source.hpp"

namespace dva::uv3 {
namespace pool_data_source_test {

// Checks how a pool-data source is reached through a clock data-source handle and what its three
// reads return. The lookup yields a value when the object behind the handle also implements the
// pool interface, and nothing for a source without it or a null handle. The reads run against an
// in-memory source that records its calls and, once its failure is set, hands that failure back as
// an error.
Address pool_address() {
  Address20 bytes{};
  bytes[19] = 0x42;
  return Address(bytes);
}

TEST(PoolDataSource, IsTheClientsOwnSourceWhenThatSourceImplementsIt) {
  auto both = std::make_shared<test::MemoryPoolDataSource>();
  const clock::DataSourceHandle client = both;
  const auto pools = pool_data_source_of(client);
  ASSERT_TRUE(pools.has_value());
  // Both sides are brought to the PoolDataSource base before the cast to void, because a base
  // subobject can sit at another address than the whole object.
  EXPECT_EQ(static_cast<const void*>(pools->get()), static_cast<const void*>(static_cast<const PoolDataSource*>(both.get())));

  const clock::DataSourceHandle clock_only = std::make_shared<test_support::MemoryDataSource>();
  EXPECT_FALSE(pool_data_source_of(clock_only).has_value());
  EXPECT_FALSE(pool_data_source_of(nullptr).has_value());
}

TEST(PoolDataSource, HandsEveryLibraryFailureOnAsAGenericError) {
  auto source = std::make_shared<test::MemoryPoolDataSource>();
  source->failure = ChainedError("connection refused");
  const PoolDataSource& pools = *source;
  const auto at = clock::BlockNumberOrTimestamp::block(7);
  struct Case {
    const char* call;
    std::function<std::string()> message;
  };
  // Each lambda reduces its own result type to the message text, so one loop can compare them all.
  // They capture by reference and must run while pools and at are alive.
  const Case cases[] = {
      {"pool_info", [&] { return pools.pool_info(pool_address(), {}).error().message(); }},
      {"slot0_at", [&] { return pools.slot0_at(pool_address(), at, {}).error().message(); }},
      {"positions_at", [&] { return pools.positions_at(pool_address(), at, {}).error().message(); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message(), "Generic error: connection refused") << c.call;
}

TEST(PoolDataSource, AnswersNothingThereAsAValue) {
  auto source = std::make_shared<test::MemoryPoolDataSource>();
  const PoolDataSource& pools = *source;
  const auto at = clock::BlockNumberOrTimestamp::block(7);
  EXPECT_EQ(pools.pool_info(pool_address(), {}).value(), std::nullopt);
  EXPECT_EQ(pools.slot0_at(pool_address(), at, {}).value(), std::nullopt);
  EXPECT_TRUE(pools.positions_at(pool_address(), at, {}).value().empty());
  // The whole list is compared, so the order of the three reads above matters.
  EXPECT_EQ(source->calls(), (std::vector<std::string>{
                                 "pool_info(0x0000000000000000000000000000000000000042)",
                                 "slot0_at(0x0000000000000000000000000000000000000042, BlockNumber(7))",
                                 "positions_at(0x0000000000000000000000000000000000000042, BlockNumber(7))",
                             }));
}

}  // namespace pool_data_source_test
}  // namespace dva::uv3
