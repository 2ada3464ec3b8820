"""End-to-end cost of over-long numbers in a result cache: the back-test
example's cache with one number replaced (a liquidity position's amount of a
1 followed by 1 MiB of zeros, 150000. followed by 1 MiB of fraction zeros, or
1 MiB of digits then an x; a pool's fee tier of 1 MiB of digits; a slot0 price
of 100,000 32-bit digits in a MessagePack file), read offline under Read by
the data library's Python call and by the back-test's run (the files are
mutated as tests/python/test_cache_numbers.py does), each in a fresh
interpreter. Reports the wall time of each (one sample, interpreter start and
module import included) and the outcome: the value's size, or
the error's class and its message's length and ends. Arguments: a size in
bytes other than 1 MiB (the digit count of the slot0 price is a tenth of it)."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))
# The cache files' mutations of the test of the same cases, at other sizes.
from test_cache_numbers import fee_tier, lp_amount, slot0_price  # noqa: E402

EXAMPLE = ROOT / "examples" / "backtest"
POOL = "0x00000000000000000000000000000000000000a1"
SIZE = int(sys.argv[1]) if len(sys.argv) > 1 else 1 << 20

RUN = """
import json, sys
import dur_avivez
try:
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    out = builder.build().run_to_dict()
    print(json.dumps(["ok", out["usdc_weth.liquidity"]["values"][0]]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""

CALL = """
import datetime, json
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride()
B = v.BlockNumberOrTimestamp
at = datetime.datetime(2024, 1, 1, 0, 46, 1, tzinfo=datetime.timezone.utc)
try:
    if "%(call)s" == "positions":
        value = p.uniswap_v3_pool_liquidity_positions("%(pool)s", at).move_as_dict()["lp_amount"][2]
    elif "%(call)s" == "info":
        value = p.uniswap_v3_pool_info("%(pool)s").to_dict()["fee_tier"]
    else:
        value = p.uniswap_v3_pool_slot0_data("%(pool)s", B.block_number(22149999)).sqrt_price_ratio_x96
    if isinstance(value, int):
        print(json.dumps(["ok", "int of %%d bits" %% value.bit_length()]))
    else:
        print(json.dumps(["ok", "Decimal of %%d digits, exponent %%d" %% (len(value.as_tuple().digits),
                                                                        value.as_tuple().exponent)]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


CASES = [
    ("lp_amount 1 and %d zeros" % SIZE, "positions", lp_amount("1" + "0" * SIZE)),
    ("lp_amount 150000. and %d fraction zeros" % SIZE, "positions", lp_amount("150000." + "0" * SIZE)),
    ("lp_amount %d digits then x" % SIZE, "positions", lp_amount("7" * SIZE + "x")),
    ("fee_tier of %d digits" % SIZE, "info", fee_tier("3" * SIZE)),
    ("slot0 price of %d 32-bit digits (MessagePack)" % (SIZE // 10), "slot0",
     slot0_price(2 ** (32 * (SIZE // 10)) - 1, b"MessagePack")),
]


def timed(args, env):
    start = time.perf_counter()
    try:
        done = subprocess.run([sys.executable, *args], capture_output=True, text=True, env=env, timeout=300)
    except subprocess.TimeoutExpired:
        return time.perf_counter() - start, "did not end in 300 s"
    took = time.perf_counter() - start
    if done.returncode != 0:
        return took, "exit %d: %s" % (done.returncode, done.stderr[-200:])
    kind, detail = json.loads(done.stdout)
    if kind == "ok":
        return took, "ok: %s" % (detail,)
    return took, "%s, %d characters: %r" % (kind, len(detail), detail[:90] + " ... " + detail[-70:]
                                            if len(detail) > 170 else detail)


def main():
    for name, call, mutate in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            cache = pathlib.Path(tmp) / "cache"
            shutil.copytree(EXAMPLE / "cache", cache)
            mutate(cache)
            env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
            env.update(VEDIDUZO_CONFIG=str(EXAMPLE / "connection.toml"), VEDIDUZO_CACHE_DIR=str(cache),
                       VEDIDUZO_CACHE_ACTION="Read")
            print(name)
            took, outcome = timed(["-c", CALL % {"call": call, "pool": POOL}], env)
            print("  python call %7.2f s  %s" % (took, outcome))
            took, outcome = timed(["-c", RUN, str(EXAMPLE / "backtest.yaml")], env)
            print("  run         %7.2f s  %s" % (took, outcome), flush=True)


if __name__ == "__main__":
    main()
