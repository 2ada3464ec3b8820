"""A document that cannot be built is refused with a message that keeps its
fixed text and then names what fails: the key or value of the entry, the
agent, the pair, the spot entry, the numeraire no pair prices. A document
with a key nobody reads (a misspelt "pools", a misspelt argument of an
action) is refused rather than built without it, an action must name a
protocol of the simulation and ask for something, a custom spot path needs
rising times and a point, and block_step_metrics, when written, 1 or more.
Messages that echo an input stay bounded. An action written in any form the
pool's actions take builds, and a saved state, which is no document, loads
what a document would be refused for.

A wallet amount is held to its smallest unit below 2^96 of them, in a token
the run's metrics can name; a spot entry that names a price kind reads as it.

Every case changes one thing of the demo (examples/demo/demo.yaml), built in a
child process that reads the demo's cache, so that the data library's settings
are the demo's whatever ran before."""
import fractions
import json
import pathlib
import re
import subprocess
import sys

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = """
import copy, json, os, pathlib, sys
demo = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=str(demo / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
cases = json.loads(sys.stdin.read())
out = {}
for name, doc in cases.items():
    try:
        builder = dur_avivez.SimulatorBuilder.from_json(json.dumps(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.build()
        out[name] = ["built", ""]
    except Exception as e:
        out[name] = [type(e).__name__, str(e)]
print(json.dumps(out))
"""


def demo():
    import yaml
    return yaml.safe_load((DEMO / "demo.yaml").read_text(encoding="utf-8"))


def custom_state(doc):
    return doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"]


def pool(doc):
    return custom_state(doc)["pools"][0]


def buy_action(doc):
    return doc["agents"][1]["strategy"]["continuous_events"][0]["actions"][0]


def open_args(doc):
    return doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]["args"]


def spot_entry(doc):
    return doc["spot"]["spot_list"][0]


def rename(mapping, old, new):
    mapping[new] = mapping.pop(old)


ANY_OF = ("Error when building simulator: Protocol provided an invalid config for uniswap_v3: "
          "> error any_of AnyOf conditions are not met /initial_state/custom_state \n"
          "  detail: AnyOf {\n    path: \"/initial_state/custom_state\",\n}\n")
SWAP_KEYS = ('"from", "price_limit", "sqrt_price_limit_x96", "amount0_in", "amount1_in", "amount0_out", '
             '"amount1_out"')
NOT_RISING = "1704067200 is not after 1704070000: the timestamps of the custom path of WETH/USDC must rise"
NO_POINT = "is empty: the custom path of WETH/USDC has no point"
LARGEST_WETH = "79228162514.264337593543950335"  # (2**96 - 1) / 10**18

# name: (change to the demo, exception type, the whole message)
CASES = {
    "pools misspelt": (lambda d: rename(custom_state(d), "pools", "pool"), "SimulatorBuildError",
                       "Error when building simulator: Invalid JSON after validation: "
                       "unknown field `pool`, expected `pools` (in initial_state.custom_state)"),
    "a pool's key nobody reads": (lambda d: pool(d).update(colour="red"), "SimulatorBuildError",
                                  "Error when building simulator: Invalid JSON after validation: "
                                  "unknown field `colour` (in initial_state.custom_state.pools[0])"),
    "fee_tier misspelt": (lambda d: rename(pool(d), "fee_tier", "fee_teir"), "SimulatorBuildError",
                          ANY_OF + "  closest: \"/initial_state/custom_state/pools/0\": missing key \"fee_tier\"\n"),
    "fee_tier not a number": (lambda d: pool(d).update(fee_tier="abc"), "SimulatorBuildError",
                              ANY_OF + "  closest: (\"/initial_state/custom_state/pools/0/fee_tier\": \"abc\": "
                              "The value must be number) or (\"/initial_state/custom_state/pools/0/fee_tier\": "
                              "\"abc\" does not match pattern /^-?[0-9][0-9_]*(\\.[0-9][0-9_]*)?((e|E)-?[0-9][0-9_]*)?/)\n"),
    "every pool without its fee tier": (lambda d: custom_state(d).update(pools=[
        {k: v for k, v in pool(d).items() if k != "fee_tier"} | {"pool_name": f"p{i}"} for i in range(10)]),
        "SimulatorBuildError", ANY_OF + "  closest: " + "; ".join(
            f"\"/initial_state/custom_state/pools/{i}\": missing key \"fee_tier\"" for i in range(8)) +
        "; and 2 more\n"),
    "unit outside its names": (lambda d: pool(d)["initial_balance"].update(unit="token2"), "SimulatorBuildError",
                               ANY_OF + "  closest: \"/initial_state/custom_state/pools/0/initial_balance/unit\": "
                               "\"token2\" is not one of \"token0\", \"token1\"\n"),
    "an unknown action": (lambda d: buy_action(d).update(name="swapp"), "SimulatorBuildError",
                          "closest: \"/name\": \"swapp\" is not one of \"raw_mint\", \"raw_burn\", \"raw_swap\", "
                          "\"raw_collect\", \"mint\", \"burn\", \"swap\", \"collect\"\n"),
    "a mint without its range": (lambda d: [open_args(d).pop(k) for k in ("price_lower", "price_upper")],
                                 "SimulatorBuildError",
                                 "closest: (\"/args\": missing key \"tick_lower\"; \"/args\": missing key "
                                 "\"tick_upper\") or (\"/args\": missing key \"price_lower\"; \"/args\": missing key "
                                 "\"price_upper\")\n"),
    "an agent name with a hyphen": (lambda d: d["agents"][0].update(name="my-agent"), "JsonError",
                                    "\"my-agent\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/"),
    # A text refused by its rule is named with where it stands.
    "an agent name that starts with a digit": (lambda d: d["agents"][1].update(name="1a"), "JsonError",
                                               "\"1a\" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ (in "
                                               "agents[1].name)"),
    "a wallet symbol with a slash": (lambda d: d["agents"][0]["wallet"].update({"WE/TH": 1}), "JsonError",
                                     "\"WE/TH\" does not match pattern /^[^/]+$/ (in agents[0].wallet)"),
    "a pool name that starts with a digit": (lambda d: pool(d).update(pool_name="1pool"), "SimulatorBuildError",
                                             "Error when building simulator: Invalid JSON after validation: \"1pool\" "
                                             "does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ "
                                             "(in initial_state.custom_state.pools[0].pool_name)"),
    "a pool name that is a short address": (lambda d: pool(d).update(pool_name="0x12"), "SimulatorBuildError",
                                            "Error when building simulator: Invalid JSON after validation: The address "
                                            "0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) "
                                            "(in initial_state.custom_state.pools[0].pool_name)"),
    # An action that names no protocol would only fail, in the log, each time.
    "a protocol_id that names no protocol": (lambda d: buy_action(d).update(protocol_id="weth_usdcc"),
                                             "SimulatorBuildError",
                                             "Error when building simulator: agent trader, event buy, action swap: "
                                             "protocol_id weth_usdcc names no protocol; the simulation has weth_usdc"),
    # A pool action holding what it does not take, or asking for nothing.
    "a swap amount misspelt": (lambda d: buy_action(d).update(args={"amount1_inn": 1}), "SimulatorBuildError",
                               "Error when building simulator: agent trader, event buy, action swap: swap takes no "
                               "argument \"amount1_inn\"; it takes " + SWAP_KEYS),
    "a swap without arguments": (lambda d: buy_action(d).update(args={}), "SimulatorBuildError",
                                 "Error when building simulator: agent trader, event buy, action swap: swap asks for "
                                 "nothing: give one of \"amount0_in\", \"amount1_in\", \"amount0_out\", \"amount1_out\""),
    "args misspelt": (lambda d: rename(buy_action(d), "args", "arg"), "SimulatorBuildError",
                      "Error when building simulator: agent trader, event buy, action swap: the swap action has no "
                      "\"args\"; \"arg\" is not a key of an action, its arguments go under \"args\""),
    "a call without args": (lambda d: buy_action(d).pop("args"), "SimulatorBuildError",
                            "Error when building simulator: agent trader, event buy, action swap: the swap action has "
                            "no \"args\""),
    "a mint amount misspelt": (lambda d: rename(open_args(d), "amount0", "amount_0"), "SimulatorBuildError",
                               "Error when building simulator: agent provider, event open, action mint: mint takes no "
                               "argument \"amount_0\"; it takes \"from\", \"tick_lower\", \"tick_upper\", "
                               "\"price_lower\", \"price_upper\", \"amount\", \"amount0\", \"amount1\", \"token_id\""),
    # Left out, a short run may observe nothing; written, 0 is a slip.
    "block_step_metrics of 0": (lambda d: d["common"].update(block_step_metrics=0), "SimulatorBuilderError",
                                "Error when creating builder: 0 observes nothing: leave block_step_metrics out for "
                                "its default, or give 1 or more (in common.block_step_metrics)"),
    "a pair configured twice": (lambda d: d["spot"]["spot_list"].append(
        {"name": "USDC/WETH", "custom": {"timestamps": [1704067200], "path": [0.0004]}}), "SimulatorBuilderError",
        "Error when creating builder: Duplicate processes: USDC/WETH configured more than once, in either "
        "orientation (in spot.spot_list[1].name)"),
    # The entry that repeats a pair is named, after an entry of another pair.
    "a pair configured again after another": (lambda d: d["spot"]["spot_list"].extend(
        [{"name": "DAI/USDC", "custom": {"timestamps": [1704067200], "path": [1]}},
         {"name": "WETH/USDC", "custom": {"timestamps": [1704067200], "path": [2300]}}]), "SimulatorBuilderError",
        "Error when creating builder: Duplicate processes: WETH/USDC configured more than once, in either "
        "orientation (in spot.spot_list[2].name)"),
    # The numeraire needs no pair; the token after it is named by its place.
    "a mandatory token no pair prices": (lambda d: d["common"].update(mandatory_tokens=["USDC", "DAI"]),
                                         "SimulatorBuilderError", "Error when creating builder: Missing mandatory "
                                         "token DAI (in common.mandatory_tokens[1])"),
    "a gbm drift below zero": (lambda d: d["spot"]["spot_list"].__setitem__(
        0, {"name": "WETH/USDC", "gbm": {"s0": 2300, "mu": -0.1, "vol": 0.5}}), "SimulatorBuilderError",
        "Error when creating builder: negative values: spot_list[0], the gbm entry of WETH/USDC, has mu -0.1"),
    "a numeraire no pair prices": (lambda d: d["common"].update(numeraire="EUR"), "SimulatorBuildError",
                                   "Error when building simulator: Spot Oracle pairs do not form a single acyclic "
                                   "graph: no pair prices EUR, the numeraire"),
    "custom times that fall": (lambda d: spot_entry(d).update(
        custom={"timestamps": [1704070000, 1704067200], "path": [2300, 2350]}), "SimulatorBuilderError",
        "Error when creating builder: " + NOT_RISING + " (in spot.spot_list[0].custom.timestamps[1])"),
    "custom times that repeat": (lambda d: spot_entry(d).update(
        custom={"timestamps": [1704070000, 1704070000], "path": [2300, 2350]}), "SimulatorBuilderError",
        "Error when creating builder: 1704070000 is not after 1704070000: the timestamps of the custom path of "
        "WETH/USDC must rise (in spot.spot_list[0].custom.timestamps[1])"),
    "a custom path without points": (lambda d: spot_entry(d).update(custom={"timestamps": [], "path": []}),
                                     "SimulatorBuilderError",
                                     "Error when creating builder: " + NO_POINT +
                                     " (in spot.spot_list[0].custom.timestamps)\n" + NO_POINT +
                                     " (in spot.spot_list[0].custom.path)"),
    # A balance holds fewer than 2^96 smallest units: 79228162514 WETH is held exactly, one more is not.
    "a wallet amount of 2^96 wei or more": (lambda d: d["agents"][1]["wallet"].update(WETH=79228162515),
                                            "SimulatorBuildError",
                                            "Error when building simulator: agents[1].wallet.WETH: 79228162515 is "
                                            "beyond what WETH's 18 decimals allow; the largest amount is " +
                                            LARGEST_WETH),
    "a wallet amount too large to read": (lambda d: d["agents"][0]["wallet"].update(USDC=1e40), "SimulatorBuildError",
                                          "Error when building simulator: agents[0].wallet.USDC: NaN, or a number too "
                                          "large to read, is no amount; the largest amount USDC's 6 decimals allow is "
                                          "79228162514264337593543.950335"),
    # No metric could show it, nor net_position count it.
    "a wallet token nothing prices": (lambda d: d["agents"][0]["wallet"].update(DAI=5), "SimulatorBuildError",
                                      "Error when building simulator: Symbol DAI is not allowed here; a wallet may "
                                      "hold USDC, WETH (in agents[0].wallet.DAI)"),
    "a custom variable's key nobody reads": (
        lambda d: d["agents"][0]["strategy"].update(custom_variables=[{"name": "x", "value": 1, "colour": 2}]),
        "JsonError", "Error json: unknown field `colour`, expected `name` or `value` at line 1 column 494 "
        "(in agents[0].strategy.custom_variables[0])"),
    # A spot entry that names a price kind reads as it, or is refused.
    "a spot path with a typo": (lambda d: spot_entry(d)["custom"].update(path=[2300, 2350, "2280x"]), "JsonError",
                                "Error json: the entry of WETH/USDC names the price kind custom but does not read as "
                                "it: invalid value: string \"2280x\", expected a Decimal type representing a "
                                "fixed-point number at line 1 column 841 (in spot.spot_list[0].custom.path[2])"),
    "a spot path misspelt": (lambda d: rename(spot_entry(d)["custom"], "path", "paths"), "JsonError",
                             "Error json: the entry of WETH/USDC names the price kind custom but does not read as it: "
                             "unknown field `paths`, expected `timestamps` or `path` at line 1 column 841 "
                             "(in spot.spot_list[0].custom)"),
    "a gbm without its keys": (lambda d: d["spot"]["spot_list"].__setitem__(
        0, {"name": "WETH/USDC", "gbm": {"s0": 2000, "sigma": 0.5}}), "JsonError",
        "Error json: the entry of WETH/USDC names the price kind gbm but does not read as it: unknown field `sigma`, "
        "expected one of `s0`, `mu`, `vol` at line 1 column 783 (in spot.spot_list[0].gbm)"),
    "a price kind in another case": (lambda d: d["spot"]["spot_list"].__setitem__(
        0, {"name": "WETH/USDC", "Gbm": {"s0": 2000, "mu": 0, "vol": 0.5}}), "JsonError",
        "Error json: the entry of WETH/USDC names the price kind gbm as Gbm, which is not its key: write gbm or GBM "
        "at line 1 column 790 (in spot.spot_list[0].Gbm)"),
    "a spot entry of two kinds": (lambda d: spot_entry(d).update(ou={"s0": 2300, "mean": 1, "vol": 0.1}), "JsonError",
                                  "Error json: the entry of WETH/USDC names two price kinds, custom and ou: give it one "
                                  "at line 1 column 883 (in spot.spot_list[0].ou)"),
}

# Every argument docs/actions.md lists for each pool action, in each of its
# forms, with the written forms of its values: a document holding them
# builds. Each row is the provider's opening action (name and args).
TICKS = {"tick_lower": -200040, "tick_upper": -199980}
PRICES = {"price_lower": 2000, "price_upper": 2600}
FROM = {"from": "0x00000000000000000000000000000000000000aa"}
BUILT = {
    "mint: ticks and liquidity": ("mint", {**TICKS, "amount": 1000}),
    "mint: prices, amount0, a label and another sender": ("mint", {**PRICES, "amount0": 1, "token_id": "p", **FROM}),
    "mint: amount1 as a text": ("mint", {**TICKS, "amount1": "1_000"}),
    "mint: both ranges and every amount": ("mint", {**TICKS, **PRICES, "amount": "1e3", "amount0": 1, "amount1": 2}),
    "burn: a ratio": ("burn", {**TICKS, "amount_ratio": 0.5}),
    "burn: prices, amount0 and another sender": ("burn", {**PRICES, "amount0": 1, **FROM}),
    "burn: amount1": ("burn", {**TICKS, "amount1": 1}),
    "burn: liquidity": ("burn", {**TICKS, "amount": 1}),
    "swap: amount0_in": ("swap", {"amount0_in": 1}),
    "swap: amount1_in under a price limit": ("swap", {"amount1_in": 1, "price_limit": 2400}),
    "swap: amount0_out under a square-root limit": ("swap", {"amount0_out": 1, "sqrt_price_limit_x96": "5"}),
    "swap: amount1_out for another sender": ("swap", {"amount1_out": 1, **FROM}),
    "swap: every amount and both limits": ("swap", {"amount0_in": 1, "amount1_in": 1, "amount0_out": 1,
                                                    "amount1_out": 1, "price_limit": 1, "sqrt_price_limit_x96": 5}),
    "swap: of 0": ("swap", {"amount1_in": 0}),
    "swap: of less than a smallest unit": ("swap", {"amount1_in": 0.0000001}),
    "collect: amounts": ("collect", {**TICKS, "amount0": 1, "amount1": "1e30"}),
    "collect: prices, ratios and another sender": ("collect", {**PRICES, "amount_ratio_0": 1, "amount_ratio_1": 0.5,
                                                               **FROM}),
    "collect: both forms": ("collect", {**TICKS, "amount0": 1, "amount1": 1, "amount_ratio_0": 1,
                                        "amount_ratio_1": 1}),
    "raw_mint: every argument": ("raw_mint", {**TICKS, "amount": "1000", "token_id": "q", **FROM}),
    "raw_mint: a null label": ("raw_mint", {**TICKS, "amount": 1000, "token_id": None}),
    "raw_burn: every argument": ("raw_burn", {**TICKS, "amount": 5, "collect": True, **FROM}),
    "raw_burn: without collect": ("raw_burn", {**TICKS, "amount": 5}),
    "raw_swap: every argument": ("raw_swap", {"zero_for_one": True, "amount_specified": "-5000",
                                              "sqrt_price_limit_x96": 4295128740, **FROM}),
    "raw_swap: a large integer": ("raw_swap", {"zero_for_one": False, "amount_specified": 5 * 10**20}),
    "raw_collect: every argument": ("raw_collect", {**TICKS, "amount_0_requested": 2**128 - 1,
                                                    "amount_1_requested": "5", **FROM}),
}


def open_with(name, args):
    def change(doc):
        action = doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]
        action.update(name=name, args=args, condition="true", custom_variables=[])
    return change


BIG = 1_000_000
# name: (condition of the hourly buy, exception type, what the message holds, its largest length)
LONG_INPUTS = {
    "a 1 MB integer": ("weth_usdc.current_tick > " + "9" * BIG, "SimulatorBuilderError",
                       "number '99999999999999999999\u2026" "99999999999999999999 (1000000 digits)'", 400),
    "a 1 MB protocol name": ("a" * BIG + ".x > 0", "SimulatorBuildError",
                             "Unknown protocol " + "a" * 20 + "\u2026" + "a" * 20 + " (1000000 characters)", 400),
    "a 1 MB field name": ("weth_usdc." + "b" * BIG + " > 0", "SimulatorBuildError",
                          "Unknown field " + "b" * 20 + "\u2026" + "b" * 20 + " (1000000 characters)", 400),
}


@pytest.fixture(scope="module")
def outcomes():
    docs = {}
    for name, (change, _, _) in CASES.items():
        doc = demo()
        change(doc)
        docs[name] = doc
    for name, (action, args) in BUILT.items():
        doc = demo()
        open_with(action, args)(doc)
        docs[name] = doc
    for name, (condition, _, _, _) in LONG_INPUTS.items():
        doc = demo()
        buy_action(doc)["condition"] = condition
        docs[name] = doc
    env = offline_env()
    child = subprocess.run([sys.executable, "-c", CHILD, str(DEMO)], input=json.dumps(docs), capture_output=True,
                           text=True, timeout=300, env=env)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


def test_the_largest_wallet_amount_is_the_largest_count_of_smallest_units_a_balance_holds():
    # The independent road: Python's Fraction of 2^96 - 1 wei, and its digits.
    assert fractions.Fraction(2**96 - 1, 10**18) == fractions.Fraction(LARGEST_WETH)
    assert 79228162515 * 10**18 >= 2**96 > 79228162514 * 10**18


@pytest.mark.parametrize("name", CASES)
def test_a_refused_document_names_what_fails(outcomes, name):
    _, kind, message = CASES[name]
    got_kind, got = outcomes[name]
    assert got_kind == kind, got
    if kind == "JsonError" and not message.startswith("Error json: "):
        # The reader's place in the text stands before the key's.
        head, _, tail = message.partition(" (in ")
        assert got.startswith("Error json: " + head + " at line 1 column "), got
        assert got.endswith(" (in " + tail if tail else ""), got
    elif message.startswith("closest"):
        assert got.endswith("\n  " + message), got
    else:
        assert got == message


# The refusals docs/document.md quotes, as the module gives them.
DOCUMENTED = ["a wallet amount of 2^96 wei or more", "a wallet token nothing prices", "a spot path with a typo",
              "a price kind in another case"]


@pytest.mark.parametrize("name", DOCUMENTED)
def test_the_document_page_quotes_the_refusal(outcomes, name):
    assert outcomes[name][0] == CASES[name][1], outcomes[name]
    got = outcomes[name][1].partition(": ")[2]  # after "Error when building simulator" or "Error json"
    # The page quotes the message as either reader gives it: without JSON's line and column.
    got = re.sub(r" at line \d+ column \d+", "", got)
    page = " ".join((ROOT / "docs" / "document.md").read_text(encoding="utf-8").split())
    assert got in page, got


@pytest.mark.parametrize("name", LONG_INPUTS)
def test_a_long_input_shows_cut_short_in_its_refusal(outcomes, name):
    _, kind, part, limit = LONG_INPUTS[name]
    got_kind, got = outcomes[name]
    assert got_kind == kind, got[:500]
    assert part in got and len(got) < limit, got[:500]


@pytest.mark.parametrize("name", BUILT)
def test_a_document_s_action_in_any_documented_form_builds(outcomes, name):
    assert outcomes[name] == ["built", ""]


# A saved state is no document: the trader's saved swap, changed to what a
# document would be refused for, loads and runs as the saved request it is.
SAVED = """
import copy, json, os, pathlib, sys
demo = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=str(demo / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
builder = dur_avivez.SimulatorBuilder.from_yaml((demo / "demo.yaml").read_text())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
saved = json.loads(builder.build().to_json())
changes = json.loads(sys.stdin.read())
out = {}
for name, (request, inner) in changes.items():
    state = copy.deepcopy(saved)
    core = [g for g in state["inner"]["generators"] if "CoreObservables" in g][0]["CoreObservables"]
    swap = core["agents"][1]["events"][0]["actions"][0]["request"]
    swap.update(request)
    state["inner"].update(inner)
    run = dur_avivez.Simulator.from_json(json.dumps(state)).run_to_dict()
    out[name] = [len(run), run.get('trader.all.wallet_holdings:{token="USDC"}', {}).get("values", [None])[-1]]
print(json.dumps(out))
"""

# name: (change to the saved swap request, change to the saved simulator,
# the run's series count (0: nothing observed), the trader's USDC at the end)
SAVED_CASES = {
    # 25 hourly swaps of 500 USDC out of 20000.
    "as saved": ({}, {}, None, 20000 - 25 * 500),
    "a protocol the simulation does not have": ({"protocol": "weth_usdcc"}, {}, None, 20000),
    "a swap without an amount": (
        {"payload": {"PyUniswapV3Action": {"name": "swap", "args": {}}}}, {}, None, 20000),
    "an argument the swap does not take": (
        {"payload": {"PyUniswapV3Action": {"name": "swap", "args": {"amount1_in": "500", "amount1_inn": "1"}}}},
        {}, None, 20000 - 25 * 500),
    # An observation interval of 0 over the day is refused, as the document's
    # block_step_metrics of 0 is (test_saved_state_refusals.py); another
    # one of the saved simulator's own is kept.
    "observed every 100 blocks": ({}, {"observe_all_interval": 100}, None, 20000 - 25 * 500),
}


def test_a_saved_state_loads_what_a_document_would_be_refused_for():
    changes = {name: [request, inner] for name, (request, inner, _, _) in SAVED_CASES.items()}
    child = subprocess.run([sys.executable, "-c", SAVED, str(DEMO)], input=json.dumps(changes), capture_output=True,
                           text=True, timeout=300, env=offline_env())
    assert child.returncode == 0, child.stderr
    got = json.loads(child.stdout)
    for name, (_, _, series, usdc) in SAVED_CASES.items():
        count, left = got[name]
        assert left == usdc, name
        assert (count == 0) == (series == 0), name
