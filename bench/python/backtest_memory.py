"""Resident size of one process that runs the same back-test five times,
deleting each simulator, as a parameter sweep or a notebook does. The
back-test is the one of tests/python/test_pool_calls_provider.py (one pool,
its recorded calls replayed) made 200,000 blocks long, with one recorded swap
a block: RECORDED's sale of one WETH and a purchase of about as much in turn.
Its data comes from the result cache: the scripted GraphQL service of the
tests (tests/servers/graphql_server.py) answers two priming processes that
fill a fresh cache directory, and the measured process reads that directory
offline. The calls come in chunks of 50,000 blocks, each decoded on a worker
thread of the data library.

Printed: the resident size (VmRSS) before the first run and after each run
(the simulator deleted and Python's garbage collected), and each run's
time. Goal: the fifth run's resident size at most 1.3 times the first's.

Optional arguments: the number of blocks (default 200,000) and of runs
(default 5)."""
import base64
import copy
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from provider_support import control  # noqa: E402
from test_pool_calls_provider import (BACKTEST, FIRST_BLOCK, POOL, POOL_INFO, POSITIONS, RECORDED, SLOT0, T0,  # noqa: E402
                                      WRITE_POOL_FILES, in_process, iso, scripted_service)

FIRST = 17_000_000  # the back-test's first block; its block times start a block before
CHUNK = 50_000  # the back-test's call chunk, in blocks
DOCUMENT = BACKTEST.split("'''")[1]

RUNS = """
import gc
import time
import dur_avivez

def rss_mib():
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

print("before   RSS %%8.1f MiB" %% rss_mib(), flush=True)
for k in range(%d):
    start = time.perf_counter()
    builder = dur_avivez.SimulatorBuilder.from_yaml(%r)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    sim = builder.build()
    sim.run()
    seconds = time.perf_counter() - start
    del sim, builder
    gc.collect()
    print("run %%d    RSS %%8.1f MiB   %%.1f s" %% (k + 1, rss_mib(), seconds), flush=True)
"""


def blocks_answer(last):
    numbers = list(range(FIRST - 1, last + 1))
    return {"data": {"blocksFromInterval": {"number": numbers,
                                            "timestamp": [iso(T0 + 12 * i) for i in range(len(numbers))]}}}


def calls_answer(begin, end):
    """One swap a block from `begin` to `end`: RECORDED's sale of one WETH in
    odd blocks, a purchase for 2,000 USDC in even ones."""
    sale = RECORDED["data"]["uniswapV3PoolCalls"]
    purchase = dict(sale["data"][0], zeroForOne=True, amountSpecified="2000000000", sqrtPriceLimitX96="4295128740")
    blocks = list(range(begin, end + 1))
    answer = copy.deepcopy(RECORDED)
    answer["data"]["uniswapV3PoolCalls"] = {
        "timestamp": [iso(T0 + 12 * (b - FIRST + 1)) for b in blocks], "blockNumber": blocks,
        "traceIndex": [0] * len(blocks), "callName": sale["callName"] * len(blocks),
        "from": sale["from"] * len(blocks), "data": [sale["data"][0] if b % 2 else purchase for b in blocks]}
    return answer


class Service:
    """The scripted GraphQL service of the tests, for the length of a with:
    its environment (ports, CA file) as the tests' fixture gives it."""

    def __init__(self, directory):
        self.dir = pathlib.Path(directory)

    def __enter__(self):
        ready = self.dir / "graphql.ready"
        self.process = subprocess.Popen(
            [sys.executable, str(ROOT / "tests" / "servers" / "graphql_server.py"), "--dir", str(self.dir), "--ready",
             str(ready)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if ready.exists() and "DVA_GRAPHQL_CA=" in ready.read_text():
                return dict(line.split("=", 1) for line in ready.read_text().split())
            time.sleep(0.1)
        self.process.kill()
        sys.exit("the scripted GraphQL service did not start")

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()


def main():
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    last = FIRST + blocks
    document = DOCUMENT.replace("block_number_end: 17000010", f"block_number_end: {last}")
    chunks = [(b, min(b + CHUNK, last + 1) - 1) for b in range(FIRST, last + 1, CHUNK)]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        cache = tmp / "cache"
        cache.mkdir()
        with Service(tmp) as server:
            # The pool's own data, then the calls, which the back-test asks
            # for chunk by chunk and caches.
            _, config = scripted_service(server, tmp, "pool.toml",
                                         [blocks_answer(last), FIRST_BLOCK, POOL_INFO, SLOT0, POSITIONS])
            write = WRITE_POOL_FILES.replace("B.block_number(17000010)", f"B.block_number({last})")
            in_process(write % (config, POOL, POOL, POOL, T0), server, cache, "Cache")
            rid, config = scripted_service(server, tmp, "calls.toml", [calls_answer(b, e) for b, e in chunks])
            volume = in_process(BACKTEST.replace("block_number_end: 17000010", f"block_number_end: {last}"), server,
                                cache, "Cache", config)
            asked = [json.loads(base64.b64decode(r["body_base64"]))["variables"]
                     for r in control(server, f"/_control/requests/{rid}")]
            if [(int(a["begin"]), int(a["end"])) for a in asked] != chunks or not volume[-1] > 0:
                sys.exit(f"the priming back-test asked for {asked} and traded {volume[-1]} WETH")
            env = dict(os.environ, VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_ACTION="Read",
                       VEDIDUZO_CONFIG=str(tmp / "offline.toml"), SSL_CERT_FILE=server["DVA_GRAPHQL_CA"])
        (tmp / "offline.toml").write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
        print(f"{blocks} blocks, one swap a block, {runs} runs in one process (the cache read offline)", flush=True)
        child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(RUNS % (runs, document))],
                                 stdout=subprocess.PIPE, text=True, env=env)
        rss = []
        for line in child.stdout:
            print(line, end="", flush=True)
            if line.startswith("run "):
                rss.append(float(line.split()[3]))
        if child.wait() != 0:
            sys.exit(f"the runs failed: exit {child.returncode}")
    if len(rss) >= 2:
        print(f"last / first: {rss[-1] / rss[0]:.2f} (goal: at most 1.3)")


if __name__ == "__main__":
    main()
