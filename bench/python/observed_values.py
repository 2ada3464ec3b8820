"""Per-value cost of reading what a Python observable's observe() answers:
a protocol answers the same dict of 100 metric names at every block, its
values all ints, all floats or all texts of decimals; reported per value,
after subtracting a run whose dict is empty (the block loop, the call and
the collection of the run's outputs without values). Goal: a float costs at
most 1.5 times an int. The floor beside them is Python's own iteration of
the same dict's items.
Best of 5 interleaved rounds, one thread; every figure is a latency (one
value after the other)."""
import random
import textwrap
import time
import timeit

import dur_avivez as d

VALUES = 100
BLOCKS = 2000
START = 1_700_000_000
SYMBOLS = [f"v{i}" for i in range(VALUES)]
METRICS = "name: Bench\nprotocol_metrics:\n" + "".join(f"  - symbol: {s}\n" for s in SYMBOLS)
DOC = textwrap.dedent(f"""\
    version: "1.0.0"
    agents:
      - {{name: alice, wallet: {{USDC: 1}}, strategy: {{}}}}
    common:
      timestamp_start: {START}
      timestamp_end: {START + 12 * (BLOCKS - 1)}
      numeraire: USDC
      block_step_metrics: 1
    simulation_environment:
      seed: 1
      tokens_info: {{USDC: {{decimals: 6}}}}
      protocols_to_simulate:
        bench: {{}}
    """)

rng = random.Random(7)
FLOATS = [rng.uniform(0, 1e6) for _ in range(VALUES)]
KINDS = {
    "empty": [],
    "int": [rng.randrange(10**12) for _ in range(VALUES)],
    "float": FLOATS,
    "text": [repr(x) for x in FLOATS],
}


class Observed:
    def __init__(self, values):
        self.values = values
        self.answer = None

    def id(self):
        return "pool"

    def build_tx_payload(self, source, sender, args):
        return None

    def execute_tx(self, clock, state, request):
        pass

    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS, "pool", [])

    def describe(self, sealed):
        return d.ObservableDescription(["pool"], [], [])

    def observe(self, selection, clock, state):
        if self.answer is None:
            p = state.get_parameters()
            self.answer = {d.MetricName(p, f"pool.{s}"): v for s, v in zip(SYMBOLS, self.values)}
        return self.answer


class Factory:
    def __init__(self, values):
        self.values = values

    def id(self):
        return "bench"

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        return ([Observed(self.values)], [])


def run_seconds(values):
    builder = d.SimulatorBuilder.from_yaml(DOC)
    builder.add_factory(d.ProtocolFactoryAdapter(Factory(values)))
    sim = builder.build()
    start = time.perf_counter()
    sim.run()
    return time.perf_counter() - start


best = {kind: float("inf") for kind in KINDS}
for _ in range(5):  # interleaved, so that a busy moment spoils one round of all, not one figure
    for kind, values in KINDS.items():
        best[kind] = min(best[kind], run_seconds(values))
per = {kind: (best[kind] - best["empty"]) / (BLOCKS * VALUES) * 1e6 for kind in ("int", "float", "text")}
sample = dict(zip(SYMBOLS, FLOATS))
n = 20_000
iterate = min(timeit.repeat("for k, v in sample.items(): pass", number=n, repeat=5, globals=globals())) / (n * VALUES) * 1e6
print(f"block without values:          {best['empty'] / BLOCKS * 1e6:9.2f} us a block")
print(f"an int:                        {per['int']:9.3f} us a value")
print(f"a float:                       {per['float']:9.3f} us a value ({per['float'] / per['int']:.2f} x an int, goal <= 1.5)")
print(f"a decimal's text:              {per['text']:9.3f} us a value")
print(f"iterating the dict in Python:  {iterate:9.4f} us a value")
