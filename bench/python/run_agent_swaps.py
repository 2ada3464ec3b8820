"""Blocks per second of Simulator.run() on the full-shape document
(bench/config/run_loop_full.json: one pool, 100 agents each swapping every 10
blocks under a condition on the pair's market spot, so 10 swaps a block) with
every metric collected every STEP-th block only, so that the agents' swap
path is most of a block. Each round runs a fresh copy of one built simulator
(building is not timed); the figure is the best of ROUNDS, the throughput of
one thread, with the CPU time of the same round beside it. Goal: at least
60,000 blocks/s with STEP 100 (about 1.2 µs per swap all told). The C++
figure of the same run is BM_AgentSwapsFullShape
(bench/cpp/run_loop.cpp).

Usage: python bench/python/run_agent_swaps.py [BLOCKS [ROUNDS [STEP]]]
(defaults 100,000 blocks, 3 rounds, step 100)."""
import copy
import json
import os
import pathlib
import sys
import time

import dur_avivez

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
DOCUMENT = ROOT / "bench" / "config" / "run_loop_full.json"
# The pool's token details come from the demo's result cache; no service is asked.
os.environ.update(VEDIDUZO_CONFIG=str(ROOT / "examples" / "demo" / "connection.toml"),
                  VEDIDUZO_CACHE_DIR=str(ROOT / "examples" / "demo" / "cache"), VEDIDUZO_CACHE_ACTION="Read")
SWAPS_A_BLOCK = 10


def document(blocks, step):
    doc = json.loads(DOCUMENT.read_text())
    doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + 12 * (blocks - 1)
    doc["common"]["block_step_metrics"] = step
    return json.dumps(doc)


def main():
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    step = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    builder = dur_avivez.SimulatorBuilder.from_json(document(blocks, step))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    template = builder.build()

    best = None
    for _ in range(rounds):
        sim = copy.deepcopy(template)
        wall0, cpu0 = time.perf_counter(), time.process_time()
        sim.run()
        wall, cpu = time.perf_counter() - wall0, time.process_time() - cpu0
        if best is None or cpu < best[1]:
            best = (wall, cpu)
    wall, cpu = best
    print(f"{blocks:,} blocks, metrics every {step} blocks, {SWAPS_A_BLOCK} swaps a block")
    print(f"run(): {blocks / cpu:9,.0f} blocks/s of CPU time ({blocks / wall:,.0f} of wall time)  "
          f"{cpu / blocks / SWAPS_A_BLOCK * 1e6:.2f} µs a swap all told")


if __name__ == "__main__":
    main()
