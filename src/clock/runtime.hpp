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
    enqueue([state, task = std::move(task)]() mutable {
      Result<T, ChainedError> outcome = detail::run_catching<T>(task);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->outcome.emplace(std::move(outcome));
      state->done.notify_all();
    });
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
  // The queue the workers share. Each worker holds it too, so that workers
  // let go on a worker thread (a task held the last handle) can finish the
  // queue on their own after the runtime is gone.
  struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
  };

  Runtime() = default;
  void enqueue(std::function<void()> job);
  static void work(const std::shared_ptr<Pool>& pool);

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

}  // namespace dva::clock
