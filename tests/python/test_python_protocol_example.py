"""The example of a Python-defined protocol beside the built-in pool
(examples/python_protocol.py) runs offline from the demo's cache: its vault
takes the saver's deposits through the document's actions, its keeper pays
the interest every hour, and the saver gets back what compounding by hand
gives. A run saved part-way and restored goes on to the same outputs."""
import json
import pathlib
import subprocess
import sys
from fractions import Fraction

import dur_avivez
from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"



def run(args):
    child = subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=300, env=offline_env())
    assert child.returncode == 0, child.stderr
    return child.stdout


def test_the_example_runs_offline_and_prints_the_vaults_metrics():
    lines = run([str(EXAMPLES / "python_protocol.py")]).splitlines()
    assert lines[0] == "protocols: weth_usdc, savings"
    assert lines[1] == "5 metrics, 25 observations each; first and last values:"
    rows = {line.split()[0]: line.split()[1:] for line in lines[2:7]}
    assert list(rows) == ['saver.all.wallet_holdings:{token="USDC"}', 'saver.all.wallet_holdings:{token="WETH"}',
                          "saver.savings.balance", "savings.deposits", "trader.savings.balance"]
    assert rows['saver.all.wallet_holdings:{token="USDC"}'] == ["10000.000000", "10010.308834"]
    assert lines[7] == "the saver's savings peaked at 6010.308835 USDC"
    assert lines[8].startswith("keeper: 25 payments, the pool's price ")


RUN = """
import json, runpy, sys
example = runpy.run_path(sys.argv[1], run_name="example")
import dur_avivez

def build():
    builder = dur_avivez.SimulatorBuilder.from_yaml(example["DOCUMENT"])
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    factory = example["SavingsFactory"]()
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(factory))
    return builder.build(), factory

sim, factory = build()
whole = sim.run_to_dict()

part, _ = build()
for _ in range(12):
    next(part)
restored = dur_avivez.Simulator.from_json(part.to_json())
rest_of_part, rest_of_restored = part.run_to_dict(), restored.run_to_dict()

print(json.dumps({
    "usdc": whole['saver.all.wallet_holdings:{token="USDC"}']["values"],
    "balance": whole["saver.savings.balance"]["values"],
    "trader": whole["trader.savings.balance"]["values"],
    "deposits": whole["savings.deposits"]["values"],
    "payments": [b for b, _ in factory.keeper.prices_seen],
    "same_after_restore": rest_of_part == rest_of_restored,
    "rest_is_whole_tail": all(rest_of_part[k]["values"] == whole[k]["values"][-len(rest_of_part[k]["values"]):]
                              for k in rest_of_part),
}))
"""


def test_the_saver_gets_back_the_deposits_compounded_at_every_payment():
    out = json.loads(run(["-c", RUN, str(EXAMPLES / "python_protocol.py")]))
    # Blocks from the start: deposits at 301 and 3601, the withdrawal at 6001,
    # payments at 0, 300, 600, ...: 11 payments between the deposits, 8 more
    # before the withdrawal.
    start = out["payments"][0]
    assert out["payments"] == [start + 300 * k for k in range(25)]
    rate = Fraction(10001, 10000)
    held = (5000 * rate ** 11 + 1000) * rate ** 8
    paid = Fraction(int(held * 10 ** 6), 10 ** 6)  # the vault pays in whole units of 10^-6 USDC
    # The outputs are floats: within half a unit is the exact unit.
    assert abs(Fraction(out["usdc"][-1]) - (4000 + paid)) < Fraction(1, 2 * 10 ** 6)
    assert abs(Fraction(max(out["balance"])) - held) < Fraction(1, 10 ** 6)
    assert out["balance"][-1] == 0 and out["deposits"][-1] == 0
    # The vault's total is the saver's, as the trader never deposits.
    assert set(out["trader"]) == {0} and out["deposits"] == out["balance"]
    assert out["same_after_restore"] and out["rest_is_whole_tail"]


# The example's state as an earlier module saved it, without what the vault
# and the keeper registered and described: it loads with the registry,
# mapping and sums it holds, and runs on as the unbroken run. The built-in
# pool's entry in that registry is checked against what the pool registers.
EARLIER = """
import json, runpy, sys
example = runpy.run_path(sys.argv[1], run_name="example")
import dur_avivez

def build():
    builder = dur_avivez.SimulatorBuilder.from_yaml(example["DOCUMENT"])
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(example["SavingsFactory"]()))
    return builder.build()

def earlier(state):
    for binding in [state["shared_state"]["protocols"]["savings"]] + state["generators"]:
        for form in binding.values():
            if isinstance(form, dict):
                form.pop("registered", None)
                form.pop("described", None)
    return state

def loaded(text):
    try:
        return dur_avivez.Simulator.from_json(text).run_to_dict()
    except Exception as e:
        return type(e).__name__ + ": " + str(e).split(" at line ")[0]

whole = build().run_to_dict()
out = {"points": [], "edited": {}}
for k in (0, 1, 12):
    part = build()
    for _ in range(k):
        next(part)
    saved = json.loads(part.to_json())
    state = earlier(saved["inner"])
    rest = loaded(json.dumps(saved))
    out["points"].append(rest if isinstance(rest, str) else all(rest[n]["values"] == whole[n]["values"][-len(rest[n]["values"]):] for n in whole))
parsers = state["shared_state"]["parameters"]["internal"]["registry"]["parsers"]
pool = parsers.pop("weth_usdc")
out["edited"]["missing"] = loaded(json.dumps(saved))
pool["protocol"]["UniswapV3Parser"]["whitelist"] = ["USDC", "WETH"]
parsers["weth_usdc"] = pool
out["edited"]["unlike"] = loaded(json.dumps(saved))
print(json.dumps(out))
"""


def test_a_state_saved_without_the_answers_loads_and_its_pools_registry_entry_is_checked():
    out = json.loads(run(["-c", EARLIER, str(EXAMPLES / "python_protocol.py")]))
    assert out["points"] == [True, True, True]
    # A pool's entry gone leaves the sums over its metrics unnamed, found first.
    assert out["edited"]["missing"].startswith("JsonError: Error json: aggregation field "), out["edited"]
    assert out["edited"]["missing"].endswith("cannot be named: No field parser registered for protocol weth_usdc")
    assert out["edited"]["unlike"] == ("JsonError: Error json: parameters.internal.registry: the entry of weth_usdc "
                                       "is not what the observable of protocol weth_usdc registers")
