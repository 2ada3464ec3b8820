"""One simulation stopped once by a call of one of its Python-defined objects
and driven on along each road, run as a script in a fresh interpreter (a
SIGINT is then this process's own): prints, as JSON, the unbroken run and
each road's run, with every object's calls in the order made.

The objects: the protocol "ledger" (moves USDC from alice to bob, publishes
the total moved and the transfers made), the generator "a_due", which keeps
its own schedule (a transfer of 100 at every third block from the second,
answering ([], due) before), and the generator "b_watch", asked after it,
which asks for ledger.total before every block's transactions and moves
1 to 5 by what it read. Every block is visited, every second one observed.

Run as a script, argv[1] gives the stop as JSON, {"object", "method", "call", "way", "collect_all"}:
the `call`-th call (counted from 1) of `method` of `object` stops once, by
raising ValueError ("raise"), by an answer of the wrong shape ("wrong") or by
a SIGINT sent to this process ("sigint").
"""
import copy
import json
import os
import signal
import sys
import textwrap
import time

import dur_avivez as d
from provider_support import FACTORY

START = 1_700_000_000
BLOCKS = 8


def document(collect_all):
    return textwrap.dedent(f"""\
    version: "1.0.0"
    agents:
      - {{name: alice, wallet: {{USDC: 100000}}, strategy: {{}}}}
      - {{name: bob, wallet: {{USDC: 1}}, strategy: {{}}}}
    common:
      timestamp_start: {START}
      timestamp_end: {START + 12 * BLOCKS}
      numeraire: USDC
      block_step_metrics: 2
      collect_all_observables: {str(collect_all).lower()}
    simulation_environment:
      seed: 1
      tokens_info: {{USDC: {{decimals: 6}}}}
      protocols_to_simulate:
        toy: {{}}
    """)

METRICS = "name: Ledger\nprotocol_metrics:\n  - symbol: total\n  - symbol: transfers\n"


class Journal:
    """Every call of the objects, in the order made, and the stop to make."""

    def __init__(self, stop):
        self.calls = []
        self.counts = {}
        self.stop = stop

    def enter(self, name, method, block):
        """Logs the call; True where it is the one to stop (once)."""
        self.calls.append([name, method, block])
        key = (name, method)
        self.counts[key] = self.counts.get(key, 0) + 1
        stop = self.stop
        if stop is None or (stop["object"], stop["method"], stop["call"]) != (name, method, self.counts[key]):
            return False
        self.stop = None
        if stop["way"] == "raise":
            raise ValueError("stopped once")
        if stop["way"] == "sigint":
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(30)  # the handler raises KeyboardInterrupt here
            raise AssertionError("the SIGINT did not land in the call")
        return True


class Ledger:
    def __init__(self, journal):
        self.journal = journal
        self.total = 0
        self.transfers = 0

    def id(self):
        return "ledger"

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest("ledger", source, sender, tuple(args.values()))

    def execute_tx(self, clock, state, request):
        self.journal.enter("ledger", "execute_tx", clock.current_block())
        amount = request.payload
        alice, bob = state.agent_name_to_addr("alice"), state.agent_name_to_addr("bob")
        wa, wb = state.get_wallet(alice), state.get_wallet(bob)
        wa.transfer_from("USDC", amount)
        wb.transfer_to("USDC", amount)
        state.insert_wallet(alice, wa)
        state.insert_wallet(bob, wb)
        self.total += amount
        self.transfers += 1

    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS, "ledger", [])

    def describe(self, sealed):
        return d.ObservableDescription(["ledger"], [], [])

    def observe(self, selection, clock, state):
        if self.journal.enter("ledger", "observe", clock.current_block()):
            return [self.total]
        p = state.get_parameters()
        return {d.MetricName(p, "ledger.total"): self.total, d.MetricName(p, "ledger.transfers"): self.transfers}


class ADue:
    """Keeps its own schedule: a transfer of 100 at every third block from
    the run's second, ([], due) at the blocks before."""

    def __init__(self, journal):
        self.journal = journal
        self.due = None

    def id(self):
        return "a_due"

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if self.journal.enter("a_due", "next", block):
            return "not a pair"
        if self.due is None:
            self.due = block + 1
        if block < self.due:
            return ([], self.due)
        self.due = block + 3
        alice = state.agent_name_to_addr("alice")
        return ([d.TxRequest("ledger", "a_due", alice, 100)], self.due)


class BWatch:
    """Reads ledger.total before every block's transactions and moves 1 to 5
    by it; publishes how often it was asked (watch.seen), observed after the
    ledger and the agents' generator."""

    def __init__(self, journal):
        self.journal = journal
        self.seen = 0

    def id(self):
        return "b_watch"

    def initialize(self, sealed):
        self.total = d.MetricName(sealed, "ledger.total")

    def consume(self, sealed, clock):
        if self.journal.enter("b_watch", "consume", clock.current_block()):
            return [self.total]
        return ([self.total], None)

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if self.journal.enter("b_watch", "next", block):
            return "not a pair"
        self.seen += 1
        total = metrics.get(self.total)
        amount = 1 + (int(total) if total is not None else 0) % 5
        alice = state.agent_name_to_addr("alice")
        return ([d.TxRequest("ledger", "b_watch", alice, amount)], block + 1)

    def register(self, parameters):
        parameters.add_yaml_protocol("name: Watch\nprotocol_metrics:\n  - symbol: seen\n", "watch", [])

    def describe(self, sealed):
        return d.ObservableDescription(["watch"], [], [])

    def observe(self, selection, clock, state):
        if self.journal.enter("b_watch", "observe", clock.current_block()):
            return [self.seen]
        return {d.MetricName(state.get_parameters(), "watch.seen"): self.seen}


# The shared toy factory: it hands the builder the protocols and generators it was made with.
exec(FACTORY)


def build(stop, collect_all=True):
    journal = Journal(stop)
    builder = d.SimulatorBuilder.from_yaml(document(collect_all))
    factory = Factory("toy", [Ledger(journal)], [ADue(journal), BWatch(journal)])
    builder.add_factory(d.ProtocolFactoryAdapter(factory))
    return builder.build()


def record(o):
    return [o.block, {k: str(v) for k, v in o.observables.items()}]


def stopped(e, stop):
    """Whether the exception is the stop, as its way raises it."""
    if stop["way"] == "sigint":
        return isinstance(e, KeyboardInterrupt)
    return "stopped once" in str(e) or "TypeError" in str(e)


def journal_of(sim):
    return sim.get_py_protocol("ledger").journal


def wallets(sim):
    return json.loads(sim.to_json())["inner"]["shared_state"]["address_book"]["wallets"]


def marks(sim):
    """The saved state's marks of a block stopped part-way."""
    inner = json.loads(sim.to_json())["inner"]
    return sorted(k for k in ("stopped_block", "executed_block", "interrupted_block") if k in inner)


def series(out):
    return {name: [[t, str(v)] for t, v in zip(s["block_timestamps"], s["values"])] for name, s in out.items()}


def drive(road, stop, collect_all):
    """The run along the road: its outputs, its stops, the marks its state
    held at the stop and the objects' calls."""
    sim = build(stop, collect_all)
    stops = 0
    held = []
    records = []
    while True:
        try:
            if road == "run_to_dict":
                out = series(sim.run_to_dict())
            elif road == "run":
                sim.run()
                out = wallets(sim)
            else:
                for o in sim:
                    records.append(record(o))
                out = records
            break
        except BaseException as e:
            if not stopped(e, stop):
                raise
            stops += 1
            held = marks(sim)
            if road == "copy":
                sim = copy.copy(sim)
            elif road == "deepcopy":
                sim = copy.deepcopy(sim)
            elif road == "saved":
                calls = list(journal_of(sim).calls)
                sim = d.Simulator.from_json(sim.to_json())
                # A load calls none of the objects' methods.
                assert journal_of(sim).calls == calls
    return {"out": out, "stops": stops, "marks": held, "calls": journal_of(sim).calls,
            "ledger": [sim.get_py_protocol("ledger").total, sim.get_py_protocol("ledger").transfers]}


ROADS = ["run_to_dict", "run", "iteration", "copy", "deepcopy", "saved"]

if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.default_int_handler)
    STOP = json.loads(sys.argv[1])
    print(json.dumps({"unbroken": {road: drive(road, None, STOP["collect_all"]) for road in ROADS},
                      "resumed": {road: drive(road, STOP, STOP["collect_all"]) for road in ROADS}}))
