"""Building, loading and parsing from a Python thread started after
`threading.stack_size(32768)` read and refuse exactly what they do on the
main thread: documents (YAML and JSON, shallow and deep), saved states,
conditions nested as deep as the parser allows and one level more.

Each case runs in a child interpreter of its own, so that a crash fails
that case alone; the child does the same work on the main thread first, as
the oracle, and prints both outcomes. The runs read the demo's result cache
(the data library's settings are fixed by their first use in a process)."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
EXAMPLE = ROOT / "tests" / "fixtures" / "simulator" / "condition_windows_example.yaml"
CONDITION = "max of weth_usdc.current_tick between t=t-minutes(20) and t > -198000"
NESTING = "Expression nested deeper than 48 levels"

# The end of every child: `attempt()` on the main thread, then on a thread of
# 32 KiB of stack; both outcomes printed.
ON_BOTH_THREADS = """
outcomes = [attempt()]
threading.stack_size(32 << 10)
t = threading.Thread(target=lambda: outcomes.append(attempt()))
t.start()
t.join()
print(json.dumps(outcomes))
"""

CHILD = """
import hashlib, json, sys, threading
import dur_avivez as d

document = open(sys.argv[1]).read()
case = sys.argv[2]

def with_condition(text):
    return document.replace(%r, text)

def builder_of(text, form="yaml"):
    b = (d.SimulatorBuilder.from_yaml if form == "yaml" else d.SimulatorBuilder.from_json)(text)
    b.add_factory(d.implementations.uniswap_v3_pool_factory())
    return b

def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()[:16]

def saved_after(text, observations):
    sim = builder_of(text).build()
    for _ in range(observations):
        next(sim)
    return sim.to_json()

def comparisons(n):
    return " AND ".join(["weth_usdc.current_tick > -198000"] * n)

def parens(n):
    return "(" * n + "weth_usdc.current_tick > -198000" + ")" * n

def deep_yaml(levels):
    # A flow sequence `levels` deep as the value of an agent's wallet.
    return document.replace("wallet: {WETH: 10, USDC: 20000}", "wallet: " + "[" * levels + "]" * levels, 1)

# Saved on the main thread before any case runs.
saved = {"example": saved_after(document, 4), "20 AND": saved_after(with_condition(comparisons(20)), 4)}

CASES = {
    "the example built and run": lambda: digest(builder_of(document).build().run_to_json()),
    "the example read as JSON, built and run":
        lambda: digest(builder_of(json.dumps(__import__("yaml").safe_load(document)), "json").build().run_to_json()),
    "a document with no actions built":
        lambda: type(builder_of(document.split("agents:")[0] + "agents: []\\n" + "spot:"
                                + document.split("spot:")[1]).build()).__name__,
    "a saved state loaded and finished": lambda: digest(d.Simulator.from_json(saved["example"]).run_to_json()),
    "a saved state of 20 comparisons loaded and finished":
        lambda: digest(d.Simulator.from_json(saved["20 AND"]).run_to_json()),
    "47 comparisons built, saved and loaded":
        lambda: digest(d.Simulator.from_json(saved_after(with_condition(comparisons(47)), 2)).run_to_json()),
    "23 brackets built": lambda: digest(builder_of(with_condition(parens(23))).build().run_to_json()),
    "46 brackets": lambda: digest(builder_of(with_condition(parens(46))).build().run_to_json()),
    "47 brackets": lambda: digest(builder_of(with_condition(parens(47))).build().run_to_json()),
    "10000 brackets": lambda: digest(builder_of(with_condition(parens(10000))).build().run_to_json()),
    "a YAML document 125 levels deep": lambda: type(builder_of(deep_yaml(125))).__name__,
    "a YAML document 126 levels deep": lambda: type(builder_of(deep_yaml(126))).__name__,
    "a YAML document 100000 levels deep": lambda: type(builder_of(deep_yaml(100000))).__name__,
}

def attempt():
    try:
        return ["ok", CASES[case]()]
    except BaseException as e:
        return [type(e).__name__, str(e)]
""" % CONDITION + ON_BOTH_THREADS


def outcomes(case):
    env = dict(os.environ, VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(DEMO / "cache"),
               VEDIDUZO_CACHE_ACTION="Read")
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), str(EXAMPLE), case], capture_output=True,
                           text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout)


# What the main thread gives: "ok" (the work done), or the exception's type
# and a text it holds.
@pytest.mark.parametrize("case, expected", [
    ("the example built and run", "ok"),
    ("the example read as JSON, built and run", "ok"),
    ("a document with no actions built", "ok"),
    ("a saved state loaded and finished", "ok"),
    ("a saved state of 20 comparisons loaded and finished", "ok"),
    ("47 comparisons built, saved and loaded", "ok"),
    ("23 brackets built", "ok"),
    # Each bracket is a level of the tree, and the comparison inside and its
    # operand are two more: 46 brackets fill the 48 levels.
    ("46 brackets", "ok"),
    ("47 brackets", NESTING),
    ("10000 brackets", NESTING),
    # The wallet's value is the document's fourth level and the reader takes
    # 128: its 126th bracket (column 12 + 126) is refused.
    ("a YAML document 125 levels deep", "invalid type: sequence, expected a map"),
    ("a YAML document 126 levels deep", "recursion limit exceeded at line 9 column 138"),
    ("a YAML document 100000 levels deep", "recursion limit exceeded at line 9 column 138"),
])
def test_a_python_thread_of_32_kib_builds_loads_and_parses_as_the_main_thread(case, expected):
    on_main, on_small_stack = outcomes(case)
    assert on_small_stack == on_main
    if expected == "ok":
        assert on_main[0] == "ok"
    else:
        assert on_main[0] != "ok" and expected in on_main[1], on_main


# Python code called back from a call that runs on the spare stack: a
# protocol reading the state's views (calls back into the module, which must
# not switch again onto the stack in use), a recursion through C that the
# interpreter's limit stops, and a KeyboardInterrupt that comes back out.
CALLBACK_CHILD = """
import hashlib, json, sys, threading
sys.path.insert(0, sys.argv[1])
from test_python_protocols import Pool, Gen, Factory, build

case = sys.argv[2]

def through_c(n):
    return list(map(through_c, [n + 1]))

class Reading(Pool):
    met = []
    def execute_tx(self, clock, state, request):
        if case == "recursion through C":
            try:
                through_c(0)
            except RecursionError:
                self.met.append("RecursionError")
        if case == "KeyboardInterrupt":
            raise KeyboardInterrupt("from execute_tx")
        for _ in range(20):
            state.agent_name_to_addr("alice")
        return super().execute_tx(clock, state, request)

def attempt():
    pool = Reading()
    pool.met = []
    try:
        text = build(Factory(make=lambda: ([pool], [Gen()]))).run_to_json()
        return ["ok", hashlib.sha256(text.encode()).hexdigest()[:16], pool.executed, pool.met]
    except BaseException as e:
        return [type(e).__name__, str(e)]
""" + ON_BOTH_THREADS


@pytest.mark.parametrize("case, expected", [
    ("views read", "ok"),
    ("recursion through C", "RecursionError"),
    ("KeyboardInterrupt", "KeyboardInterrupt"),
])
def test_python_called_back_on_a_thread_of_32_kib_runs_as_on_the_main_thread(case, expected):
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(CALLBACK_CHILD), str(ROOT / "tests" / "python"), case],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    on_main, on_small_stack = json.loads(child.stdout)
    assert on_small_stack == on_main
    if expected == "ok":
        assert on_main[0] == "ok" and on_main[2] and not on_main[3]
    elif expected == "RecursionError":
        # Every transaction met the limit and still ran.
        assert on_main[0] == "ok" and on_main[3] == ["RecursionError"] * len(on_main[2]) != []
    else:
        assert on_main == ["KeyboardInterrupt", "from execute_tx"]
