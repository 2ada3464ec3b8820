"""User amounts of the built-in pool's actions reach the pool exactly: a
whole-token amount below 2^96 becomes floor(10^d * amount) smallest units,
whether a document writes it (quoted or not) or a Python generator sends it
as a str, an int of any size or a decimal.Decimal; the expected units are
worked out here with Python's int and decimal. Numbers that are no amounts
(below 0, NaN, infinite, prices at or below 0) are refused naming the
argument: when a document is built, or as the failed transaction of a
request, the run going on. A payload value of no number type ends the run
naming the request and the argument.

Each run is a child interpreter reading the demo's token cache offline."""
import decimal
import json
import pathlib

import pytest

from provider_support import FACTORY, run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = r'''
import decimal, json, sys
import dur_avivez as d

MODE, TEXT = sys.argv[1], sys.argv[2]
D = decimal.Decimal
# Blocks from 1704067189; the document's agent "doc" swaps at block 5.
DOCUMENT = """
version: 1.0.0
common:
  timestamp_start: 1704067200
  timestamp_end: 1704067420
  numeraire: USDC
  block_step_metrics: 5
agents:
  - name: doc
    wallet: {WETH: 100, USDC: 1000000}
    strategy:
      timed_events:
        - timestamp: 1704067250
          name: once
          actions:
            - {action_name: act, protocol_id: weth_usdc, name: %s, args: %s}
  - name: gen
    wallet: {WETH: 100, USDC: 1000000}
    strategy: {}
spot:
  spot_list:
    - name: WETH/USDC
      custom:
        timestamps: [1704067200, 1704153600]
        path: [2300, 2300]
simulation_environment:
  protocols_to_simulate:
    sender: {}
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - pool_name: weth_usdc
              symbol_token0: WETH
              symbol_token1: USDC
              fee_tier: 0.003
              initial_balance: {amount: 1000, unit: token0}
"""

# The requests the generator sends, one a block from the run's first block
# on; eval'd here so that Decimals and big ints reach the payload as such.
REQUESTS = [
    {"name": "swap", "args": {"amount0_in": D("0.123456789012345678")}},
    {"name": "swap", "args": {"amount1_in": D("1.0000019")}},
    {"name": "raw_swap", "args": {"zero_for_one": True, "amount_specified": 10**19 + 7,
                                  "sqrt_price_limit_x96": 4295128740}},
    {"name": "swap", "args": {"amount0_out": D("1E-18")}},
    {"name": "swap", "args": {"amount1_in": 2}},
    {"name": "swap", "args": {"amount1_in": -5}},
    {"name": "swap", "args": {"amount1_in": D("-5")}},
    {"name": "swap", "args": {"amount0_in": D("NaN")}},
    {"name": "swap", "args": {"amount0_in": "nan"}},
    {"name": "swap", "args": {"amount1_in": 10, "price_limit": D("-1")}},
    {"name": "swap", "args": {"amount0_in": D("0.9999999999999999999999999999999")}},
] if MODE == "requests" else [{"name": "swap", "args": eval(TEXT) if MODE == "payload" else {}}]


class Sender:
    def __init__(self):
        self.seen = []

    def id(self):
        return "sender"

    def next(self, clock, state, metrics):
        gen = state.agent_name_to_addr("gen")
        w = state.get_wallet(gen)
        self.seen.append([w.get_balance_of("WETH"), w.get_balance_of("USDC")])
        i = len(self.seen) - 1
        sent = [d.TxRequest("weth_usdc", "sender", gen, REQUESTS[i])] if i < len(REQUESTS) else []
        return (sent, clock.current_block() + 1)


class Watch:
    def __init__(self):
        self.seen = []

    def id(self):
        return "watch"

    def next(self, clock, state, metrics):
        w = state.get_wallet(state.agent_name_to_addr("doc"))
        self.seen.append([w.get_balance_of("WETH"), w.get_balance_of("USDC")])
        return ([], clock.current_block() + 1)


sender, watch = Sender(), Watch()
doc_action = tuple(TEXT.split(" ", 1)) if MODE == "document" else ("swap", "{amount1_in: 1}")
try:
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT % doc_action)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    builder.add_factory(d.ProtocolFactoryAdapter(Factory("sender", [], [sender, watch])))
    sim = builder.build()
    sim.run()
    outcome = ["ran", ""]
except Exception as e:
    outcome = [type(e).__name__, str(e)]
print(json.dumps({"outcome": outcome, "requests": sender.seen, "document": watch.seen}))
'''


def child(tmp_path, mode, args):
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (mode, args) + FACTORY + CHILD
    return run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
                      "VEDIDUZO_CACHE_ACTION": "Read"})


def units(amount, decimals):
    """floor(10^decimals * amount), exactly."""
    with decimal.localcontext(decimal.Context(prec=100)):
        return int((decimal.Decimal(amount) * 10**decimals).to_integral_value(decimal.ROUND_FLOOR))


def changes(seen):
    return [[b[0] - a[0], b[1] - a[1]] for a, b in zip(seen, seen[1:])]


def test_amounts_a_generator_sends_reach_the_pool_exactly_and_refused_ones_fail_alone(tmp_path):
    got = child(tmp_path, "requests", "{}")
    assert got["outcome"] == ["ran", ""]
    steps = changes(got["requests"])
    # Exact input: the sold token moves by exactly the amount sent.
    assert steps[0][0] == -units("0.123456789012345678", 18) == -123456789012345678
    assert steps[1][1] == -units("1.0000019", 6) == -1000001  # the seventh place is finer than a micro-USDC
    assert steps[2][0] == -(10**19 + 7)  # an int beyond 64 bits, and a limit beyond them
    assert steps[3][0] == units("1E-18", 18) == 1  # exact output: one wei bought
    assert steps[4][1] == -units(2, 6)
    # Negative amounts, NaN and a negative price fail as their transactions.
    assert steps[5:10] == [[0, 0]] * 5
    # More places than the decimal keeps are cut, not rounded up to a whole WETH.
    assert steps[10][0] == -units("0.9999999999999999999999999999999", 18) == -(10**18 - 1)
    assert steps[0][1] > 0 and steps[2][1] > 0 and steps[3][1] < 0 and steps[4][0] > 0


@pytest.mark.parametrize("args, weth", [
    ('{amount0_in: "0.123456789012345678"}', "0.123456789012345678"),
    ("{amount0_in: 0.1234567}", "0.1234567"),  # unquoted, within a float's 15 digits
    ('{amount0_in: "1.000000000000000001"}', "1.000000000000000001"),
    ("{amount0_in: 1.08}", "1.08"),
    ('{amount0_in: "0.999_999_999_999_999_999_999_999_999_9"}', "0.9999999999999999999999999999999"),
])
def test_amounts_a_document_writes_reach_the_pool_exactly(tmp_path, args, weth):
    got = child(tmp_path, "document", "swap " + args)
    assert got["outcome"] == ["ran", ""]
    weth_sold = [step[0] for step in changes(got["document"]) if step[0] != 0]
    assert weth_sold == [-units(weth, 18)]


RANGE = "tick_lower: -60, tick_upper: 60"


@pytest.mark.parametrize("action, message", [
    ("swap {amount1_in: -5}", "Invalid amount1_in: -5 is below 0"),
    ("swap {amount0_out: '-0.5'}", "Invalid amount0_out: -0.5 is below 0"),
    ("swap {amount1_in: 10, price_limit: -1}", "Invalid price_limit: -1 is not a price above 0"),
    ("swap {amount1_in: 10, price_limit: 0}", "Invalid price_limit: 0 is not a price above 0"),
    ("swap {amount0_in: .nan}", "Invalid amount0_in: NaN is not an amount"),
    ("swap {amount0_in: .inf}", "Invalid amount0_in: infinite, or beyond the largest float (about 1.8e308); an "
                                "amount from 2^96 up to that asks for the most the action takes"),
    ("collect {%s, amount0: 1, amount1: 1%s}" % (RANGE, "0" * 400),
     "Invalid amount1: infinite, or beyond the largest float (about 1.8e308); an amount from 2^96 up to that asks "
     "for the most the action takes"),
    ("mint {%s, amount: 'nan'}" % RANGE, "Invalid amount: NaN is not an amount"),
    ("mint {price_lower: 1000, price_upper: -1, amount0: 1}", "Invalid price_upper: -1 is not a price above 0"),
    ("burn {%s, amount_ratio: .nan}" % RANGE, "Invalid amount_ratio: NaN is not a ratio"),
    ("collect {%s, amount0: 'NaN', amount1: 1}" % RANGE, "Invalid amount0: NaN is not an amount"),
])
def test_a_document_number_that_is_no_amount_is_refused_at_the_build_naming_the_argument(tmp_path, action, message):
    got = child(tmp_path, "document", action)
    assert got["outcome"][0] == "SimulatorBuildError"
    assert got["outcome"][1].endswith(": " + message), got["outcome"][1]


@pytest.mark.parametrize("action", ["swap {amount0_in: 'nan'}", "swap {amount0_in: inf}", "swap {amount0_in: 'NaN'}"])
def test_texts_the_schema_refuses_are_refused_at_the_build_naming_the_argument(tmp_path, action):
    got = child(tmp_path, "document", action)
    assert got["outcome"][0] == "SimulatorBuildError"
    assert '"/args/amount0_in"' in got["outcome"][1], got["outcome"][1]


@pytest.mark.parametrize("value, name", [("b'1'", "bytes"), ("object()", "object")])
def test_a_payload_value_of_no_number_type_ends_the_run_naming_the_request_and_the_argument(tmp_path, value, name):
    got = child(tmp_path, "payload", "{'amount0_in': %s}" % value)
    assert got["outcome"][0] == "SimulatorError"
    assert ("the payload of the request from `sender` to `weth_usdc`, at `args.amount0_in`: unsupported type "
            + name) in got["outcome"][1], got["outcome"][1]


# A float NaN or infinity is the amount or price it stands for, refused as
# its transaction, not an argument left out: the swap would then take the
# next amount given, or go without its limit.
@pytest.mark.parametrize("args", [
    "{'amount0_in': float('nan'), 'amount1_in': 5}",
    "{'amount0_in': float('inf'), 'amount1_in': 5}",
    "{'amount1_in': 10, 'price_limit': float('nan')}",
    "{'amount1_in': 10, 'price_limit': float('inf')}",
    "{'amount1_in': 10, 'price_limit': float('-inf')}",
])
def test_a_float_nan_or_infinity_a_generator_sends_fails_its_transaction(tmp_path, args):
    got = child(tmp_path, "payload", args)
    assert got["outcome"] == ["ran", ""]
    assert changes(got["requests"]) == [[0, 0]] * (len(got["requests"]) - 1)
    # The same request without the float swaps.
    valid = args.replace("'amount0_in': float('nan'), ", "").replace("'amount0_in': float('inf'), ", "")
    valid = valid.split(", 'price_limit'")[0] + ("}" if "price_limit" in args else "")
    moved = changes(child(tmp_path, "payload", valid)["requests"])
    assert moved[0][1] < 0, valid


# A price limit beyond the pool's ticks on the side the swap moves the price
# to is no limit; on the other side the pool refuses it ("SPL"), and the
# swap fails as its transaction.
@pytest.mark.parametrize("args, swaps", [
    ("{amount1_in: 5, price_limit: 1e308}", True),
    ("{amount1_in: 5, price_limit: %d}" % 2**256, True),
    ("{amount1_in: 5, price_limit: '%d'}" % 2**256, True),
    ("{amount0_in: 0.001, price_limit: '1e-28'}", True),
    ("{amount0_out: 0.001, price_limit: 1e308}", True),
    ("{amount0_in: 0.001, price_limit: 1e308}", False),
    ("{amount1_in: 5, price_limit: '1e-28'}", False),
])
def test_a_price_limit_beyond_the_pools_ticks_on_the_swaps_side_is_no_limit(tmp_path, args, swaps):
    got = child(tmp_path, "document", "swap " + args)
    assert got["outcome"] == ["ran", ""]
    moved = [step for step in changes(got["document"]) if step != [0, 0]]
    assert len(moved) == (1 if swaps else 0), moved
