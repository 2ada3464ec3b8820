"""A token that Python code pays into a wallet that did not list it takes
the metadata the simulation knows of it, on every road a wallet comes back
into the engine: a protocol's insert_wallet (RevertibleSharedState), a
generator's (MutSharedState), a wallet made by hand or pickled on the way,
and a saved state that holds such a token without metadata. The agents'
metrics are checked against a Python model of the payouts: the amounts
paid, the tokens' decimals (the data library's files, the built-in table,
a file the test writes) and the spot prices of the document.

Each run is a child interpreter reading the demo's token cache offline,
with a token_info file of the test's own token VZT beside it."""
import json
import pathlib
import shutil
import subprocess
import sys
import textwrap
from decimal import Decimal

import pytest

from provider_support import FACTORY, offline_env, readme_cache_file_name
from reference_facts_support import flat

ROOT = pathlib.Path(__file__).resolve().parents[2]

CHILD = r'''
import copy, json, pickle, sys
import dur_avivez as d

MODE = sys.argv[1]
# Blocks of 12 s from 1704067189, observed at every block; the payouts and
# the gifts all fall within the first seven blocks, after which the state is
# saved in the mode "resume".
DOCUMENT = """
version: 1.0.0
common:
  timestamp_start: 1704067200
  timestamp_end: 1704067320
  numeraire: USDC
  block_step_metrics: 1
agents:
  - name: alice
    wallet: {WETH: 1}
    strategy:
      timed_events:
        - {timestamp: 1704067224, name: first, actions: [{action_name: first, protocol_id: payer, name: first, args: {}}]}
        - {timestamp: 1704067260, name: again, actions: [{action_name: again, protocol_id: payer, name: again, args: {}}]}
  - name: bob
    wallet: {USDC: 100}
    strategy: {}
  - name: carol
    wallet: {USDC: 1}
    strategy:
      timed_events:
        - {timestamp: 1704067224, name: failing, actions: [{action_name: failing, protocol_id: payer, name: failing, args: {}}]}
spot:
  spot_list:
    - name: WETH/USDC
      custom: {timestamps: [1704067200, 1704153600], path: [2300, 2300]}
    - name: WBTC/USDC
      custom: {timestamps: [1704067200, 1704153600], path: [40000, 40000]}
simulation_environment:
  protocols_to_simulate:
    payer: {}
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - pool_name: weth_usdc
              symbol_token0: WETH
              symbol_token1: USDC
              fee_tier: 0.003
              initial_balance: {amount: 1000, unit: token0}
"""

METRICS = """
name: Payer
protocol_metrics:
  - symbol: paid
agent_metrics: []
"""

PAYOUTS = {
    "first": [["USDC", 5000000], ["DAI", 3 * 10**18], ["WBTC", 25000000], ["VZT", 7 * 10**9], ["ZZZ", 11]],
    "again": [["ZZZ", 11]],
    # Put back, then the call fails: the transaction is undone.
    "failing": [["WETH", 10**18]],
}
GIFTS = [["WETH", 2 * 10**18], ["ZZZ", 4]]
VAULT = "0x" + "11" * 20
# In the mode "decimals": what each insert_wallet of a wallet counting WETH
# at 6 decimals (the pool counts it at 18) raised, with its address.
REFUSED = []


def insert_six_decimals(state, address, owner, holdings):
    six = d.Wallet(holdings, {"WETH": d.TokenMetadata("WETH coin", "WETH", 6)}, [], owner)
    try:
        state.insert_wallet(address, six)
        REFUSED.append(None)
    except Exception as e:
        REFUSED.append([type(e).__name__, str(e), str(address)])


class Payer:
    """A protocol paying its action's tokens to the sender, and an
    observable that lets the agents' metrics name DAI."""

    def __init__(self):
        self.paid = 0

    def id(self):
        return "payer"

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest("payer", source, sender, args["name"])

    def execute_tx(self, clock, state, request):
        if MODE == "decimals" and request.payload == "first":
            insert_six_decimals(state, request.sender, "alice", {"WETH": 1})
        w = state.get_wallet(request.sender)
        for token, amount in PAYOUTS[request.payload]:
            w.transfer_to(token, amount)
        state.insert_wallet(request.sender, w)
        if request.payload == "failing":
            raise RuntimeError("the payout fails after its wallet is put back")
        self.paid += 1

    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS, "payer", [])
        parameters.add_common(["DAI"])

    def describe(self, sealed):
        return d.ObservableDescription(["payer"], [], [])

    def observe(self, selection, clock, state):
        return {d.MetricName(state.get_parameters(), "payer.paid"): self.paid}


class Gifts:
    """A generator that, four blocks in, gives bob tokens (through a pickled
    copy of his wallet) and puts a wallet made by hand at VAULT."""

    def __init__(self):
        self.start = None

    def id(self):
        return "gifts"

    def next(self, clock, state, metrics):
        block = clock.current_block()
        if self.start is None:
            self.start = block
        if block == self.start + 4:
            bob = state.agent_name_to_addr("bob")
            w = state.get_wallet(bob)
            for token, amount in GIFTS:
                w.transfer_to(token, amount)
            state.insert_wallet(bob, pickle.loads(pickle.dumps(w)))
            vault = d.Wallet({}, {}, [], "vault")
            vault.transfer_to("USDC", 9)
            state.insert_wallet(VAULT, vault)
            if MODE == "decimals":
                # Counting WETH in its metadata only, beside the USDC it holds.
                insert_six_decimals(state, VAULT, "vault", {"USDC": 9})
        return ([], block + 1)


class Watch:
    """Reads the wallets as Python sees them, at every block."""

    def __init__(self):
        self.seen = {}

    def id(self):
        return "watch"

    def next(self, clock, state, metrics):
        for name in ("alice", "bob", "carol", "vault"):
            w = state.get_wallet(VAULT if name == "vault" else state.agent_name_to_addr(name))
            if w is not None:
                self.seen[name] = {t: [w.get_balance_of(t), w.get_balance_of_float(t),
                                       [w.tokens_metadata[t].name, w.tokens_metadata[t].decimals]
                                       if t in w.tokens_metadata else None] for t in w.get_list_tokens()}
        return ([], clock.current_block() + 1)


def build():
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    watch = Watch()
    builder.add_factory(d.ProtocolFactoryAdapter(Factory("payer", [Payer()], [Gifts(), watch])))
    return builder.build(), watch


def result(sim, out, watch=None):
    saved = json.loads(sim.to_json())["inner"]["shared_state"]["address_book"]["wallets"]
    return {"metrics": {k: [str(v) for v in s["values"]] for k, s in out.items()
                        if k.split(".")[0] in ("alice", "bob", "carol")},
            "wallets": {w["agent_name"]: {"holdings": sorted(w["holdings"]), "tokens_metadata": w["tokens_metadata"]}
                        for w in saved.values()},
            "seen": watch.seen if watch else None}


# The tokens given during the run, which a state saved by a module without
# the rule holds without metadata.
GIVEN = {"alice": ("USDC", "DAI", "WBTC", "VZT"), "bob": ("WETH",), "vault": ("USDC",)}

d.activate_log()
sim, watch = build()
if MODE == "run":
    results = [result(sim, sim.run_to_dict(), watch)]
elif MODE == "decimals":
    # Saved after the refusals, loaded and run to the end.
    for _ in range(7):
        next(sim)
    resumed = d.Simulator.from_json(sim.to_json())
    results = [result(resumed, resumed.run_to_dict()), REFUSED]
else:
    # Part-way, after every payout and gift.
    for _ in range(7):
        next(sim)
    state = json.loads(sim.to_json())
    for w in state["inner"]["shared_state"]["address_book"]["wallets"].values():
        for token in GIVEN.get(w["agent_name"], ()):
            del w["tokens_metadata"][token]
    stripped = json.dumps(state)
    results = []
    for resumed in (d.Simulator.from_json(stripped), copy.copy(d.Simulator.from_json(stripped))):
        results.append(result(resumed, resumed.run_to_dict()))
print("RESULT " + json.dumps(results), flush=True)
'''

# The decimals each token takes: USDC's and WETH's from the demo cache's
# token_info files (WETH also the pool's), DAI's and WBTC's from the built-in
# table, VZT's from the file the test writes. Nothing knows ZZZ.
DECIMALS = {"USDC": 6, "WETH": 18, "DAI": 18, "WBTC": 8, "VZT": 9}
# The document's spot prices in the numeraire; nothing prices DAI, VZT, ZZZ.
PRICES = {"USDC": 1, "WETH": 2300, "WBTC": 40000}
# The tokens the agents' metrics may name: the priced ones, the pool's, and
# DAI, which the protocol adds.
NAMED = {"USDC", "WETH", "WBTC", "DAI"}

# Each wallet at the end in smallest units: the document's, and what was paid.
FINAL = {
    "alice": {"WETH": 10**18, "USDC": 5 * 10**6, "DAI": 3 * 10**18, "WBTC": 25 * 10**6, "VZT": 7 * 10**9,
              "ZZZ": 22},
    "bob": {"USDC": 100 * 10**6, "WETH": 2 * 10**18, "ZZZ": 4},
    "carol": {"USDC": 10**6},  # its payout failed and was undone, metadata and all
    "vault": {"USDC": 9},
}


def whole(token, amount):
    return Decimal(amount) / 10 ** DECIMALS[token]


def expected_metrics(agent):
    held = FINAL[agent]
    out = {f'{agent}.all.wallet_holdings:{{token="{t}"}}': whole(t, a) for t, a in held.items() if t in NAMED}
    # ZZZ is priced by nothing: left out of the net position, which stays a number.
    net = sum(whole(t, a) * PRICES[t] for t, a in held.items() if t in PRICES)
    out[f"{agent}.all.net_position"] = net
    out[f"{agent}.all.total_holding"] = net  # no agent holds a position in the pool
    return out


def expected_wallet(agent):
    held = FINAL[agent]
    return {"holdings": sorted(held),
            "tokens_metadata": {t: {"name": f"{t} coin", "symbol": t, "decimals": DECIMALS[t]}
                                for t in held if t in DECIMALS}}


def final_values(metrics, agent):
    """The last value of each of the agent's wallet metrics."""
    names = ("wallet_holdings:", "net_position", "total_holding")
    return {k: Decimal(v[-1]) for k, v in metrics.items()
            if k.startswith(agent + ".all.") and k.split(".all.")[1].startswith(names)}


def run_child(tmp_path, mode):
    cache = tmp_path / "cache"
    shutil.copytree(ROOT / "examples" / "demo" / "cache", cache)
    first = "token_info(blockchain = Ethereum, descriptor = VZT)"
    data = json.dumps({"address": "0x" + "ab" * 20, "name": "Vezit", "symbol": "VZT", "decimals": 9,
                       "verified": True})
    (cache / readme_cache_file_name()(first)).write_text(
        f"{first}\ncount=0, size={len(data.encode())}\n__DATA(JSON)__\n{data}")
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    env = offline_env()
    env.update(VEDIDUZO_CONFIG=str(connection), VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_ACTION="Read",
               DUR_AVIVEZ_LOG="warn", NO_COLOR="1")
    code = "import sys\nsys.argv[1:] = [%r]\n" % mode + textwrap.dedent(FACTORY) + CHILD
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.splitlines()
    [results] = [json.loads(line[len("RESULT "):]) for line in lines if line.startswith("RESULT ")]
    return results, [line for line in lines if not line.startswith("RESULT ")]


@pytest.fixture(scope="module")
def ran(tmp_path_factory):
    return run_child(tmp_path_factory.mktemp("run"), "run")


@pytest.fixture(scope="module")
def resumed(tmp_path_factory):
    return run_child(tmp_path_factory.mktemp("resume"), "resume")


@pytest.fixture(scope="module")
def six_decimals(tmp_path_factory):
    return run_child(tmp_path_factory.mktemp("decimals"), "decimals")


def test_insert_wallet_refuses_a_wallet_counting_a_pool_token_in_other_decimals(six_decimals):
    [_, refused], _ = six_decimals
    # A protocol's (RevertibleSharedState) and a generator's (MutSharedState).
    assert [r[0] for r in refused] == ["PyWalletError", "PyWalletError"]
    for (_, text, address), owner in zip(refused, ["alice", "vault"]):
        assert text == (f"wallet: Agent {owner}: token WETH has 6 decimals in the wallet given to insert_wallet for "
                        f"{address}, and 18 by the pool weth_usdc; a wallet and the pools that trade its token "
                        "must count it in one unit")
    assert ("wallet: Agent alice: token WETH has 6 decimals in the wallet given to insert_wallet for 0x..., and 18 "
            "by the pool weth_usdc; a wallet and the pools that trade its token must count it in one unit"
            ) in flat("docs/python-api.md")


def test_a_run_after_a_refused_insert_wallet_saves_a_state_that_loads_and_runs_as_the_payouts_give(six_decimals):
    [result, _], _ = six_decimals
    for agent in ("alice", "bob", "carol"):
        assert final_values(result["metrics"], agent) == expected_metrics(agent)
    for agent in FINAL:
        assert result["wallets"][agent] == expected_wallet(agent)


@pytest.mark.parametrize("agent", ["alice", "bob", "carol"])
def test_paid_tokens_read_in_the_metrics_as_the_model_of_the_payouts_gives_them(ran, agent):
    [result], _ = ran
    assert final_values(result["metrics"], agent) == expected_metrics(agent)


def test_a_paid_token_reads_at_its_amount_from_the_block_it_is_paid_in(ran):
    [result], _ = ran
    metrics = result["metrics"]
    # Before the payout alice holds 1 WETH, after it the payout's worth too.
    net = [Decimal(v) for v in metrics["alice.all.net_position"]]
    assert net[0] == 2300 and net[-1] == 2300 + 5 + Decimal("0.25") * 40000
    assert sorted(set(net)) == [net[0], net[-1]]
    # USDC is held from the payout on, at 5 at every observation.
    usdc = metrics['alice.all.wallet_holdings:{token="USDC"}']
    assert 0 < len(usdc) < len(net) and {Decimal(v) for v in usdc} == {5}


@pytest.mark.parametrize("agent", ["alice", "bob", "carol", "vault"])
def test_python_reads_a_paid_token_with_its_metadata(ran, agent):
    [result], _ = ran
    seen = result["seen"][agent]
    expected = {t: [a, float(whole(t, a)) if t in DECIMALS else 0.0,
                    [f"{t} coin", DECIMALS[t]] if t in DECIMALS else None] for t, a in FINAL[agent].items()}
    assert seen == expected
    assert result["wallets"][agent] == expected_wallet(agent)


def test_a_token_nothing_knows_is_named_in_the_log_once_per_agent(ran):
    _, log = ran
    said = [line for line in log if "is held without metadata" in line]
    assert len(said) == 2, log
    for agent, line in zip(["alice", "bob"], said):
        assert " WARN " in line and "simulator::wallet" in line
        text = line[line.index("Wallet of "):]
        assert text.startswith(f"Wallet of {agent}: token ZZZ is held without metadata, and the simulation knows "
                               "none to give it (no pool trades it; Unknown token symbol ZZZ (token_info failed: ")
        assert text.endswith("): it reads as 0 whole tokens")
    assert ("Wallet of alice: token ZZZ is held without metadata, and the simulation knows none to give it (no pool "
            "trades it; Unknown token symbol ZZZ ...): it reads as 0 whole tokens") in flat("docs/python-api.md")


@pytest.mark.parametrize("road", ["loaded", "loaded and copied"])
def test_a_saved_state_holding_paid_tokens_without_metadata_loads_with_it(resumed, road):
    results, _ = resumed
    result = results[["loaded", "loaded and copied"].index(road)]
    for agent in ("alice", "bob", "carol"):
        assert final_values(result["metrics"], agent) == expected_metrics(agent)
    for agent in FINAL:
        assert result["wallets"][agent] == expected_wallet(agent)
