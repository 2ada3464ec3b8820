"""A text of a million characters given to any entry of the Python API that
takes text comes back, when refused, in a message of at most 4 KiB that still
begins by saying what was refused: every site that quotes what it was given
cuts it short, and every message the module raises is held to a last bound.
No message carries a control character of the text raw (message_text.py).

The sweep feeds three texts (letters; digits; control and multi-byte
characters) to each entry: the wallet classes and their mappings, keyword
names, the builder and the saved state, the views a simulation lends its
Python-defined objects (inside their calls), requests and descriptions those
objects hand back, and the data library's methods (in a child process, which
reads the demo's connection file offline)."""
import json
import os
import pathlib
import re
import subprocess
import sys
import traceback

import pytest

import dur_avivez as d
from message_text import raw_controls
from test_python_protocols import Factory, build

ROOT = pathlib.Path(__file__).resolve().parents[2]
BOUND = 4096  # bytes of UTF-8
MILLION = 1_000_000


def repeated(unit):
    return (unit * (MILLION // len(unit) + 1))[:MILLION]


TEXTS = {
    "letters": repeated("abcdefghijklmnopqrstuvwxyz"),
    "digits": repeated("0123456789"),
    "controls and multi-byte": repeated("a\x01\u00e9\n\u20ac\t\x7f\U0001F600\x1b"),
}


def slashed(t):
    """The text with a "/" in it: no token symbol."""
    return t[:1000] + "/" + t[1000:]


def outcome(call):
    """("refused", class name, message), or ("taken", None, None)."""
    try:
        call()
    except BaseException as e:  # InternalFaultException derives from BaseException
        if isinstance(e, (KeyboardInterrupt, SystemExit)):
            raise
        return ("refused", type(e).__name__, str(e))
    return ("taken", None, None)


def check(result, expected, text):
    """`expected`: the message's beginning, or None where the text is taken;
    or a dict of them by the kind of text."""
    if isinstance(expected, dict):
        expected = expected[text]
    kind, cls, message = result
    if expected is None:
        assert kind == "taken", (cls, message[:300])
        return
    assert expected, "a refusal is checked by what its message begins with"
    assert kind == "refused", "the text was taken"
    size = len(message.encode("utf-8", "surrogatepass"))
    assert size <= BOUND, f"{cls}: {size} bytes: {message[:300]!r}"
    assert message.startswith(expected), f"{cls}: {message[:300]!r}"
    # Printable: the text's control characters are escaped, its line breaks
    # too ("\n\u20ac" stands for the text's own break before a euro sign).
    assert not raw_controls(message, given="\n\u20ac"), f"{cls}: {message[:300]!r}"


# ---------------------------------------------------------------------------
# Entries called directly

def usdc():
    return d.TokenMetadata("USD Coin", "USDC", 6)


def wallet():
    position = d.LPTokenUniv3("7", -10, 10, 100, "pool", 0.0, 0.0, 0, 0)
    return d.Wallet({"USDC": 5}, {"USDC": usdc()}, [position], "alice")


def position_of(token_id, pool="pool"):
    return d.LPTokenUniv3(token_id, -10, 10, 100, pool, 0.0, 0.0, 0, 0)


_built = []


def simulator():
    """A simulation of the toy factory, built once."""
    if not _built:
        _built.append(build(Factory()))
    return _built[0]


class Named:
    """A factory whose id() answers the text."""

    def __init__(self, text):
        self.text = text

    def id(self):
        return self.text

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, *args):
        return ([], [])


SYMBOL = "wallet: TokenSymbol conversion error: "
IDENT = "wallet: Identifier conversion error: "
MISSING = "wallet: Wallet error: Missing ERC721 token "
SHORT = "wallet: Wallet error: Insufficient balance: "
# An amount is read from its text: the reader's refusal does not quote it.
AMOUNT = {"letters": "invalid decimal text", "digits": "decimal value beyond the 96-bit range",
          "controls and multi-byte": "invalid decimal text"}

DIRECT = {
    # The wallet's constructor: mapping keys, metadata fields, the agent's name.
    "Wallet holdings key": (lambda t: d.Wallet({slashed(t): 1}, {"USDC": usdc()}, [], "a"), SYMBOL),
    "Wallet holdings value": (lambda t: d.Wallet({"USDC": t}, {"USDC": usdc()}, [], "a"), AMOUNT),
    "Wallet tokens_metadata key": (lambda t: d.Wallet({}, {slashed(t): usdc()}, [], "a"), SYMBOL),
    "TokenMetadata symbol": (lambda t: d.Wallet({}, {"USDC": d.TokenMetadata("n", slashed(t), 6)}, [], "a"), SYMBOL),
    "TokenMetadata symbol not its key": (lambda t: d.Wallet({}, {"USDC": d.TokenMetadata("n", t, 6)}, [], "a"),
                                         "wallet: symbol "),
    "tokens_metadata key not its symbol": (lambda t: d.Wallet({}, {t: usdc()}, [], "a"), "wallet: symbol USDC is not "),
    "TokenMetadata name": (lambda t: d.TokenMetadata(t, "USDC", 6), None),
    "Wallet agent_name": (lambda t: d.Wallet({}, {"USDC": usdc()}, [], "-" + t), IDENT),
    "Wallet by keyword, agent_name": (lambda t: d.Wallet(holdings={}, tokens_metadata={}, erc721_tokens=[],
                                                         agent_name="-" + t), IDENT),
    # The wallet's methods.
    "Wallet.get_balance_of": (lambda t: wallet().get_balance_of(slashed(t)), SYMBOL),
    "Wallet.get_balance_of_float": (lambda t: wallet().get_balance_of_float(slashed(t)), SYMBOL),
    "Wallet.get_float_representation": (lambda t: wallet().get_float_representation(1, slashed(t)), SYMBOL),
    "Wallet.get_float_representation amount": (lambda t: wallet().get_float_representation(t, "USDC"), AMOUNT),
    "Wallet.has_enough_balance": (lambda t: wallet().has_enough_balance(1, slashed(t)), SYMBOL),
    "Wallet.has_enough_balance action_name": (lambda t: wallet().has_enough_balance(10, "USDC", t), None),
    "Wallet.transfer_from symbol": (lambda t: wallet().transfer_from(slashed(t), 1), SYMBOL),
    "Wallet.transfer_from unheld symbol": (lambda t: wallet().transfer_from(t, 1), SHORT),
    "Wallet.transfer_from action_name": (lambda t: wallet().transfer_from("USDC", 10**12, t), SHORT),
    "Wallet.transfer_from amount": (lambda t: wallet().transfer_from("USDC", t), AMOUNT),
    "Wallet.transfer_to symbol": (lambda t: wallet().transfer_to(slashed(t), 1), SYMBOL),
    "Wallet.transfer_to amount": (lambda t: wallet().transfer_to("USDC", t), AMOUNT),
    "Wallet.drop_token": (lambda t: wallet().drop_token(slashed(t)), SYMBOL),
    "Wallet.get_py_metadata": (lambda t: wallet().get_py_metadata(t), None),
    "Wallet.get_erc721_tokens_for_pool_name": (lambda t: wallet().get_erc721_tokens_for_pool_name(t), None),
    "Wallet.get_erc721_token": (lambda t: wallet().get_erc721_token(t), MISSING),
    "Wallet.get_erc721_token action_name": (lambda t: wallet().get_erc721_token("8", t), MISSING),
    "Wallet.get_token_id_tick_range": (lambda t: wallet().get_token_id_tick_range(t), MISSING),
    "Wallet.get_token_id_tick_range action_name": (lambda t: wallet().get_token_id_tick_range("8", t), MISSING),
    "Wallet.has_enough_liquidity of a token not held": (lambda t: wallet().has_enough_liquidity(position_of(t), 1),
                                                         None),
    "Wallet.has_enough_liquidity action_name": (
        lambda t: wallet().has_enough_liquidity(position_of("7"), 10**6, t),
        "wallet: Wallet error: Insufficient liquidity for token 7 owned by agent alice action "),
    "Wallet.get_next_token_id token_id": (lambda t: wallet().get_next_token_id(t, "pool"), MISSING),
    "Wallet.get_next_token_id pool_name": (lambda t: wallet().get_next_token_id("7", t), MISSING),
    "Wallet.mint_erc721": (lambda t: wallet().mint_erc721(position_of(t, t)), None),
    "Wallet.replace_erc721_token": (lambda t: wallet().replace_erc721_token(position_of(t, t)), None),
    "Wallet.__setstate__": (lambda t: d.Wallet().__setstate__(t.encode()), "wallet: Serialization error: "),
    "Wallet.holdings[key]": (lambda t: wallet().holdings[t], "wallet: Key not found map: `"),
    "Wallet.holdings[key] of no symbol": (lambda t: wallet().holdings[slashed(t)], SYMBOL),
    "Wallet.holdings.get": (lambda t: wallet().holdings.get(slashed(t)), SYMBOL),
    "Wallet.tokens_metadata[key]": (lambda t: wallet().tokens_metadata[t], {"letters": "'abcdefghij",
                                                                            "digits": "'0123456789",
                                                                            "controls and multi-byte": "'a\\x01"}),
    "LPTokenUniv3 token_id and pool_name": (lambda t: position_of(t, t), None),
    "StateERC721": (lambda t: d.StateERC721(t, t), None),
    # Keyword names.
    "keyword name of a method": (lambda t: wallet().transfer_from(**{t: 1}),
                                 "transfer_from() got an unexpected keyword argument '"),
    # The value classes' constructors pass over a keyword they do not know;
    # the class layer's own name the keyword.
    "keyword name of TokenMetadata": (lambda t: d.TokenMetadata(name="n", symbol="S", decimals=6, **{t: 1}), None),
    "keyword name of Wallet": (lambda t: d.Wallet(holdings={}, tokens_metadata={}, erc721_tokens=[],
                                                  agent_name="a", **{t: 1}), None),
    "keyword name of a constructor": (lambda t: d.TxRequest(**{t: 1}),
                                      "TxRequest() got an unexpected keyword argument '"),
    "keyword name of a static method": (lambda t: d.SimulatorBuilder.from_yaml(**{t: 1}),
                                        "from_yaml() got an unexpected keyword argument '"),
    # Documents, saved states, metric images, exception names.
    "SimulatorBuilder.from_yaml": (lambda t: d.SimulatorBuilder.from_yaml(t), "Error yaml: "),
    "SimulatorBuilder.from_json": (lambda t: d.SimulatorBuilder.from_json(t), "Error json: "),
    "Simulator.from_json": (lambda t: d.Simulator.from_json(t), "Error json: "),
    "MetricName.deserialize": (lambda t: d.MetricName.deserialize(t.encode()), "Error decoding msgpack: "),
    "_rebuild_exception": (lambda t: d._rebuild_exception(t, ()), "dur_avivez has no exception class named "),
    # Python-defined objects' answers and requests.
    "ProtocolFactoryAdapter id()": (lambda t: d.ProtocolFactoryAdapter(Named("-" + t)), "Error factory: "),
    "Simulator.get_py_protocol": (lambda t: simulator().get_py_protocol("-" + t), "Parsing error: "),
    "Simulator.get_py_protocol of no protocol": (lambda t: simulator().get_py_protocol("p" + t),
                                                 {"letters": None, "digits": None,
                                                  "controls and multi-byte": "Parsing error: "}),
    "TxRequest": (lambda t: d.TxRequest(t, t, t, t), None),
    "TxRequest.new_with_order": (lambda t: d.TxRequest.new_with_order(t, t, t, 1.0, t), None),
    "TxRequest.new_random": (lambda t: d.TxRequest.new_random(t, t, t), None),
}


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("entry", DIRECT)
def test_an_entry_called_directly_quotes_a_long_text_within_the_bound(entry, text):
    call, expected = DIRECT[entry]
    check(outcome(lambda: call(TEXTS[text])), expected, text)


# ---------------------------------------------------------------------------
# Entries of the views a simulation lends, called inside the calls they are
# lent to

CONFIG_YAML = "name: Probe\nprotocol_metrics:\n  - symbol: moved\nagent_metrics: []\n"
CONFIG_JSON = json.dumps({"name": "Probe", "protocol_metrics": [{"symbol": "moved"}], "agent_metrics": []})
START = 1_700_000_000

INSIDE = {
    # A generator's next: MutSharedState, its parameters and spot prices, Metrics.
    "MutSharedState.get_wallet": ("next", lambda t, v: v["state"].get_wallet(t), "wallet: EthAddr conversion error: "),
    "MutSharedState.agent_name_to_addr": ("next", lambda t, v: v["state"].agent_name_to_addr(t), None),
    "MutSharedState.insert_wallet": ("next", lambda t, v: v["state"].insert_wallet(t, wallet()), "Parsing error: "),
    "Metrics.get": ("next", lambda t, v: v["metrics"].get(t), "argument 'name': "),
    "SealedParameters.str_to_metric": ("next", lambda t, v: v["state"].get_parameters().str_to_metric(t),
                                       "Error MicroLanguage: "),
    "MetricName": ("next", lambda t, v: d.MetricName(v["state"].get_parameters(), t), "Error MicroLanguage: "),
    "MockSpotOracle.get_token_numeraire_spot": (
        "next", lambda t, v: v["state"].py_wrapper_spot_oracle(v["clock"]).get_token_numeraire_spot([t], START),
        "Error running simulator: "),
    "MockSpotOracle.get_token_numeraire_spot of no symbol": (
        "next",
        lambda t, v: v["state"].py_wrapper_spot_oracle(v["clock"]).get_token_numeraire_spot([slashed(t)], START),
        "Validation error: "),
    "MockSpotOracle.get_selected_spots": (
        "next", lambda t, v: v["state"].py_wrapper_spot_oracle(v["clock"]).get_selected_spots([(t, "USDC")], START),
        "Error running simulator: "),
    "MockSpotOracle.get_selected_spots of no symbol": (
        "next",
        lambda t, v: v["state"].py_wrapper_spot_oracle(v["clock"]).get_selected_spots([("USDC", slashed(t))], START),
        "Validation error: "),
    # A protocol's execute_tx: RevertibleSharedState.
    "RevertibleSharedState.get_wallet": ("execute_tx", lambda t, v: v["state"].get_wallet(t),
                                         "wallet: EthAddr conversion error: "),
    "RevertibleSharedState.agent_name_to_addr": ("execute_tx", lambda t, v: v["state"].agent_name_to_addr(t), None),
    "RevertibleSharedState.insert_wallet": ("execute_tx", lambda t, v: v["state"].insert_wallet(t, wallet()),
                                            "Parsing error: "),
    # A protocol's observe: RefSharedState.
    "RefSharedState.get_wallet": ("observe", lambda t, v: v["state"].get_wallet(t), "wallet: EthAddr conversion error: "),
    "RefSharedState.agent_name_to_addr": ("observe", lambda t, v: v["state"].agent_name_to_addr(t), None),
    # A protocol's register: Parameters.
    "Parameters.add_yaml_protocol config": ("register", lambda t, v: v["parameters"].add_yaml_protocol(t, "p", []),
                                            "Error yaml: "),
    "Parameters.add_yaml_protocol name": (
        "register", lambda t, v: v["parameters"].add_yaml_protocol(CONFIG_YAML, "-" + t, []), "Error using parameter: "),
    "Parameters.add_json_protocol config": ("register", lambda t, v: v["parameters"].add_json_protocol(t, "p", []),
                                            "Error json: "),
    "Parameters.add_json_protocol name": (
        "register", lambda t, v: v["parameters"].add_json_protocol(CONFIG_JSON, "-" + t, []), "Error using parameter: "),
    "Parameters.add_uniswap_v3_protocol name": (
        "register", lambda t, v: v["parameters"].add_uniswap_v3_protocol("-" + t, "WETH", "USDC"),
        "Error using parameter: "),
    "Parameters.add_uniswap_v3_protocol token": (
        "register", lambda t, v: v["parameters"].add_uniswap_v3_protocol("u", slashed(t), "USDC"),
        "Error using parameter: "),
    "Parameters.add_uniswap_v3_protocol twice": (
        "register", lambda t, v: [v["parameters"].add_uniswap_v3_protocol("p" + t, "WETH", "USDC") for _ in "12"],
        {"letters": "Error using parameter: Protocol already exists pabcdefghijklmnopqrs\u2026",
         "digits": "Error using parameter: Protocol already exists p0123456789012345678\u2026",
         "controls and multi-byte": "Error using parameter: "}),
    "Parameters.add_compound_v2_protocol": (
        "register", lambda t, v: v["parameters"].add_compound_v2_protocol([slashed(t)]), "Error using parameter: "),
    "Parameters.add_common": ("register", lambda t, v: v["parameters"].add_common([slashed(t)]),
                              "Error using parameter: "),
}


class Probes:
    """Runs, once for each kind of call, the probes of the views that call lends."""

    def __init__(self, text):
        self.text = text
        self.results = {}

    def run(self, stage, **views):
        for name, (at, call, _) in INSIDE.items():
            if at == stage and name not in self.results:
                self.results[name] = outcome(lambda: call(self.text, views))


class ProbingPool:
    def __init__(self, probes):
        self.probes = probes

    def id(self):
        return "pool"

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest("pool", source, sender, None)

    def execute_tx(self, clock, state, request):
        self.probes.run("execute_tx", clock=clock, state=state)

    def register(self, parameters):
        self.probes.run("register", parameters=parameters)

    def describe(self, sealed):
        return d.ObservableDescription(["pool"], [], [])

    def observe(self, selection, clock, state):
        self.probes.run("observe", clock=clock, state=state)
        return {}


class ProbingGen:
    def __init__(self, probes):
        self.probes = probes

    def id(self):
        return "gen"

    def initialize(self, sealed):
        pass

    def consume(self, sealed, clock):
        return ([], None)

    def next(self, clock, state, metrics):
        self.probes.run("next", clock=clock, state=state, metrics=metrics)
        alice = state.agent_name_to_addr("alice")
        return ([d.TxRequest("pool", "gen", alice, None)], clock.current_block() + 1)


@pytest.fixture(scope="module")
def inside():
    """The probes' outcomes by text, from one run for each text."""
    out = {}
    for kind, text in TEXTS.items():
        probes = Probes(text)
        build(Factory(make=lambda: ([ProbingPool(probes)], [ProbingGen(probes)]))).run_to_dict()
        out[kind] = probes.results
    return out


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("entry", INSIDE)
def test_an_entry_of_a_lent_view_quotes_a_long_text_within_the_bound(inside, entry, text):
    check(inside[text][entry], INSIDE[entry][2], text)


# ---------------------------------------------------------------------------
# Texts that Python-defined objects hand the simulation: an identifier, a
# description, a request; each refused by the build or by the run


def request_to(protocol=None, sender=None, source="gen", payload=None):
    class Gen(ProbingGen):
        def next(self, clock, state, metrics):
            alice = state.agent_name_to_addr("alice")
            return ([d.TxRequest(protocol or "pool", source, sender or alice, payload)], None)
    return Gen


def described(ids=("pool",), targets=(), outputs=()):
    class Pool(ProbingPool):
        def describe(self, sealed):
            return d.ObservableDescription(list(ids), list(targets), list(outputs))
    return Pool


def named_pool(name):
    class Pool(ProbingPool):
        def id(self):
            return name
    return Pool


def named_gen(name):
    class Gen(ProbingGen):
        def id(self):
            return name
    return Gen


HANDED = {
    "TxRequest.protocol at the run": (lambda t: (ProbingPool, request_to(protocol="-" + t)),
                                      "Error when running simulator: "),
    "TxRequest.sender at the run": (lambda t: (ProbingPool, request_to(sender=t)), "Error when running simulator: "),
    "TxRequest.source with a dict payload": (lambda t: (ProbingPool, request_to(source=t, payload={"args": {}})),
                                             "Error when running simulator: "),
    "a key of a dict payload's args": (
        lambda t: (ProbingPool, request_to(payload={"name": "swap", "args": {t: b"x"}})),
        "Error when running simulator: "),
    "ObservableDescription.protocol_ids": (lambda t: (described(ids=["-" + t]), ProbingGen),
                                           "Error when building simulator: "),
    "ObservableDescription.aggregation_targets": (lambda t: (described(targets=[t]), ProbingGen),
                                                  "Error when building simulator: "),
    "ObservableDescription.aggregation_outputs": (lambda t: (described(outputs=[t]), ProbingGen),
                                                  "Error when building simulator: "),
    "a generator's id()": (lambda t: (ProbingPool, named_gen("-" + t)), "Error when building simulator: "),
    "two protocols of one id()": (lambda t: ([named_pool("p" + t)] * 2, ProbingGen),
                                  {"letters": "Error when building simulator: Protocol pabcdefghijklmnopqrs\u2026",
                                   "digits": "Error when building simulator: Protocol p0123456789012345678\u2026",
                                   "controls and multi-byte": "Error when building simulator: "}),
}


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("entry", HANDED)
def test_a_text_a_python_object_hands_over_is_quoted_within_the_bound(entry, text):
    make, expected = HANDED[entry]
    pools, gen = make(TEXTS[text])
    pools = pools if isinstance(pools, list) else [pools]
    probes = Probes("")
    check(outcome(lambda: build(Factory(make=lambda: ([p(probes) for p in pools], [gen(probes)]))).run_to_dict()),
          expected, text)



# ---------------------------------------------------------------------------
# The last bound: a message that no cut keeps short (here a Python-defined
# object's own exception, quoted with its traceback) is held to 32 KiB by
# cutting its long lines in their middle, between whole characters, each
# saying how many bytes it left out; its other lines stay whole.

class RaisingId(Named):
    def id(self):
        self.error = ValueError("x" * 30_000 + "\u00e9" * 10_000)
        raise self.error


def test_a_message_past_the_last_bound_keeps_both_ends_of_its_long_lines_and_its_short_lines_whole():
    factory = RaisingId("")
    result = outcome(lambda: d.ProtocolFactoryAdapter(factory))
    assert result[1] == "StackBindingError"
    # The whole message, as the module writes it: its prefix, the exception's
    # line, then the traceback as Python formats it.
    whole = ("Error binding: ValueError: " + str(factory.error) + "\n" +
             "".join(traceback.format_exception(factory.error)))
    message = result[2]
    assert 32768 - 200 <= len(message.encode()) <= 32768
    got, was = message.split("\n"), whole.split("\n")
    assert len(got) == len(was)
    cut = [i for i, line in enumerate(got) if line != was[i]]
    # The exception's line, after its prefix and at the end of its traceback.
    assert cut == [0, len(was) - 2]
    for i in cut:
        m = re.fullmatch("(.*)\u2026 \\(cut short: ([0-9]+) bytes left out\\) \u2026(.*)", got[i])
        assert m, got[i][:200]
        head, left_out, tail = m[1], int(m[2]), m[3]
        assert was[i].startswith(head) and was[i].endswith(tail)
        assert len(head.encode()) + left_out + len(tail.encode()) == len(was[i].encode())
        assert tail.endswith("\u00e9" * 100)


# ---------------------------------------------------------------------------
# The data library, in a child process: offline, on the demo's connection
# file and an empty cache, so that every call is refused and none is sent.

PROVIDER = r"""
import datetime, json, os, sys
os.environ.update(VEDIDUZO_CONFIG=sys.argv[1], VEDIDUZO_CACHE_DIR=sys.argv[2], VEDIDUZO_CACHE_ACTION="Read")
sys.path.insert(0, sys.argv[3])
import dur_avivez as d
from test_messages_bounded_python_api import TEXTS, outcome, slashed
B = d.vediduzo.BlockNumberOrTimestamp
A = "0x" + "ab" * 20
W = datetime.datetime(2023, 1, 1, tzinfo=datetime.timezone.utc)
CALLS = {
    "blocks_from_interval": lambda p, t: p.blocks_from_interval(t, B.block_number(1)),
    "token_info blockchain": lambda p, t: p.token_info(t, "WETH"),
    "token_info token": lambda p, t: p.token_info("Ethereum", t),
    "all_token_info": lambda p, t: p.all_token_info(t),
    "uniswap_v3_pool_info": lambda p, t: p.uniswap_v3_pool_info(t),
    "get_univ3_pool_info token0": lambda p, t: p.get_univ3_pool_info(t, "USDC", A, A),
    "get_univ3_pool_info token0_address": lambda p, t: p.get_univ3_pool_info("WETH", "USDC", t, A),
    "get_univ3_pool_info token1_address": lambda p, t: p.get_univ3_pool_info("WETH", "USDC", A, t),
    "uniswap_v3_token_pair_pools token0": lambda p, t: p.uniswap_v3_token_pair_pools(t),
    "uniswap_v3_token_pair_pools token1": lambda p, t: p.uniswap_v3_token_pair_pools("WETH", t),
    "uniswap_v3_pool_slot0_data": lambda p, t: p.uniswap_v3_pool_slot0_data(t, B.block_number(1)),
    "uniswap_v3_pool_liquidity_positions": lambda p, t: p.uniswap_v3_pool_liquidity_positions(t, W),
    "uniswap_v3_pool_calls": lambda p, t: p.uniswap_v3_pool_calls(t, B.block_number(1)),
    "uniswap_v3_pool_exchange_rate": lambda p, t: p.uniswap_v3_pool_exchange_rate(t, B.block_number(1)),
    "get_spot_values pool_address": lambda p, t: p.get_spot_values(t, "1", "2"),
    "get_spot_values begin": lambda p, t: p.get_spot_values(A, t, "2"),
    "get_spot_values end": lambda p, t: p.get_spot_values(A, "1", t),
    "get_spot_values_at_timestamps": lambda p, t: p.get_spot_values_at_timestamps(t, [W]),
    "compound_v2_market_snapshot": lambda p, t: p.compound_v2_market_snapshot(t, False, at_block=1),
    "compound_v2_market_borrow_index market": lambda p, t: p.compound_v2_market_borrow_index(t, "Borrow", at_block=1),
    "compound_v2_market_borrow_index event_type": lambda p, t: p.compound_v2_market_borrow_index(A, t, at_block=1),
    "compound_v2_market_calls": lambda p, t: p.compound_v2_market_calls([t], B.block_number(1)),
}
provider = d.vediduzo.ViriraveZiriVuziride()
print(json.dumps({kind: {name: outcome(lambda: call(provider, text)) for name, call in CALLS.items()}
                  for kind, text in TEXTS.items()}))
"""

FIRST_USE = r"""
import json, os, sys
for key in [k for k in os.environ if k.startswith("VEDIDUZO_")]:
    del os.environ[key]
sys.path.insert(0, sys.argv[1])
import dur_avivez as d
from test_messages_bounded_python_api import TEXTS, outcome
print(json.dumps(outcome(lambda: d.vediduzo.ViriraveZiriVuziride(TEXTS[sys.argv[2]]))))
"""

PROVIDER_CALLS = [
    "blocks_from_interval", "token_info blockchain", "token_info token", "all_token_info", "uniswap_v3_pool_info",
    "get_univ3_pool_info token0", "get_univ3_pool_info token0_address", "get_univ3_pool_info token1_address",
    "uniswap_v3_token_pair_pools token0", "uniswap_v3_token_pair_pools token1", "uniswap_v3_pool_slot0_data",
    "uniswap_v3_pool_liquidity_positions", "uniswap_v3_pool_calls", "uniswap_v3_pool_exchange_rate",
    "get_spot_values pool_address", "get_spot_values begin", "get_spot_values end", "get_spot_values_at_timestamps",
    "compound_v2_market_snapshot", "compound_v2_market_borrow_index market",
    "compound_v2_market_borrow_index event_type", "compound_v2_market_calls",
]


def child(script, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(d.__file__))
    done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def provider_outcomes(tmp_path_factory):
    return child(PROVIDER, str(ROOT / "examples" / "demo" / "connection.toml"), str(tmp_path_factory.mktemp("cache")),
                 str(pathlib.Path(__file__).parent))


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("entry", PROVIDER_CALLS)
def test_a_data_library_method_quotes_a_long_text_within_the_bound(provider_outcomes, entry, text):
    method = entry.split()[0]
    if method == "get_univ3_pool_info":
        method = "get_pool_info"  # the name its messages give it
    check(tuple(provider_outcomes[text][entry]), "ViriraveZiriVuziride error: Error in " + method, text)


@pytest.mark.parametrize("text", TEXTS)
def test_the_data_library_s_first_use_quotes_a_long_connection_file_path_within_the_bound(text):
    result = child(FIRST_USE, str(pathlib.Path(__file__).parent), text)
    check(tuple(result), "ViriraveZiriVuziride error: ", text)
