"""The example of replaying a CSV list of swaps through a Python generator
(examples/replay_swaps.py) sends every swap of the file at the block of its
time, in the file's order, and the pool ends where the same swaps take the
integer pool of pool_math_oracle from the pool's saved starting state (its
price exactly, and the replayer's wallet to the unit)."""
import csv
import json
import pathlib
import subprocess
import sys
from decimal import Decimal

from provider_support import offline_env
import pool_math_oracle as oracle

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
CHAIN_START = 1438269973  # block 0 of the synthetic 12-second chain

# In a child process (the data library reads the demo's cache variables at
# its first call): the pool and the replayer's wallet as saved before the
# run and after it, and the blocks the swaps were sent at.
CHILD = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import replay_swaps as example
simulator, factory = example.build()
start = json.loads(simulator.to_json())["inner"]["shared_state"]
simulator.run()
end = json.loads(simulator.to_json())["inner"]["shared_state"]
print(json.dumps({"sent": factory.replay.sent, "start": start, "end": end}))
"""



def pool(state):
    return state["protocol_states"]["weth_usdc"]["UniswapV3State"]


def replayer(state):
    wallet, = (w for w in state["address_book"]["wallets"].values() if w["agent_name"] == "replayer")
    return {token: int(wallet["holdings"][token]["value"]) for token in ("WETH", "USDC")}


def test_the_example_prints_what_it_sent():
    child = subprocess.run([sys.executable, str(EXAMPLES / "replay_swaps.py")], capture_output=True, text=True,
                           timeout=300, env=offline_env())
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines()[0] == "51 swaps of 51 sent, at 51 blocks"


def test_every_swap_of_the_file_is_sent_at_its_block_and_moves_the_pool_as_the_contract_does():
    child = subprocess.run([sys.executable, "-c", CHILD, str(EXAMPLES)], capture_output=True, text=True, timeout=300,
                           env=offline_env())
    assert child.returncode == 0, child.stderr
    got = json.loads(child.stdout)
    with open(EXAMPLES / "replay" / "swaps.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    assert [index for _, index in got["sent"]] == list(range(len(rows)))
    assert [block for block, _ in got["sent"]] == [(int(r["timestamp"]) - CHAIN_START) // 12 for r in rows]

    start = pool(got["start"])
    ticks = {int(t): [int(v["liquidity_gross"], 16), int(v["liquidity_net"])] for t, v in start["ticks"].items()}
    replay = oracle.Pool(int(start["slot0"]["sqrt_price_x96"], 16), int(start["slot0"]["tick"]),
                         int(start["liquidity"], 16), ticks, 3000, 1)
    wallet = replayer(got["start"])
    for r in rows:
        buy = r["direction"] == "buy"
        raw = int(Decimal(r["amount"]).scaleb(6 if buy else 18))
        limit = oracle.MAX_SQRT_RATIO - 1 if buy else oracle.MIN_SQRT_RATIO + 1
        amount0, amount1 = replay.swap(not buy, raw, limit)
        wallet["WETH"] -= amount0
        wallet["USDC"] -= amount1
    end = pool(got["end"])
    assert int(end["slot0"]["sqrt_price_x96"], 16) == replay.sqrt_price
    assert int(end["slot0"]["tick"]) == replay.tick
    assert replayer(got["end"]) == wallet
