"""A saved back-test keeps the block times its run has reached and reads the
rest again from the data library's cache on restoring, as it reads its later
chunks of recorded calls: the state of the example back-test (blocks
22,150,000 to 22,150,240, its cache read from block 22,149,999) saved after
five observations keeps the rows through its current block and
`later_block_times`, restores and runs on as the unbroken run; a state that
holds every row (as states without `later_block_times` were written) still
loads, a marker that cannot be read again is refused naming it, and so is
any kept row, the last or an earlier one, whose time the cache gives
otherwise, naming its block, or listed twice."""
import json
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
BACKTEST = ROOT / "examples" / "backtest"
ENV = {"VEDIDUZO_CONFIG": str(BACKTEST / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(BACKTEST / "cache"),
       "VEDIDUZO_CACHE_ACTION": "Read"}

CODE = """
import json, sys
import dur_avivez as d

def build():
    b = d.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
    b.add_factory(d.implementations.uniswap_v3_pool_factory())
    return b.build()

def observed(records):
    return [(o.block, {k: str(v) for k, v in o.observables.items()}) for o in records]

unbroken = build()
expected = observed(unbroken)
at_end = json.loads(unbroken.to_json())["inner"]
sim = build()
before = observed(next(sim) for _ in range(5))
saved = json.loads(sim.to_json())
out = {"saved": saved["inner"], "full": at_end["time"], "changed": {}}
restored = d.Simulator.from_json(json.dumps(saved))
out["resumed_equal"] = before + observed(restored) == expected
out["end_equal"] = json.loads(restored.to_json())["inner"] == at_end
for name, text in json.loads(open(sys.argv[2]).read()).items():
    try:
        loaded = d.Simulator.from_json(text)
        out["changed"][name] = ["loaded", before + observed(loaded) == expected]
    except Exception as e:
        out["changed"][name] = [type(e).__name__, str(e)]
print(json.dumps(out))
"""


def rows(time):
    return time["block_provider"]["Vediduzo"]["cache"]


@pytest.fixture(scope="module")
def outcome(tmp_path_factory):
    folder = tmp_path_factory.mktemp("block_times")
    none = folder / "none.json"
    none.write_text("{}")
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(BACKTEST / "backtest.yaml"), str(none))
    first = run(code + CODE, ENV)
    saved = first["saved"]
    texts = {}
    for name, change, _ in CHANGES:
        state = json.loads(json.dumps(saved))
        change(state, first["full"])
        texts[name] = json.dumps({"inner": state})
    (folder / "states.json").write_text(json.dumps(texts))
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(BACKTEST / "backtest.yaml"), str(folder / "states.json"))
    return run(code + CODE, ENV)


def every_row(state, full):
    """The form without later_block_times: every block time of the run."""
    del state["later_block_times"]
    state["time"] = full


def later_member(name, value):
    def change(state, full):
        state["later_block_times"][name] = value
    return change


def another_time_of_the_last_row(state, full):
    rows(state["time"])[-1][1] = "2025-03-30T00:00:00Z"


def another_time_of_an_earlier_row(state, full):
    """Block 22150010's row a second later, still between its neighbours'."""
    row = rows(state["time"])[11]
    assert row == [22150010, "2024-01-01T00:48:13Z"]
    row[1] = "2024-01-01T00:48:14Z"


def row_twice(index, time=None):
    """The kept row `index` listed once more after itself, at `time` when given."""
    def change(state, full):
        kept = rows(state["time"])
        kept.insert(index + 1 if index >= 0 else len(kept), [kept[index][0], time or kept[index][1]])
    return change


def full_row_twice(state, full):
    """The form without later_block_times, a row of it listed twice."""
    every_row(state, full)
    kept = rows(state["time"])
    kept.insert(12, kept[11])


def rows_reversed(state, full):
    rows(state["time"]).reverse()


def no_marker(state, full):
    del state["later_block_times"]


# Where the reader of the block times says a refusal of theirs stands.
CACHE_PLACE = " at line 1 column {column} (in inner.time.block_provider.cache)"

# name, change, the message (its start where it has no column; None where it
# loads and runs on as the unbroken run).
CHANGES = [
    ("every block time, no later_block_times", every_row, None),
    ("later_block_times after another block", later_member("after", 22150085),
     "later_block_times.after 22150085 is not the last block 22150086 of the saved block times"),
    ("later_block_times with no begin", lambda state, full: state["later_block_times"].pop("begin_block"),
     "later_block_times names no begin or end (or both a block and a time for one)"),
    ("later_block_times begun by a block and a time",
     later_member("begin_time", "2025-03-30T00:00:00Z"),
     "later_block_times names no begin or end (or both a block and a time for one)"),
    ("later_block_times of an interval the cache has not read", later_member("end_block", 22150241),
     "later_block_times: "),
    ("the last kept row at another time than the cache's", another_time_of_the_last_row,
     "later_block_times: block 22150086 is at "),
    ("an earlier kept row at another time than the cache's", another_time_of_an_earlier_row,
     "later_block_times: block 22150010 is at 2024-01-01T00:48:13Z in the data library's block times, where the "
     "saved run has 2024-01-01T00:48:14Z"),
    # A block listed twice, at its own time or another, is refused as the
    # data library's rows refuse it: one of its times would be dropped
    # unread. Rows out of order are put in block order.
    ("an earlier kept row listed twice", row_twice(11), "block 22150010 is listed twice" + CACHE_PLACE),
    ("an earlier kept row listed twice, at another time", row_twice(11, "2024-01-01T00:48:14Z"),
     "block 22150010 is listed twice" + CACHE_PLACE),
    ("the last kept row listed twice", row_twice(-1), "block 22150086 is listed twice" + CACHE_PLACE),
    ("a row listed twice among every block time", full_row_twice, "block 22150010 is listed twice" + CACHE_PLACE),
    ("the kept rows in reverse order", rows_reversed, None),
]


def test_a_saved_back_test_keeps_the_block_times_it_reached_and_runs_on_as_the_unbroken_run(outcome):
    saved = outcome["saved"]
    current = saved["current_block"]
    assert current == 22150086
    # The rows through the current block, from the block before the start.
    assert [r[0] for r in rows(saved["time"])] == list(range(22149999, current + 1))
    assert rows(outcome["full"])[:len(rows(saved["time"]))] == rows(saved["time"])
    assert [r[0] for r in rows(outcome["full"])] == list(range(22149999, 22150241))
    assert saved["later_block_times"] == {"begin_block": 22149999, "end_block": 22150240, "after": current}
    assert outcome["resumed_equal"] and outcome["end_equal"]


@pytest.mark.parametrize("name, change, message", CHANGES, ids=[c[0] for c in CHANGES])
def test_saved_block_times_that_cannot_be_read_again_are_refused_naming_the_member(outcome, name, change, message):
    got = outcome["changed"][name]
    if message is None:
        assert got == ["loaded", True]
        return
    assert got[0] == "JsonError"
    if "{column}" in message:
        column = got[1].split(" at line 1 column ")[-1].split(" ")[0]
        assert column.isdigit(), got[1]
        assert got[1] == "Error json: " + message.format(column=column)
        return
    assert got[1].startswith("Error json: " + message), got[1]
