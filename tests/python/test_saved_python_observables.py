"""A restore asks no Python-defined observable again: `Simulator.from_json`
and `copy.deepcopy` make the registry of metric names, the observable
mapping and the sums again from what the observable registered and
described at the build, which its saved form keeps, calling neither its
`register` nor its `describe`. An observable that registers once (its flag
saved True), one that counts its calls and one that raises once built all
restore at every point of the run and run on as the unbroken run does;
`obs.total` is checked against the sum of what the block number gives.
A state saved by an earlier module, without those answers, still loads and
runs on. The simulation is observing_once.py's."""
import copy
import json
import pathlib

import pytest

import dur_avivez as d
import observing_once as o

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "simulator"
KINDS = [o.Observer, o.RegistersOnce, o.Refusing, o.ObservingGenerator]
# Observations before saving: none, the first, mid-run, all of them.
STEPS = len(o.observed(o.build()))
POINTS = sorted({0, 1, STEPS // 2, STEPS})


@pytest.fixture(scope="module")
def unbroken():
    return o.observed(o.build())


def test_the_unbroken_run_sums_what_each_agent_is_given(unbroken):
    assert len(unbroken) == o.BLOCKS // o.INTERVAL + 1
    for block, values in unbroken:
        assert values["obs.seen"] == str(block)
        assert values["obs.total"] == str(sum(o.given(block).values()))
        assert values["alice.obs.given"] == str(o.given(block)["alice"])


def stepped(kind, k):
    """The simulator after k observations, those, and its protocol, set to
    refuse being asked again where it can."""
    sim = o.build(kind)
    first = o.observed(next(sim) for _ in range(k))
    protocol = o.observer(sim)
    protocol.refusing = True
    return sim, first, protocol


@pytest.mark.parametrize("k", POINTS)
@pytest.mark.parametrize("kind", KINDS, ids=[k.__name__ for k in KINDS])
def test_a_restore_calls_neither_register_nor_describe_and_runs_on_as_the_unbroken_run(unbroken, kind, k):
    sim, first, protocol = stepped(kind, k)
    # Asked once and twice at the build (the mapping and the sums).
    assert protocol.calls == {"register": 1, "describe": 2}
    saved = sim.to_json()
    restored = d.Simulator.from_json(saved)
    copied = copy.deepcopy(sim)
    again = o.observer(restored)
    assert again is not protocol and again.calls == protocol.calls == {"register": 1, "describe": 2}
    assert getattr(again, "registered", True) is True
    # What the restore made again is what the build made.
    resaved = json.loads(restored.to_json())["inner"]
    state = json.loads(saved)["inner"]
    for member in ("observable_mapping", "aggregations"):
        assert resaved[member] == state[member]
    assert resaved["shared_state"]["parameters"] == state["shared_state"]["parameters"]
    assert first + o.observed(restored) == unbroken
    assert first + o.observed(copied) == unbroken
    assert again.calls == protocol.calls == {"register": 1, "describe": 2}


def test_restoring_a_restored_state_calls_nothing_either(unbroken):
    sim, first, _ = stepped(o.Refusing, 1)
    once = d.Simulator.from_json(sim.to_json())
    first += o.observed([next(once)])
    twice = d.Simulator.from_json(copy.deepcopy(once).to_json())
    assert first + o.observed(twice) == unbroken
    assert o.observer(twice).calls == {"register": 1, "describe": 2}


@pytest.mark.parametrize("k", POINTS)
def test_a_describe_answering_otherwise_the_second_time_restores_as_the_build_used_each_answer(k):
    unbroken = o.observed(o.build(o.DescribesAnew))
    # The mapping from the first answer: obs_pool has no observer; the sums
    # from the second: obs.total is the sum of what the agents are given.
    for block, values in unbroken:
        assert values["obs.total"] == str(sum(o.given(block).values()))
    sim, first, protocol = stepped(o.DescribesAnew, k)
    state = json.loads(sim.to_json())["inner"]
    assert "obs" in state["observable_mapping"] and "obs_pool" not in state["observable_mapping"]
    binding = state["shared_state"]["protocols"]["obs"]["ProtocolBinding"]
    assert binding["described"] == {"protocol_ids": ["obs"], "aggregation_targets": [], "aggregation_outputs": []}
    assert binding["described_for_sums"]["protocol_ids"] == ["obs", "obs_pool"]
    for restored in (d.Simulator.from_json(sim.to_json()), copy.deepcopy(sim)):
        resaved = json.loads(restored.to_json())["inner"]
        for member in ("observable_mapping", "aggregations"):
            assert resaved[member] == state[member]
        assert first + o.observed(restored) == unbroken
    assert protocol.calls == {"register": 1, "describe": 2}


def test_the_saved_form_keeps_what_the_observable_registered_and_described():
    sim, _, _ = stepped(o.RegistersOnce, 1)
    stored = json.loads(sim.to_json())["inner"]["shared_state"]["protocols"]["obs"]["ProtocolBinding"]
    assert stored["registered"] == [
        {"add_yaml_protocol": {"config": o.METRICS, "name": "obs", "params": []}},
        {"add_uniswap_v3_protocol": {"name": "obs_pool", "token0": "WETH", "token1": "USDC"}},
        {"add_common": {"tokens": ["WETH"]}},
        # The value past the configuration's one component is read by nothing, and not kept.
        {"add_json_protocol": {"config": o.TOKENS, "name": "obs_tokens", "params": [["USDC", "WETH"]]}}]
    assert stored["described"] == {"protocol_ids": ["obs"], "aggregation_targets": ["obs.total"],
                                   "aggregation_outputs": ["*.obs.given -> obs.total"]}
    # The second answer, alike, is not kept again.
    assert "described_for_sums" not in stored


# What the saved answers say, edited: made again as the answers now say, or
# refused at the member the answers make.
def set_described(key, value):
    def change(binding):
        binding["described"][key] = value
    return change


def set_registered(value):
    def change(binding):
        binding["registered"] = value
    return change


def only_described_for_sums(binding):
    binding["described_for_sums"] = binding.pop("described")
    del binding["registered"]


EDITED_ANSWERS = [
    ("a described protocol that the simulation lacks", set_described("protocol_ids", ["elsewhere"]),
     "Error json: observable_mapping: the observable of protocol obs: protocol_ids names elsewhere, which is no "
     "protocol of the simulation; it has obs, all, variables, common, obs_pool, obs_tokens"),
    ("a configuration that does not read",
     set_registered([{"add_yaml_protocol": {"config": "name: [", "name": "obs", "params": []}}]),
     "Error json: parameters.internal.registry: the observable of protocol obs: registered[0]: Error yaml: "),
    ("a pool registered twice",
     set_registered([{"add_uniswap_v3_protocol": {"name": "obs_pool", "token0": "WETH", "token1": "USDC"}}] * 2),
     "Error json: parameters.internal.registry: the observable of protocol obs: registered[1]: Error using "
     "parameter: Protocol already exists obs_pool"),
    ("a sum that does not read", set_described("aggregation_outputs", ["nonsense"]),
     "Error json: observable_mapping: the observable of protocol obs: described: nonsense is not a valid "
     "aggregation field mapping"),
    ("a target the registry lacks", set_described("aggregation_targets", ["obs.nothing"]),
     "Error json: observable_mapping: the observable of protocol obs: described: Invalid field nothing"),
    ("a described protocol no longer registered", set_registered([]),
     "Error json: observable_mapping: the observable of protocol obs: described: Unknown protocol obs"),
    ("an answer kept without the other", lambda binding: binding.pop("described"),
     "Error json: shared_state: the observable of protocol obs: registered is given without described"),
    ("an answer for the sums kept without the first",
     only_described_for_sums,
     "Error json: shared_state: the observable of protocol obs: described_for_sums is given without described"),
    ("a second answer naming a sum the registry lacks",
     lambda binding: binding.update(described_for_sums=dict(binding["described"],
                                                            aggregation_targets=["obs.missing"])),
     "Error json: aggregations: the observable of protocol obs: described_for_sums: Invalid field missing"),
]


@pytest.mark.parametrize("case, change, message", EDITED_ANSWERS, ids=[c[0] for c in EDITED_ANSWERS])
def test_saved_answers_that_make_no_simulation_are_refused_at_the_member_they_make(case, change, message):
    sim, _, protocol = stepped(o.Refusing, 1)
    state = json.loads(sim.to_json())
    change(state["inner"]["shared_state"]["protocols"]["obs"]["ProtocolBinding"])
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(json.dumps(state))
    assert type(info.value).__name__ == "JsonError"
    assert str(info.value).startswith(message), str(info.value)
    assert protocol.calls == {"register": 1, "describe": 2}


def test_a_state_saved_without_the_answers_by_an_earlier_module_loads_and_runs_on(unbroken):
    text = (FIXTURES / "saved_state_registered_once.json").read_text()
    binding = json.loads(text)["inner"]["shared_state"]["protocols"]["obs"]["ProtocolBinding"]
    assert list(binding) == ["inner", "id", "is_observable"]
    restored = d.Simulator.from_json(text)
    protocol = restored.get_py_protocol("obs")
    assert protocol.registered is True and protocol.calls == {"register": 1, "describe": 2}
    assert unbroken[:2] + o.observed(copy.deepcopy(restored)) == unbroken
    # Its registry, mapping and sums are the saved ones, and so is what it
    # saves again, which loads as well.
    resaved = restored.to_json()
    assert json.loads(resaved)["inner"] == json.loads(text)["inner"]
    assert unbroken[:2] + o.observed(d.Simulator.from_json(resaved)) == unbroken
    assert unbroken[:2] + o.observed(restored) == unbroken
    assert protocol.calls == {"register": 1, "describe": 2}


def earlier_form(sim):
    """The state as a module that kept no answers saved it."""
    state = json.loads(sim.to_json())
    inner = state["inner"]
    for binding in list(inner["shared_state"]["protocols"].values()) + inner["generators"]:
        for form in binding.values():
            if isinstance(form, dict):
                form.pop("registered", None)
                form.pop("described", None)
    return state


# A state without the answers keeps its mapping as saved: each source must
# be an observable (the box holds the observing generator and observes
# nothing), or the run would fail at its first observation.
EDITED_MAPPINGS = [
    ({"obs": [{"Protocol": "box"}]},
     "Error json: observable_mapping: observable source of obs names protocol box, which is not an observable"),
    ({"obs": [{"Generator": 0}], "box": [{"Protocol": "box"}]},
     "Error json: observable_mapping: observable source of box names protocol box, which is not an observable"),
]


@pytest.mark.parametrize("k", POINTS)
def test_a_state_without_the_answers_runs_on_and_its_mapping_names_only_observables(unbroken, k):
    sim, first, _ = stepped(o.ObservingGenerator, k)
    state = earlier_form(sim)
    assert first + o.observed(d.Simulator.from_json(json.dumps(state))) == unbroken
    for edited, message in EDITED_MAPPINGS:
        state["inner"]["observable_mapping"].update(edited)
        with pytest.raises(Exception) as info:
            d.Simulator.from_json(json.dumps(state))
        assert str(info.value).startswith(message), str(info.value)
        state = earlier_form(sim)


# What the saved flags say the object is, against what it is: an object
# that kept the answers of an observable is one, and an object lacks no
# method its kind and flags need, as the build checks them; the methods are
# looked up without calling any code of the object's class.
def not_observable(binding):
    binding["is_observable"] = False


def edited_binding(change):
    def edit(sim, _monkeypatch):
        state = json.loads(sim.to_json())
        change(state["inner"]["shared_state"]["protocols"]["obs"]["ProtocolBinding"])
        return json.dumps(state)
    return edit


def class_edited(cls, name, value=None):
    """The class without `name`, or with `value` for it, once saved."""
    def edit(sim, monkeypatch):
        text = sim.to_json()
        if value is None:
            monkeypatch.delattr(cls, name)
        else:
            monkeypatch.setattr(cls, name, value)
        return text
    return edit


OBJECT = "Error json: inner, an object of class observing_once."
EDITED_OBJECTS = [
    ("is_observable false beside the answers", o.Observer, edited_binding(not_observable),
     "Error json: is_observable is false, but registered is given: only an observable keeps what it registered "
     "and described"),
    ("an observable without observe", o.Observer, class_edited(o.Observer, "observe"),
     OBJECT + "Observer, has no attribute observe, which an observable offers"),
    ("a protocol without build_tx_payload", o.Observer, class_edited(o.Observer, "build_tx_payload"),
     OBJECT + "Observer, has no attribute build_tx_payload, which a protocol offers"),
    ("a protocol whose execute_tx is a number", o.Observer, class_edited(o.Observer, "execute_tx", 5),
     OBJECT + "Observer, has execute_tx, which is not callable: a protocol calls it"),
    ("a generator without next", o.ObservingGenerator, class_edited(o.ObservingGenerator, "next"),
     OBJECT + "ObservingGenerator, has no attribute next, which a generator offers"),
    ("an observable whose describe is a string", o.ObservingGenerator,
     class_edited(o.ObservingGenerator, "describe", "describe"),
     OBJECT + "ObservingGenerator, has describe, which is not callable: an observable calls it"),
]


@pytest.mark.parametrize("case, kind, edit, message", EDITED_OBJECTS, ids=[c[0] for c in EDITED_OBJECTS])
def test_a_saved_object_its_build_would_not_have_made_is_refused_naming_it(monkeypatch, case, kind, edit, message):
    sim, _, protocol = stepped(kind, 2)
    text = edit(sim, monkeypatch)
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(text)
    assert type(info.value).__name__ == "JsonError"
    assert str(info.value).startswith(message), str(info.value)
    assert protocol.calls == {"register": 1, "describe": 2}


def test_methods_only_the_object_s_code_could_answer_are_not_asked_and_run_as_the_unbroken_run(unbroken,
                                                                                            monkeypatch):
    """`observe` answered by a __getattr__ and `describe` by a property
    are looked up at the restore without calling either (what the build
    found is taken on trust); the run then calls observe, and never
    describe."""
    sim, first, protocol = stepped(o.Observer, 2)
    text = sim.to_json()
    observe, describe = o.Observer.observe, o.Observer.describe
    asked = []

    def answering(self, name):
        asked.append(name)
        if name == "observe":
            return observe.__get__(self)
        raise AttributeError(name)

    def describing(self):
        asked.append("describe")
        return describe.__get__(self)

    monkeypatch.delattr(o.Observer, "observe")
    monkeypatch.setattr(o.Observer, "__getattr__", answering, raising=False)
    monkeypatch.setattr(o.Observer, "describe", property(describing))
    restored = d.Simulator.from_json(text)
    # Unpickling looks for __setstate__; nothing asks for a method.
    assert [name for name in asked if name != "__setstate__"] == []
    assert first + o.observed(restored) == unbroken
    assert "observe" in asked and "describe" not in asked
    assert protocol.calls == {"register": 1, "describe": 2}


# Classes whose reads of their names run code of their own, put in the
# place of the saved object's class before the restore. Neither the methods
# a restore looks for nor the names its refusal quotes are asked of that
# code: `asked` records every name the metaclass is asked and every
# comparison of the key that equals its text only by its own __eq__; what
# unpickling itself reads is left aside by keeping only those names.
asked = []
METHODS = {"id", "build_tx_payload", "execute_tx", "register", "describe", "observe", "__eq__", "__module__",
           "__qualname__", "__name__"}


class Asking(type):
    """Answers every read of its classes' names, and those they lack."""

    def __getattribute__(cls, name):
        asked.append(name)
        return type.__getattribute__(cls, name)

    def __getattr__(cls, name):
        asked.append(name)
        raise AttributeError(name)


class Text(str):
    """A name that equals a text only by its own __eq__."""

    def __eq__(self, other):
        asked.append("__eq__")
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def shaped(metaclass=type, lacking=None, members=()):
    """A class in Observer's place, named as it, made by `metaclass` with
    `members` (pairs, so that a key keeps its own type)."""
    def make(monkeypatch):
        original = o.Observer
        if lacking is not None:
            monkeypatch.delattr(original, lacking)
        namespace = {"__module__": "observing_once", "__qualname__": "Observer"}
        namespace.update(members)
        monkeypatch.setattr(o, "Observer", metaclass("Observer", (original,), namespace))
    return make


SHAPED_CLASSES = [
    ("a metaclass answering every read of the class", shaped(Asking), None),
    ("a metaclass answering a method the class lacks", shaped(Asking, lacking="observe"),
     OBJECT + "Observer, has no attribute observe, which an observable offers"),
    ("a member slot by a method's name, left empty", shaped(members=[("__slots__", ("observe",))]),
     OBJECT + "Observer, has no attribute observe, which an observable offers"),
    ("a method kept under a key that is text by its own __eq__",
     shaped(members=[(Text("observe"), o.Observer.observe)]), None),
]


@pytest.mark.parametrize("case, shape, message", SHAPED_CLASSES, ids=[c[0] for c in SHAPED_CLASSES])
def test_a_restore_asks_no_code_of_the_object_s_class_for_its_methods(unbroken, monkeypatch, case, shape, message):
    sim, first, _ = stepped(o.Observer, 2)
    text = sim.to_json()
    shape(monkeypatch)
    asked.clear()
    if message is None:
        restored = d.Simulator.from_json(text)
    else:
        with pytest.raises(Exception) as info:
            d.Simulator.from_json(text)
        assert type(info.value).__name__ == "JsonError"
        assert str(info.value).startswith(message), str(info.value)
    assert METHODS.isdisjoint(asked), asked
    if message is None:
        assert type(o.observer(restored)) is o.Observer
        assert first + o.observed(restored) == unbroken
