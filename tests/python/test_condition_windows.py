"""Conditions that aggregate over a window of the run's history, on a
custom pool whose tick a trader pushes up at block 300 and brings back at
block 320, between two of a watcher's evaluations (every 50 blocks, `max`
of the tick over 20 minutes above the tick of the block before): the
watcher swaps where a plain read would not, a simulator saved mid-run
carries the history and finishes as the unbroken run, and a simulator saved
by a build that stored no history (tests/fixtures/simulator/
saved_state_without_history.json) loads with an empty one and finishes as a
saved state whose history was taken out. The example of the user's page
(docs/condition-windows.md, tests/fixtures/simulator/
condition_windows_example.yaml) swaps at the blocks the page names.

The run happens in a fresh interpreter reading the demo's result cache: the
data library's settings are fixed by their first use in a process."""
import json
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
FIXTURES = ROOT / "tests" / "fixtures" / "simulator"

CODE = """
import json, sys
import dur_avivez

document = open(sys.argv[1]).read()
old_state = open(sys.argv[2]).read()

def build(text=document):
    builder = dur_avivez.SimulatorBuilder.from_json(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()

def core_of(saved):
    return [g["CoreObservables"] for g in json.loads(saved)["inner"]["generators"] if "CoreObservables" in g][0]

def saved_after(observations):
    sim = build()
    for _ in range(observations):
        next(sim)
    return sim.to_json()

def without_history(saved):
    state = json.loads(saved)
    for g in state["inner"]["generators"]:
        g.get("CoreObservables", {}).pop("history", None)
    return json.dumps(state)

unbroken = build().run_to_json()
plain = build(document.replace("max of weth_usdc.current_tick between t=t-minutes(20) and t >", "0 >")).run_to_json()
halfway = build()
for _ in range(4):
    next(halfway)
at_301 = halfway.to_json()
start = json.loads(at_301)["inner"]["time"]["start_block"]
old = dur_avivez.Simulator.from_json(old_state)
print(json.dumps({
    "history": [[field, [[block - start, value] for block, value in records]]
                for field, records in core_of(at_301)["history"]],
    "swapped where a plain read does not": unbroken != plain,
    "restored finishes as unbroken": dur_avivez.Simulator.from_json(at_301).run_to_json() == halfway.run_to_json(),
    "old form members": sorted(core_of(old_state)),
    "old form loads with": core_of(old.to_json())["history"],
    "old form finishes as one without history": old.run_to_json()
        == dur_avivez.Simulator.from_json(without_history(saved_after(3))).run_to_json(),
}))
"""


@pytest.fixture(scope="module")
def outcome():
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(FIXTURES / "windowed_watcher.json"),
                                                       str(FIXTURES / "saved_state_without_history.json"))
    return run(code + CODE, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"),
                             "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"), "VEDIDUZO_CACHE_ACTION": "Read"})


def test_the_saved_state_holds_the_tick_of_every_visited_block_the_window_can_reach(outcome):
    [(field, records)] = outcome["history"]
    # Counted from the start block: visits at blocks 0, 50, ..., 300 record
    # blocks -1, 49, ..., 299; at block 300 twenty minutes reach back to about
    # block 200, so the records before it go but the first and the last one
    # before the window (199).
    assert [block for block, _ in records] == [-1, 199, 249, 299]
    assert len({value for _, value in records}) == 1  # nothing has moved the tick before block 300


def test_the_watcher_swaps_where_a_plain_read_would_not(outcome):
    assert outcome["swapped where a plain read does not"]


def test_a_simulator_restored_mid_run_finishes_as_the_unbroken_run(outcome):
    assert outcome["restored finishes as unbroken"]


def test_a_saved_state_without_history_loads_empty_and_runs_on(outcome):
    assert outcome["old form members"] == ["agents"]
    assert outcome["old form loads with"] == []
    assert outcome["old form finishes as one without history"]


EXAMPLE = FIXTURES / "condition_windows_example.yaml"

EXAMPLE_CODE = """
import json, sys
import dur_avivez

document = open(sys.argv[1]).read()
windowed = "max of weth_usdc.current_tick between t=t-minutes(20) and t > -198000"
assert windowed in document

def run(text):
    builder = dur_avivez.SimulatorBuilder.from_yaml(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    outputs = builder.build().run_to_dict()
    return {"tick": outputs["weth_usdc.current_tick"]["values"],
            "watcher usdc": outputs['watcher.all.wallet_holdings:{token="USDC"}']["values"]}

print(json.dumps({"windowed": run(document),
                  "plain": run(document.replace(windowed, "weth_usdc.current_tick > -198000"))}))
"""


@pytest.fixture(scope="module")
def example():
    code = "import sys\nsys.argv[1:] = [%r]\n" % str(EXAMPLE)
    return run(code + EXAMPLE_CODE, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"),
                                     "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"), "VEDIDUZO_CACHE_ACTION": "Read"})


def test_the_users_page_shows_the_example_document():
    page = (ROOT / "docs" / "condition-windows.md").read_text(encoding="utf-8")
    assert "```yaml\n" + EXAMPLE.read_text(encoding="utf-8") + "```" in page


def test_the_examples_watcher_swaps_at_the_blocks_the_page_names(example):
    # Outputs every 50 blocks (0, 50, ..., 550), after each block's swaps: the
    # trader's push shows at block 300, its way back at 350; the watcher's
    # 100 USDC go at blocks 350 and 400 only, and never on a plain read.
    ticks = example["windowed"]["tick"]
    assert ticks[:6] == [-198914] * 6 and ticks[6] == -194991 and ticks[7] == -200101
    assert example["windowed"]["watcher usdc"] == [20000] * 7 + [19900] + [19800] * 4
    assert example["plain"]["watcher usdc"] == [20000] * 12
    assert example["plain"]["tick"][:8] == ticks[:8]  # the watcher's swaps move it after that


def test_a_block_redone_after_a_python_generator_raised_holds_one_record_for_it():
    from test_python_protocols import FailsOnce, Factory, Payloads, build, poking_document

    # A window reaching back further than the run keeps every record (the
    # sum over no record is 0, so the condition holds).
    doc = poking_document("{n: 1}").replace(
        "name: poke, args:", "name: poke, condition: 'sum of pool.moved between t=0.5 and t >= 0 OR "
        "max_drawdown of pool.moved between t=t-weeks(5000) and t >= 0', args:")
    sim = build(Factory(make=lambda: ([Payloads()], [FailsOnce()])), doc)
    first = json.loads(sim.to_json())["inner"]["current_block"]
    with pytest.raises(Exception) as info:
        sim.run_to_dict()
    assert type(info.value).__name__ == "SimulatorRunError"
    assert json.loads(sim.to_json())["inner"]["current_block"] == first + 3
    sim.run_to_dict()
    [core] = [g["CoreObservables"] for g in json.loads(sim.to_json())["inner"]["generators"] if "CoreObservables" in g]
    [(_, records)] = core["history"]
    # Every block was visited, the failed one twice: one record each.
    assert [block for block, _ in records] == list(range(first - 1, first - 1 + len(records)))
    assert records[-1][0] > first + 3


def test_a_one_off_event_aggregating_at_a_redone_block_reads_the_history_it_read_the_first_time():
    # The one-off event is due at the block where the generator raises: it is
    # the last to read pool.moved, so its going leaves the field unread; the
    # redone block puts it back, and it must find the field's history whole.
    from test_python_protocols import START, FailsOnce, Factory, Gen, Payloads, build, poking_document

    once = ("{timestamp: %d, name: once, actions: [{action_name: give, protocol_id: pool, name: give, "
            "condition: 'max of pool.moved between t=0 and t >= 3', args: {n: 2}}]}" % (START + 36))
    doc = poking_document("{n: 1}").replace("strategy: {continuous_events:",
                                            "strategy: {timed_events: [%s], continuous_events:" % once)
    unbroken_pool = Payloads()
    unbroken = build(Factory(make=lambda: ([unbroken_pool], [Gen()])), doc).run_to_dict()
    redone_pool = Payloads()
    sim = build(Factory(make=lambda: ([redone_pool], [FailsOnce()])), doc)
    first = json.loads(sim.to_json())["inner"]["current_block"]
    with pytest.raises(Exception):
        sim.run_to_dict()
    assert json.loads(sim.to_json())["inner"]["current_block"] == first + 3
    redone = sim.run_to_dict()
    # The first call's outputs went with its failure: the second holds the
    # redone block on.
    assert redone.keys() == unbroken.keys()
    for name, series in redone.items():
        n = len(series["values"])
        assert n >= 4 and series == {key: column[-n:] for key, column in unbroken[name].items()}, name
    # Alice's pokes moved one unit at each of the blocks before: by the time
    # the one-off event is due the window's maximum has reached 3.
    assert "alice.once.give" in unbroken_pool.executed
    assert redone_pool.executed.count("alice.once.give") == 1


# Windows at their bounds and at the start, on the page's example with the
# watcher's condition, its first look and the trader's two swaps varied.
# Offsets count blocks from the start block: the last block at or before
# 2024-01-01T00:00:00Z on the 12-second chain from the genesis
# (1438269973), which lies 11 s earlier.
GENESIS = 1438269973
START = (1704067200 - GENESIS) // 12
START_TIME = GENESIS + 12 * START
BASE_TICK, PUSHED_TICK, BACK_TICK = -198914, -194991, -200101
BLOCKS_PER = {"minutes": 5, "hours": 300}


def by_hand(condition, first_look, push=300, back=320):
    """The watcher's USDC at each output (blocks 0, 50, ..., 550), worked out
    from block numbers alone: the run visits the outputs' blocks, the
    trader's and the watcher's looks; a visit at block v records the tick of
    v - 1 (the run's starting tick for v = 0); a look swaps when the
    condition holds over the records whose blocks lie in its window, both
    ends included, or also the starting tick when the window begins at or
    before the start block."""
    import re
    fn, begin, end, op, threshold = re.fullmatch(
        r"(\w+) of weth_usdc.current_tick between (\S+) and (\S+) ([<>]) (\S+)", condition).groups()

    def bound(text, look):
        if text in ("t", "t=0"):
            return look if text == "t" else 0
        unit, count = re.fullmatch(r"t=t-(\w+)\((\d+)\)", text).groups()
        return look - int(count) * BLOCKS_PER[unit]

    def tick(record):
        return BASE_TICK if record < push else PUSHED_TICK if record < back else BACK_TICK

    looks = list(range(first_look, 600, 50))
    visits = sorted(set(range(0, 600, 50)) | {push, back} | set(looks))
    swapped = []
    for look in looks:
        lo, hi = bound(begin, look), bound(end, look)
        held = [tick(v - 1) for v in visits if v <= look and (lo <= v - 1 or lo <= 0) and v - 1 <= hi]
        value = {"max": lambda: max(held), "sum": lambda: sum(held), "last_value": lambda: held[-1],
                 "return": lambda: (held[-1] - held[0]) / held[0]}[fn]() if held else None
        if value is not None and (value > float(threshold) if op == ">" else value < float(threshold)):
            swapped.append(look)
    return [20000 - 100 * sum(1 for s in swapped if s <= output) for output in range(0, 600, 50)]


BOUND_CASES = [
    # name, condition, first look, trader's push and way back
    ("end bound on the pushed record (block 389)",
     "max of weth_usdc.current_tick between t=t-hours(1) and t=t-minutes(14) > -198000", 39, 300, 320),
    ("end bound on the pushed record (block 384)",
     "max of weth_usdc.current_tick between t=t-minutes(20) and t=t-minutes(13) > -198000", 34, 300, 320),
    ("begin bound on the pushed record",
     "max of weth_usdc.current_tick between t=t-minutes(7) and t > -198000", 4, 300, 320),
    ("begin bound on the starting value",
     "sum of weth_usdc.current_tick between t=t-minutes(9) and t < -397000", 44, 300, 320),
    ("the start block reads the starting value",
     "last_value of weth_usdc.current_tick between t=0 and t < 0", 0, 300, 320),
    ("a window from the start sums the starting value",
     "sum of weth_usdc.current_tick between t=0 and t < -397000", 0, 300, 320),
    ("a return from the start is measured from the starting value",
     "return of weth_usdc.current_tick between t=0 and t < 0.01", 50, 0, 20),
]

BOUNDS_CODE = """
import json, sys
import dur_avivez

document = open(sys.argv[1]).read()
out = {}
for name, condition, first_look, push, back in json.loads(sys.argv[2]):
    text = (document.replace("max of weth_usdc.current_tick between t=t-minutes(20) and t > -198000", condition)
            .replace("- timestamp: 1704067200\\n", "- timestamp: %d\\n" % (sys.argv[3] + 12 * first_look))
            .replace("timestamp: 1704070800", "timestamp: %d" % (sys.argv[3] + 12 * push))
            .replace("timestamp: 1704071040", "timestamp: %d" % (sys.argv[3] + 12 * back)))
    builder = dur_avivez.SimulatorBuilder.from_yaml(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    outputs = builder.build().run_to_dict()
    out[name] = outputs['watcher.all.wallet_holdings:{token="USDC"}']["values"]
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def bounds():
    code = "import sys\nsys.argv[1:] = [%r, %r, %d]\n" % (str(EXAMPLE), json.dumps(BOUND_CASES), START_TIME)
    return run(code + BOUNDS_CODE, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"),
                                    "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"), "VEDIDUZO_CACHE_ACTION": "Read"})


@pytest.mark.parametrize("name, condition, first_look, push, back", BOUND_CASES, ids=[c[0] for c in BOUND_CASES])
def test_a_window_holds_the_records_on_its_bounds_and_the_starting_value(bounds, name, condition, first_look, push,
                                                                          back):
    assert bounds[name] == by_hand(condition, first_look, push, back)


FOLDED_CODE = """
import json, struct, sys
import dur_avivez

document = open(sys.argv[1]).read().replace("between t=t-minutes(20) and t", "between t=0 and t")

def build():
    builder = dur_avivez.SimulatorBuilder.from_json(document)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()

def core_of(saved):
    return [g["CoreObservables"] for g in json.loads(saved)["inner"]["generators"] if "CoreObservables" in g][0]

def as_float(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]

halfway = build()
for _ in range(4):
    next(halfway)
saved = halfway.to_json()
start = json.loads(saved)["inner"]["time"]["start_block"]
[folded] = core_of(saved)["folded"]
print(json.dumps({
    "history": [[block - start, value] for _, records in core_of(saved)["history"] for block, value in records],
    "folded through": folded["through"] - start,
    "folded": [folded["count"]] + [as_float(folded[k + "_bits"]) for k in ("sum", "min", "max", "first", "last")],
    "restored finishes as the run": dur_avivez.Simulator.from_json(saved).run_to_json() == halfway.run_to_json(),
    "held at the end": [len(records) for _, records in core_of(halfway.to_json())["history"]],
}))
"""


def test_a_window_from_the_start_saves_the_fold_of_the_records_it_dropped_and_restores_from_it():
    # The watcher's `max` from the start: the visits at blocks 0, 50, ...,
    # 300 record blocks -1, 49, ..., 299 (counted from the start block), the
    # tick unmoved. At block 300 the first record and the last one stay, and
    # the first six records are folded: their sum, in order, is six times
    # the tick.
    code = "import sys\nsys.argv[1:] = [%r]\n" % str(FIXTURES / "windowed_watcher.json")
    out = run(code + FOLDED_CODE, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"),
                                   "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"), "VEDIDUZO_CACHE_ACTION": "Read"})
    tick = -198914
    assert out["history"] == [[-1, str(tick)], [299, str(tick)]]
    assert out["folded through"] == 249
    assert out["folded"] == [6, 6.0 * tick, tick, tick, tick, tick]
    assert out["restored finishes as the run"]
    assert out["held at the end"] == [2]
