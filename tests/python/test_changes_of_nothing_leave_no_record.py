"""A mint that buys no liquidity, or a burn or collect where the address holds
no position, succeeds, moves no token and leaves no record: no position in
the pool, none in the metrics collector, no tick entry, no label. The oracle
is a second run of the same document without those actions: at every block
the pool's saved state and every metric are the same, but for the volatility
record and the positions' loss versus rebalancing, which every action of a
block moves.

The changes of nothing come by two roads: a document's actions (a burn with
`amount_ratio: 1` over ranges the agent does not hold, in range and out of
it; mints of `amount0: 0`, of `amount: 0`, and of `amount1` over a range
above the price, one labelled) and a Python generator's requests asking the
same. Each run happens in a fresh interpreter reading the demo's cache."""
import json
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = r'''
import json
import sys
import dur_avivez as d

START = 1704067200
BLOCKS = 40
EMPTY = sys.argv[-1] == "with"


def action(name, kind, args):
    return {"action_name": name, "protocol_id": "weth_usdc", "name": kind, "args": args}


HELD = {"price_lower": 2000, "price_upper": 2600}
INSIDE = {"price_lower": 2100, "price_upper": 2500}
ABOVE = {"price_lower": 3000, "price_upper": 3500}
NOTHING = [
    action("burn_inside", "burn", {**INSIDE, "amount_ratio": 1}),
    action("mint_inside", "mint", {**INSIDE, "amount0": 0}),
    action("burn_held", "burn", {**HELD, "amount_ratio": 1}),
    action("burn_above", "burn", {**ABOVE, "amount_ratio": 1}),
    action("mint_above", "mint", {**ABOVE, "amount1": 5, "token_id": "z"}),
    action("mint_zero", "mint", {**INSIDE, "amount": 0, "token_id": "y"}),
    action("collect_inside", "collect", {**INSIDE, "amount_ratio_0": 1, "amount_ratio_1": 1}),
]


def document():
    bob = {"name": "bob", "wallet": {"WETH": 10, "USDC": 20000}}
    if EMPTY:
        # At the block of the first mint, and at blocks of swaps only.
        bob["strategy"] = {"timed_events": [{"timestamp": START + 12 * b, "name": "e%d" % b, "actions": NOTHING}
                                            for b in (0, 7, 8)]}
    agents = [
        {"name": "alice", "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": [
            {"timestamp": START, "name": "open", "actions": [action("a", "mint", {**HELD, "amount0": 20,
                                                                                 "token_id": "a"})]}]}},
        {"name": "trader", "wallet": {"WETH": 10000, "USDC": 30000000}, "strategy": {"continuous_events": [
            {"timestamp": START + 12, "name": "buy", "frequency": 2,
             "actions": [action("b", "swap", {"amount1_in": 41234.567})]},
            {"timestamp": START + 24, "name": "sell", "frequency": 2,
             "actions": [action("s", "swap", {"amount0_in": 17.654321})]}]}},
        bob,
    ]
    return json.dumps({
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": START + 12 * (BLOCKS - 1), "numeraire": "USDC",
                   "block_step_metrics": 1},
        "agents": agents,
        "spot": {"spot_list": [{"name": "WETH/USDC",
                                "custom": {"timestamps": [START, START + 12 * BLOCKS], "path": [2300, 2300]}}]},
        "simulation_environment": {"protocols_to_simulate": {"mine": {}, "uniswap_v3": {"initial_state": {
            "custom_state": {"pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC",
                                        "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
    })


class Asking:
    """Sends bob's changes of nothing as requests at the fifth block."""
    def __init__(self):
        self.first = None

    def id(self):
        return "asking"

    def next(self, clock, state, metrics):
        if self.first is None:
            self.first = clock.current_block()
        if clock.current_block() != self.first + 5:
            return ([], clock.current_block() + 1)
        payloads = [{"name": a["name"], "args": a["args"]} for a in NOTHING] if EMPTY else []
        return ([d.TxRequest.new_random("weth_usdc", "bob", p) for p in payloads], None)


class Factory:
    def id(self):
        return "mine"

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        return ([], [Asking()])


builder = d.SimulatorBuilder.from_json(document())
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
builder.add_factory(d.ProtocolFactoryAdapter(Factory()))
sim = builder.build()
out = {"bob": d.TxRequest.new_random("weth_usdc", "bob", None).sender, "blocks": []}
for o in sim:
    state = json.loads(sim.to_json())["inner"]["shared_state"]
    out["blocks"].append({"block": o.block, "pool": state["protocol_states"]["weth_usdc"]["UniswapV3State"],
                          "observed": {k: str(v) for k, v in o.observables.items()}})
print(json.dumps(out))
'''


def without_lvr(value):
    """The value without the records every action of a block moves: the
    volatility record and each position's loss versus rebalancing."""
    if isinstance(value, dict):
        return {k: without_lvr(v) for k, v in value.items() if "lvr" not in k}
    if isinstance(value, list):
        return [without_lvr(v) for v in value]
    return value


@pytest.fixture(scope="module")
def runs():
    env = {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
           "VEDIDUZO_CACHE_ACTION": "Read"}
    return run(CHILD.replace("sys.argv[-1]", "'with'"), env), run(CHILD.replace("sys.argv[-1]", "'without'"), env)


def test_the_pool_reads_as_if_the_changes_of_nothing_were_not_sent(runs):
    with_, without = runs
    assert len(with_["blocks"]) == len(without["blocks"]) > 30
    for a, b in zip(with_["blocks"], without["blocks"]):
        assert a["block"] == b["block"]
        assert without_lvr(a["pool"]) == without_lvr(b["pool"]), a["block"]
        # Every metric reads the same, bob's and the pool's (its value locked
        # is summed over the intervals between the ticks it knows) included.
        observed = {k: v for k, v in a["observed"].items() if "lvr" not in k}
        assert observed == {k: v for k, v in b["observed"].items() if "lvr" not in k}, a["block"]
        assert any(k.startswith("bob.") for k in observed) and any("total_value_locked" in k for k in observed)


def test_no_record_names_the_address_that_asked_for_nothing(runs):
    with_, _ = runs
    bob = with_["bob"].lower()
    last = with_["blocks"][-1]["pool"]
    collector = last["metrics_collector"]
    for table in (last["positions"], collector["positions"], collector["labeled_positions"]):
        assert bob not in {k.lower() for k in table}
    # Alice's one position.
    assert sum(len(t) for t in last["positions"].values()) == 1
