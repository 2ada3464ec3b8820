"""Per-request cost of a Python-defined protocol and generator inside a run:
a generator answers 1,000 requests a block (the same TxRequest objects each
time) and a protocol's execute_tx does nothing. Reported per request, after
subtracting a run whose generator answers none (the block loop itself) and
the Python functions' own cost (timeit of the same methods called directly):

- reading the request (read_tx_request, the engine request, ordering) and
  calling execute_tx (lending the clock and the revertible state, the request
  handed back to Python): goal under 1 us;
- state.get_wallet(sender) from execute_tx (goal under 2 us) and
  Wallet.transfer_to on the wallet it answers (goal under 0.5 us), each as
  the difference to the run without it.
Best of 5 interleaved rounds, one thread; every figure is a latency (one call after the
other)."""
import textwrap
import time
import timeit

import dur_avivez as d

REQUESTS = 1000
BLOCKS = 100
START = 1_700_000_000
DOC = textwrap.dedent(f"""\
    version: "1.0.0"
    agents:
      - {{name: alice, wallet: {{USDC: 1000000}}, strategy: {{}}}}
    common:
      timestamp_start: {START}
      timestamp_end: {START + 12 * (BLOCKS - 1)}
      numeraire: USDC
    simulation_environment:
      seed: 1
      tokens_info: {{USDC: {{decimals: 6}}}}
      protocols_to_simulate:
        bench: {{}}
    """)


class Idle:
    def id(self):
        return "pool"

    def build_tx_payload(self, source, sender, args):
        return None

    def execute_tx(self, clock, state, request):
        pass


class Reading(Idle):
    def execute_tx(self, clock, state, request):
        state.get_wallet(request.sender)


class Transferring(Idle):
    def execute_tx(self, clock, state, request):
        state.get_wallet(request.sender).transfer_to("USDC", 1)


class Gen:
    def __init__(self, count):
        self.count = count
        self.requests = None

    def id(self):
        return "gen"

    def next(self, clock, state, metrics):
        if self.requests is None:
            alice = state.agent_name_to_addr("alice")
            self.requests = [d.TxRequest("pool", "gen", alice, i) for i in range(self.count)]
        return (self.requests, clock.current_block() + 1)


class Factory:
    def __init__(self, protocol, count):
        self.protocol, self.count = protocol, count

    def id(self):
        return "bench"

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        return ([self.protocol()], [Gen(self.count)])


def run_seconds(protocol, count):
    builder = d.SimulatorBuilder.from_yaml(DOC)
    builder.add_factory(d.ProtocolFactoryAdapter(Factory(protocol, count)))
    sim = builder.build()
    start = time.perf_counter()
    sim.run()
    return time.perf_counter() - start


def own_us(stmt, setup):
    n = 200_000
    return min(timeit.repeat(stmt, setup, number=n, repeat=5, globals=globals())) / n * 1e6


calls = REQUESTS * BLOCKS
runs = (("empty", Idle, 0), ("idle", Idle, REQUESTS), ("reading", Reading, REQUESTS),
        ("transferring", Transferring, REQUESTS))
best = {name: float("inf") for name, _, _ in runs}
for _ in range(5):  # interleaved, so that a busy moment spoils one round of all, not one figure
    for name, cls, count in runs:
        best[name] = min(best[name], run_seconds(cls, count))
empty = best["empty"]
per = {name: (best[name] - empty) / calls * 1e6 for name in ("idle", "reading", "transferring")}
own_execute = own_us("p.execute_tx(None, None, None)", "p = Idle()")
print(f"block loop without requests:        {empty / BLOCKS * 1e6:9.1f} us a block")
print(f"execute_tx's own Python cost:       {own_execute:9.3f} us")
print(f"read + execute_tx overhead:         {per['idle'] - own_execute:9.3f} us a request (goal < 1)")
print(f"state.get_wallet through the view:  {per['reading'] - per['idle']:9.3f} us (goal < 2)")
print(f"Wallet.transfer_to on its answer:   {per['transferring'] - per['reading']:9.3f} us (goal < 0.5)")
