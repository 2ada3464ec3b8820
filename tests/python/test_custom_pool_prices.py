"""Custom pools priced by every kind of spot process build, run and start
at the price their pair has at the start of the run, and the example
documents of examples/config build and run offline, from the result cache
beside them (written by tests/cpp/python/example_caches_test.cpp).

Each case runs in a fresh interpreter: the data library's settings are
fixed by their first use in a process."""
import decimal
import json
import math
import pathlib
import textwrap

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
CONFIG = ROOT / "examples" / "config"


def offline_run(code, tmp_path, argument):
    """Runs `code`, with `argument` as sys.argv[1] and the data library
    reading examples/config/cache only; answers the JSON it prints."""
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = "import sys\nsys.argv[1:] = [%r]\n" % argument + textwrap.dedent(code)
    return run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(CONFIG / "cache"),
                      "VEDIDUZO_CACHE_ACTION": "Read"})


def tick_of(price, decimals0, decimals1):
    """The tick of a price of token0 in token1: floor(log base 1.0001 of the
    price in the tokens' smallest units), worked out in 50-digit decimals."""
    with decimal.localcontext() as ctx:
        ctx.prec = 50
        raw = decimal.Decimal(price) / decimal.Decimal(10) ** (decimals0 - decimals1)
        x = raw.ln() / decimal.Decimal("1.0001").ln()
    tick = math.floor(x)
    # Far enough inside its tick for the system's floats to find the same one.
    assert decimal.Decimal("1e-6") < x - tick < 1 - decimal.Decimal("1e-6"), (price, x)
    return tick


def whole_range_amounts(liquidity, tick, tick_lower, tick_upper, decimals0, decimals1):
    """The whole tokens that `liquidity` (in whole tokens) takes over a range
    holding the pool's `tick`: L (1/sqrt(p) - 1/sqrt(p_upper)) of token0 and
    L (sqrt(p) - sqrt(p_lower)) of token1, each price 1.0001 to the power of
    its tick, in 50-digit decimals."""
    with decimal.localcontext() as ctx:
        ctx.prec = 50
        root = lambda t: decimal.Decimal("1.0001") ** (decimal.Decimal(t) / 2)
        raw = decimal.Decimal(liquidity) * decimal.Decimal(10) ** (decimal.Decimal(decimals0 + decimals1) / 2)
        amount0 = raw * (1 / root(tick) - 1 / root(tick_upper)) / decimal.Decimal(10) ** decimals0
        amount1 = raw * (root(tick) - root(tick_lower)) / decimal.Decimal(10) ** decimals1
    return float(amount0), float(amount1)


POOL_DOCUMENT = """
version: 1.0.0
common:
  timestamp_start: 1704067200
  timestamp_end: 1704070800
  numeraire: USDC
spot:
  spot_list:
    - name: %(pair)s
      %(process)s
simulation_environment:
  seed: 42
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
"""

CUSTOM_POOL = """\
            - pool_name: %(name)s
              symbol_token0: %(token0)s
              symbol_token1: %(token1)s
              fee_tier: 0.003
              initial_balance: {amount: 10, unit: token0}
"""


def pool_document(pair, process, pools=(("WBTC", "USDC"),)):
    """An hour's simulation whose one spot entry prices `pair` by `process`,
    with a custom pool "<token0>_<token1>" for each pair of `pools`."""
    document = POOL_DOCUMENT % {"pair": pair, "process": process}
    for token0, token1 in pools:
        document += CUSTOM_POOL % {"name": (token0 + "_" + token1).lower(), "token0": token0, "token1": token1}
    return document


RUN_POOL = """
import json, sys
import dur_avivez as d
builder = d.SimulatorBuilder.from_yaml(sys.argv[1])
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
sim = builder.build()
out = sim.run_to_dict()
print(json.dumps({name: out[name]["values"] for name in out}))
"""

S0 = 42000


# The cache's WBTC/USDC pool lists WBTC first, so each process's level is
# the price of WBTC in USDC. A white-noise level is drawn at every step.
@pytest.mark.parametrize("process, starts_at_s0", [
    ("gbm: {s0: %d, mu: 0.05, vol: 0.6}" % S0, True),
    ("OU: {s0: %d, mean: 0.5, vol: 2000}" % S0, True),
    ("wgn: {s0: %d, mean: %d, vol: 0.01}" % (S0, S0), False),
], ids=["gbm", "ou", "wgn"])
def test_a_custom_pool_priced_by_a_spot_process_starts_at_the_start_price_and_runs(process, starts_at_s0, tmp_path):
    out = offline_run(RUN_POOL, tmp_path, pool_document("WBTC/USDC", process))
    spot = out['common.market_spot:{pair="WBTC/USDC"}']
    ticks = out["wbtc_usdc.current_tick"]
    assert len(ticks) == len(spot) == 101
    for name, values in out.items():
        assert all(math.isfinite(v) for v in values), name
    # No trade moves the pool: it stays at the tick it was built with, that
    # of its pair's price at the start (WBTC 8 decimals, USDC 6).
    assert set(ticks) == {tick_of(spot[0], 8, 6)}
    if starts_at_s0:
        assert spot[0] == S0
        assert ticks[0] == tick_of(S0, 8, 6) == 60405
    assert len(set(spot)) > 1


USDC_IN_WETH = 0.0005


# The cache's WETH pool lists USDC first (as the chain does, by address): a
# process's level is the price of USDC in WETH, whichever way its entry
# writes the pair, and each custom pool starts at its own order's tick of it.
@pytest.mark.parametrize("pair", ["USDC/WETH", "WETH/USDC"])
@pytest.mark.parametrize("process", [
    "gbm: {s0: %r, mu: 0.05, vol: 0.6}" % USDC_IN_WETH,
    "OU: {s0: %r, mean: %r, vol: 0.0001}" % (USDC_IN_WETH, USDC_IN_WETH),
], ids=["gbm", "ou"])
def test_a_process_level_prices_the_first_token_of_its_pool_in_the_second(process, pair, tmp_path):
    document = pool_document(pair, process, pools=[("USDC", "WETH"), ("WETH", "USDC")])
    out = offline_run(RUN_POOL, tmp_path, document)
    assert out['common.market_spot:{pair="USDC/WETH"}'][0] == USDC_IN_WETH
    # USDC 6 decimals, WETH 18.
    assert out["usdc_weth.current_tick"][0] == tick_of(USDC_IN_WETH, 6, 18) == 200311
    assert out["weth_usdc.current_tick"][0] == tick_of(1 / USDC_IN_WETH, 18, 6) == -200312


BUILDER_ORACLE = """
import json, sys
import dur_avivez as d
prices = []
class Factory:
    def id(self): return "toy"
    def simulation_schema(self): return "{}"
    def backtest_schema(self): return "{}"
    def common_schema(self): return "{}"
    def build(self, time, state, common, backtest, section):
        before = time.start_block() - 1
        oracle = state.builder_spot_oracle().build(time.clock_at(before))
        prices.extend(oracle.get_selected_spots([("WBTC", "USDC")], time.timestamp_at(before)).values())
        return ([], [])
builder = d.SimulatorBuilder.from_yaml(sys.argv[1])
builder.add_factory(d.ProtocolFactoryAdapter(Factory()))
builder.build()
print(json.dumps(prices))
"""


def test_a_python_factory_pricing_at_the_block_before_the_start_gets_the_start_level(tmp_path):
    # The same step back as the built-in factory's, through the builder's
    # spot oracle: the geometric level is its s0, not the NaN of a square
    # root of a negative time.
    document = pool_document("WBTC/USDC", "gbm: {s0: %d, mu: 0.05, vol: 0.6}" % S0)
    document = document[:document.index("  protocols_to_simulate")] + "  protocols_to_simulate:\n    toy: {}\n"
    assert offline_run(BUILDER_ORACLE, tmp_path, document) == [S0]


RUN_EXAMPLE = """
import json, sys
import dur_avivez as d
text = open(sys.argv[1], encoding="utf-8").read()
builder = d.SimulatorBuilder.from_yaml(text) if sys.argv[1].endswith(".yaml") else d.SimulatorBuilder.from_json(text)
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
sim = builder.build()
print(json.dumps([sim.list_protocols(), sim.run_to_json()]))
"""


def test_the_example_documents_build_and_run_to_the_same_outputs(tmp_path):
    runs = [offline_run(RUN_EXAMPLE, tmp_path, str(CONFIG / name)) for name in ("simulation.yaml", "simulation.json")]
    assert runs[0] == runs[1]
    protocols, outputs = runs[0]
    assert protocols == ["weth_usdc"]
    out = json.loads(outputs)
    values = {name: out[name]["values"] for name in out}
    ticks = values["weth_usdc.current_tick"]
    spot = values['common.market_spot:{pair="WETH/USDC"}']
    assert len(ticks) == 721
    # The documents' USDC/WETH level of 0.0005 is 2000 USDC a WETH; the pool
    # starts at its tick (WETH 18 decimals, USDC 6), and the provider's swaps
    # move it.
    assert spot[0] == 2000
    assert ticks[0] == tick_of(2000, 18, 6) == -200312
    assert ticks[-1] != ticks[0]

    # The provider's mint of 200 (liquidity in whole tokens) over ticks
    # -887220 to 887220 comes at the first block (its block 100 is long
    # past): the position holds it to the end, and the wallet paid for it
    # what the range's formulas give at the pool's tick.
    assert set(values["liquidity_provider.weth_usdc.active_liquidity"]) == {200}
    weth_paid, usdc_paid = whole_range_amounts(200, ticks[0], -887220, 887220, 18, 6)
    weth = values['liquidity_provider.all.wallet_holdings:{token="WETH"}']
    usdc = values['liquidity_provider.all.wallet_holdings:{token="USDC"}']
    assert weth[0] == pytest.approx(10 - weth_paid, rel=1e-12)
    assert usdc[0] == pytest.approx(25000.5 - usdc_paid, abs=1e-6)
    # Every swap of 100 USDC for WETH goes through: one every 50 blocks from
    # the block of the hour after the start (start + 300) to the last one
    # (start + 7200), met by every fifth sample of the metrics (every 10
    # blocks).
    swaps = [i for i in range(1, len(usdc)) if usdc[i] != usdc[i - 1]]
    assert swaps == list(range(30, 721, 5))
    for i in swaps:
        assert usdc[i] == pytest.approx(usdc[i - 1] - 100, abs=1e-6) and weth[i] > weth[i - 1]
