// SimulationClock and SimulationTime as Python code sees them during a call,
// checked against Python's own datetime arithmetic from the genesis
// (1438269973, 12 s a block); kept past the call, the block still answers and
// every read of the time raises GuardDroppedError.
#include <gtest/gtest.h>

#include "python/calls.hpp"
#include "python/clock_classes.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace clock_classes_test {

using test::PyScope;

// The block provider stays at its default, under which block times are the genesis plus 12 s a
// block. Without stop, stop_block stays unset and Python prints it as None.
clock::SimulationTime simulated(std::uint64_t start, std::optional<std::uint64_t> stop = std::nullopt) {
  clock::SimulationTime t;
  t.start_block = clock::BlockNumber(start);
  if (stop) t.stop_block = clock::BlockNumber(*stop);
  return t;
}

// Block times now come from the rows and not from the 12 s rule. The start block needs no row of
// its own, and the list may be empty.
clock::SimulationTime cached(std::uint64_t start, std::vector<clock::BlockRow> rows) {
  clock::SimulationTime t = simulated(start);
  t.block_provider = clock::VediduzoBlockProvider{clock::block_cache_from_rows(std::move(rows)).value()};
  return t;
}

// Runs before each test body. at(130) is GENESIS plus 12 * 130 = 1560 s, or 15:52:13, worked out
// by datetime alone, so an error in the C++ arithmetic cannot repeat itself in the expected value.
constexpr const char* kOracle =
    "import datetime\n"
    "UTC = datetime.timezone.utc\n"
    "GENESIS = datetime.datetime.fromtimestamp(1438269973, UTC)\n"
    "def at(block):\n"
    "    return GENESIS + datetime.timedelta(seconds=12 * block)\n";

// Each test gets a new fixture. Names bound in its scope, such as UTC, GENESIS and at, stay for
// later scripts of the same test, while with_clock rebinds clock on each call.
class ClockViews : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(scope.exec(kOracle), ""); }
  // Runs code with `clock` lent at block `block` of `time`; returns what it raised.
  std::string with_clock(const clock::SimulationTime& time, std::uint64_t block, const std::string& code) {
    // The loan lasts as long as this local. It ends on return, after exec has finished, so the
    // script can read the time, while a Python object kept past the call finds it gone.
    LendingScope lending;
    // The clock borrows the time but holds the block number itself, which is why a kept clock can
    // still give its block. The handle is a temporary; the name bound in the scope keeps the
    // object alive for exec.
    scope.set("clock", make_instance(PySimulationClock{lending.lend(time), block}).get());
    return scope.exec(code);
  }
  PyScope scope;
};

TEST_F(ClockViews, ClockAnswersAsPythonsDatetimeArithmetic) {
  const clock::SimulationTime time = simulated(100);
  EXPECT_EQ(with_clock(time, 130,
                       "assert clock.current_block() == 130\n"
                       "assert clock.previous_observable_block() == 129\n"
                       "assert clock.current_time() == at(130), clock.current_time()\n"
                       "assert clock.current_time().tzinfo is UTC\n"
                       "assert str(clock.current_time()) == '2015-07-30 15:52:13+00:00'\n"
                       "assert clock.elapsed_time() == datetime.timedelta(seconds=360)\n"
                       "assert repr(clock) == 'SimulationClock { current_block: 130 }'\n"),
            "");
  // A clock may stand before its start block: (40 - 100) * 12 = -720 s, a negative timedelta and
  // not an error.
  EXPECT_EQ(with_clock(time, 40, "assert clock.elapsed_time() == datetime.timedelta(seconds=-720)\n"), "");
  // Block 0 has no predecessor, so the result stays at 0 instead of wrapping round.
  EXPECT_EQ(with_clock(time, 0, "assert clock.previous_observable_block() == 0\n"), "");
}

TEST_F(ClockViews, SimulationTimeConvertsBothWays) {
  const clock::SimulationTime time = simulated(100, 200);
  // block_at rounds down to the last block at or before the time. Block 1 falls at 15:26:13 + 12 s
  // = 15:26:25, so one microsecond earlier is still block 0, and so is a time before the genesis.
  // clock_at is not bound by the stop block: 10**6 is accepted although the time stops at 200.
  EXPECT_EQ(with_clock(time, 130,
                       "t = clock.simulation_time()\n"
                       "assert (t.start_block(), t.stop_block(), t.first_block()) == (100, 200, 0)\n"
                       "assert t.first_time() == GENESIS == t.time_at(0)\n"
                       "assert t.start_time() == at(100)\n"
                       "assert t.timestamp_at(0) == 1438269973 and t.timestamp_at(100) == 1438271173\n"
                       "edge = datetime.datetime(2015, 7, 30, 15, 26, 25, tzinfo=UTC)\n"
                       "assert t.block_at(edge - datetime.timedelta(microseconds=1)) == 0\n"
                       "assert t.block_at(edge) == 1\n"
                       "assert t.block_at(GENESIS - datetime.timedelta(days=400)) == 0\n"
                       "assert t.block_at_timestamp(1438269973 + 24) == 2 and t.block_at_timestamp(0) == 0\n"
                       "c = t.clock_at(5)\n"
                       "assert repr(c) == 'SimulationClock { current_block: 5 }' and t.clock_at(10**6).current_block() == 10**6\n"
                       "assert repr(t) == 'SimulationTime { start_block: 100, stop_block: Some(200) }'\n"),
            "");
  EXPECT_EQ(with_clock(simulated(100), 1, "assert repr(clock.simulation_time()) == "
                                          "'SimulationTime { start_block: 100, stop_block: None }'\n"),
            "");
}

TEST_F(ClockViews, ArgumentsAreCheckedBeforeTheTimeIsRead) {
  const clock::SimulationTime time = simulated(100);
  struct Case {
    const char* code;
    const char* error;
  };
  // 2**64 is one past the unsigned 64-bit range of a block, and 2**63 one past the signed range of
  // a timestamp, so both fail as integers. 10**15 fits that signed range and is refused as a time
  // instead, hence a SimulatorError and not an OverflowError.
  const Case cases[] = {
      {"t.block_at(datetime.datetime(2020, 1, 1))", "TypeError: argument 'time': expected a datetime with non-None tzinfo"},
      {"t.block_at(datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1))))",
       "ValueError: expected datetime.timezone.utc"},
      {"t.time_at(-1)", "OverflowError: can't convert negative int to unsigned"},
      {"t.timestamp_at(2**64)", "OverflowError: int too big to convert"},
      {"t.clock_at(-1)", "OverflowError: can't convert negative int to unsigned"},
      {"t.time_at('1')", "TypeError: argument 'block': 'str' object cannot be converted to 'PyInt'"},
      {"t.block_at_timestamp(2**63)", "OverflowError: Python int too large to convert to C long"},
      {"t.block_at_timestamp(10**15)", "dur_avivez.SimulatorError: Error running simulator: Invalid timestamp: 1000000000000000"},
  };
  for (const Case& c : cases) {
    const std::string got = with_clock(time, 1, std::string("t = clock.simulation_time()\n") + c.code + "\n");
    // rfind from position 0 can match only at the start, so this is a prefix test and the message
    // may go on after the expected text.
    EXPECT_EQ(got.rfind(c.error, 0), 0U) << c.code << " gave " << got;
  }
}

TEST_F(ClockViews, CachedBlocksAndTheirEdges) {
  const UtcTime first = UtcTime::from_unix(1'600'000'000).value();
  const clock::SimulationTime time =
      cached(5, {{10, first}, {20, first.plus_seconds(100).value()}});
  // The start (5) and the current block (3) both lie before the first row, and their times fall
  // back to that row's time. A time between two rows gives the earlier block: first + 50 s lies
  // between blocks 10 and 20 and yields 10.
  EXPECT_EQ(with_clock(time, 3,
                       "t = clock.simulation_time()\n"
                       "first = datetime.datetime.fromtimestamp(1600000000, UTC)\n"
                       "assert clock.current_time() == first\n"
                       "assert t.first_block() == 10 and t.first_time() == first and t.start_time() == first\n"
                       "assert t.block_at(first + datetime.timedelta(seconds=50)) == 10\n"),
            "");
  // time_at has no such fallback: asked for block 9, it raises.
  const std::string before = with_clock(time, 3, "clock.simulation_time().time_at(9)\n");
  EXPECT_EQ(before,
            "dur_avivez.SimulatorError: Error running simulator: Cannot retrieve block info before first known block");
  EXPECT_EQ(with_clock(cached(0, {}), 3, "t = clock.simulation_time()\nassert t.first_block() is None and t.first_time() is None\n"),
            "");
}

TEST_F(ClockViews, SubsecondTimesKeepWholeMicrosecondsRoundedDown) {
  // One nanosecond short of a full second: rounding to the nearest microsecond would carry into
  // 1600000001, while cutting leaves 999999 µs.
  const UtcTime first = UtcTime::from_unix(1'600'000'000, 999'999'999).value();
  const UtcTime second = UtcTime::from_unix(1'600'000'012, 500).value();
  const clock::SimulationTime time = cached(10, {{10, first}, {11, second}});
  // The elapsed time is subtracted in nanoseconds and cut last: 12.000000500 - 0.999999999 =
  // 11.000000501 s, shown as 11 s. Subtracting the two datetimes already cut would give 12 -
  // 0.999999 = 11.000001 s and fail here.
  EXPECT_EQ(with_clock(time, 11,
                       "t = clock.simulation_time()\n"
                       "first = datetime.datetime.fromtimestamp(1600000000, UTC).replace(microsecond=999999)\n"
                       "second = datetime.datetime.fromtimestamp(1600000012, UTC)\n"
                       "assert t.time_at(10) == first and t.first_time() == first and t.start_time() == first\n"
                       "assert clock.current_time() == second == t.time_at(11)\n"
                       "assert t.timestamp_at(10) == 1600000000\n"
                       // 11.000000501 s: what is below a microsecond is dropped.
                       "assert clock.elapsed_time() == datetime.timedelta(seconds=11, microseconds=0), clock.elapsed_time()\n"
                       "assert t.clock_at(10).elapsed_time() == datetime.timedelta(0)\n"),
            "");
}

TEST_F(ClockViews, KeptClockAnswersItsBlockButNotItsTime) {
  clock::SimulationTime time = simulated(100);
  ASSERT_EQ(with_clock(time, 130, "kept = clock\nkept_time = clock.simulation_time()\n"), "");
  const char* dropped = "dur_avivez.GuardDroppedError: Guard has been dropped and so the value is no longer available";
  // simulation_time and clock_at still succeed after the loan has ended, as neither reads the
  // time. The new clock can be made, but asking it for its time fails in the loop below.
  EXPECT_EQ(scope.exec("assert kept.current_block() == 130 and kept.previous_observable_block() == 129\n"
                       "assert repr(kept) == 'SimulationClock { current_block: 130 }'\n"
                       "later = kept.simulation_time().clock_at(7)\n"),
            "");
  // The arguments are valid, so the error can come only from the ended loan. repr(kept_time) needs
  // the start and stop blocks and fails, whereas repr(kept) above needs only the block number.
  for (const char* code : {"kept.current_time()", "kept.elapsed_time()", "kept_time.start_block()", "repr(kept_time)",
                           "later.current_time()", "kept_time.block_at_timestamp(0)"}) {
    EXPECT_EQ(scope.exec(code), dropped) << code;
  }
  EXPECT_EQ(time, simulated(100));
}

TEST_F(ClockViews, EachMethodRunsInItsSpanAndReportsItsOutcome) {
  const clock::SimulationTime time = simulated(100, 200);
  test_support::LogRecorder recorded(log::LevelFilter::Trace);
  ASSERT_EQ(with_clock(time, 130,
                       "clock.current_block()\n"
                       "clock.elapsed_time()\n"
                       "t = clock.simulation_time()\n"
                       "repr(clock)\n"
                       "repr(t)\n"
                       "t.time_at(0)\n"),
            "");
  const std::string at = "dur_avivez::simulation_clock: ";
  // A span gives its name when opened, then -> on entry, <- on exit and -- on close, with the
  // outcome reported just before the exit. The inner current_time reports no outcome. The second
  // start_block and stop_block group comes from repr(t), after py_simulation_time has closed.
  const std::vector<std::string> want = {
      "current_block;", "-> current_block;", at + "return=Ok(130)", "<- current_block;", "-- current_block;",
      // The current time is taken inside a span of its own.
      "elapsed_time;", "-> elapsed_time;", "current_time;", "-> current_time;", "<- current_time;", "-- current_time;",
      at + "return=Ok(datetime.timedelta(seconds=360))", "<- elapsed_time;", "-- elapsed_time;",
      // The time's text reads in two spans, here for the outcome's debug form
      // (the clock's text opens none).
      "py_simulation_time;", "-> py_simulation_time;",
      "start_block;", "-> start_block;", at + "return=Ok(100)", "<- start_block;", "-- start_block;",
      "stop_block;", "-> stop_block;", at + "return=Ok(200)", "<- stop_block;", "-- stop_block;",
      at + "return=Ok(SimulationTime { start_block: 100, stop_block: Some(200) })",
      "<- py_simulation_time;", "-- py_simulation_time;",
      "start_block;", "-> start_block;", at + "return=Ok(100)", "<- start_block;", "-- start_block;",
      "stop_block;", "-> stop_block;", at + "return=Ok(200)", "<- stop_block;", "-- stop_block;",
      "time_at;", "-> time_at;",
      at + "return=Ok(datetime.datetime(2015, 7, 30, 15, 26, 13, tzinfo=datetime.timezone.utc))", "<- time_at;",
      "-- time_at;"};
  EXPECT_EQ(test::lines_on(recorded, {"dur_avivez::simulation_clock"}), want);
}

TEST_F(ClockViews, ClassesHaveNoConstructor) {
  EXPECT_EQ(scope.exec("import dur_avivez\ndur_avivez.SimulationClock()"),
            "TypeError: No constructor defined for SimulationClock");
  // Subclassing is refused too. Only the error's type is compared, so the wording after it may
  // vary.
  EXPECT_EQ(scope.exec("import dur_avivez\nclass C(dur_avivez.SimulationTime): pass").rfind("TypeError: ", 0), 0U);
}

}  // namespace clock_classes_test
}  // namespace dva::py
