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
collect everything of every position. A second run touches the positions
between the swaps (partial burns, a mint, collects of a share, of less than
owed and of everything) and checks every block against the model, the burned
tokens from the contract's amount formulas (pool_math_oracle.py).

The run happens in a fresh interpreter reading the demo's result cache: the
data library's settings are fixed by their first use in a process."""
import decimal
import json
import pathlib

import pytest

from provider_support import run
import pool_math_oracle as oracle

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


# Touches between the swaps (all on odd blocks), each in a block of its own:
# block -> [(position label, what, argument)]. The amounts of `collect` are in
# units of 10^12 of each token's smallest unit (its liquidity unit).
TOUCHES = {
    20: [("a", "raw_burn", 1234567890123456)],
    40: [("a", "collect_ratio", ("0.5", "0.25"))],
    60: [("c", "raw_collect", (1000, 7))],
    62: [("c", "collect", ("0.000001", "0.01"))],
    80: [("b", "burn_ratio", "0.5")],
    100: [("a", "mint", "5000")],
    120: [("a", "raw_collect", (10 ** 30, 10 ** 30))],
    140: [("c", "raw_burn", 987654321098765)],
    160: [("b", "collect", ("1e30", "1e30")), ("a", "collect", ("1e30", "1e30")), ("c", "collect", ("1e30", "1e30"))],
}
RANGES = {"a": (-199300, -198500), "b": (-198960, -198840), "c": (-198900, -198100)}
OWNERS = {"a": "alice", "b": "alice", "c": "bob"}

TOUCH_CHILD = r'''
import json
import dur_avivez as d

START = 1704067200
TOUCHES = json.loads(%r)
RANGES = json.loads(%r)
OWNERS = json.loads(%r)
# The trader stops at block 146 or so (current_time is in years).
TRADING = "current_time < 0.0000555"


def action(kind, label, args, condition=None):
    lower, upper = RANGES[label] if label else (None, None)
    out = {"action_name": kind, "protocol_id": "weth_usdc", "name": kind,
           "args": {**args, **({"tick_lower": lower, "tick_upper": upper} if label else {})}}
    if condition:
        out["condition"] = condition
    return out


def touch(label, kind, arg):
    if kind == "raw_burn":
        return action(kind, label, {"amount": arg})
    if kind == "raw_collect":
        return action(kind, label, {"amount_0_requested": arg[0], "amount_1_requested": arg[1]})
    if kind == "collect":
        return action(kind, label, {"amount0": arg[0], "amount1": arg[1]})
    if kind == "collect_ratio":
        return action("collect", label, {"amount_ratio_0": arg[0], "amount_ratio_1": arg[1]})
    if kind == "burn_ratio":
        return action("burn", label, {"amount_ratio": arg})
    return action("mint", label, {"amount1": arg})


def events(owner):
    out = [{"timestamp": START, "name": "open", "actions": [
        action("mint", label, {"amount0" if label != "b" else "amount1": 20 if label == "a" else 10000 if label == "b"
                               else 15, "token_id": label}) for label in RANGES if OWNERS[label] == owner]}]
    for block, touches in sorted(TOUCHES.items(), key=lambda t: int(t[0])):
        mine = [touch(*t) for t in touches if OWNERS[t[0]] == owner]
        if mine:
            out.append({"timestamp": START + 12 * int(block), "name": "touch" + block, "actions": mine})
    return out


agents = [{"name": owner, "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": events(owner)}}
          for owner in ("alice", "bob")]
agents.append({"name": "trader", "wallet": {"WETH": 10000, "USDC": 30000000}, "strategy": {"continuous_events": [
    {"timestamp": START + 12, "name": "buy", "frequency": 4,
     "actions": [action("swap", None, {"amount1_in": 57234.567}, TRADING)]},
    {"timestamp": START + 36, "name": "sell", "frequency": 4,
     "actions": [action("swap", None, {"amount0_in": 24.654321}, TRADING)]}]}})
doc = {
    "version": "1.0.0",
    "common": {"timestamp_start": START, "timestamp_end": START + 12 * 169, "numeraire": "USDC",
               "block_step_metrics": 1},
    "agents": agents,
    "spot": {"spot_list": [{"name": "WETH/USDC",
                            "custom": {"timestamps": [START, START + 12 * 170], "path": [2300, 2300]}}]},
    "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {
        "pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC",
                   "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
}
builder = d.SimulatorBuilder.from_json(json.dumps(doc))
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
sim = builder.build()
out = []
for o in sim:
    state = json.loads(sim.to_json())["inner"]["shared_state"]
    out.append({"pool": state["protocol_states"]["weth_usdc"]["UniswapV3State"],
                "observed": {k: str(v) for k, v in o.observables.items() if "fees_not_collected" in k}})
print(json.dumps(out))
''' % (json.dumps({str(k): v for k, v in TOUCHES.items()}), json.dumps(RANGES), json.dumps(OWNERS))


class ContractPosition:
    """One position as the contract keeps it, in integers: liquidity, fee
    growth inside and tokens owed at its last touch; and, for the metrics,
    the tokens its burns freed that no collect has paid yet (a collect pays
    them before the fees) and what collects have paid of each."""

    def __init__(self, record):
        self.liquidity = num(record["liquidity"])
        self.growth = pair(record["fee_growth_inside_last_x128"])
        self.owed = pair(record["tokens_owed"])
        self.freed = self.fees_paid = self.freed_paid = (0, 0)

    def owed_at(self, pool, lower, upper):
        return owed_now(pool, lower, upper, {"liquidity": self.liquidity, "tokens_owed": self.owed,
                                            "fee_growth_inside_last_x128": self.growth})

    def touch(self, pool, lower, upper):
        """A burn of 0 (nothing for a position without liquidity)."""
        if self.liquidity:
            self.owed = self.owed_at(pool, lower, upper)
            self.growth = tuple(inside(pool, lower, upper))

    def burn(self, pool, lower, upper, liquidity):
        """The contract's burn: the touch, then the burned liquidity's tokens
        rounded down, owed."""
        self.touch(pool, lower, upper)
        price, tick = num(pool["slot0"]["sqrt_price_x96"]), num(pool["slot0"]["tick"])
        a, b = oracle.sqrt_ratio_at_tick(lower), oracle.sqrt_ratio_at_tick(upper)
        price = min(max(price, a), b) if lower <= tick < upper else (a if tick < lower else b)
        freed = (oracle.amount0_delta(price, b, liquidity, False), oracle.amount1_delta(a, price, liquidity, False))
        self.liquidity -= liquidity
        self.owed = tuple(self.owed[i] + freed[i] for i in (0, 1))
        self.freed = tuple(self.freed[i] + freed[i] for i in (0, 1))
        return freed

    def collect(self, pool, lower, upper, requested):
        """A collect, which needs no burn of 0 first: the touch, then the lesser
        of what is asked and what is owed."""
        self.touch(pool, lower, upper)
        paid = tuple(min(requested[i], self.owed[i]) for i in (0, 1))
        freed = tuple(min(paid[i], self.freed[i]) for i in (0, 1))
        self.owed = tuple(self.owed[i] - paid[i] for i in (0, 1))
        self.freed = tuple(self.freed[i] - freed[i] for i in (0, 1))
        self.freed_paid = tuple(self.freed_paid[i] + freed[i] for i in (0, 1))
        self.fees_paid = tuple(self.fees_paid[i] + paid[i] - freed[i] for i in (0, 1))
        return paid


def ratio_share(owed, ratio):
    """⌊owed × q / 16777215⌋, q the ratio in 16,777,215 steps, halves away from 0."""
    steps = int((decimal.Decimal(ratio) * 16777215).to_integral_value(decimal.ROUND_HALF_UP))
    return owed * steps // 16777215


def units(amount):
    """A collect's amount in the token's smallest units: 10^12 a unit."""
    return min(int(decimal.Decimal(amount) * 10 ** 12), (1 << 128) - 1)


def test_touches_credit_once_and_each_collect_pays_what_the_contract_pays():
    # Partial burns with and without a collect, a mint on a position that
    # holds fees, collects of a share of what is owed, of less than is owed
    # and of everything, and swaps both ways over the positions' ticks in
    # between: at every block the pool's records are the contract's, and the
    # metrics owe and have paid what the contract's positions do.
    seen = run(TOUCH_CHILD, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"),
                             "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"), "VEDIDUZO_CACHE_ACTION": "Read"})
    assert len(seen) == 170
    owner_of = {label: next(owner for owner, table in seen[0]["pool"]["metrics_collector"]["labeled_positions"].items()
                            if label in table) for label in RANGES}
    model = {label: ContractPosition(positions(seen[0]["pool"])[(owner_of[label], *RANGES[label])])
             for label in RANGES}
    crossed, paid = set(), {}
    for block in range(1, len(seen)):
        before, pool = seen[block - 1]["pool"], seen[block]["pool"]
        for label, kind, arg in TOUCHES.get(block, []):
            m, (lower, upper) = model[label], RANGES[label]
            if kind == "raw_burn":
                m.burn(before, lower, upper, arg)
            elif kind == "burn_ratio":
                # A burn that collects the freed tokens at once.
                freed = m.burn(before, lower, upper, ratio_share(m.liquidity, arg))
                paid[block, label] = m.collect(before, lower, upper, freed)
            elif kind == "collect_ratio":
                owed = m.owed_at(before, lower, upper)
                paid[block, label] = m.collect(before, lower, upper, (ratio_share(owed[0], arg[0]),
                                                                       ratio_share(owed[1], arg[1])))
            elif kind == "raw_collect":
                paid[block, label] = m.collect(before, lower, upper, arg)
            elif kind == "collect":
                paid[block, label] = m.collect(before, lower, upper, (units(arg[0]), units(arg[1])))
            else:
                m.touch(before, lower, upper)
                m.liquidity = num(positions(pool)[(owner_of[label], lower, upper)]["liquidity"])
        tick = num(pool["slot0"]["tick"])
        for label, m in model.items():
            lower, upper = RANGES[label]
            crossed.add((label, lower <= tick < upper))
            record = positions(pool)[(owner_of[label], lower, upper)]
            assert (num(record["liquidity"]), pair(record["fee_growth_inside_last_x128"]),
                    pair(record["tokens_owed"])) == (m.liquidity, m.growth, m.owed), (block, label)
            metrics = next(r for key, r in pool["metrics_collector"]["positions"][owner_of[label]].items()
                           if key_ticks(key) == (lower, upper))
            owed = m.owed_at(pool, lower, upper)
            fees = tuple(owed[i] - m.freed[i] for i in (0, 1))
            assert pair(metrics["tokens_owed"]) == owed, (block, label)
            assert pair(metrics["fees_owed"]) == fees, (block, label)
            assert pair(metrics["fees_collected"]) == m.fees_paid, (block, label)
            assert pair(metrics["tokens_collected"]) == m.freed_paid, (block, label)
            for side, token, decimals in ((0, "WETH", 18), (1, "USDC", 6)):
                name = '%s.weth_usdc.fees_not_collected:{position="%s", token="%s"}' % (OWNERS[label], label, token)
                assert float(seen[block]["observed"][name]) == pytest.approx(fees[side] / 10 ** decimals,
                                                                             rel=1e-15, abs=1e-18), (block, label)
    # The narrow positions were in and out of range (the wide one always in),
    # and every collect paid something of each token, a share or less than
    # owed where it asked so.
    assert {(label, in_range) for label in "bc" for in_range in (True, False)} <= crossed
    assert len(paid) == 8 and all(p[0] > 0 and p[1] > 0 for p in paid.values())
    assert paid[60, "c"] == (1000, 7) and paid[62, "c"][0] == 10 ** 6
