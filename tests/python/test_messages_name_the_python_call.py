"""A failure of a Python-defined object's code or answer names the call,
the object and, where it is the object's own answer or exception, its class;
what a message quotes from outside is what gets cut, never that naming:

- an exception text past the last bound (32 KiB) is cut in its middle at
  every place a Python failure is named, the naming whole (and the same as
  for a short text);
- the names a message quotes (an object's id, a metric's, the protocols an
  observable mapping lists) go through the one cutter, as every quoted text;
- describe's answer that is no ObservableDescription names the method, the
  object and its class;
- a dict payload whose `name` is no text or whose `args` is no map names the
  request and the member, on both roads (a generator's request at the run,
  an agent's action at the build)."""
import re
import textwrap

import pytest

import dur_avivez as d
from test_python_protocols import METRICS_CONFIG, Factory, Gen, Pool, build, poking_document

M = __name__
BOUND = 32768
PAST_THE_BOUND = "x" * 40_000
CUT = re.compile("(.)\u2026 \\(cut short: [0-9]+ (bytes|lines) left out\\)[ \n]\u2026?(.)?")


def raising(text):
    def method(self, *args):
        raise ValueError(text)
    return method


class Raises:
    """Raises ValueError(text) wherever it is read: as an attribute of a
    request, as an index, a length or a text."""

    def __init__(self, text):
        self.text = text

    def __getattr__(self, name):
        raise ValueError(self.text)

    def __index__(self):
        raise ValueError(self.text)

    def __len__(self):
        raise ValueError(self.text)

    def __getitem__(self, i):
        raise ValueError(self.text)

    def __str__(self):
        raise ValueError(self.text)


class ObservingGen(Gen):
    """A generator that is an observable of its own metrics."""

    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS_CONFIG, "gen", [])

    def describe(self, sealed):
        return d.ObservableDescription(["gen"], [], [])

    def observe(self, selection, clock, state):
        return {}


def pool_with(**methods):
    return type("Pool_" + "_".join(methods), (Pool,), methods)


def gen_with(base=Gen, **methods):
    return type(base.__name__ + "_" + "_".join(methods), (base,), methods)


def observing_a_value(text):
    def observe(self, selection, clock, state):
        return {d.MetricName(state.get_parameters(), "pool.moved"): Raises(text)}
    return observe


def pickled_with(text):
    def reduce(self):
        raise ValueError(text)
    return reduce


RUN = "Error when running simulator: "
GATHERED = RUN + "Generic errors: ["
ACTION = "\nin build_tx_payload of protocol pool, for agent alice, event tick, action poke\n"
POKING = poking_document("{n: 1}")

# Each place: what the factory builds (from the exception's text), the
# document, what is called, the class raised and the naming the message
# holds whole, written out by hand.
PLACES = {
    "next": (lambda t: ([Pool()], [gen_with(next=raising(t))()]), None, "run", "SimulatorRunError",
             " (raised by next of the generator gen, of class %s.Gen_next)\nTraceback" % M),
    "consume": (lambda t: ([Pool()], [gen_with(consume=raising(t))()]), None, "run", "SimulatorRunError",
                " (raised by consume of the generator gen, of class %s.Gen_consume)\nTraceback" % M),
    "initialize": (lambda t: ([Pool()], [gen_with(initialize=raising(t))()]), None, "build", "StackBindingError",
                   " (raised by initialize of the generator gen, of class %s.Gen_initialize)\nTraceback" % M),
    "a protocol's register": (lambda t: ([pool_with(register=raising(t))()], [Gen()]), None, "build",
                              "StackBindingError",
                              " (raised by register of the protocol pool, of class %s.Pool_register)\n" % M),
    "a protocol's describe": (lambda t: ([pool_with(describe=raising(t))()], [Gen()]), None, "build",
                              "StackBindingError",
                              " (raised by describe of the protocol pool, of class %s.Pool_describe)\n" % M),
    "a protocol's observe": (lambda t: ([pool_with(observe=raising(t))()], [Gen()]), None, "run",
                             "SimulatorRunError",
                             " (raised by observe of the protocol pool, of class %s.Pool_observe)\n" % M),
    "a generator's register": (lambda t: ([Pool()], [gen_with(ObservingGen, register=raising(t))()]), None, "build",
                               "StackBindingError",
                               " (raised by register of the generator gen, of class %s.ObservingGen_register)\n" % M),
    "a generator's describe": (lambda t: ([Pool()], [gen_with(ObservingGen, describe=raising(t))()]), None, "build",
                               "StackBindingError",
                               " (raised by describe of the generator gen, of class %s.ObservingGen_describe)\n" % M),
    "a generator's observe": (lambda t: ([Pool()], [gen_with(ObservingGen, observe=raising(t))()]), None, "run",
                              "SimulatorRunError",
                              " (raised by observe of the generator gen, of class %s.ObservingGen_observe)\n" % M),
    "build_tx_payload": (lambda t: ([pool_with(build_tx_payload=raising(t))()], []), POKING, "build",
                         "StackBindingError", ACTION),
    "build_tx_payload's request": (lambda t: ([pool_with(build_tx_payload=lambda s, *a: Raises(t))()], []), POKING,
                                   "build", "BindingError", ACTION),
    "a request of next's answer": (lambda t: ([Pool()], [gen_with(next=lambda s, *a: ([Raises(t)], None))()]), None,
                                   "run", "SimulatorRunError", " (request 0 of the answer of next of the generator gen)]"),
    "the next block of next's answer": (
        lambda t: ([Pool()], [gen_with(next=lambda s, *a: ([], Raises(t)))()]), None, "run", "SimulatorRunError",
        " (the next block in the answer of next of the generator gen; expected None or a whole number from 0 to "
        "2^64-1)]"),
    "the requests of next's answer": (
        lambda t: ([Pool()], [gen_with(next=lambda s, *a: (Raises(t), None))()]), None, "run", "SimulatorRunError",
        " (the answer of next of the generator gen; expected a tuple (requests, next block))]"),
    "the metric names of consume's answer": (
        lambda t: ([Pool()], [gen_with(consume=lambda s, *a: (Raises(t), None))()]), None, "run", "SimulatorRunError",
        " (the answer of consume of the generator gen; expected a tuple (metric names, next block))"),
    "a value of observe's answer": (
        lambda t: ([pool_with(observe=observing_a_value(t))()], [Gen()]), None, "run", "SimulatorRunError",
        " (the value of the metric pool.moved of the protocol pool; a value is a decimal of magnitude below 2^96 with "
        "at most 28 places)"),
    "a protocol that cannot be saved": (lambda t: ([pool_with(__reduce__=pickled_with(t))()], [Gen()]), None, "save",
                                        "InternalFaultException",
                                        "the protocol pool of class %s.Pool___reduce__ cannot be saved: Error binding: "
                                        "ValueError: " % M),
    "a generator that cannot be saved": (lambda t: ([Pool()], [gen_with(__reduce__=pickled_with(t))()]), None, "save",
                                         "InternalFaultException",
                                         "the generator gen of class %s.Gen___reduce__ cannot be saved: Error binding: "
                                         "ValueError: " % M),
}


def failure(make, doc, call):
    """(class name, message) of the failure of the build, the run or the save."""
    try:
        sim = build(Factory(make=make), doc)
        if call == "run":
            sim.run_to_dict()
        elif call == "save":
            sim.to_json()
    except BaseException as e:  # InternalFaultException derives from BaseException
        if isinstance(e, (KeyboardInterrupt, SystemExit)):
            raise
        return type(e).__name__, str(e)
    raise AssertionError("nothing failed")


@pytest.mark.parametrize("text", ["boom", PAST_THE_BOUND], ids=["a short text", "a text past the bound"])
@pytest.mark.parametrize("place", PLACES)
def test_a_python_failure_keeps_its_naming_whole_and_loses_only_its_quoted_text(place, text):
    make, doc, call, cls, naming = PLACES[place]
    got_class, message = failure(lambda: make(text), doc, call)
    assert got_class == cls, message[:500]
    assert message.count(naming) == 1, message[:500]
    if text == "boom":
        assert "cut short" not in message and "ValueError: boom" in message
        return
    assert len(message.encode()) <= BOUND
    # Every cut falls inside the exception's text.
    cuts = CUT.findall(message)
    assert cuts and all(before == "x" and after in ("x", "") for before, _, after in cuts), cuts
    assert message.count(PAST_THE_BOUND[:1000]) >= 1


# A traceback of many lines and an exception text of many: the message keeps
# its first lines, where the call is named after the exception's first line,
# and its last, where a note after the traceback names the action.
def mutual(n):
    return recursive(n + 1)


def recursive(n):
    return mutual(n + 1)


def recursing(self, *args):
    mutual(0)


MANY_LINES = [
    ("a deep traceback in next", lambda: ([Pool()], [gen_with(next=recursing)()]), None, "run",
     " (raised by next of the generator gen, of class %s.Gen_next)\n" % M, "RecursionError: maximum recursion depth "
     "exceeded\n]"),
    ("a text of many lines in next", lambda: ([Pool()], [gen_with(next=raising("line\n" * 10_000))()]), None, "run",
     "ValueError: line (raised by next of the generator gen, of class %s.Gen_next)\n" % M, "line\n\n]"),
    ("a deep traceback in build_tx_payload", lambda: ([pool_with(build_tx_payload=recursing)()], []), POKING, "build",
     "Error binding: RecursionError: maximum recursion depth exceeded\nTraceback", ACTION),
    ("a text of many lines in build_tx_payload",
     lambda: ([pool_with(build_tx_payload=raising("line\n" * 10_000))()], []), POKING, "build",
     "Error binding: ValueError: line\nline\n", "line\n" + ACTION),
]


@pytest.mark.parametrize("case, make, doc, call, first, last", MANY_LINES, ids=[c[0] for c in MANY_LINES])
def test_a_python_failure_of_too_many_lines_keeps_its_first_and_last_lines(case, make, doc, call, first, last):
    _, message = failure(make, doc, call)
    assert len(message.encode()) <= BOUND
    assert first in message[:2000] and message.endswith(last), (message[:300], message[-300:])
    assert re.search("\n\u2026 \\(cut short: [0-9]+ lines left out\\)\n", message)


# ---------------------------------------------------------------------------
# Names quoted from outside, cut short: an object's id, a metric's name and
# the protocols an observable mapping lists.

LONG = "p" * 300
LONG_CUT = "p" * 20 + "\u2026" + "p" * 20 + " (300 characters)"


class LongPool(Pool):
    def __init__(self):
        super().__init__(LONG)


class LongGen(Gen):
    def id(self):
        return "g" * 300

    def next(self, clock, state, metrics):
        raise ValueError("boom")


class LongValue(LongPool):
    def observe(self, selection, clock, state):
        return {d.MetricName(state.get_parameters(), LONG + ".moved"): "no number"}


class DescribingNothing(Pool):
    def describe(self, sealed):
        return d.ObservableDescription(["nonexistent"], [], [])


class DescribingNoProtocol(LongPool):
    def describe(self, sealed):
        return d.ObservableDescription([], [], [])


class RefusingPayloads(LongPool):
    def build_tx_payload(self, source, sender, args):
        raise ValueError("boom")


NAMES = [
    ("a generator's id where its call raised", lambda: ([Pool()], [LongGen()]), None, "run",
     "ValueError: boom (raised by next of the generator %s, of class %s.LongGen)\n"
     % ("g" * 20 + "\u2026" + "g" * 20 + " (300 characters)", M)),
    ("a metric and its protocol", lambda: ([LongValue()], []), None, "run",
     "ValueError: invalid decimal text: 'no number' was returned, of type str (the value of the metric %s of the "
     "protocol %s; " % ("p" * 20 + "\u2026" + "p" * 14 + ".moved (306 characters)", LONG_CUT)),
    ("the protocols an observable mapping lists", lambda: ([DescribingNothing(), LongPool()], []), None, "build",
     "Error when building simulator: the observable of protocol pool: protocol_ids names nonexistent, which is no "
     "protocol of the simulation; it has pool, %s, all, variables, common" % LONG_CUT),
    ("the observable of a protocol", lambda: ([DescribingNoProtocol()], []), None, "build",
     "Error when building simulator: the observable of protocol %s describes no protocol: its protocol_ids are empty"
     % LONG_CUT),
    ("the protocol of a refused action", lambda: ([RefusingPayloads()], []), POKING.replace("protocol_id: pool",
                                                                                          "protocol_id: " + LONG),
     "build", "\nin build_tx_payload of protocol %s, for agent alice, event tick, action poke\n" % LONG_CUT),
]


@pytest.mark.parametrize("case, make, doc, call, named", NAMES, ids=[c[0] for c in NAMES])
def test_a_name_a_message_quotes_from_outside_is_cut_short(case, make, doc, call, named):
    _, message = failure(make, doc, call)
    assert named in message, message[:1000]
    assert LONG not in message and "g" * 300 not in message


# ---------------------------------------------------------------------------
# describe's answer that is no ObservableDescription


class DescribingAList(Pool):
    def describe(self, sealed):
        return ["pool"]


class DescribingNone(Pool):
    def describe(self, sealed):
        return None


class GenDescribingADict(ObservingGen):
    def describe(self, sealed):
        return {"protocol_ids": ["gen"]}


DESCRIPTIONS = [
    ("a list", lambda: ([DescribingAList()], [Gen()]),
     "'list' object cannot be converted to 'ObservableDescription' (the answer of describe of the protocol pool, of "
     "class %s.DescribingAList; expected an ObservableDescription)" % M),
    ("None", lambda: ([DescribingNone()], [Gen()]),
     "'NoneType' object cannot be converted to 'ObservableDescription' (the answer of describe of the protocol "
     "pool, of class %s.DescribingNone; expected an ObservableDescription)" % M),
    ("a generator's dict", lambda: ([Pool()], [GenDescribingADict()]),
     "'dict' object cannot be converted to 'ObservableDescription' (the answer of describe of the generator gen, of "
     "class %s.GenDescribingADict; expected an ObservableDescription)" % M),
]


@pytest.mark.parametrize("answer, make, message", DESCRIPTIONS, ids=[c[0] for c in DESCRIPTIONS])
def test_describe_answering_no_description_names_the_method_the_object_and_its_class(answer, make, message):
    assert failure(make, None, "build") == ("BindingError", "Error binding: TypeError: " + message)


# ---------------------------------------------------------------------------
# A dict payload whose members are of the wrong kind


class Requesting(Gen):
    def __init__(self, payload):
        super().__init__()
        self.payload = payload

    def next(self, clock, state, metrics):
        return ([d.TxRequest("pool", "gen", state.agent_name_to_addr("alice"), self.payload)], None)


class Paying(Pool):
    def __init__(self, payload):
        super().__init__()
        self.payload = payload

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest("pool", source, sender, self.payload)


class ListingTwice(dict):
    """A dict whose keys and values list one of its keys twice."""

    def __init__(self, members, twice):
        super().__init__(members)
        self.twice = twice

    def keys(self):
        return list(super().keys()) + [self.twice]

    def values(self):
        return list(super().values()) + [self[self.twice]]


def deep(levels):
    v = 1
    for _ in range(levels):
        v = {"a": v}
    return v


# The reader's own text, then the member it refuses (None for the payload's
# own keys), named before the request
PAYLOADS = [
    ("a name that is an int", {"name": 7, "args": {}}, "invalid type: int, expected a string", "name"),
    ("a name that is None", {"name": None, "args": {}}, "invalid type: NoneType, expected a string", "name"),
    ("args that are a list", {"name": "swap", "args": [1, 2]}, "invalid type: list, expected a map", "args"),
    ("args that are an int", {"name": "swap", "args": 3}, "invalid type: int, expected a map", "args"),
    ("args that are a text", {"name": "swap", "args": "ab"}, "invalid type: str, expected a map", "args"),
    ("a key of args that is no text", {"name": "swap", "args": {1: 2}}, "dict keys must have type str", "args"),
    ("args too deep", {"name": "swap", "args": deep(600)}, "recursion limit exceeded", "args"),
    ("a key of the payload that is no text", {1: 2, "name": "swap", "args": {}}, "dict keys must have type str",
     None),
    ("a name listed twice", ListingTwice({"name": "swap", "args": {}}, "name"), "duplicate field `name`", None),
    ("args listed twice", ListingTwice({"name": "swap", "args": {}}, "args"), "duplicate field `args`", None),
]


@pytest.mark.parametrize("case, payload, refusal, member", PAYLOADS, ids=[c[0] for c in PAYLOADS])
def test_a_dict_payload_of_the_wrong_kind_names_the_request_and_the_member(case, payload, refusal, member):
    named = refusal + ("" if member is None else " at `%s`" % member) + " in the payload of the request from `%s` " \
        "to `pool`"
    at_run = failure(lambda: ([Pool()], [Requesting(payload)]), None, "run")
    assert at_run == ("SimulatorRunError", GATHERED + "Error python conversion: " + named % "gen" + "]")
    at_build = failure(lambda: ([Paying(payload)], []), POKING, "build")
    assert at_build == ("PyConversionError", "Error python conversion: " + named % "alice.tick.poke")
