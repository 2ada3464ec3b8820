"""A simulation whose Python-defined objects share one another: a factory
builds a protocol, `Counter`, that publishes its count as `ctr.n`, and a
generator, `Ticker`, that holds that very counter and bumps it once a
block. Observed every 50 blocks over 301 blocks, the unbroken run reads
`ctr.n` = 1, 51, ..., 301.

Saved states in tests/fixtures/simulator/ pickle these classes by reference
to this module: keep their names and their module's name."""
import textwrap

import dur_avivez as d

START = 1_700_000_000
BLOCKS = 300
COUNTS = [1 + 50 * k for k in range(BLOCKS // 50 + 1)]

DOCUMENT = textwrap.dedent(f"""\
    version: "1.0.0"
    agents:
      - {{name: alice, wallet: {{USDC: 100}}, strategy: {{}}}}
    common:
      timestamp_start: {START}
      timestamp_end: {START + 12 * BLOCKS}
      numeraire: USDC
      block_step_metrics: 50
    simulation_environment:
      seed: 1
      tokens_info: {{USDC: {{decimals: 6}}}}
      protocols_to_simulate:
        counting: {{}}
    """)

METRICS = textwrap.dedent("""\
    name: Counter
    protocol_metrics:
      - symbol: n
    agent_metrics: []
    """)


class Counter:
    """A protocol that executes nothing and publishes `ctr.n`."""

    def __init__(self):
        self.n = 0

    def id(self):
        return "ctr"

    def build_tx_payload(self, source, sender, args):
        return None

    def execute_tx(self, clock, state, request):
        return None

    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS, "ctr", [])

    def describe(self, sealed):
        return d.ObservableDescription(["ctr"], [], [])

    def observe(self, selection, clock, state):
        return {d.MetricName(state.get_parameters(), "ctr.n"): self.n}


class Ticker:
    """A generator that bumps its counter at every block and asks for nothing."""

    def __init__(self, counter):
        self.counter = counter

    def id(self):
        return "ticker"

    def next(self, clock, state, metrics):
        self.counter.n += 1
        return ([], clock.current_block() + 1)


class Counting:
    """The protocol factory of the section `counting`: its counter is a
    `counter` (Counter or a subclass)."""

    def __init__(self, counter=Counter):
        self.counter = counter

    def id(self):
        return "counting"

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        counter = self.counter()
        return ([counter], [Ticker(counter)])


def build(counter=Counter):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(d.ProtocolFactoryAdapter(Counting(counter)))
    return builder.build()


def counts(observations):
    return [int(o.observables["ctr.n"]) for o in observations]
