"""CPU time and memory of a year of a busy custom pool observed at every
block, without and with conditions evaluated at every block.

The pool (WETH/USDC, 0.3 %) follows a GBM market price through an hourly
trader that buys when the pool is below the market and sells when above;
a provider opens a position at the start. Scenarios:

  plain:      that run alone (the trader's hourly conditions are plain reads);
  conditions: the same with a watcher whose six actions (a swap of one
              USDC each) hang on six conditions evaluated at every block: a 1-hour `max`, a 1-day `sum` and a
              1-day `mean` of the pool's tick, a 7-day `return` and a 30-day
              `volatility` of its price, and a `max` of the tick from the
              start, each compared with the value of the block before, so
              that each holds at some blocks and not at others;
  plain_read: the run with a watcher whose one condition, evaluated at
              every block, is a plain read of the pool's tick, which never
              holds;
  evaluated:  the six conditions evaluated at every block, each followed
              by `AND` and that read, so that no swap goes out: the cost of
              evaluating them, without the swaps they make;
  fixed:      those six and two more, likewise cut: a `max` of the tick
              from `t=0.08` (29.2 days in) and a `mean` of it from
              `t=0.25` (91.25 days in), windows from a fixed time after the
              start.
  daily_fixed: those eight and a `volatility` of the price from `t=0`
              (a daily function over a window from a fixed time), likewise
              cut.
  relative_fixed: those nine and two windows from a time relative to `t`
              to a fixed time, likewise cut: a `max` of the tick from
              `t-days(1)` to `t=0.5` and a `volatility` of the price from
              `t-days(2)` to `t=0.02` (7.3 days in).

Each (scenario, days) runs `Simulator.run()` in a child interpreter on the
12-second chain (7,200 blocks a day); building is not timed. The child
reports its CPU time and its peak resident size at the end of the run
(before the stored form is written for the digest); this process samples the
child's resident size every `--every` seconds, so that flat memory shows as
equal samples once the longest window (30 days) is full. The child also
prints a digest of the run's end state (`Simulator.to_json()` but for
the conditions' history and the fold of its dropped records): two builds that decide the same
at every block give the same digest, a condition read differently at a
single block changes it.

Usage: python bench/python/conditions_over_a_year.py [--days 1,30,365]
[--scenarios plain,conditions] [--every 5]

Figures: CPU seconds of the run (µs a block; peak RSS of the run in MiB),
one pinned core (`taskset -c 5` before, `-c 6` after, run side by side),
g++ 12 release, machine load 22-25 on 8 cores (other builds running). The
digests of every (scenario, days) are equal before and after. Before, a
year of the scenarios with conditions was not run: it is extrapolated from
the cost a block at 30 days, which still grows with the 7-day window.

  scenario    days  before                          after
  plain          1  0.03 s (3.95; 37)               0.03 s (4.03; 37)
  plain         30  0.88 s (4.08; 37)               0.99 s (4.56; 37)
  plain        365  -                               12.0 s (4.57; 37)
  plain_read     1  0.18 s (25.3; 37)               0.04 s (5.24; 37)
  plain_read    30  5.32 s (24.6; 37)               1.12 s (5.17; 37)
  plain_read   365  about 65 s                      14.3 s (5.44; 37)
  evaluated      1  0.24 s (33.1; 38)               0.10 s (13.8; 37)
  evaluated     30  24.8 s (114.8; 62)              2.07 s (9.57; 61)
  evaluated    365  more than 300 s                 24.7 s (9.38; 219)
  conditions     1  0.38 s (52.8; 41)               0.10 s (14.5; 41)
  conditions    30  28.6 s (132.4; 61 at the end)   3.97 s (18.4; 58 at the end)
  conditions   365  more than 340 s                 36.7 s (13.95; 214 at the end)

The runs with conditions still grow by about 70 bytes a block: the `max`
from the start keeps every record of the tick (the other windows' records
are dropped behind them). The swaps that the conditions make cost about
as much as evaluating them (conditions against evaluated).

The `max` from the start now folds the records it no longer needs (its
running count, sum, minimum, maximum, first and last values, saved with
the history) and they are dropped as the other windows' are: memory is
flat once the 30-day window is full. Before: 79ae9bf built in a scratch
folder (the main checkout's build was older than it: its pools' fees differ,
so its digests do too); after: this change. Same figures as above, round 1
before on core 5 and after on core 6 side by side, round 2 (365 days)
swapped; machine load 5-6 on 8 cores. The digests of every (scenario, days)
are equal before and after.

  scenario    days  before                          after
  conditions     1  0.09 s (12.75; 37.5)            0.09 s (13.11; 37.4)
  conditions    30  2.78 s (12.86; 60.7)            2.82 s (13.07; 49.1)
  conditions   365  30.56 s (11.63; 218.2)          30.78 s (11.71; 59.7)
    round 2    365  31.36 s (11.93; 218.2)          31.66 s (12.05; 59.6)
  evaluated      1  0.05 s (7.20; 37.6)             0.05 s (7.42; 37.5)
  evaluated     30  1.68 s (7.77; 60.7)             1.74 s (8.04; 49.1)
  evaluated    365  21.32 s (8.11; 218.2)           21.75 s (8.28; 59.7)

Resident size over the year, sampled every 5 s (MiB): before 37 78 103 136
150 204 217, after 37 59 60 60 60 60 60. Dropping the tick's records costs
about 0.1 µs a block (the reach found by bisection at every block, as for
the other fields), about 1 % of the run.

Windows from a fixed time after the start (`fixed`) now fold the records
they no longer need as the window from the start does, each from the first
record at or after its time, and the records are dropped behind them:
before, they kept every record of the tick. Before: main at 4e37c5a (its
module rebuilt at 21:08); after: this change. Two rounds, before and
after side by side, round 1 before on core 3 and after on core 4, round 2
swapped; machine load 3.6-6.5 on 8 cores (other developers' builds and
tests). The digests of every (scenario, days) are equal before and after;
peak RSS is the child's, before the stored form is written.

  scenario    days  before (round 1 / 2)                  after (round 1 / 2)
  conditions     1  0.09 / 0.09 s (37.4 / 37.5)           0.09 / 0.10 s (37.3 / 37.5)
  conditions    30  3.02 / 3.29 s (49.1 / 49.1)           2.76 / 3.68 s (49.0 / 49.1)
  conditions   365  31.31 / 32.82 s (59.7 / 59.6)         34.16 / 32.29 s (59.7 / 59.7)
  evaluated      1  0.08 / 0.05 s (37.4 / 37.5)           0.06 / 0.05 s (37.5 / 37.6)
  evaluated     30  1.84 / 1.77 s (49.1 / 49.2)           1.83 / 1.77 s (49.1 / 49.2)
  evaluated    365  21.54 / 22.74 s (59.6 / 59.7)         21.54 / 22.24 s (59.7 / 59.9)
  fixed          1  0.05 / 0.07 s (37.5 / 37.4)           0.06 / 0.06 s (37.5 / 37.5)
  fixed         30  1.74 / 1.75 s (60.6 / 60.5)           1.86 / 1.91 s (49.1 / 49.1)
  fixed        365  23.34 / 23.64 s (218.1 / 218.0)       27.44 / 24.44 s (59.7 / 59.7)

Resident size of `fixed` over the year, sampled every 5 s (MiB): before 37
94 132 150 207 (and 558 while the stored form is written), after 37 60 60
60 60 60. Dropping and folding the tick's records at every block costs
`fixed` 0.3 to 1.6 µs a block (0.8 to 4.1 s a year; 120 days, alternating
on one core: 7.1-7.2 s before, 7.7-7.9 s after), where before the tick was
never trimmed. The other scenarios are unchanged within the machine's
noise.

A daily function over a window from a fixed time (`daily_fixed`: the
`volatility` of the price from `t=0`) now folds the daily values of the
records it drops, one a day, and the price's records are dropped behind
them: before, it kept every record of the price. Before: main's module
built from 4e37c5a, which does not fold the windows from a fixed time after
the start either; after: this change (7cd0f04, main merged at 3c19b2e). Round 1 before on core 5 and after on core 6 side by side, round 2
swapped; load 4.5-6.3 on 8 cores (a full build of this tree running). The
digests of every scenario at 1 and 30 days, and of `fixed` and
`daily_fixed` at 365, are equal before and after.

  scenario     days  before (round 1 / 2)              after (round 1 / 2)
  daily_fixed     1  0.05 s (37.5)                     0.05 s (37.5)
  daily_fixed    30  1.77 / 1.80 s (60.6 / 60.7)       1.92 / 1.91 s (49.2 / 49.4)
  daily_fixed   365  25.62 / 26.05 s (341.1 / 340.3)   28.05 / 27.97 s (59.8 / 59.2)
  fixed         365  22.71 s (218.1)                   22.88 s (59.7)

Resident size of `daily_fixed` over the year, sampled every 5 s (MiB):
before 36 87 138 189 226 265 332 (and 925 while the stored form is
written), after 36 60 60 60 60 60 60. Folding the daily values costs
`daily_fixed` about 0.8 µs a block (2 s a year, 8 %) over the run that
keeps every record.

Folding a block's daily values now appends only the new ones to those
saved, where before it copied the values of every day so far twice at each
block. Before: b35d176 with main merged (38e7ce8); after: this change.
30 days, five rounds alternating cores 5 and 6, load 6.2-6.5 on 8 cores:
before 1.93-3.03 s, after 1.90-2.98 s (noise); a year side by side: before
28.26 s (59.9 MiB), after 28.22 s (59.9 MiB). The copy was not measurable;
the digests at 30 and 365 days are equal before and after.

Windows from a time relative to `t` to a fixed time (`relative_fixed`)
now keep the records back to their start, as the windows to `t` do, and
none once their start is past their end: before, they kept every record of
the tick and of the price, and with them the windows from a fixed time
over those fields kept theirs. Before: main's module at 19598c6; after:
this change with work/daily's b3e9d75 merged (f4b088b). Round 1 before on
core 5 and after on core 6 side by side (every scenario at 1 and 30 days,
load 6.4-6.7 on 8 cores); round 2 on each core before then after, and
after then before (`relative_fixed` at 30 and 365 days, load 6.6-7.9).
The digests of every (scenario, days) are equal before and after.

  scenario        days  before (round 1 / 2 / 2)              after (round 1 / 2 / 2)
  relative_fixed     1  0.05 s (37.6)                         0.09 s (37.6)
  relative_fixed    30  1.88 / 2.59 / 1.99 s (60.7)           2.44 / 2.22 / 2.46 s (49.2)
  relative_fixed   365  32.69 / 35.00 s (341.3)               37.94 / 34.39 s (59.8)

Resident size of `relative_fixed` over the year, sampled every 5 s (MiB):
before 37 50 64 77 106 137 189 234 318 339 (and 925 to 1224 while the
stored form is written), after 37 58 60 60 60 60 60. The folds that the
tick's and the price's windows from a fixed time now make cost about 0.7
to 1.1 µs a block (2 to 3 s a year, 5 to 8 %) over the run that keeps
every record; at 30 days the two are within the machine's noise.

Measured again against work/daily's module (b02a2d4) as before, a year of
`relative_fixed` in two rounds, side by side on cores 5 and 6 and then
swapped, load 10.9-17 on 8 cores: before 36.38 s (core 5) and 35.50 s
(core 6), 341.3 MiB; after 41.15 s (core 6) and 33.95 s (core 5), 59.8 MiB;
digests equal. Core 6 ran about 3 s slower in both rounds, so the cost of
the folds (the block's trim and fold of the tick and the price, which
before kept every record and were never trimmed) is not resolved at this
load; the end of a window to a fixed time is found by a few comparisons a
block. Against main's module (before work/daily), load 8.5-10.9: before
40.38 / 40.86 s, after 45.75 / 46.68 s. 90 days, four rounds alternating
on core 7, load 17-18: before 6.74-9.08 s (112.5 MiB), after 6.83-9.76 s
(59.8 MiB); the fastest runs differ by 0.1 s (0.14 µs a block).

An observation of a few metrics (a block's conditions, read before its
transactions) takes a spare value cache that keeps no pass's record, where
before it took the one returned last: usually the every-metric pass's,
whose record it dropped, so that the pass recorded again at every block
instead of replaying. Before: this branch with conditions that read the
stochastic price of the block before (d5a4d9b); after: this change. Two
rounds side by side, round 1 before on core 6 and after on core 7, round 2
swapped; load 19-21 on 8 cores (other developers' builds and tests). The
digests of every (scenario, days) are equal before and after.

  scenario    days  before (round 1 / 2)            after (round 1 / 2)
  plain         30  0.85 / 1.31 s (37.2)            0.88 / 1.04 s (37.2)
  plain        365  9.46 / 10.09 s (37.2)           9.73 / 10.32 s (37.3)
  plain_read    30  1.42 / 1.44 s (37.1)            1.20 / 1.20 s (37.1)
  plain_read   365  17.97 / 17.91 s (37.1)          14.55 / 14.54 s (37.2)

The plain read at every block costs about 1.6 µs a block over the run
without it (1.5 times its time), against 3.2 µs before (1.8 times).
"""
import argparse
import hashlib
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
START = 1704067200
BLOCKS_A_DAY = 7200

WATCHED = [
    ("hour_max", "max of weth_usdc.current_tick between t=t-hours(1) and t > weth_usdc.current_tick + 5"),
    ("day_sum", "sum of weth_usdc.current_tick between t=t-days(1) and t > 7200 * weth_usdc.current_tick"),
    ("day_mean", "mean of weth_usdc.current_tick between t=t-days(1) and t < weth_usdc.current_tick"),
    ("week_return", "return of weth_usdc.dex_spot between t=t-days(7) and t > 0"),
    ("month_volatility", "volatility of weth_usdc.dex_spot between t=t-days(30) and t > 0.6"),
    ("max_from_start", "max of weth_usdc.current_tick between t=0 and t < weth_usdc.current_tick + 500"),
]


# A condition that reads the pool's price of the block before, and never holds.
PLAIN_READ = [("plain_read", "weth_usdc.current_tick > 10000000")]
# The six, each evaluated and then cut by that read, so that none acts.
EVALUATED = [(name, condition + " AND " + PLAIN_READ[0][1]) for name, condition in WATCHED]
# Windows from a fixed time after the start, cut likewise.
FIXED = EVALUATED + [(name, condition + " AND " + PLAIN_READ[0][1]) for name, condition in [
    ("max_from_a_month", "max of weth_usdc.current_tick between t=0.08 and t < weth_usdc.current_tick + 500"),
    ("mean_from_a_quarter", "mean of weth_usdc.current_tick between t=0.25 and t > weth_usdc.current_tick"),
]]
# A daily function over a window from a fixed time, cut likewise.
DAILY_FIXED = FIXED + [("volatility_from_start", "volatility of weth_usdc.dex_spot between t=0 and t > 0.6 AND " +
                        PLAIN_READ[0][1])]
# Windows from a time relative to t to a fixed time, cut likewise: one whose
# end lies past a year, and one whose start passes its end 9.3 days in.
RELATIVE_FIXED = DAILY_FIXED + [(name, condition + " AND " + PLAIN_READ[0][1]) for name, condition in [
    ("day_max_to_half_year", "max of weth_usdc.current_tick between t=t-days(1) and t=0.5 < weth_usdc.current_tick"),
    ("volatility_to_a_week", "volatility of weth_usdc.dex_spot between t=t-days(2) and t=0.02 > 0.6"),
]]


def document(days, with_conditions):
    end = START + int(days * 86400) - 12
    market = 'common.market_spot:{pair="WETH/USDC"}'
    hourly = {"timestamp": START, "name": "trade", "frequency": 300, "actions": [
        {"action_name": "buy", "protocol_id": "weth_usdc", "name": "swap",
         "condition": f"weth_usdc.dex_spot < {market} * 0.997", "args": {"amount1_in": 20000}},
        {"action_name": "sell", "protocol_id": "weth_usdc", "name": "swap",
         "condition": f"weth_usdc.dex_spot > {market} * 1.003", "args": {"amount0_in": 8}},
    ]}
    agents = [
        {"name": "provider", "wallet": {"WETH": 200, "USDC": 500000},
         "strategy": {"timed_events": [{"timestamp": START, "name": "open", "actions": [
             {"action_name": "mint", "protocol_id": "weth_usdc", "name": "mint",
              "args": {"price_lower": 1000, "price_upper": 5000, "amount0": 100}}]}]}},
        {"name": "trader", "wallet": {"WETH": 100000, "USDC": 300000000},
         "strategy": {"continuous_events": [hourly]}},
    ]
    if with_conditions:
        watched = {True: WATCHED, "plain_read": PLAIN_READ, "evaluated": EVALUATED, "fixed": FIXED,
                   "daily_fixed": DAILY_FIXED, "relative_fixed": RELATIVE_FIXED}[with_conditions]
        agents.append({"name": "watcher", "wallet": {"WETH": 10, "USDC": 10000000}, "strategy": {"continuous_events": [
            {"timestamp": START, "name": "watch", "frequency": 1, "actions": [
                {"action_name": name, "protocol_id": "weth_usdc", "name": "swap", "condition": condition,
                 "args": {"amount1_in": 1}} for name, condition in watched]}]}})
    return json.dumps({
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": end, "numeraire": "USDC",
                   "block_step_metrics": 1},
        "agents": agents,
        "spot": {"spot_list": [{"name": "WETH/USDC", "gbm": {"s0": 2300, "mu": 0, "vol": 0.7}}]},
        "simulation_environment": {"seed": 11, "protocols_to_simulate": {"uniswap_v3": {"initial_state": {
            "custom_state": {"pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC",
                                        "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
    })


CHILD = """
import hashlib, json, os, resource, sys, time
sys.path.insert(0, %(here)r)
os.environ.update(VEDIDUZO_CONFIG=%(config)r, VEDIDUZO_CACHE_DIR=%(cache)r, VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
import conditions_over_a_year as bench
builder = dur_avivez.SimulatorBuilder.from_json(bench.document(%(days)r, %(with_conditions)r))
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
sim = builder.build()
print("running", flush=True)
cpu0 = time.process_time()
sim.run()
cpu = time.process_time() - cpu0
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # before the stored form is written
state = json.loads(sim.to_json())
print("done", cpu, peak, bench.digest(state), flush=True)
"""


def digest(state):
    """A digest of the run's end state as `Simulator.to_json()` stores it
    (the agents' schedules and wallets, the pools, the spot processes),
    without the history the conditions read and the fold of its dropped
    records, so that it does not depend on how much of it is kept."""
    def without_history(node):
        if isinstance(node, dict):
            return {k: without_history(v) for k, v in node.items() if k not in ("history", "folded")}
        if isinstance(node, list):
            return [without_history(v) for v in node]
        return node

    text = json.dumps(without_history(state), sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:16] + f"/{len(text)}"


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run(days, with_conditions, every):
    # The GBM's market pool and the tokens come from the example's result
    # cache; no service is asked (the connection leads nowhere).
    offline = pathlib.Path(tempfile.gettempdir()) / f"conditions_over_a_year-{os.getpid()}.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = CHILD % {"here": str(pathlib.Path(__file__).resolve().parent), "config": str(offline),
                    "cache": str(ROOT / "examples" / "config" / "cache"), "days": days,
                    "with_conditions": with_conditions}
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "running"
    samples = []
    t0 = time.monotonic()
    while child.poll() is None:
        try:
            samples.append((time.monotonic() - t0, rss_kib(child.pid) / 1024))
        except (FileNotFoundError, ProcessLookupError):
            break
        time.sleep(every)
    line = child.stdout.read().strip().splitlines()
    if child.wait() != 0 or not line or not line[-1].startswith("done"):
        sys.exit(f"the run failed: {line}")
    _, cpu, peak_kib, dig = line[-1].split()
    return float(cpu), int(peak_kib) / 1024, dig, samples


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--days", default="1,30,365")
    ap.add_argument("--scenarios", default="plain,conditions")
    ap.add_argument("--every", type=float, default=5.0)
    a = ap.parse_args()
    print(f"load: {os.getloadavg()[0]:.1f}", flush=True)
    for scenario in a.scenarios.split(","):
        for d in (float(x) for x in a.days.split(",")):
            with_conditions = {"plain": False, "conditions": True, "plain_read": "plain_read",
                               "evaluated": "evaluated", "fixed": "fixed", "daily_fixed": "daily_fixed",
                               "relative_fixed": "relative_fixed"}[scenario]
            cpu, peak, dig, samples = run(d, with_conditions, a.every)
            blocks = int(d * BLOCKS_A_DAY)
            rss = " ".join(f"{m:.0f}" for _, m in samples[:: max(1, len(samples) // 10)])
            print(f"{scenario:10} {d:5g} days: {cpu:8.2f} s CPU, {cpu / blocks * 1e6:7.2f} µs a block, "
                  f"peak RSS {peak:7.1f} MiB, digest {dig}; RSS samples (MiB): {rss}", flush=True)


if __name__ == "__main__":
    main()
