"""A refusal of a saved state stays bounded whatever the state holds: a text
of a megabyte is quoted by its first and last 20 characters and its length
("bbbbbbbbbbbbbbbbbbbb…bbbbbbbbbbbbbbbbbbbb (1000000 characters)"), and the
message still names the member refused. Real states are swept: the demo's
saved before its first block, after three observations and after ten, and the
condition windows' example (whose agents' history holds records) after
eight; each string member and each key in turn is replaced by 1,000,000
letters (the members of one shape, list positions aside, once) and the
state loaded. Every message is at most 4 KiB and names the member (or one
that holds it) or shows the text cut short. Each member is given a text of
control characters too, and no message carries one raw (message_text.py); a
table holds the members met in use, and every state loads as saved."""
import copy
import json
import pathlib
import subprocess
import sys

import pytest

from message_text import CONTROLS, raw_controls
from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
BOUND = 4096
N = 1_000_000
# The 1,000,000 letters as a message quotes them, written out by hand.
CUT = "b" * 20 + "\u2026" + "b" * 20 + " (1000000 characters)"

STATES = {"demo": ("examples/demo/demo.yaml", [0, 3, 10]),
          "windows": ("tests/fixtures/simulator/condition_windows_example.yaml", [8])}

# Saves the states, or loads the states given: for each, "loaded" or the
# exception's class and text (its length and ends when long).
CHILD = r"""
import json, os, sys
demo = sys.argv[1]
os.environ.update(VEDIDUZO_CONFIG=demo + "/connection.toml", VEDIDUZO_CACHE_DIR=demo + "/cache",
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez as d
if sys.argv[2] == "save":
    b = d.SimulatorBuilder.from_yaml(open(sys.argv[3]).read())
    b.add_factory(d.implementations.uniswap_v3_pool_factory())
    sim, done, out = b.build(), 0, []
    for step in json.loads(sys.argv[4]):
        while done < step:
            next(sim)
            done += 1
        out.append(sim.to_json())
    print(json.dumps(out))
else:
    out = []
    for line in sys.stdin:
        try:
            d.Simulator.from_json(line)
            out.append(["loaded", ""])
        except Exception as e:
            m = str(e)
            out.append([type(e).__name__, m if len(m) <= 2 * 4096 else [len(m), m[:300], m[-300:]]])
    print(json.dumps(out))
"""


def child(args, given=""):
    done = subprocess.run([sys.executable, "-c", CHILD, str(DEMO)] + args, input=given, capture_output=True,
                          text=True, timeout=900, env=offline_env())
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def saved(name):
    document, steps = STATES[name]
    return [json.loads(text) for text in child(["save", str(ROOT / document), json.dumps(steps)])]


def load(states):
    """Each state's outcome; the texts go one a line."""
    return child(["load"], "".join(json.dumps(s) + "\n" for s in states))


def members(value, path=()):
    """("value", path) of every string member and ("key", path) of every key."""
    if isinstance(value, dict):
        for k, v in value.items():
            yield "key", path + (k,)
            yield from members(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from members(v, path + (i,))
    elif isinstance(value, str):
        yield "value", path


def replaced(state, kind, path, text="b" * N):
    """The state with the member at path (or its key) made `text` (1,000,000
    letters), the order of its map kept."""
    out = copy.deepcopy(state)
    holder = out
    for step in path[:-1]:
        holder = holder[step]
    if kind == "value":
        holder[path[-1]] = text
    else:
        items = list(holder.items())
        holder.clear()
        holder.update((text if k == path[-1] else k, v) for k, v in items)
    return out


@pytest.mark.parametrize("name", sorted(STATES))
def test_every_string_member_of_a_megabyte_is_refused_in_a_bounded_message(name):
    states = saved(name)
    # As saved, every state loads.
    assert load(states) == [["loaded", ""]] * len(states)
    cases, seen = [], set()
    for state in states:
        for kind, path in members(state):
            shape = (kind,) + tuple("#" if isinstance(s, int) else s for s in path)
            if shape not in seen:
                seen.add(shape)
                cases.append((kind, path, False, replaced(state, kind, path)))
                cases.append((kind, path, True, replaced(state, kind, path, CONTROLS)))
    outcomes = load([c[3] for c in cases])
    long, unnamed, unprintable = [], [], []
    refused = 0
    for (kind, path, controls, _), (exception, message) in zip(cases, outcomes):
        if exception == "loaded":
            continue
        refused += 1
        where = (kind, path, controls)
        if not isinstance(message, str) or len(message) > BOUND:
            long.append((where, message[0] if not isinstance(message, str) else len(message)))
            continue
        if raw_controls(message):
            unprintable.append((where, raw_controls(message), message))
        if controls:
            continue
        # The text cut short, or the member or one that holds it (a key of
        # an address that is no address is refused by the map that holds it).
        if CUT not in message and not any(isinstance(s, str) and s in message for s in path[1:] or path):
            unnamed.append((where, message))
    assert not long, long
    assert not unnamed, unnamed
    assert not unprintable, unprintable
    assert refused > 100


def collector(state):
    [pool] = state["inner"]["shared_state"]["protocols"].values()
    return pool["UniswapV3"]


# name, the state (by its sweep's name and position), the member made
# 1,000,000 letters, and what the message must hold besides the text cut.
NAMED = [
    ("aggregation field", "demo", 1, ("value", ("inner", "aggregations", 0, 0, "AgentProtocolField", "protocol")),
     # The field's name cut as a whole, then the protocol refused in it.
     ["aggregation field provider.bbbbbbbbbbb\u2026bbbbbbbbb.total_fees (1000020 characters) cannot be named: No field "
      "parser registered for protocol " + CUT]),
    ("unknown variant", "demo", 1, ("key", ("inner", "generators", 0, "CoreObservables")),
     ["unknown variant `%s`" % CUT, "(in inner.generators[0])"]),
    ("token list", "demo", 1,
     ("value", ("inner", "shared_state", "protocols", "weth_usdc", "UniswapV3", "token", 0)),
     ["token [%s, USDC] is not initial_state.metrics_collector.tokens [WETH, USDC]" % CUT]),
    ("metric collector's id", "demo", 1,
     ("value", ("inner", "shared_state", "protocols", "weth_usdc", "UniswapV3", "initial_state", "metrics_collector",
                "id")),
     ["id weth_usdc is not initial_state.metrics_collector.id " + CUT]),
    ("observable source", "demo", 1, ("value", ("inner", "observable_mapping", "weth_usdc", 0, "Protocol")),
     ["observable source of weth_usdc names protocol %s, which is missing" % CUT]),
    ("run-time metric name", "windows", 0,
     ("value", ("inner", "generators", 0, "CoreObservables", "history", 0, 0, "ProtocolField", "protocol")),
     ["names protocol %s, which the state does not hold" % CUT]),
]


def test_the_members_met_in_use_are_quoted_once_cut_short():
    states = {name: saved(name) for name in {case[1] for case in NAMED}}
    texts = [replaced(states[name][at], *member) for _, name, at, member, _ in NAMED]
    for (name, _, _, _, wanted), (exception, message) in zip(NAMED, load(texts)):
        assert exception == "JsonError", (name, exception)
        assert isinstance(message, str) and len(message) <= BOUND, (name, message[0])
        for part in wanted:
            assert part in message, (name, part, message)
