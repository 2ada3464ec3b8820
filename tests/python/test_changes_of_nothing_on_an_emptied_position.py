"""A mint or burn of nothing over a range whose position was burned to no
liquidity changes nothing: the position's record keeps the fee growth its
last burn left (its ticks, cleared with it, would read the pool's whole
growth), and no metric moves. The oracle is a second run of the same
document without those actions: at every block the pool's saved state and
every metric are the same, to the bit. The changes of nothing come after a
swap in their block, as a document's later agent acts.

Each run happens in a fresh interpreter reading the demo's cache."""
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = r'''
import json
import dur_avivez as d

START = 1704067200
BLOCKS = 24
EMPTY = WITH


def action(name, kind, args):
    return {"action_name": name, "protocol_id": "weth_usdc", "name": kind, "args": args}


HELD = {"price_lower": 2000, "price_upper": 2600}
NOTHING = [
    action("mint_amount0", "mint", {**HELD, "amount0": 0}),
    action("mint_labelled", "mint", {**HELD, "amount": 0, "token_id": "a"}),
    action("mint_other_label", "mint", {**HELD, "amount": 0, "token_id": "b"}),
    action("burn_all", "burn", {**HELD, "amount_ratio": 1}),
    action("burn_amount", "burn", {**HELD, "amount": 0}),
]


def document():
    events = [{"timestamp": START, "name": "open", "actions": [action("m", "mint", {**HELD, "amount0": 20,
                                                                                     "token_id": "a"})]},
              {"timestamp": START + 12 * 3, "name": "close", "actions": [action("b", "burn", {**HELD,
                                                                                             "amount_ratio": 1})]}]
    if EMPTY:
        events += [{"timestamp": START + 12 * b, "name": "e%d" % b, "actions": NOTHING} for b in (6, 9, 15)]
    agents = [
        {"name": "trader", "wallet": {"WETH": 10000, "USDC": 30000000}, "strategy": {"continuous_events": [
            {"timestamp": START + 12, "name": "buy", "frequency": 2,
             "actions": [action("b", "swap", {"amount1_in": 41234.567})]},
            {"timestamp": START + 24, "name": "sell", "frequency": 2,
             "actions": [action("s", "swap", {"amount0_in": 17.654321})]}]}},
        {"name": "alice", "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": events}},
    ]
    return json.dumps({
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": START + 12 * (BLOCKS - 1), "numeraire": "USDC",
                   "block_step_metrics": 1},
        "agents": agents,
        "spot": {"spot_list": [{"name": "WETH/USDC",
                                "custom": {"timestamps": [START, START + 12 * BLOCKS], "path": [2300, 2300]}}]},
        "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {
            "custom_state": {"pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC",
                                        "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
    })


builder = d.SimulatorBuilder.from_json(document())
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
sim = builder.build()
out = []
for o in sim:
    state = json.loads(sim.to_json())["inner"]["shared_state"]
    out.append({"block": o.block, "pool": state["protocol_states"]["weth_usdc"]["UniswapV3State"],
                "wallets": state["address_book"]["wallets"],
                "observed": {k: str(v) for k, v in o.observables.items()}})
print(json.dumps(out))
'''


@pytest.fixture(scope="module")
def runs():
    env = {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
           "VEDIDUZO_CACHE_ACTION": "Read"}
    return run(CHILD.replace("WITH", "True"), env), run(CHILD.replace("WITH", "False"), env)


def test_the_run_reads_as_if_the_changes_of_nothing_were_not_sent(runs):
    with_, without = runs
    assert len(with_) == len(without) > 20
    for a, b in zip(with_, without):
        assert a["block"] == b["block"]
        assert a["pool"] == b["pool"], a["block"]
        assert a["wallets"] == b["wallets"], a["block"]
        assert a["observed"] == b["observed"], a["block"]
    last = with_[-1]
    # Alice's emptied position is there, its fee growth not the pool's.
    (position,) = [p for owner in last["pool"]["positions"].values() for p in owner.values()]
    assert position["liquidity"] == "0x0"
    assert position["fee_growth_inside_last_x128"] != last["pool"]["fee_growth_global_x128"]
    assert any("alice" in k and 'position="a"' in k for k in last["observed"])
    assert not any('position="b"' in k for k in last["observed"])
