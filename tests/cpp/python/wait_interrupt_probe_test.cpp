// The probe through which the data library's waits take Ctrl-C: it answers
// on the interpreter's main thread only, and never reaches the interpreter
// from a runtime worker, which holds no thread state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "clock/interrupt.hpp"
#include "python_test_support.hpp"

namespace dva::py::test {
namespace {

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

}  // namespace
}  // namespace dva::py::test
