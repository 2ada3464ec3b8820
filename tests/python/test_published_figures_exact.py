"""Figures read and published exactly: a wallet amount written with more
digits than a decimal holds is cut from its written figure, and each block's
`dex_spot`, `liquidity`, inverse of an interpolated price and price along a
path of pairs is the double nearest its exact figure.

Oracles: Python's `decimal` (60 digits) and `int` for the wallet amounts;
`fractions.Fraction` -> float (one correct rounding) from the pool's own
`sqrt_price_x96` and liquidity read from the same run's saved state, and
from the custom points' doubles and the block's time, for the prices.

Each case runs in a fresh interpreter: the data library's settings are
fixed by their first use in a process."""
import decimal
import json
import pathlib
import textwrap
from fractions import Fraction

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
CACHE = ROOT / "examples" / "config" / "cache"
DECIMALS = {"WETH": 18, "USDC": 6, "WBTC": 8}
START = 1704067200
BLOCKS = 60


def offline_run(code, tmp_path, argument):
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = "import sys\nsys.argv[1:] = [%r]\n" % argument + textwrap.dedent(code)
    return run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(CACHE),
                      "VEDIDUZO_CACHE_ACTION": "Read"})


# ---- wallet amounts -----------------------------------------------------------

WALLET_DOCUMENT = """
version: 1.0.0
common: {timestamp_start: %(start)d, timestamp_end: %(end)d, numeraire: USDC}
agents:
  - name: holder
    wallet: {%(token)s: %(amount)s}
    strategy: {}
spot:
  spot_list:
    - name: WETH/USDC
      custom: {timestamps: [%(start)d, %(end)d], path: [2000, 2000]}
    - name: WBTC/USDC
      custom: {timestamps: [%(start)d, %(end)d], path: [40000, 40000]}
simulation_environment: {protocols_to_simulate: {}}
"""

READ_WALLET = """
import json, sys
import dur_avivez as d
builder = d.SimulatorBuilder.from_yaml(sys.argv[1])
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
try:
    sim = builder.build()
except Exception as e:
    print(json.dumps({"refused": str(e)}))
    raise SystemExit(0)
state = json.loads(sim.to_json())["inner"]["shared_state"]
wallet, = state["address_book"]["wallets"].values()
print(json.dumps({token: h["value"] for token, h in wallet["holdings"].items()}))
"""


def written_units(text, decimals):
    """floor(text * 10^decimals) toward zero, exactly; None from 2^96 up."""
    with decimal.localcontext() as ctx:
        ctx.prec = 60
        units = int((decimal.Decimal(text) * decimal.Decimal(10) ** decimals).to_integral_value(
            rounding=decimal.ROUND_DOWN))
    return None if units >= 1 << 96 else units


# token, the amount as written (quoted: the digits reach the module as text).
WALLET_CASES = [
    ("WETH", "1.000000000000000000999999999999"),  # 31 digits: rounding first gives 10^18 + 1
    ("USDC", "79228162514264337593543.9503359"),  # 2^96 - 1 units and 0.9 of one
    ("USDC", "79228162514264337593543.950336"),  # 2^96 units: refused
    ("WETH", "79228162514.2643375935439503359"),  # 2^96 - 1 wei and 0.9 of one
    ("WETH", "3.14159265358979323846264338327950288"),
    ("WETH", "0.0000000000000000019999999999999999"),  # 1 wei and 0.99...
    ("WBTC", "12345678.123456789999999999999999999"),
    ("USDC", "0.00000099999999999999999999999999"),  # below one unit: 0
    ("USDC", "1.5"),  # digits a decimal holds: as before
]


@pytest.mark.parametrize("token, text", WALLET_CASES, ids=[c[1] for c in WALLET_CASES])
def test_a_wallet_amount_is_cut_from_its_written_figure(token, text, tmp_path):
    document = WALLET_DOCUMENT % {"start": START, "end": START + 12 * 4, "token": token, "amount": '"%s"' % text}
    got = offline_run(READ_WALLET, tmp_path, document)
    expected = written_units(text, DECIMALS[token])
    if expected is None:
        assert "is beyond what %s's %d decimals allow" % (token, DECIMALS[token]) in got["refused"], got
    else:
        assert decimal.Decimal(got[token]) == expected, got


# ---- published prices and liquidity ------------------------------------------

PRICES_DOCUMENT = """
version: 1.0.0
common: {timestamp_start: %(start)d, timestamp_end: %(end)d, numeraire: USDC, block_step_metrics: 1}
agents:
  - name: seller
    wallet: {WETH: 1000, USDC: 3000000, WBTC: 100}
    strategy:
      continuous_events:
        - {timestamp: %(start)d, name: sell, frequency: 1, actions: [
            {action_name: a, protocol_id: weth_usdc, name: swap, args: {amount0_in: 0.731}},
            {action_name: b, protocol_id: usdc_weth, name: swap, args: {amount1_in: 0.419}},
            {action_name: c, protocol_id: wbtc_usdc, name: swap, args: {amount0_in: 0.0173}}]}
  - name: buyer
    wallet: {WETH: 1000, USDC: 3000000, WBTC: 100}
    strategy:
      continuous_events:
        - {timestamp: %(start)d, name: buy, frequency: 3, actions: [
            {action_name: a, protocol_id: weth_usdc, name: swap, args: {amount1_in: 2903.7}},
            {action_name: b, protocol_id: usdc_weth, name: swap, args: {amount0_in: 1777.1}},
            {action_name: c, protocol_id: wbtc_usdc, name: swap, args: {amount1_in: 1234.5}}]}
spot:
  spot_list:
    - name: WETH/USDC
      custom: {timestamps: [%(start)d, %(end)d], path: [2291.77, 2317.13]}
    - name: WBTC/WETH
      custom: {timestamps: [%(start)d, %(end)d], path: [18.3, 17.7]}
simulation_environment:
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - {pool_name: weth_usdc, symbol_token0: WETH, symbol_token1: USDC, fee_tier: 0.003,
               initial_balance: {amount: 1000, unit: token0}}
            - {pool_name: usdc_weth, symbol_token0: USDC, symbol_token1: WETH, fee_tier: 0.0005,
               initial_balance: {amount: 2000000, unit: token0}}
            - {pool_name: wbtc_usdc, symbol_token0: WBTC, symbol_token1: USDC, fee_tier: 0.003,
               initial_balance: {amount: 30, unit: token0}}
"""

STEP_PRICES = """
import json, sys
import dur_avivez as d
builder = d.SimulatorBuilder.from_yaml(sys.argv[1])
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
sim = builder.build()
steps = []
for step in sim:
    state = json.loads(sim.to_json())["inner"]["shared_state"]["protocol_states"]
    pools = {name: {"sqrt_price_x96": s["UniswapV3State"]["slot0"]["sqrt_price_x96"],
                    "liquidity": s["UniswapV3State"]["liquidity"]} for name, s in state.items()}
    steps.append({"time": int(step.time.timestamp()), "pools": pools,
                  "observables": {k: str(v) for k, v in step.observables.items() if v is not None}})
print(json.dumps(steps))
"""

POOLS = {"weth_usdc": ("WETH", "USDC"), "usdc_weth": ("USDC", "WETH"), "wbtc_usdc": ("WBTC", "USDC")}


def nearest_root(num, den):
    """The double nearest sqrt(num / den), from an integer root taken 200 bits
    beyond the double's precision (no rounding boundary lies inside a step)."""
    k = 200 + max(0, (den.bit_length() - num.bit_length()) // 2)
    r = __import__("math").isqrt(num * 4 ** k // den)
    if r * r * den == num * 4 ** k:
        return float(Fraction(r, 2 ** k))
    return float(Fraction(2 * r + 1, 2 ** (k + 1)))


def exact_liquidity(liquidity, d0, d1):
    total = d0 + d1
    if total % 2 == 0:
        return float(Fraction(liquidity, 10 ** (total // 2)))
    return nearest_root(liquidity * liquidity, 10 ** total)


def line(points, t):
    """The exact figure of the custom price at second t: the points' doubles
    on the line between them."""
    (t0, a), (t1, b) = points
    return (Fraction(a) * (t1 - t) + Fraction(b) * (t - t0)) / (t1 - t0)


@pytest.fixture(scope="module")
def steps(tmp_path_factory):
    document = PRICES_DOCUMENT % {"start": START, "end": START + 12 * (BLOCKS - 1)}
    return offline_run(STEP_PRICES, tmp_path_factory.mktemp("prices"), document)


def test_dex_spot_and_liquidity_are_the_doubles_nearest_the_pools_figures(steps):
    assert len(steps) == BLOCKS
    moved = set()
    for step in steps:
        for pool, (token0, token1) in POOLS.items():
            d0, d1 = DECIMALS[token0], DECIMALS[token1]
            s = int(step["pools"][pool]["sqrt_price_x96"], 16)
            liquidity = int(step["pools"][pool]["liquidity"], 16)
            spot = float(Fraction(s * s) * Fraction(10) ** (d0 - d1) / 2 ** 192)
            assert float(step["observables"][pool + ".dex_spot"]) == spot, (step["time"], pool)
            assert float(step["observables"][pool + ".liquidity"]) == exact_liquidity(liquidity, d0, d1), \
                (step["time"], pool)
            moved.add((pool, s))
    # The swaps move every pool at every block or so: many figures checked.
    assert len(moved) > 2 * BLOCKS


def test_inverses_and_paths_of_interpolated_prices_round_once(steps):
    end = START + 12 * (BLOCKS - 1)
    weth_usdc = [(START, 2291.77), (end, 2317.13)]
    wbtc_weth = [(START, 18.3), (end, 17.7)]
    checked = 0
    for step in steps:
        t = step["time"]
        o = step["observables"]
        expected = {
            "USDC/WETH": 1 / line(weth_usdc, t),
            "WETH/WBTC": 1 / line(wbtc_weth, t),
            "WBTC/USDC": line(wbtc_weth, t) * line(weth_usdc, t),
            "USDC/WBTC": 1 / (line(wbtc_weth, t) * line(weth_usdc, t)),
        }
        for pair, figure in expected.items():
            name = 'common.market_spot:{pair="%s"}' % pair
            if name in o:
                assert float(o[name]) == float(figure), (t, pair)
                checked += 1
    # The pools' pairs both ways, WBTC/USDC by way of WETH.
    assert checked >= 3 * BLOCKS
