"""A refusal of a document stays bounded whatever the document holds: a value
or a key of a megabyte is quoted by its first and last 20 characters and its
length ("aaaaaaaaaaaaaaaaaaaa…aaaaaaaaaaaaaaaaaaaa (1000000 characters)",
"digits" for one of digits alone), and the message still says what was
refused. Every document of the examples and of the test suite is swept, in
both forms (JSON, and YAML): each key path given a text of 1,000,000 letters
(and a number of 1,000,000 digits where a number stands), each map given an
unknown key of 1,000,000 letters; the paths of one shape (list positions
aside) are tried once. Every message is at most 4 KiB and names the refused
key or shows the refused value cut short. Each key path is given a text of
control characters too, and each map an unknown key of them: no message
carries one raw (message_text.py). A table holds the cases met in use, and
every document still builds as written, in both forms."""
import json
import pathlib
import subprocess
import sys

import pytest

from message_text import CONTROLS, CONTROLS_SHOWN, raw_controls
from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
BOUND = 4096
N = 1_000_000


def cut(char, n=N):
    """A text of n copies of char as a message quotes it: its ends and its
    length, written out by hand."""
    return char * 20 + "\u2026" + char * 20 + (" (%d digits)" % n if char.isdigit() else " (%d characters)" % n)


# The documents by the data library's cache they read (fixed by its first use
# in a process: one child a cache).
DOCUMENTS = {
    "demo": ["examples/demo/demo.yaml", "tests/fixtures/simulator/condition_windows_example.yaml",
             "tests/fixtures/simulator/windowed_watcher.json"],
    "config": ["examples/config/simulation.yaml", "examples/config/simulation.json",
               "tests/fixtures/simulator/ou_priced_custom_pool.yaml"],
    "backtest": ["examples/backtest/backtest.yaml"],
}

# The child: reads its documents, makes the cases and tries each in both
# forms; prints, for each, the case and the exception's class and text (the
# text only when bounded, else its length and ends).
CHILD = r"""
import copy, json, os, pathlib, sys
import yaml
root, folder = pathlib.Path(sys.argv[1]), sys.argv[2]
cache = root / "examples" / folder
connection = cache / "connection.toml"
if not connection.exists():
    connection = pathlib.Path(sys.argv[3]) / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
os.environ.update(VEDIDUZO_CONFIG=str(connection), VEDIDUZO_CACHE_DIR=str(cache / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez as d

N, BOUND = 1_000_000, 4096
MARK = "@@digits@@"
sys.path.insert(0, str(root / "tests" / "python"))
from message_text import CONTROLS

def build(form, text):
    try:
        b = (d.SimulatorBuilder.from_json if form == "json" else d.SimulatorBuilder.from_yaml)(text)
        b.add_factory(d.implementations.uniswap_v3_pool_factory())
        b.build()
        return ["built", ""]
    except Exception as e:
        m = str(e)
        return [type(e).__name__, m if len(m) <= 2 * BOUND else [len(m), m[:300], m[-300:]]]

def paths(v, p=()):
    yield p
    if isinstance(v, dict):
        for k in v:
            yield from paths(v[k], p + (k,))
    elif isinstance(v, list):
        for i, x in enumerate(v):
            yield from paths(x, p + (i,))

def at(doc, p):
    for s in p:
        doc = doc[s]
    return doc

DUMPER = getattr(yaml, "CSafeDumper", yaml.SafeDumper)

def texts(doc):
    # The YAML form in block style: a key past 1,024 characters is written
    # as an explicit key ("? "), which YAML's flow style cannot hold.
    return {"json": json.dumps(doc).replace('"%s"' % MARK, "9" * N),
            "yaml": yaml.dump(doc, Dumper=DUMPER, width=2 ** 30).replace("'%s'" % MARK, "9" * N)}

out = {"cases": [], "as_written": {}}
seen = set()
for name in sys.argv[4:]:
    path = root / name
    text = path.read_text(encoding="utf-8")
    doc = json.loads(text) if path.suffix == ".json" else yaml.safe_load(text)
    out["as_written"][name] = build("json" if path.suffix == ".json" else "yaml", text)[0]
    for p in paths(doc):
        shape = tuple("#" if isinstance(s, int) else s for s in p)
        if shape in seen:
            continue
        seen.add(shape)
        value = at(doc, p)
        edits = []
        if p:
            edits.append(("letters", p, "a" * N))
            edits.append(("controls", p, CONTROLS))
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                edits.append(("digits", p, MARK))
        if isinstance(value, dict):
            edits.append(("unknown key", p, "k" * N))
            edits.append(("unknown key of controls", p, CONTROLS))
        for case, p, new in edits:
            changed = copy.deepcopy(doc)
            if case.startswith("unknown key"):
                at(changed, p)[new] = 1
            else:
                at(changed, p[:-1])[p[-1]] = new
            for form, t in texts(changed).items():
                out["cases"].append([name, case, list(p), form, build(form, t)])
print(json.dumps(out))
"""


def sweep(folder, tmp_path):
    args = [sys.executable, "-c", CHILD, str(ROOT), folder, str(tmp_path)] + DOCUMENTS[folder]
    done = subprocess.run(args, capture_output=True, text=True, timeout=1200, env=offline_env())
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def names_what_was_refused(case, path, message):
    """For an unknown key, the key itself cut short; for a value, the value
    cut short or a key on its path (its own, or the entry that holds it: a
    spot process whose level is no price is named by its pair's entry)."""
    if case == "unknown key":
        return cut("k") in message
    if case == "unknown key of controls":
        return CONTROLS_SHOWN in message
    if case == "controls":
        # The text, escaped, or a key on its path. A call to the data library
        # is quoted on one line, its line breaks made blanks.
        return CONTROLS_SHOWN.split("\\n")[0] in message or any(isinstance(s, str) and s in message for s in path)
    # A call to the data library quotes its whole text by 100 characters at
    # each end: the value is seen cut short there too.
    char = "a" if case == "letters" else "9"
    return cut(char) in message or char * 20 + "\u2026" in message or any(
        isinstance(s, str) and s in message for s in path)


@pytest.mark.parametrize("folder", sorted(DOCUMENTS))
def test_every_key_and_value_of_a_megabyte_is_refused_in_a_bounded_message(folder, tmp_path):
    got = sweep(folder, tmp_path)
    # Nothing that built before is refused now.
    assert set(got["as_written"].values()) == {"built"}, got["as_written"]
    long, unnamed, unprintable = [], [], []
    refused = 0
    for name, case, path, form, (kind, message) in got["cases"]:
        if kind == "built":
            continue
        refused += 1
        where = (name, case, path, form)
        if not isinstance(message, str) or len(message) > BOUND:
            long.append((where, message[0] if not isinstance(message, str) else len(message)))
            continue
        if not names_what_was_refused(case, path, message):
            unnamed.append((where, message))
        if raw_controls(message):
            unprintable.append((where, raw_controls(message), message))
    assert not long, long
    assert not unnamed, unnamed
    assert not unprintable, unprintable
    # The sweep met refusals of every family: a reader's, a schema's and a
    # build's.
    assert refused > 50


DEMO = (ROOT / "examples" / "demo" / "demo.yaml").read_text(encoding="utf-8")
BACKTEST = (ROOT / "examples" / "backtest" / "backtest.yaml").read_text(encoding="utf-8")

# name, the document's text, how it is changed, the form it is read in, and
# what the message must hold (besides being bounded).
NAMED = [
    ("numeraire", DEMO, lambda t: t.replace("numeraire: USDC", "numeraire: " + "a" * N), "yaml",
     [cut("a"), "the numeraire"]),
    ("numeraire of digits", DEMO, lambda t: t.replace("numeraire: USDC", "numeraire: " + "9" * N), "yaml",
     [cut("9"), "the numeraire"]),
    ("pool_name", DEMO, lambda t: t.replace("pool_name: weth_usdc", "pool_name: " + "a" * N), "yaml",
     ["protocol_id weth_usdc names no protocol; the simulation has " + cut("a")]),
    ("YAML version", DEMO, lambda t: t.replace("version: 1.0.0", "version: " + "a" * N), "yaml",
     ["unknown variant `%s`" % cut("a"), "(in version)"]),
    ("swap amount of 5,000,000 letters", DEMO,
     lambda t: t.replace("amount1_in: 500", "amount1_in: " + "a" * (5 * N)), "yaml",
     ['"amount1_in":"%s"' % cut("a", 5 * N), "agent trader, event buy, action swap"]),
    ("swap amount of 5,000,000 digits", DEMO,
     lambda t: t.replace("amount1_in: 500", "amount1_in: " + "9" * (5 * N)), "yaml",
     ['"amount1_in":%s' % cut("9", 5 * N), "Invalid amount1_in"]),
    ("price_limit of 10^6 digits", DEMO,
     lambda t: t.replace("amount1_in: 500", "amount1_in: 500\n                price_limit: " + "9" * N), "yaml",
     ['"price_limit":%s' % cut("9"), "price_limit"]),
    ("tick_lower of 10^6 digits", BACKTEST, lambda t: t.replace("tick_lower: 198800", "tick_lower: " + "9" * N),
     "yaml", ['"tick_lower":%s' % cut("9"), "agent provider, event open, action mint"]),
    # Beyond a double's range, YAML's digits were once read as block 0.
    ("block_number_start of 10^6 digits", BACKTEST,
     lambda t: t.replace("block_number_start: 22150000", "block_number_start: " + "9" * N), "yaml",
     ["invalid value: integer `%s`" % cut("9"), "(in common.block_number_start)"]),
    ("JSON unknown key", DEMO, lambda t: json.dumps(dict(__import__("yaml").safe_load(t), **{"k" * N: 1})), "json",
     ["unknown field `%s`" % cut("k")]),
]

NAMED_CHILD = r"""
import json, os, sys
os.environ.update(VEDIDUZO_CONFIG=sys.argv[1] + "/connection.toml", VEDIDUZO_CACHE_DIR=sys.argv[1] + "/cache",
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez as d
out = []
for form, text in json.loads(sys.stdin.read()):
    try:
        b = (d.SimulatorBuilder.from_json if form == "json" else d.SimulatorBuilder.from_yaml)(text)
        b.add_factory(d.implementations.uniswap_v3_pool_factory())
        b.build()
        out.append("built")
    except Exception as e:
        out.append(str(e))
print(json.dumps(out))
"""


def test_the_refusals_met_in_use_quote_their_value_cut_short():
    by_cache = {"demo": [c for c in NAMED if c[1] is DEMO], "backtest": [c for c in NAMED if c[1] is BACKTEST]}
    for folder, cases in by_cache.items():
        texts = [[form, change(text)] for _, text, change, form, _ in cases]
        done = subprocess.run([sys.executable, "-c", NAMED_CHILD, str(ROOT / "examples" / folder)],
                              input=json.dumps(texts), capture_output=True, text=True, timeout=600,
                              env=offline_env())
        assert done.returncode == 0, done.stderr
        for (name, _, _, _, wanted), message in zip(cases, json.loads(done.stdout)):
            assert len(message) <= BOUND, (name, len(message), message[:300])
            for part in wanted:
                assert part in message, (name, part, message)
