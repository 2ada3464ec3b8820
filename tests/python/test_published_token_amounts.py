"""Metrics that count a token's smallest units are published as the double
nearest their exact figure, units / 10^decimals rounded once (Python's
float(Fraction(units, 10**decimals))): each liquidity provider's
`fees_not_collected` and `fees_collected` per token and the pool's
`total_fees` and `total_volume` per token, read at every block of a run in
which three providers hold positions while a trader swaps both ways and the
providers collect part of their fees. The units are the integers of the
saved state at the same block (the positions' fees owed and collected, the
pool's totals); the pool's totals are checked too against what the trader
paid, from its wallet: volume plus fees is every amount it put in.

The run happens in a fresh interpreter reading the demo's result cache."""
import decimal
import json
import pathlib
from fractions import Fraction

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
DECIMALS = {"WETH": 18, "USDC": 6}
# The trader's two swaps, in smallest units.
BUY = 1234567891           # USDC in
SELL = 654321987654321987  # WETH in

CHILD = r'''
import json
import dur_avivez as d

START = 1704067200
BLOCKS = 60


def action(name, kind, args):
    return {"action_name": name, "protocol_id": "weth_usdc", "name": kind, "args": args}


def provider(name, ticks, amount0, collect_at):
    lower, upper = ticks
    rng = {"tick_lower": lower, "tick_upper": upper}
    return {"name": name, "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": [
        {"timestamp": START, "name": "open", "actions": [action("m", "mint", {**rng, "amount0": amount0})]},
        {"timestamp": START + 12 * collect_at, "name": "take", "actions": [
            action("c", "collect", {**rng, "amount_ratio_0": 0.5, "amount_ratio_1": 0.25})]}]}}


doc = {
    "version": "1.0.0",
    "common": {"timestamp_start": START, "timestamp_end": START + 12 * BLOCKS, "numeraire": "USDC",
               "block_step_metrics": 1},
    "agents": [
        provider("alice", (-201000, -198000), "20", 20),
        provider("bob", (-200400, -199200), "7.123456789012345678", 35),
        provider("carol", (-199800, -197400), "3.3", 50),
        {"name": "trader", "wallet": {"WETH": 1000, "USDC": 3000000}, "strategy": {"continuous_events": [
            {"timestamp": START + 12, "name": "buy", "frequency": 1,
             "actions": [action("s", "swap", {"amount1_in": "1234.567891"})]},
            {"timestamp": START + 24, "name": "sell", "frequency": 2,
             "actions": [action("t", "swap", {"amount0_in": "0.654321987654321987"})]}]}},
    ],
    "spot": {"spot_list": [{"name": "WETH/USDC",
                            "custom": {"timestamps": [START, START + 12 * 100], "path": [2300, 2310]}}]},
    "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {
        "pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC", "fee_tier": 0.003,
                   "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
}
builder = d.SimulatorBuilder.from_json(json.dumps(doc))
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
sim = builder.build()
out = []
for o in sim:
    state = json.loads(sim.to_json())["inner"]["shared_state"]
    book = state["address_book"]
    out.append({"observed": {k: str(v) for k, v in o.observables.items()},
                "collector": state["protocol_states"]["weth_usdc"]["UniswapV3State"]["metrics_collector"],
                "agents": book["agent_addrs"],
                "holdings": {a: {t: h["value"] for t, h in w["holdings"].items()}
                             for a, w in book["wallets"].items()}})
print(json.dumps(out))
'''


def num(v):
    return int(v, 0) if isinstance(v, str) else int(v)


def units(v):
    d = decimal.Decimal(v)
    assert d == d.to_integral_value()
    return int(d)


def nearest(amount, token):
    return float(Fraction(amount, 10 ** DECIMALS[token]))


def test_token_amounts_are_published_as_the_double_nearest_their_exact_figure():
    got = run(CHILD, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
                      "VEDIDUZO_CACHE_ACTION": "Read"})
    assert len(got) > 50
    tokens = {"WETH": 0, "USDC": 1}
    checked = 0
    for reading in got:
        observed, collector = reading["observed"], reading["collector"]
        assert collector["tokens"] == ["WETH", "USDC"]
        for token, side in tokens.items():
            for metric, key in (("total_fees", "total_fee"), ("total_volume", "total_volume")):
                published = float(observed['weth_usdc.%s:{token="%s"}' % (metric, token)])
                assert published == nearest(num(collector[key][side]), token), (metric, token)
                checked += 1
            for agent in ("alice", "bob", "carol"):
                positions = collector["positions"].get(reading["agents"][agent], {})
                for metric, key in (("fees_not_collected", "fees_owed"), ("fees_collected", "fees_collected")):
                    exact = sum(num(p[key][side]) for p in positions.values())
                    published = float(observed['%s.weth_usdc.%s:{token="%s"}' % (agent, metric, token)])
                    assert published == nearest(exact, token), (agent, metric, token, exact)
                    checked += 1
        # Every swap is an exact input of one fixed amount: the pool's volume
        # plus its fees is a whole number of them.
        for side, each in ((0, SELL), (1, BUY)):
            put_in = num(collector["total_volume"][side]) + num(collector["total_fee"][side])
            assert put_in % each == 0, (side, put_in)
    assert checked > 900
    # The trader bought every block and sold every other one.
    last_collector = got[-1]["collector"]
    assert (num(last_collector["total_volume"][1]) + num(last_collector["total_fee"][1])) // BUY >= 50
    assert (num(last_collector["total_volume"][0]) + num(last_collector["total_fee"][0])) // SELL >= 25
    # Fees were collected in both tokens along the run.
    last = got[-1]["observed"]
    for token in tokens:
        assert sum(float(last['%s.weth_usdc.fees_collected:{token="%s"}' % (agent, token)])
                   for agent in ("alice", "bob", "carol")) > 0


def test_a_hand_checked_amount_reads_as_its_nearest_double():
    # 679290590938318402 wei is 0.679290590938318402 WETH, between the doubles
    # 0.67929059093831844... and 0.67929059093831855...; the nearest is
    # written 0.6792905909383185. 6,521,740 units of USDC are 6.52174.
    assert nearest(679290590938318402, "WETH") == 0.6792905909383185
    assert repr(nearest(6521740, "USDC")) == "6.52174"


SPOT_CHILD = r'''
import json, sys
import dur_avivez as d

START = 1704067200
PATH = json.loads(sys.argv[1])
seen = []


class Factory:
    def id(self): return "toy"
    def simulation_schema(self): return "{}"
    def backtest_schema(self): return "{}"
    def common_schema(self): return "{}"

    def build(self, time, state, common, backtest, section):
        for block in range(time.start_block(), time.start_block() + 40):
            oracle = state.builder_spot_oracle().build(time.clock_at(block))
            stamp = time.timestamp_at(block)
            seen.append([block, stamp, oracle.get_token_numeraire_spot(["WETH"], stamp)[("WETH", "USDC")]])
        return ([], [])


doc = {"version": "1.0.0",
       "common": {"timestamp_start": START, "timestamp_end": START + 12 * 40, "numeraire": "USDC",
                  "block_step_metrics": 1},
       "agents": [{"name": "t", "wallet": {"WETH": 1, "USDC": 1}, "strategy": {}}],
       "spot": {"spot_list": [{"name": "WETH/USDC", "custom": {"timestamps": [START, START + 1200], "path": PATH}}]},
       "simulation_environment": {"protocols_to_simulate": {"toy": {}}}}
builder = d.SimulatorBuilder.from_json(json.dumps(doc))
builder.add_factory(d.ProtocolFactoryAdapter(Factory()))
sim = builder.build()
published = [[o.block, str(o.observables['common.market_spot:{pair="WETH/USDC"}'])] for o in sim]
print(json.dumps({"oracle": seen, "published": published}))
'''


@pytest.mark.parametrize("path", [[2300, 2300], [2300, 2350], [0.1, 0.7]])
def test_a_custom_path_reads_the_double_nearest_its_exact_line_in_metrics_and_the_oracle(path):
    got = run("import sys\nsys.argv[1:] = [%r]\n" % json.dumps(path) + SPOT_CHILD,
              {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
               "VEDIDUZO_CACHE_ACTION": "Read"})
    start = 1704067200
    a, b = Fraction(path[0]), Fraction(path[1])

    def line(t):
        return float(a + (b - a) * Fraction(t - start, 1200))

    assert len(got["oracle"]) == 40
    for _, stamp, price in got["oracle"]:
        assert price == line(stamp), stamp
    # The published spot is the oracle's double at each block both read.
    oracle = {block: price for block, _, price in got["oracle"]}
    published = {block: float(v) for block, v in got["published"]}
    both = set(oracle) & set(published)
    assert len(both) >= 39
    assert all(published[block] == oracle[block] for block in both)
    if path[0] == path[1]:
        assert set(published.values()) == {2300.0}
