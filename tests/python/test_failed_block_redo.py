"""A run whose output method fails part-way, called again, goes on exactly as
the run that did not fail: for every output method (run_to_dict,
run_to_csv, run_to_json, iteration and run), a Python-defined generator or
observable that raises once, and a pool priced by a gbm, ou or wgn spot
process whose level every observation records. The trader swaps at the
failing block, so the agents' schedule and the spot processes must go on
from where the failure left them, as the unbroken run's do.

A copy of the simulator made after the failure goes on as well, and so
does one saved with to_json and read back with from_json: an observation
that failed after the block's transactions is taken again without running
them a second time. Each
process kind runs in a fresh interpreter, reading the pool and its
tokens from examples/config/cache offline."""
import json
import pathlib

import pytest

from provider_support import FACTORY, run

ROOT = pathlib.Path(__file__).resolve().parents[2]
CACHE = ROOT / "examples" / "config" / "cache"

METHODS = ["run_to_dict", "run_to_csv", "run_to_json", "iteration", "run"]

# The generator raises at the 26th block of the run, between observations
# (after the trader's swap has been made); the observable at its third
# observation, block 20 of the run, after the block's transactions. The
# observations before the failure are those at blocks 0, 10 and 20, and 0
# and 10.
RAISERS = {"generator": 3, "observable": 2}

CHILD = r'''
import copy, json, math, sys
import dur_avivez as d

PROCESS, FAILING, STEP = sys.argv[1], sys.argv[2], int(sys.argv[3])
DOCUMENT = """
version: 1.0.0
agents:
  - name: trader
    wallet: {WBTC: 10, USDC: 100000}
    strategy:
      continuous_events:
        - timestamp: 1704067200
          name: buy
          frequency: 5
          actions:
            - {action_name: swap, protocol_id: wbtc_usdc, name: swap, args: {amount1_in: 500}}
common:
  timestamp_start: 1704067200
  timestamp_end: 1704070800
  numeraire: USDC
  block_step_metrics: %d
spot:
  spot_list:
    - name: WBTC/USDC
      %s
simulation_environment:
  seed: 42
  protocols_to_simulate:
    watch: {}
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - pool_name: wbtc_usdc
              symbol_token0: WBTC
              symbol_token1: USDC
              fee_tier: 0.003
              initial_balance: {amount: 10, unit: token0}
""" % (STEP, PROCESS)


class Raiser:
    """Wakes at every block; raises once, at the run's 26th block."""

    def __init__(self, fails):
        self.fails = fails
        self.start = None

    def id(self):
        return "raiser"

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if self.start is None:
            self.start = block
        if self.fails and block == self.start + 25:
            self.fails = False
            raise ValueError("raised once")
        return ([], block + 1)


class Watch:
    """Publishes how often it was observed; raises once, at its third call."""

    def __init__(self, fails):
        self.fails = fails
        self.calls = 0

    def id(self):
        return "watch"

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest("watch", source, sender, None)

    def execute_tx(self, clock, state, request):
        return None

    def register(self, parameters):
        parameters.add_yaml_protocol("name: Watch\nprotocol_metrics:\n  - symbol: seen\n", "watch", [])

    def describe(self, sealed):
        return d.ObservableDescription(["watch"], [], [])

    def observe(self, selection, clock, state):
        self.calls += 1
        if self.fails and self.calls == 3:
            self.fails = False
            raise ValueError("raised once")
        return {d.MetricName(state.get_parameters(), "watch.seen"): clock.current_block()}


def simulator(failing):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    builder.add_factory(d.ProtocolFactoryAdapter(
        Factory("watch", [Watch(failing == "observable")], [Raiser(failing == "generator")])))
    return builder.build()


def number(v):
    return "nan" if v is None or (isinstance(v, float) and math.isnan(v)) else repr(v)


def series(out):
    """Each metric's (time, value) points, values as exact texts."""
    return {name: [[t, number(v)] for t, v in zip(s["block_timestamps"], s["values"])] for name, s in out.items()}


def final_state(sim):
    """The engine's state at the end: shared state, block and the agents'
    generator, without the Python-defined objects (which keep their own
    state: the observable counts its calls)."""
    inner = json.loads(sim.to_json())["inner"]
    protocols = inner["shared_state"]["protocols"]
    for name in [n for n in protocols if "ProtocolBinding" in protocols[n]]:
        del protocols[name]
    agents = [g for g in inner["generators"] if "CoreObservables" in g]
    return {"shared_state": inner["shared_state"], "current_block": inner["current_block"], "agents": agents}


def output(sim, method):
    if method == "run_to_dict":
        return series(sim.run_to_dict())
    if method == "run_to_json":
        return series(json.loads(sim.run_to_json()))
    if method == "run_to_csv":
        return sim.run_to_csv().splitlines()
    if method == "iteration":
        return [[o.block, {k: str(v) for k, v in o.observables.items()}] for o in sim]
    sim.run()
    return final_state(sim)


result = {}
for method in ["run_to_dict", "run_to_csv", "run_to_json", "iteration", "run"]:
    unbroken = output(simulator(None), method)
    sim = simulator(FAILING)
    got = []
    try:
        if method == "iteration":
            for o in sim:
                got.append([o.block, {k: str(v) for k, v in o.observables.items()}])
        else:
            output(sim, method)
        raised = None
    except Exception as e:
        raised = [type(e).__name__, str(e)]
    redone = output(sim, method)
    if method == "iteration":
        redone = got + redone
    result[method] = {"unbroken": unbroken, "redone": redone, "raised": raised}
# A copy of the simulator made after the failure goes on with the block as well.
sim = simulator(FAILING)
try:
    sim.run_to_dict()
except Exception:
    pass
result["copy"] = {"unbroken": result["run_to_dict"]["unbroken"], "redone": series(copy.deepcopy(sim).run_to_dict())}
# So does a simulator saved after the failure and read back.
saved = d.Simulator.from_json(sim.to_json())
result["saved"] = {"unbroken": result["run_to_dict"]["unbroken"], "redone": series(saved.run_to_dict())}
print(json.dumps(result))
'''

PROCESSES = {
    "gbm": "gbm: {s0: 42000, mu: 0.05, vol: 0.6}",
    "ou": "OU: {s0: 42000, mean: 0.5, vol: 2000}",
    "wgn": "wgn: {s0: 42000, mean: 42000, vol: 0.01}",
}


def child_run(process, failing, tmp_path, step=10):
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = "import sys\nsys.argv[1:] = [%r, %r, %r]\n" % (PROCESSES[process], failing, str(step)) + FACTORY + CHILD
    return run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(CACHE),
                      "VEDIDUZO_CACHE_ACTION": "Read"})


def check_redone_as_unbroken(result, before, observations):
    """Every output method, the copy and the saved simulator, called again
    after the failure, go on as the unbroken run: `before` observations were
    made before the failure, of `observations` in the run."""
    assert sorted(result) == sorted(METHODS + ["copy", "saved"])
    for kept in ("copy", "saved"):
        again = result.pop(kept)
        assert sorted(again["redone"]) == sorted(again["unbroken"]), kept
        for name in again["unbroken"]:
            assert again["redone"][name] == again["unbroken"][name][before:], (kept, name)
    for method in METHODS:
        r = result[method]
        assert r["raised"] is not None, method
        assert "ValueError: raised once" in r["raised"][1], (method, r["raised"])
        if method in ("run_to_dict", "run_to_csv", "run_to_json"):
            assert r["raised"][0] == "SimulatorRunError", method
        unbroken, redone = r["unbroken"], r["redone"]
        if method in ("run_to_dict", "run_to_json"):
            # Every metric, every value, from the failed observation on.
            spot = unbroken['common.market_spot:{pair="WBTC/USDC"}']
            assert len(spot) == observations and len({v for _, v in spot}) > 1, method
            assert sorted(redone) == sorted(unbroken), method
            for name in unbroken:
                assert redone[name] == unbroken[name][before:], (method, name)
        elif method == "run_to_csv":
            assert redone[0] == unbroken[0]
            assert redone[1:] == unbroken[1 + before:]
        else:
            # Iteration hands out the records before the failure; run keeps
            # none, and ends in the state of the unbroken run.
            assert redone == unbroken, method


@pytest.mark.parametrize("failing", sorted(RAISERS))
@pytest.mark.parametrize("process", sorted(PROCESSES))
def test_an_output_method_called_again_after_a_failure_goes_on_as_the_unbroken_run(process, failing, tmp_path):
    check_redone_as_unbroken(child_run(process, failing, tmp_path), RAISERS[failing], 31)


# Observed at every block, the spot prices a block asks again and again
# are kept for it: the block taken up again after the generator's failure
# (its processes stepped once), and the simulator copied or saved and read back
# mid-way, must price each block as the unbroken run did. The generator
# fails at block 25, after the observations of blocks 0 to 24; the
# observable at its third call, block 2.
@pytest.mark.parametrize("failing, before", [("generator", 25), ("observable", 2)])
def test_a_run_observed_at_every_block_goes_on_after_a_failure_as_the_unbroken_run(failing, before, tmp_path):
    check_redone_as_unbroken(child_run("gbm", failing, tmp_path, step=1), before, 301)


BACKTEST = ROOT / "examples" / "backtest"

BACKTEST_CHILD = r'''
import json, os, pathlib, sys
here = pathlib.Path(sys.argv[1])
import dur_avivez as d

FAILING = json.loads(sys.argv[2])


class Raiser:
    """Wakes at every block; raises once at each failing block."""

    def __init__(self, fails):
        self.fails = set(fails)
        self.raised = 0

    def id(self):
        return "raiser"

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if block in self.fails:
            self.fails.discard(block)
            self.raised += 1
            raise ValueError("raised once")
        return ([], block + 1)


def simulator(fails):
    document = (here / "backtest.yaml").read_text()
    document = document.replace("    uniswap_v3:\n      pools:", "    raiser: {}\n    uniswap_v3:\n      pools:")
    # The trader sells at blocks with recorded calls (22150011, 22150051, ...),
    # so that its request and the calls of those blocks are redone together.
    document = document.replace("block_number: 22150010", "block_number: 22150011")
    assert "raiser: {}" in document and "block_number: 22150011" in document
    raiser = Raiser(fails)
    builder = d.SimulatorBuilder.from_yaml(document)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    builder.add_factory(d.ProtocolFactoryAdapter(Factory("raiser", [], [raiser])))
    return builder.build(), raiser


def engine_state(sim):
    inner = json.loads(sim.to_json())["inner"]
    generators = [g for g in inner["generators"] if "VediduzoHistoricalGenerator" in g]
    return {"shared_state": inner["shared_state"], "generators": generators}


def records(sim):
    """Every record, called again after each failure until the run ends."""
    out = []
    while True:
        try:
            for o in sim:
                out.append([o.block, {k: str(v) for k, v in o.observables.items()}])
            return out
        except Exception as e:
            assert "raised once" in str(e), str(e)


unbroken, _ = simulator([])
redone, raiser = simulator(FAILING)
print(json.dumps({"unbroken": records(unbroken), "redone": records(redone), "raised": raiser.raised,
                  "unbroken_state": engine_state(unbroken), "redone_state": engine_state(redone)}))
'''


def test_a_backtest_block_redone_after_a_later_generator_failed_replays_its_recorded_calls(tmp_path):
    # A generator sorting after the back-test's ("raiser" after
    # "backtest_usdc_weth") fails once at every block with recorded calls, so
    # each of those blocks is redone after the back-test generator handed
    # its calls out, and after the agents' generator handed out the
    # trader's sale at some of them.
    [calls] = [p for p in (BACKTEST / "cache").iterdir() if p.name.startswith("uniswap_v3_pool_calls-")]
    rows = json.loads(calls.read_text(encoding="utf-8").split("__DATA(JSON)__\n", 1)[1])
    failing = sorted({row["block_number"] for row in rows})
    assert len(failing) == 30
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(BACKTEST), json.dumps(failing)) + FACTORY + BACKTEST_CHILD
    result = run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(BACKTEST / "cache"),
                        "VEDIDUZO_CACHE_ACTION": "Read"})
    assert result["raised"] == len(failing)
    unbroken, redone = result["unbroken"], result["redone"]
    assert len(unbroken) == 13
    # The replayed calls move the pool: its tick is not the same at every observation.
    assert len({r[1]["usdc_weth.current_tick"] for r in unbroken}) > 1
    assert redone == unbroken
    assert result["redone_state"] == result["unbroken_state"]


CREDIT_CHILD = r'''
import json, sys
import dur_avivez as d

SETUP = json.loads(sys.argv[1])
DOCUMENT = """
version: 1.0.0
agents:
  - name: alice
    wallet: {USDC: 10000}
common:
  timestamp_start: 1704067200
  timestamp_end: 1704067320
  numeraire: USDC
  block_step_metrics: 5
spot:
  spot_list:
    - name: WBTC/USDC
      custom: {timestamps: [1704067200, 1704153600], path: [42000, 42000]}
simulation_environment:
  protocols_to_simulate:
    credit: {}
"""


class Credit:
    """At the run's third block: credits alice 1 USDC through the shared
    state when it credits, then raises there once when it fails."""

    def __init__(self, name, credits, fails):
        self.name, self.credits, self.fails = name, credits, fails
        self.start = None

    def id(self):
        return self.name

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if self.start is None:
            self.start = block
        if block == self.start + 2:
            if self.credits:
                address = state.agent_name_to_addr("alice")
                wallet = state.get_wallet(address)
                wallet.transfer_to("USDC", 1000000)
                state.insert_wallet(address, wallet)
            if self.fails:
                self.fails = False
                raise ValueError("raised once")
        return ([], block + 1)


def outputs(fails):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    generators = [Credit(name, credits, fails and raises) for name, credits, raises in SETUP]
    builder.add_factory(d.ProtocolFactoryAdapter(Factory("credit", [], generators)))
    sim = builder.build()
    raised = None
    while True:
        try:
            out = sim.run_to_dict()
            break
        except Exception as e:
            assert raised is None and "raised once" in str(e), str(e)
            raised = type(e).__name__
    held = out['alice.all.wallet_holdings:{token="USDC"}']
    wallets = json.loads(sim.to_json())["inner"]["shared_state"]["address_book"]["wallets"]
    return {"raised": raised, "held": held["values"][-1], "wallets": wallets}


print(json.dumps({"unbroken": outputs(False), "redone": outputs(True)}))
'''

# Generators in the order they are asked: (identifier, credits, raises once).
CREDITORS = {
    "the failing generator credits before it raises": [["credit", True, True]],
    "a generator asked earlier credits": [["a_credit", True, False], ["z_raise", False, True]],
    "both credit": [["a_credit", True, False], ["z_raise", True, True]],
    # The generators after a raising one are asked once it has answered.
    "a generator asked after the raising one credits": [["a_raise", False, True], ["z_credit", True, False]],
}


@pytest.mark.parametrize("case", sorted(CREDITORS))
def test_a_wallet_changed_through_the_shared_state_in_a_failed_block_counts_once_when_the_block_goes_on(case, tmp_path):
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = "import sys\nsys.argv[1:] = [%r]\n" % json.dumps(CREDITORS[case]) + FACTORY + CREDIT_CHILD
    result = run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(CACHE),
                        "VEDIDUZO_CACHE_ACTION": "Read"})
    unbroken, redone = result["unbroken"], result["redone"]
    assert unbroken["raised"] is None and redone["raised"] == "SimulatorRunError"
    # 10,000 USDC and 1 per crediting generator, once.
    assert unbroken["held"] == 10000 + sum(credits for _, credits, _ in CREDITORS[case])
    assert redone["held"] == unbroken["held"]
    assert redone["wallets"] == unbroken["wallets"]
