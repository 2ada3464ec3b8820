// The runtime of data queries: one per process however many threads ask at
// once, a failure to make it kept with its one text, blocking entry refused
// on the pool's own threads, what a task throws handed to join(), and tasks
// kept to the first workers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "clock/interrupt.hpp"
#include "clock/runtime.hpp"

namespace dva::clock {
namespace runtime_test {

// Runs `ask` on eight threads released at once; their answers in thread order.
template <class F>
auto on_eight_threads(F ask) {
  std::latch start(8);
  std::vector<decltype(ask())> answers(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = ask();
    });
  for (auto& t : threads) t.join();
  return answers;
}

TEST(Runtime, EightThreadsAtOnceGetOneRuntime) {
  const auto answers = on_eight_threads([] { return runtime_instance().value(); });
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_GE(answers[0]->workers(), 1u);

  std::atomic<int> made{0};
  RuntimeSlot slot([&] {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the others arrive meanwhile
    return Runtime::create(1);
  });
  const auto own = on_eight_threads([&] { return slot.get().value(); });
  for (const auto& a : own) EXPECT_EQ(a, own[0]);
  EXPECT_EQ(made.load(), 1);
}

TEST(Runtime, AFailedSlotKeepsOneFailureText) {
  std::atomic<int> made{0};
  RuntimeSlot failing([&]() -> Result<RuntimeHandle, ChainedError> {
    ++made;
    return err(ChainedError("Resource temporarily unavailable"));
  });
  for (int i = 0; i < 2; ++i) {
    auto got = failing.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Failed to init async runtime");
    EXPECT_EQ(got.error().message().size(), 28u);
    EXPECT_FALSE(got.error().has_source());
  }
  RuntimeSlot throwing([]() -> Result<RuntimeHandle, ChainedError> { throw std::bad_alloc(); });
  EXPECT_EQ(throwing.get().error().message(), "Failed to init async runtime");
  EXPECT_EQ(made.load(), 1);
}

// In a fresh process whose address space is nearly used up, no worker thread
// can get a stack: the process slot keeps the failure for every later use.
// The exit code says what the child saw.
[[noreturn]] void ask_for_the_runtime_without_room_for_threads() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (2u << 20);
  const rlimit lim{limit, limit};
  if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
  auto first = runtime_instance();
  auto second = runtime_instance();
  if (first || second) std::_Exit(1);
  const bool kept = first.error().message() == "Failed to init async runtime" &&
                    second.error().message() == first.error().message();
  std::_Exit(kept ? 0 : 2);
}

TEST(RuntimeDeathTest, TheProcessSlotKeepsItsFailureInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ask_for_the_runtime_without_room_for_threads(), ::testing::ExitedWithCode(0), "");
}

TEST(Runtime, BlockingEntryFromAWorkerThreadStops) {
  const RuntimeHandle runtime = Runtime::create(2).value();
  auto inner = runtime->spawn([runtime] { return runtime->block_on([] { return 1; }); });
  auto got = inner.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), std::string(kBlockOnWorker));
}

// A caller that waits for a task asks for interrupts: the probe answers on the
// caller's thread alone, yet the task's own wait on a worker ends soon after,
// and once the interrupt is handed over waits go on undisturbed.
TEST(Runtime, AJoinTakesAnInterruptThatTheTaskOnItsWorkerSees) {
  static std::atomic<std::thread::id> caller;
  static std::atomic<std::chrono::steady_clock::time_point> interrupt_at;
  static std::atomic<bool> asked_off_the_caller{false};
  struct ProbeGuard {
    ~ProbeGuard() {
      set_interrupt_probe(nullptr);
      interrupt_handed_over();
    }
  } guard;
  set_interrupt_probe([] {
    if (std::this_thread::get_id() != caller.load()) {
      asked_off_the_caller = true;
      return false;
    }
    return std::chrono::steady_clock::now() >= interrupt_at.load();
  });
  caller = std::this_thread::get_id();
  const auto runtime = Runtime::create(1).value();
  const auto start = std::chrono::steady_clock::now();
  interrupt_at = start + std::chrono::milliseconds(200);
  // Stands for a request on the worker: it waits, asking, for at most 30 s.
  auto task = runtime->spawn([] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (interrupt_requested()) return std::string(kInterrupted);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::string("waited to the end");
  });
  const auto joined = task.join();
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value(), "interrupted");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(asked_off_the_caller);  // the worker asked, the probe did not answer it
  EXPECT_TRUE(interrupt_requested());
  interrupt_handed_over();
  set_interrupt_probe(nullptr);
  EXPECT_FALSE(interrupt_requested());
}

// An interrupt taken on one thread ends the waits of the threads that work
// for it, but not those of a caller of its own.
TEST(Runtime, AnInterruptTakenOnOneThreadLeavesACallerOfItsOwnAlone) {
  static std::atomic<std::thread::id> caller;
  struct ProbeGuard {
    ~ProbeGuard() {
      set_interrupt_probe(nullptr);
      interrupt_handed_over();
    }
  } guard;
  set_interrupt_probe([] { return std::this_thread::get_id() == caller.load(); });
  caller = std::this_thread::get_id();
  ASSERT_TRUE(interrupt_requested());  // taken here
  bool worker = false, own = true, own_ended = false;
  std::thread([&] {
    worker = interrupt_requested();
    {
      const OwnInterruptsOnly scope;
      own = interrupt_requested();
    }
    own_ended = interrupt_requested();
  }).join();
  EXPECT_TRUE(worker);
  EXPECT_FALSE(own);
  EXPECT_TRUE(own_ended);
}

TEST(Runtime, WhatATaskThrowsReachesJoinAsText) {
  const RuntimeHandle runtime = Runtime::create(2).value();
  const struct Case {
    const char* name;
    std::function<int()> task;
    const char* text;
  } cases[] = {
      {"a stop", [] { dva::stop("Cannot get the first block"); return 0; }, "Cannot get the first block"},
      {"a standard exception", []() -> int { throw std::runtime_error("connection reset"); },
       "connection reset"},
      {"anything else", []() -> int { throw 42; }, "a task ended with an exception that carries no text"},
  };
  for (const Case& c : cases) {
    auto handle = runtime->spawn(c.task);
    auto got = handle.join();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.text) << c.name;
    EXPECT_TRUE(handle.is_finished()) << c.name;
  }
}

TEST(Runtime, TasksRunOnWorkersAndBlockingEntryOnTheCaller) {
  const RuntimeHandle runtime = Runtime::create(3).value();
  std::vector<TaskHandle<std::thread::id>> handles;
  for (int i = 0; i < 20; ++i) handles.push_back(runtime->spawn([] { return std::this_thread::get_id(); }));
  for (auto& h : handles) {
    auto id = h.join();
    ASSERT_TRUE(id);
    EXPECT_NE(id.value(), std::this_thread::get_id());
  }
  EXPECT_EQ(runtime->block_on([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
  EXPECT_FALSE(Runtime::on_worker_thread());
  auto unit = runtime->spawn([] {});
  EXPECT_TRUE(unit.join());
}

// The name of the calling thread: "dva-runtime-<index>" on a worker.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What a task allocates stays in its worker's allocator arena, so tasks keep
// to the first workers. One after another, each queued on seeing the last
// one's outcome (as the data cache queues its next chunk), they all run on
// the first worker, the very first task too; run at once, they take as many
// of the first workers as run together.
TEST(Runtime, TasksKeepToTheFirstWorkers) {
  const RuntimeHandle runtime = Runtime::create(4).value();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(runtime->spawn(thread_name).join().value(), "dva-runtime-0") << i;
  for (int round = 0; round < 10; ++round) {
    std::latch together(2);
    const auto task = [&] {
      together.arrive_and_wait();
      return thread_name();
    };
    auto a = runtime->spawn(task);
    auto b = runtime->spawn(task);
    const std::set<std::string> names{a.join().value(), b.join().value()};
    EXPECT_EQ(names, (std::set<std::string>{"dva-runtime-0", "dva-runtime-1"})) << round;
  }
}

TEST(Runtime, ATaskMayHoldTheLastHandleOnItsRuntime) {
  for (int i = 0; i < 20; ++i) {
    RuntimeHandle runtime = Runtime::create(2).value();
    auto handle = runtime->spawn([held = runtime] { return held->workers(); });
    runtime.reset();
    EXPECT_EQ(handle.join().value(), 2u);
  }
}

// What the tasks of the letting-go tests signal to each other, shared with
// them so that it outlives workers left to end alone.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool handle_dropped = false;
  std::promise<void> blocker_done;
  void set(bool Shared::*flag) {
    std::lock_guard<std::mutex> lock(mutex);
    this->*flag = true;
    changed.notify_all();
  }
  void wait(bool Shared::*flag) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return this->*flag; });
  }
  // Whether the blocker ended. A hang guard, not a timing target: on failure
  // it releases the blocker so that the workers can still end.
  bool blocker_ended(std::future<void>& done) {
    const bool ran = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ran) set(&Shared::released);
    return ran;
  }
};

// A worker that lets go of the last handle may not wait for its fellows: one
// of them may wait on a job still queued that only the letting-go worker is
// free to run. Here a blocker waits for a releaser queued behind the task that
// holds the last handle; both workers are busy until that task ends.
TEST(Runtime, AWorkerThatDropsTheLastHandleLeavesTheQueuedJobsToRun) {
  const auto shared = std::make_shared<Shared>();
  std::future<void> blocker_done = shared->blocker_done.get_future();

  RuntimeHandle runtime = Runtime::create(2).value();
  runtime->spawn([shared] {
    shared->wait(&Shared::released);
    shared->blocker_done.set_value();
  });
  runtime->spawn([shared, held = runtime] { shared->wait(&Shared::handle_dropped); });
  runtime->spawn([shared] { shared->set(&Shared::released); });
  runtime.reset();
  shared->set(&Shared::handle_dropped);

  EXPECT_TRUE(shared->blocker_ended(blocker_done)) << "the job queued behind the last handle never ran";
}

// The same when the last handle goes on a worker of another runtime: that
// worker does not wait for the pool it let go, whose blocker waits on a job
// queued behind it on its own runtime.
TEST(Runtime, AWorkerOfAnotherRuntimeThatDropsTheLastHandleDoesNotWaitForItsWorkers) {
  const auto shared = std::make_shared<Shared>();
  std::future<void> blocker_done = shared->blocker_done.get_future();

  RuntimeHandle dropped = Runtime::create(1).value();
  const RuntimeHandle other = Runtime::create(1).value();
  dropped->spawn([shared] {
    shared->wait(&Shared::released);
    shared->blocker_done.set_value();
  });
  other->spawn([shared, held = dropped] { shared->wait(&Shared::handle_dropped); });
  other->spawn([shared] { shared->set(&Shared::released); });
  dropped.reset();
  shared->set(&Shared::handle_dropped);

  EXPECT_TRUE(shared->blocker_ended(blocker_done)) << "the job queued behind the last handle never ran";
}

}  // namespace runtime_test
}  // namespace dva::clock
