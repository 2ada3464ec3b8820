"""A mint sized by a token amount takes at most that amount: the liquidity
is worked in integers from the range's square-root prices and the pool's, as
the contract periphery sizes a mint (for token0 floor(x * floor(sa * sb /
2^96) / (sb - sa)) over the part of the range above the price, for token1
floor(x * 2^96 / (sb - sa)) below it), and the pool then takes the amounts
that liquidity rounds up to. Each case's wallet holds exactly the amount
given of that token; the expected liquidity and amounts are computed here
in Python integers (pool_math_oracle.py and the formulas above), from the
pool's square-root price read from the saved state before the mint.

The runs happen in a fresh interpreter reading the demo's result cache."""
import decimal
import json
import pathlib

import pytest

from provider_support import run
import pool_math_oracle as oracle

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
Q96 = 1 << 96

CHILD = r'''
import json, sys
import dur_avivez as d

START = 1704067200
ARGS, WALLET = json.loads(sys.argv[1]), json.loads(sys.argv[2])
doc = {"version": "1.0.0",
       "common": {"timestamp_start": START, "timestamp_end": START + 12 * 3, "numeraire": "USDC",
                  "block_step_metrics": 1},
       "agents": [{"name": "lp", "wallet": WALLET, "strategy": {"timed_events": [
           {"timestamp": START + 12, "name": "open",
            "actions": [{"action_name": "m", "protocol_id": "weth_usdc", "name": "mint", "args": ARGS}]}]}}],
       "spot": {"spot_list": [{"name": "WETH/USDC",
                               "custom": {"timestamps": [START, START + 1200], "path": [2300, 2300]}}]},
       "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {
           "pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC",
                      "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}}}
builder = d.SimulatorBuilder.from_json(json.dumps(doc))
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
sim = builder.build()
out = []
for o in sim:
    state = json.loads(sim.to_json())["inner"]["shared_state"]
    pool = state["protocol_states"]["weth_usdc"]["UniswapV3State"]
    holdings = next(iter(state["address_book"]["wallets"].values()))["holdings"]
    out.append({"sqrt_price_x96": pool["slot0"]["sqrt_price_x96"],
                "positions": [p["liquidity"] for table in pool["positions"].values() for p in table.values()],
                "holdings": {k: v["value"] for k, v in holdings.items()}})
print(json.dumps(out))
'''

DECIMALS = {"WETH": 18, "USDC": 6}


def num(v):
    return int(v, 0) if isinstance(v, str) else int(v)


def units(v):
    """A held amount of the saved state: smallest units, written with a scale ("15.0")."""
    d = decimal.Decimal(v)
    assert d == d.to_integral_value()
    return int(d)


def liquidity_for(q, sa, sb, token0, x):
    """The periphery's liquidity of x units of one token."""
    if token0:
        if q >= sb:
            return 0
        lo = max(q, sa)
        return x * (lo * sb // Q96) // (sb - lo)
    if q <= sa:
        return 0
    hi = min(q, sb)
    return x * Q96 // (hi - sa)


def taken(q, sa, sb, liquidity):
    """What the pool's mint takes for a liquidity, rounded up (token0, token1)."""
    if q <= sa:
        return oracle.amount0_delta(sa, sb, liquidity, True), 0
    if q < sb:
        return oracle.amount0_delta(q, sb, liquidity, True), oracle.amount1_delta(sa, q, liquidity, True)
    return 0, oracle.amount1_delta(sa, sb, liquidity, True)


# (range, the token given and its amount, the wallet's other token). The
# pool stands at tick -198914.
CASES = [
    ((-198000, -197000), "WETH", "7", {}),                  # above the price: token0 alone
    ((-201000, -199000), "USDC", "25000", {}),              # below the price: token1 alone
    ((-199800, -197400), "USDC", "3000", {"WETH": 100}),    # around the price
    ((-199800, -197400), "WETH", "1.5", {"USDC": 100000}),
    ((-198000, -197000), "WETH", "0.123456789012345678", {}),
    ((-201000, -199000), "USDC", "0.000001", {}),           # one smallest unit
]


@pytest.mark.parametrize("ticks, token, amount, other", CASES)
def test_a_mint_by_token_amount_takes_at_most_the_amount_and_the_periphery_liquidity(ticks, token, amount, other):
    token0 = token == "WETH"
    args = {"tick_lower": ticks[0], "tick_upper": ticks[1], ("amount0" if token0 else "amount1"): amount}
    wallet = {token: amount, **other}
    got = run("import sys\nsys.argv[1:] = [%r, %r]\n" % (json.dumps(args), json.dumps(wallet)) + CHILD,
              {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
               "VEDIDUZO_CACHE_ACTION": "Read"})
    before, after = got[0], got[-1]
    q = num(before["sqrt_price_x96"])
    sa, sb = oracle.sqrt_ratio_at_tick(ticks[0]), oracle.sqrt_ratio_at_tick(ticks[1])
    x = int(amount.replace(".", "").lstrip("0") or "0") * 10 ** (DECIMALS[token] - len(amount.partition(".")[2]))
    liquidity = liquidity_for(q, sa, sb, token0, x)
    assert liquidity > 0
    assert [num(v) for v in after["positions"]] == [liquidity]
    spent = {t: units(before["holdings"][t]) - units(after["holdings"][t]) for t in before["holdings"]}
    amount0, amount1 = taken(q, sa, sb, liquidity)
    assert spent == {"WETH": amount0, "USDC": amount1}
    given = amount0 if token0 else amount1
    assert given <= x
    # One more unit of liquidity would take more than given.
    assert taken(q, sa, sb, liquidity + 1)[0 if token0 else 1] > x


def most_liquidity0(sa, sb, x):
    """The most liquidity whose token0, rounded up as the pool takes it, is at most x, by bisection."""
    lo, hi = 0, 1
    while taken(0, sa, sb, hi)[0] <= x:
        hi *= 2
    while hi - lo > 1:
        mid = (lo + hi) // 2
        lo, hi = (mid, hi) if taken(0, sa, sb, mid)[0] <= x else (lo, mid)
    return lo


# The periphery's floor of sa * sb / 2^96 leaves about x * 2^96 / (sa * sb)
# units of token0 more unused than the most liquidity would (at most that,
# what one unit of liquidity holds and one unit for the rounding up): a few
# hundredths of a wei for 7 WETH near 2,500 USDC (docs/actions.md), more in
# a narrow range with a large amount.
@pytest.mark.parametrize("ticks, x, bound", [
    ((-198000, -197000), 7 * 10**18, (0.01, 0.1)),
    ((100, 101), 10**26, None),
    ((-276000, -275990), 10**30, None),
])
def test_the_periphery_liquidity_of_token0_leaves_at_most_its_rounding_unused(ticks, x, bound):
    sa, sb = oracle.sqrt_ratio_at_tick(ticks[0]), oracle.sqrt_ratio_at_tick(ticks[1])
    liquidity = liquidity_for(0, sa, sb, True, x)
    most = most_liquidity0(sa, sb, x)
    assert liquidity <= most
    slack = x * Q96 / (sa * sb)
    one_unit = Q96 * (sb - sa) / (sa * sb)
    assert x - taken(0, sa, sb, liquidity)[0] <= x - taken(0, sa, sb, most)[0] + slack + one_unit + 1
    if bound:
        assert bound[0] < slack < bound[1]
    else:
        assert liquidity < most  # short of the most, within the bound
