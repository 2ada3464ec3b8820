"""Rows per second of the data provider's columns classes handing their
rows to Python (move_as_dict), for three data sets whose fields take every
road: plain members (exchange rates), members with their default forms and
added columns (liquidity positions), members shown by their class
(token-pair pools). The rows come from cache files this script writes in a
scratch directory (cache action Read), so no service is asked; reading the
cache is timed apart. Best of 7 runs of 100,000 rows (optional argument:
the number of rows)."""
import atexit
import datetime
import json
import os
import pathlib
import re
import shutil
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRATCH = tempfile.mkdtemp(prefix="dva_bench_columns_")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
os.environ["VEDIDUZO_CONFIG"] = str(ROOT / "examples" / "demo" / "connection.toml")
os.environ["VEDIDUZO_CACHE_DIR"] = SCRATCH
os.environ["VEDIDUZO_CACHE_ACTION"] = "Read"

import dur_avivez  # noqa: E402  (the data library reads the variables above)

V = dur_avivez.vediduzo
ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
POOL = "0x" + "11" * 20
UTC = datetime.timezone.utc


def stamp(i):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(1_600_000_000 + 12 * i)) + ".500Z"


def exchange_rate_row(i):
    return {"timestamp": stamp(i), "block_number": 17_000_000 + i, "exchange_rate": 1800.0 + i * 0.123456789}


def position_row(i):
    return {"token_id": i, "owner": "0x%040x" % (0xABC000 + i), "tick_lower": -887_220 + i, "tick_upper": 887_220 - i,
            "lp_amount": "%d.%06d" % (i * 1000, i % 1_000_000), "initial_timestamp": stamp(i),
            "latest_timestamp": stamp(i + 7), "nb_event": i % 50}


def pair_pool_row(i):
    return {"pool_address": "0x%040x" % (0xDEF000 + i), "created_at": stamp(i), "token0_address": "0x" + "22" * 20,
            "token0_symbol": "WETH", "token0_decimals": 18, "token1_address": "0x%040x" % i,
            "token1_symbol": None if i % 3 == 0 else "TK%d" % i, "token1_decimals": 6, "fee_tier": 0.3,
            "evaluated_at": stamp(i + 1), "total_value_locked_usd": 1e6 + i, "volume_usd": 5e5 + i, "fees_usd": 1e3 + i}


def cached(call, make_row):
    """Answers `call` from a cache file of ROWS rows: the first attempt names
    the file and the call text in its refusal."""
    try:
        call()
        raise SystemExit("the cache directory was expected to be empty")
    except Exception as e:  # the provider's error
        found = re.search(r"Error reading cache file '([^']+)': No such file or directory \(os error 2\) (.*)$", str(e))
    path, call_text = found.group(1), found.group(2)
    data = json.dumps([make_row(i) for i in range(ROWS)]).encode()
    header = f"{call_text}\ncount={ROWS}, size={len(data)}\n__DATA(JSON)__\n".encode()
    pathlib.Path(path).write_bytes(header + data)


def best(f, runs=7):
    times = []
    for _ in range(runs):
        start = time.process_time()
        f()
        times.append(time.process_time() - start)
    return min(times)


def measure(name, call, make_row):
    cached(call, make_row)
    columns = [call() for _ in range(7)]
    read = best(call)
    move = best(lambda: columns.pop().move_as_dict())
    print(f"{name}: read {read * 1e3:.1f} ms, move_as_dict {move * 1e3:.1f} ms = {ROWS / move:,.0f} rows/s")


p = V.ViriraveZiriVuziride(os.environ["VEDIDUZO_CONFIG"])
B = V.BlockNumberOrTimestamp
measure("exchange rates", lambda: p.uniswap_v3_pool_exchange_rate(POOL, B.block_number(1)), exchange_rate_row)
measure("liquidity positions",
        lambda: p.uniswap_v3_pool_liquidity_positions(POOL, datetime.datetime(2021, 5, 1, tzinfo=UTC)), position_row)
measure("token-pair pools", lambda: p.uniswap_v3_token_pair_pools("0x" + "22" * 20), pair_pool_row)
