"""A liquidity position's loss versus rebalancing, observed at every block of
a WETH/USDC pool that is mostly quiet, is at every block what the
straightforward computation from the pool's record gives: the variance
walk from the block of the pool's last price change to the block observed,
taken afresh, interval by interval (12 seconds each on the simulated
chain), then √(last price) × walk × active liquidity / 4 + the accrued LVR.
Each trade's accrual adds the walk up to the block before, taken afresh
from the record as it stood. The runs: one trade only; a trade now and
then; a trader whose swaps the pool takes and then fails for want of funds
(the change log puts everything back); a simulator saved with to_json and
read back with from_json mid-run; a block redone after a generator failed
in it. The runs that are broken off also give exactly the unbroken run's
values.

The runs happen in a fresh interpreter reading the demo's result cache:
the data library's settings are fixed by their first use in a process."""
import json
import math
import pathlib

import pytest

from provider_support import FACTORY, run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
BLOCKS = 400
LVR = 'provider.weth_usdc.loss_versus_rebalancing:{position="lp_1"}'

CHILD = r'''
import json, sys
import dur_avivez as d

START, BLOCKS, LVR = 1704067200, %d, %r


def document(trade_every, poor, raiser):
    def swap(amount):
        return {"action_name": "swap", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount1_in": amount}}
    trader = {"timestamp": START + 12 * 30, "name": "buy", "actions": [swap(500)]}
    if trade_every:
        trader["frequency"] = trade_every
    agents = [
        {"name": "provider", "wallet": {"WETH": 20, "USDC": 50000},
         "strategy": {"timed_events": [{"timestamp": START, "name": "open", "actions": [
             {"action_name": "mint", "protocol_id": "weth_usdc", "name": "mint",
              "args": {"price_lower": 2000, "price_upper": 2600, "amount0": 10, "token_id": "lp_1"}}]}]}},
        {"name": "trader", "wallet": {"WETH": 10, "USDC": 200000},
         "strategy": {("continuous_events" if trade_every else "timed_events"): [trader]}},
    ]
    if poor:
        # More than it holds: the pool books the swap, then the wallet fails it.
        agents.append({"name": "poor", "wallet": {"WETH": 1, "USDC": 1}, "strategy": {"continuous_events": [
            {"timestamp": START + 12 * 45, "name": "overreach", "frequency": 40, "actions": [swap(5000)]}]}})
    protocols = {"uniswap_v3": {"initial_state": {"custom_state": {"pools": [
        {"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC", "fee_tier": 0.003,
         "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}
    if raiser:
        protocols["raiser"] = {}
    return json.dumps({
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": START + 12 * (BLOCKS - 1), "numeraire": "USDC",
                   "block_step_metrics": 1},
        "agents": agents,
        "spot": {"spot_list": [{"name": "WETH/USDC",
                                "custom": {"timestamps": [START, START + 12 * BLOCKS], "path": [2300, 2300]}}]},
        "simulation_environment": {"protocols_to_simulate": protocols},
    })


class Raiser:
    """Wakes at every block; raises once, at the run's block `at`, after
    the trade of that block."""

    def __init__(self, at):
        self.at, self.start = at, None

    def id(self):
        return "raiser"

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if self.start is None:
            self.start = block
        if self.at is not None and block == self.start + self.at:
            self.at = None
            raise ValueError("raised once")
        return ([], block + 1)


def build(trade_every=0, poor=False, raise_at=None):
    builder = d.SimulatorBuilder.from_json(document(trade_every, poor, raise_at is not None))
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    if raise_at is not None:
        builder.add_factory(d.ProtocolFactoryAdapter(Factory("raiser", [], [Raiser(raise_at)])))
    return builder.build()


def pool_of(sim):
    states = json.loads(sim.to_json())["inner"]["shared_state"]["protocol_states"]
    return states["weth_usdc"]["UniswapV3State"]["metrics_collector"]


def row(sim, o):
    c = pool_of(sim)
    positions = [p for owner in c["positions"].values() for p in owner.values()]
    return {"block": o.block, "observed": float(o.observables[LVR]), "pool": c["lvr"], "position": positions[0]["lvr"]}


def rows(sim, restore_at=None):
    out = []
    while True:
        if restore_at is not None and len(out) == restore_at:
            sim = d.Simulator.from_json(sim.to_json())
        try:
            o = next(sim)
        except StopIteration:
            return out
        except Exception as e:
            assert "raised once" in str(e), e
            continue
        out.append(row(sim, o))


print(json.dumps({
    "one trade": rows(build()),
    "a trade now and then": rows(build(trade_every=160)),
    "swaps failed after the pool booked them": rows(build(poor=True)),
    "saved and read back mid-run": rows(build(trade_every=160), restore_at=150),
    "unbroken, trading now and then": rows(build(trade_every=160, raise_at=1000)),
    "a block redone after a failure": rows(build(trade_every=160, raise_at=190)),
}))
''' % (BLOCKS, LVR)

# 0.06 as the walk weighs the latest observation (1 - 0.94 as a double).
WEIGHT = 0.06000000000000005
YEAR = 3.1536e7


def walk(pool, end):
    """The variance walk afresh from the record's block to `end`: n + 1
    intervals of 12 seconds, the first folding in the latest observation."""
    v, s = pool["volatility"], 0.0
    for i in range(abs(end - pool["last_block"]) + 1):
        v = 0.94 * v + (WEIGHT * pool["current_vol_delta"] if i == 0 else -0.0)
        s += 12.0 / YEAR * v
    return s


def accrued(position, pool, walked):
    return math.sqrt(pool["last_price"]) * walked * position["active_liquidity"] * 0.25 + position["lvr"]


@pytest.fixture(scope="module")
def runs():
    return run(FACTORY + CHILD, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"),
                       "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"), "VEDIDUZO_CACHE_ACTION": "Read"})


@pytest.mark.parametrize("name", ["one trade", "a trade now and then", "swaps failed after the pool booked them",
                                  "saved and read back mid-run", "a block redone after a failure"])
def test_every_observation_is_the_walk_afresh_from_the_last_price_change(runs, name):
    got = runs[name]
    assert [r["block"] - got[0]["block"] for r in got] == list(range(BLOCKS))
    for r in got:
        assert r["observed"] == accrued(r["position"], r["pool"], walk(r["pool"], r["block"])), r["block"]
    # Some walks are long, and they weigh.
    assert max(r["block"] - r["pool"]["last_block"] for r in got) >= 150
    assert got[-1]["observed"] > 0.0


@pytest.mark.parametrize("name", ["one trade", "a trade now and then", "swaps failed after the pool booked them",
                                  "saved and read back mid-run", "a block redone after a failure"])
def test_each_trade_accrues_the_walk_afresh_to_the_block_before(runs, name):
    got = runs[name]
    trades = 0
    for before, now in zip(got, got[1:]):
        if now["pool"]["last_block"] == before["pool"]["last_block"]:
            assert now["position"] == before["position"], now["block"]
            continue
        trades += 1
        assert now["pool"]["last_block"] == now["block"]
        walked = walk(before["pool"], now["block"] - 1)
        assert now["position"]["lvr"] == accrued(before["position"], before["pool"], walked), now["block"]
    assert trades == (1 if name in ("one trade", "swaps failed after the pool booked them") else 3)


@pytest.mark.parametrize("name, unbroken", [("saved and read back mid-run", "a trade now and then"),
                                            ("a block redone after a failure", "unbroken, trading now and then")])
def test_a_run_broken_off_gives_the_unbroken_runs_values(runs, name, unbroken):
    assert runs[name] == runs[unbroken]
