#include "clock/runtime.hpp"

#include <pthread.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>
#include <system_error>

namespace dva::clock {

namespace {

thread_local bool is_worker = false;

// Tasks run by every runtime's workers, and their count at the last give-back.
std::atomic<std::uint64_t> tasks_run{0};
std::atomic<std::uint64_t> tasks_given_back{0};

}  // namespace

std::string detail::current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "a task ended with an exception that carries no text";
  }
}

Result<std::shared_ptr<Runtime>, ChainedError> Runtime::create(std::size_t workers) {
  std::shared_ptr<Runtime> runtime(new Runtime());
  const std::size_t count = workers == 0 ? 1 : workers;
  try {
    runtime->pool_->idle.assign(count, nullptr);
    runtime->threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      runtime->threads_.emplace_back([pool = runtime->pool_, i] { work(pool, i); });
      const std::string name = "dva-runtime-" + std::to_string(i);
      pthread_setname_np(runtime->threads_.back().native_handle(), name.substr(0, 15).c_str());
    }
  } catch (...) {
    // The destructor stops and joins the threads already started.
    return err(ChainedError(detail::current_exception_text()));
  }
  // Every worker waits before the runtime is handed out, so that the first
  // tasks too go to the first workers.
  Pool& pool = *runtime->pool_;
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.started.wait(lock, [&] { return pool.ready == count; });
  return runtime;
}

std::size_t Runtime::default_workers() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

Runtime::~Runtime() {
  {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    pool_->stopping = true;
    for (Idle*& w : pool_->idle) {
      if (w == nullptr) continue;
      w->woken = true;
      w->wake.notify_one();
      w = nullptr;
    }
  }
  // A worker thread (of this runtime, whose task held the last handle, or of
  // another) never waits for a pool: it cannot join itself, and the workers it
  // would wait for may be waiting on jobs still queued that only it is free to
  // run. The workers then finish the queue on their own, each holding the pool.
  const bool wait_for_workers = !on_worker_thread();
  for (std::thread& t : threads_) {
    if (!t.joinable()) continue;
    if (wait_for_workers)
      t.join();
    else
      t.detach();
  }
}

bool Runtime::on_worker_thread() noexcept { return is_worker; }

void Runtime::enqueue(Job job) {
  std::lock_guard<std::mutex> lock(pool_->mutex);
  for (Idle*& w : pool_->idle) {
    if (w == nullptr) continue;
    // Handed over and woken under the lock: once out of the list, a worker
    // may end (the pool stopping) as soon as the lock is free, and its Idle
    // with it.
    w->handed.emplace(std::move(job));
    w->woken = true;
    w->wake.notify_one();
    w = nullptr;
    return;
  }
  // Every worker is busy: the first to finish takes it.
  pool_->queue.push_back(std::move(job));
}

void Runtime::work(const std::shared_ptr<Pool>& pool, std::size_t index) {
  is_worker = true;
  Idle self;
  Idle*& listed = pool->idle[index];
  std::unique_lock<std::mutex> lock(pool->mutex);
  const auto list = [&] {
    self.woken = false;
    self.handed.reset();
    listed = &self;
  };
  // The task handed over, or none when the pool stops.
  const auto wait = [&] {
    self.wake.wait(lock, [&] { return self.woken; });
    std::optional<Job> handed = std::move(self.handed);
    self.handed.reset();
    return handed;
  };
  ++pool->ready;
  pool->started.notify_one();
  std::optional<Job> job;
  for (;;) {
    if (!job) {
      if (pool->queue.empty()) {
        if (pool->stopping) return;
        list();
        job = wait();
        continue;
      }
      job.emplace(std::move(pool->queue.front()));
      pool->queue.pop_front();
    }
    lock.unlock();
    // Jobs catch what their task throws (spawn), so nothing escapes here.
    job->run();
    tasks_run.fetch_add(1, std::memory_order_relaxed);
    // The task's captures go unlocked: they may hold the last handle on the
    // runtime, whose end takes the lock.
    job->run = nullptr;
    lock.lock();
    // Waiting again before the outcome is out: a task its caller queues on
    // seeing the outcome comes to this worker.
    const bool listed_early = pool->queue.empty() && !pool->stopping;
    if (listed_early) list();
    lock.unlock();
    job->publish();
    job.reset();
    lock.lock();
    if (listed_early) job = wait();
  }
}

RuntimeSlot::Maker RuntimeSlot::default_maker() {
  return [] { return Runtime::create(Runtime::default_workers()); };
}

Result<RuntimeHandle, ChainedError> RuntimeSlot::get() {
  std::call_once(once_, [&] {
    Result<RuntimeHandle, ChainedError> made = err(ChainedError(std::string(kRuntimeInitFailure)));
    try {
      made = maker_();
    } catch (...) {
    }
    // The maker's own error is not kept: the slot's failure has one text.
    if (!made) made = err(ChainedError(std::string(kRuntimeInitFailure)));
    value_.emplace(std::move(made));
  });
  return *value_;
}

RuntimeSlot& process_runtime_slot() {
  // Never destroyed: worker threads may still be parked at process exit.
  static RuntimeSlot* const slot = new RuntimeSlot(RuntimeSlot::default_maker());
  return *slot;
}

Result<RuntimeHandle, ChainedError> runtime_instance() { return process_runtime_slot().get(); }

void give_back_task_memory() {
  const std::uint64_t run = tasks_run.load(std::memory_order_relaxed);
  if (tasks_given_back.exchange(run, std::memory_order_relaxed) == run) return;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace dva::clock
