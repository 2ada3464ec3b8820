// A host for the tests of waits that lets go of nothing but counts the
// blocking calls it was offered (clock::BlockingHooks), and whether each came
// while the waiter's data mutex was held. The scope installs the hooks and
// removes them when it ends.
#pragma once

#include <atomic>
#include <mutex>

#include "clock/interrupt.hpp"

namespace dva::test_support {

class BlockingRecorder {
 public:
  // `watched`: the lock whose holding each hook call notes (none: nothing noted).
  explicit BlockingRecorder(const std::unique_lock<std::mutex>* watched = nullptr) {
    state().watched = watched;
    state().let_go = 0;
    state().taken_back = 0;
    state().under_lock = 0;
    clock::set_blocking_hooks(&kHooks);
  }
  ~BlockingRecorder() { clock::set_blocking_hooks(nullptr); }
  BlockingRecorder(const BlockingRecorder&) = delete;
  BlockingRecorder& operator=(const BlockingRecorder&) = delete;

  int let_go() const { return state().let_go; }
  int taken_back() const { return state().taken_back; }
  // The hook calls that came while the watched lock was held.
  int under_lock() const { return state().under_lock; }

 private:
  struct State {
    std::atomic<const std::unique_lock<std::mutex>*> watched{nullptr};
    std::atomic<int> let_go{0}, taken_back{0}, under_lock{0};
  };
  static State& state() {
    static State s;
    return s;
  }
  static void note_lock() {
    const auto* lock = state().watched.load();
    if (lock != nullptr && lock->owns_lock()) ++state().under_lock;
  }
  static bool on_let_go() {
    note_lock();
    ++state().let_go;
    return true;
  }
  static void on_take_back() {
    note_lock();
    ++state().taken_back;
  }
  static constexpr clock::BlockingHooks kHooks{&on_let_go, &on_take_back};
};

}  // namespace dva::test_support
