"""Peak resident size and time of the data library reading one JSON cache
file of the liquidity-positions data set, in a fresh process each: the
back-test example's positions file (tests/python/test_backtest_example.py)
with its rows repeated to about SIZE megabytes, and the same size of numbers
`[1,1,...]` where rows should be (refused at its first element). The call
is Python's uniswap_v3_pool_liquidity_positions under the cache action Read,
so the figures are the reader's: the file read whole, then its rows decoded.

Printed per case: the file's size, the process's peak resident size (VmHWM)
less its peak after importing the module and making the data provider (the
reading's own peak), that as a multiple of the file, and the call's time
(latency of one call, one process). Goal: a valid file's reading peak at most
three times the file; a file of numbers refused in well under a second.

Optional argument: SIZE in megabytes (default 100)."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "backtest"

READ = """
import datetime, os, sys, time


def peak_kib():
    # VmHWM rather than ru_maxrss, which a process keeps from its parent across exec.
    with open("/proc/self/status") as f:
        return int(next(line for line in f if line.startswith("VmHWM:")).split()[1])


os.environ.update(VEDIDUZO_CACHE_DIR=sys.argv[1], VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(sys.argv[2])
before = peak_kib()
start = time.perf_counter()
try:
    rows = p.uniswap_v3_pool_liquidity_positions("0x00000000000000000000000000000000000000a1",
                                                 datetime.datetime(2024, 1, 1, 0, 46, 1, tzinfo=datetime.timezone.utc))
    outcome = None
except Exception as e:
    outcome = type(e).__name__ + ": " + str(e)[-90:]
took = time.perf_counter() - start
after = peak_kib()
if outcome is None:
    outcome = "read %d rows" % len(rows.move_as_dict()["lp_amount"])
print(before, after, took, outcome)
"""


def measure(cache, config, size):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    done = subprocess.run([sys.executable, "-c", READ, str(cache), str(config)], capture_output=True, text=True,
                          env=env, timeout=600)
    before, after, took, outcome = done.stdout.split(" ", 3)
    peak = (int(after) - int(before)) * 1024
    print(f"  file {size / 1e6:8.1f} MB  reading's peak {peak / 1e6:8.1f} MB ({peak / size:4.2f}x the file)  "
          f"{float(took):7.3f} s  {outcome.strip()}")


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 100
    with tempfile.TemporaryDirectory() as tmp:
        cache = pathlib.Path(tmp) / "cache"
        shutil.copytree(EXAMPLE / "cache", cache)
        [path] = [p for p in cache.iterdir() if p.name.startswith("uniswap_v3_pool_liquidity_positions-")]
        call, _, line3, data = path.read_bytes().split(b"\n", 3)
        rows = json.loads(data)
        target = int(megabytes * 1e6)
        one = len(json.dumps(rows[0], indent=2)) + 4
        many = rows * (target // (one * len(rows)) + 1)
        cases = [("valid rows", json.dumps(many, indent=2).encode()),
                 ("numbers for rows", b"[" + b"1," * (target // 2) + b"1]")]
        for name, body in cases:
            path.write_bytes(b"\n".join([call, b"count=0, size=%d" % len(body), line3, body]))
            print(name + ":")
            measure(cache, EXAMPLE / "connection.toml", len(body))


main()
