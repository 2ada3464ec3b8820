"""Cost of handing a whole run's outputs to Python, on the full-shape document
(bench/config/run_loop_full.json: one pool, 100 agents, 10 swaps a block,
every metric, about 2,214 values, at every block), cut to BLOCKS blocks.

- blocks/s of run(), run_to_dict(), run_to_csv() and run_to_json(), each on
  a fresh copy of one built simulator (building is not timed), best of
  ROUNDS; every figure is a throughput of one thread. Goal: run_to_dict() at
  most 1.5 times the time of run(); CSV and JSON no slower per value than
  before.
- bytes per value of run_to_dict(): the process's peak resident size beyond
  the one it had once the simulator was built, over the number of values of
  the result (measured in a child process of its own, so that no earlier
  round's peak counts), and the result's own size (the dictionaries, the
  lists and every distinct int and float object they hold). Goal: at most 40
  bytes per value.

Figures (3,000 blocks, one pinned core, machine load about 20 to 29 on 8
cores, ratios within one run): with series of points merged one by one and
rows copied before the Python objects were made, run_to_dict() took 2.9 to
3.1 times run(), run_to_csv() 3.7 and run_to_json() 3.5, and run_to_dict()
grew the resident size by 122 bytes a value (97 at 10,000 blocks) for a
result of 72 bytes a value. With columns appended in block order, one int
object per block and repeated floats shared: run_to_dict() 1.16 to 1.28
times run(), run_to_csv() 1.34 to 1.53, run_to_json() 1.47 to 1.6, and 17.5
bytes a value of resident growth (16.9 at 10,000 blocks) for a result of
17.1.

Once the run itself was about ten times faster (3,000 blocks, core 7, load
about 13 to 15 on 8 cores): run_to_dict() 2.47 times run(), run_to_csv()
68.9 ns a value and run_to_json() 96.3 (run included). With a column's values
kept as runs of equal values, a change logged once, one float made per run
and a decimal converted with one division: run_to_dict() 1.6 to 1.7 times
run(), run_to_csv() 34.1 ns a value, run_to_json() 78.8, and 18.3 bytes a
value of resident growth (17.9 at 10,000 blocks). What is left of the
difference is mostly the first writing of about 100 MiB of list items (the
system's page faults, about 10 us a block here) and the comparison of every
value of a block with the one before (about 6 us a block).

The line on lists holding None is the floor of any result made of separate
lists: lists of the result's lengths, holding None, made with the cycle
collector paused as run_to_dict() makes its own. On this virtual machine
(5,000 blocks, core 2, load about 1) it takes 0.34 times run(), 11.9 us a
block, for 172 MiB of items: the system hands over each fresh 4 KiB page at
about 1.3 to 2.3 us (a C loop touching fresh pages measures the same, and
asking for the pages in advance saves little), so the floor alone takes two
thirds of the half run the 1.5 goal leaves; run_to_dict() was 1.64 times run() in the same
run.

With a record's values compared with the last ones by their bytes (eight
unchanged values passed over with one test), the changes applied column by
column from a smaller log and the timestamp items copied with plain 16-byte
stores (5,000 blocks, core 7, load about 7 to 9, modules alternated in one
session): run_to_dict() 1.57 to 1.58 times run() against 1.63 to 1.64
before, the collection itself (bench_run_loop's BM_CollectColumnsFullShape)
3.9 us a block against 6.3; run_to_csv() 33.9 to 34.3 ns a value against
35.0, run_to_json() 76.9 to 77.3 against 76.9 to 78.2. Beyond the lists'
pages run_to_dict() then spends about 4 us a block collecting (comparing
2,214 values, converting the about 120 changed decimals, applying the about
80 changed runs), about 3 us making one float per run (412,000 floats, their
own 13 MB of fresh pages included) and about 1 us of the run's own time lost
to the cache the collection takes. The floor line itself moves by about 10 ms
from one process to another (the system's page hand-over), more than the
goal's margin.

The line on the cycle collector is what the result costs the caller once the
method has returned: the collector's next pass over the young objects walks
every item of every list (about 0.5 times run() both before and after).

Usage: python bench/python/run_outputs_full_shape.py [BLOCKS [ROUNDS]]
(defaults 5,000 blocks, 3 rounds)."""
import copy
import gc
import json
import os
import pathlib
import resource
import subprocess
import sys
import time

import dur_avivez

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
DOCUMENT = ROOT / "bench" / "config" / "run_loop_full.json"
# The pool's token details come from the demo's result cache; no service is asked.
os.environ.update(VEDIDUZO_CONFIG=str(ROOT / "examples" / "demo" / "connection.toml"),
                  VEDIDUZO_CACHE_DIR=str(ROOT / "examples" / "demo" / "cache"), VEDIDUZO_CACHE_ACTION="Read")


def build(text):
    builder = dur_avivez.SimulatorBuilder.from_json(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()


def document(blocks):
    doc = json.loads(DOCUMENT.read_text())
    doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + 12 * (blocks - 1)
    return json.dumps(doc)


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def own_size(result):
    """Bytes of the dictionaries, the lists and every distinct object in them."""
    seen = set()
    total = sys.getsizeof(result)
    for name, series in result.items():
        total += sys.getsizeof(name) + sys.getsizeof(series)
        for items in series.values():
            total += sys.getsizeof(items)
            for x in items:
                if id(x) not in seen:
                    seen.add(id(x))
                    total += sys.getsizeof(x)
    return total


def memory_child(blocks):
    """Runs in a child: peak and own size of run_to_dict, as one JSON line."""
    sim = build(document(blocks))
    before = rss_kib()
    result = sim.run_to_dict()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    values = sum(len(s["values"]) for s in result.values())
    print(json.dumps({"before_kib": before, "peak_kib": peak, "values": values, "own": own_size(result)}))


def best(template, act, rounds):
    times = []
    for _ in range(rounds):
        sim = copy.deepcopy(template) if template is not None else None
        t0 = time.perf_counter()
        result = act(sim)
        times.append(time.perf_counter() - t0)
        del result  # freeing the result is not the method's time
    return min(times)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--memory":
        memory_child(int(sys.argv[2]))
        return
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 5_000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    template = build(document(blocks))

    child = subprocess.run([sys.executable, __file__, "--memory", str(blocks)], check=True,
                           capture_output=True, text=True)
    mem = json.loads(child.stdout)
    values = mem["values"]
    print(f"{blocks} blocks, {values:,} values ({values / blocks:,.0f} a block)")

    forms = [("run", lambda s: s.run()), ("run_to_dict", lambda s: s.run_to_dict()),
             ("run_to_csv", lambda s: s.run_to_csv()), ("run_to_json", lambda s: s.run_to_json())]
    t_run = None
    for name, act in forms:
        t = best(template, act, rounds)
        t_run = t if t_run is None else t_run
        print(f"{name + '():':15} {blocks / t:9,.0f} blocks/s  {t / values * 1e9:7.1f} ns a value  "
              f"{t / t_run:4.2f} x run()")

    # What no result of separate lists can go below: lists of the same lengths
    # holding None, made in the memory the process has then. Most of it is the
    # system handing over the lists' fresh pages, not the writing.
    sim = copy.deepcopy(template)
    shape = [len(items) for series in sim.run_to_dict().values() for items in series.values()]
    gc.disable()  # as run_to_dict() pauses it while building
    floor = best(None, lambda _: [[None] * n for n in shape], rounds)
    gc.enable()
    print(f"{'the same lists holding None:':28} {floor * 1e3:,.1f} ms = {floor / t_run:4.2f} x run() "
          f"({floor / blocks * 1e6:.1f} us a block)")

    # The lists are made while the cycle collector waits; its next pass over
    # the young objects, at the caller's next allocation, walks all of them.
    # Not part of the method's time, but part of what its result costs.
    sim = copy.deepcopy(template)
    result = sim.run_to_dict()
    t0 = time.perf_counter()
    gc.collect(0)
    t = time.perf_counter() - t0
    del result
    print(f"the cycle collector's next pass over run_to_dict()'s result: {t * 1e3:,.1f} ms = {t / t_run:4.2f} x run()")

    grown = (mem["peak_kib"] - mem["before_kib"]) * 1024
    print(f"run_to_dict() peak resident growth: {grown / 2**20:,.0f} MiB = {grown / values:.1f} bytes a value "
          f"(resident {mem['before_kib'] / 1024:,.0f} MiB before the run)")
    print(f"run_to_dict() result's own size:    {mem['own'] / 2**20:,.0f} MiB = {mem['own'] / values:.1f} bytes a value")


if __name__ == "__main__":
    main()
