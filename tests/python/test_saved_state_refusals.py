"""Saved simulators that contradict themselves are refused when loaded, with
a JsonError naming the member at fault, instead of loading and running
otherwise than the run they claim to be. Every case starts from the state
saved after 8 observations of the condition windows' example
(tests/fixtures/simulator/condition_windows_example.yaml), whose agents'
history holds the watcher's tick records.

The run happens in a fresh interpreter reading the demo's result cache: the
data library's settings are fixed by their first use in a process."""
import json
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
EXAMPLE = ROOT / "tests" / "fixtures" / "simulator" / "condition_windows_example.yaml"
LAST_BLOCK = 2 ** 64 - 1

CODE = """
import json, sys
import dur_avivez

builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
sim = builder.build()
for _ in range(8):
    next(sim)
saved = sim.to_json()
out = {"saved": json.loads(saved), "loads": {}}
for name, text in json.loads(sys.argv[2]).items():
    try:
        dur_avivez.Simulator.from_json(text)
        out["loads"][name] = "loaded"
    except Exception as e:
        out["loads"][name] = [type(e).__name__, str(e)]
print(json.dumps(out))
"""


def saved_after_eight():
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(EXAMPLE), json.dumps({}))
    return run(code + CODE, ENV)["saved"]


ENV = {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
       "VEDIDUZO_CACHE_ACTION": "Read"}


def core(state):
    [c] = [g["CoreObservables"] for g in state["inner"]["generators"] if "CoreObservables" in g]
    return c


def past_last_block(state):
    state["inner"]["past_last_block"] = True


def history_twice(state):
    history = core(state)["history"]
    history.append(history[0])


def next_block_at(offset):
    def mark(state):
        current = state["inner"]["current_block"]
        state["inner"]["executed_block"] = {"block": current, "next_block": current + offset}
    return mark


def record_after_current(state):
    records = core(state)["history"][0][1]
    records.append([state["inner"]["current_block"] + 1, records[-1][1]])


def records_swapped(state):
    records = core(state)["history"][0][1]
    records[-2], records[-1] = records[-1], records[-2]


# name, change, the message's start (the blocks filled in from the state), or
# None where the state is sound and loads.
CASES = [
    ("as saved", lambda state: None, None),
    ("executed block asking for a later block", next_block_at(1), None),
    ("past the last block before it", past_last_block,
     "past_last_block is true, but the current block {current} is not the last block %d" % LAST_BLOCK),
    ("a field's history twice", history_twice, "history holds two lists for weth_usdc.current_tick"),
    ("executed block asking for itself", next_block_at(0),
     "executed_block.next_block {current} is not after the current block {current}"),
    ("executed block asking for an earlier block", next_block_at(-1),
     "executed_block.next_block {before} is not after the current block {current}"),
    ("a record after the current block", record_after_current,
     "history of weth_usdc.current_tick holds block {after}, after the current block {current}"),
    ("records out of order", records_swapped,
     "history of weth_usdc.current_tick does not rise block by block: block {second_last} follows block {last}"),
    # A record or an entry the reader cannot take is named by its place.
    ("a record of three elements", lambda state: core(state)["history"][0][1][1].append(0),
     "history of weth_usdc.current_tick, record 2: trailing characters at line 1 column "),
    ("a record whose block is a text", lambda state: core(state)["history"][0][1][0].__setitem__(0, "a"),
     'history of weth_usdc.current_tick, record 1: invalid type: string "a", expected u64 at line 1 column '),
    ("an entry of three elements", lambda state: core(state)["history"][0].append([]),
     "history entry 1: trailing characters at line 1 column "),
]


@pytest.fixture(scope="module")
def outcome():
    base = saved_after_eight()
    texts = {}
    for name, change, _ in CASES:
        state = json.loads(json.dumps(base))
        change(state)
        texts[name] = json.dumps(state)
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(EXAMPLE), json.dumps(texts))
    return base, run(code + CODE, ENV)["loads"]


@pytest.mark.parametrize("name, change, message", CASES, ids=[c[0] for c in CASES])
def test_a_saved_state_that_contradicts_itself_is_refused_naming_the_member(outcome, name, change, message):
    base, loads = outcome
    if message is None:
        assert loads[name] == "loaded"
        return
    current = base["inner"]["current_block"]
    records = core(base)["history"][0][1]
    expected = "Error json: " + message.format(current=current, before=current - 1, after=current + 1,
                                               last=records[-1][0], second_last=records[-2][0])
    cls, text = loads[name]
    assert cls == "JsonError"
    assert text.startswith(expected), text
