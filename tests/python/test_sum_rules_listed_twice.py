"""A sum rule of an observable's description adds each metric into its
target once, however many times the rule is listed (written alike or
otherwise, with its target listed twice too): on the build, across a saved
state that rebuilds the sums from the kept `describe` answer, and in a state
of an earlier module that keeps the sums themselves with an input listed
twice. The oracle is the sum of the agents' own published values."""
import copy
import json
import textwrap

import pytest

import dur_avivez as d
from provider_support import FACTORY
from reference_facts_support import flat

START = 1_700_000_000
BLOCKS = 6
CONFIG = textwrap.dedent("""\
    name: Toy
    protocol_metrics:
      - symbol: total
    agent_metrics:
      - symbol: received
    """)
DOCUMENT = textwrap.dedent(f"""\
    version: "1.0.0"
    agents:
      - {{name: alice, wallet: {{USDC: 100}}, strategy: {{}}}}
      - {{name: bob, wallet: {{USDC: 1}}, strategy: {{}}}}
    common: {{timestamp_start: {START}, timestamp_end: {START + 12 * BLOCKS}, numeraire: USDC,
             block_step_metrics: 1}}
    simulation_environment:
      seed: 1
      tokens_info: {{USDC: {{decimals: 6}}}}
      protocols_to_simulate:
        toy: {{}}
    """)


# Factory(name, protocols, generators): hands the builder what it was made with.
exec(FACTORY)  # noqa: S102 (the tests' own factory text)


class Pool:
    """Publishes what each agent received, a figure of the block alone."""

    def __init__(self, targets, outputs):
        self.targets, self.outputs = targets, outputs

    def id(self):
        return "pool"

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest("pool", source, sender, ())

    def execute_tx(self, clock, state, request):
        return None

    def register(self, parameters):
        parameters.add_yaml_protocol(CONFIG, "pool", [])

    def describe(self, sealed):
        return d.ObservableDescription(["pool"], list(self.targets), list(self.outputs))

    def observe(self, selection, clock, state):
        p, block = state.get_parameters(), clock.current_block()
        return {d.MetricName(p, "alice.pool.received"): block % 7, d.MetricName(p, "bob.pool.received"): 3 * (block % 5)}


class Echo:
    """A generator observing nothing of its own that lists the pool's rule too."""

    def id(self):
        return "echo"

    def next(self, clock, state, metrics):
        return ([], None)

    def register(self, parameters):
        pass

    def describe(self, sealed):
        return d.ObservableDescription(["pool"], ["pool.total"], [RULE])

    def observe(self, selection, clock, state):
        return {}


RULE = "*.pool.received -> pool.total"
DESCRIPTIONS = {
    "listed once": (["pool.total"], [RULE]),
    "listed twice": (["pool.total"], [RULE, RULE]),
    "listed twice, written otherwise": (["pool.total"], [RULE, "*.pool.received->pool.total"]),
    "listed three times, the target twice": (["pool.total", "pool.total"], [RULE, RULE, RULE]),
}


def build(targets, outputs, generators=()):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(d.ProtocolFactoryAdapter(Factory("toy", [Pool(targets, outputs)], list(generators))))
    return builder.build()


def totals_and_their_sums(out):
    """pool.total as published, and the sum of the agents' values beside it."""
    alice, bob = out["alice.pool.received"]["values"], out["bob.pool.received"]["values"]
    return out["pool.total"]["values"], [a + b for a, b in zip(alice, bob)]


def rows(records):
    """Each observation as the simulation runs on: its block and values."""
    return [(o.block, o.observables) for o in records]


@pytest.mark.parametrize("case", DESCRIPTIONS)
def test_a_sum_rule_listed_more_than_once_adds_each_metric_once_on_the_build(case):
    published, summed = totals_and_their_sums(build(*DESCRIPTIONS[case]).run_to_dict())
    assert len(published) == BLOCKS + 1 and published == summed
    assert any(v != 0 for v in summed)


def test_a_sum_rule_listed_by_two_observables_adds_each_metric_once():
    sim = build(*DESCRIPTIONS["listed once"], generators=[Echo()])
    unbroken = rows(build(*DESCRIPTIONS["listed once"]))
    first = [next(sim), next(sim)]
    assert rows(iter(first)) + rows(d.Simulator.from_json(sim.to_json())) == unbroken
    published, summed = totals_and_their_sums(build(*DESCRIPTIONS["listed twice"], generators=[Echo()]).run_to_dict())
    assert published == summed


@pytest.mark.parametrize("case", DESCRIPTIONS)
def test_a_saved_state_rebuilds_each_sum_once_from_the_kept_answer(case):
    unbroken = rows(build(*DESCRIPTIONS["listed once"]))
    sim = build(*DESCRIPTIONS[case])
    first = [next(sim), next(sim)]
    saved = sim.to_json()
    assert json.loads(saved)["inner"]["shared_state"]["protocols"]["pool"]["ProtocolBinding"]["described"][
        "aggregation_outputs"] == DESCRIPTIONS[case][1]
    for resumed in (d.Simulator.from_json(saved), copy.deepcopy(sim)):
        assert rows(iter(first)) + rows(resumed) == unbroken


def test_a_state_of_an_earlier_module_keeping_an_input_twice_sums_it_once():
    unbroken = rows(build(*DESCRIPTIONS["listed once"]))
    sim = build(*DESCRIPTIONS["listed once"])
    first = [next(sim), next(sim)]
    state = json.loads(sim.to_json())
    binding = state["inner"]["shared_state"]["protocols"]["pool"]["ProtocolBinding"]
    # An earlier module kept neither answer, only the sums it wired.
    del binding["registered"], binding["described"]
    [entry] = [e for e in state["inner"]["aggregations"] if "ProtocolField" in e[0]]
    assert len(entry[1]) == 2
    entry[1] = entry[1] + entry[1]
    resumed = d.Simulator.from_json(json.dumps(state))
    assert rows(iter(first)) + rows(resumed) == unbroken
    [kept] = [e for e in json.loads(resumed.to_json())["inner"]["aggregations"] if "ProtocolField" in e[0]]
    assert kept[1] == entry[1][:2]


def test_the_protocols_page_says_a_rule_listed_twice_adds_once():
    assert ("a rule listed twice (written alike or not, in one description or in two) adds each metric once, as "
            "does a state saved by an earlier version that kept an input twice") in flat("docs/protocols.md")
