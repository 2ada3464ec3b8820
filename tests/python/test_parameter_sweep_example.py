"""The example of many runs at once (examples/parameter_sweep.py): a Monte
Carlo study whose runs each get a price path of their own, drawn in Python
and written into the document as a `custom` path. It runs its documents in
worker processes, offline from the demo's cache and without PyYAML, and each
worker's result is the one the same document gives run here; without its
argument it starts one worker per core the process may use."""
import json
import math
import os
import pathlib
import random
import statistics
import subprocess
import sys

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "parameter_sweep.py"
# The synthetic chain: a block every 12 s from block 0 at this time.
GENESIS, BLOCK_TIME = 1438269973, 12


def example_module():
    """The example's functions, imported here; the data library's variables
    it sets on import are taken back, so that no later test inherits them."""
    environment = dict(os.environ)
    sys.path.insert(0, str(EXAMPLE.parent))
    try:
        import parameter_sweep
    finally:
        sys.path.remove(str(EXAMPLE.parent))
        os.environ.clear()
        os.environ.update(environment)
    return parameter_sweep


def without_pyyaml(tmp_path):
    """The environment of a machine where `make demo` alone ran: the demo's
    cache, and a `yaml` that cannot be imported, in the workers as well."""
    blocker = tmp_path / "no_pyyaml"
    blocker.mkdir()
    (blocker / "yaml.py").write_text('raise ImportError("PyYAML is not installed")\n', encoding="utf-8")
    env = offline_env()
    env["PYTHONPATH"] = str(blocker) + ":" + env.get("PYTHONPATH", "")
    return env


def price_on_path(timestamps, prices, t):
    """The path's price at time t, on the straight line between its points."""
    for (t0, p0), (t1, p1) in zip(zip(timestamps, prices), zip(timestamps[1:], prices[1:])):
        if t0 <= t <= t1:
            return p0 + (p1 - p0) * (t - t0) / (t1 - t0)
    raise AssertionError(f"{t} is off the path")


def test_the_monte_carlo_runs_in_processes_without_pyyaml_and_each_result_is_the_documents_own(tmp_path):
    env = without_pyyaml(tmp_path)
    child = subprocess.run([sys.executable, str(EXAMPLE), "2"], capture_output=True, text=True, timeout=600, env=env)
    assert child.returncode == 0, child.stderr
    header, *rows, summary = child.stdout.splitlines()
    assert header.split() == ["seed", "market", "price", "pool", "price", "provider", "fees", "provider", "holding"]
    printed = {int(row.split()[0]): [float(cell) for cell in row.split()[1:]] for row in rows}
    sweep = example_module()
    assert sorted(printed) == list(sweep.SEEDS)
    # A second road: the same documents run one after another in a process
    # of their own, through the example's own functions.
    serial = subprocess.run(
        [sys.executable, "-c", "import json, sys; sys.path.insert(0, sys.argv[1]); import parameter_sweep as s; "
         "print(json.dumps({n: s.run_one(s.document_for(n)) for n in s.SEEDS}))", str(EXAMPLE.parent)],
        capture_output=True, text=True, timeout=600, env=env)
    assert serial.returncode == 0, serial.stderr
    expected = {int(seed): got for seed, got in json.loads(serial.stdout).items()}
    for seed, got in expected.items():
        assert printed[seed] == [round(got["market"], 4), round(got["pool"], 4), round(got["fees"], 6),
                                 round(got["holding"], 6)]
    holdings = [expected[seed]["holding"] for seed in sweep.SEEDS]
    assert summary == (f"holding: mean {statistics.mean(holdings):.6f}, "
                       f"standard deviation {statistics.stdev(holdings):.6f}")
    # Each run met a path of its own: no two end at one price or one holding.
    assert len({got["market"] for got in expected.values()}) == len(sweep.SEEDS)
    assert len({got["holding"] for got in expected.values()}) == len(sweep.SEEDS)
    for seed, got in expected.items():
        # The market price a run reports is its own path's, at the time of the
        # last block of the day.
        timestamps, prices = sweep.price_path(seed)
        last_block_time = GENESIS + (sweep.END - GENESIS) // BLOCK_TIME * BLOCK_TIME
        assert math.isclose(got["market"], price_on_path(timestamps, prices, last_block_time), rel_tol=1e-12)
        # The trader's swaps pay the pool's fee, a share of which is the provider's.
        assert got["fees"] > 0, (seed, got)
        # The trader kept the pool near the market: within a few per cent.
        assert abs(got["pool"] / got["market"] - 1) < 0.03, (seed, got)


def test_a_seed_draws_one_path_and_the_path_is_a_geometric_brownian_motion_of_hourly_steps():
    sweep = example_module()
    assert sweep.document_for(3) == sweep.document_for(3)
    assert sweep.document_for(3) != sweep.document_for(4)
    timestamps, prices = sweep.price_path(3)
    document = json.loads(sweep.document_for(3))
    assert document["spot"]["spot_list"] == [{"name": "WETH/USDC",
                                              "custom": {"timestamps": timestamps, "path": prices}}]
    assert timestamps == list(range(sweep.START, sweep.END + 1, sweep.STEP)) and prices[0] == sweep.S0
    # Each step is the document page's geometric Brownian motion without
    # drift: the level times exp(-vol^2/2 * D + vol * sqrt(D) * z), D an hour
    # in years and z the seed's standard normal draws in turn.
    draws, hour = random.Random(3), 3600 / 31_536_000
    expected = [sweep.S0]
    for _ in timestamps[1:]:
        z = draws.gauss(0.0, 1.0)
        vol = sweep.VOLATILITY
        expected.append(expected[-1] * math.exp(-vol ** 2 / 2 * hour + vol * math.sqrt(hour) * z))
    assert prices == pytest.approx(expected, rel=1e-12)
    # Over many paths the hourly log-returns have the volatility asked for.
    returns = [math.log(b / a) for seed in range(200) for a, b in zip(sweep.price_path(seed)[1],
                                                                     sweep.price_path(seed)[1][1:])]
    yearly = statistics.stdev(returns) * math.sqrt(365 * 24)
    assert abs(yearly / sweep.VOLATILITY - 1) < 0.05


# The example's main run in a child whose cores are narrowed to `cores`:
# the number of worker processes each pool it made was given, and the
# table it printed.
COUNTED = """
import concurrent.futures, json, sys
sys.path.insert(0, sys.argv[1])
import parameter_sweep
given = []

class Counted(concurrent.futures.ProcessPoolExecutor):
    def __init__(self, max_workers=None, **kwargs):
        super().__init__(max_workers=max_workers, **kwargs)
        given.append(self._max_workers)

concurrent.futures.ProcessPoolExecutor = Counted
parameter_sweep.main(*map(int, sys.argv[2:]))
print(json.dumps(given))
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity on this system")
@pytest.mark.parametrize("cores, argument, workers", [
    (1, [], 1),
    (2, [], 2),
    (1, [3], 3),  # the first argument holds whatever the cores
])
def test_the_monte_carlo_starts_a_worker_per_core_it_may_use_unless_told_otherwise(tmp_path, cores, argument,
                                                                                     workers):
    mine = sorted(os.sched_getaffinity(0))
    if len(mine) < cores:
        pytest.skip(f"this process may use {len(mine)} cores")
    child = subprocess.run([sys.executable, "-c", COUNTED, str(EXAMPLE.parent), *map(str, argument)],
                           capture_output=True, text=True, timeout=600, env=without_pyyaml(tmp_path),
                           preexec_fn=lambda: os.sched_setaffinity(0, mine[:cores]))
    assert child.returncode == 0, child.stderr
    *table, given = child.stdout.splitlines()
    assert json.loads(given) == [workers]
    assert len(table) == len(example_module().SEEDS) + 2
