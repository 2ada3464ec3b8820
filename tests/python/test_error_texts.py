"""Error texts that reach Python say each thing once and keep the causes the
engine's error holds: a data-library failure shown by the error that wraps it,
an exception raised inside nested simulations, a metric name refused for a
token the pool does not hold, wherever the name is written, and a number a
condition cannot hold."""
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import dur_avivez as d
from test_python_protocols import Factory, Pool, build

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
