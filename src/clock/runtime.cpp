#include "clock/runtime.hpp"

#include <pthread.h>

#include <system_error>

namespace dva::clock {

namespace {

thread_local bool is_worker = false;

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
    runtime->threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      runtime->threads_.emplace_back([pool = runtime->pool_] { work(pool); });
      const std::string name = "dva-runtime-" + std::to_string(i);
      pthread_setname_np(runtime->threads_.back().native_handle(), name.substr(0, 15).c_str());
    }
  } catch (...) {
    // The destructor stops and joins the threads already started.
    return err(ChainedError(detail::current_exception_text()));
  }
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
  }
  pool_->wake.notify_all();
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

void Runtime::enqueue(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    pool_->queue.push_back(std::move(job));
  }
  pool_->wake.notify_one();
}

void Runtime::work(const std::shared_ptr<Pool>& pool) {
  is_worker = true;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(pool->mutex);
      pool->wake.wait(lock, [&] { return pool->stopping || !pool->queue.empty(); });
      if (pool->queue.empty()) return;
      job = std::move(pool->queue.front());
      pool->queue.pop_front();
    }
    // Jobs catch what their task throws (spawn), so nothing escapes here.
    job();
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

}  // namespace dva::clock
