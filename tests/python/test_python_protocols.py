"""Python objects taking part in a simulation through SimulatorBuilder: a
factory named by the YAML document's protocol section builds a protocol
(moving balances through RevertibleSharedState), a transaction generator
(with a wake-up hint and a consumer facet) and observables with an
aggregation; their failures come back as the module's exceptions, their
views end with their call, and a simulation holding them saves and restores
through dill."""
import collections
import copy
import decimal
import json
import os
import pathlib
import re
import struct
import subprocess
import sys
import textwrap
import threading

import dill
import numpy as np
import pytest

import dur_avivez as d

START = 1_700_000_000
BLOCKS = 6
END = START + 12 * BLOCKS

METRICS_CONFIG = textwrap.dedent("""\
    name: Toy
    protocol_metrics:
      - symbol: moved
      - symbol: total
    agent_metrics:
      - symbol: received
    """)


def document(section='{pool: main}', kind="toy", interval=1, mode="simulation_environment"):
    protocols = "protocols_to_simulate" if mode == "simulation_environment" else "protocols_to_replay"
    return textwrap.dedent(f"""\
        version: "1.0.0"
        agents:
          - {{name: alice, wallet: {{USDC: 100}}, strategy: {{}}}}
          - {{name: bob, wallet: {{USDC: 1}}, strategy: {{}}}}
        common:
          timestamp_start: {START}
          timestamp_end: {END}
          numeraire: USDC
          block_step_metrics: {interval}
        {mode}:
          seed: 1
          tokens_info: {{USDC: {{decimals: 6}}}}
          {protocols}:
            {kind}: {section}
        """)


def poking_document(args):
    """The document with alice poking the pool at every block with the given arguments."""
    action = ("{continuous_events: [{timestamp: %d, name: tick, frequency: 1, actions: [{action_name: poke, "
              "protocol_id: pool, name: poke, args: %s}]}]}" % (START, args))
    return document().replace("{name: alice, wallet: {USDC: 100}, strategy: {}}",
                              "{name: alice, wallet: {USDC: 100}, strategy: %s}" % action)


class Pool:
    """Moves USDC between agents; publishes what it moved and what each agent
    received, summed by the engine into pool.total."""

    def __init__(self, name="pool"):
        self.name = name
        self.executed = []
        self.moved = 0
        self.received = collections.Counter()

    def id(self):
        return self.name

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest(self.name, source, sender, tuple(args.values()))

    def execute_tx(self, clock, state, request):
        src, dst, amount, tag = request.payload
        a, b = state.agent_name_to_addr(src), state.agent_name_to_addr(dst)
        wa, wb = state.get_wallet(a), state.get_wallet(b)
        wa.transfer_from("USDC", amount)
        wb.transfer_to("USDC", amount)
        state.insert_wallet(a, wa)
        state.insert_wallet(b, wb)
        self.moved += amount
        self.received[dst] += amount
        self.executed.append(tag)
        return "ignored"

    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS_CONFIG, self.name, [])

    def describe(self, sealed):
        return d.ObservableDescription([self.name], [f"{self.name}.total"],
                                       [f"*.{self.name}.received -> {self.name}.total"])

    def observe(self, selection, clock, state):
        p = state.get_parameters()
        out = {d.MetricName(p, f"{self.name}.moved"): self.moved}
        for agent in ("alice", "bob"):
            out[d.MetricName(p, f"{agent}.{self.name}.received")] = self.received[agent]
        return out


class Gen:
    """Three transfers a block from alice to bob, of 1, 2 and 3 units; wakes
    at the next block and reads pool.total, which it asks for."""

    def __init__(self):
        self.blocks = []
        self.generated = []
        self.totals = []
        self.total = None

    def id(self):
        return "gen"

    def initialize(self, sealed):
        self.total = d.MetricName(sealed, "pool.total")

    def consume(self, sealed, clock):
        return ([self.total, d.MetricName(sealed, "pool.total")], None)

    def next(self, clock, state, metrics):
        block = clock.current_block()
        self.blocks.append(block)
        self.totals.append(metrics.get(self.total))
        alice = state.agent_name_to_addr("alice")
        tags = [(block, k) for k in range(3)]
        self.generated.extend(tags)
        return ([d.TxRequest("pool", "gen", alice, ("alice", "bob", k + 1, tag)) for k, tag in enumerate(tags)],
                block + 1)


class Factory:
    """Records its calls; builds what `make` answers."""

    def __init__(self, ident="toy", make=None, schemas=None):
        self.ident = ident
        self.calls = []
        self.make = make or (lambda: ([Pool()], [Gen()]))
        self.schemas = dict(schemas or {})

    def id(self):
        return self.ident

    def _schema(self, name):
        self.calls.append(name)
        answer = self.schemas.get(name, "{}")
        if isinstance(answer, Exception):
            raise answer
        return answer

    def simulation_schema(self):
        return self._schema("simulation_schema")

    def backtest_schema(self):
        return self._schema("backtest_schema")

    def common_schema(self):
        return self._schema("common_schema")

    def build(self, time, state, common, backtest, section):
        self.calls.append(("build", backtest, section))
        self.time, self.state = time, state
        return self.make()


def build(factory, doc=None):
    builder = d.SimulatorBuilder.from_yaml(doc or document())
    builder.add_factory(d.ProtocolFactoryAdapter(factory))
    return builder.build()


# ---------------------------------------------------------------------------
# End to end


def test_python_protocol_generator_and_observables_run_a_simulation():
    pool, gen = Pool(), Gen()
    factory = Factory(make=lambda: ([pool], [gen]))
    sim = build(factory)
    assert factory.calls == ["common_schema", "simulation_schema", ("build", False, {"pool": "main"})]
    assert sim.list_protocols() == ["pool"]
    assert sim.get_py_protocol("pool") is pool
    out = sim.run_to_dict()

    # Every block's requests ran, in the order the generator returned them.
    assert len(gen.blocks) == BLOCKS + 1
    assert pool.executed == gen.generated
    # The generator woke at every block and saw pool.total as it stood
    # before the block's transfers: six units more each time.
    assert gen.blocks == list(range(gen.blocks[0], gen.blocks[0] + BLOCKS + 1))
    assert gen.totals == [decimal.Decimal(6 * i) for i in range(BLOCKS + 1)]

    # The outputs hold what the observables published after each block, and
    # pool.total is the sum of every agent's received.
    moved = [6.0 * (i + 1) for i in range(BLOCKS + 1)]
    assert out["pool.moved"]["values"] == moved
    assert out["bob.pool.received"]["values"] == moved
    assert out["alice.pool.received"]["values"] == [0.0] * (BLOCKS + 1)
    assert out["pool.total"]["values"] == [a + b for a, b in zip(out["alice.pool.received"]["values"],
                                                                 out["bob.pool.received"]["values"])]
    # The wallets moved with the transfers, recorded through the view.
    bob = out['bob.all.wallet_holdings:{token="USDC"}']["values"]
    assert bob == pytest.approx([1 + m / 1e6 for m in moved])


class Payloads(Pool):
    """Turns an agent's action into a transfer of one unit to bob."""

    def __init__(self):
        super().__init__()
        self.payloads = []

    def build_tx_payload(self, source, sender, args):
        self.payloads.append((source, sender, args))
        return d.TxRequest(self.name, source, sender, ("alice", "bob", 1, source))


def test_agent_actions_on_a_python_protocol_go_through_build_tx_payload():
    doc = poking_document("{n: 5, flag: true}")
    pool = Payloads()
    sim = build(Factory(make=lambda: ([pool], [])), doc)
    [(source, sender, args)] = pool.payloads
    assert source == "alice.tick.poke"
    # The sender in its checksum form (new_random derives an agent's address
    # from its name, as the address book does).
    assert sender == d.TxRequest.new_random("pool", "alice", None).sender and sender != sender.lower()
    assert args["args"] == {"n": 5, "flag": True} and type(args["args"]["n"]) is int
    # An agent's action payload is a JSON object of the engine, whose members
    # are kept in byte order of their names, at every level.
    assert list(args) == ["args", "name"] and list(args["args"]) == ["flag", "n"]
    sim.run()
    assert pool.executed == ["alice.tick.poke"] * (BLOCKS + 1)


class Picky(Pool):
    """Takes USDC only; answers something that is no request for "loose"."""

    def build_tx_payload(self, source, sender, args):
        token = args["args"]["token"]
        if token == "loose":
            return 5
        if token != "USDC":
            raise ValueError("pool takes USDC, not " + token)
        return super().build_tx_payload(source, sender, args)


PLACE = "in build_tx_payload of protocol pool, for agent alice, event tick, action poke\n"


# token: (exception class, start of the message, its end)
REFUSED_PAYLOADS = {
    "DAI": ("StackBindingError", "Error binding: ValueError: pool takes USDC, not DAI\nTraceback (most recent call "
            "last):\n", "\nValueError: pool takes USDC, not DAI\n" + PLACE),
    "loose": ("BindingError", "Error binding: AttributeError: 'int' object has no attribute 'protocol', where a "
              "TxRequest was expected\n", PLACE),
}


@pytest.mark.parametrize("token", REFUSED_PAYLOADS)
def test_a_refused_action_payload_names_the_agent_event_and_action_after_the_exception(token):
    cls, head, tail = REFUSED_PAYLOADS[token]
    with pytest.raises(Exception) as info:
        build(Factory(make=lambda: ([Picky()], [])), poking_document("{token: %s}" % token))
    text = str(info.value)
    assert type(info.value).__name__ == cls, text
    assert text.startswith(head) and text.endswith(tail), text
    assert text.count(PLACE) == 1, text


# The chain of the test servers' analytical database: blocks 99 to 200, twelve
# seconds apart from 2023-04-13 11:00:00 UTC.
CHAIN_BLOCK_99 = 1_681_383_600

BACKTEST_RUN = """
import json, sys
sys.path.insert(0, %(tests)r)
from test_python_protocols import Factory, Gen, Pool, build, document
start = %(start)d
doc = document(mode="backtest_environment").replace(
    "  seed: 1\\n  tokens_info: {USDC: {decimals: 6}}\\n", "  token_addresses: {}\\n")
doc = doc.replace("timestamp_start: %%d" %% %(sim_start)d, "timestamp_start: %%d" %% (start + 12)).replace(
    "timestamp_end: %%d" %% %(sim_end)d, "timestamp_end: %%d" %% (start + 12 * 7))
pool, gen = Pool(), Gen()
factory = Factory(make=lambda: ([pool], [gen]))
out = build(factory, doc).run_to_dict()
print(json.dumps([factory.calls, gen.blocks, out["pool.moved"]["block_timestamps"], out["pool.moved"]["values"]]))
"""


def test_a_python_factory_builds_a_backtest_that_runs_on_the_recorded_chain(test_servers, tmp_path):
    from provider_support import mariadb_connection_file, run
    code = BACKTEST_RUN % {"tests": os.path.dirname(__file__), "start": CHAIN_BLOCK_99, "sim_start": START,
                           "sim_end": END}
    calls, blocks, times, moved = run(code, {"VEDIDUZO_CONFIG": mariadb_connection_file(tmp_path, test_servers),
                                             "VEDIDUZO_CACHE_DIR": str(tmp_path / "cache")})
    # Only the back-test's schema is asked for, and build is told so.
    assert calls == ["common_schema", "backtest_schema", ["build", True, {"pool": "main"}]]
    # The blocks are the recorded chain's, not the synthetic one's.
    assert blocks == list(range(100, 107))
    assert times == [CHAIN_BLOCK_99 + 12 * (b - 99) for b in blocks]
    assert moved == [6.0 * (i + 1) for i in range(7)]


def test_builder_state_and_time_views_end_with_the_build():
    factory = Factory()
    build(factory)
    for action in (lambda: factory.state.builder_spot_oracle().numeraire, lambda: factory.time.start_block()):
        with pytest.raises(BaseException) as info:
            action()
        assert type(info.value).__name__ in ("GuardDroppedError", "InternalFaultException"), info.value


# ---------------------------------------------------------------------------
# Failures: one table. Each row: what goes wrong, where it is raised (the
# adapter, the build or the run), the class and the text (a prefix ending
# in "...", or a part "*...*").


def without(cls, name):
    """The class under the name No<Name> with every method of cls but `name`."""
    return type("No" + name.title().replace("_", ""), (),
                {k: v for k, v in vars(cls).items() if k not in (name, "__dict__", "__weakref__")})


NoExecute = without(Pool, "execute_tx")


class FiveId(Pool):
    id = 5


class NextList(Gen):
    def next(self, clock, state, metrics):
        return []


class DescribeDict(Pool):
    def describe(self, sealed):
        return {}


def pool_describing(targets, outputs):
    return type("P", (Pool,), {"describe": lambda self, sealed: d.ObservableDescription(["pool"], targets, outputs)})()


def generator_answering(answer):
    return type("G", (Gen,), {"next": lambda self, clock, state, metrics: answer})()


def pool_observing(values):
    return type("P", (Pool,), {"observe": lambda self, selection, clock, state: values})()


def registering_as(name):
    return type("P", (Pool,), {"register": lambda self, p: p.add_yaml_protocol(METRICS_CONFIG, name, [])})()


def factory_with(**methods):
    return type("F", (Factory,), methods)()


class ClaimsEverything:
    """A sequence whose length claims more items than memory holds; each
    item it answers is None."""

    def __len__(self):
        return sys.maxsize

    def __getitem__(self, i):
        return None


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class UnprintableId(Pool):
    def id(self):
        return Unprintable()


class ObservesUnprintable(Pool):
    def observe(self, selection, clock, state):
        return {d.MetricName(state.get_parameters(), "pool.moved"): Unprintable()}


class Outer:
    """Exceptions defined inside a class: captured, they are named by their
    qualified name, without the module."""

    class Inner(Exception):
        pass

    class Unprintable(Exception):
        def __str__(self):
            raise RuntimeError("no text")


def raising(error):
    raise error


class IdRaisingInner(Pool):
    def id(self):
        return type("Text", (), {"__str__": lambda self: raising(Outer.Inner("deep"))})()


FAILURES = [
    ("protocol without execute_tx", "build", lambda: Factory(make=lambda: ([NoExecute()], [])),
     "BindingError", "*AttributeError: 'NoExecuteTx' object has no attribute 'execute_tx'*"),
    ("protocol id that is a number", "build", lambda: Factory(make=lambda: ([FiveId()], [])),
     "AttrNotCallableError", "Error binding impl: id attr is not callable"),
    ("protocol id that is no identifier", "build", lambda: Factory(make=lambda: ([Pool("1pool")], [])),
     "SimulatorBuildError", "Error when building simulator: ..."),
    ("factory id of 5", "adapter", lambda: factory_with(id=lambda self: 5),
     "FactoryError", "Error factory: TypeError: 'int' object cannot be converted to 'PyString'"),
    ("factory id that is no identifier", "adapter", lambda: factory_with(id=lambda self: "my-factory"),
     "FactoryError", "Error factory: ValueError: ..."),
    ("factory without backtest_schema", "adapter", lambda: without(Factory, "backtest_schema")(),
     "BindingError", "Error binding: AttributeError: 'NoBacktestSchema' object has no attribute 'backtest_schema'"),
    ("factory build that is a number", "adapter", lambda: factory_with(build=3),
     "AttrNotCallableError", "Error binding impl: build attr is not callable"),
    ("build answering a list", "build", lambda: Factory(make=lambda: [[], []]),
     "FactoryError", "Error factory: TypeError: 'list' object cannot be converted to 'PyTuple'"),
    ("build answering three items", "build", lambda: Factory(make=lambda: ([], [], [])),
     "FactoryError", "Error factory: ValueError: expected tuple of length 2, but got tuple of length 3"),
    ("build answering a text", "build", lambda: Factory(make=lambda: ("ab", [])),
     "FactoryError", "Error factory: TypeError: Can't extract `str` to a sequence"),
    ("build raising", "build", lambda: Factory(make=lambda: 1 / 0),
     "StackBindingError", "Error binding: ZeroDivisionError: division by zero\nTraceback*"),
    ("build raising a nested exception class", "build", lambda: Factory(make=lambda: raising(Outer.Inner("deep"))),
     "StackBindingError", "Error binding: Outer.Inner: deep\nTraceback*"),
    ("build raising a nested exception whose str raises", "build",
     lambda: Factory(make=lambda: raising(Outer.Unprintable())),
     "StackBindingError", "Error binding: Outer.Unprintable: <exception str() failed>\nTraceback*"),
    # The module's own exception types keep the module in their name.
    ("build raising the module's own exception", "build",
     lambda: Factory(make=lambda: d.Wallet().get_balance_of("USDC")),
     "StackBindingError",
     "Error binding: dur_avivez.PyWalletError: wallet: Uninitialized Wallet constructor without set_state\nTraceback*"),
    ("protocol id whose str raises a nested exception class", "build",
     lambda: Factory(make=lambda: ([IdRaisingInner()], [])),
     "BindingError", "Error binding: Outer.Inner: deep"),
    ("generator without next", "build", lambda: Factory(make=lambda: ([Pool()], [object()])),
     "BindingError", "Error binding: AttributeError: 'object' object has no attribute 'next'"),
    ("generator id 7", "build", lambda: Factory(make=lambda: ([], [factory_with(next=lambda s: 0, id=lambda s: 7)])),
     "SimulatorBuildError", "Error when building simulator: ..."),
    ("metrics registered under a name that is no identifier", "build",
     lambda: Factory(make=lambda: ([registering_as("1p\x00")], [])),
     "StackBindingError", "Error binding: dur_avivez.ParametersError: Error using parameter: \"1p\\0\" does not "
     "match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ (the name of a protocol) (raised by register of the protocol pool, "
     "of class test_python_protocols.P)\nTraceback*"),
    ("describe answering a dict", "build", lambda: Factory(make=lambda: ([DescribeDict()], [])),
     "BindingError",
     "Error binding: TypeError: 'dict' object cannot be converted to 'ObservableDescription' (the answer of describe "
     "of the protocol pool, of class test_python_protocols.DescribeDict; expected an ObservableDescription)"),
    ("describe with a three-part target", "build", lambda: Factory(make=lambda: ([pool_describing(["a.b.c"], [])], [])),
     "SimulatorBuildError", "Error when building simulator: a.b.c is not a valid aggregation field: "
     "should be (*.)?<protocol>.<metric>(:{<options>})?"),
    ("describe with an output without arrow", "build",
     lambda: Factory(make=lambda: ([pool_describing(["pool.total"], ["pool.moved"])], [])),
     "SimulatorBuildError", "Error when building simulator: pool.moved is not a valid aggregation field mapping, "
     "should be (*.)?<protocol>.<metric>(:{<options>})? -> (*.)?<protocol>.<metric>(:{<options>})?"),
    ("next answering a list", "run", lambda: Factory(make=lambda: ([Pool()], [NextList()])),
     "SimulatorError", "*TypeError: 'list' object cannot be converted to 'PyTuple'*"),
    ("next answering a text of requests", "run", lambda: Factory(make=lambda: ([Pool()], [generator_answering(("", None))])),
     "SimulatorError", "*Error binding: TypeError: Can't extract `str` to a sequence*"),
    ("next waking at -1", "run", lambda: Factory(make=lambda: ([Pool()], [generator_answering(([], -1))])),
     "SimulatorError", "*Error binding: OverflowError: can't convert negative int to unsigned*"),
    ("next waking at 2**64", "run", lambda: Factory(make=lambda: ([Pool()], [generator_answering(([], 2**64))])),
     "SimulatorError", "*Error binding: OverflowError: int too big to convert*"),
    ("next answering a request without attributes", "run",
     lambda: Factory(make=lambda: ([Pool()], [generator_answering(([object()], None))])),
     "SimulatorError", "*Error binding: AttributeError: 'object' object has no attribute 'protocol'*"),
    ("observe answering a list", "run", lambda: Factory(make=lambda: ([pool_observing([])], [])),
     "SimulatorError", "*Error binding: TypeError: 'list' object cannot be converted to 'PyDict'*"),
    ("observe keyed by text", "run", lambda: Factory(make=lambda: ([pool_observing({"pool.moved": 1})], [])),
     "SimulatorError", "*Error binding: TypeError: 'str' object cannot be converted to 'MetricName'*"),
    ("observe answering a value whose str raises", "run", lambda: Factory(make=lambda: ([ObservesUnprintable()], [])),
     "SimulatorError", "*Error binding: RuntimeError: no text*"),
    ("protocol id whose str raises", "build", lambda: Factory(make=lambda: ([UnprintableId()], [])),
     "BindingError", "Error binding: RuntimeError: no text"),
    # A length is no promise: the items are read one by one, and the first
    # that fails ends the reading.
    ("next answering a sequence that claims sys.maxsize items", "run",
     lambda: Factory(make=lambda: ([Pool()], [generator_answering((ClaimsEverything(), None))])),
     "SimulatorError", "*Error binding: AttributeError: 'NoneType' object has no attribute 'protocol'*"),
    ("build answering a sequence that claims sys.maxsize items", "build",
     lambda: Factory(make=lambda: (ClaimsEverything(), [])),
     "BindingError", "Error binding: AttributeError: 'NoneType' object has no attribute 'build_tx_payload'"),
    ("build answering protocols and a text", "build", lambda: Factory(make=lambda: (ClaimsEverything(), "ab")),
     "FactoryError", "Error factory: TypeError: Can't extract `str` to a sequence"),
    # The requests are read before the block to be woken at.
    ("next answering a request without attributes and -1", "run",
     lambda: Factory(make=lambda: ([Pool()], [generator_answering(([object()], -1))])),
     "SimulatorError", "*Error binding: AttributeError: 'object' object has no attribute 'protocol'*"),
]


def matches(text, pattern):
    if pattern.startswith("*") and pattern.endswith("*"):
        return pattern[1:-1].replace("\\n", "\n") in text
    if pattern.endswith("*"):
        return text.startswith(pattern[:-1].replace("\\n", "\n"))
    if pattern.endswith("..."):
        return text.startswith(pattern[:-3])
    return text == pattern


@pytest.mark.parametrize("case, where, make, cls, text", FAILURES, ids=[f[0] for f in FAILURES])
def test_failures_raise_the_module_exception_of_their_kind(case, where, make, cls, text):
    factory = make()
    sim = None
    with pytest.raises(Exception) as info:
        adapter = d.ProtocolFactoryAdapter(factory)
        assert where != "adapter"
        builder = d.SimulatorBuilder.from_yaml(document())
        builder.add_factory(adapter)
        sim = builder.build()
        assert where == "run"
        sim.run()
    err = info.value
    assert type(err).__name__ == cls, err
    assert type(err).__module__ == "dur_avivez"
    assert matches(str(err), text), str(err)
    # Nothing is left pending, and the simulator still answers.
    assert d.version()
    if sim is not None:
        assert sim.list_protocols() == ["pool"]


def generator_consuming(answer):
    return type("G", (Gen,), {"consume": lambda self, sealed, clock: answer})()


RUN_FAILED = "Error running simulator: Generic error: "
IN_NEXT = " (the answer of next of the generator gen; expected a tuple (requests, next block))"
NEXT_BLOCK = " (the next block in the answer of next of the generator gen; expected None or a whole number from 0 to 2^64-1)"
IN_OBSERVE = " (the answer of observe of the protocol pool; expected a dict from MetricName to a number)"
IN_CONSUME = " (the answer of consume of the generator gen; expected a tuple (metric names, next block))"
OF_POOL_MOVED = " (the value of the metric pool.moved of the protocol pool; a value is a decimal of magnitude below 2^96 " \
                "with at most 28 places)"
NOT_IDENTIFIER = " does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/"
PAYLOAD_FORM = ' (a dict payload is {"name": <action>, "args": {<argument>: <value>, ...}})'
ALICE = "0x" + "11" * 20


def requesting_payload(payload):
    return generator_answering(([d.TxRequest("pool", "gen", ALICE, payload)], None))


# Each answer of a Python-defined object that cannot be read ends the run
# naming the object, the method and the part of the answer, after Python's
# own text of the failed conversion.
NAMED_ANSWERS = [
    ("next answering a list", lambda: ([Pool()], [NextList()]),
     RUN_FAILED + "Generic errors: [Error binding: TypeError: 'list' object cannot be converted to 'PyTuple'" + IN_NEXT + "]"),
    ("next answering a tuple of three", lambda: ([Pool()], [generator_answering(([], None, 1))]),
     RUN_FAILED + "Generic errors: [Error binding: ValueError: expected tuple of length 2, but got tuple of length 3"
     + IN_NEXT + "]"),
    ("next answering a text of requests", lambda: ([Pool()], [generator_answering(("ab", None))]),
     RUN_FAILED + "Generic errors: [Error binding: TypeError: Can't extract `str` to a sequence" + IN_NEXT + "]"),
    ("next waking at 'soon'", lambda: ([Pool()], [generator_answering(([], "soon"))]),
     RUN_FAILED + "Generic errors: [Error binding: TypeError: 'str' object cannot be interpreted as an integer"
     + NEXT_BLOCK + "]"),
    ("next waking at -1", lambda: ([Pool()], [generator_answering(([], -1))]),
     RUN_FAILED + "Generic errors: [Error binding: OverflowError: can't convert negative int to unsigned" + NEXT_BLOCK + "]"),
    # The requests are counted from 0.
    ("next answering a first request without attributes", lambda: ([Pool()], [generator_answering(
        ([object(), d.TxRequest("pool", "gen", ALICE, ("alice", "bob", 1, 0))], None))]),
     RUN_FAILED + "Generic errors: [Error binding: AttributeError: 'object' object has no attribute 'protocol', "
     "where a TxRequest was expected (request 0 of the answer of next of the generator gen)]"),
    ("next answering a second request without attributes", lambda: ([Pool()], [generator_answering(
        ([d.TxRequest("pool", "gen", ALICE, ("alice", "bob", 1, 0)), object()], None))]),
     RUN_FAILED + "Generic errors: [Error binding: AttributeError: 'object' object has no attribute 'protocol', "
     "where a TxRequest was expected (request 1 of the answer of next of the generator gen)]"),
    ("a request whose dict payload has no args", lambda: ([Pool()], [requesting_payload({"name": "swap"})]),
     RUN_FAILED + "Generic errors: [Error python conversion: missing field `args` in the payload of the request "
     "from `gen` to `pool`" + PAYLOAD_FORM + "]"),
    ("a request whose dict payload has no name", lambda: ([Pool()], [requesting_payload({"args": {}})]),
     RUN_FAILED + "Generic errors: [Error python conversion: missing field `name` in the payload of the request "
     "from `gen` to `pool`" + PAYLOAD_FORM + "]"),
    # A name that is no identifier: the text, quoted printable, its rule, and where it stands.
    ("a request whose dict payload names no identifier", lambda: ([Pool()], [requesting_payload(
        {"name": "1x", "args": {}})]),
     RUN_FAILED + "Generic errors: [Error python conversion: the payload of the request from `gen` to `pool`, at "
     "`name`: \"1x\"" + NOT_IDENTIFIER + "]"),
    ("a request whose dict payload has an argument key that is no identifier", lambda: ([Pool()], [requesting_payload(
        {"name": "swap", "args": {"amount": 1, "1a\x1b": 2}})]),
     RUN_FAILED + "Generic errors: [Error python conversion: the payload of the request from `gen` to `pool`, at "
     "`args`: the argument \"1a\\u{1b}\"" + NOT_IDENTIFIER + "]"),
    ("a request to a protocol that is no identifier", lambda: ([Pool()], [generator_answering(
        ([d.TxRequest("my pool", "gen", ALICE, ("alice", "bob", 1, 0))], None))]),
     RUN_FAILED + "Generic errors: [Parsing error: \"my pool\"" + NOT_IDENTIFIER
     + " (the protocol of the request from `gen`)]"),
    ("observe answering a list", lambda: ([pool_observing([])], []),
     RUN_FAILED + "Error binding: TypeError: 'list' object cannot be converted to 'PyDict'" + IN_OBSERVE),
    ("observe keyed by text", lambda: ([pool_observing({"pool.moved": 1})], []),
     RUN_FAILED + "Error binding: TypeError: 'str' object cannot be converted to 'MetricName'" + IN_OBSERVE),
    ("consume answering a list", lambda: ([Pool()], [generator_consuming([])]),
     RUN_FAILED + "Error binding: TypeError: 'list' object cannot be converted to 'PyTuple'" + IN_CONSUME),
    ("consume answering a text for a metric name", lambda: ([Pool()], [generator_consuming((["pool.total"], None))]),
     RUN_FAILED + "Error binding: TypeError: 'str' object cannot be converted to 'MetricName' "
     "(metric name 0 of the answer of consume of the generator gen)"),
    # What was returned is shown by its repr() and its type.
    ("observe answering None", lambda: ([Valued(None)], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: None was returned, of type NoneType" + OF_POOL_MOVED),
    ("observe answering inf", lambda: ([Valued(float("inf"))], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: inf was returned, of type float" + OF_POOL_MOVED),
    ("observe answering 1j", lambda: ([Valued(1j)], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: 1j was returned, of type complex" + OF_POOL_MOVED),
    ("observe answering [1]", lambda: ([Valued([1])], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: [1] was returned, of type list" + OF_POOL_MOVED),
    ("observe answering a text", lambda: ([Valued("1,5")], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: '1,5' was returned, of type str" + OF_POOL_MOVED),
    ("observe answering a signalling NaN", lambda: ([Valued(decimal.Decimal("sNaN"))], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: Decimal('sNaN') was returned, of type decimal.Decimal"
     + OF_POOL_MOVED),
    ("observe answering a long list", lambda: ([Valued(list(range(100)))], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: " + repr(list(range(100)))[:100] + "... was returned, "
     "of type list" + OF_POOL_MOVED),
    ("observe answering a long text of two-byte characters", lambda: ([Valued("é" * 150)], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: " + repr("é" * 150)[:100] + "... was returned, "
     "of type str" + OF_POOL_MOVED),
    ("observe answering a text of exactly the length shown", lambda: ([Valued("x" * 98)], []),
     RUN_FAILED + "Error binding: ValueError: invalid decimal text: " + repr("x" * 98) + " was returned, of type str"
     + OF_POOL_MOVED),
]


@pytest.mark.parametrize("make, text", [c[1:] for c in NAMED_ANSWERS], ids=[c[0] for c in NAMED_ANSWERS])
def test_an_answer_that_cannot_be_read_names_the_object_the_method_and_the_part(make, text):
    with pytest.raises(Exception) as info:
        build(Factory(make=make)).run()
    assert type(info.value).__name__ == "SimulatorError"
    assert str(info.value) == text


def quotes_after(page, opening):
    """The texts in double quotes of the paragraph of `page` that opens so,
    its lines joined, each cut before its elision ("; ...)" or "...")."""
    paragraph = next(p for p in page_text(page).split("\n\n") if p.startswith(opening))
    paragraph = " ".join(paragraph.split())
    # A quote ends at a double quote followed by a closing parenthesis, a
    # comma or a full stop (a quote may hold the names in double quotes of
    # a payload's form).
    return [q.split("; ...)")[0].removesuffix("...") for q in re.findall(r'"(.+?)"(?=[),.])', paragraph)]


@pytest.mark.parametrize("page, opening", [
    ("python-api.md", "An answer of a Python-defined object that cannot be read"),
    ("protocols.md", "During the run, a failing `next`"),
])
def test_the_pages_quote_the_messages_an_unreadable_answer_gets(page, opening):
    quotes = quotes_after(page, opening)
    assert quotes
    for quote in quotes:
        assert any(quote in text for _, _, text in NAMED_ANSWERS), quote
    if page == "python-api.md":
        assert ("The requests of an answer, and the metric names of `consume`'s, are counted from 0: request 1 is the "
                "second request.") in " ".join(page_text(page).split())


def test_the_reference_quotes_the_message_of_a_dict_payload_without_its_name():
    text = dict((label, text) for label, _, text in NAMED_ANSWERS)["a request whose dict payload has no name"]
    assert text[text.index("[Error python conversion"):] in " ".join(page_text("python-api.md").split())


class FailsOnce(Gen):
    """Raises once, at its fourth block."""

    failed = False

    def next(self, clock, state, metrics):
        if len(self.blocks) == 3 and not self.failed:
            self.failed = True
            raise ValueError("once")
        return super().next(clock, state, metrics)


@pytest.mark.parametrize("method", ["run_to_dict", "run_to_json", "run_to_csv"])
def test_an_output_method_failing_part_way_discards_its_outputs_and_the_next_call_redoes_the_block(method):
    whole = build(Factory()).run_to_dict()
    sim = build(Factory(make=lambda: ([Pool()], [FailsOnce()])))
    with pytest.raises(Exception) as info:
        getattr(sim, method)()
    assert type(info.value).__name__ == "SimulatorRunError"
    assert "ValueError: once" in str(info.value)
    # The three blocks observed before the failure are not handed out again.
    rest = sim.run_to_dict()
    assert rest["pool.moved"]["block_timestamps"] == whole["pool.moved"]["block_timestamps"][3:]
    assert rest["pool.moved"]["values"] == whole["pool.moved"]["values"][3:]


# ---------------------------------------------------------------------------
# Observed values


class Valued(Pool):
    def __init__(self, value):
        super().__init__()
        self.value = value

    def describe(self, sealed):
        return d.ObservableDescription([self.name], [], [])

    def observe(self, selection, clock, state):
        return {d.MetricName(state.get_parameters(), "pool.moved"): self.value}


@pytest.mark.parametrize("value, expected", [
    (1.5, 1.5),  # read from the float's text
    (True, 1.0),  # Python's booleans are integers
    (-7, -7.0),
    (decimal.Decimal("2.25"), 2.25),
    (2**70, float(2**70)),  # beyond 64 bits: read from its text
    (float("nan"), float("nan")),
])
def test_observed_values_become_decimals(value, expected):
    out = build(Factory(make=lambda: ([Valued(value)], []))).run_to_dict()
    got = out["pool.moved"]["values"][0]
    assert got == expected or (got != got and expected != expected)


class OwnText(float):
    def __str__(self):
        return "2.5"


@pytest.mark.parametrize("value", [
    3.0, -0.0, 1e16, 9999999999999998.0, 1.5e-7, 2.0**95,
    True,  # an int: 1, not its text "True"
    OwnText(1.0),  # a float subclass is read by its own str()
    np.float64(3.0), np.float64(0.1), np.float64(1e16),  # float subclasses with a str() of their own
    np.float32(0.1), np.float16(0.1),  # the text of a narrower float, not the double's digits
    np.longdouble(0.1),  # more digits than a double's
    np.int64(-5), np.uint64(2**64 - 1),  # an index, the second beyond 64 signed bits
], ids=repr)
def test_an_observed_value_is_its_integer_or_the_decimal_of_its_str_text(value):
    sim = build(Factory(make=lambda: ([Valued(value)], [])))
    got = next(iter(sim)).observables["pool.moved"]
    # A decimal has no negative scale: an exponent above 0 is written out in digits.
    with decimal.localcontext(decimal.Context(prec=60)):
        text = str(int(value)) if isinstance(value, (int, np.integer)) else str(value)
        expected = decimal.Decimal(text)
        if expected.as_tuple().exponent > 0:
            expected = expected.quantize(decimal.Decimal(1))
    assert got.as_tuple() == expected.as_tuple()


@pytest.mark.parametrize("value, cause", [
    (2**96, "decimal value beyond the 96-bit range"),
    (10**30, "decimal value beyond the 96-bit range"),
    (decimal.Decimal("-1E+29"), "decimal value beyond the 96-bit range"),
    (float("inf"), "invalid decimal text"),
    (None, "invalid decimal text"),
])
def test_an_observed_value_that_is_no_decimal_ends_the_run_naming_the_metric_and_its_protocol(value, cause):
    with pytest.raises(Exception) as raised:
        next(iter(build(Factory(make=lambda: ([Valued(value)], [])))))
    assert type(raised.value).__name__ == "SimulatorError"
    message = str(raised.value)
    assert "ValueError: " + cause in message, message
    assert "(the value of the metric pool.moved of the protocol pool; a value is a decimal of magnitude below 2^96 " \
           "with at most 28 places)" in message, message


@pytest.mark.parametrize("value", [decimal.Decimal("1.0253194628067145127E-18"), decimal.Decimal("0.12345678901234567890123456775"),
                                   decimal.Decimal(2**96 - 1)])
def test_an_observed_value_is_kept_to_28_places_rounded_half_to_even(value):
    got = next(iter(build(Factory(make=lambda: ([Valued(value)], []))))).observables["pool.moved"]
    assert got == value.quantize(decimal.Decimal("1E-28"), rounding=decimal.ROUND_HALF_EVEN,
                                 context=decimal.Context(prec=80))


class MovedReader:
    """Reads pool.moved at every block."""

    def __init__(self):
        self.seen = []
        self.moved = None

    def id(self):
        return "reader"

    def initialize(self, sealed):
        self.moved = d.MetricName(sealed, "pool.moved")

    def consume(self, sealed, clock):
        return ([self.moved], None)

    def next(self, clock, state, metrics):
        self.seen.append(metrics.get(self.moved))
        return ([], clock.current_block() + 1)


def test_an_observed_nan_reaches_python_as_a_decimal_nan():
    reader = MovedReader()
    sim = build(Factory(make=lambda: ([Valued(float("nan"))], [reader])))
    observations = list(sim)
    assert len(observations) == BLOCKS + 1
    for got in [o.observables["pool.moved"] for o in observations] + reader.seen:
        assert isinstance(got, decimal.Decimal) and got.is_nan(), got
    assert len(reader.seen) == BLOCKS + 1


class Stepping(Valued):
    """Publishes pool.moved from a repeating pattern, the next value at each
    call: runs of repeats, an equal number of another scale, NaN, both
    zeros and a value beyond 64 bits."""

    PATTERN = [1.5, 1.5, decimal.Decimal("1.50"), 2.0, 2.0, 2.0, float("nan"), float("nan"), -0.0, 0.0, 2**70]

    def __init__(self):
        super().__init__(None)
        self.calls = 0

    def observe(self, selection, clock, state):
        self.value = self.PATTERN[self.calls % len(self.PATTERN)]
        self.calls += 1
        return super().observe(selection, clock, state)


def test_run_to_dicts_lists_share_their_ints_and_floats_and_count_every_reference():
    blocks = 200
    doc = document().replace(f"timestamp_end: {END}", f"timestamp_end: {START + 12 * blocks}")
    out = build(Factory(make=lambda: ([Stepping()], [])), doc).run_to_dict()
    lists = [items for series in out.values() for items in series.values()]
    assert len(out) > 1 and all(len(items) == blocks + 1 for items in lists)
    # A value's float is one object for a run of equal bits, and only for it.
    values = out["pool.moved"]["values"]
    bits = [struct.pack("<d", v) for v in values]
    runs = [i for i in range(len(values)) if i == 0 or bits[i] != bits[i - 1]]
    assert 1 < len(runs) < len(values)
    for i in range(1, len(values)):
        assert (values[i] is values[i - 1]) == (bits[i] == bits[i - 1]), i
    assert len({id(v) for v in values}) == len(runs)
    # Every list's block timestamps are one set of int objects.
    stamps = [series["block_timestamps"] for series in out.values()]
    assert all(all(a is b for a, b in zip(s, stamps[0])) for s in stamps)
    # Each object's count is its places in the lists: beyond them, it has as
    # many as a fresh float that this test alone holds, in the same way.
    places = collections.Counter(id(x) for items in lists for x in items)
    objects = {id(x): x for items in lists for x in items}
    objects[0] = float(blocks) + 0.5
    assert len({sys.getrefcount(x) - places[key] for key, x in objects.items()}) == 1



class Gappy(Valued):
    """Publishes pool.moved at every call, pool.total at all but calls 5 to
    8 (a series with a gap) and alice.pool.received at calls 3 to 14 only (a
    series that starts late and ends early)."""

    def __init__(self):
        super().__init__(None)
        self.calls = 0

    def observe(self, selection, clock, state):
        p = state.get_parameters()
        k = self.calls
        self.calls += 1
        out = {d.MetricName(p, "pool.moved"): k % 3}
        if not 5 <= k < 9:
            out[d.MetricName(p, "pool.total")] = 7
        if 3 <= k < 15:
            out[d.MetricName(p, "alice.pool.received")] = decimal.Decimal(k // 4)
        return out


def test_run_to_dict_of_series_with_gaps_and_partial_spans_is_run_to_json_and_counts_every_reference():
    blocks = 20
    doc = document().replace(f"timestamp_end: {END}", f"timestamp_end: {START + 12 * blocks}")
    out = build(Factory(make=lambda: ([Gappy()], [])), doc).run_to_dict()
    stamps = out["pool.moved"]["block_timestamps"]
    assert len(stamps) == blocks + 1
    assert out["pool.total"]["block_timestamps"] == stamps[:5] + stamps[9:]
    assert out["alice.pool.received"]["block_timestamps"] == stamps[3:15]
    assert out["alice.pool.received"]["values"] == [float(k // 4) for k in range(3, 15)]
    # A block's timestamp is one int object in every list that holds it.
    by_value = {t: t for t in stamps}
    for series in out.values():
        assert all(t is by_value[t] for t in series["block_timestamps"])
    del by_value
    # Each object's count is its places in the lists, as in the test above.
    lists = [items for series in out.values() for items in series.values()]
    places = collections.Counter(id(x) for items in lists for x in items)
    objects = {id(x): x for items in lists for x in items}
    objects[0] = float(blocks) + 0.5
    assert len({sys.getrefcount(x) - places[key] for key, x in objects.items()}) == 1
    as_json = build(Factory(make=lambda: ([Gappy()], [])), doc).run_to_json()
    assert json.loads(as_json) == out

def twin_valued(value):
    """A second protocol, "twin", that publishes pool.moved as well."""
    twin = Valued(value)
    twin.name = "twin"
    return twin


@pytest.mark.parametrize("first, second, refusal", [
    (1.5, decimal.Decimal("1.50"), None),
    (float("nan"), float("nan"), "with values NaN and NaN"),  # NaN equals nothing, itself included
    (float("nan"), decimal.Decimal("NaN"), "with values NaN and NaN"),
])
def test_a_field_published_twice_in_a_block_must_carry_two_equal_numbers(first, second, refusal):
    sim = build(Factory(make=lambda: ([Valued(first), twin_valued(second)], [])))
    if refusal is None:
        assert sim.run_to_dict()["pool.moved"]["values"][0] == 1.5
        return
    with pytest.raises(Exception) as info:
        sim.run()
    assert type(info.value).__name__ == "SimulatorError"
    assert "metric pool.moved is defined twice " + refusal in str(info.value), str(info.value)


# ---------------------------------------------------------------------------
# A failing transaction is undone; the run goes on


class Faulty(Pool):
    """Its first transaction takes five units from alice, then raises."""

    def __init__(self):
        super().__init__()
        self.seen = []

    def execute_tx(self, clock, state, request):
        a = state.agent_name_to_addr("alice")
        self.seen.append(state.get_wallet(a).get_balance_of("USDC"))
        if len(self.seen) == 1:
            w = state.get_wallet(a)
            w.transfer_from("USDC", 5)
            state.insert_wallet(a, w)
            raise ValueError("bad")


def test_a_failing_transaction_is_undone_and_the_run_goes_on():
    pool = Faulty()
    sim = build(Factory(make=lambda: ([pool], [Gen()])))
    out = sim.run_to_dict()
    assert len(pool.seen) == 3 * (BLOCKS + 1)
    assert set(pool.seen) == {100_000_000}
    assert set(out['alice.all.wallet_holdings:{token="USDC"}']["values"]) == {100.0}
    assert sim.list_protocols() == ["pool"]


class FromAThread:
    """Runs the wrapped protocol's execute_tx on a thread it starts and waits
    for, raising what that call raised."""

    def __init__(self, inner):
        self.inner = inner

    def __getattr__(self, name):
        return getattr(self.inner, name)

    def execute_tx(self, clock, state, request):
        box = []

        def work():
            try:
                box.append((True, self.inner.execute_tx(clock, state, request)))
            except Exception as e:  # raised again on the calling thread
                box.append((False, e))

        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
        ok, answer = box[0]
        if not ok:
            raise answer
        return answer


FROM_A_THREAD = textwrap.dedent("""\
    import sys
    sys.path.insert(0, sys.argv[1])
    from test_python_protocols import Factory, Faulty, FromAThread, Gen, Pool, build
    out = build(Factory(make=lambda: ([FromAThread(Pool())], [Gen()]))).run_to_dict()
    print(out == build(Factory(make=lambda: ([Pool()], [Gen()]))).run_to_dict())
    faulty = Faulty()
    out = build(Factory(make=lambda: ([FromAThread(faulty)], [Gen()]))).run_to_dict()
    print(sorted(set(faulty.seen)), sorted(set(out['alice.all.wallet_holdings:{token="USDC"}']["values"])))
    """)


def test_a_protocol_may_change_the_state_from_a_thread_it_waits_for():
    # In a child with a time limit: a change waiting for the calling thread
    # while that thread waits for it would never end.
    child = subprocess.run([sys.executable, "-c", FROM_A_THREAD, os.path.dirname(__file__)], capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    # The same outputs as on the calling thread; a failure undoes the thread's changes.
    assert child.stdout.splitlines() == ["True", "[100000000] [100.0]"]

LOGGED_RUN = textwrap.dedent("""\
    import sys
    sys.path.insert(0, sys.argv[1])
    import dur_avivez as d
    from test_python_protocols import Factory, Faulty, Gen, build
    d.activate_log()
    build(Factory(make=lambda: ([Faulty()], [Gen()]))).run()
    """)


def test_the_failed_transaction_is_logged_with_pythons_traceback():
    env = dict(os.environ, DUR_AVIVEZ_LOG="error", NO_COLOR="1")
    child = subprocess.run([sys.executable, "-c", LOGGED_RUN, os.path.dirname(__file__)], capture_output=True,
                           text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    text = child.stdout
    at = text.index("Error binding: ValueError: bad\nTraceback (most recent call last):\n")
    trace = text[at:]
    assert 'raise ValueError("bad")' in trace
    # One failed transaction, one error, whose traceback closes with the
    # exception's own line, as Python prints it.
    assert text.count("Error binding: ValueError: bad\n") == 1
    assert text.count("ValueError: bad") == 2
    assert "\nValueError: bad\n" in trace


class Reentering(Pool):
    """Calls back into the simulator that runs it, from inside execute_tx,
    before moving anything; records what the call raised."""

    def __init__(self, call):
        super().__init__()
        self.call, self.sim, self.raised = call, None, []

    def execute_tx(self, clock, state, request):
        try:
            self.call(self.sim)
        except Exception as e:
            self.raised.append(f"{type(e).__name__}: {e}")
            raise
        super().execute_tx(clock, state, request)


@pytest.mark.parametrize("call, refusal", [
    (lambda sim: sim.run(), "RuntimeError: Already borrowed"),
    (lambda sim: next(sim), "RuntimeError: Already borrowed"),
    (lambda sim: sim.run_to_dict(), "RuntimeError: Already borrowed"),
    (lambda sim: sim.to_json(), "RuntimeError: Already mutably borrowed"),
    (lambda sim: sim.list_protocols(), "RuntimeError: Already mutably borrowed"),
    (lambda sim: copy.deepcopy(sim), "RuntimeError: Already mutably borrowed"),
], ids=["run", "next", "run_to_dict", "to_json", "list_protocols", "deepcopy"])
def test_a_protocol_calling_back_into_its_running_simulator_is_refused_and_undone(call, refusal):
    pool = Reentering(call)
    sim = build(Factory(make=lambda: ([pool], [Gen()])))
    pool.sim = sim
    out = sim.run_to_dict()
    assert set(pool.raised) == {refusal} and len(pool.raised) == 3 * (BLOCKS + 1)
    assert pool.executed == []
    assert set(out['alice.all.wallet_holdings:{token="USDC"}']["values"]) == {100.0}
    assert sim.list_protocols() == ["pool"]


class Deleting(Gen):
    """Takes execute_tx away from the protocol's class after its first
    block."""

    def next(self, clock, state, metrics):
        if self.blocks:
            self.cls.__dict__.get("execute_tx") and delattr(self.cls, "execute_tx")
        return super().next(clock, state, metrics)


def test_a_method_deleted_during_the_run_fails_each_later_call_which_is_undone():
    cls = without(Pool, "__no_such_method__")  # a copy of Pool that inherits nothing of it
    pool, gen = cls(), Deleting()
    gen.cls = cls
    out = build(Factory(make=lambda: ([pool], [gen]))).run_to_dict()
    assert pool.executed == gen.generated[:3]
    assert out["bob.pool.received"]["values"] == [6.0] * (BLOCKS + 1)


class RaisesInterrupt:
    def __init__(self, *args):
        pass

    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise KeyboardInterrupt

    def __index__(self):
        raise KeyboardInterrupt

    def __str__(self):
        raise KeyboardInterrupt

    @property
    def protocol(self):
        raise KeyboardInterrupt


class ObservesInterrupt(Pool):
    def observe(self, selection, clock, state):
        return {d.MetricName(state.get_parameters(), "pool.moved"): RaisesInterrupt()}


INTERRUPTED_READS = [
    ("a request's attribute", lambda: ([Pool()], [generator_answering(([RaisesInterrupt()], None))])),
    ("an item of the requests", lambda: ([Pool()], [generator_answering((RaisesInterrupt(), None))])),
    ("the block to be woken at", lambda: ([Pool()], [generator_answering(([], RaisesInterrupt()))])),
    ("an observed value", lambda: ([ObservesInterrupt()], [])),
]


@pytest.mark.parametrize("make", [r[1] for r in INTERRUPTED_READS], ids=[r[0] for r in INTERRUPTED_READS])
def test_an_interrupt_raised_while_an_answer_is_read_is_raised_as_itself(make):
    sim = build(Factory(make=make))
    with pytest.raises(KeyboardInterrupt):
        sim.run()
    assert sim.list_protocols() == ["pool"]


def test_an_interrupt_raised_while_the_traceback_is_formatted_is_raised_as_itself(monkeypatch):
    import traceback

    def interrupted(*args):
        raise KeyboardInterrupt
    monkeypatch.setattr(traceback, "format_exception", interrupted)
    pool = Faulty()
    sim = build(Factory(make=lambda: ([pool], [Gen()])))
    with pytest.raises(KeyboardInterrupt):
        sim.run()
    monkeypatch.undo()
    sim.run()
    # The interrupted transaction was undone, and the run went on to the end,
    # taking its block up again at that request: every request of every block
    # (BLOCKS + 1 of them) was seen once, and the interrupted one once more.
    assert set(pool.seen) == {100_000_000} and len(pool.seen) == 1 + 3 * (BLOCKS + 1)


class InterruptsItsPickle(Pool):
    def __reduce__(self):
        raise KeyboardInterrupt


def test_an_interrupt_while_saving_is_raised_by_the_save_and_not_by_a_later_call():
    sim = build(Factory(make=lambda: ([InterruptsItsPickle()], [Gen()])))
    with pytest.raises(KeyboardInterrupt):
        sim.to_json()
    assert sim.list_protocols() == ["pool"]


def test_an_interrupt_raised_while_the_build_answer_is_read_is_raised_as_itself():
    builder = d.SimulatorBuilder.from_yaml(document())
    builder.add_factory(d.ProtocolFactoryAdapter(Factory(make=lambda: ([UnprintableId()], [RaisesInterrupt()]))))
    with pytest.raises(BaseException) as info:
        builder.build()
    assert type(info.value).__name__ == "BindingError"  # the protocol fails first
    builder = d.SimulatorBuilder.from_yaml(document())
    builder.add_factory(d.ProtocolFactoryAdapter(Factory(make=lambda: (RaisesInterrupt(), []))))
    with pytest.raises(KeyboardInterrupt):
        builder.build()


# ---------------------------------------------------------------------------
# Views kept past their call


class Keeper(Pool):
    """Keeps the Parameters view of register and the RefSharedState view of
    its first observe, and tries them in later transactions."""

    def __init__(self):
        super().__init__()
        self.kept = {}
        self.errors = []

    def register(self, parameters):
        super().register(parameters)
        self.kept["parameters"] = parameters

    def observe(self, selection, clock, state):
        self.kept.setdefault("state", state)
        return super().observe(selection, clock, state)

    def execute_tx(self, clock, state, request):
        uses = {"state": lambda v: v.list_wallets(), "parameters": lambda v: v.add_common(["USDC"])}
        for name, view in self.kept.items():
            try:
                uses[name](view)
            except BaseException as e:  # InternalFaultException derives from BaseException
                self.errors.append((name, type(e).__name__, str(e)))
        super().execute_tx(clock, state, request)


def test_views_kept_past_their_call_refuse_and_leave_the_engine_untouched():
    keeper = Keeper()
    kept_out = build(Factory(make=lambda: ([keeper], [Gen()]))).run_to_dict()
    plain_out = build(Factory()).run_to_dict()
    assert kept_out == plain_out
    assert set(keeper.errors) == {
        ("state", "GuardDroppedError", "Guard has been dropped and so the value is no longer available"),
        ("parameters", "InternalFaultException",
         "Poisonable pointer is poisoned, reference has been accessed after lifetime end"),
    }


# ---------------------------------------------------------------------------
# Factory schemas

REQUIRED_POOL = '{"type": "object", "required": ["pool"]}'


def build_error(factory, doc):
    with pytest.raises(Exception) as info:
        build(factory, doc)
    return info.value


def test_a_section_that_fails_its_schema_is_refused_before_build():
    factory = Factory(schemas={"simulation_schema": REQUIRED_POOL})
    err = build_error(factory, document(section="{other: 1}"))
    assert type(err).__name__ == "SimulatorBuildError"
    text = str(err)
    assert text.startswith("Error when building simulator: Protocol provided an invalid config for toy: "), text
    assert "> error" in text and "required" in text, text
    assert factory.calls == ["common_schema", "simulation_schema"]

    # The same schema lets a section with the key reach build unchanged.
    factory = Factory(schemas={"simulation_schema": REQUIRED_POOL})
    build(factory, document(section='{pool: main, n: [1, 2.5, null, true, "x"], m: {b: 1, a: 2}}'))
    assert factory.calls[-1] == ("build", False, {"pool": "main", "n": [1, 2.5, None, True, "x"],
                                                  "m": {"b": 1, "a": 2}})


def test_a_failing_common_section_asks_for_no_section_schema():
    factory = Factory(schemas={"common_schema": '{"required": ["nowhere"]}'})
    err = build_error(factory, document())
    assert str(err).startswith("Error when building simulator: Protocol provided an invalid config for toy: ")
    assert factory.calls == ["common_schema"]


UNUSABLE_SCHEMAS = [
    ("a dict", {"required": ["pool"]}),
    ("false", "false"),
    ("null", "null"),
    ("empty text", ""),
    ("an empty array", "[]"),
    ("negative maxLength", '{"maxLength": -1, "required": ["pool"]}'),
    ("required as a text", '{"required": "pool"}'),
    ("a second document", '{"required": ["pool"]} {}'),
    ("a raising method", ValueError("no schema")),
]


@pytest.mark.parametrize("answer", [u[1] for u in UNUSABLE_SCHEMAS], ids=[u[0] for u in UNUSABLE_SCHEMAS])
def test_an_unusable_schema_accepts_every_section(answer):
    factory = Factory(schemas={"simulation_schema": answer, "common_schema": answer})
    build(factory, document(section="{other: 1}"))
    assert factory.calls[-1] == ("build", False, {"other": 1})


def test_schema_definitions_under_defs_are_read_as_definitions_and_blanks_may_follow():
    schema = ('{"$defs": {"name": {"type": "string"}}, "properties": {"pool": {"$ref": "#/definitions/name"}},'
              ' "extra": 3}\n  \n')
    err = build_error(Factory(schemas={"simulation_schema": schema}), document(section="{pool: 5}"))
    assert "Protocol provided an invalid config for toy" in str(err)
    factory = Factory(schemas={"simulation_schema": schema})
    build(factory, document(section="{pool: main}"))
    assert factory.calls[-1] == ("build", False, {"pool": "main"})


@pytest.mark.parametrize("schema, cause", [
    ('{"properties": {"pool": {"pattern": "("}}}', 'Invalid schema at "/properties/pool/pattern": '),
    ('{"properties": {"pool": {"$ref": "#/definitions/nowhere"}}}', "> missing "),
], ids=["a pattern that does not compile", "a reference to no definition"])
def test_a_schema_the_validator_cannot_use_refuses_the_section(schema, cause):
    factory = Factory(schemas={"simulation_schema": schema})
    err = build_error(factory, document())
    assert str(err).startswith("Error when building simulator: Protocol provided an invalid config for toy: " + cause)
    assert factory.calls == ["common_schema", "simulation_schema"]


def test_schema_methods_are_asked_again_at_every_build():
    factory = Factory()
    builder = d.SimulatorBuilder.from_yaml(document(section="{other: 1}"))
    builder.add_factory(d.ProtocolFactoryAdapter(factory))
    builder.build()
    factory.schemas["simulation_schema"] = REQUIRED_POOL
    with pytest.raises(Exception, match="Protocol provided an invalid config for toy"):
        builder.build()
    assert factory.calls.count("simulation_schema") == 2
    assert "backtest_schema" not in factory.calls


WARNED_BUILD = textwrap.dedent("""\
    import sys
    sys.path.insert(0, sys.argv[1])
    import dur_avivez as d
    from test_python_protocols import Factory, build, document
    d.activate_log()
    build(Factory(schemas={"simulation_schema": {"a": "dict"}}), document(section="{other: 1}"))
    """)


def test_an_unusable_schema_is_warned_about_once():
    env = dict(os.environ, DUR_AVIVEZ_LOG="warn", NO_COLOR="1")
    child = subprocess.run([sys.executable, "-c", WARNED_BUILD, os.path.dirname(__file__)], capture_output=True,
                           text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    warnings = [line for line in child.stdout.splitlines() if " WARN " in line]
    assert len(warnings) == 1, child.stdout
    assert "factory toy: simulation_schema gave no usable schema, its section is accepted unchecked: " \
           "TypeError: 'dict' object cannot be converted to 'PyString'" in warnings[0]


# ---------------------------------------------------------------------------
# The builder and its factories


def test_of_two_factories_with_one_id_the_last_added_builds():
    first, second = Factory(), Factory()
    builder = d.SimulatorBuilder.from_yaml(document())
    builder.add_factory(d.ProtocolFactoryAdapter(first))
    builder.add_factory(d.ProtocolFactoryAdapter(second))
    builder.build()
    assert first.calls == []
    assert second.calls[-1][0] == "build"


def test_no_factory_is_asked_anything_when_the_document_is_invalid():
    factory = Factory()
    doc = document().replace("wallet: {USDC: 100}", "wallet: {USDC: -1}")
    err = build_error(factory, doc)
    assert type(err).__name__ == "SimulatorBuilderError"
    assert factory.calls == []


def test_a_factory_that_changes_its_builder_during_build_meets_the_borrow():
    factory = Factory()
    builder = d.SimulatorBuilder.from_yaml(document())
    builder.add_factory(d.ProtocolFactoryAdapter(factory))
    factory.make = lambda: builder.add_factory(d.ProtocolFactoryAdapter(Factory()))
    with pytest.raises(Exception) as info:
        builder.build()
    assert type(info.value).__name__ == "StackBindingError"
    assert str(info.value).startswith("Error binding: RuntimeError: Already borrowed\nTraceback")
    factory.make = lambda: ([Pool()], [])
    assert builder.build().list_protocols() == ["pool"]


# ---------------------------------------------------------------------------
# Interrupts raised inside Python objects


class Interrupting(Pool):
    def __init__(self):
        super().__init__()
        self.armed = True

    def execute_tx(self, clock, state, request):
        if self.armed:
            self.armed = False
            raise KeyboardInterrupt
        super().execute_tx(clock, state, request)


def test_an_interrupt_inside_build_is_raised_as_itself():
    def interrupt():
        raise KeyboardInterrupt
    factory = Factory(make=interrupt)
    builder = d.SimulatorBuilder.from_yaml(document())
    builder.add_factory(d.ProtocolFactoryAdapter(factory))
    with pytest.raises(KeyboardInterrupt):
        builder.build()
    factory.make = lambda: ([Pool()], [])
    assert builder.build().list_protocols() == ["pool"]


def test_an_interrupt_inside_a_transaction_ends_the_run_which_can_go_on():
    pool = Interrupting()
    sim = build(Factory(make=lambda: ([pool], [Gen()])))
    with pytest.raises(KeyboardInterrupt):
        sim.run()
    assert sim.list_protocols() == ["pool"]
    sim.run()
    # The interrupted transaction was undone; every later one ran.
    assert len(pool.executed) >= 3 * BLOCKS


class InterruptingAt(Pool):
    """Raises `interrupt` from its `at`-th execute_tx call (counted from 1)."""

    def __init__(self, at, interrupt):
        super().__init__()
        self.calls = 0
        self.at = at
        self.interrupt = interrupt

    def execute_tx(self, clock, state, request):
        self.calls += 1
        if self.calls == self.at:
            raise self.interrupt
        super().execute_tx(clock, state, request)


def observed(records):
    return [(o.block, o.observables) for o in records]


# The generator asks three transfers a block: the 1st call is a block's first
# request, the 5th the second request of the second block.
@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("at", [1, 5])
@pytest.mark.parametrize("resumed_by", ["the same simulator", "its saved state"])
def test_a_run_interrupted_inside_a_transaction_goes_on_as_the_unbroken_run(interrupt, at, resumed_by):
    unbroken_pool = Pool()
    unbroken = build(Factory(make=lambda: ([unbroken_pool], [Gen()])))
    expected = observed(unbroken)

    pool = InterruptingAt(at, interrupt)
    sim = build(Factory(make=lambda: ([pool], [Gen()])))
    before = observed(next(sim) for _ in range((at - 1) // 3))
    with pytest.raises(interrupt):
        next(sim)
    # The interrupt left the block at hand, its requests from the broken one on pending.
    assert json.loads(sim.to_json())["inner"]["interrupted_block"]["block"] == expected[(at - 1) // 3][0]
    if resumed_by == "its saved state":
        done = list(pool.executed)
        sim = d.Simulator.from_json(sim.to_json())
        pool = sim.get_py_protocol("pool")
        assert pool.executed == done
    assert before + observed(sim) == expected
    assert pool.executed == unbroken_pool.executed


class EveryOtherBlock(Gen):
    """One transfer every other block, whatever the observation interval."""

    def next(self, clock, state, metrics):
        block = clock.current_block()
        self.blocks.append(block)
        self.generated.append((block, 0))
        alice = state.agent_name_to_addr("alice")
        return ([d.TxRequest("pool", "gen", alice, ("alice", "bob", 1, (block, 0)))], block + 2)


# Twenty blocks observed every fifth, the generator waking every other block:
# the block next due after an interrupted one is the generator's, which the
# interrupt must keep for the block taken up again.
@pytest.mark.parametrize("at", range(1, 14))
def test_an_interrupted_block_keeps_the_block_its_generators_asked_for_next(at):
    doc = document(interval=5).replace(f"timestamp_end: {END}", f"timestamp_end: {START + 12 * 20}")
    unbroken_pool, unbroken_gen = Pool(), EveryOtherBlock()
    expected = observed(build(Factory(make=lambda: ([unbroken_pool], [unbroken_gen])), doc))
    # Woken at the blocks it asked for and at every observation block (0, 5, 10, 15, 20 after the start).
    start = unbroken_gen.blocks[0]
    assert [b - start for b in unbroken_gen.blocks] == [0, 2, 4, 5, 7, 9, 10, 12, 14, 15, 17, 19, 20]
    assert [b - start for b, _ in expected] == [0, 5, 10, 15, 20]

    pool, gen = InterruptingAt(at, KeyboardInterrupt), EveryOtherBlock()
    sim = build(Factory(make=lambda: ([pool], [gen])), doc)
    got = []
    while True:
        try:
            got.extend(observed([next(sim)]))
        except KeyboardInterrupt:
            continue
        except StopIteration:
            break
    assert got == expected
    assert gen.blocks == unbroken_gen.blocks and pool.executed == unbroken_pool.executed


# A run whose stop block is fewer than 100 blocks after its start has no
# observation interval by default and is saved with none; a longer run has
# one (a document's block_step_metrics is 1 or more), and a state of it
# written with none is refused naming the member.
@pytest.mark.parametrize("blocks", [100, 101, 151])
def test_a_saved_run_without_an_observation_interval_loads_only_where_its_length_gives_none(blocks):
    doc = document().replace("  block_step_metrics: 1\n", "").replace(
        f"timestamp_end: {END}", f"timestamp_end: {START + 12 * (blocks - 1)}")
    pool = Pool()
    sim = build(Factory(make=lambda: ([pool], [Gen()])), doc)
    state = json.loads(sim.to_json())
    inner = state["inner"]
    assert inner["time"]["stop_block"] - inner["time"]["start_block"] == blocks - 1
    assert inner["observe_all_interval"] == (blocks - 1) // 100
    inner["observe_all_interval"] = 0
    at_start = json.dumps(state)
    observed = len(list(sim))
    # Every block's three transfers, observed or not.
    assert len(pool.executed) == 3 * blocks
    if blocks - 1 >= 100:
        assert observed == blocks
        with pytest.raises(Exception) as refused:
            d.Simulator.from_json(at_start)
        assert type(refused.value).__name__ == "JsonError"
        head = ("Error json: observe_all_interval is 0, so that no block of the run from block %d to block %d is "
                "observed at line 1 column " % (inner["time"]["start_block"], inner["time"]["stop_block"]))
        column, place = str(refused.value)[len(head):].split(" ", 1)
        assert str(refused.value).startswith(head) and column.isdigit() and place == "(in inner)", str(refused.value)
        return
    assert observed == 0
    resumed = d.Simulator.from_json(at_start)
    assert list(resumed) == []
    assert resumed.get_py_protocol("pool").executed == pool.executed
    at_end = resumed.to_json()
    assert json.loads(at_end)["inner"]["observe_all_interval"] == 0
    assert d.Simulator.from_json(at_end).to_json() == at_end


def interrupted_mark(change):
    def apply(state):
        change(state["inner"]["interrupted_block"], state["inner"])
    return apply


# The mark an interrupt leaves, changed: the message's start (the current
# block filled in), or None where the state reads.
INTERRUPTED_MARKS = [
    ("as saved", interrupted_mark(lambda mark, inner: None), None),
    ("another block", interrupted_mark(lambda mark, inner: mark.update(block=mark["block"] + 1)),
     "interrupted_block.block {after} is not the current block {current}"),
    ("marked executed too", interrupted_mark(lambda mark, inner: inner.update(
        executed_block={"block": mark["block"], "next_block": mark["block"] + 1})),
     "interrupted_block.block {current} is not the current block {current}, or the block is also marked executed"),
    ("asking for its own block", interrupted_mark(lambda mark, inner: mark.update(next_block=mark["block"])),
     "interrupted_block.next_block {current} is not after the current block {current}"),
    # As states of older modules hold them: the block taken up again lowers
    # its next block due to the next observation block, reading does too.
    ("asking for a block past the next observation block",
     interrupted_mark(lambda mark, inner: mark.update(next_block=mark["block"] + 3)), None),
    ("asking for no block", interrupted_mark(lambda mark, inner: mark.update(next_block=None)), None),
    # A block's requests have all run before its observation can fail.
    ("marked executed instead", interrupted_mark(lambda mark, inner: inner.update(
        executed_block=inner.pop("interrupted_block"))),
     "executed_block is given, but mem_pool.tx holds 2 requests: a block's requests have all run before its "
     "observation"),
]


@pytest.mark.parametrize("case, change, message", INTERRUPTED_MARKS, ids=[c[0] for c in INTERRUPTED_MARKS])
def test_a_saved_interrupted_block_that_is_not_the_current_block_is_refused(case, change, message):
    unbroken = observed(build(Factory(make=lambda: ([Pool()], [Gen()]))))
    sim = build(Factory(make=lambda: ([InterruptingAt(5, KeyboardInterrupt)], [Gen()])))
    first = observed([next(sim)])
    with pytest.raises(KeyboardInterrupt):
        next(sim)
    state = json.loads(sim.to_json())
    current = state["inner"]["current_block"]
    assert state["inner"]["interrupted_block"] == {"block": current, "next_block": current + 1}
    change(state)
    if message is None:
        assert first + observed(d.Simulator.from_json(json.dumps(state))) == unbroken
        return
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(json.dumps(state))
    assert type(info.value).__name__ == "JsonError"
    expected = "Error json: " + message.format(current=current, after=current + 1)
    assert str(info.value).startswith(expected), str(info.value)


# Twenty blocks observed every fifth, the generator waking every other block:
# its third transfer, at the 4th block after the start, is broken off there,
# where it asked for the 6th next and the 5th is observed.
def test_an_interrupted_block_is_saved_with_its_next_block_at_most_the_next_observation_block():
    doc = document(interval=5).replace(f"timestamp_end: {END}", f"timestamp_end: {START + 12 * 20}")
    unbroken_pool = Pool()
    expected = observed(build(Factory(make=lambda: ([unbroken_pool], [EveryOtherBlock()])), doc))
    pool = InterruptingAt(3, KeyboardInterrupt)
    sim = build(Factory(make=lambda: ([pool], [EveryOtherBlock()])), doc)
    first = observed([next(sim)])
    with pytest.raises(KeyboardInterrupt):
        next(sim)
    state = json.loads(sim.to_json())
    start = expected[0][0]
    assert state["inner"]["interrupted_block"] == {"block": start + 4, "next_block": start + 5}
    # A state of an older module, which kept the generator's block, reads
    # as the state saved and runs on alike.
    state["inner"]["interrupted_block"]["next_block"] = start + 6
    resumed = d.Simulator.from_json(json.dumps(state))
    assert json.loads(resumed.to_json())["inner"]["interrupted_block"]["next_block"] == start + 5
    assert first + observed(resumed) == expected
    assert resumed.get_py_protocol("pool").executed == unbroken_pool.executed


class FailingOnce(Gen):
    """Asked after "gen" at every block, makes no request; fails once, at the
    block `at` blocks after the start."""

    def __init__(self, at):
        super().__init__()
        self.at = at
        self.failed = False

    def id(self):
        return "later"

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if not self.blocks:
            self.blocks.append(block)
        if block == self.blocks[0] + self.at and not self.failed:
            self.failed = True
            raise ValueError("fails once")
        return ([], block + 1)


# A generator failing after another made its block's requests: the block goes
# on from the failed generator, so the saved state holds the requests made
# before it pending, with the answers kept ("stopped_block"), and the one
# restored goes on from the failed generator. States of older modules that kept
# requests pending without that mark load with none, and run the block whole.
def test_a_block_whose_generator_failed_is_saved_with_the_requests_made_before_it():
    unbroken_pool, unbroken_gen = Pool(), Gen()
    expected = observed(build(Factory(make=lambda: ([unbroken_pool], [unbroken_gen, FailingOnce(BLOCKS + 1)]))))
    sim = build(Factory(make=lambda: ([Pool()], [Gen(), FailingOnce(2)])))
    first = observed([next(sim), next(sim)])
    with pytest.raises(Exception, match="fails once"):
        next(sim)
    state = json.loads(sim.to_json())
    assert [r["source"] for r in state["inner"]["mem_pool"]["tx"]] == ["gen"] * 3
    assert "interrupted_block" not in state["inner"] and "executed_block" not in state["inner"]
    # The agents' generator, asked first, makes none; "gen" three.
    stopped = state["inner"]["stopped_block"]
    assert (stopped["block"], stopped["stage"], stopped["made"]) == (state["inner"]["current_block"], "generators", [0, 3])
    restored = d.Simulator.from_json(json.dumps(state))
    assert first + observed(restored) == expected
    assert restored.get_py_protocol("pool").executed == unbroken_pool.executed

    # The requests "gen" made at that block pending without a mark, as an
    # older module left them: here those an interrupt broke off at its first.
    interrupted = build(Factory(make=lambda: ([InterruptingAt(7, KeyboardInterrupt)], [Gen(), FailingOnce(9)])))
    next(interrupted), next(interrupted)
    with pytest.raises(KeyboardInterrupt):
        next(interrupted)
    left = json.loads(interrupted.to_json())
    assert left["inner"].pop("interrupted_block")["block"] == state["inner"]["current_block"]
    assert len(left["inner"]["mem_pool"]["tx"]) == 3
    resumed = d.Simulator.from_json(json.dumps(left))
    assert json.loads(resumed.to_json())["inner"]["mem_pool"]["tx"] == []
    assert first + observed(resumed) == expected
    assert resumed.get_py_protocol("pool").executed == unbroken_pool.executed


# ---------------------------------------------------------------------------
# Saved state


def test_saved_state_restores_python_objects_and_runs_on_like_a_copy():
    sim = build(Factory())
    for _ in range(3):
        next(sim)
    saved = sim.to_json()
    state = json.loads(saved)["inner"]
    [protocol] = state["shared_state"]["protocols"].values()
    stored = protocol["ProtocolBinding"]
    assert list(stored) == ["inner", "id", "is_observable", "registered", "described"]
    assert stored["id"] == "pool" and stored["is_observable"] is True
    # What the observable registered and described at the build, which a
    # restore makes the registry and the observable mapping again from.
    assert stored["registered"] == [{"add_yaml_protocol": {"config": METRICS_CONFIG, "name": "pool", "params": []}}]
    assert stored["described"] == {"protocol_ids": ["pool"], "aggregation_targets": ["pool.total"],
                                   "aggregation_outputs": ["*.pool.received -> pool.total"]}
    generator = [g["TxGeneratorBinding"] for g in state["generators"] if "TxGeneratorBinding" in g][0]
    assert list(generator) == ["inner", "id", "is_observable", "is_observable_consumer"]
    assert (generator["id"], generator["is_observable"], generator["is_observable_consumer"]) == ("gen", False, True)
    # Each object is stored as its place in the one pickle of their list.
    assert (generator["inner"], stored["inner"]) == (0, 1)
    pickled = json.loads(saved)["python_objects"]
    assert all(isinstance(b, int) and 0 <= b <= 255 for b in pickled)

    restored = d.Simulator.from_json(saved)
    copied = copy.deepcopy(sim)
    assert restored.get_py_protocol("pool") is not sim.get_py_protocol("pool")
    assert copied.get_py_protocol("pool") is sim.get_py_protocol("pool")  # copies share the object
    assert restored.run_to_json() == copied.run_to_json()


def _mapping(state):
    return state["observable_mapping"]


def _protocols(state):
    return state["shared_state"]["protocols"]


SAVED_PARTS_DISAGREEING = [
    ("state missing", lambda s: s["shared_state"]["protocol_states"].pop("pool"),
     "the state of protocol pool is missing"),
    ("state renamed", lambda s: s["shared_state"]["protocol_states"].update(
        renamed=s["shared_state"]["protocol_states"].pop("pool")), "the state of protocol pool is missing"),
    ("protocol renamed", lambda s: _protocols(s).update(renamed=_protocols(s).pop("pool")),
     "protocol renamed is saved with the id pool"),
    ("protocol id changed", lambda s: _protocols(s)["pool"]["ProtocolBinding"].update(id="other"),
     "protocol pool is saved with the id other"),
    ("observed protocol missing", lambda s: _mapping(s).update(pool=[{"Protocol": "nowhere"}]),
     "observable source of pool names protocol nowhere, which is missing"),
    ("observed generator missing", lambda s: _mapping(s).update(pool=[{"Generator": 99}]),
     "observable source of pool names generator 99, which is missing (generators held: "),
]


@pytest.mark.parametrize("case, change, message", SAVED_PARTS_DISAGREEING, ids=[c[0] for c in SAVED_PARTS_DISAGREEING])
def test_a_saved_state_whose_parts_disagree_is_refused_when_read(case, change, message):
    sim = build(Factory())
    next(sim)
    state = json.loads(sim.to_json())
    change(state["inner"])
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(json.dumps(state))
    assert type(info.value).__name__ == "JsonError"
    assert str(info.value).startswith("Error json: " + message), str(info.value)
    # The state as saved reads, and runs to the end as the simulator does.
    assert d.Simulator.from_json(sim.to_json()).run_to_json() == sim.run_to_json()


def _rename_protocol_of(field, protocol):
    """The field's one variant member, its protocol replaced."""
    (variant,) = field.values()
    variant["protocol"] = protocol


def test_a_saved_aggregation_naming_a_protocol_the_parameters_cannot_name_is_refused_when_read():
    sim = build(Factory())
    next(sim)
    for where in ("output", "input"):
        state = json.loads(sim.to_json())
        output, inputs = state["inner"]["aggregations"][0]
        _rename_protocol_of(output if where == "output" else inputs[0], "nowhere")
        with pytest.raises(Exception) as info:
            d.Simulator.from_json(json.dumps(state))
        assert type(info.value).__name__ == "JsonError", where
        text = str(info.value)
        assert text.startswith("Error json: aggregation field "), text
        assert "cannot be named: No field parser registered for protocol nowhere" in text, text
    # Iterating the state as saved names every field it observes.
    restored = d.Simulator.from_json(sim.to_json())
    assert [o.block for o in restored] == [o.block for o in sim]


class NamesOnce(Pool):
    """Names its one field on its first observation and keeps the name, so a
    saved copy carries the field itself; no aggregation names it."""

    moved_name = None

    def describe(self, sealed):
        return d.ObservableDescription([self.name], [], [])

    def observe(self, selection, clock, state):
        if self.moved_name is None:
            self.moved_name = d.MetricName(state.get_parameters(), f"{self.name}.moved")
        return {self.moved_name: self.moved}


def _rename_parser(parsers):
    parsers["renamed"] = parsers.pop("pool")


def _drop_parser_fields(parsers):
    parsers["pool"]["protocol"]["ConfigFieldParser"]["fields"] = []


def _drop_parser(parsers):
    parsers.pop("pool")


# An edit of the saved registry, and the refusal's start; None where the
# registry is made again. It names the protocols the build registered: one
# that none of the observables registers is refused.
SAVED_REGISTRY_EDITS = [
    ("parser renamed", _rename_parser,
     "Error json: parameters.internal.registry holds renamed, which no observable registers at line 1 column "),
    ("parser dropped", _drop_parser, None),
    ("parser's fields dropped", _drop_parser_fields, None),
]


@pytest.mark.parametrize("case, edit, refused", SAVED_REGISTRY_EDITS, ids=[c[0] for c in SAVED_REGISTRY_EDITS])
def test_a_saved_registry_that_cannot_name_an_observed_field_is_made_again_and_runs_as_the_unedited_state(
        case, edit, refused):
    sim = build(Factory(make=lambda: ([NamesOnce()], [])))
    next(sim)
    saved = sim.to_json()
    state = json.loads(saved)
    edit(state["inner"]["shared_state"]["parameters"]["internal"]["registry"]["parsers"])
    edited = json.dumps(state)
    if refused is not None:
        with pytest.raises(Exception) as info:
            d.Simulator.from_json(edited)
        assert type(info.value).__name__ == "JsonError"
        assert str(info.value).startswith(refused), str(info.value)
        return
    # The registry is made again from what the protocols register: the
    # edited state names the field as the unedited one (the oracle) does,
    # whether the observations are iterated or collected.
    for take in (lambda s: next(s).observables, lambda s: s.run_to_json()):
        assert take(d.Simulator.from_json(edited)) == take(d.Simulator.from_json(saved))
    assert json.loads(d.Simulator.from_json(edited).to_json())["inner"] == state["inner"] | {
        "shared_state": json.loads(saved)["inner"]["shared_state"]}


def test_a_saved_condition_of_two_texts_is_refused_with_the_length_error():
    doc = poking_document("{}")
    saved = build(Factory(make=lambda: ([Payloads()], [])), doc).to_json()
    assert saved.count('"condition":null') == 1
    for condition, refusal in [('["pool.moved = 1"]', None),
                               ('["pool.moved = 1","x"]',
                                "invalid length 2, expected tuple struct RawCondition with 1 element"),
                               ("[]", "invalid length 0, expected tuple struct RawCondition with 1 element")]:
        text = saved.replace('"condition":null', '"condition":{"Uninit":%s}' % condition)
        if refusal is None:
            assert d.Simulator.from_json(text).list_protocols() == ["pool"]
            continue
        with pytest.raises(Exception) as info:
            d.Simulator.from_json(text)
        assert type(info.value).__name__ == "JsonError"
        assert str(info.value).startswith("Error json: " + refusal), str(info.value)


def test_a_restored_binding_keeps_its_stored_identifier_without_calling_python(monkeypatch):
    saved = build(Factory()).to_json()

    def refuse(self):
        raise AssertionError("id called")
    monkeypatch.setattr(Pool, "id", refuse)
    monkeypatch.setattr(Gen, "id", refuse)
    restored = d.Simulator.from_json(saved)
    assert restored.list_protocols() == ["pool"]


class Both:
    """One object as both protocol and generator: one request a block."""

    def __init__(self):
        self.executed = []
        self.generated = []

    def id(self):
        return "pool"

    def build_tx_payload(self, source, sender, args):
        return None

    def execute_tx(self, clock, state, request):
        self.executed.append(request.payload)

    def next(self, clock, state, metrics):
        block = clock.current_block()
        self.generated.append(block)
        return ([d.TxRequest("pool", "gen", state.agent_name_to_addr("alice"), block)], block + 1)


def test_one_object_in_two_bindings_is_stored_once_and_comes_back_as_one():
    both = Both()
    sim = build(Factory(make=lambda: ([both], [both])))
    next(sim)
    state = json.loads(sim.to_json())
    [generator] = [g["TxGeneratorBinding"] for g in state["inner"]["generators"] if "TxGeneratorBinding" in g]
    assert generator["inner"] == _protocols(state["inner"])["pool"]["ProtocolBinding"]["inner"] == 0
    assert len(dill.loads(bytes(state["python_objects"]))) == 1  # held once in the list too
    restored = d.Simulator.from_json(sim.to_json())
    protocol = restored.get_py_protocol("pool")
    generated = len(protocol.generated)
    restored.run()
    # The restored object generated every later request and executed it.
    assert len(protocol.generated) == BLOCKS + 1 > generated
    assert protocol.executed == protocol.generated


def _old_form_generator(state):
    """A state saved with each Python object pickled on its own: its generator's pickle."""
    [generator] = [g["TxGeneratorBinding"] for g in state["inner"]["generators"] if "TxGeneratorBinding" in g]
    return generator["inner"]


STORED_PICKLES = [
    ("pickle of the objects", lambda: json.loads(build(Factory()).to_json()), lambda s: s["python_objects"]),
    # The generator is the first Python object read.
    ("generator's own pickle",
     lambda: json.loads((pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "simulator"
                         / "saved_state_objects_pickled_apart.json").read_text()), _old_form_generator),
]


@pytest.mark.parametrize("case, saved, pickle_of", STORED_PICKLES, ids=[c[0] for c in STORED_PICKLES])
def test_a_stored_object_that_is_no_byte_array_is_refused_before_dill(monkeypatch, case, saved, pickle_of):
    import dill
    state = saved()
    loads = []
    monkeypatch.setattr(dill, "loads", lambda data: loads.append(data))
    for bad in (256, -1, "x"):
        pickle_of(state)[0] = bad
        with pytest.raises(Exception) as info:
            d.Simulator.from_json(json.dumps(state))
        assert type(info.value).__name__ == "JsonError"
        assert str(info.value).startswith("Error json: "), str(info.value)
    assert loads == []


WITHOUT_DILL = textwrap.dedent("""\
    import sys
    sys.path.insert(0, sys.argv[1])
    from test_python_protocols import Factory, build
    import dur_avivez as d
    sim = build(Factory())
    saved = sim.to_json()
    sys.modules["dill"] = None
    for attempt in (sim.to_json, lambda: d.Simulator.from_json(saved)):
        try:
            attempt()
        except BaseException as e:
            print(type(e).__name__, str(e))
    print(sim.list_protocols())
    """)


def test_without_dill_saving_and_restoring_raise_the_import_error():
    child = subprocess.run([sys.executable, "-c", WITHOUT_DILL, os.path.dirname(__file__)], capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    saving, restoring, protocols = child.stdout.splitlines()[:3]
    assert saving.startswith("InternalFaultException ModuleNotFoundError: import of dill halted"), saving
    assert restoring.startswith("JsonError Error json: ModuleNotFoundError: import of dill halted"), restoring
    assert protocols == "['pool']"


def test_a_restored_observable_whose_method_is_gone_is_refused_at_the_restore_naming_it(monkeypatch):
    saved = build(Factory()).to_json()
    monkeypatch.delattr(Pool, "observe")
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(saved)
    assert type(info.value).__name__ == "JsonError"
    assert str(info.value).startswith("Error json: inner, an object of class test_python_protocols.Pool, has no "
                                      "attribute observe, which an observable offers at line 1 column "), \
        str(info.value)
    assert str(info.value).endswith(" (in inner.shared_state.protocols.pool)")


SAVING_ITSELF = textwrap.dedent("""\
    import resource, sys
    # Should the text of each nested failure carry the one below twice, the
    # memory would run out long before Python's recursion limit.
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    sys.path.insert(0, sys.argv[1])
    from test_python_protocols import Factory, Gen, Pool, build

    class SavesItsSimulator(Pool):
        def __reduce__(self):
            return (Pool, (self.sim.to_json()[:5],))

    pool = SavesItsSimulator()
    sim = build(Factory(make=lambda: ([pool], [Gen()])))
    pool.sim = sim
    try:
        sim.to_json()
    except BaseException as e:
        print(type(e).__name__, len(str(e)), str(e).count("pickled again"))
    print(sim.list_protocols())
    """)


def test_an_object_whose_pickle_saves_its_simulator_again_is_refused_at_once():
    child = subprocess.run([sys.executable, "-c", SAVING_ITSELF, os.path.dirname(__file__)], capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    failure, protocols = child.stdout.splitlines()[:2]
    name, length, mentions = failure.split()
    assert name == "InternalFaultException"
    # One nested attempt: the refusal appears in its message and in the line
    # that closes its traceback, and nowhere else.
    assert int(mentions) == 2 and int(length) < 20_000, failure
    assert protocols == "['pool']"


class KeeperGen(Gen):
    """Keeps the views of its first next and tries them in the later ones."""

    def __init__(self):
        super().__init__()
        self.kept = None
        self.outcomes = []

    def next(self, clock, state, metrics):
        if self.kept is None:
            self.kept = (clock, state, metrics)
        else:
            old_clock, old_state, old_metrics = self.kept
            for name, use in (("block", lambda: old_clock.current_block()), ("time", lambda: old_clock.current_time()),
                              ("state", lambda: old_state.list_wallets()), ("metrics", lambda: old_metrics.get(self.total))):
                try:
                    use()
                    self.outcomes.append((name, "ok"))
                except BaseException as e:
                    self.outcomes.append((name, type(e).__name__))
        return super().next(clock, state, metrics)


def test_views_a_generator_keeps_refuse_in_its_later_calls():
    gen = KeeperGen()
    build(Factory(make=lambda: ([Pool()], [gen]))).run()
    # The clock's block is its own; everything read through a loan refuses.
    assert set(gen.outcomes) == {("block", "ok"), ("time", "GuardDroppedError"), ("state", "GuardDroppedError"),
                                 ("metrics", "InternalFaultException")}


def test_the_protocol_check_stops_at_the_first_missing_method():
    looked_up = []

    class Probe(NoExecute):
        def __getattribute__(self, name):
            looked_up.append(name)
            return object.__getattribute__(self, name)

    with pytest.raises(Exception) as info:
        build(Factory(make=lambda: ([Probe()], [])))
    assert type(info.value).__name__ == "BindingError"
    assert "id" not in looked_up and looked_up[:2] == ["build_tx_payload", "execute_tx"]


TRACED_RUN = textwrap.dedent("""\
    import sys
    sys.path.insert(0, sys.argv[1])
    import dur_avivez as d
    from test_python_protocols import Factory, build
    d.activate_log()
    next(build(Factory()))
    """)


def test_bindings_trace_their_operations_and_answers():
    env = dict(os.environ, DUR_AVIVEZ_LOG="dur_avivez=trace", NO_COLOR="1")
    child = subprocess.run([sys.executable, "-c", TRACED_RUN, os.path.dirname(__file__)], capture_output=True,
                           text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    lines = [line.split("Z ", 1)[1] for line in child.stdout.splitlines() if " TRACE " in line]
    expected_prefixes = [
        "TRACE from_python_class: dur_avivez::adapters::protocol_factory: return=Ok(ProtocolFactoryBinding { inner: ",
        "TRACE build:common_schema: dur_avivez::object_binding::protocol_factory_binding: return=Object {}",
        "TRACE build:simulation_schema: dur_avivez::object_binding::protocol_factory_binding: return=Object {}",
        "TRACE build:build: dur_avivez::object_binding::protocol_factory_binding: return=Ok(1 protocols, 1 generators)",
        "TRACE build:register_parameters: dur_avivez::object_binding::protocol_binding: return=Ok(())",
        "TRACE build:initialize: dur_avivez::object_binding::tx_generator_binding: return=Ok(())",
        "TRACE build:describe: dur_avivez::object_binding::protocol_binding: return=Ok(ObservableDescription {",
        "TRACE required_observables: dur_avivez::object_binding::tx_generator_binding: return=Ok(WithNextBlock {",
        "TRACE next: dur_avivez::object_binding::tx_generator_binding: return=Ok(WithNextBlock { now: 3 requests,",
        "TRACE execute_tx: dur_avivez::object_binding::protocol_binding: return=Ok(())",
        "TRACE observe: dur_avivez::object_binding::protocol_binding: return=Ok(",
        # The stored identifiers, without asking Python.
        'TRACE build:id: dur_avivez::object_binding::protocol_binding: return=Identifier(Identifier(ArcStr("pool")))',
        'TRACE id: dur_avivez::object_binding::tx_generator_binding: return=Identifier(ArcStr("gen"))',
    ]
    for prefix in expected_prefixes:
        assert any(line.startswith(prefix) for line in lines), (prefix, lines)

    # Before calling Python, an operation shows what it lends, one event per
    # value, inside its span.
    def shown_before_return(span, target, starts):
        at = lines.index(next(line for line in lines if line.startswith(f"TRACE {span}: {target}: return=")))
        shown = [line for line in lines[:at] if line.startswith(f"TRACE {span}: {target}: ")
                 and "return=" not in line]
        assert [any(line.split(": ", 2)[2].startswith(s) for line in shown) for s in starts] == [True] * len(starts), \
            (span, shown)

    factory_target = "dur_avivez::object_binding::protocol_factory_binding"
    protocol_target = "dur_avivez::object_binding::protocol_binding"
    shown_before_return("build:build", factory_target,
                        ['Object {"pool": String("main")}', "SimulationTime { start_block: ",
                         "BuilderSharedState { address_book: AddressBook { "])
    shown_before_return("observe", protocol_target, ["Some({", "SharedStateRef { address_book: "])
    shown_before_return("execute_tx", protocol_target,
                        ["SimulationClock { time: SimulationTime { ", "SharedStateRef { address_book: ",
                         'TxRequest { protocol: Identifier("pool"), source: ArcStr("gen"), '])


# ---------------------------------------------------------------------------
# Reference cycles


class Meta(d.TokenMetadata):
    """Token metadata that can hold anything, to close a cycle."""


class Marker:
    """A plain object whose weak reference tells whether the cycle went."""


ADDRESS = "0x" + "a" * 40


def wallet_holding(meta):
    return d.Wallet(holdings={"USDC": 1}, tokens_metadata={"USDC": meta}, erc721_tokens=[], agent_name="alice")


def cycle_through_simulator_wallet_and_request():
    # simulator -> protocol -> wallet -> metadata -> request -> payload -> simulator
    pool = Pool()
    sim = build(Factory(make=lambda: ([pool], [])))
    meta = Meta("USD Coin", "USDC", 6)
    pool.wallet = wallet_holding(meta)
    meta.request = d.TxRequest("pool", "me", ADDRESS, {"back": sim})
    return pool


def cycle_through_a_generator():
    gen = Gen()
    gen.sim = build(Factory(make=lambda: ([Pool()], [gen])))
    return gen


def cycle_through_a_builder():
    factory = Factory()
    factory.builder = d.SimulatorBuilder.from_yaml(document())
    factory.builder.add_factory(d.ProtocolFactoryAdapter(factory))
    return factory


def cycle_through_a_builder_and_the_adapter_it_was_given():
    factory = Factory()
    factory.adapter = d.ProtocolFactoryAdapter(factory)
    factory.builder = d.SimulatorBuilder.from_yaml(document())
    factory.builder.add_factory(factory.adapter)
    return factory


def cycle_through_an_adapter():
    factory = Factory()
    factory.adapter = d.ProtocolFactoryAdapter(factory)
    return factory


class PayloadOf(Pool):
    """Answers every agent action with a request carrying `payload`."""

    def __init__(self, payload):
        super().__init__()
        self.payload = payload

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest(self.name, source, sender, self.payload)


def cycle_through_an_agent_action():
    # simulator -> alice's action -> its payload -> simulator
    doc = poking_document("{}")
    marker = Marker()
    marker.sim = build(Factory(make=lambda: ([PayloadOf(marker)], [])), doc)
    return marker


def cycle_through_a_request():
    marker = Marker()
    marker.request = d.TxRequest("pool", "me", ADDRESS, [marker])
    return marker


def cycle_through_a_wallet_and_its_holdings():
    meta = Meta("USD Coin", "USDC", 6)
    meta.holdings = wallet_holding(meta).holdings
    return meta


CYCLES = [
    ("simulator, wallet and request", cycle_through_simulator_wallet_and_request),
    ("simulator and generator", cycle_through_a_generator),
    ("builder and factory", cycle_through_a_builder),
    ("builder, adapter and factory", cycle_through_a_builder_and_the_adapter_it_was_given),
    ("adapter and factory", cycle_through_an_adapter),
    ("request and payload", cycle_through_a_request),
    ("simulator and an agent action's payload", cycle_through_an_agent_action),
    ("wallet, metadata and holdings map", cycle_through_a_wallet_and_its_holdings),
]


@pytest.mark.parametrize("make", [c[1] for c in CYCLES], ids=[c[0] for c in CYCLES])
def test_a_dropped_reference_cycle_is_freed_by_the_collector(make):
    import gc
    import weakref

    gone = []
    member = make()
    weakref.finalize(member, gone.append, True)
    kept = weakref.ref(member)
    del member
    gc.collect()
    assert kept() is None and gone == [True]


def test_collecting_during_a_run_leaves_the_running_simulator_whole():
    import gc

    class Collecting(Gen):
        def next(self, clock, state, metrics):
            gc.collect()
            return super().next(clock, state, metrics)

    pool, gen = Pool(), Collecting()
    sim = build(Factory(make=lambda: ([pool], [gen])))
    gen.sim = sim  # a cycle, in use while the run collects
    sim.run()
    assert gen.generated and pool.executed == gen.generated
    assert gc.is_tracked(sim) and sim.list_protocols() == ["pool"]


# ---------------------------------------------------------------------------
# What docs/protocols.md says a Python-defined object meets at a build


@pytest.mark.parametrize("schema, value, refusal", [
    ({"type": "string", "format": "date-time"}, '"2024-01-01T00:00:00Z"', None),
    ({"type": "string", "format": "date-time"}, "yesterday", "The value does not match the date-time format"),
    ({"type": "string", "format": "email"}, "nobody", "The value does not match the email format"),
    ({"type": "string", "format": "uuid"}, "nobody", None),  # a format the validator does not know
    ({"type": "integer", "format": "uint64"}, "-5", None),
])
def test_a_schemas_format_keyword_is_asserted_when_the_validator_knows_the_format(schema, value, refusal):
    factory = Factory(schemas={"simulation_schema": json.dumps({"type": "object", "properties": {"at": schema}})})
    doc = document(section="{at: %s}" % value)
    if refusal is None:
        build(factory, doc)
    else:
        err = build_error(factory, doc)
        assert type(err).__name__ == "SimulatorBuildError" and refusal in str(err), err


class Counting(Pool):
    """The pool, counting its calls to describe and register, and the
    blocks its observe's clock stood at."""

    def __init__(self, config=METRICS_CONFIG):
        super().__init__()
        self.config, self.described, self.registered, self.observed = config, 0, 0, []

    def register(self, parameters):
        self.registered += 1
        parameters.add_yaml_protocol(self.config, self.name, [])

    def describe(self, sealed):
        self.described += 1
        return super().describe(sealed)

    def observe(self, selection, clock, state):
        self.observed.append(clock.current_block())
        return super().observe(selection, clock, state)


def test_describe_is_called_twice_a_build_and_a_consumers_early_observation_stands_at_the_block_before():
    pool = Counting()

    class Logging(Gen):
        def next(self, clock, state, metrics):
            pool.observed.append(("next", clock.current_block()))
            return super().next(clock, state, metrics)

    gen = Logging()
    build(Factory(make=lambda: ([pool], [gen])), document(interval=100)).run()
    assert (pool.described, pool.registered) == (2, 1)
    # Each wake of the consumer of pool.total comes right after an observe
    # whose clock stands at the block before.
    wakes = [i for i, entry in enumerate(pool.observed) if isinstance(entry, tuple)]
    assert len(wakes) == len(gen.blocks) == BLOCKS + 1
    for i in wakes:
        assert pool.observed[i - 1] == pool.observed[i][1] - 1, pool.observed


def test_one_object_as_protocol_and_generator_registers_twice_and_the_second_fails():
    class Both(Counting, Gen):
        def __init__(self):
            Counting.__init__(self)
            Gen.__init__(self)

        def id(self):
            return "pool"

    both = Both()
    err = build_error(Factory(make=lambda: ([both], [both])), document())
    assert type(err).__name__ == "StackBindingError" and "Protocol already exists pool" in str(err), err
    assert both.registered == 2


@pytest.mark.parametrize("config, refusal", [
    # Unknown keys of an entry and of the configuration are dropped.
    (METRICS_CONFIG.replace("- symbol: moved", "- symbol: moved\n    colour: red") + "flavour: 1\n", None),
    (METRICS_CONFIG.replace("- symbol: moved", "- name: moved"), "missing field `symbol`"),
    # The aggregation target must be a metric of the configuration.
    (METRICS_CONFIG.replace("  - symbol: total\n", ""), "Invalid field total"),
])
def test_the_metric_configuration_drops_unknown_keys_and_needs_each_symbol_and_target(config, refusal):
    pool = Counting(config)
    factory = Factory(make=lambda: ([pool], []))
    if refusal is None:
        assert "pool.moved" in build(factory).run_to_dict()
    else:
        assert refusal in str(build_error(factory, document()))


def test_an_aggregation_target_outside_the_observables_protocols_fails_the_build():
    pool = type("P", (Counting,), {"describe": lambda self, sealed: d.ObservableDescription(
        ["elsewhere"], ["pool.total"], ["*.pool.received -> pool.total"])})()
    err = build_error(Factory(make=lambda: ([pool], [])), document())
    assert type(err).__name__ == "SimulatorBuildError", err


class Swallowing(Reentering):
    """Calls back into its running simulator and catches the refusal, then
    moves as the pool does."""

    def execute_tx(self, clock, state, request):
        try:
            self.call(self.sim)
        except RuntimeError as e:
            self.raised.append(f"{type(e).__name__}: {e}")
        Pool.execute_tx(self, clock, state, request)


def test_a_caught_refusal_of_the_running_simulator_leaves_the_transaction_standing():
    pool = Swallowing(lambda sim: sim.run())
    sim = build(Factory(make=lambda: ([pool], [Gen()])))
    pool.sim = sim
    out = sim.run_to_dict()
    assert set(pool.raised) == {"RuntimeError: Already borrowed"} and len(pool.executed) == 3 * (BLOCKS + 1)
    # Alice pays 1 + 2 + 3 of the smallest units a block, every transfer standing.
    assert out['alice.all.wallet_holdings:{token="USDC"}']["values"][-1] == pytest.approx(100 - 6 * (BLOCKS + 1) / 1e6, abs=1e-9)


def test_a_factory_whose_section_the_document_lacks_is_asked_nothing_and_builds_nothing():
    absent = Factory(ident="absent", make=lambda: pytest.fail("built"))
    builder = d.SimulatorBuilder.from_yaml(document())
    builder.add_factory(d.ProtocolFactoryAdapter(Factory()))
    builder.add_factory(d.ProtocolFactoryAdapter(absent))
    assert builder.build().list_protocols() == ["pool"]
    assert absent.calls == []


class Sometimes(Pool):
    """Publishes NaN as alice's share of pool.total, and pool.moved at even
    blocks alone."""

    def observe(self, selection, clock, state):
        p = state.get_parameters()
        out = {d.MetricName(p, "alice.pool.received"): decimal.Decimal("NaN"),
               d.MetricName(p, "bob.pool.received"): 1}
        if clock.current_block() % 2 == 0:
            out[d.MetricName(p, "pool.moved")] = 0
        return out


def test_a_target_of_a_nan_input_reads_none_and_a_metric_left_unpublished_has_no_key():
    reader = MovedReader()
    reader.initialize = lambda sealed: setattr(reader, "moved", d.MetricName(sealed, "pool.total"))
    observations = list(build(Factory(make=lambda: ([Sometimes()], [reader]))))
    assert len(observations) == BLOCKS + 1
    assert all(o.observables["pool.total"] is None for o in observations)
    assert reader.seen and all(seen is None for seen in reader.seen)
    for o in observations:
        if o.block % 2 == 0:
            assert o.observables["pool.moved"] == 0
        else:
            with pytest.raises(KeyError):
                o.observables["pool.moved"]
            assert o.observables.get("pool.moved") is None
    assert {o.block % 2 for o in observations} == {0, 1}


@pytest.mark.parametrize("kind, params, refusal", [
    ("Token", [], None),
    ("Token", [3], None),  # params is not checked against the parameters
    ("Option<Token>", [["DAI"]], None),
    ("TokenPair", [], None),
    ("Identifier", [], None),
    ("IdentifierOrAddress", [], None),
    ("Address", [], None),
    ("String", [], None),
    ("Option<String>", [], None),
    ("Whitelist<Token>", [], "unknown variant `Whitelist<Token>`, expected one of `Token`, `Option<Token>`"),
    ("token", [], "unknown variant `token`"),
])
def test_a_metric_parameter_takes_the_type_names_the_protocols_page_gives_and_params_go_unchecked(kind, params, refusal):
    config = METRICS_CONFIG + f"  - symbol: extra\n    parameters:\n      - name: of\n        type: {kind}\n"

    class Typed(Counting):
        def register(self, parameters):
            parameters.add_yaml_protocol(config, self.name, params)

    factory = Factory(make=lambda: ([Typed()], []))
    if refusal is None:
        assert "pool.moved" in build(factory).run_to_dict()
    else:
        err = build_error(factory, document())
        assert type(err).__name__ == "StackBindingError" and refusal in str(err), err
    names = " ".join(page_text("protocols.md").split())
    assert all(f"`{name}`" in names for name in ("Token", "TokenPair", "Identifier", "IdentifierOrAddress",
                                                 "Address", "String", "Option<...>"))


def page_text(name):
    return (pathlib.Path(__file__).resolve().parents[2] / "docs" / name).read_text(encoding="utf-8")


SAVING = """
import sys
sys.path.insert(0, sys.argv[1])
import dur_avivez as d
import {module} as m
builder = d.SimulatorBuilder.from_yaml(m.DOCUMENT)
builder.add_factory(d.ProtocolFactoryAdapter(m.Factory()))
sim = builder.build()
next(sim)
print(sim.to_json())
"""

RESTORING = """
import sys
import dur_avivez as d
try:
    d.Simulator.from_json(sys.stdin.read())
    print("restored")
except Exception as e:
    print(type(e).__name__ + ": " + str(e).splitlines()[0])
"""


def test_restoring_python_objects_needs_their_classes_module_importable(tmp_path):
    module = "savings_of_a_user"
    source = textwrap.dedent(f"""\
        DOCUMENT = {document()!r}


        class Gen:
            def id(self):
                return "gen"

            def next(self, clock, state, metrics):
                return ([], clock.current_block() + 1)


        class Factory:
            def id(self):
                return "toy"

            def simulation_schema(self):
                return "{{}}"

            backtest_schema = common_schema = simulation_schema

            def build(self, time, state, common, backtest, section):
                return ([], [Gen()])
        """)
    (tmp_path / f"{module}.py").write_text(source, encoding="utf-8")
    env = dict(os.environ)
    saved = subprocess.run([sys.executable, "-c", SAVING.format(module=module), str(tmp_path)], capture_output=True,
                           text=True, timeout=120, env=env)
    assert saved.returncode == 0, saved.stderr
    restore = [sys.executable, "-c", RESTORING]
    without = subprocess.run(restore, input=saved.stdout, capture_output=True, text=True, timeout=120, env=env)
    assert without.stdout.strip() == f"JsonError: Error json: Error binding: ModuleNotFoundError: No module named '{module}'"
    env["PYTHONPATH"] = str(tmp_path) + os.pathsep + env.get("PYTHONPATH", "")
    within = subprocess.run(restore, input=saved.stdout, capture_output=True, text=True, timeout=120, env=env)
    assert within.stdout.strip() == "restored", within.stderr
