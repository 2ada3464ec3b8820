"""A simulator's Python-defined objects that share one another (a generator
holding the protocol it bumps, one object in two bindings) stay shared
across `to_json`/`from_json`: the saved state pickles them together as one
list, `python_objects`, and refers to each by its place in it. States saved
with each object pickled on its own still load. `copy.copy` and
`copy.deepcopy` both copy the engine state and share the Python objects."""
import copy
import json
import pathlib
import threading
import time

import dill
import pytest

import dur_avivez as d
from counter_ticker import COUNTS, Counter, Ticker, build, counts

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "simulator"


def stepped(k):
    """The counting simulator after k observations, and what they read."""
    sim = build()
    return sim, counts(next(sim) for _ in range(k))


def test_the_unbroken_run_counts_one_a_block():
    # 301 blocks observed every 50: the ticker has run 1 + 50k times at the
    # k-th observation, after that block's own tick.
    assert COUNTS == [1, 51, 101, 151, 201, 251, 301]
    assert counts(build()) == COUNTS


@pytest.mark.parametrize("k", [0, 1, 3, 6, 7])
def test_a_restored_generator_bumps_the_counter_its_restored_protocol_publishes(k):
    sim, before = stepped(k)
    restored = d.Simulator.from_json(sim.to_json())
    assert before + counts(restored) == COUNTS
    counter = restored.get_py_protocol("ctr")
    assert counter.n == COUNTS[-1] and counter is not sim.get_py_protocol("ctr")


def test_sharing_survives_restoring_twice():
    sim, before = stepped(2)
    once = d.Simulator.from_json(sim.to_json())
    before += counts([next(once), next(once)])
    twice = d.Simulator.from_json(once.to_json())
    assert before + counts(twice) == COUNTS


def test_the_saved_state_pickles_the_objects_together_and_refers_to_each_by_place():
    sim, _ = stepped(3)
    state = json.loads(sim.to_json())
    assert list(state) == ["inner", "python_objects"]
    inner = state["inner"]
    [generator] = [g["TxGeneratorBinding"] for g in inner["generators"] if "TxGeneratorBinding" in g]
    protocol = inner["shared_state"]["protocols"]["ctr"]["ProtocolBinding"]
    # Generators come first, then pending payloads (none), then protocols.
    assert (generator["inner"], protocol["inner"]) == (0, 1)
    assert generator["id"] == "ticker" and protocol["id"] == "ctr"
    ticker, counter = dill.loads(bytes(state["python_objects"]))
    assert type(ticker) is Ticker and type(counter) is Counter
    assert ticker.counter is counter and counter.n == 101


def test_a_state_saved_with_each_object_pickled_alone_loads_and_runs():
    text = (FIXTURES / "saved_state_objects_pickled_apart.json").read_text()
    state = json.loads(text)
    assert list(state) == ["inner"]
    [generator] = [g["TxGeneratorBinding"] for g in state["inner"]["generators"] if "TxGeneratorBinding" in g]
    assert isinstance(generator["inner"], list)
    restored = d.Simulator.from_json(text)
    assert restored.list_protocols() == ["ctr"] and restored.get_py_protocol("ctr").n == 101
    # Nothing in that form says that the generator's counter was the
    # protocol: restored, the two stay apart, as the state was saved.
    resaved = json.loads(restored.to_json())
    ticker, counter = dill.loads(bytes(resaved["python_objects"]))
    assert ticker.counter is not counter
    assert counts(restored) == [101, 101, 101, 101]


def with_python_objects(change):
    """The saved state of the counting simulator after one observation, with
    `change` made to its JSON value."""
    sim, _ = stepped(1)
    state = json.loads(sim.to_json())
    change(state)
    return json.dumps(state)


def generator_of(state):
    [generator] = [g["TxGeneratorBinding"] for g in state["inner"]["generators"] if "TxGeneratorBinding" in g]
    return generator


def set_item(key, value):
    def change(state):
        state[key] = value
    return change


def set_generator_place(place):
    def change(state):
        generator_of(state)["inner"] = place
    return change


REFUSED = [
    ("place without python_objects", lambda s: s.pop("python_objects"),
     "Python object 0 is referred to, which is missing (the saved state has no `python_objects`) at line 1 column "),
    ("place past the list", set_generator_place(2),
     "Python object 2 is referred to, which is missing (the saved state's `python_objects` holds 2) at line 1 column "),
    ("negative place", set_generator_place(-1), "invalid value: integer `-1`, expected u64 at line 1 column "),
    ("pickle of no list", set_item("python_objects", list(dill.dumps({"ctr": 1}))),
     "TypeError: the pickle of the Python objects holds a dict, not a list at line 1 column "),
    ("pickle that is a text", set_item("python_objects", "x"),
     'invalid type: string "x", expected a sequence at line 1 column '),
]


@pytest.mark.parametrize("case, change, message", REFUSED, ids=[c[0] for c in REFUSED])
def test_a_saved_state_whose_python_objects_cannot_be_placed_is_refused(case, change, message):
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(with_python_objects(change))
    assert type(info.value).__name__ == "JsonError"
    assert str(info.value).startswith("Error json: " + message), str(info.value)


@pytest.mark.parametrize("empty_copy", ["last", "first"])
def test_python_objects_given_twice_are_a_duplicate_field_whichever_copy_unpickles(empty_copy):
    text = stepped(1)[0].to_json()
    assert text.startswith("{") and text.endswith("}")
    text = text[:-1] + ',"python_objects":[]}' if empty_copy == "last" else '{"python_objects":[],' + text[1:]
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(text)
    assert type(info.value).__name__ == "JsonError"
    assert str(info.value).startswith("Error json: duplicate field `python_objects` at line 1 column "), str(info.value)


def test_python_objects_are_read_before_inner_wherever_they_stand():
    sim, before = stepped(3)
    state = json.loads(sim.to_json())
    first = json.dumps({"python_objects": state["python_objects"], "inner": state["inner"]})
    as_array = json.dumps([state["inner"], state["python_objects"]])
    for text in (first, as_array):
        assert before + counts(d.Simulator.from_json(text)) == COUNTS


@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_a_copy_runs_on_from_where_its_source_stood_sharing_its_python_objects(how):
    sim, before = stepped(3)
    copied = how(sim)
    assert type(copied) is d.Simulator and copied is not sim
    assert copied.get_py_protocol("ctr") is sim.get_py_protocol("ctr")
    # The copy's engine state is its own: it observes from block 151 on, as
    # its source would have; the counter it bumps is the source's too.
    observed = list(copied)
    assert [o.block for o in observed] == [o.block for o in build()][3:]
    assert before + counts(observed) == COUNTS
    assert counts(sim) == [351, 401, 451, 501]


class SlowCounter(Counter):
    """Pickles slowly, letting another thread run meanwhile."""

    def __getstate__(self):
        time.sleep(0.2)
        return self.__dict__


def test_a_simulator_and_its_copy_save_at_once_on_two_threads():
    # The copy shares the counter: each thread pickles it while the other
    # is pickling it too, which is no pickle met again within itself.
    sim = build(SlowCounter)
    next(sim)
    copied = copy.deepcopy(sim)
    outcomes = {}

    def save(name, s):
        try:
            outcomes[name] = dill.loads(bytes(json.loads(s.to_json())["python_objects"]))[1].n
        except BaseException as e:
            outcomes[name] = f"{type(e).__name__}: {e}"[:200]
    threads = [threading.Thread(target=save, args=(name, s)) for name, s in (("source", sim), ("copy", copied))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcomes == {"source": 1, "copy": 1}


# A syntax fault of a saved state is reported at its member, with its line
# and column, whether or not the state holds Python objects: the text
# breaks off before `python_objects`, so the objects the state refers to
# cannot be the cause. The oracle is the second road: the same fault made in
# a state without Python objects (the same document without the factory),
# whose message differs only in the column, shifted by where the fault stands
# in each text.
def without_python_objects():
    from counter_ticker import DOCUMENT
    sim = d.SimulatorBuilder.from_yaml(DOCUMENT.replace("counting: {}", "{}")).build()
    next(sim)
    return sim.to_json()


def cut_after(key):
    """The text cut just after `"key":`."""
    def change(text):
        at = text.index('"%s":' % key) + len(key) + 3
        return text[:at], at
    return change


def value_of(key, written):
    """The value of `key` written as `written` (a number's own digits)."""
    def change(text):
        at = text.index('"%s":' % key) + len(key) + 3
        end = at
        while text[end] not in ",}]":
            end += 1
        return text[:at] + written + text[end:], at
    return change


FAULTS = [
    ("cut after current_block", cut_after("current_block")),
    ("current_block closed by a bracket", value_of("current_block", "]")),
    ("current_block NaN", value_of("current_block", "NaN")),
    ("current_block 1e999", value_of("current_block", "1e999")),
    ("stop_block of 400 digits", value_of("stop_block", "1e" + "9" * 400)),
    ("observe_all_interval -NaN", value_of("observe_all_interval", "-NaN")),
]


def column(message):
    import re
    [c] = re.findall(r" at line 1 column (\d+)", message)
    return int(c)


@pytest.mark.parametrize("case, fault", FAULTS, ids=[c[0] for c in FAULTS])
def test_a_syntax_fault_is_named_at_its_member_as_in_a_state_without_python_objects(case, fault):
    texts = {"with": with_python_objects(lambda s: None), "without": without_python_objects()}
    said, at = {}, {}
    for name, text in texts.items():
        broken, at[name] = fault(text)
        with pytest.raises(Exception) as info:
            d.Simulator.from_json(broken)
        assert type(info.value).__name__ == "JsonError"
        said[name] = str(info.value)
    assert "Python object" not in said["with"]
    assert " (in inner." in said["with"]
    shift = at["with"] - at["without"]
    expected = said["without"].replace("column %d" % column(said["without"]),
                                       "column %d" % (column(said["without"]) + shift))
    assert said["with"] == expected


def test_a_text_cut_inside_the_python_objects_is_named_there():
    text = stepped(1)[0].to_json()
    # Cut after the list's first number and its comma: the text ends where
    # the second element should stand, its last byte's column the length.
    cut = text[:text.index('"python_objects":[') + len('"python_objects":[')]
    cut += text[len(cut):].split(",", 1)[0] + ","
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(cut)
    assert str(info.value) == ("Error json: EOF while parsing a value at line 1 column %d (in python_objects[1])"
                               % len(cut))
