"""The example of a liquidity provider that re-centres its range
(examples/recentring_lp.py) runs offline, and each of its steps does what
the contract's formulas, computed here from the saved state of the pool
(Simulator.to_json) with the integer pool of pool_math_oracle, say: after
every mint the position holds the liquidity asked for over a range that
holds the tick, and the wallet paid exactly the amounts the pool takes for
it; every burn and the collect after it pay the wallet exactly the
liquidity's amounts, the position's owed tokens and its fees not yet
counted in them."""
import json
import pathlib
import subprocess
import sys

import pytest

from provider_support import offline_env
import pool_math_oracle as oracle

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "recentring_lp.py"
U256 = 1 << 256

# Run in a child process (the data library reads the demo's cache variables
# at its first call): the journal, and the saved state after each block a
# step of it needs, with an observation every block so that every block can
# be stopped at.
CHILD = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import recentring_lp as example

every_block = example.DOCUMENT.replace("block_step_metrics: 50 ", "block_step_metrics: 1  ")
assert every_block != example.DOCUMENT
simulator, factory = example.build(every_block)
simulator.run()
journal = factory.recentrer.journal
wanted = {block + d for block, *_ in journal for d in (-1, 0)}
simulator, factory = example.build(every_block)
states = {}
for step in simulator:
    if step.block in wanted:
        states[step.block] = json.loads(simulator.to_json())["inner"]["shared_state"]
states["end"] = json.loads(simulator.to_json())["inner"]["shared_state"]
assert factory.recentrer.journal == journal
print(json.dumps({"journal": journal, "states": states}))
"""


@pytest.fixture(scope="module")
def run():
    env = offline_env()
    child = subprocess.run([sys.executable, "-c", CHILD, str(EXAMPLE.parent)], capture_output=True, text=True,
                           timeout=600, env=env)
    assert child.returncode == 0, child.stderr
    got = json.loads(child.stdout)
    return got["journal"], {int(k) if k != "end" else k: v for k, v in got["states"].items()}


def pool(state):
    return state["protocol_states"]["weth_usdc"]["UniswapV3State"]


def provider(state):
    address, = (a for a, w in state["address_book"]["wallets"].items() if w["agent_name"] == "provider")
    return address


def holdings(state):
    wallet = state["address_book"]["wallets"][provider(state)]["holdings"]
    return {token: int(wallet[token]["value"]) for token in ("WETH", "USDC")}


def amounts(sqrt_price, tick, lower, upper, liquidity, up):
    """The token amounts of a liquidity over a range, as the contract's
    mint (rounding up) and burn (rounding down) take them."""
    a, b = oracle.sqrt_ratio_at_tick(lower), oracle.sqrt_ratio_at_tick(upper)
    if tick < lower:
        return oracle.amount0_delta(a, b, liquidity, up), 0
    if tick < upper:
        return oracle.amount0_delta(sqrt_price, b, liquidity, up), oracle.amount1_delta(a, sqrt_price, liquidity, up)
    return 0, oracle.amount1_delta(a, b, liquidity, up)


def uncollected_fees(p, position, lower, upper):
    """The fees the position earned since it was last touched, from the
    pool's fee growth as the contract computes it."""
    tick = int(p["slot0"]["tick"])
    fees = []
    for i in range(2):
        total = int(p["fee_growth_global_x128"][i], 16)
        below = int(p["ticks"][str(lower)]["fee_growth_outside_x128"][i], 16)
        above = int(p["ticks"][str(upper)]["fee_growth_outside_x128"][i], 16)
        if tick < lower:
            below = total - below
        if tick >= upper:
            above = total - above
        inside = (total - below - above) % U256
        last = int(position["fee_growth_inside_last_x128"][i], 16)
        fees.append(((inside - last) % U256) * int(position["liquidity"], 16) >> 128)
    return fees


def test_the_example_prints_its_recentrings_and_ends_with_a_position():
    env = offline_env()
    child = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=300, env=env)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[0] == "8 re-centrings"
    assert [line.split()[2] for line in lines[1:-1]] == ["mint"] + ["burn", "swap", "mint"] * 8
    assert lines[-1].startswith("the pool's tick ends at ")
    # The lines docs/recentring.md shows are the example's first lines.
    page = (ROOT / "docs" / "recentring.md").read_text(encoding="utf-8")
    shown = page.split("The example prints its steps and the provider's end:\n\n", 1)[1].split("\n\n", 1)[0]
    shown = [line[4:] for line in shown.splitlines() if line.strip() != "..."]
    assert len(shown) >= 4 and shown == lines[:len(shown)]


def test_every_step_moves_the_wallet_by_what_the_pool_owes_or_takes(run):
    journal, states = run
    steps = [step for step in journal if step[1] != "swap"]
    assert [step for _, step, *_ in steps] == ["mint"] + ["burn", "mint"] * 8
    for i, (block, step, (lower, upper), liquidity, before) in enumerate(journal):
        after = journal[i + 1][4] if i + 1 < len(journal) else holdings(states["end"])
        if i > 0:  # the journal's holdings are the wallet's
            assert before == holdings(states[block - 1]), block
        moved = {token: after[token] - before[token] for token in before}
        if step == "mint":
            p = pool(states[block])
            tick, sqrt_price = int(p["slot0"]["tick"]), int(p["slot0"]["sqrt_price_x96"], 16)
            assert lower <= tick < upper, (block, tick)
            position = p["positions"][provider(states[block])][f"{lower}:{upper}"]
            assert int(position["liquidity"], 16) == liquidity
            paid = amounts(sqrt_price, tick, lower, upper, liquidity, up=True)
            assert (moved["WETH"], moved["USDC"]) == (-paid[0], -paid[1]), block
        elif step == "burn":
            # The pool as the burn found it: nothing else acts in the
            # burn's block, so the block before holds its price and fees.
            p = pool(states[block - 1])
            tick, sqrt_price = int(p["slot0"]["tick"]), int(p["slot0"]["sqrt_price_x96"], 16)
            position = p["positions"][provider(states[block])][f"{lower}:{upper}"]
            burned = int(position["liquidity"], 16)
            principal = amounts(sqrt_price, tick, lower, upper, burned, up=False)
            fees = uncollected_fees(p, position, lower, upper)
            owed = [int(x, 16) for x in position["tokens_owed"]]
            assert sum(owed) + sum(fees) > 0  # the position earned fees
            assert (moved["WETH"], moved["USDC"]) == tuple(owed[k] + fees[k] + principal[k] for k in range(2)), block
            assert int(pool(states[block])["positions"][provider(states[block])][f"{lower}:{upper}"]["liquidity"],
                       16) == 0


RESTORED = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import dur_avivez
import recentring_lp as example

def last(outputs):
    return {name: series["values"][-1] for name, series in outputs.items()}

unbroken = last(example.build()[0].run_to_dict())
simulator, _ = example.build()
for _ in range(72):  # twelve hours of observations, two re-centrings in
    next(simulator)
restored = dur_avivez.Simulator.from_json(simulator.to_json())
print(json.dumps({"unbroken": unbroken, "restored": last(restored.run_to_dict())}))
"""


def test_the_example_restored_half_way_recentres_as_the_unbroken_run():
    env = offline_env()
    child = subprocess.run([sys.executable, "-c", RESTORED, str(EXAMPLE.parent)], capture_output=True, text=True,
                           timeout=600, env=env)
    assert child.returncode == 0, child.stderr
    got = json.loads(child.stdout)
    assert got["unbroken"]["keeper.recentrings"] == 8
    assert got["restored"] == got["unbroken"]
