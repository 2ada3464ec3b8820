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
import subprocess
import sys
import textwrap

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


def factory_with(**methods):
    return type("F", (Factory,), methods)()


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
    ("generator without next", "build", lambda: Factory(make=lambda: ([Pool()], [object()])),
     "BindingError", "Error binding: AttributeError: 'object' object has no attribute 'next'"),
    ("generator id 7", "build", lambda: Factory(make=lambda: ([], [factory_with(next=lambda s: 0, id=lambda s: 7)])),
     "SimulatorBuildError", "Error when building simulator: ..."),
    ("describe answering a dict", "build", lambda: Factory(make=lambda: ([DescribeDict()], [])),
     "BindingError",
     "Error binding: TypeError: 'dict' object cannot be converted to 'ObservableDescription'"),
    ("next answering a list", "run", lambda: Factory(make=lambda: ([Pool()], [NextList()])),
     "SimulatorError", "*TypeError: 'list' object cannot be converted to 'PyTuple'*"),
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
