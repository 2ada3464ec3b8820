"""Every state the module writes loads, and the restored run goes on as the
unbroken one: each example document and each document of the test suite,
made a short run whose conditions read a metric of every family (an agent's
`all` metrics, pool metrics, a market spot, Python observables and their
aggregations, plain and over windows: saved_state_probe.py), is saved
before its first block, after its first observation, mid-run, at its end,
after an interrupt inside a transaction (in the stop block too, saved as
an older module wrote it) and after a generator's next failed mid-run (the
block stopped with the fields its consumer asked for observed), and
restored with
`Simulator.from_json(sim.to_json())`. The restored run's observations, its
final saved state and its Python protocol's state equal the unbroken run's;
a pending swap of a Decimal amount (more digits than a double holds) is
saved with its digits and executed to the wei."""
import json
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
HERE = pathlib.Path(__file__).resolve().parent
DEMO = ROOT / "examples" / "demo"

# document, the folder of the data library's cache it reads, its pool and a
# priced pair, the run's length in blocks (0: as written, where the cache
# holds the recorded prices of that length only) and its observation interval.
DOCUMENTS = [
    ("examples/demo/demo.yaml", "demo", "weth_usdc", "WETH/USDC", 400, 40),
    ("examples/config/simulation.yaml", "config", "weth_usdc", "WETH/USDC", 0, 600),
    ("examples/config/simulation.json", "config", "weth_usdc", "WETH/USDC", 0, 600),
    ("examples/backtest/backtest.yaml", "backtest", "usdc_weth", "WETH/USDC", 240, 20),
    ("tests/fixtures/simulator/condition_windows_example.yaml", "demo", "weth_usdc", "WETH/USDC", 400, 50),
    ("tests/fixtures/simulator/windowed_watcher.json", "demo", "weth_usdc", "WETH/USDC", 400, 50),
    ("tests/fixtures/simulator/ou_priced_custom_pool.yaml", "config", "wbtc_usdc", "WBTC/USDC", 300, 30),
]

DIGITS = "0.123456789012345678"


def environment(folder, tmp_path):
    cache = ROOT / "examples" / folder / "cache"
    connection = ROOT / "examples" / folder / "connection.toml"
    if not connection.exists():
        # Offline: the cache alone answers.
        connection = tmp_path / "offline.toml"
        connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    return {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(cache), "VEDIDUZO_CACHE_ACTION": "Read"}


@pytest.mark.parametrize("path, folder, pool, pair, blocks, interval", DOCUMENTS, ids=[d[0] for d in DOCUMENTS])
def test_every_saved_state_loads_and_goes_on_as_the_unbroken_run(tmp_path, path, folder, pool, pair, blocks,
                                                                   interval):
    code = ("import sys\nsys.path.insert(0, %r)\nimport saved_state_probe\n"
            "print(__import__('json').dumps(saved_state_probe.main(%r, %r, %r, %d, %d)))\n"
            % (str(HERE), str(ROOT / path), pool, pair, blocks, interval))
    got = run(code, environment(folder, tmp_path))
    assert got["observations"] >= 9
    points = got["points"]
    assert [name for name in points if name.startswith("after")] == sorted(
        {"after %d observations" % n for n in (0, 1, got["observations"] // 2, got["observations"])},
        key=lambda name: int(name.split()[1]))
    for name, outcome in points.items():
        if name.startswith("interrupted"):
            # The broken poke first, then the block's requests after it: the
            # swap's amount is saved with the digits it was given.
            assert outcome["marked"], name
            swap = outcome["pending"][-1]["GenericPayload"]
            assert swap["name"] == "swap" and swap["exact_numbers"] == [[["amount0_in"], DIGITS]], name
            assert swap["args"]["amount0_in"] == float(DIGITS)
        elif name.startswith("stopped"):
            # The fields the prober's condition reads, asked and observed
            # before the failing next, are kept with the stopped block.
            assert outcome["required"] > 0 and outcome["observed"] > 0, outcome
        else:
            assert outcome == {"equal": True, "end_equal": True}, name
    assert sum(name.startswith("resumed") for name in points) == 4
