// The probe through which the data library's waits take Ctrl-C: it answers
// on the interpreter's main thread only, and never reaches the interpreter
// from a runtime worker, which holds no thread state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <thread>

#include "clock/interrupt.hpp"
#include "python/interrupts.hpp"
#include "python_test_support.hpp"

namespace dva::py::test {
namespace wait_interrupt_probe_test {

// Once a subinterpreter has existed, the interpreter's own question "does
// this thread hold the lock?" answers yes on every thread; a worker asking
// while the main thread has let the lock go must still get "no" and touch
// nothing.
TEST(WaitInterruptProbeDeathTest, AWorkerIsAnsweredNoEvenAfterASubinterpreter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PyRun_SimpleString("import dur_avivez");
        PyThreadState* main = PyThreadState_Get();
        Py_EndInterpreter(Py_NewInterpreter());
        PyThreadState_Swap(main);
        bool answer = true;
        Py_BEGIN_ALLOW_THREADS;
        std::thread worker([&answer] { answer = clock::interrupt_requested(); });
        worker.join();
        Py_END_ALLOW_THREADS;
        std::_Exit(answer ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// On the main thread it takes a pending signal whose handler raises: the wait
// learns it, and the exception is held for the call to raise.
TEST(WaitInterruptProbe, TakesAPendingInterruptOnTheMainThread) {
  PyScope scope;
  ASSERT_EQ(scope.exec("import dur_avivez"), "");
  EXPECT_FALSE(clock::interrupt_requested());
  PyErr_SetInterrupt();  // as SIGINT would, with the default handler
  EXPECT_TRUE(clock::interrupt_requested());
  EXPECT_TRUE(clock::interrupt_requested());  // taken until handed over
  EXPECT_EQ(scope.exec("dur_avivez.vediduzo.BlockNumberOrTimestamp.block_number(1)"), "KeyboardInterrupt: ");
  EXPECT_FALSE(clock::interrupt_requested());
}

// Around a data-library call the main thread lets the lock go: another
// Python thread runs meanwhile, the probe takes the lock back for the moment
// it asks and takes a pending signal, and the call raises it once the lock is
// back. Another thread's call of its own goes on through that Ctrl-C.
TEST(WaitInterruptProbe, TakesAPendingInterruptWhileTheMainThreadHasLetTheLockGo) {
  PyScope scope;
  ASSERT_EQ(scope.exec("import dur_avivez, threading, time\n"
                       "ticks = []\n"
                       "t = threading.Thread(target=lambda: [ticks.append(time.sleep(0.001)) for _ in range(20)])\n"
                       "t.start()"),
            "");
  bool other_call_ended = true;
  {
    const InterpreterReleased released;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(clock::interrupt_requested());
    PyErr_SetInterrupt();  // as SIGINT would, with the default handler
    EXPECT_TRUE(clock::interrupt_requested());
    std::thread([&other_call_ended] {
      PyGILState_STATE state = PyGILState_Ensure();
      {
        const InterpreterReleased other;
        other_call_ended = clock::interrupt_requested();
      }
      PyGILState_Release(state);
    }).join();
  }
  // The other thread ran to its end while the lock was let go.
  EXPECT_EQ(scope.exec("assert len(ticks) == 20, len(ticks)"), "");
  EXPECT_FALSE(other_call_ended);
  EXPECT_EQ(scope.exec("dur_avivez.vediduzo.BlockNumberOrTimestamp.block_number(1)"), "KeyboardInterrupt: ");
  EXPECT_FALSE(clock::interrupt_requested());
  ASSERT_EQ(scope.exec("t.join()"), "");
}

}  // namespace wait_interrupt_probe_test
}  // namespace dva::py::test
