// Opening a call's databases without a server: pool settings and their
// defaults, the profiling switch, and a refused PostgreSQL descriptor that
// ends the opening before the analytical database is contacted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "vediduzo/db/connection_set.hpp"

namespace dva::vediduzo {
namespace connection_set_test {

// Leaves both timeouts and the connection limit unset, so a test sees the defaults unless it sets
// them itself.
DBConnectionDescriptor descriptor(std::string host) {
  return DBConnectionDescriptor{std::move(host), 9, "u", SecretText{"p"}, "d", std::nullopt, std::nullopt, std::nullopt};
}

TEST(ConnectionSet, PoolSettingsDefaultToFiveConnectionsThirtyAndSixHundredSeconds) {
  const PoolSettings defaults = pool_settings(descriptor("h"));
  EXPECT_EQ(defaults.max_connections, 5u);
  EXPECT_EQ(defaults.acquire_timeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults.idle_timeout, std::chrono::seconds(600));
  EXPECT_EQ(defaults.max_lifetime, std::chrono::seconds(1800));
  DBConnectionDescriptor d = descriptor("h");
  // Zero is a setting of its own and must reach the pool as 0 seconds, not be taken for an unset
  // value and replaced by 30.
  d.acquire_timeout = 0;
  d.idle_timeout = 7;
  d.max_connections = 2;
  const auto backend = create_postgres_pool(d).value();
  EXPECT_EQ(backend.pool->settings().acquire_timeout, std::chrono::seconds(0));
  EXPECT_EQ(backend.pool->settings().idle_timeout, std::chrono::seconds(7));
  EXPECT_EQ(backend.pool->settings().max_connections, 2u);
  EXPECT_EQ(backend.pool->open_count(), 0u);  // lazy: nothing opened
}

TEST(ConnectionSet, ProfilingFollowsTheVariableAtEachOpening) {
  DirectConnectionDescriptor d;
  d.postgres = descriptor("127.0.0.1");
  struct Case {
    const char* value;  // nullptr: unset
    bool profiling;
  } cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"yes", true}, {"\xff", false}};
  // Being set is what counts, not the value: empty and "0" both switch profiling on. The single
  // byte ff, which is not valid UTF-8, leaves it off.
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("REDOZUDO_VOZEVUVAR", c.value, 1);
    } else {
      ::unsetenv("REDOZUDO_VOZEVUVAR");
    }
    // Opens anew in each round, so a value read once and kept for the whole process would fail
    // from the second case on.
    const auto set = connect_analytical_database(d);
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(set->profiling, c.profiling) << (c.value ? c.value : "unset");
    // The version still has its default value, since no server has been asked for it.
    EXPECT_EQ(set->postgres->db_version, DBVersion{});
    EXPECT_FALSE(set->starrocks.has_value());
  }
  ::unsetenv("REDOZUDO_VOZEVUVAR");
  // A descriptor without any database opens successfully and yields an empty set.
  const auto empty = connect_analytical_database(DirectConnectionDescriptor{});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->postgres || empty->starrocks);
}

TEST(ConnectionSet, ARefusedPostgresDescriptorEndsTheOpeningFirst) {
  DirectConnectionDescriptor d;
  d.postgres = descriptor("");
  // An analytical database that would take its whole acquire timeout.
  d.starrocks = descriptor("192.0.2.1");
  // If the analytical database were tried first, or at all, the wait could last up to 30 seconds.
  // Finishing within one second shows that the empty PostgreSQL host ended the opening beforehand.
  d.starrocks->acquire_timeout = 30;
  const auto start = std::chrono::steady_clock::now();
  const auto set = connect_analytical_database(d);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message(), "empty host");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace connection_set_test
}  // namespace dva::vediduzo
