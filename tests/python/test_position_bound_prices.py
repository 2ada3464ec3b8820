"""A labelled position's `lower_bound_price` and `upper_bound_price` are the
prices of its ticks as `dex_spot` reads a pool standing there: the double
nearest (sqrt_ratio_at_tick / 2^96)^2 * 10^(d0 - d1), checked against Python
fractions over the published tick math (pool_math_oracle). A custom pool
starts at the tick below its spot, so a range whose lower tick is that tick
holds the pool's price at its lower bound: `dex_spot` equals
`lower_bound_price` there, and `dex_spot < lower_bound_price` does not hold.
The states of ranges out to the least and greatest ticks load."""
import json
import shutil
from fractions import Fraction

import pytest

from pool_math_oracle import MAX_TICK, MIN_TICK, sqrt_ratio_at_tick
from provider_support import readme_cache_file_name
from reference_facts_support import DEMO, child

START = 1704067200
SYMBOLS = {0: "ZERO", 8: "EIGHT", 18: "WETH", 30: "THIRTY", 6: "USDC"}

# (why, d0, d1, spot, ranges): the pool stands at the first range's lower tick.
# Each price is 10^-11 or more, so the 28 fractional digits an observation
# publishes keep all of its double's.
CASES = [
    ("tick 259,628 of an 8/18-decimal pool, and negative ticks", 8, 18, 18.834,
     [(259628, 259700), (-5000, -100), (0, 1)]),
    ("the decimals the other way round", 18, 8, 0.0530962, [(-259628, -259000), (100, 5000)]),
    ("the demo's range, minted from the prices 2000 and 2600", 18, 6, 2000.0, [(-200312, -197688)]),
    ("USDC before WETH, the price of USDC in WETH", 6, 18, 0.000435, [(198918, 200000), (100000, 887220)]),
    ("up to the greatest tick", 0, 30, 1.0, [(690810, 690811), (MAX_TICK - 1, MAX_TICK)]),
    ("down to the least tick", 30, 0, 1.0, [(-690811, -690810), (MIN_TICK, MIN_TICK + 1)]),
]

CHILD = """
    import json, sys
    import dur_avivez
    docs = json.loads(sys.argv[1])
    out = []
    for doc in docs:
        builder = dur_avivez.SimulatorBuilder.from_json(json.dumps(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        sim = builder.build()
        values = {name: series["values"] for name, series in sim.run_to_dict().items()}
        # The state it wrote loads, and writes itself again.
        saved = sim.to_json()
        values["loads"] = json.loads(dur_avivez.Simulator.from_json(saved).to_json()) == json.loads(saved)
        out.append(values)
    print(json.dumps(out))
"""


def tick_price(tick, d0, d1):
    """The double nearest the tick's exact price of token0 in token1."""
    return float(Fraction(sqrt_ratio_at_tick(tick) ** 2, 1 << 192) * Fraction(10) ** (d0 - d1))


def document(d0, d1, spot, ranges):
    token0, token1 = SYMBOLS[d0], SYMBOLS[d1]
    mints = [{"action_name": f"m{i}", "protocol_id": "pool", "name": "mint",
              "args": {"tick_lower": lower, "tick_upper": upper, "amount": 1, "token_id": f"r{i}"}}
             for i, (lower, upper) in enumerate(ranges)]
    # Two blocks on, minted only if the pool reads below the first range.
    check = {"action_name": "c", "protocol_id": "pool", "name": "mint",
             "condition": 'pool.dex_spot < provider.pool.lower_bound_price:{position="r0"}',
             "args": {"tick_lower": ranges[0][0], "tick_upper": ranges[0][1], "amount": 1, "token_id": "below"}}
    # A 30-decimal token's balance stays below 2^96 of its smallest units.
    wallet = {symbol: (0.07 if d == 30 else 1000) for d, symbol in ((d0, token0), (d1, token1))}
    return {
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": START + 12 * 4, "numeraire": token1,
                   "block_step_metrics": 1},
        "agents": [{"name": "provider", "wallet": wallet, "strategy": {"timed_events": [
            {"timestamp": START, "name": "open", "actions": mints},
            {"timestamp": START + 24, "name": "check", "actions": [check]}]}}],
        "spot": {"spot_list": [{"name": f"{token0}/{token1}",
                                "custom": {"timestamps": [START, START + 12 * 4], "path": [spot, spot]}}]},
        "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {
            "pools": [{"pool_name": "pool", "symbol_token0": token0, "symbol_token1": token1, "fee_tier": 0.003,
                       "initial_balance": {"amount": 1e-6, "unit": "token1"}}]}}}}},
    }


@pytest.fixture(scope="module")
def published(tmp_path_factory):
    """Each case's outputs (name to values), run in one child with the demo's
    cache and token information written for the tokens it lacks."""
    here = tmp_path_factory.mktemp("bounds")
    cache = here / "cache"
    shutil.copytree(DEMO / "cache", cache)
    file_name = readme_cache_file_name()
    for decimals, symbol in SYMBOLS.items():
        if symbol in ("WETH", "USDC"):
            continue
        first = f"token_info(blockchain = Ethereum, descriptor = {symbol})"
        data = json.dumps({"address": "0x" + f"{decimals + 1:02x}" * 20, "name": symbol, "symbol": symbol,
                           "decimals": decimals, "verified": True})
        (cache / file_name(first)).write_text(f"{first}\ncount=0, size={len(data.encode())}\n__DATA(JSON)__\n{data}")
    docs = [document(d0, d1, spot, ranges) for _, d0, d1, spot, ranges in CASES]
    return child(CHILD.replace("sys.argv[1]", repr(json.dumps(docs))), VEDIDUZO_CONFIG=str(DEMO / "connection.toml"),
                 VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_ACTION="Read")


@pytest.mark.parametrize("case", range(len(CASES)), ids=[c[0] for c in CASES])
def test_a_bound_price_is_the_nearest_double_of_its_ticks_exact_price(published, case):
    _, d0, d1, _, ranges = CASES[case]
    values = published[case]
    for i, (lower, upper) in enumerate(ranges):
        for side, tick in (("lower", lower), ("upper", upper)):
            series = values[f'provider.pool.{side}_bound_price:{{position="r{i}"}}']
            assert set(series) == {tick_price(tick, d0, d1)}, (i, side, tick)


@pytest.mark.parametrize("case", range(len(CASES)), ids=[c[0] for c in CASES])
def test_the_state_of_ranges_out_to_the_least_and_greatest_ticks_loads(published, case):
    assert published[case]["loads"] is True


@pytest.mark.parametrize("case", range(len(CASES)), ids=[c[0] for c in CASES])
def test_a_pool_at_a_ranges_lower_tick_reads_its_lower_bound_and_is_not_below_it(published, case):
    _, d0, d1, _, ranges = CASES[case]
    values = published[case]
    assert set(values["pool.dex_spot"]) == {tick_price(ranges[0][0], d0, d1)}
    assert values["pool.dex_spot"] == values['provider.pool.lower_bound_price:{position="r0"}']
    assert 'provider.pool.liquidity:{position="below"}' not in values

