"""The back-test example runs offline from its shipped cache, the README
shows the document it runs, and its replay is the one an independent pool
gives: the pool in Python integers of pool_math_oracle.py, started from the
cache's slot0 and positions and fed the cache's recorded calls and the
document's agents' actions, block by block. That pool is itself checked
against the pool contracts run in an EVM (the reference scenarios)."""
import json
import pathlib
import re
import subprocess
import sys
import tarfile

import pytest
import yaml

from provider_support import offline_env
import pool_math_oracle as oracle

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "backtest"
GENESIS = 1438269973  # the 12-second chain's block 0


def run_offline(args):
    env = offline_env()
    child = subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    return child.stdout


def test_backtest_example_runs_offline_and_prints_its_recorded_calls_and_every_metric():
    lines = run_offline([str(ROOT / "examples" / "backtest.py")]).splitlines()
    assert lines[1] == "protocols: usdc_weth"
    assert lines[2] == ("recorded calls on 0x00000000000000000000000000000000000000a1 over blocks 22150000 to "
                        "22150240: 32 (2 Burn, 2 Collect, 2 Mint, 26 Swap)")
    assert lines[3].endswith(" metrics, 13 observations each; first and last values:")
    rows = {line.split()[0]: line.split()[1:] for line in lines[4:]}
    assert list(rows) == sorted(rows)
    assert len(rows) == int(lines[3].split()[0])
    # The trader sold 2 WETH six times; the pool's liquidity, in units of
    # 10^12, starts as its positions' at the block before the start.
    assert rows['trader.all.wallet_holdings:{token="WETH"}'] == ["20.000000", "8.000000"]
    assert rows["usdc_weth.liquidity"][0] == "470000.000000"


def test_readme_shows_the_backtest_document():
    document = (EXAMPLE / "backtest.yaml").read_text(encoding="utf-8")
    assert "```yaml\n" + document + "```" in (ROOT / "README.md").read_text(encoding="utf-8")


def cached(call_name):
    """The value of the example's one cache entry of the call."""
    [path] = [p for p in (EXAMPLE / "cache").iterdir() if p.name.startswith(call_name + "-")]
    return json.loads(path.read_text(encoding="utf-8").split("__DATA(JSON)__\n", 1)[1])


RUN = """
import json, os, pathlib, sys
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
builder = dur_avivez.SimulatorBuilder.from_yaml((here / "backtest.yaml").read_text())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
print(json.dumps(builder.build().run_to_dict()))
"""


def test_the_replay_is_the_independent_pools_at_every_observation():
    document = yaml.safe_load((EXAMPLE / "backtest.yaml").read_text(encoding="utf-8"))
    outputs = json.loads(run_offline(["-c", RUN, str(EXAMPLE)]))

    info, slot0 = cached("uniswap_v3_pool_info"), cached("uniswap_v3_pool_slot0_data")
    scale = 10 ** ((info["token0_decimals"] + info["token1_decimals"]) // 2)
    ticks, liquidity = {}, 0
    for p in cached("uniswap_v3_pool_liquidity_positions"):
        amount = int(p["lp_amount"]) * scale
        for tick, sign in ((p["tick_lower"], 1), (p["tick_upper"], -1)):
            gross, net = ticks.get(tick, (0, 0))
            ticks[tick] = (gross + amount, net + sign * amount)
        liquidity += amount if p["tick_lower"] <= slot0["tick"] < p["tick_upper"] else 0
    sqrt_price = sum(digit << (32 * i) for i, digit in enumerate(slot0["sqrt_price_ratio_x96"]))
    pool = oracle.Pool(sqrt_price, slot0["tick"], liquidity, ticks, int(float(info["fee_tier"]) * 10**4),
                       info["tick_spacing"])

    # Each block's actions: the recorded calls in their order (the agents act
    # in blocks without one), then the agents'.
    start, end = document["common"]["block_number_start"], document["common"]["block_number_end"]
    actions = {}
    for call in cached("uniswap_v3_pool_calls"):
        actions.setdefault(call["block_number"], []).append((None, call["call_name"], call["data"]))
    [provider, trader] = document["agents"]
    [opening] = provider["strategy"]["timed_events"]
    [mint] = opening["actions"]
    args = mint["args"]
    assert opening["block_number"] not in actions
    actions[opening["block_number"]] = [(provider["name"], "Mint", {
        "tickLower": args["tick_lower"], "tickUpper": args["tick_upper"], "amount": args["amount"] * scale})]
    [selling] = trader["strategy"]["continuous_events"]
    [sale] = selling["actions"]
    for block in range(selling["block_number"], end + 1, selling["frequency"]):
        assert block not in actions
        actions[block] = [(trader["name"], "Sell", sale["args"]["amount1_in"] * 10 ** info["token1_decimals"])]

    # The agents' holdings in raw units, from their wallets in whole tokens.
    decimals = {info["token0_symbol"]: info["token0_decimals"], info["token1_symbol"]: info["token1_decimals"]}
    tokens = [info["token0_symbol"], info["token1_symbol"]]
    wallets = {a["name"]: {t: a["wallet"][t] * 10 ** decimals[t] for t in tokens} for a in document["agents"]}

    def pay(agent, amounts):
        for token, amount in zip(tokens, amounts):
            wallets[agent][token] -= amount

    observed = [(t - GENESIS) // 12 for t in outputs["usdc_weth.liquidity"]["block_timestamps"]]
    expected = []
    for block in range(start, end + 1):
        for agent, name, data in actions.get(block, []):
            if name == "Swap":
                pool.swap(data["zeroForOne"], int(data["amountSpecified"]), int(data["sqrtPriceLimitX96"]))
            elif name in ("Mint", "Burn"):
                delta = int(data["amount"]) if name == "Mint" else -int(data["amount"])
                paid = pool.modify(int(data["tickLower"]), int(data["tickUpper"]), delta)
                if agent:
                    pay(agent, paid)
            elif name == "Sell":
                pay(agent, pool.swap(False, data, oracle.MAX_SQRT_RATIO - 1))
        if block in observed:
            price = (pool.sqrt_price / 2**96) ** 2 * 10 ** (decimals[tokens[0]] - decimals[tokens[1]])
            holdings = [wallets[a][t] / 10 ** decimals[t] for a in wallets for t in tokens]
            expected.append((block, [pool.tick, pool.liquidity / scale], [price] + holdings))
    assert [block for block, _, _ in expected] == observed and len(observed) == 13

    names = [f'{a}.all.wallet_holdings:{{token="{t}"}}' for a in wallets for t in tokens]
    exact = list(zip(outputs["usdc_weth.current_tick"]["values"], outputs["usdc_weth.liquidity"]["values"]))
    close = list(zip(*(outputs[n]["values"] for n in ["usdc_weth.dex_spot"] + names)))
    for (block, want_exact, want_close), have_exact, have_close in zip(expected, exact, close):
        assert list(have_exact) == want_exact, block
        assert list(have_close) == pytest.approx(want_close, rel=1e-12), block


def test_the_independent_pool_is_the_contracts_on_their_reference_scenarios():
    with tarfile.open(ROOT / "tests" / "fixtures" / "refs" / "uniswap_v3.tar.xz") as archive:
        scenarios = json.load(archive.extractfile("uniswap_v3/pool_scenarios.json"))["scenarios"]
    steps = 0
    for scenario in scenarios:
        pool = None
        for step in scenario["steps"]:
            args, action, where = step["args"], step["action"], (scenario["name"], step["step"])
            if not step["ok"]:
                continue
            if action == "initialize":
                price = int(args["sqrtPriceX96"])
                pool = oracle.Pool(price, oracle.tick_at_sqrt_ratio(price), 0, {}, int(scenario["fee"]),
                                   int(scenario["tickSpacing"]))
                continue
            if pool is None or action not in ("mint", "burn", "swap"):
                continue
            if action == "swap":
                got = pool.swap(args["zeroForOne"], int(args["amountSpecified"]), int(args["sqrtPriceLimitX96"]))
            else:
                delta = int(args["amount"]) if action == "mint" else -int(args["amount"])
                got = tuple(abs(a) for a in pool.modify(int(args["tickLower"]), int(args["tickUpper"]), delta))
            assert got == (int(step["result"]["amount0"]), int(step["result"]["amount1"])), where
            state = step["state"]
            assert (pool.sqrt_price, pool.tick, pool.liquidity) == (
                int(state["slot0"]["sqrtPriceX96"]), int(state["slot0"]["tick"]), int(state["liquidity"])), where
            assert pool.ticks == {int(t["tick"]): [int(t["liquidityGross"]), int(t["liquidityNet"])]
                                  for t in state["ticks"] if t["initialized"]}, where
            steps += 1
    assert steps > 700  # the mints, burns and swaps that went through, in all the scenarios


def test_the_back_test_asks_the_data_library_in_the_readmes_order(tmp_path):
    log = tmp_path / "calls.log"
    env = offline_env()
    env["VEDIDUZO_LOG"] = str(log)
    child = subprocess.run([sys.executable, str(ROOT / "examples" / "backtest.py")], capture_output=True, text=True,
                           timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    calls = [line.split(" CALL ", 1)[1].split(" -> ", 1)[0] for line in log.read_text().splitlines()]
    names = [call.split("(", 1)[0] for call in calls]
    # Slot0 and the time of the block before the start are asked at once:
    # their lines come in either order.
    if names[2] == "blocks_from_interval":
        names[2:4], calls[2:4] = names[3:1:-1], calls[3:1:-1]
    # The run's: its block times, the pool's five calls, its recorded calls,
    # then each agent's wallet tokens; the example's own count of the calls last.
    assert names == ["blocks_from_interval", "uniswap_v3_pool_info", "uniswap_v3_pool_slot0_data",
                     "blocks_from_interval", "uniswap_v3_pool_liquidity_positions", "uniswap_v3_pool_info",
                     "uniswap_v3_pool_calls", "token_info", "token_info", "token_info", "token_info",
                     "uniswap_v3_pool_calls"]
    assert "begin = Some(BlockNumber(22149999)), end = Some(BlockNumber(22150240))" in calls[0]
    assert "at = Some(BlockNumber(22149999))" in calls[2]
    assert "begin = Some(BlockNumber(22149999)), end = Some(BlockNumber(22149999))" in calls[3]
    # The README lists the pool's calls in this order.
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    listed = readme.split("for each pool of `protocols_to_replay`:", 1)[1].split("50,000 blocks", 1)[0]
    assert [n for n in re.findall(r"`(\w+)`", listed) if n in names] == names[1:7]
    assert "asked at once and answered in either order" in listed


# The trader of the example sells 1 WETH in block 22,150,011, where a recorded
# swap sells 4 WETH, through a generator of the given identifier, at the given
# order; prints the trader's USDC at the next observation.
BESIDE_RECORDED = """
import json, os, pathlib, sys
import yaml
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez as d
ident, order = sys.argv[2], float(sys.argv[3])
document = yaml.safe_load((here / "backtest.yaml").read_text())
document["backtest_environment"]["protocols_to_replay"]["probe"] = {}


class Seller:
    def id(self):
        return ident

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if block < 22150011:
            return ([], 22150011)
        if block > 22150011:
            return ([], None)
        trader = state.agent_name_to_addr("trader")
        swap = {"name": "swap", "args": {"amount1_in": 1}}
        return ([d.TxRequest.new_with_order("usdc_weth", "probe", trader, order, swap)], None)


class Factory:
    def id(self):
        return "probe"

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        return ([], [Seller()])


builder = d.SimulatorBuilder.from_yaml(yaml.safe_dump(document))
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
builder.add_factory(d.ProtocolFactoryAdapter(Factory()))
for step in builder.build():
    if step.block == 22150020:
        print(step.observables['trader.all.wallet_holdings:{token="USDC"}'])
"""


def test_a_generators_requests_run_before_or_after_the_recorded_calls_by_order_then_identifier():
    def usdc(ident, order):
        return float(run_offline(["-c", BESIDE_RECORDED, str(EXAMPLE), ident, str(order)]))

    before, after = usdc("zz_probe", -1), usdc("aa_probe", 1)
    # The recorded swap sells 4 WETH: the trader's WETH fetches less after it.
    assert before > after
    # At an order of 0 the generators' identifiers decide: "aa_probe" sorts
    # before "backtest_usdc_weth", "zz_probe" after it.
    assert usdc("aa_probe", 0) == before
    assert usdc("zz_probe", 0) == after
