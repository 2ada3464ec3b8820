"""What the pool owes each liquidity position, against an integer model of
the contract's position accounting written from its formulas and nothing of
the module: a position is owed, at any block, the tokens owed at its last
mint, burn or collect plus floor(L × (fee growth inside its range now − at
that touch) / 2^128), the growth inside being the global growth less the
growth outside each tick (modulo 2^256). The model reads the pool from a
saved state (Simulator.to_json) at every observation, each position as its
mint left it, and checks the pool's own position records (untouched by the
swaps, as on chain), the positions' metrics records, `fees_not_collected` and
what a collect then pays. Two providers hold three positions in one pool
while a trader swaps both ways every block, crossing their ticks, and then
collect everything of every position. (Burns as touches are checked in
tests/cpp/uniswap_v3/position_owed_fees_test.cpp.)

The run happens in a fresh interpreter reading the demo's result cache: the
data library's settings are fixed by their first use in a process."""
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
U256 = 1 << 256

CHILD = r'''
import json
import dur_avivez as d

START = 1704067200
BLOCKS = 420


# The trader stops at block 355 or so (current_time is in years), before the
# observation at block 380 and the collects at block 390.
TRADING = "current_time < 0.000135"


def action(name, kind, args, condition=None):
    out = {"action_name": name, "protocol_id": "weth_usdc", "name": kind, "args": args}
    if condition:
        out["condition"] = condition
    return out


def document():
    a = {"tick_lower": -201000, "tick_upper": -198000}
    b = {"tick_lower": -200400, "tick_upper": -199200}
    c = {"tick_lower": -199800, "tick_upper": -197400}
    everything = {"amount0": "1e30", "amount1": "1e30"}
    agents = [
        {"name": "alice", "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": [
            {"timestamp": START, "name": "open", "actions": [
                action("a", "mint", {**a, "amount0": 20, "token_id": "a"}),
                action("b", "mint", {**b, "amount1": 10000, "token_id": "b"})]},
            {"timestamp": START + 12 * 390, "name": "take", "actions": [
                action("ca", "collect", {**a, **everything}), action("cb", "collect", {**b, **everything})]}]}},
        {"name": "bob", "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": [
            {"timestamp": START, "name": "open", "actions": [
                action("c", "mint", {**c, "amount1": 40000, "token_id": "c"})]},
            {"timestamp": START + 12 * 390, "name": "take", "actions": [
                action("cc", "collect", {**c, **everything})]}]}},
        {"name": "trader", "wallet": {"WETH": 10000, "USDC": 30000000}, "strategy": {"continuous_events": [
            {"timestamp": START + 12, "name": "buy", "frequency": 2, "actions": [
                action("b", "swap", {"amount1_in": 41234.567}, TRADING)]},
            {"timestamp": START + 24, "name": "sell", "frequency": 2, "actions": [
                action("s", "swap", {"amount0_in": 17.654321}, TRADING)]}]}},
    ]
    return json.dumps({
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": START + 12 * (BLOCKS - 1), "numeraire": "USDC",
                   "block_step_metrics": 20},
        "agents": agents,
        "spot": {"spot_list": [{"name": "WETH/USDC",
                                "custom": {"timestamps": [START, START + 12 * BLOCKS], "path": [2300, 2300]}}]},
        "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {
            "pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC",
                       "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
    })


builder = d.SimulatorBuilder.from_json(document())
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
sim = builder.build()
out = []
for o in sim:
    state = json.loads(sim.to_json())["inner"]["shared_state"]
    out.append({"block": o.block, "pool": state["protocol_states"]["weth_usdc"]["UniswapV3State"],
                "observed": {k: str(v) for k, v in o.observables.items() if "fees_not_collected" in k}})
print(json.dumps(out))
'''


def num(v):
    """An integer of the saved state: hexadecimal or decimal text."""
    return int(v, 0) if isinstance(v, str) else int(v)


def pair(v):
    return num(v[0]), num(v[1])


def inside(pool, lower, upper):
    """Fee growth inside [lower, upper) at the pool's tick, per token."""
    ticks = {int(k): t for k, t in pool["ticks"].items()}
    current = num(pool["slot0"]["tick"])
    glob = pair(pool["fee_growth_global_x128"])
    out = []
    for side in (0, 1):
        lo = pair(ticks[lower]["fee_growth_outside_x128"])[side] if lower in ticks else 0
        up = pair(ticks[upper]["fee_growth_outside_x128"])[side] if upper in ticks else 0
        below = lo if current >= lower else glob[side] - lo
        above = up if current < upper else glob[side] - up
        out.append((glob[side] - below - above) % U256)
    return out


def key_ticks(key):
    lower, upper = key.split(":")
    return int(lower), int(upper)


def positions(pool):
    """(owner, lower, upper) -> the pool's position record."""
    return {(owner, *key_ticks(key)): p for owner, table in pool["positions"].items() for key, p in table.items()}


def owed_now(pool, lower, upper, touched):
    """What a burn of 0 followed by a collect of everything would pay now, for
    a position as it was at its last touch."""
    g = inside(pool, lower, upper)
    last = pair(touched["fee_growth_inside_last_x128"])
    owed = pair(touched["tokens_owed"])
    liquidity = num(touched["liquidity"])
    return tuple(owed[i] + (liquidity * ((g[i] - last[i]) % U256) >> 128) for i in (0, 1))


def trading(observations):
    """The observations up to block 380, every position as the mints left
    it at the first (no swap before block 1)."""
    minted = positions(observations[0]["pool"])
    return minted, [o for o in observations if o["block"] - observations[0]["block"] <= 380]


@pytest.fixture(scope="module")
def observations():
    return run(CHILD, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
                       "VEDIDUZO_CACHE_ACTION": "Read"})


def test_every_observation_owes_each_position_what_the_contracts_accounting_gives(observations):
    minted, seen = trading(observations)
    assert len(seen) > 15 and len(minted) == 3
    moved = 0
    for o in seen:
        pool = o["pool"]
        records = pool["metrics_collector"]["positions"]
        for (owner, lower, upper), touched in minted.items():
            want = owed_now(pool, lower, upper, touched)
            # The pool's record stays as the mint left it, as on chain.
            assert positions(pool)[(owner, lower, upper)] == touched, (o["block"], owner, lower)
            record = next(r for key, r in records[owner].items() if key_ticks(key) == (lower, upper))
            assert pair(record["tokens_owed"]) == want, (o["block"], owner, lower)
            assert pair(record["fees_owed"]) == want, (o["block"], owner, lower)
            moved += want != (0, 0)
    assert moved > 30


def test_fees_not_collected_reads_the_owed_fees(observations):
    minted, seen = trading(observations)
    checked = 0
    for o in seen:
        labelled = o["pool"]["metrics_collector"]["labeled_positions"]
        for name, text in o["observed"].items():
            if "position=" not in name or "token=" not in name:
                continue
            label = name.split('position="')[1].split('"')[0]
            side = 0 if 'token="WETH"' in name else 1
            owner = next(k for k, labels in labelled.items() if label in labels)
            lower, upper = (num(labelled[owner][label][e]) for e in ("lower", "upper"))
            fees = owed_now(o["pool"], lower, upper, minted[(owner, lower, upper)])[side]
            assert float(text) == pytest.approx(fees / 10 ** (18 if side == 0 else 6), rel=1e-15, abs=1e-18)
            checked += 1
    assert checked > 50


def test_a_collect_of_everything_pays_what_the_contract_owes(observations):
    # The observations at blocks 380 and 400, the collects between them and
    # no swap since block 355 or so.
    minted, _ = trading(observations)
    at = {o["block"] - observations[0]["block"]: o["pool"] for o in observations}
    before, after = at[380], at[400]
    earning = 0
    for (owner, lower, upper), touched in minted.items():
        owed = owed_now(before, lower, upper, touched)
        earning += owed[0] > 0 and owed[1] > 0
        collected = next(r for key, r in after["metrics_collector"]["positions"][owner].items()
                         if key_ticks(key) == (lower, upper))
        paid = tuple(pair(collected["fees_collected"])[i] + pair(collected["tokens_collected"])[i] for i in (0, 1))
        assert paid == owed, (owner, lower)
        assert pair(positions(after)[(owner, lower, upper)]["tokens_owed"]) == (0, 0)
    assert earning >= 2


HOLDING_CHILD = r'''
import json
import dur_avivez as d

START = 1704067200
RANGE = {"tick_lower": -201000, "tick_upper": -196000}
# Trading stops before block 25 (current_time is in years).
TRADING = "current_time < 0.0000057"


def action(name, kind, args, condition=None):
    out = {"action_name": name, "protocol_id": "weth_usdc", "name": kind, "args": args}
    if condition:
        out["condition"] = condition
    return out


doc = {
    "version": "1.0.0",
    "common": {"timestamp_start": START, "timestamp_end": START + 12 * 60, "numeraire": "USDC",
               "block_step_metrics": 10},
    "agents": [
        {"name": "provider", "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": [
            {"timestamp": START, "name": "open", "actions": [action("m", "mint", {**RANGE, "amount0": 50})]},
            {"timestamp": START + 12 * 25, "name": "burn", "actions": [
                action("b", "raw_burn", {**RANGE, "amount": 10000000000000000})]},
            {"timestamp": START + 12 * 45, "name": "take", "actions": [
                action("c", "collect", {**RANGE, "amount0": "1e30", "amount1": "1e30"})]}]}},
        {"name": "trader", "wallet": {"WETH": 1000, "USDC": 3000000}, "strategy": {"continuous_events": [
            {"timestamp": START + 12, "name": "buy", "frequency": 1,
             "actions": [action("s", "swap", {"amount1_in": 1000}, TRADING)]},
            {"timestamp": START + 24, "name": "sell", "frequency": 2,
             "actions": [action("t", "swap", {"amount0_in": 0.4}, TRADING)]}]}},
    ],
    "spot": {"spot_list": [{"name": "WETH/USDC",
                            "custom": {"timestamps": [START, START + 12 * 100], "path": [2300, 2300]}}]},
    "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {
        "pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC", "fee_tier": 0.003,
                   "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
}
builder = d.SimulatorBuilder.from_json(json.dumps(doc))
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
out = []
sim = builder.build()
for o in sim:
    state = json.loads(sim.to_json())["inner"]["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]
    values = {k: float(v) for k, v in o.observables.items() if k.startswith("provider.")}
    out.append({"values": values, "sqrt_price_x96": state["slot0"]["sqrt_price_x96"]})
print(json.dumps(out))
'''


def test_tokens_a_burn_leaves_owed_count_in_the_holdings_until_collected():
    got = run(HOLDING_CHILD, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"),
                              "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"), "VEDIDUZO_CACHE_ACTION": "Read"})
    holding = [o["values"]["provider.all.total_holding"] for o in got]
    fees = [o["values"]["provider.weth_usdc.fees_not_collected"] for o in got]
    pool_value = [o["values"]["provider.weth_usdc.net_position"] for o in got]
    # Observations at blocks 20 (trading over), 30 (after the burn), 40, and
    # 50 (after the collect).
    assert fees[2] > 0 and fees[5] == 0
    # The collect moves the freed tokens and the fees into the wallet: the sum
    # stays, to the bit.
    assert holding[4] + fees[4] == holding[5] + fees[5]
    assert pool_value[5] < pool_value[4] / 2
    # The burn turns the burned liquidity, valued at the pool's price, into
    # tokens valued at the spot: the sum moves by the difference of the two
    # prices only (about 0.06 % here), not by the burned value (a third of
    # the position).
    price = (num(got[2]["sqrt_price_x96"]) / 2 ** 96) ** 2 * 1e12
    gap = abs(price / 2300 - 1)
    assert 0 < gap < 0.01
    moved = abs((holding[3] + fees[3]) - (holding[2] + fees[2]))
    assert moved <= gap * (pool_value[2] - pool_value[5]) * 1.0001
