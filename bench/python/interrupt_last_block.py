"""Where a SIGINT lands in the last block, many times over: every run road
(run, run_with_gil, run_to_dict, run_to_json, run_to_csv and iteration with
next) must end with KeyboardInterrupt and no outputs when the signal lands
before the call returns, and a signal that lands later must still be raised,
by the line after the call. A signal neither raised by the call nor after it
is lost; the loop counts outcomes and exits 1 on any lost signal. Not a
timing: it prints counts, and how long the last block ran. Which of the two
raised outcomes a delay near the call's end gives varies with the machine's
load: a timer of a busy machine may deliver its signal past its due time.

The run is the full-shape document (bench/config/run_loop_full.json: 100
agents swapping, every metric at every block) cut to BLOCKS blocks, with a
Python generator whose `next` at the last block arms a POSIX timer of the
process that sends it SIGINT after a delay, while the block's swaps and
observation go on in the module. (A Python thread could send it only once
the run lets go of the interpreter lock, at the run's end.) The delays spread
over the last block's measured length and past its end. Run several WORKERS
at once to put the machine under load; each worker runs its trials in its
own process, started with SIGINT at its default. Linux (timer_create).

Usage: python bench/python/interrupt_last_block.py [TRIALS [WORKERS [BLOCKS]]]
(defaults 10 trials of each delay and road per worker, 4 workers, 20 blocks)."""
import collections
import ctypes
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
SECONDS_PER_BLOCK = 12
ROADS = ["run", "run_with_gil", "run_to_dict", "run_to_json", "run_to_csv", "next"]
# Delays as fractions of the last block's measured length from the
# generator's call to the run's return.
FRACTIONS = [0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0, 1.5, 3.0]


def simulator(dur_avivez, blocks, generator):
    doc = json.loads((ROOT / "bench" / "config" / "run_loop_full.json").read_text(encoding="utf-8"))
    doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + SECONDS_PER_BLOCK * (blocks - 1)
    doc["simulation_environment"]["protocols_to_simulate"]["gen"] = {}

    class Factory:
        def id(self):
            return "gen"

        def simulation_schema(self):
            return "{}"

        backtest_schema = common_schema = simulation_schema

        def build(self, *args):
            return ([], [generator])

    builder = dur_avivez.SimulatorBuilder.from_json(json.dumps(doc))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
    return builder.build()


class Sigevent(ctypes.Structure):
    _fields_ = [("sigev_value", ctypes.c_void_p), ("sigev_signo", ctypes.c_int), ("sigev_notify", ctypes.c_int),
                ("_rest", ctypes.c_byte * 48)]


class TimeValue(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class TimerSetting(ctypes.Structure):
    _fields_ = [("it_interval", TimeValue), ("it_value", TimeValue)]


class SigintTimer:
    """A one-shot timer of the process that sends it SIGINT (SIGEV_SIGNAL on
    CLOCK_MONOTONIC), from the kernel: no Python thread, no lock."""

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.timer = ctypes.c_void_p()
        event = Sigevent(sigev_signo=signal.SIGINT, sigev_notify=0)
        if self.libc.timer_create(1, ctypes.byref(event), ctypes.byref(self.timer)) != 0:
            raise OSError(ctypes.get_errno(), "timer_create")

    def arm(self, seconds):
        nanoseconds = max(1, round(seconds * 1e9))  # 0 would disarm it
        due = TimerSetting(it_value=TimeValue(nanoseconds // 10**9, nanoseconds % 10**9))
        if self.libc.timer_settime(self.timer, 0, ctypes.byref(due), None) != 0:
            raise OSError(ctypes.get_errno(), "timer_settime")


class LastBlock:
    """A generator that, at the last block, notes the time and arms the timer
    (when a delay is set)."""

    def __init__(self, timer=None, delay=None):
        self.last = None
        self.timer = timer
        self.delay = delay
        self.reached = None

    def id(self):
        return "gen"

    def next(self, clock, state, metrics):
        if clock.current_block() == self.last:
            self.reached = time.perf_counter()
            if self.delay is not None:
                self.timer.arm(self.delay)
        return ([], None)


def road_call(sim, road):
    if road == "next":
        return [observation.block for observation in sim]
    return getattr(sim, road)()


def trial(dur_avivez, blocks, road, timer, delay):
    gen = LastBlock()
    sim = simulator(dur_avivez, blocks, gen)
    gen.last = json.loads(sim.to_json())["inner"]["time"]["stop_block"]
    gen.timer, gen.delay = timer, delay
    given = None
    try:
        given = road_call(sim, road)
        try:
            # The handler runs at Python's next check once the timer fires,
            # which a busy machine may deliver well past its due time.
            while time.perf_counter() < gen.reached + delay + 2.0:
                time.sleep(0.001)
        except KeyboardInterrupt:
            return "raised after the call returned"
        return "lost"
    except KeyboardInterrupt:
        return "raised by the call" if given is None else "raised after the call returned"


def worker(trials, blocks):
    import dur_avivez

    # Each road's last block, from the generator's call to the call's return
    # (the outputs made after the block included), the median of five.
    lengths = {}
    for road in ROADS:
        took = []
        for _ in range(5):
            gen = LastBlock()
            sim = simulator(dur_avivez, blocks, gen)
            gen.last = json.loads(sim.to_json())["inner"]["time"]["stop_block"]
            road_call(sim, road)
            took.append(time.perf_counter() - gen.reached)
        lengths[road] = sorted(took)[2]
    timer = SigintTimer()
    counts = collections.Counter()
    for _ in range(trials):
        for fraction in FRACTIONS:
            for road in ROADS:
                outcome = trial(dur_avivez, blocks, road, timer, fraction * lengths[road])
                counts[json.dumps([fraction, road, outcome])] += 1
    print(json.dumps({"lengths": lengths, "counts": counts}))


def main(argv):
    trials = int(argv[0]) if argv else 10
    workers = int(argv[1]) if len(argv) > 1 else 4
    blocks = int(argv[2]) if len(argv) > 2 else 20
    if os.environ.get("INTERRUPT_LAST_BLOCK_WORKER"):
        worker(trials, blocks)
        return 0
    env = dict(os.environ, INTERRUPT_LAST_BLOCK_WORKER="1", VEDIDUZO_CONFIG=str(DEMO / "connection.toml"),
               VEDIDUZO_CACHE_DIR=str(DEMO / "cache"), VEDIDUZO_CACHE_ACTION="Read")
    # Each worker starts with SIGINT at its default, whatever this process has.
    start = time.perf_counter()
    children = [subprocess.Popen([sys.executable, __file__, str(trials), "1", str(blocks)], env=env,
                                 stdout=subprocess.PIPE, text=True,
                                 preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                for _ in range(workers)]
    totals = collections.Counter()
    lengths = collections.defaultdict(list)
    for child in children:
        out, _ = child.communicate()
        if child.returncode != 0:
            print(f"a worker failed ({child.returncode})")
            return 1
        got = json.loads(out.splitlines()[-1])
        for road, length in got["lengths"].items():
            lengths[road].append(length)
        totals.update(got["counts"])
    load = os.getloadavg()
    print(f"{workers} workers x {trials} trials of {len(FRACTIONS)} delays x {len(ROADS)} roads in "
          f"{time.perf_counter() - start:.1f} s; load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print("  the last block to the call's return (us): " +
          ", ".join(f"{road} {min(lengths[road]) * 1e6:.0f}-{max(lengths[road]) * 1e6:.0f}" for road in ROADS))
    by_road = collections.defaultdict(collections.Counter)
    for key, n in totals.items():
        fraction, road, outcome = json.loads(key)
        by_road[road, fraction][outcome] += n
    outcomes = ("raised by the call", "raised after the call returned", "lost")
    print("  by the road and the delay (as a fraction of the last block), the trials " + ", ".join(outcomes) + ":")
    for road in ROADS:
        print(f"  {road:>13}: " + "  ".join(f"{fraction:g}: " + "/".join(str(by_road[road, fraction][o]) for o in outcomes)
                                         for fraction in FRACTIONS))
    lost = sum(counts["lost"] for counts in by_road.values())
    print(f"  lost: {lost}")
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
