"""Blocks per second of Simulator.run() on the full-shape document
(bench/config/run_loop_full.json: one pool, 100 agents, 10 conditional swaps
a block, every metric collected at every block, 100,000 blocks), driven from
Python. The C++ figure of the same document is BM_RunLoopFullShape in
bench/cpp/run_loop.cpp; goal: the Python run within 5 % of it. Building is
not timed; one run on one thread, so the figure is the run's throughput.

The pool's token information comes from the demo's result cache, read
offline. Optional argument: the number of blocks to run (default: all)."""
import json
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
os.environ.setdefault("VEDIDUZO_CONFIG", str(DEMO / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(DEMO / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

import dur_avivez  # noqa: E402  (the data library reads the variables above)

SECONDS_PER_BLOCK = 12


def document(blocks=None):
    doc = json.loads((ROOT / "bench" / "config" / "run_loop_full.json").read_text(encoding="utf-8"))
    common = doc["common"]
    if blocks is not None:
        common["timestamp_end"] = common["timestamp_start"] + SECONDS_PER_BLOCK * (blocks - 1)
    return json.dumps(doc), (common["timestamp_end"] - common["timestamp_start"]) // SECONDS_PER_BLOCK + 1


def simulator(text):
    builder = dur_avivez.SimulatorBuilder.from_json(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()


def main():
    text, blocks = document(int(sys.argv[1]) if len(sys.argv) > 1 else None)
    sim = simulator(text)
    t0 = time.process_time()
    sim.run()
    spent = time.process_time() - t0
    print(f"Simulator.run full shape: {blocks} blocks in {spent:.2f} s CPU = {blocks / spent:,.0f} blocks/s")


if __name__ == "__main__":
    main()
