"""The back-test example run offline from copies of its result cache, each
with one file changed as a colleague's or a downloaded copy might be: the
run ends with the right result or with the module's own exception (an
Exception, not only a BaseException) whose message names the cache file, the
row and the field, or the pool and the tick, in a bounded length. Line
numbers in messages count from the file's first line, found here by
searching the file's own text. A recorded call's data nested as deep as the
MessagePack reader allows reaches Python whole, in the run and in Python's
own call; one level deeper fails both alike. Read, converted and let go on a
thread of 256 KiB of stack, or of the 32 KiB that is the least Python
gives a thread, such a file (JSON as deep as its reader's 128 levels
included) reads and one a level deeper is refused naming it, each in a
process of its own so that a crash fails one case."""
import json
import pathlib
import shutil
import subprocess
import sys

import msgpack
import pytest

from provider_support import offline_env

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


def run(code, here, *args):
    env = offline_env()
    done = subprocess.run([sys.executable, "-c", code, str(here), *map(str, args)], capture_output=True, text=True,
                          timeout=120, env=env)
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
            " (the recorded Swap call at block 22150011, trace index 0, argument `amountSpecified`, row 1 of "
            "cache file '%s')" % path]


def exponent_amount_later(here):
    # The third row's amount, in a file of MessagePack.
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    rows[2]["data"]["amountSpecified"] = "4e18"
    rewrite(path, msgpack.packb(rows, use_bin_type=True), b"__DATA(MessagePack)__")
    return ["SimulatorBuildError", True, "Error when building simulator: JSON codec error: digit 14 is out of range "
            "for base 10 (the recorded %s call at block %d, trace index %d, argument `amountSpecified`, row 3 of "
            "cache file '%s')" % (rows[2]["call_name"], rows[2]["block_number"], rows[2]["trace_index"], path)]


def json_too_deep(here):
    # The data section's array, the row and its data take three levels: 125
    # arrays more open the 128th, refused at its bracket.
    path = entry(here, "uniswap_v3_pool_calls")
    rewrite(path, data_of(path).replace(b'"4000000000000000000"', b"[" * 125 + b"0" + b"]" * 125, 1))
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 1, "
            "field `data`: recursion limit exceeded%s" % (path, position_after(path, b"[" * 125))]


def rows_nested_past_the_limit(here):
    # The first fault in document order: the first row's first field is an
    # array, at the third bracket.
    path = entry(here, "uniswap_v3_pool_calls")
    rewrite(path, b"[" * 130 + b"]" * 130)
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 1, "
            "field `timestamp`: invalid type: sequence, expected an RFC 3339 formatted date and time string%s"
            % (path, position_after(path, b"[["))]


def call_name_not_utf8(here):
    path = entry(here, "uniswap_v3_pool_calls")
    data = data_of(path)
    second = data.index(b'"Swap"', data.index(b'"Swap"') + 1)
    data = data[:second] + b'"Sw\xffp"' + data[second + 6:]
    rewrite(path, data)
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 2, "
            "field `call_name`: invalid utf-8 sequence of 1 bytes from index %d" % (path, data.index(b"\xff"))]


def line3(form, why):
    def spoil(here):
        path = entry(here, "uniswap_v3_pool_calls")
        rewrite(path, data_of(path), form)
        return ["SimulatorBuildError", True, "Error when building simulator: Generic error: %s in cache file '%s'"
                % (why, path)]
    spoil.__name__ = "line3_" + form.decode()
    return spoil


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


@pytest.mark.parametrize("spoil", [
    spaced_amount, numbers_for_rows, exponent_amount, exponent_amount_later, positions_past_128_bits, json_too_deep,
    rows_nested_past_the_limit, call_name_not_utf8,
    line3(b"__DATA(json)__", "Invalid DATA format: Matching variant not found"),
    line3(b"__DATA(XML)__", "Invalid DATA format: Matching variant not found"),
    line3(b"__DATA__", "Invalid DATA delimiter"),
], ids=lambda spoil: spoil.__name__)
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


# The calls read, converted and let go on a thread of the stack size given
# (in KiB) after the folder.
SMALL_STACK = """
import json, os, pathlib, sys, threading
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CACHE_DIR=str(here / "cache"), VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
v = dur_avivez.vediduzo
B = v.BlockNumberOrTimestamp
out = []
def read():
    try:
        p = v.ViriraveZiriVuziride(str(here / "connection.toml"))
        calls = p.uniswap_v3_pool_calls(%r, B.block_number(22150000), end=B.block_number(22150240))
        deep, levels = calls.move_as_dict()["data"][0]["deep"], 0
        del calls
        while isinstance(deep, list):
            deep, levels = deep[0], levels + 1
        out.append(["ok", levels])
    except BaseException as e:
        out.append([type(e).__name__, isinstance(e, Exception), str(e)])
threading.stack_size(int(sys.argv[2]) << 10)
on_small_stack = threading.Thread(target=read)
on_small_stack.start()
on_small_stack.join()
print(json.dumps(out[0]))
""" % POOL


def nested_arrays(here, levels, form):
    """The calls file, its first call's data holding a member "deep" of
    arrays nesting the whole entry `levels` levels deep (the rows, the row
    and the data are three of them, the 0 inside the last)."""
    path = entry(here, "uniswap_v3_pool_calls")
    if form == "MessagePack":
        rows = json.loads(data_of(path))
        rows[0]["data"]["deep"] = "DEEP"
        inner = b"\x91" * (levels - 4) + msgpack.packb(0)
        rewrite(path, msgpack.packb(rows, use_bin_type=True).replace(msgpack.packb("DEEP"), inner),
                b"__DATA(MessagePack)__")
    else:
        inner = b"[" * (levels - 4) + b"0" + b"]" * (levels - 4)
        rewrite(path, data_of(path).replace(b'"amountSpecified"', b'"deep": ' + inner + b', "amountSpecified"', 1))
    return path


MSGPACK_TOO_DEEP = ["ZadadezeZeziDedidudiDeduz", True,
                    "ViriraveZiriVuziride error: Error in uniswap_v3_pool_calls: " + TOO_DEEP]
JSON_TOO_DEEP = ["ZadadezeZeziDedidudiDeduz", True, "ViriraveZiriVuziride error: Error in uniswap_v3_pool_calls: "
                 "Cache file '{file}', row 1, field `data`: recursion limit exceeded{at}"]


@pytest.mark.parametrize("form, levels, stack_kib, expected", [
    ("MessagePack", 1024, 256, ["ok", 1020]),
    ("MessagePack", 1025, 256, MSGPACK_TOO_DEEP),
    ("JSON", 128, 256, ["ok", 124]),
    ("JSON", 1024, 256, JSON_TOO_DEEP),
    ("MessagePack", 1024, 32, ["ok", 1020]),
    ("MessagePack", 1025, 32, MSGPACK_TOO_DEEP),
    ("JSON", 128, 32, ["ok", 124]),
    ("JSON", 129, 32, JSON_TOO_DEEP),
])
def test_a_deep_calls_file_reads_or_is_refused_naming_it_on_a_small_thread_stack(here, form, levels, stack_kib,
                                                                                   expected):
    path = nested_arrays(here, levels, form)
    # JSON refuses the bracket that opens the 128th level.
    at = position_after(path, b"[" * 125) if form == "JSON" and levels > 128 else ""
    got = run(SMALL_STACK, here, stack_kib)
    assert got == [x.format(file=path, at=at) if isinstance(x, str) else x for x in expected]
