"""Error texts that reach Python say each thing once and keep the causes the
engine's error holds: a data-library failure shown by the error that wraps it,
an exception raised inside nested simulations, a metric name refused for a
token the pool does not hold, wherever the name is written, and a number a
condition cannot hold."""
import json
import os
import pathlib
import re
import socket
import subprocess
import sys
import threading
import uuid

import pytest

import dur_avivez as d
from test_python_protocols import Factory, Gen, Pool, build

ROOT = pathlib.Path(__file__).resolve().parents[2]

# ---------------------------------------------------------------------------
# A data-library failure

MISSING_CACHE = """
import json, os, pathlib, sys
demo, cache = pathlib.Path(sys.argv[1]), sys.argv[2]
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=cache,
                  VEDIDUZO_CACHE_ACTION="Read", VEDIDUZO_LOG=os.path.join(cache, "calls.log"))
import dur_avivez
builder = dur_avivez.SimulatorBuilder.from_yaml((demo / "demo.yaml").read_text())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
try:
    builder.build()
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def test_a_missing_cache_file_is_named_once_in_the_exception_and_the_call_log(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(d.__file__))
    child = subprocess.run([sys.executable, "-c", MISSING_CACHE, str(ROOT / "examples" / "demo"), str(tmp_path)],
                           capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    cls, text = json.loads(child.stdout)
    # "Generic error: " shows the data library's message, which is also the
    # cause it reports: the text holds it once.
    once = (re.escape("Error reading cache file '" + str(tmp_path / "token_info-")) + "[0-9A-F]{16}" +
            re.escape("': No such file or directory (os error 2) token_info(blockchain = Ethereum, descriptor = WETH)"))
    assert cls == "SimulatorBuildError", text
    assert re.fullmatch(re.escape("Error when building simulator: Generic error: ") + once, text), text
    failures = [line for line in (tmp_path / "calls.log").read_text().splitlines() if "Failure(" in line]
    assert failures and all(re.search("Failure\\(" + once, line) for line in failures), failures
    assert all(line.count("Error reading cache file") == 1 for line in failures), failures


ASK_OFFLINE = """
import json, os, pathlib, sys
demo, cache = pathlib.Path(sys.argv[1]), sys.argv[2]
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=cache,
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
p = dur_avivez.vediduzo.ViriraveZiriVuziride()
def attempt(f):
    try:
        f()
    except Exception as e:
        return [type(e).__name__, str(e)]
print(json.dumps([
    attempt(lambda: p.token_info("Ethereum", "WETH")),
    attempt(lambda: p.uniswap_v3_pool_exchange_rate("0x" + "ab" * 20, dur_avivez.vediduzo.BlockNumberOrTimestamp.block_number(1))),
    attempt(lambda: p.token_info("E" * 300, "WETH")),
]))
"""


def test_a_missing_cache_file_reads_alike_from_every_data_set_and_a_long_argument_is_cut_short(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(d.__file__))
    child = subprocess.run([sys.executable, "-c", ASK_OFFLINE, str(ROOT / "examples" / "demo"), str(tmp_path)],
                           capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    token, rate, chain = json.loads(child.stdout)

    def missing(method):
        return (re.escape("ViriraveZiriVuziride error: Error in %s: Generic error: Error reading cache file '%s-"
                          % (method, tmp_path / method)) + "[0-9A-F]{16}" +
                re.escape("': No such file or directory (os error 2) ") + re.escape(method) + r"\(.*\)")
    assert token[0] == rate[0] == "ZadadezeZeziDedidudiDeduz"
    assert re.fullmatch(missing("token_info"), token[1]), token[1]
    assert re.fullmatch(missing("uniswap_v3_pool_exchange_rate"), rate[1]), rate[1]
    # The text given is quoted by its ends and its length.
    assert chain == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in token_info: Cannot convert "
                     "string '" + "E" * 20 + "\u2026" + "E" * 20 + " (300 characters)' into Blockchain id"]


# ---------------------------------------------------------------------------
# Nested simulations


class Nesting(Pool):
    """Observes by running a simulation one level less deep; at depth 1 it
    raises ValueError("x")."""

    def __init__(self, depth):
        super().__init__()
        self.depth = depth

    def observe(self, selection, clock, state):
        if self.depth == 1:
            raise ValueError("x")
        run_nested(self.depth - 1)


def run_nested(depth):
    build(Factory(make=lambda: ([Nesting(depth)], []))).run()


def nested_failure(depth):
    with pytest.raises(Exception) as info:
        run_nested(depth)
    return str(info.value)


DEPTHS = [1, 2, 5, 18]


def test_an_error_raised_inside_nested_simulations_grows_by_one_level_s_text_per_level():
    texts = {depth: nested_failure(depth) for depth in DEPTHS}
    step = len(texts[2]) - len(texts[1])
    assert 0 < step < 2_000, texts[2]
    for depth, text in texts.items():
        # Each level adds its own lines once: the length is linear in the depth.
        assert len(text) == len(texts[1]) + (depth - 1) * step, depth
        # The innermost exception is named in its message and in the line
        # that closes its traceback, and every level once.
        assert text.count("ValueError: x") == 2, depth
        assert text.count("Error binding: ") == depth, depth
        assert text.startswith("Error running simulator: "), text[:200]
    # The innermost level ends with the frame that raised, then the
    # exception's own line, as Python prints a traceback.
    assert re.search('    raise ValueError\\("x"\\)\n(.*\n)?ValueError: x\n$', texts[1]), texts[1]


# ---------------------------------------------------------------------------
# Causes of a refused metric name or number
#
# The demo's pool (built offline from its shipped cache) refuses a token it
# does not hold with "Error in option token:" caused by "Symbol DAI is not
# allowed here". A Python protocol beside it tries the name while the
# parameters are sealed; the same name is also written in an agent's
# condition and as an observable's aggregation target. A number too large
# for a decimal in a condition is refused with the decimal's reason.

DAI = 'weth_usdc.total_volume:{"DAI"}'

REFUSALS = r"""
import json, os, pathlib, sys
demo, tests, dai = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=str(demo / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
sys.path.insert(0, tests)
import dur_avivez as d
from test_python_protocols import Factory, Pool

class Probe(Pool):
    def __init__(self, targets=(), ids=None):
        super().__init__()
        self.targets, self.outcomes, self.ids = list(targets), {}, ids
    def describe(self, sealed):
        for name, attempt in [("MetricName", lambda: d.MetricName(sealed, dai)),
                              ("str_to_metric", lambda: sealed.str_to_metric(dai)),
                              ("syntax error", lambda: d.MetricName(sealed, "weth_usdc..x"))]:
            self.outcomes[name] = outcome(attempt)
        return d.ObservableDescription([self.name] if self.ids is None else self.ids, self.targets, [])
    def observe(self, selection, clock, state):
        return {}

def outcome(attempt):
    try:
        attempt()
        return None
    except Exception as e:
        return [type(e).__name__, str(e)]

def build(document, probe):
    builder = d.SimulatorBuilder.from_yaml(document)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    builder.add_factory(d.ProtocolFactoryAdapter(Factory(make=lambda: ([probe], []))))
    return builder.build()

demo_document = (demo / "demo.yaml").read_text().replace(
    "  protocols_to_simulate:\n", "  protocols_to_simulate:\n    toy: {pool: main}\n")
probe = Probe()
build(demo_document, probe)
outcomes = probe.outcomes
conditioned = demo_document.replace("              name: mint\n",
                                    "              condition: '%s > 1'\n              name: mint\n" % dai)
outcomes["condition"] = outcome(lambda: build(conditioned, Probe()))
outcomes["aggregation target"] = outcome(lambda: build(demo_document, Probe(targets=[dai])))
overflowing = demo_document.replace("              name: mint\n",
                                    "              condition: x > 1e40\n              name: mint\n")
outcomes["number in a condition"] = outcome(lambda: build(overflowing, Probe()))
outcomes["no protocol described"] = outcome(lambda: build(demo_document, Probe(ids=[])))
outcomes["a protocol described that is none"] = outcome(lambda: build(demo_document, Probe(ids=["pool", "nonexistent"])))
print(json.dumps(outcomes))
"""


@pytest.fixture(scope="module")
def refusals():
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(d.__file__))
    child = subprocess.run([sys.executable, "-c", REFUSALS, str(ROOT / "examples" / "demo"),
                            os.path.dirname(__file__), DAI], capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


SYMBOL = "Error parsing field: Error in option token:: Symbol DAI is not allowed here"


@pytest.mark.parametrize("where, expected", [
    ("MetricName", ["MicroLanguageError", "Error MicroLanguage: " + SYMBOL]),
    ("str_to_metric", ["MicroLanguageError", "Error MicroLanguage: trying to parse metric: " + DAI + ": " + SYMBOL]),
    # A syntax error is its own message: nothing below it to add.
    ("syntax error", ["MicroLanguageError", "Error MicroLanguage: Syntax Error: error at 1:11: expected component "
                                            "identifier"]),
    # The condition is named after the whole chain.
    ("condition", ["SimulatorBuildError", "Error when building simulator: Error parsing field: Error in option "
                                          "token: in '" + DAI + "' starting at position 0: "
                                          "Symbol DAI is not allowed here, in agents[0].strategy.timed_events[0]"
                                          ".actions[0].condition of agent provider: " + DAI + " > 1"]),
    ("aggregation target", ["SimulatorBuildError", "Error when building simulator: Error in option token:: "
                                                   "Symbol DAI is not allowed here"]),
    ("number in a condition", ["SimulatorBuilderError",
                               "Error when creating builder: while parsing float number '1e40': "
                               "decimal value beyond the 96-bit range "
                               "(in agents[0].strategy.timed_events[0].actions[0].condition)"]),
    # An observable publishes under the protocols it describes: none, or one
    # the simulation does not have, is refused.
    ("no protocol described", ["SimulatorBuildError", "Error when building simulator: the observable of protocol "
                                                      "pool describes no protocol: its protocol_ids are empty"]),
    ("a protocol described that is none", ["SimulatorBuildError", "Error when building simulator: the observable of "
                                                                  "protocol pool: protocol_ids names nonexistent, "
                                                                  "which is no protocol of the simulation; it has "
                                                                  "pool, weth_usdc, all, variables, common"]),
])
def test_a_refusal_reaches_python_with_its_causes(refusals, where, expected):
    assert refusals[where] == expected


# ---------------------------------------------------------------------------
# The first line of a failure names where it arose
#
# A Python-defined object's exception is named by the method, the object and
# its class on the message's first line, before the traceback; an answer
# holding no request says what was expected; a text refused by its rule is
# quoted with its place. Each row: the road, what the factory builds, the
# class raised and the message's first line, written out by hand.


class RaisingObserve(Pool):
    def observe(self, selection, clock, state):
        raise ValueError("boom")


class RaisingNext(Gen):
    def next(self, clock, state, metrics):
        raise ValueError("boom")


class RaisingConsume(Gen):
    def consume(self, sealed, clock):
        # Two lines: the call still ends the first.
        raise RuntimeError("boom\nand more")


class RaisingInitialize(Gen):
    def initialize(self, sealed):
        raise KeyError("total")


class RaisingRegister(Pool):
    def register(self, parameters):
        raise ValueError("boom")


class RaisingDescribe(Pool):
    def describe(self, sealed):
        raise ValueError("boom")


class AnsweringAnInteger(Gen):
    def next(self, clock, state, metrics):
        return ([7], None)


class DescribingANonIdentifier(Pool):
    def describe(self, sealed):
        return d.ObservableDescription(["pool", "my pool"], [], [])


class AddingASlashedToken(Pool):
    def register(self, parameters):
        super().register(parameters)
        parameters.add_common(["USDC", "a/b\nc"])


class SummingIntoNothing(Pool):
    def describe(self, sealed):
        return d.ObservableDescription(["pool"], [], ["*.pool.received -> pool.moved"])


RAISED_AT = "Error when running simulator: Error binding: "
# The failures of the block's transactions, gathered.
RUN_FAILED = "Error when running simulator: Generic errors: [Error binding: "
FIRST_LINES = [
    ("observe", lambda: ([RaisingObserve()], [Gen()]), "SimulatorRunError",
     RAISED_AT + "ValueError: boom (raised by observe of the protocol pool, of class test_error_texts.RaisingObserve)"),
    ("next", lambda: ([Pool()], [RaisingNext()]), "SimulatorRunError",
     RUN_FAILED + "ValueError: boom (raised by next of the generator gen, of class test_error_texts.RaisingNext)"),
    ("consume", lambda: ([Pool()], [RaisingConsume()]), "SimulatorRunError",
     RAISED_AT + "RuntimeError: boom (raised by consume of the generator gen, of class test_error_texts.RaisingConsume)"),
    ("initialize", lambda: ([Pool()], [RaisingInitialize()]), "StackBindingError",
     "Error binding: KeyError: 'total' (raised by initialize of the generator gen, "
     "of class test_error_texts.RaisingInitialize)"),
    ("register", lambda: ([RaisingRegister()], [Gen()]), "StackBindingError",
     "Error binding: ValueError: boom (raised by register of the protocol pool, of class "
     "test_error_texts.RaisingRegister)"),
    ("describe", lambda: ([RaisingDescribe()], [Gen()]), "StackBindingError",
     "Error binding: ValueError: boom (raised by describe of the protocol pool, of class "
     "test_error_texts.RaisingDescribe)"),
    ("a request that is no TxRequest", lambda: ([Pool()], [AnsweringAnInteger()]), "SimulatorRunError",
     RUN_FAILED + "AttributeError: 'int' object has no attribute 'protocol', where a TxRequest was expected "
                 "(request 0 of the answer of next of the generator gen)]"),
    ("describe's protocol id", lambda: ([DescribingANonIdentifier()], [Gen()]), "SimulatorBuildError",
     'Error when building simulator: "my pool" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ '
     "(protocol_ids[1] of the description)"),
    ("add_common's token", lambda: ([AddingASlashedToken()], [Gen()]), "StackBindingError",
     'Error binding: dur_avivez.ParametersError: Error using parameter: "a/b\\nc" '
     "does not match pattern /^[^/]+$/ (tokens[1], a token symbol the metrics may name) (raised by register of the "
     "protocol pool, of class test_error_texts.AddingASlashedToken)"),
    ("a rule summing into no target", lambda: ([SummingIntoNothing()], [Gen()]), "SimulatorBuildError",
     "Error when building simulator: expected pool.moved to exist as aggregation target (the target of a rule in "
     "aggregation_outputs, which none of aggregation_targets declares)"),
]


@pytest.mark.parametrize("road, make, cls, first_line", FIRST_LINES, ids=[row[0] for row in FIRST_LINES])
def test_a_failure_names_where_it_arose_on_its_first_line(road, make, cls, first_line):
    with pytest.raises(Exception) as info:
        build(Factory(make=make)).run_to_dict()
    lines = str(info.value).split("\n")
    assert (type(info.value).__name__, lines[0]) == (cls, first_line)
    if "raised by" in first_line:
        # The exception's other lines, then its traceback, follow.
        assert "Traceback (most recent call last):" in lines, lines[:5]


class HoldingASocket(Pool):
    def __init__(self):
        super().__init__()
        self.feed = socket.socket()


class KeepingARequest(Gen):
    def __init__(self):
        super().__init__()
        self.kept = d.TxRequest("pool", "gen", "0x" + "1" * 40, ())


UNSAVED = [
    ("a protocol", lambda: ([HoldingASocket()], [Gen()]),
     "the protocol pool of class test_error_texts.HoldingASocket cannot be saved: Error binding: TypeError: cannot "
     "pickle 'socket' object"),
    ("a generator", lambda: ([Pool()], [KeepingARequest()]),
     "the generator gen of class test_error_texts.KeepingARequest cannot be saved: Error binding: TypeError: cannot "
     "pickle 'dur_avivez.TxRequest' object"),
]


@pytest.mark.parametrize("holder, make, first_line", UNSAVED, ids=[row[0] for row in UNSAVED])
def test_a_simulation_that_cannot_be_saved_names_the_object_and_its_class_first(holder, make, first_line):
    sim = build(Factory(make=make))
    try:
        with pytest.raises(BaseException) as info:
            sim.to_json()
        assert type(info.value).__name__ == "InternalFaultException"
        assert str(info.value).split("\n")[0] == first_line
    finally:
        for obj in [sim.get_py_protocol("pool")]:
            if isinstance(obj, HoldingASocket):
                obj.feed.close()


# ---------------------------------------------------------------------------
# A call's arguments as a message quotes them
#
# A line feed of an argument is "\n" in the message, as in every quoted text,
# so that the call for "A\nB" reads apart from the call for "A B" (whose
# cache file differs too); the call log's one line shows it as a blank.

QUOTED_CALLS = """
import json, os, pathlib, sys
demo, cache = pathlib.Path(sys.argv[1]), sys.argv[2]
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=cache,
                  VEDIDUZO_CACHE_ACTION="Read", VEDIDUZO_LOG=os.path.join(cache, "calls.log"))
import dur_avivez
p = dur_avivez.vediduzo.ViriraveZiriVuziride()
out = []
for descriptor in sys.argv[3:]:
    try:
        p.token_info("Ethereum", descriptor)
        out.append(None)
    except Exception as e:
        out.append(str(e))
print(json.dumps(out))
"""


@pytest.mark.parametrize("descriptor, shown", [
    ("A\nB", "descriptor = A\\nB"),
    ("A B", "descriptor = A B"),
    ("A\tB\x1b", "descriptor = A\\tB\\u{1b}"),
])
def test_a_call_s_arguments_are_quoted_in_its_message_as_every_text_is(tmp_path, descriptor, shown):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(d.__file__))
    child = subprocess.run([sys.executable, "-c", QUOTED_CALLS, str(ROOT / "examples" / "demo"), str(tmp_path),
                            descriptor], capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    [message] = json.loads(child.stdout)
    assert message.endswith(" token_info(blockchain = Ethereum, %s)" % shown), message
    # One line per call in the log, a line feed of the argument as a blank.
    [line] = (tmp_path / "calls.log").read_text().splitlines()
    assert ": CALL token_info(blockchain = Ethereum, descriptor = %s) -> Failure(" % descriptor.replace("\n", " ") \
        in line, line


# ---------------------------------------------------------------------------
# A back-test's failed call names the call
#
# The back-test of test_pool_calls_provider runs in a fresh interpreter
# against the scripted service, whose answers fail in the ways a service
# does; the data library's methods name their call by the method, and a
# back-test names it by its text. A body cut short comes from a peer of the
# test's own, which promises more bytes than it sends and hangs up.

BLOCKS_CALL = ("blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(16999999)), end = "
               "Some(BlockNumber(17000010)), limit = None, offset = None)")
BUILDER = "Error when creating builder: Generic error: "
JSON_HEADERS = [["content-type", "application/json"]]


def answered(body, status=200):
    return {"status": status, "headers": JSON_HEADERS, "body": json.dumps(body)}


class CuttingPeer:
    """Answers every request with a 200 that promises 1000 bytes, sends 10
    and hangs up."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/graphql" % self.listener.getsockname()[1]

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    request += chunk
                conn.sendall(b"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 1000\r\n\r\n"
                             b'{"data": {')

    def close(self):
        self.listener.close()


NEGATIVE_BLOCK = {"data": {"blocksFromInterval": {"number": [16999999, -1], "timestamp": ["2023-04-09T00:26:40Z"] * 2}}}

BACKTEST_FAILURES = [
    ("status 500", [{"status": 500, "body": "down"}],
     BUILDER + "Error in " + BLOCKS_CALL + ": Request failed with status: 500 Internal Server Error"),
    ("status 502", [{"status": 502, "body": ""}],
     BUILDER + "Error in " + BLOCKS_CALL + ": Request failed with status: 502 Bad Gateway"),
    ("GraphQL errors", [answered({"errors": [{"message": "boom"}]})],
     BUILDER + "Error in " + BLOCKS_CALL + ": GraphQL errors returned: <query>:0:0: boom"),
    ("data null", [answered({"data": None})],
     BUILDER + "Error in " + BLOCKS_CALL + ": Query failed: missing data"),
    ("a lone surrogate", [{"status": 200, "headers": JSON_HEADERS, "body": '{"data": "\\ud800"}'}],
     BUILDER + "Error in " + BLOCKS_CALL + ": Failed to parse response as JSON. Error: unexpected end of hex escape "
               "at line 1 column 17 (\\uD800 is the first half of a character, whose second half, an escape of DC00 "
               "to DFFF, does not follow)"),
    ("a negative block number", [answered(NEGATIVE_BLOCK)],
     BUILDER + "field `number`: -1 is below 0 (out of range integral type conversion attempted) (row 2 of the answer "
               "to " + BLOCKS_CALL + ")"),
    ("a body cut short", None,
     BUILDER + "Error in " + BLOCKS_CALL + ": Failed to get response body: transfer closed with 990 bytes remaining "
               "to read"),
]


@pytest.mark.parametrize("failure, answers, first_line", BACKTEST_FAILURES, ids=[row[0] for row in BACKTEST_FAILURES])
def test_a_failed_call_of_a_back_test_names_the_call(graphql_server, tmp_path, monkeypatch, failure, answers,
                                                     first_line):
    from provider_support import control
    from test_pool_calls_provider import BACKTEST, in_process
    peer = None
    if answers is None:
        peer = CuttingPeer()
        url = peer.url
    else:
        rid = uuid.uuid4().hex
        control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": answers})
        url = "https://127.0.0.1:%s/t/%s" % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid)
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "%s"\n' % url)
    monkeypatch.setenv("VEDIDUZO_LOG", str(tmp_path / "calls.log"))
    try:
        cls, message = in_process(BACKTEST, graphql_server, tmp_path / "cache", "Cache", str(config))
    finally:
        if peer:
            peer.close()
    assert (cls, message.split("\n")[0]) == ("SimulatorBuilderError", first_line)
    # The call log's line shows the call once, before its failure.
    [logged] = [line for line in (tmp_path / "calls.log").read_text().splitlines() if "-> Failure(" in line]
    lead = BUILDER + "Error in " + BLOCKS_CALL + ": "
    why = first_line.removeprefix(lead) if first_line.startswith(lead) else first_line.removeprefix(BUILDER)
    assert ": CALL " + BLOCKS_CALL + " -> Failure(" + why in logged, logged


class Ledger(Pool):
    """The pages' example: a protocol of a module of the user's own."""

    def observe(self, selection, clock, state):
        raise ValueError("boom")


Ledger.__module__ = "mymodule"


def test_the_pages_quote_the_first_lines_the_module_gives():
    from test_python_protocols import quotes_after
    messages = []
    for make in (lambda: ([Ledger("ledger")], []), lambda: ([Pool()], [AnsweringAnInteger()])):
        with pytest.raises(Exception) as info:
            build(Factory(make=make)).run_to_dict()
        messages.append(str(info.value))
    quotes = quotes_after("protocols.md", "A failing `next`, `consume`, `observe`, generator's")
    assert len(quotes) == 2
    for quote in quotes:
        assert any(quote in message for message in messages), quote


# ---------------------------------------------------------------------------
# Half a character, escaped, is said in words on every road that reads JSON
# text: a document, a saved state, and (above) a service's answer.

FIRST_HALF = ("(\\uD800 is the first half of a character, whose second half, an escape of DC00 to DFFF, does not "
              "follow)")
SECOND_HALF = ("(\\uDC00 is the second half of a character, whose first half, an escape of D800 to DBFF, does not "
               "come before it)")


@pytest.mark.parametrize("road, read", [("document", d.SimulatorBuilder.from_json),
                                        ("saved state", d.Simulator.from_json)])
@pytest.mark.parametrize("escape, message", [
    ("\\ud800", "unexpected end of hex escape at line 1 column 39 " + FIRST_HALF),
    ("\\ud800\\u0041", "lone leading surrogate in hex escape at line 1 column 44 " + FIRST_HALF),
    ("\\udc00", "lone leading surrogate in hex escape at line 1 column 38 " + SECOND_HALF),
])
def test_half_a_character_escaped_is_named_in_words(road, read, escape, message):
    with pytest.raises(Exception) as info:
        read('{"version": "1.0.0", "agents": "%s"}' % escape)
    assert (type(info.value).__name__, str(info.value)) == ("JsonError", "Error json: " + message + " (in agents)")
