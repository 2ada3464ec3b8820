"""A block stopped part-way by a call of a Python-defined object goes on from
that call: whichever call of the block stops it (each generator's next in
turn, a consumer's consume, an observable's observe before the block's
transactions or in its observation, a protocol's execute_tx), and whether it
raises, answers the wrong shape or has a SIGINT land in it, the run taken up
again (by the run methods, by iteration, by a copy or a deep copy made after
the stop, or by the state saved then and read back) equals the unbroken run
value for value, and every object is asked each of its calls once, the
stopped one once more.

The oracle is the unbroken run of the same objects and its calls. The
simulation (stopped_block_run.py) visits every block and observes every
second one; "a_due", asked first, keeps its own schedule and makes a
transfer at the run's 2nd, 5th and 8th blocks; "b_watch", asked after it,
reads ledger.total before each block's transactions. The counts below pick
the run's 5th block (an observation block where "a_due" is due): its 5th
next of each generator and consume, the ledger's 7th observe (the block
before, read before the transactions) and 8th (the block's observation),
b_watch's 3rd observe (in the block's observation, after the ledger's and
the agents' answers), and the ledger's 7th execute_tx (b_watch's transfer,
after a_due's)."""
import json
import pathlib
import random
import subprocess
import sys

import pytest

import dur_avivez as d

from provider_support import offline_env

HERE = pathlib.Path(__file__).resolve().parent


def run_stopped(stop):
    done = subprocess.run([sys.executable, str(HERE / "stopped_block_run.py"), json.dumps(stop)], capture_output=True,
                          text=True, env=offline_env(), timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)

# (object, method, call, whether the observation takes every observable's values)
STOPS = [
    ("a_due", "next", 5, True),
    ("b_watch", "next", 5, True),
    ("b_watch", "consume", 5, True),
    ("ledger", "observe", 7, True),
    ("ledger", "observe", 8, True),
    # Observed after the ledger and the agents' generator, which answered.
    ("b_watch", "observe", 3, True),
    # The observation asks the consumers again, then observes what they ask.
    ("b_watch", "consume", 8, False),
    ("ledger", "observe", 8, False),
]
CASES = [(*stop, way) for stop in STOPS for way in ("raise", "wrong", "sigint")]
# An exception raised in execute_tx fails its transaction alone; an interrupt stops the block.
CASES.append(("ledger", "execute_tx", 7, True, "sigint"))

# The marks a state saved at the stop holds.
MARKS = {"next": ["stopped_block"], "consume": ["stopped_block"], "execute_tx": ["interrupted_block"]}


def with_stopped_call_twice(calls, name, method, n):
    """The calls, the n-th of `method` of `name` made once more right after itself."""
    at = [i for i, c in enumerate(calls) if c[:2] == [name, method]][n - 1]
    return calls[:at + 1] + [calls[at]] + calls[at + 1:]


@pytest.mark.parametrize("name, method, call, collect_all, way", CASES,
                         ids=["%s.%s#%d-%s%s" % (c[0], c[1], c[2], c[4], "" if c[3] else "-required-only")
                              for c in CASES])
def test_a_block_stopped_by_a_call_goes_on_from_that_call_as_the_unbroken_run(name, method, call, collect_all, way):
    stop = {"object": name, "method": method, "call": call, "way": way, "collect_all": collect_all}
    result = run_stopped(stop)
    unbroken, resumed = result["unbroken"], result["resumed"]
    calls = unbroken["iteration"]["calls"]
    # The stop falls where the docstring says: the run's 5th block, where a_due is due.
    blocks = sorted({c[2] for c in calls if c[1] == "next"})
    fifth = blocks[4]
    stopped_at = [c for c in calls if c[:2] == [name, method]][call - 1]
    assert stopped_at[2] == (fifth - 1 if (method, call) == ("observe", 7) else fifth)
    assert [c[2] for c in calls if c[:2] == ["ledger", "execute_tx"]].count(fifth) == 2
    observed = len(unbroken["iteration"]["out"])
    assert observed == 5 and len({r[1]["ledger.total"] for r in unbroken["iteration"]["out"]}) == 5
    for road, got in resumed.items():
        expected = unbroken[road]
        assert got["stops"] == 1, road
        if road == "run_to_dict":
            # The outputs collected before the stop are dropped with the failed
            # call: the one taken up again holds the rest of the run.
            rest = {k: v[-len(got["out"][k]):] for k, v in expected["out"].items()}
            assert sorted(got["out"]) == sorted(expected["out"]) and got["out"] == rest, road
            assert len(got["out"]["ledger.total"]) >= observed - 2, road
        else:
            assert got["out"] == expected["out"], road
        assert got["ledger"] == expected["ledger"], road
        assert got["calls"] == with_stopped_call_twice(expected["calls"], name, method, call), road
        in_observation = (method == "observe" and stopped_at[2] == fifth) or (method, call) == ("consume", 8)
        marks = ["executed_block", "stopped_block"] if in_observation else MARKS.get(method, ["stopped_block"])
        assert got["marks"] == marks, road


def saved_at_stop(name, method, call):
    """A simulator stopped once by the call, and its saved state."""
    import stopped_block_run

    stop = {"object": name, "method": method, "call": call, "way": "raise"}
    sim = stopped_block_run.build(stop)
    with pytest.raises(Exception, match="stopped once"):
        for _ in sim:
            pass
    return json.loads(sim.to_json())


def generator_at(inner, ident):
    return next(i for i, g in enumerate(inner["generators"]) if json.dumps(g).find('"id": "%s"' % ident) >= 0)


# The answers a state saved at a stop keeps, changed: the message's start
# ({current} the current block, {generators} the generators held), or None
# where the state reads and goes on as the unbroken run.
STOPPED_MARKS = [
    ("as saved", ("b_watch", "next", 5), lambda m, inner: None, None),
    ("another block", ("b_watch", "next", 5), lambda m, inner: m.update(block=m["block"] + 1),
     "stopped_block.block {after} is not the current block {current}"),
    ("marked interrupted too", ("b_watch", "next", 5),
     lambda m, inner: inner.update(interrupted_block={"block": m["block"], "next_block": m["block"] + 1}),
     "stopped_block.block {current} is not the current block {current}, or the block is also marked interrupted"),
    ("a consumer past the generators", ("b_watch", "consume", 5),
     lambda m, inner: m.update(asked=len(inner["generators"])),
     "stopped_block.asked {generators} names no consumer among the {generators} generators"),
    ("a generator that is no consumer", ("b_watch", "consume", 5),
     lambda m, inner: m.update(asked=generator_at(inner, "a_due")), "stopped_block.asked {a_due} names no consumer"),
    ("every generator answered", ("b_watch", "next", 5),
     lambda m, inner: m.update(made=[0] * len(inner["generators"])),
     "stopped_block.made counts {generators} generators, where the block has {generators} to ask"),
    ("more requests counted than pending", ("b_watch", "next", 5),
     lambda m, inner: m.update(made=[n + 1 for n in m["made"]]), "stopped_block.made counts"),
    ("requests pending before the generators", ("b_watch", "next", 5), lambda m, inner: m.update(stage="sources"),
     "mem_pool.tx holds 1 requests, where a block stopped before its generators has none"),
    # More sources answered than the block asks: those left would go unasked.
    ("more sources answered than asked", ("ledger", "observe", 7), lambda m, inner: m.update(asked=9),
     "stopped_block.asked 9 counts more observe calls answered than the 1 the block makes"),
    ("more observables answered than observed", ("ledger", "observe", 8), lambda m, inner: m.update(asked=9),
     "stopped_block.asked 9 counts more observe calls answered than the 3 the block makes"),
    # Counts whose sum passes 2^64 - 1 and, wrapped, would be the pending one's.
    ("counts that wrap to the pending requests", ("b_watch", "next", 5),
     lambda m, inner: m.update(made=[2 ** 64 - 1, len(inner["mem_pool"]["tx"]) + 1]),
     "stopped_block.made counts more than 18446744073709551615 requests, where mem_pool.tx holds 1"),
    ("generators in an observation", ("ledger", "observe", 8), lambda m, inner: m.update(stage="generators"),
     "stopped_block.stage is generators, but the block is marked executed: its generators have all answered"),
    # The fields kept are the parameters': a value observed before the stop
    # under a field they do not hold would be dropped, and b_watch, asked
    # after a_due's failing next, would move another amount.
    ("an observed field of a protocol the parameters lack", ("a_due", "next", 5),
     lambda m, inner: kept_field(m, "observed", protocol="savings"),
     "stopped_block.observed holds savings.total, which the parameters do not hold: No field parser registered "
     "for protocol savings"),
    ("an observed field past the protocol's metrics", ("a_due", "next", 5),
     lambda m, inner: kept_field(m, "observed", index=2),
     "stopped_block.observed holds ledger.ConfigField {{ index: 2, options: [] }}, which the parameters do not hold: "
     "Parser swapped during runtime: expected ConfigField"),
    ("a required field of a protocol the parameters lack", ("a_due", "next", 5),
     lambda m, inner: kept_field(m, "required", protocol="savings"),
     "stopped_block.required holds savings.total, which the parameters do not hold"),
    ("an observed field of an agent the parameters lack", ("a_due", "next", 5),
     lambda m, inner: m["observed"].append([of_agent(inner, "carol"), "5"]),
     "stopped_block.observed holds carol.all.total_fees, which the parameters do not hold: Unknown agent carol"),
]


def of_agent(inner, agent):
    """An agent's field the sums write (alice's total fees), given to
    another agent."""
    field = json.loads(json.dumps(inner["aggregations"][0][0]))
    assert field["AgentProtocolField"]["agent"] == "alice"
    field["AgentProtocolField"]["agent"] = agent
    return field


def kept_field(mark, member, protocol=None, index=None):
    """The first field kept in `member` of the stopped block, moved to
    another protocol or metric position."""
    entry = mark[member][0]
    field = (entry[0] if member == "observed" else entry)["ProtocolField"]
    if protocol is not None:
        field["protocol"] = protocol
    if index is not None:
        field["field"]["ConfigField"]["index"] = index


@pytest.mark.parametrize("case, stop, change, message", STOPPED_MARKS, ids=[c[0] for c in STOPPED_MARKS])
def test_a_saved_stopped_block_that_contradicts_the_state_is_refused(case, stop, change, message):
    import stopped_block_run

    state = saved_at_stop(*stop)
    inner = state["inner"]
    current = inner["current_block"]
    assert inner["stopped_block"]["block"] == current
    fill = {"current": current, "after": current + 1, "generators": len(inner["generators"]),
            "a_due": generator_at(inner, "a_due")}
    change(inner["stopped_block"], inner)
    if message is None:
        restored = d.Simulator.from_json(json.dumps(state))
        unbroken = stopped_block_run.build(None)
        expected = [stopped_block_run.record(o) for o in unbroken]
        got = [stopped_block_run.record(o) for o in restored]
        assert got == expected[len(expected) - len(got):] and len(got) >= 3
        return
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(json.dumps(state))
    assert type(info.value).__name__ == "JsonError"
    assert str(info.value).startswith("Error json: " + message.format(**fill)), str(info.value)


def test_a_fault_inside_a_saved_stopped_block_is_placed_under_its_name():
    state = saved_at_stop("b_watch", "next", 5)
    state["inner"]["stopped_block"]["required"] = [5]
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(json.dumps(state))
    assert type(info.value).__name__ == "JsonError"
    assert str(info.value).endswith("(in inner.stopped_block.required[0])"), str(info.value)


# States saved at a stop in each stage (a generator's next, a consumer's
# consume, an observe before the transactions and in the observation), their
# stopped_block edited at random as a user editing it by hand would
# (saved_state_mutator.py), a fixed number of seeded edits a state.
EDITED_STOPS = [("b_watch", "next", 5), ("b_watch", "consume", 5), ("ledger", "observe", 7), ("ledger", "observe", 8)]
EDITS = 12


@pytest.mark.parametrize("stop", EDITED_STOPS, ids=["%s.%s#%d" % s for s in EDITED_STOPS])
def test_an_edited_stopped_block_is_refused_or_runs_to_its_end_and_saves_a_state_that_loads(stop):
    import saved_state_mutator as mutator
    import stopped_block_run

    saved = json.dumps(saved_at_stop(*stop))
    rng = random.Random(sum(map(ord, repr(stop))))
    refused = ran = 0
    for _ in range(EDITS):
        state = json.loads(saved)
        container, key, path = rng.choice(list(mutator.places(state["inner"], "stopped_block", ["stopped_block"])))
        container[key] = mutator.mutate(rng, container[key])
        try:
            sim = d.Simulator.from_json(json.dumps(state))
        except Exception as e:
            assert mutator.module_error(e), (path, repr(e))
            refused += 1
            continue
        got = [stopped_block_run.record(o) for o in sim]
        assert len(got) >= 2, path
        d.Simulator.from_json(sim.to_json())
        ran += 1
    assert refused + ran == EDITS
