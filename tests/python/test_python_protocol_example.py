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
