"""The back-test example run offline from copies of its result cache, each
with one file changed as a colleague's or a downloaded copy might be: the
run ends with the right result or with the module's own exception (an
Exception, not only a BaseException) whose message names the cache file, the
row and the field, or the pool and the tick, in a bounded length. Line
numbers in messages count from the file's first line, found here by
searching the file's own text. A recorded call's data nested as deep as the
MessagePack reader allows reaches Python whole, in the run and in Python's
own call; one level deeper fails both alike."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import msgpack
import pytest

import dur_avivez

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "backtest"
POOL = "0x00000000000000000000000000000000000000a1"
MAX_MESSAGE = 1000

RUN = """
import json, os, pathlib, sys
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
try:
    builder = dur_avivez.SimulatorBuilder.from_yaml((here / "backtest.yaml").read_text())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    print(json.dumps(["ok", builder.build().run_to_dict()["usdc_weth.liquidity"]["values"][0]]))
except BaseException as e:
    print(json.dumps([type(e).__name__, isinstance(e, Exception), str(e)]))
"""

# The rows convert to Python on a thread of 64 KiB of stack: a conversion
# that took stack for each level of nesting would not fit there.
CALLS = """
import json, os, pathlib, sys, threading
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CACHE_DIR=str(here / "cache"), VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
v = dur_avivez.vediduzo
B = v.BlockNumberOrTimestamp
try:
    p = v.ViriraveZiriVuziride(str(here / "connection.toml"))
    calls = p.uniswap_v3_pool_calls(%r, B.block_number(22150000), end=B.block_number(22150240))
    converted = []
    threading.stack_size(64 << 10)
    on_small_stack = threading.Thread(target=lambda: converted.append(calls.move_as_dict()))
    on_small_stack.start()
    on_small_stack.join()
    deep, levels = converted[0]["data"][0]["deep"], 0
    while isinstance(deep, dict):
        deep, levels = deep["a"], levels + 1
    print(json.dumps(["ok", levels]))
except BaseException as e:
    print(json.dumps([type(e).__name__, isinstance(e, Exception), str(e)]))
""" % POOL


def run(code, here):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    done = subprocess.run([sys.executable, "-c", code, str(here)], capture_output=True, text=True, timeout=120,
                          env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def entry(here, call_name):
    [path] = [p for p in (here / "cache").iterdir() if p.name.startswith(call_name + "-")]
    return path


def rewrite(path, data, form=None):
    """The file with its data section replaced, its size line mended."""
    call, _, line3, _ = path.read_bytes().split(b"\n", 3)
    path.write_bytes(b"\n".join([call, b"count=0, size=%d" % len(data), form or line3, data]))


def data_of(path):
    return path.read_bytes().split(b"\n", 3)[3]


def position_after(path, text):
    """ " at line L column C" just after the first `text` of the file."""
    raw = path.read_bytes()
    end = raw.index(text) + len(text)
    return " at line %d column %d" % (raw[:end].count(b"\n") + 1, end - raw.rindex(b"\n", 0, end) - 1)


@pytest.fixture
def here(tmp_path):
    shutil.copytree(EXAMPLE, tmp_path / "backtest")
    return tmp_path / "backtest"


def spaced_amount(here):
    path = entry(here, "uniswap_v3_pool_liquidity_positions")
    rewrite(path, data_of(path).replace(b'"lp_amount": "150000"', b'"lp_amount": " 150000"'))
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 3, "
            "field `lp_amount`: invalid digit found in string%s" % (path, position_after(path, b'" 150000"'))]


def numbers_for_rows(here):
    # 2 MB of numbers where rows should be: refused at the first.
    path = entry(here, "uniswap_v3_pool_liquidity_positions")
    rewrite(path, b"[" + b"1," * 1_000_000 + b"1]")
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 1: "
            "invalid type: integer `1`, expected struct UniswapV3PoolTokenidsRowData at line 4 column 2" % path]


def exponent_amount(here):
    path = entry(here, "uniswap_v3_pool_calls")
    rewrite(path, data_of(path).replace(b'"4000000000000000000"', b'"5e16"', 1))
    # The reader's own words about the number stand between the two.
    return ["SimulatorBuildError", True, "Error when building simulator: JSON codec error: ",
            " (the recorded Swap call at block 22150011, trace index 0, argument `amountSpecified`)"]


def positions_past_128_bits(here):
    # Three positions active at slot0's tick, 1.2e38 of raw liquidity each
    # (scale 10^12): every tick's sums fit, their active sum does not.
    path = entry(here, "uniswap_v3_pool_liquidity_positions")
    data = data_of(path)
    for amount in (b"20000", b"300000", b"150000"):
        data = data.replace(b'"lp_amount": "%s"' % amount, b'"lp_amount": "120000000000000000000000000"')
    rewrite(path, data)
    tick = json.loads(data_of(entry(here, "uniswap_v3_pool_slot0_data")))["tick"]
    rows = json.loads(data)
    ticks, active = {}, 0
    for r in rows:
        amount = int(r["lp_amount"]) * 10**12
        for t, sign in ((r["tick_lower"], 1), (r["tick_upper"], -1)):
            gross, net = ticks.get(t, (0, 0))
            ticks[t] = (gross + amount, net + sign * amount)
        active += amount if r["tick_lower"] <= tick < r["tick_upper"] else 0
    assert all(g < 2**128 and -2**127 <= n < 2**127 for g, n in ticks.values()) and active >= 2**128
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Pool %s: Liquidity sum "
            "error: the active liquidity at tick %d sums to %d: Value is too large for Uint<128>" % (POOL, tick, active)]


@pytest.mark.parametrize("spoil", [spaced_amount, numbers_for_rows, exponent_amount, positions_past_128_bits])
def test_a_spoilt_cache_file_ends_the_run_with_an_exception_naming_the_file_and_field(here, spoil):
    expected = spoil(here)
    got = run(RUN, here)
    assert len(got[2]) < MAX_MESSAGE
    if len(expected) == 4:  # a start and an end around the reader's words
        assert got[:2] == expected[:2] and got[2].startswith(expected[2]) and got[2].endswith(expected[3]), got
    else:
        assert got == expected


def nested_calls(here, levels):
    """The calls file in MessagePack, its first call's data holding a member
    "deep" of maps nesting the whole entry `levels` levels deep (the rows,
    the row and the data are three of them, the 0 inside the last)."""
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    rows[0]["data"]["deep"] = "DEEP"
    inner = b"\x81\xa1a" * (levels - 4) + msgpack.packb(0)
    packed = msgpack.packb(rows, use_bin_type=True).replace(msgpack.packb("DEEP"), inner)
    rewrite(path, packed, b"__DATA(MessagePack)__")


# A value one level too deep: where the MessagePack reader stopped.
TOO_DEEP = "Cache file '{file}', row 1, field `data`: depth limit exceeded"


@pytest.mark.parametrize("levels, replayed, read", [
    (1024, ["ok", 470000.0], ["ok", 1020]),
    (1025, ["SimulatorBuildError", True, "Error when building simulator: Generic error: " + TOO_DEEP],
     ["ZadadezeZeziDedidudiDeduz", True, "ViriraveZiriVuziride error: Error in uniswap_v3_pool_calls: " + TOO_DEEP]),
])
def test_a_calls_data_of_nested_maps_reaches_python_as_deep_as_its_reader_allows(here, levels, replayed, read):
    nested_calls(here, levels)
    file = str(entry(here, "uniswap_v3_pool_calls"))
    assert run(RUN, here) == [x.format(file=file) if isinstance(x, str) else x for x in replayed]
    assert run(CALLS, here) == [x.format(file=file) if isinstance(x, str) else x for x in read]
