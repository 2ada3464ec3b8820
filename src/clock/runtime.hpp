// The process-wide runtime of data queries: a small pool of worker threads
// that runs spawned tasks, and a blocking entry through which synchronous
// code (the builders, the engine) runs a task to its end on its own thread.
//
// Rules it keeps:
// - One runtime per process, made on first use by runtime_instance(); callers
//   that arrive while it is being made wait for it. A failure to make it is
//   kept for the life of the process as "Failed to init async runtime".
// - block_on runs the task on the calling thread; calling it from a worker
//   thread (from inside a task) is a stop, since that thread would wait on
//   work that only the pool can do.
// - Tasks never touch the Python interpreter; a task that throws (a stop
//   included) hands the text of what it threw to join().
// - A queued task goes to the first waiting worker in start order, and a
//   worker is waiting again before its task's outcome is out. What a task
//   allocates comes from its worker's allocator arena and stays there once
//   freed, whichever thread frees it; tasks spread over every worker would
//   leave, run after run, each worker's arena holding its own share of the
//   memory such tasks need. Kept to the first workers, the tasks of every run
//   use the same few arenas: as many as the run kept busy at once.
// - Workers take the system's default thread stack: the process's stack
//   limit at its start, 2 MiB where that is unlimited. The deepest walk a
//   task makes, over MessagePack data nesting the reader's 1,024 levels,
//   takes under 300 KiB of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fault.hpp"
#include "base/result.hpp"
#include "clock/interrupt.hpp"

namespace dva::clock {

inline constexpr std::string_view kRuntimeInitFailure = "Failed to init async runtime";
inline constexpr std::string_view kBlockOnWorker =
    "A runtime worker thread cannot block on the runtime: it would wait on work only its own pool can do";

namespace detail {

// The text of the exception being handled.
std::string current_exception_text();

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<T, ChainedError>> outcome;
  // The outcome between the task's end and its publication, the worker's own.
  std::optional<Result<T, ChainedError>> computed;
  bool joined = false;
};

template <class T, class F>
Result<T, ChainedError> run_catching(F& task) {
  try {
    if constexpr (std::is_void_v<T>) {
      task();
      return {};
    } else {
      return task();
    }
  } catch (...) {
    return err(ChainedError(current_exception_text()));
  }
}

}  // namespace detail

// A spawned task: whether it has finished, and its outcome once it has.
template <class T>
class TaskHandle {
 public:
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool is_finished() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->outcome.has_value();
  }
  // Waits for the task: its value, or the text of what it threw. A handle is
  // joined once; a second join is a stop. While it waits it asks for
  // interrupts (interrupt.hpp), so that Ctrl-C reaches the task's own waits.
  Result<T, ChainedError> join() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->joined) dva::stop("A task was joined twice");
    wait_asking_for_interrupts(state_->done, lock, [&] { return state_->outcome.has_value(); });
    state_->joined = true;
    return std::move(*state_->outcome);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

class Runtime {
 public:
  // Starts `workers` threads (at least one). A thread that cannot be started
  // fails the whole runtime with the system's text, the others stopped again.
  static Result<std::shared_ptr<Runtime>, ChainedError> create(std::size_t workers);
  // One worker per hardware thread.
  static std::size_t default_workers() noexcept;

  // Stops the workers once the queued tasks have run, waiting for them; on a
  // worker thread (a task held the last handle) it leaves them to end alone.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t workers() const noexcept { return threads_.size(); }
  // Whether the calling thread is a worker of any runtime.
  static bool on_worker_thread() noexcept;

  // Queues the task for a worker.
  template <class F>
  auto spawn(F task) -> TaskHandle<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<T>>();
    enqueue(Job{[state, task = std::move(task)]() mutable { state->computed.emplace(detail::run_catching<T>(task)); },
                [state] {
                  std::lock_guard<std::mutex> lock(state->mutex);
                  state->outcome = std::move(state->computed);
                  state->done.notify_all();
                }});
    return TaskHandle<T>(std::move(state));
  }

  // Runs the task to its end on the calling thread and gives its result
  // unchanged (an error stays a value inside it; what it throws goes on to the
  // caller). A worker thread may not do this (a stop).
  template <class F>
  auto block_on(F&& task) -> std::invoke_result_t<F&> {
    if (on_worker_thread()) dva::stop(std::string(kBlockOnWorker));
    return task();
  }

 private:
  // A task in two steps: running it, then handing its outcome to its handle.
  struct Job {
    std::function<void()> run;
    std::function<void()> publish;
  };
  // A worker waiting for a task, woken on its own with the task handed to
  // it, or with none when the pool stops.
  struct Idle {
    std::condition_variable wake;
    std::optional<Job> handed;
    bool woken = false;
  };
  // What the workers share. Each worker holds it too, so that workers let go
  // on a worker thread (a task held the last handle) can finish the queue on
  // their own after the runtime is gone.
  struct Pool {
    std::mutex mutex;
    // The tasks no worker was free for, taken by the first one done.
    std::deque<Job> queue;
    // By worker, in start order: the waiting ones, null for the others.
    std::vector<Idle*> idle;
    // The workers that are waiting or have waited, for the runtime's start.
    std::size_t ready = 0;
    std::condition_variable started;
    bool stopping = false;
  };

  Runtime() = default;
  void enqueue(Job job);
  static void work(const std::shared_ptr<Pool>& pool, std::size_t index);

  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
  std::vector<std::thread> threads_;
};

using RuntimeHandle = std::shared_ptr<Runtime>;

// A one-time slot for a runtime: made by the first get(), waited for by
// callers that come meanwhile, and kept (the runtime or its failure, as
// "Failed to init async runtime") for the slot's life.
class RuntimeSlot {
 public:
  using Maker = std::function<Result<RuntimeHandle, ChainedError>()>;
  // The maker of the process slot: Runtime::create(Runtime::default_workers()).
  static Maker default_maker();

  explicit RuntimeSlot(Maker maker) : maker_(std::move(maker)) {}
  Result<RuntimeHandle, ChainedError> get();

 private:
  Maker maker_;
  std::once_flag once_;
  std::optional<Result<RuntimeHandle, ChainedError>> value_;
};

// The process-wide slot, and a new handle on its runtime or the kept failure.
RuntimeSlot& process_runtime_slot();
Result<RuntimeHandle, ChainedError> runtime_instance();

// Hands the memory the allocator holds free back to the system, once a worker
// of any runtime has run a task since the last call; nothing otherwise, so a
// run that asked for no data pays nothing. What the tasks fetched is freed
// over the run by the thread that uses it, and the allocator keeps what is
// freed for later requests; a finished run gives it back here. It costs a
// pass over the allocator's free lists: about 10 ms after a back-test of
// 200,000 blocks.
void give_back_task_memory();

}  // namespace dva::clock
