"""Time per block of a liquidity position in a quiet pool observed every
block: a WETH/USDC pool on the 12-second chain where a provider opens a
position at the start and a trader swaps once, an hour in; after that the
price never moves, and every metric (the position's loss versus
rebalancing among them) is observed at every block. The LVR's variance walk
runs from the pool's last price change to the block observed, so the time
per block stays flat from the shortest run to the longest only when the
walk goes on from where it was last taken. Each run's CPU time of
run_to_dict (building is not timed) is the best of ROUNDS.

Usage: python bench/python/lvr_quiet_pool.py [DAYS... [--rounds N]]
(defaults 1, 4 and 30 days, one round)."""
import json
import os
import pathlib
import sys
import time

import dur_avivez

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
# The pool's token details come from the demo's result cache; no service is asked.
os.environ.update(VEDIDUZO_CONFIG=str(ROOT / "examples" / "demo" / "connection.toml"),
                  VEDIDUZO_CACHE_DIR=str(ROOT / "examples" / "demo" / "cache"), VEDIDUZO_CACHE_ACTION="Read")
START = 1704067200


def document(days):
    return json.dumps({
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": START + int(days * 86400), "numeraire": "USDC",
                   "block_step_metrics": 1},
        "agents": [
            {"name": "provider", "wallet": {"WETH": 20, "USDC": 50000},
             "strategy": {"timed_events": [{"timestamp": START, "name": "open", "actions": [
                 {"action_name": "mint", "protocol_id": "weth_usdc", "name": "mint",
                  "args": {"price_lower": 2000, "price_upper": 2600, "amount0": 10}}]}]}},
            {"name": "trader", "wallet": {"WETH": 10, "USDC": 20000},
             "strategy": {"timed_events": [{"timestamp": START + 3600, "name": "buy", "actions": [
                 {"action_name": "swap", "protocol_id": "weth_usdc", "name": "swap",
                  "args": {"amount1_in": 500}}]}]}},
        ],
        "spot": {"spot_list": [{"name": "WETH/USDC",
                                "custom": {"timestamps": [START, START + int(days * 86400)], "path": [2300, 2300]}}]},
        "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {
            "pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC",
                       "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
    })


def run(days, rounds):
    builder = dur_avivez.SimulatorBuilder.from_json(document(days))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    best = None
    for _ in range(rounds):
        sim = builder.build()
        cpu0 = time.process_time()
        out = sim.run_to_dict()
        cpu = time.process_time() - cpu0
        best = cpu if best is None else min(best, cpu)
    lvr = next(s for name, s in out.items() if "provider" in name and "loss_versus_rebalancing" in name)
    return len(lvr["values"]), best


def main():
    args = sys.argv[1:]
    rounds = 1
    if "--rounds" in args:
        at = args.index("--rounds")
        rounds = int(args[at + 1])
        del args[at:at + 2]
    days = [float(a) for a in args] or [1, 4, 30]
    for d in days:
        blocks, cpu = run(d, rounds)
        print(f"{d:g} days: {blocks:,} blocks observed, {cpu:8.2f} s CPU, {cpu / blocks * 1e6:8.2f} µs a block",
              flush=True)


if __name__ == "__main__":
    main()
