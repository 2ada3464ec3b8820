// A wait on a condition lets its host go (clock::BlockingHooks) while it
// blocks, once a wait, with the waiter's data mutex free both when the host
// lets go and when it takes back, so that a host thread holding what was let
// go may take the mutex meanwhile; it returns with the mutex held again. A
// wait whose condition holds already lets nothing go, and a bounded wait
// still ends at its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "blocking_recorder.hpp"
#include "clock/interrupt.hpp"

namespace dva::clock {
namespace waits_let_go_test {

using namespace std::chrono_literals;

TEST(WaitsLetGo, AConditionWaitLetsTheHostGoOnceWithItsMutexFree) {
  struct Case {
    const char* name;
    bool done_at_start;  // the condition holds before the wait
    bool done_later;     // another thread makes it hold 100 ms in
    // Runs the wait; what it ended with.
    std::function<WaitEnd(std::condition_variable&, std::unique_lock<std::mutex>&, const bool&)> wait;
    WaitEnd end;
    int let_go;
  };
  const auto unbounded = [](std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const bool& done) {
    wait_asking_for_interrupts(cv, lock, [&] { return done; });
    return WaitEnd::Done;
  };
  // A wait that is answered gets a deadline far beyond the answer, and one that
  // runs out gets no answer at all, so that a loaded machine's scheduling
  // cannot turn one case into the other.
  const auto bounded_by = [](std::chrono::milliseconds room) {
    return [room](std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const bool& done) {
      return wait_until_asking_for_interrupts(cv, lock, std::chrono::steady_clock::now() + room,
                                              [&] { return done; });
    };
  };
  const auto bounded = bounded_by(60s);
  const Case cases[] = {
      {"a join of a task that ends", false, true, unbounded, WaitEnd::Done, 1},
      {"a join of a task that has ended", true, false, unbounded, WaitEnd::Done, 0},
      {"a bounded wait that is answered", false, true, bounded, WaitEnd::Done, 1},
      {"a bounded wait answered before", true, false, bounded, WaitEnd::Done, 0},
      {"a bounded wait that runs out", false, false, bounded_by(50ms), WaitEnd::TimedOut, 1},
  };
  for (const Case& c : cases) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = c.done_at_start;
    std::unique_lock<std::mutex> lock(mutex);
    const test_support::BlockingRecorder host(&lock);
    std::thread answer([&] {
      if (!c.done_later) return;
      std::this_thread::sleep_for(100ms);
      const std::lock_guard<std::mutex> guard(mutex);
      done = true;
      cv.notify_all();
    });
    const WaitEnd end = c.wait(cv, lock, done);
    EXPECT_TRUE(lock.owns_lock()) << c.name;
    lock.unlock();
    answer.join();
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(host.let_go(), c.let_go) << c.name;
    EXPECT_EQ(host.taken_back(), c.let_go) << c.name;
    EXPECT_EQ(host.under_lock(), 0) << c.name;
  }
}

}  // namespace waits_let_go_test
}  // namespace dva::clock
