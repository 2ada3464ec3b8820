"""A simulation whose one Python-defined observable, a protocol `obs` (or a
generator `obsgen` that a protocol `box` holds), is one that a restore must
not ask again: its `register` registers the metric names of `obs` (a YAML
configuration, a Uniswap V3 pool's names, the common whitelist, a JSON
configuration of one token-whitelist component), its
`describe` names `obs.total` the sum of every agent's `obs.given`, and both
count their calls. Its kinds: one that registers once (keeping a flag, as
docs/protocols.md advises an object asked twice), one whose `register`
and `describe` raise once `refusing` is set, also as the generator, and
one whose second `describe` answers otherwise than its first.

`observe` publishes what the block number gives: `obs.seen` the block,
`alice.obs.given` the block mod 7 and `bob.obs.given` three times the block
mod 11, so that `obs.total` is their sum.

Saved states in tests/fixtures/simulator/ pickle these classes by reference
to this module: keep their names and their module's name."""
import textwrap

import dur_avivez as d

START = 1_700_000_000
BLOCKS = 40
INTERVAL = 5

DOCUMENT = textwrap.dedent(f"""\
    version: "1.0.0"
    agents:
      - {{name: alice, wallet: {{USDC: 100}}, strategy: {{}}}}
      - {{name: bob, wallet: {{USDC: 1}}, strategy: {{}}}}
    common:
      timestamp_start: {START}
      timestamp_end: {START + 12 * BLOCKS}
      numeraire: USDC
      block_step_metrics: {INTERVAL}
    simulation_environment:
      seed: 1
      tokens_info: {{USDC: {{decimals: 6}}}}
      protocols_to_simulate:
        observing: {{}}
    """)

METRICS = textwrap.dedent("""\
    name: Observed
    protocol_metrics:
      - symbol: seen
      - symbol: total
    agent_metrics:
      - symbol: given
    """)


TOKENS = ('{"name": "Tokens", "components": ["Whitelist<Token>"], "protocol_metrics": [{"symbol": "held", '
          '"parameters": [{"name": "token", "type": "Token"}]}], "agent_metrics": []}')


def given(block):
    """What each agent is given at the block."""
    return {"alice": block % 7, "bob": 3 * block % 11}


class Observer:
    """The protocol `obs`: executes nothing, counts the calls of its
    `register` and `describe` in `calls`."""

    def __init__(self):
        self.calls = {"register": 0, "describe": 0}

    def id(self):
        return "obs"

    def build_tx_payload(self, source, sender, args):
        return None

    def execute_tx(self, clock, state, request):
        return None

    def register(self, parameters):
        self.calls["register"] += 1
        parameters.add_yaml_protocol(METRICS, "obs", [])
        parameters.add_uniswap_v3_protocol("obs_pool", "WETH", "USDC")
        parameters.add_common(["WETH"])
        # One component, so the second value is read by nothing.
        parameters.add_json_protocol(TOKENS, "obs_tokens", [["USDC", "WETH"], [[["unread"]]]])

    def describe(self, sealed):
        self.calls["describe"] += 1
        return d.ObservableDescription(["obs"], ["obs.total"], ["*.obs.given -> obs.total"])

    def observe(self, selection, clock, state):
        p = state.get_parameters()
        block = clock.current_block()
        out = {d.MetricName(p, "obs.seen"): block}
        for agent, amount in given(block).items():
            out[d.MetricName(p, f"{agent}.obs.given")] = amount
        return out


class RegistersOnce(Observer):
    """Registers once, keeping a flag: saved True, as asked once at the build."""

    registered = False

    def register(self, parameters):
        if self.registered:
            return
        self.registered = True
        super().register(parameters)


class Refusing(Observer):
    """Raises from `register` and `describe` once `refusing` is set."""

    refusing = False

    def register(self, parameters):
        if self.refusing:
            raise RuntimeError("register called again")
        super().register(parameters)

    def describe(self, sealed):
        if self.refusing:
            raise RuntimeError("describe called again")
        return super().describe(sealed)


class DescribesAnew(Refusing):
    """Answers `describe` differently the second time: first `obs` alone
    and no sum, then `obs` and `obs_pool` with the sum. The build makes
    the observable mapping from the first answer and the sums from the
    second."""

    def describe(self, sealed):
        first = self.calls["describe"] == 0
        super().describe(sealed)
        if first:
            return d.ObservableDescription(["obs"], [], [])
        return d.ObservableDescription(["obs", "obs_pool"], ["obs.total"], ["*.obs.given -> obs.total"])


class ObservingGenerator(Refusing):
    """The observable as a generator, `obsgen`, that requests nothing and is
    never woken; the protocol `box` holds it."""

    def id(self):
        return "obsgen"

    def next(self, clock, state, metrics):
        return ([], None)


class Box:
    """A protocol that executes nothing and holds the observing generator."""

    def __init__(self, observer):
        self.observer = observer

    def id(self):
        return "box"

    def build_tx_payload(self, source, sender, args):
        return None

    def execute_tx(self, clock, state, request):
        return None


class Observing:
    """The protocol factory of the section `observing`: its protocol is a
    `kind` (Observer or a subclass)."""

    def __init__(self, kind=Observer):
        self.kind = kind

    def id(self):
        return "observing"

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        observer = self.kind()
        if isinstance(observer, ObservingGenerator):
            return ([Box(observer)], [observer])
        return ([observer], [])


def build(kind=Observer):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(d.ProtocolFactoryAdapter(Observing(kind)))
    return builder.build()


def observer(sim):
    """The simulator's observing object, protocol or generator."""
    if "box" in sim.list_protocols():
        return sim.get_py_protocol("box").observer
    return sim.get_py_protocol("obs")


def observed(observations):
    """Each observation's block and its values as text."""
    return [[o.block, {k: str(v) for k, v in o.observables.items()}] for o in observations]
