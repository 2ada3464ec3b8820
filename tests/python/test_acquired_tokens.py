"""A token of a pool an agent's events act on, which its wallet does not
name, reads as the same token declared in its wallet at 0, from the first
block on: the metrics (wallet_holdings, net_position, total_holding),
Wallet.get_balance_of_float and Wallet.tokens_metadata, and the saved
wallets and agents.

Each run is a child interpreter reading the demo's token cache offline."""
import json
import pathlib

import pytest

from provider_support import FACTORY, run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = r'''
import json, sys
import dur_avivez as d

WALLET, STRATEGY = sys.argv[1], json.loads(sys.argv[2])
# Blocks 0 to 10 of the run from 1704067189, observed at 0, 5 and 10.
DOCUMENT = """
version: 1.0.0
common:
  timestamp_start: 1704067200
  timestamp_end: 1704067310
  numeraire: USDC
  block_step_metrics: 5
agents:
  - name: zz
    wallet: %s
    strategy: %s
spot:
  spot_list:
    - name: WETH/USDC
      custom:
        timestamps: [1704067200, 1704153600]
        path: [2300, 2300]
simulation_environment:
  protocols_to_simulate:
    watch: {}
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - pool_name: weth_usdc
              symbol_token0: WETH
              symbol_token1: USDC
              fee_tier: 0.003
              initial_balance: {amount: 1000, unit: token0}
""" % (WALLET, json.dumps(STRATEGY))


class Watch:
    """Reads the agent's wallet at every block, before its transactions."""

    def __init__(self):
        self.seen = []

    def id(self):
        return "watch"

    def next(self, clock, state, metrics):
        w = state.get_wallet(state.agent_name_to_addr("zz"))
        self.seen.append([clock.current_block(),
                          {t: w.get_balance_of_float(t) for t in ("WETH", "USDC")},
                          {t: [m.name, m.symbol, m.decimals] for t, m in sorted(w.tokens_metadata.items())}])
        return ([], clock.current_block() + 1)


class Elsewhere:
    """A protocol of no pool: it writes no token into its sender's wallet."""

    def id(self):
        return "elsewhere"

    def build_tx_payload(self, source, sender, args):
        return d.TxRequest("elsewhere", source, sender, 0)

    def execute_tx(self, clock, state, request):
        return None


watch = Watch()
builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
builder.add_factory(d.ProtocolFactoryAdapter(Factory("watch", [Elsewhere()], [watch])))
sim = builder.build()
out = sim.run_to_dict()
metrics = {k: [[t, v] for t, v in zip(s["block_timestamps"], s["values"])] for k, s in out.items()
           if k.startswith("zz.")}
saved = json.loads(sim.to_json())["inner"]
print(json.dumps({"metrics": metrics, "seen": watch.seen, "wallets": saved["shared_state"]["address_book"]["wallets"],
                  "agents": [g["CoreObservables"]["agents"] for g in saved["generators"] if "CoreObservables" in g]}))
'''

# Block times of the run's blocks 5 and 8, where the events fall.
AT_5, AT_8 = 1704067250, 1704067285


def action(name, protocol="weth_usdc", **args):
    return {"action_name": name, "protocol_id": protocol, "name": name, "args": args}


def event(at, *actions, **repeat):
    return {"timestamp": at, "name": "e%d" % at, "actions": list(actions), **repeat}


def timed(*events):
    return {"timed_events": list(events)}


# A swap of less than one of USDC's smallest units: built, and failing when
# sent (a swap of 0), so that the pool pays nothing.
FAILING = action("swap", amount1_in=0.0000001)
# An action on a protocol that is no pool.
ELSEWHERE = action("poke", "elsewhere")

CASES = {
    # The pool pays WETH out for USDC, then takes some back.
    "bought": ("USDC: 1000", "WETH",
               timed(event(AT_5, action("swap", amount1_in=1000)), event(AT_8, action("swap", amount0_in=0.2)))),
    # The pool pays USDC out for WETH.
    "sold": ("WETH: 1", "USDC", timed(event(AT_5, action("swap", amount0_in=0.5)))),
    # A range above the price takes WETH only and writes the USDC balance at 0.
    "minted": ("WETH: 1", "USDC", timed(event(AT_5, action("mint", price_lower=2400, price_upper=2600, amount0=0.5)))),
    # Every third block from block 5 the pool pays WETH out for USDC.
    "bought repeatedly": ("USDC: 1000", "WETH",
                          {"continuous_events": [event(AT_5, action("swap", amount1_in=100), frequency=3)]}),
    # The pool pays only after an event, and an action, that fail when sent.
    # The pool is acted on only after an event, and an action, on a protocol of no token.
    "bought after a call elsewhere": (
        "USDC: 1000", "WETH", timed(event(AT_5, ELSEWHERE), event(AT_8, ELSEWHERE, action("swap", amount1_in=1000)))),
    "bought after failed calls": (
        "USDC: 1000", "WETH", timed(event(AT_5, FAILING), event(AT_8, FAILING, action("swap", amount1_in=1000)))),
    # A wallet naming nothing holds both, token0 first; the swap it cannot pay for fails.
    "named nothing": ("", "WETH, USDC", timed(event(AT_5, action("swap", amount1_in=1)))),
}


def child(wallet, strategy, tmp_path):
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (wallet, json.dumps(strategy)) + FACTORY + CHILD
    return run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
                      "VEDIDUZO_CACHE_ACTION": "Read"})


@pytest.mark.parametrize("case", sorted(CASES))
def test_a_token_the_pool_writes_reads_as_one_declared_at_zero(case, tmp_path):
    held, acquired, strategy = CASES[case]
    undeclared = child("{%s}" % held, strategy, tmp_path)
    declared = child("{%s}" % ", ".join([held] * bool(held) + [t + ": 0" for t in acquired.split(", ")]), strategy,
                     tmp_path)

    assert undeclared["metrics"] == declared["metrics"]
    assert list(undeclared["metrics"]) == list(declared["metrics"])
    # The net position counts the token: a number at every observation.
    assert all(v == v for _, v in undeclared["metrics"]["zz.all.net_position"])
    # The wallet as Python reads it at every block, before and after the pool pays the token.
    assert undeclared["seen"] == declared["seen"]
    assert undeclared["wallets"] == declared["wallets"]
    assert undeclared["agents"] == declared["agents"]

    # Held from the first block, at 0, with the pool's metadata.
    for token in acquired.split(", "):
        holdings = declared["metrics"]['zz.all.wallet_holdings:{token="%s"}' % token]
        assert holdings[0][1] == 0.0 and len(holdings) == 3
        assert undeclared["seen"][0][2][token] == [token + " coin", token, 18 if token == "WETH" else 6]
        assert undeclared["seen"][0][1][token] == 0.0


def test_an_agent_whose_events_leave_the_pool_alone_holds_only_what_its_wallet_names(tmp_path):
    idle = child("{USDC: 1000}", {}, tmp_path)
    assert sorted(k for k in idle["metrics"] if "wallet_holdings" in k) == ['zz.all.wallet_holdings:{token="USDC"}']
    assert all(seen[2].keys() == {"USDC"} for seen in idle["seen"])
    assert idle["agents"] == [[{**idle["agents"][0][0], "tokens": ["USDC"]}]]
