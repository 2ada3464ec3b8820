"""A document of the examples or the test suite, made into a short run that
reads a metric of every family, saved and restored at a few points; run in
a fresh interpreter per document (the data library's settings are fixed by
their first use in a process). See test_saved_state_round_trip.py.

To the document are added a Python-defined protocol `probe` (an observable
publishing `probe.count` and each agent's `<agent>.probe.seen`, summed by
the engine into `probe.total`), a generator that pokes it at every block
with a Decimal amount and asks the pool for a swap of a Decimal amount, and
an agent `prober` whose condition reads an agent's `all` metrics, a pool
metric, a market spot, the Python observables and the aggregations, plain
and over windows."""
import copy
import decimal
import json
import sys

import yaml

import dur_avivez as d

# More digits than a double holds.
AMOUNT = decimal.Decimal("0.123456789012345678")

PROBE_METRICS = """\
name: Probe
protocol_metrics:
  - symbol: count
  - symbol: total
agent_metrics:
  - symbol: seen
"""


class Probe:
    """Counts its pokes and keeps their amounts' texts; raises
    KeyboardInterrupt at the poke `interrupt_at` (counted from 1), once."""

    def __init__(self):
        self.count = 0
        self.amounts = []
        self.seen = {}
        self.interrupt_at = None
        self.fail_next_at = None

    def id(self):
        return "probe"

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest("probe", source, sender, ("poke", AMOUNT, source))

    def execute_tx(self, clock, state, request):
        if self.interrupt_at == self.count + 1:
            self.interrupt_at = None
            raise KeyboardInterrupt
        _, amount, by = request.payload
        self.count += 1
        self.amounts.append(repr(amount))
        self.seen[by] = self.seen.get(by, 0) + 1

    def register(self, parameters):
        parameters.add_yaml_protocol(PROBE_METRICS, "probe", [])

    def describe(self, sealed):
        return d.ObservableDescription(["probe"], ["probe.total"], ["*.probe.seen -> probe.total"])

    def observe(self, selection, clock, state):
        p = state.get_parameters()
        out = {d.MetricName(p, "probe.count"): self.count}
        for agent in p.all_agents():
            out[d.MetricName(p, f"{agent}.probe.seen")] = self.seen.get(agent, 0)
        return out


class Poker:
    """At every block: a poke of the probe, and a swap of AMOUNT of the
    pool's token0 by the prober. Its next raises ValueError once at the
    probe's `fail_next_at` block."""

    def __init__(self, pool, probe):
        self.pool = pool
        self.probe = probe

    def id(self):
        return "poker"

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if self.probe.fail_next_at == block:
            self.probe.fail_next_at = None
            raise ValueError("stopped once")
        prober = state.agent_name_to_addr("prober")
        return ([d.TxRequest("probe", "prober", prober, ("poke", AMOUNT, "poker")),
                 d.TxRequest(self.pool, "prober", prober, {"name": "swap", "args": {"amount0_in": AMOUNT}})],
                block + 1)


class Factory:
    def __init__(self, pool):
        self.pool = pool

    def id(self):
        return "probe"

    def simulation_schema(self):
        return "{}"

    def backtest_schema(self):
        return "{}"

    def common_schema(self):
        return "{}"

    def build(self, time, state, common, backtest, section):
        probe = Probe()
        return ([probe], [Poker(self.pool, probe)])


def condition(pool, pair):
    """Reads every family, plain and over windows; true when the values are
    there (a metric that is not is an error)."""
    return " AND ".join([
        'max of prober.all.wallet_holdings:{token="USDC"} between t=0 and t >= 0',
        'prober.all.net_position >= 0',
        'prober.all.total_holding >= 0',
        'min of prober.all.total_fees between t=t-minutes(10) and t >= 0',
        f'common.market_spot:{{pair="{pair}"}} > 0',
        f'mean of common.market_spot:{{pair="{pair}"}} between t=t-minutes(30) and t > 0',
        f'max of {pool}.current_tick between t=t-minutes(20) and t > -1000000',
        f'{pool}.dex_spot > 0',
        'probe.count >= 0',
        'max of probe.total between t=0 and t >= 0',
        'last_value of prober.probe.seen between t=t-minutes(5) and t >= 0',
    ])


def document(path, pool, pair, blocks, interval):
    text = open(path).read()
    doc = json.loads(text) if path.endswith(".json") else yaml.safe_load(text)
    doc = copy.deepcopy(doc)
    common = doc["common"]
    # Shortened to `blocks` (0: a run whose recorded prices are cached for
    # its whole length keeps it).
    if "timestamp_start" in common:
        if blocks:
            common["timestamp_end"] = common["timestamp_start"] + 12 * blocks
        start = {"timestamp": common["timestamp_start"]}
    else:
        if blocks:
            common["block_number_end"] = common["block_number_start"] + blocks
        start = {"block_number": common["block_number_start"]}
    common["block_step_metrics"] = interval
    token0, token1 = pair.split("/")
    doc.setdefault("agents", []).append({
        "name": "prober",
        "wallet": {token0: 10, token1: 100000},
        "strategy": {
            "custom_variables": [{"name": "x", "value": 1}],
            "continuous_events": [dict(start, name="look", frequency=3, actions=[
                {"action_name": "poke", "protocol_id": "probe", "name": "poke", "args": {"n": 1},
                 "condition": condition(pool, pair)}])]}})
    environment = doc.get("simulation_environment") or doc["backtest_environment"]
    section = "protocols_to_simulate" if "simulation_environment" in doc else "protocols_to_replay"
    environment[section]["probe"] = {"kind": "probe"}
    return json.dumps(doc)


def build(text, pool):
    builder = d.SimulatorBuilder.from_json(text)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    builder.add_factory(d.ProtocolFactoryAdapter(Factory(pool)))
    return builder.build()


def observed(records):
    return [[o.block, {k: str(v) for k, v in o.observables.items()}] for o in records]


def probe_state(sim):
    p = sim.get_py_protocol("probe")
    return {"count": p.count, "amounts": p.amounts, "seen": p.seen}


def inner(sim):
    return json.loads(sim.to_json())["inner"]


def restored(sim):
    """The simulator restored from its saved state, which it writes back to
    the same state (the Python objects' pickles aside)."""
    saved = sim.to_json()
    back = d.Simulator.from_json(saved)
    assert json.loads(back.to_json())["inner"] == json.loads(saved)["inner"], "a restored simulator writes another state"
    assert probe_state(back) == probe_state(sim)
    return back


def main(path, pool, pair, blocks, interval):
    text = document(path, pool, pair, blocks, interval)
    unbroken = build(text, pool)
    expected = observed(unbroken)
    end = {"inner": inner(unbroken), "probe": probe_state(unbroken)}
    out = {"observations": len(expected), "points": {}}

    def finish(name, before, sim):
        got = before + observed(sim)
        out["points"][name] = {"equal": got == expected,
                               "end_equal": {"inner": inner(sim), "probe": probe_state(sim)} == end}

    steps = len(expected)
    for at in sorted({0, 1, steps // 2, steps}):
        sim = build(text, pool)
        before = observed(next(sim) for _ in range(at))
        finish("after %d observations" % at, before, restored(sim))
    # Interrupted inside the probe's transaction: the requests left,
    # the swap of a Decimal amount among them, are saved pending.
    for poke in (1, 2 * len(expected) * interval // 3):
        sim = build(text, pool)
        sim.get_py_protocol("probe").interrupt_at = poke
        before = []
        try:
            while True:
                before.append(next(sim))
        except KeyboardInterrupt:
            pass
        state = inner(sim)
        out["points"]["interrupted at poke %d" % poke] = {"marked": "interrupted_block" in state}
        pending = [t["payload"] for t in state["mem_pool"]["tx"]]
        out["points"]["interrupted at poke %d" % poke]["pending"] = pending
        back = restored(sim)
        finish("resumed after poke %d" % poke, observed(before), back)
    # The poker's next failing once at an observation block mid-run: the
    # block is stopped with the answers of the calls before it (the fields
    # of every family the prober's condition reads, observed), saved, and
    # goes on as the unbroken run.
    sim = build(text, pool)
    sim.get_py_protocol("probe").fail_next_at = expected[len(expected) // 2][0]
    before = []
    try:
        while True:
            before.append(next(sim))
    except Exception as e:  # noqa: BLE001 (the stop, checked by its text)
        if "stopped once" not in str(e):
            raise
    stopped = inner(sim).get("stopped_block", {})
    out["points"]["stopped by a generator"] = {"observed": len(stopped.get("observed", [])),
                                               "required": len(stopped.get("required", []))}
    finish("resumed after a generator's stop", observed(before), restored(sim))
    # Interrupted in the stop block, saved naming as its next block the
    # observation block after it, as a module that saved the block a
    # generator or the next observation asked for wrote it: the run goes no
    # further than the block after the stop block all the same.
    sim = build(text, pool)
    sim.get_py_protocol("probe").interrupt_at = unbroken.get_py_protocol("probe").count
    before = []
    try:
        while True:
            before.append(next(sim))
    except KeyboardInterrupt:
        pass
    state = json.loads(sim.to_json())
    mark = state["inner"]["interrupted_block"]
    stop = state["inner"]["time"]["stop_block"]
    out["points"]["interrupted in the stop block"] = {"marked": mark["block"] == stop,
                                                      "pending": [t["payload"] for t in state["inner"]["mem_pool"]["tx"]]}
    mark["next_block"] = stop + state["inner"]["observe_all_interval"]
    finish("resumed in the stop block, saved by an older module", observed(before),
           d.Simulator.from_json(json.dumps(state)))
    return out


if __name__ == "__main__":
    path, pool, pair, blocks, interval = sys.argv[1:6]
    print(json.dumps(main(path, pool, pair, int(blocks), int(interval))))
