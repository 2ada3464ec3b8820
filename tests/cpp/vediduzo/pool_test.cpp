// The pool on scripted connections: the limit and the arrival order of
// waiters, the health check and the idle timeout, a failing connect that
// frees its place at once, the warning of a slow acquire, and Ctrl-C during
// an acquire's waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "log_recorder.hpp"
#include "scheduled_interrupt.hpp"
#include "vediduzo/db/pool.hpp"

namespace dva::vediduzo {
namespace pool_test {

using namespace std::chrono_literals;

// A connection that answers every query with no rows; `alive` is its ping.
class ScriptedConnection final : public ClientConnection {
 public:
  explicit ScriptedConnection(int id, std::shared_ptr<std::atomic<bool>> alive) : id_(id), alive_(std::move(alive)) {}
  Result<void, QueryError> start(std::string_view) override { return {}; }
  // An empty optional inside a successful result marks the end of the rows, so each query ends at
  // once.
  Result<std::optional<DatabaseRow>, QueryError> next_row() override { return std::optional<DatabaseRow>(); }
  // Reads the shared flag at the moment of the ping, so a test can make a connection fail after it
  // has gone back to the pool.
  bool ping() override { return *alive_; }
  bool reusable() const override { return true; }
  int id() const { return id_; }

 private:
  int id_;
  // Shared with the Script that opened the connection, so one change of the flag reaches all its
  // connections.
  std::shared_ptr<std::atomic<bool>> alive_;
};

// The settings a test turns to steer openings, and a count of them. The connector keeps a pointer
// to this object, so it has to outlive the pool; the tests declare it first.
struct Script {
  std::atomic<int> opened{0};
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::chrono::milliseconds connect_delay{0};
  bool refuse = false;

  ConnectionPool::Connector connector() {
    return [this](const WaitStop&) -> Result<std::unique_ptr<ClientConnection>, QueryError> {
      // Sleeps the full delay without looking at the WaitStop, so this opening runs on even when
      // its caller has given up.
      std::this_thread::sleep_for(connect_delay);
      // Refusing comes before the counter, so a refused connect uses up no id.
      if (refuse) return err(QueryError("error communicating with database: refused"));
      // The count after the increment becomes the id: the first connection is 1, and seeing id 2
      // proves that a second one was opened.
      return std::unique_ptr<ClientConnection>(new ScriptedConnection(++opened, alive));
    };
  }
};

// The cast holds only for connections made by Script::connector, which is why the test with its
// own connector does not use it.
int id_of(const PooledConnection& c) { return static_cast<const ScriptedConnection&>(*c).id(); }

TEST(ConnectionPool, WaitersAreServedInArrivalOrderWithinTheLimit) {
  Script script;
  PoolSettings settings;
  settings.max_connections = 1;
  auto pool = ConnectionPool::create(settings, script.connector()).value();
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value, because the loop variable moves on while the thread is waiting.
    waiters.emplace_back([&, i] {
      auto c = pool->acquire();
      ASSERT_TRUE(c.ok());
      // The index is recorded while `c` is still held. With a limit of 1 the next waiter cannot be
      // served before that, so the recorded order is the order of service.
      std::lock_guard<std::mutex> lock(m);
      order.push_back(i);
    });
    std::this_thread::sleep_for(50ms);  // arrive one after the other
  }
  { auto release = std::move(held).value(); }
  // All the threads must be finished before `order` is read without the lock.
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(script.opened.load(), 1);  // the one connection served everybody
  EXPECT_EQ(pool->open_count(), 1u);
}

TEST(ConnectionPool, AnIdleConnectionThatFailsItsPingOrIdledTooLongIsReplaced) {
  struct Case {
    const char* name;
    bool alive;
    std::chrono::seconds idle_timeout;
    // 1 means that the idle connection was handed out again, 2 that a new one was opened in its
    // place.
    int second_id;
  } cases[] = {
      {"healthy and fresh: reused", true, 600s, 1},
      {"ping fails: replaced", false, 600s, 2},
      {"idle longer than the timeout: replaced", true, 0s, 2},
  };
  for (const Case& c : cases) {
    Script script;
    PoolSettings settings;
    settings.idle_timeout = c.idle_timeout;
    auto pool = ConnectionPool::create(settings, script.connector()).value();
    { EXPECT_EQ(id_of(pool->acquire().value()), 1) << c.name; }
    *script.alive = c.alive;
    // Gives the connection some idle time, so that a timeout of 0 s is exceeded; against 600 s the
    // 10 ms do not count.
    std::this_thread::sleep_for(10ms);
    auto second = pool->acquire();
    ASSERT_TRUE(second.ok()) << c.name;
    EXPECT_EQ(id_of(second.value()), c.second_id) << c.name;
    // Still one: the rejected connection has left the count, so the new one replaces it and does
    // not add to it.
    EXPECT_EQ(pool->open_count(), 1u) << c.name;
  }
}

TEST(ConnectionPool, ARefusedConnectFailsAtOnceAndFreesItsPlace) {
  Script script;
  script.refuse = true;
  PoolSettings settings;
  settings.max_connections = 1;
  auto pool = ConnectionPool::create(settings, script.connector()).value();
  // The second round is the real test of the freed place: with a limit of 1, a place kept by the
  // first refusal would leave this acquire waiting instead of failing at once.
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto got = pool->acquire();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "error communicating with database: refused");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(pool->open_count(), 0u);
  }
}

TEST(ConnectionPool, ASlowConnectTimesOutOrIsLoggedAsASlowAcquire) {
  Script script;
  // Longer than the 1 s timeout of the first pool, so that one gives up, while the second pool
  // with default settings waits to the end.
  script.connect_delay = 2200ms;
  PoolSettings quick;
  quick.acquire_timeout = 1s;
  auto pool = ConnectionPool::create(quick, script.connector()).value();
  const auto timed_out = pool->acquire();
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().message(), "pool timed out while waiting for an open connection");
  // The place is free again even though the connect, at 2.2 s, outlasts the 1 s wait.
  EXPECT_EQ(pool->open_count(), 0u);

  // Created after the timed-out acquire, so anything that call logged before it returned is not
  // taken for the slow-acquire warning.
  test_support::LogRecorder log(log::LevelFilter::Warn);
  auto patient = ConnectionPool::create(PoolSettings{}, script.connector()).value();
  ASSERT_TRUE(patient->acquire().ok());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0].level, log::Level::Warn);
  EXPECT_NE(log.lines[0].text.find("acquiring a pooled connection took"), std::string::npos) << log.lines[0].text;
}

TEST(ConnectionPool, CtrlCEndsAnAcquireWaitingForALentConnectionOrAnOpening) {
  // An hour is far beyond the test's length, so no interrupt is due until arm() sets a near time.
  test_support::ScheduledInterrupt interrupt(1h);
  {
    Script script;
    PoolSettings one;
    one.max_connections = 1;
    auto pool = ConnectionPool::create(one, script.connector()).value();
    auto held = pool->acquire();
    ASSERT_TRUE(held.ok());
    // Armed only once the single connection is lent out, so the interrupt meets the second acquire
    // while it waits in the queue.
    interrupt.arm(300ms);
    const auto start = std::chrono::steady_clock::now();
    const auto waited = pool->acquire();
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().message(), "interrupted");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Moves the next interrupt out of reach again, so that the acquire after the release runs
    // undisturbed.
    interrupt.arm(1h);
    { auto release = std::move(held).value(); }
    // The interrupted waiter has left the queue.
    EXPECT_TRUE(pool->acquire().ok());
  }
  {
    // An opening that goes on until it learns that nobody waits for it.
    auto saw_abandoned = std::make_shared<std::atomic<bool>>(false);
    // The flag is held through a shared pointer copied into the connector, because the opening may
    // still be running after acquire() has returned.
    auto pool = ConnectionPool::create(PoolSettings{}, [saw_abandoned](const WaitStop& abandoned)
                                                           -> Result<std::unique_ptr<ClientConnection>, QueryError> {
                  // The bound of 30 s ends the opening even if it is never told that nobody waits,
                  // so a failing test does not hang.
                  const auto until = std::chrono::steady_clock::now() + 30s;
                  while (!abandoned() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
                  *saw_abandoned = abandoned();
                  return err(QueryError("given up"));
                }).value();
    interrupt.arm(300ms);
    const auto start = std::chrono::steady_clock::now();
    const auto got = pool->acquire();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "interrupted");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The place is given back at the interrupt, without waiting for the opening to notice and end.
    EXPECT_EQ(pool->open_count(), 0u);
    while (!*saw_abandoned && std::chrono::steady_clock::now() - start < 20s) std::this_thread::sleep_for(10ms);
    // The opening learns of the interrupt on its own, checking every 10 ms, so the flag is polled
    // for a while before it is judged.
    EXPECT_TRUE(*saw_abandoned);
  }
}

}  // namespace pool_test
}  // namespace dva::vediduzo
