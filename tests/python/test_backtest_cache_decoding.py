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
import re
import shutil
import subprocess
import sys

import msgpack
import pytest

from provider_support import offline_env, readme_cache_file_name

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "backtest"
POOL = "0x00000000000000000000000000000000000000a1"
MAX_MESSAGE = 1000
# What a refused file's message ends with under the cache action Read, which
# the runs here use: the README's words.
REMEDY = "; delete the file and make the call under the cache action Cache to have it asked of its source again"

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
            "cache file '%s')%s" % (path, REMEDY)]


def exponent_amount_later(here):
    # The third row's amount, in a file of MessagePack: titled by that form.
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    rows[2]["data"]["amountSpecified"] = "4e18"
    rewrite(path, msgpack.packb(rows, use_bin_type=True), b"__DATA(MessagePack)__")
    return ["SimulatorBuildError", True, "Error when building simulator: MessagePack codec error: digit 14 is out "
            "of range for base 10 (the recorded %s call at block %d, trace index %d, argument `amountSpecified`, "
            "row 3 of cache file '%s')%s" % (rows[2]["call_name"], rows[2]["block_number"], rows[2]["trace_index"], path,
                                             REMEDY)]


def json_too_deep(here):
    # The data section's array, the row and its data take three levels: 125
    # arrays more open the 128th, refused at its bracket.
    path = entry(here, "uniswap_v3_pool_calls")
    rewrite(path, data_of(path).replace(b'"4000000000000000000"', b"[" * 125 + b"0" + b"]" * 125, 1))
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 1, "
            "field `data.amountSpecified`: recursion limit exceeded%s" % (path, position_after(path, b"[" * 125))]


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


FORMATS_READ = ", where MessagePack or JSON is read (in this letter case)"


def line3(form, why, named=""):
    def spoil(here):
        path = entry(here, "uniswap_v3_pool_calls")
        rewrite(path, data_of(path), form)
        return ["SimulatorBuildError", True, "Error when building simulator: Generic error: %s in cache file '%s'%s"
                % (why, path, named + FORMATS_READ if named else "")]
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
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s': Pool %s: "
            "Liquidity sum error: the active liquidity at tick %d sums to %d: Value is too large for Uint<128>%s"
            % (path, POOL, tick, active, REMEDY)]


def calls_as_msgpack(here, rows_as_arrays):
    """The calls file rewritten in MessagePack, each row a map (what
    msgpack.packb of the JSON rows gives) or an array of its fields (the
    data library's form); the rows and the packed bytes of each."""
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    fields = ["timestamp", "block_number", "trace_index", "call_name", "from", "data"]
    packed = [msgpack.packb([r[f] for f in fields] if rows_as_arrays else r) for r in rows]
    return path, rows, packed


def list_header_says_one_row_fewer(here):
    # 32 rows under a list header of 31 (its size line mended): the last
    # recorded call would be left out.
    path, rows, packed = calls_as_msgpack(here, rows_as_arrays=False)
    assert len(rows) == 32
    rewrite(path, b"\xdc\x00\x1f" + b"".join(packed), b"__DATA(MessagePack)__")
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s': trailing "
            "bytes at byte %d of the data section: its list's header says 31 rows, and %d bytes follow them"
            % (path, 3 + sum(map(len, packed[:31])), len(packed[31]))]


def list_header_says_one_row(here):
    path, rows, packed = calls_as_msgpack(here, rows_as_arrays=True)
    rewrite(path, b"\x91" + b"".join(packed), b"__DATA(MessagePack)__")
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s': trailing "
            "bytes at byte %d of the data section: its list's header says 1 row, and %d bytes follow it"
            % (path, 1 + len(packed[0]), sum(map(len, packed[1:])))]


def bytes_after_the_rows(here):
    path, rows, packed = calls_as_msgpack(here, rows_as_arrays=True)
    data = b"\xdc\x00\x20" + b"".join(packed)
    rewrite(path, data + b"\xc0", b"__DATA(MessagePack)__")
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s': trailing "
            "bytes at byte %d of the data section: its list's header says 32 rows, and 1 byte follows them"
            % (path, len(data))]


def block_times(here):
    """The run's block-times file and its rows."""
    [path] = [p for p in (here / "cache").iterdir() if p.name.startswith("blocks_from_interval-")
              and b"BlockNumber(22150240)" in p.read_bytes().split(b"\n", 1)[0]]
    return path, json.loads(data_of(path))


def write_block_times(path, rows):
    rewrite(path, json.dumps(rows, indent=2).encode())


def block_times_refusal(path, why):
    # The block times are read when the builder is made.
    return ["SimulatorBuilderError", True, "Error when creating builder: Generic error: Cache file '%s': %s%s"
            % (path, why, REMEDY)]


def block_missing_inside(here):
    path, rows = block_times(here)
    write_block_times(path, [r for r in rows if r["number"] != 22150100])
    return block_times_refusal(path, "the block times lack block 22150100 of the range asked for (blocks "
                                     "22149999 to 22150240)")


def end_block_missing(here):
    path, rows = block_times(here)
    write_block_times(path, rows[:-1])
    return block_times_refusal(path, "the block times lack block 22150240 of the range asked for (blocks "
                                     "22149999 to 22150240)")


def block_listed_twice(here):
    # The second time would go back: kept first, it went unseen.
    path, rows = block_times(here)
    write_block_times(path, rows + [{"number": 22150100, "timestamp": rows[1]["timestamp"]}])
    return block_times_refusal(path, "block 22150100 is listed twice")


def block_times_going_back(here):
    path, rows = block_times(here)
    rows[101]["timestamp"], rows[102]["timestamp"] = rows[102]["timestamp"], rows[101]["timestamp"]
    return write_block_times(path, rows) or block_times_refusal(
        path, "block times are not in ascending order at block %d" % rows[102]["number"])


def map_block_as_text(here):
    # A block time's row written as a map, its number as text: placed as an
    # array row's refusal is, at the row, the field and the byte.
    path, rows = block_times(here)
    rows[1]["number"] = str(rows[1]["number"])
    packed = msgpack.packb(rows)
    rewrite(path, packed, b"__DATA(MessagePack)__")
    at = packed.index(msgpack.packb(rows[1]["number"]))
    return ["SimulatorBuilderError", True, "Error when creating builder: Generic error: Cache file '%s', row 2, field "
            "`number`: text of 8 bytes where an integer is read at byte %d of the data section" % (path, at)]


def call_written_twice(here):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    rewrite(path, json.dumps(rows[:3] + rows[2:], indent=2).encode())
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', rows 3 and "
            "4: two recorded calls of block %d have trace index 0%s" % (path, rows[2]["block_number"], REMEDY)]


def first_call_refusal(path, why, argument):
    return ["SimulatorBuildError", True, "Error when building simulator: JSON codec error: %s (the recorded Swap call "
            "at block 22150011, trace index 0, argument `%s`, row 1 of cache file '%s')%s" % (why, argument, path, REMEDY)]


def msgpack_block_as_text(here):
    # Said in words, not by the MessagePack marker of the value found.
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    rows[1]["block_number"] = str(rows[1]["block_number"])
    packed = msgpack.packb(rows, use_bin_type=True)
    rewrite(path, packed, b"__DATA(MessagePack)__")
    # The block's number as text is the file's only such text: where the
    # refused value starts.
    at = packed.index(msgpack.packb(rows[1]["block_number"]))
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 2, "
            "field `block_number`: text of 8 bytes where an integer is read at byte %d of the data section"
            % (path, at)]


def time_as_a_msgpack_timestamp(here):
    # The format's own timestamp (extension type -1) where a row's time is
    # read as RFC 3339 text: named as what it is.
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    rows[0]["timestamp"] = "SPOILT"
    packed = msgpack.packb(rows, use_bin_type=True)
    at = packed.index(msgpack.packb("SPOILT"))
    rewrite(path, packed.replace(msgpack.packb("SPOILT"), msgpack.packb(msgpack.Timestamp(1704067200))),
            b"__DATA(MessagePack)__")
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 1, "
            "field `timestamp`: invalid type: MessagePack timestamp, expected an RFC 3339 formatted date and time "
            "string at byte %d of the data section" % (path, at)]


def argument_no_reader_takes(name, value, why, inside=0):
    """The first call's amountSpecified in a MessagePack file holding `value`
    (packed bytes): refused naming the argument as a field of `data`, at the
    byte of the value refused, `inside` bytes into the argument."""
    def spoil(here):
        path = entry(here, "uniswap_v3_pool_calls")
        rows = json.loads(data_of(path))
        rows[0]["data"]["amountSpecified"] = "SPOILT"
        packed = msgpack.packb(rows, use_bin_type=True)
        at = packed.index(msgpack.packb("SPOILT")) + inside
        rewrite(path, packed.replace(msgpack.packb("SPOILT"), value), b"__DATA(MessagePack)__")
        return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 1, "
                "field `data.amountSpecified`: %s at byte %d of the data section" % (path, why, at)]
    spoil.__name__ = name
    return spoil


def control_character_in_an_argument(here):
    path = entry(here, "uniswap_v3_pool_calls")
    rewrite(path, data_of(path).replace(b'"4000000000000000000"', b'"40000\x01"', 1))
    return ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 1, "
            "field `data.amountSpecified`: control character (\\u0000-\\u001F) found while parsing a string%s"
            % (path, position_after(path, b'"40000\x01'))]


def zero_for_one_as_text(here):
    path = entry(here, "uniswap_v3_pool_calls")
    rewrite(path, data_of(path).replace(b'"zeroForOne": false', b'"zeroForOne": "false"', 1))
    return first_call_refusal(path, 'data did not match any variant of untagged enum ZeroForOneHelper: found string '
                                    '"false", where true, false, 0 or 1 is read', "zeroForOne")


@pytest.mark.parametrize("spoil", [
    zero_for_one_as_text, msgpack_block_as_text, control_character_in_an_argument,
    argument_no_reader_takes("msgpack_bin_argument", b"\xc4\x01\x01",
                             "invalid type: byte array, expected any valid JSON value"),
    argument_no_reader_takes("msgpack_ext_argument", b"\xd4\x01\x00",
                             "invalid type: MessagePack extension of type 1, expected any valid JSON value"),
    time_as_a_msgpack_timestamp,
    argument_no_reader_takes("msgpack_text_not_utf8", b"\xa2\x31\xff",
                             "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 1"),
    # A value refused inside the argument is placed at its own byte: [1, 2, b"zz"], {"a": "\xff\xfe"} and
    # {"\xff\xfe": 1}.
    argument_no_reader_takes("msgpack_bin_inside_a_list", b"\x93\x01\x02\xc4\x02zz",
                             "invalid type: byte array, expected any valid JSON value", 3),
    argument_no_reader_takes("msgpack_text_not_utf8_inside_a_map", b"\x81\xa1a\xa2\xff\xfe",
                             "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0", 3),
    argument_no_reader_takes("msgpack_key_not_utf8_inside_a_map", b"\x81\xa2\xff\xfe\x01",
                             "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0", 1),
    list_header_says_one_row_fewer, list_header_says_one_row, bytes_after_the_rows, block_missing_inside,
    end_block_missing, block_listed_twice, block_times_going_back, map_block_as_text, call_written_twice,
    spaced_amount, numbers_for_rows, exponent_amount, exponent_amount_later, positions_past_128_bits, json_too_deep,
    rows_nested_past_the_limit, call_name_not_utf8,
    line3(b"__DATA(json)__", "Invalid DATA format: Matching variant not found", ": its third line names json"),
    line3(b"__DATA(XML)__", "Invalid DATA format: Matching variant not found", ": its third line names XML"),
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
    the row and the data are three of them, the 0 inside the last); the
    byte where a reader one level short of them stops."""
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    rows[0]["data"]["deep"] = "DEEP"
    inner = b"\x81\xa1a" * (levels - 4) + msgpack.packb(0)
    packed = msgpack.packb(rows, use_bin_type=True)
    start = packed.index(msgpack.packb("DEEP"))
    rewrite(path, packed.replace(msgpack.packb("DEEP"), inner), b"__DATA(MessagePack)__")
    # The map the reader cannot enter: the last, where the nesting is one too deep.
    return start + 3 * (levels - 5)


# A value one level too deep: where the MessagePack reader stopped.
TOO_DEEP = "Cache file '{file}', row 1, field `data.deep`: depth limit exceeded at byte {at} of the data section"


@pytest.mark.parametrize("levels, replayed, read", [
    (1024, ["ok", 470000.0], ["ok", 1020]),
    (1025, ["SimulatorBuildError", True, "Error when building simulator: Generic error: " + TOO_DEEP],
     ["ZadadezeZeziDedidudiDeduz", True, "ViriraveZiriVuziride error: Error in uniswap_v3_pool_calls: " + TOO_DEEP]),
])
def test_a_calls_data_of_nested_maps_reaches_python_as_deep_as_its_reader_allows(here, levels, replayed, read):
    at = nested_calls(here, levels)
    file = str(entry(here, "uniswap_v3_pool_calls"))
    assert run(RUN, here) == [x.format(file=file, at=at) if isinstance(x, str) else x for x in replayed]
    assert run(CALLS, here) == [x.format(file=file, at=at) if isinstance(x, str) else x for x in read]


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
    and the data are three of them, the 0 inside the last), and the byte
    where a reader one level short of them stops."""
    path = entry(here, "uniswap_v3_pool_calls")
    at = ""
    if form == "MessagePack":
        rows = json.loads(data_of(path))
        rows[0]["data"]["deep"] = "DEEP"
        inner = b"\x91" * (levels - 4) + msgpack.packb(0)
        packed = msgpack.packb(rows, use_bin_type=True)
        at = packed.index(msgpack.packb("DEEP")) + levels - 5
        rewrite(path, packed.replace(msgpack.packb("DEEP"), inner), b"__DATA(MessagePack)__")
    else:
        inner = b"[" * (levels - 4) + b"0" + b"]" * (levels - 4)
        rewrite(path, data_of(path).replace(b'"amountSpecified"', b'"deep": ' + inner + b', "amountSpecified"', 1))
        # JSON refuses the bracket that opens the 128th level.
        if levels > 128:
            at = position_after(path, b"[" * 125)
    return path, at


MSGPACK_TOO_DEEP = ["ZadadezeZeziDedidudiDeduz", True,
                    "ViriraveZiriVuziride error: Error in uniswap_v3_pool_calls: " + TOO_DEEP]
JSON_TOO_DEEP = ["ZadadezeZeziDedidudiDeduz", True, "ViriraveZiriVuziride error: Error in uniswap_v3_pool_calls: "
                 "Cache file '{file}', row 1, field `data.deep`: recursion limit exceeded{at}"]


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
    path, at = nested_arrays(here, levels, form)
    got = run(SMALL_STACK, here, stack_kib)
    assert got == [x.format(file=path, at=at) if isinstance(x, str) else x for x in expected]


def pack_rows(rows):
    fields = ["timestamp", "block_number", "trace_index", "call_name", "from", "data"]
    return msgpack.packb([[r[f] for f in fields] for r in rows])


@pytest.mark.parametrize("value, shown", [(float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf")])
def test_a_recipient_written_as_a_float_that_is_no_number_is_refused_as_any_float_is(here, value, shown):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))

    def replay_with_recipient(v):
        rows[0]["data"]["recipient"] = v
        rewrite(path, pack_rows(rows), b"__DATA(MessagePack)__")
        return run(RUN, here)

    one_and_a_half = replay_with_recipient(1.5)
    assert one_and_a_half[:2] == ["SimulatorBuildError", True] and "floating point `1.5`" in one_and_a_half[2]
    assert "argument `recipient`, row 1 of cache file '%s'" % path in one_and_a_half[2]
    assert replay_with_recipient(value) == one_and_a_half[:2] + [
        one_and_a_half[2].replace("floating point `1.5`", "floating point `%s`" % shown)]


def block_times_as_msgpack(here, rows_as_arrays):
    """Each block-times file rewritten in MessagePack, each row an array of
    its fields (the data library's form) or a map (what msgpack.packb of the
    JSON rows gives; every other row with its keys the other way round)."""
    for path in [p for p in (here / "cache").iterdir() if p.name.startswith("blocks_from_interval-")]:
        rows = json.loads(data_of(path))
        packed = [[r["number"], r["timestamp"]] if rows_as_arrays else
                  r if i % 2 else {"timestamp": r["timestamp"], "number": r["number"]} for i, r in enumerate(rows)]
        rewrite(path, msgpack.packb(packed), b"__DATA(MessagePack)__")


@pytest.mark.parametrize("blocks_as_arrays", [True, False], ids=["block arrays", "block maps"])
@pytest.mark.parametrize("calls_as_arrays", [True, False], ids=["call arrays", "call maps"])
def test_a_run_from_msgpack_rows_written_as_arrays_or_maps_is_the_run_from_json(here, blocks_as_arrays,
                                                                               calls_as_arrays):
    from_json = run(FULL_RUN, here)
    block_times_as_msgpack(here, blocks_as_arrays)
    path, rows, packed = calls_as_msgpack(here, calls_as_arrays)
    rewrite(path, msgpack.packb([msgpack.unpackb(p) for p in packed]), b"__DATA(MessagePack)__")
    assert run(FULL_RUN, here) == from_json


FULL_RUN = """
import json, os, pathlib, sys
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
builder = dur_avivez.SimulatorBuilder.from_yaml((here / "backtest.yaml").read_text())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
print(json.dumps(builder.build().run_to_dict(), sort_keys=True, default=str))
"""


def test_the_calls_of_a_block_replay_in_trace_index_order_whatever_order_the_file_lists_them_in(here):
    # The second mint moved into the block of the swap after it, as that
    # block's second call: the swap meets the pool without the mint's
    # liquidity. Listed mint first, the calls replay as numbered; numbered
    # mint first, the swap meets the mint's liquidity and the run differs.
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    mint = next(i for i, r in enumerate(rows) if r["call_name"] == "Mint" and r["block_number"] == 22150086)
    swap = rows[mint + 1]
    assert swap["call_name"] == "Swap"
    rows[mint].update(block_number=swap["block_number"], trace_index=1)
    rows[mint], rows[mint + 1] = rows[mint + 1], rows[mint]
    rewrite(path, json.dumps(rows, indent=2).encode(), b"__DATA(JSON)__")
    swap_first = run(FULL_RUN, here)

    listed_mint_first = [dict(r) for r in rows]
    listed_mint_first[mint], listed_mint_first[mint + 1] = listed_mint_first[mint + 1], listed_mint_first[mint]
    for data, form in ((json.dumps(listed_mint_first, indent=2).encode(), b"__DATA(JSON)__"),
                       (pack_rows(listed_mint_first), b"__DATA(MessagePack)__")):
        rewrite(path, data, form)
        assert run(FULL_RUN, here) == swap_first

    listed_mint_first[mint]["trace_index"], listed_mint_first[mint + 1]["trace_index"] = 0, 1
    rewrite(path, json.dumps(listed_mint_first, indent=2).encode(), b"__DATA(JSON)__")
    assert run(FULL_RUN, here) != swap_first


def test_a_wallet_token_whose_token_info_file_is_missing_names_the_file_and_the_call(here):
    # No built-in decimals for CNTZ: the build fails, saying why the data
    # library did not answer.
    document = here / "backtest.yaml"
    text = document.read_text()
    assert text.count("      USDC: 250000\n") == 1
    document.write_text(text.replace("      USDC: 250000\n", "      USDC: 250000\n      CNTZ: 5\n"))
    missing = here / "cache" / readme_cache_file_name()("token_info(blockchain = Ethereum, descriptor = CNTZ)")
    assert run(RUN, here) == [
        "SimulatorBuildError", True, "Error when building simulator: Unknown token symbol CNTZ (token_info failed: "
        "Generic error: Error reading cache file '%s': No such file or directory (os error 2) "
        "token_info(blockchain = Ethereum, descriptor = CNTZ))" % missing]


@pytest.mark.parametrize("quoted", [
    "Cache file '<path>', row 1, field `data.amountSpecified`: ...",
    "Cache file '<path>', row 2, field `block_number`: text of 8 bytes where an integer is read at byte 352 of the "
    "data section",
    "MessagePack codec error: ...",
])
def test_the_readme_quotes_how_a_refused_recorded_argument_is_named(quoted):
    said = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    assert "``" + quoted + "``" in said


def readme_quote(message, path):
    """What the README quotes of a refusal: the text after the module's
    title (or the reader's words inside a recorded call's), the file as
    '<path>'."""
    text = re.sub(re.escape(str(path)) + r"/[^']*", "<path>", message).removesuffix(REMEDY)
    if "JSON codec error: " in text:
        return text.split("JSON codec error: ", 1)[1].split(" (the recorded ", 1)[0]
    return text.split("Generic error: ", 1)[1] if text.count("Generic error: ") == 1 else text.split(": ", 1)[1]


def swap_amount_beyond_64_bits(here):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    rows[0]["data"]["amountSpecified"] = 19162964957387747001
    rewrite(path, json.dumps(rows, indent=2).encode())
    return first_call_refusal(path, "invalid type: integer `19162964957387747001`, expected a 256 bit signed integer; "
                                    "one beyond 64 bits is written as a string", "amountSpecified")


@pytest.mark.parametrize("spoil", [
    list_header_says_one_row_fewer, call_written_twice, block_missing_inside, block_listed_twice,
    block_times_going_back, zero_for_one_as_text, swap_amount_beyond_64_bits,
], ids=lambda spoil: spoil.__name__)
def test_the_readme_quotes_the_refusals_of_spoilt_cache_files_as_the_module_gives_them(here, spoil):
    expected = spoil(here)
    got = run(RUN, here)
    assert got == expected
    quote = readme_quote(got[2], here / "cache")
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    # A quote after the first of its kind may leave out the file: "... <the rest>".
    assert quote in readme or "... " + quote.split("': ", 1)[-1] in readme, quote


# The data set's own call reads the file's arguments as ever: an integer
# beyond 64 bits as its nearest float.
ARGUMENT_READ = """
import json, os, pathlib, sys
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CACHE_DIR=str(here / "cache"), VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
v = dur_avivez.vediduzo
B = v.BlockNumberOrTimestamp
p = v.ViriraveZiriVuziride(str(here / "connection.toml"))
data = p.uniswap_v3_pool_calls(%r, B.block_number(22150000), end=B.block_number(22150240)).move_as_dict()["data"]
x = data[int(sys.argv[2])][sys.argv[3]]
print(json.dumps([type(x).__name__, repr(x)]))
""" % POOL

WRITTEN_AS_TEXT = "; one beyond 64 bits is written as a string"
ADDRESS = "20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes"


@pytest.mark.parametrize("call_name, argument, written, why", [
    ("Swap", "amountSpecified", 19162964957387747001, "expected a 256 bit signed integer" + WRITTEN_AS_TEXT),
    ("Swap", "amountSpecified", -2**63 - 1, "expected a 256 bit signed integer" + WRITTEN_AS_TEXT),
    ("Swap", "sqrtPriceLimitX96", 1461446703485210103287273052203988822378723970341,
     "expected a 32 byte hex string" + WRITTEN_AS_TEXT),
    ("Swap", "zeroForOne", 2**64, None),
    ("Swap", "recipient", 2**64, "expected " + ADDRESS),
    ("Mint", "amount", 2**64, "expected a 16 byte hex string" + WRITTEN_AS_TEXT),
    # No hint where text would be refused as well: a tick beyond 24 bits, an
    # amount below 0.
    ("Mint", "tickLower", 2**64, "expected a 256 bit signed integer"),
    ("Burn", "tickUpper", -2**64, "expected a 256 bit signed integer"),
    ("Mint", "amount", -2**64, "expected a 16 byte hex string"),
    ("Burn", "amount", 10**30, "expected a 16 byte hex string" + WRITTEN_AS_TEXT),
    ("Collect", "amount0Requested", 2**128 - 1, "expected a 32 byte hex string" + WRITTEN_AS_TEXT),
    ("Collect", "amount1Requested", 2**128 - 1, "expected a 32 byte hex string" + WRITTEN_AS_TEXT),
])
def test_an_argument_written_as_a_json_integer_beyond_64_bits_is_refused_showing_the_digits_written(
        here, call_name, argument, written, why):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    i = next(i for i, r in enumerate(rows) if r["call_name"] == call_name)
    rows[i]["data"][argument] = written
    rewrite(path, json.dumps(rows, indent=2).encode())
    digits = "integer `%d`" % written
    words = ("data did not match any variant of untagged enum ZeroForOneHelper: found %s, where true, false, 0 or 1 "
             "is read" % digits if why is None else "invalid type: %s, %s" % (digits, why))
    assert run(RUN, here) == [
        "SimulatorBuildError", True, "Error when building simulator: JSON codec error: %s (the recorded %s call at "
        "block %d, trace index %d, argument `%s`, row %d of cache file '%s')%s"
        % (words, call_name, rows[i]["block_number"], rows[i]["trace_index"], argument, i + 1, path, REMEDY)]
    # The data set's call of the same file: the float Python makes of the integer.
    assert run(ARGUMENT_READ, here, i, argument) == ["float", repr(float(written))]


def test_an_amount_written_as_a_json_integer_within_64_bits_replays_as_its_text_does(here):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    as_text = run(FULL_RUN, here)
    for r in rows:
        if r["call_name"] == "Swap":
            r["data"]["amountSpecified"] = int(r["data"]["amountSpecified"])
    assert any(abs(r["data"].get("amountSpecified", 0)) > 2**62 for r in rows)
    rewrite(path, json.dumps(rows, indent=2).encode())
    assert run(FULL_RUN, here) == as_text


# ---- rows the chain could not have written ---------------------------------

POSITION_FIELDS = ["token_id", "owner", "tick_lower", "tick_upper", "lp_amount", "initial_timestamp",
                   "latest_timestamp", "nb_event"]


def write_rows(path, rows, form, fields):
    """The rows in one of the forms a file of one's own may take: JSON, or
    MessagePack with each row a map or an array of its fields."""
    if form == "json":
        rewrite(path, json.dumps(rows, indent=2).encode(), b"__DATA(JSON)__")
    else:
        packed = [[r[f] for f in fields] for r in rows] if form == "msgpack_arrays" else rows
        rewrite(path, msgpack.packb(packed), b"__DATA(MessagePack)__")


def position(token_id, lower, upper, amount, owner="0a"):
    return {"token_id": token_id, "owner": "0x" + owner * 20, "tick_lower": lower, "tick_upper": upper,
            "lp_amount": amount, "initial_timestamp": "2023-11-14T22:13:20Z",
            "latest_timestamp": "2023-11-14T22:13:20Z", "nb_event": 1}


def slot0_price_tick(here):
    """The tick the pool starts at: that of slot0's price (the file's tick is
    not read), the greatest t with 1.0001^t <= price, by exact integers."""
    words = json.loads(data_of(entry(here, "uniswap_v3_pool_slot0_data")))["sqrt_price_ratio_x96"]
    sqrt_price = sum(w << (32 * i) for i, w in enumerate(words))
    from fractions import Fraction
    price = Fraction(sqrt_price * sqrt_price, 2**192)
    # Near the float's guess, then exact with 1.0001 = 10001/10000.
    import math
    t = math.floor(math.log(float(price)) / math.log(1.0001))
    while Fraction(10001, 10000) ** t > price:
        t -= 1
    while Fraction(10001, 10000) ** (t + 1) <= price:
        t += 1
    return t


TWO_128_SCALED = "340282366920938463463374607.431768211456"  # 2^128 / 10^12, by hand
EXAMPLE_ROWS = [position(1, -887270, 887270, "20000"), position(2, 197000, 200800, "300000"),
                position(3, 198880, 198940, "150000"), position(None, 198990, 199300, "80000")]


@pytest.mark.parametrize("form", ["json", "msgpack_maps", "msgpack_arrays"])
@pytest.mark.parametrize("name, rows, where, why", [
    ("reversed ticks", [EXAMPLE_ROWS[0], position(2, 200800, 197000, "300000")], "row 2, field `tick_lower`",
     "tick_lower 200800 is not below tick_upper 197000"),
    ("equal ticks", [position(1, 198900, 198900, "1")], "row 1, field `tick_lower`",
     "tick_lower 198900 is not below tick_upper 198900"),
    ("a tick below the pool's least", [position(1, -887280, 887270, "1")], "row 1, field `tick_lower`",
     "tick -887280 is beyond the pool's ticks, -887272 to 887272"),
    ("a tick above the pool's greatest", EXAMPLE_ROWS[:2] + [position(3, 0, 887280, "1")],
     "row 3, field `tick_upper`", "tick 887280 is beyond the pool's ticks, -887272 to 887272"),
    ("a tick off the spacing", EXAMPLE_ROWS[:2] + [position(3, 198880, 198945, "1")], "row 3, field `tick_upper`",
     "tick 198945 is not a multiple of the pool's tick spacing 10"),
    ("a negative tick off the spacing", [position(None, -15, 10, "1")], "row 1, field `tick_lower`",
     "tick -15 is not a multiple of the pool's tick spacing 10"),
    ("a token held twice", EXAMPLE_ROWS[:2] + [position(2, 198880, 198940, "150000")],
     "rows 2 and 3, field `token_id`", "two positions hold token 2"),
    # The pool keys a position held on it by its owner and range.
    ("one owner's two positions without a token over one range",
     EXAMPLE_ROWS + [position(None, 198990, 199300, "80000", "0b"), position(None, 198990, 199300, "1")],
     "rows 4 and 6, field `owner`", "two positions without a token_id are held by 0x" + "0a" * 20 + " from tick "
     "198990 to tick 199300, where the pool holds one position for an owner and a range"),
    ("a negative amount", EXAMPLE_ROWS[:3] + [position(None, 198990, 199300, "-1")], "row 4, field `lp_amount`",
     "Uint conversion error: Negative values cannot be represented as Uint<128> (lp_amount -1 times 10^12)"),
    ("an amount whose liquidity is 2^128", [position(1, -887270, 887270, TWO_128_SCALED)], "row 1, field `lp_amount`",
     "Uint conversion error: Value is too large for Uint<128> (lp_amount %s times 10^12)" % TWO_128_SCALED),
])
def test_a_position_the_chain_could_not_have_written_is_refused_at_the_build_naming_the_file_and_the_row(
        here, form, name, rows, where, why):
    path = entry(here, "uniswap_v3_pool_liquidity_positions")
    write_rows(path, rows, form, POSITION_FIELDS)
    got = run(RUN, here)
    assert got == ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file "
                   "'%s', %s: %s%s" % (path, where, why, REMEDY)], name
    if name in ("reversed ticks", "a token held twice", "one owner's two positions without a token over one range"):
        quote = readme_quote(got[2], here / "cache")
        readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
        assert quote in readme or "..., " + quote.split("', ", 1)[-1] in readme, quote


@pytest.mark.parametrize("name, rows", [
    ("the example's rows", EXAMPLE_ROWS),
    ("positions held on the pool over one range by two owners, both counted", EXAMPLE_ROWS + [
        position(None, 198990, 199300, "80000", "0b"), position(None, 198900, 198920, "1.5"),
        position(None, 198900, 198920, "2.25", "0b")]),
    ("one owner's positions held on the pool over two ranges, and by a token over the first",
     [position(None, 198900, 198920, "1.5"), position(None, 198900, 198930, "2.25"),
      position(4, 198900, 198920, "3")]),
    ("a range ending at the starting tick's spacing bound and one starting there",
     [position(7, 198900, 198910, "5"), position(8, 198910, 198920, "11"), position(9, 198800, 198900, "13")]),
    ("the pool's outermost ticks of its spacing and a dust amount cut toward zero",
     [position(1, -887270, 887270, "0.0000000000009"), position(2, -887270, 887270, "3.000000000000999")]),
    # The most one position can hold: its lower tick's net is signed.
    ("a liquidity of 2^127 - 1", [position(1, -887270, 887270, "170141183460469231731687303.715884105727")]),
])
def test_hand_built_positions_start_the_pool_at_the_liquidity_their_rows_sum_to(here, name, rows):
    tick = slot0_price_tick(here)
    # Raw liquidity: the amount times 10^12 ((6 + 18) div 2), cut toward zero.
    from fractions import Fraction
    active = sum(int(Fraction(r["lp_amount"]) * 10**12) for r in rows if r["tick_lower"] <= tick < r["tick_upper"])
    for form in ("json", "msgpack_arrays"):
        write_rows(entry(here, "uniswap_v3_pool_liquidity_positions"), rows, form, POSITION_FIELDS)
        got = run(RUN, here)
        assert got[0] == "ok", (name, got)
        # The metric is the liquidity over 10^12, as a float.
        assert got[1] == pytest.approx(active / 10**12, rel=1e-15, abs=0), (name, form)


@pytest.mark.parametrize("form", ["json", "msgpack_maps", "msgpack_arrays"])
@pytest.mark.parametrize("call_name, argument, expected", [
    ("Swap", "amountSpecified", "a 256 bit signed integer"),
    ("Swap", "sqrtPriceLimitX96", "a 32 byte hex string"),
    ("Mint", "amount", "a 16 byte hex string"),
    ("Mint", "tickLower", "a 256 bit signed integer"),
    ("Collect", "amount0Requested", "a 32 byte hex string"),
])
def test_an_amount_written_as_empty_text_is_refused_at_the_build_as_any_unreadable_argument(
        here, form, call_name, argument, expected):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    i = next(i for i, r in enumerate(rows) if r["call_name"] == call_name)
    rows[i]["data"][argument] = ""
    write_rows(path, rows, form, ["timestamp", "block_number", "trace_index", "call_name", "from", "data"])
    title = "JSON" if form == "json" else "MessagePack"
    assert run(RUN, here) == [
        "SimulatorBuildError", True, "Error when building simulator: %s codec error: invalid value: string \"\", "
        "expected %s (the recorded %s call at block %d, trace index %d, argument `%s`, row %d of cache file '%s')%s"
        % (title, expected, call_name, rows[i]["block_number"], rows[i]["trace_index"], argument, i + 1, path,
           REMEDY)]


def usdc_info(here, spoil):
    path = here / "cache" / readme_cache_file_name()("token_info(blockchain = Ethereum, descriptor = USDC)")
    call, size, line3, data = path.read_bytes().split(b"\n", 3)
    if spoil == "cut":
        path.write_bytes(b"\n".join([call, size, line3, data[:-10]]))
    elif spoil == "padded":
        path.write_bytes(b"\n".join([call, size, line3, data + b"\n\n"]))
    elif spoil == "missing":
        path.unlink()
    else:
        info = json.loads(data)
        info.update(spoil)
        rewrite(path, json.dumps(info, indent=2).encode())
    return path


# USDC's decimals are built in: they stand in where the data library has no
# answer (no file), never for a file that is there and wrong. An answer of
# USDC's own symbol in another letter case is right, and builds the run of
# the unedited file.
@pytest.mark.parametrize("spoil, why", [
    ("cut", " is cut or padded: its header says size=140"),
    ("padded", " is cut or padded: its header says size=140"),
    ({"decimals": -1}, ", field `decimals`: "),
    ({"decimals": 256}, ", field `decimals`: "),
    ({"symbol": "USDT"}, ", field `symbol`: the token USDC is answered with the symbol USDT"),
    ({"symbol": "USDCX"}, ", field `symbol`: the token USDC is answered with the symbol USDCX"),
    ("missing", None),
    # The token's own symbol in another letter case names it.
    ({"symbol": "usdc"}, None),
    ({"symbol": "uSdC"}, None),
], ids=["cut", "padded", "decimals_-1", "decimals_256", "another_symbol", "a_longer_symbol", "missing",
        "lower_case", "mixed_case"])
def test_a_token_info_file_that_is_there_but_unreadable_fails_the_build_naming_it_even_for_a_built_in_token(
        here, spoil, why):
    expected = run(RUN, here)
    path = usdc_info(here, spoil)
    got = run(RUN, here)
    if why is None:
        assert got == expected and got[0] == "ok"
        return
    assert got[:2] == ["SimulatorBuildError", True], got
    assert got[2].startswith("Error when building simulator: Generic error: Cache file '%s'%s" % (path, why)), got
    if spoil == {"symbol": "USDT"}:
        readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
        assert "``" + readme_quote(got[2], here / "cache") + "``" in readme


# ---- what the chain always writes, left out --------------------------------

def token_info_written(path, info, form):
    """A token_info answer (one object) as JSON, or MessagePack as a map or
    as an array of its fields with the address's 20 bytes."""
    if form == "json":
        rewrite(path, json.dumps(info, indent=2).encode(), b"__DATA(JSON)__")
    elif form == "msgpack_map":
        rewrite(path, msgpack.packb(info), b"__DATA(MessagePack)__")
    else:
        fields = [bytes.fromhex(info["address"][2:]), info["name"], info.get("symbol"), info["decimals"],
                  info["verified"]]
        rewrite(path, msgpack.packb(fields, use_bin_type=True), b"__DATA(MessagePack)__")


# A symbol of null or none at all is no answer for the token asked: the
# built-in decimals of USDC do not stand in for it. The same answer with its
# symbol, in each form, builds the run of the unedited file.
@pytest.mark.parametrize("form, symbol", [
    ("json", "USDC"), ("msgpack_map", "USDC"), ("msgpack_array", "USDC"),
    ("json", None), ("json", "missing"), ("msgpack_map", None), ("msgpack_map", "missing"), ("msgpack_array", None),
])
def test_a_token_info_answer_without_a_symbol_fails_the_build_naming_the_file(here, form, symbol):
    unedited = run(RUN, here)
    path = usdc_info(here, {})
    info = json.loads(data_of(path))
    if symbol == "missing":
        del info["symbol"]
    else:
        info["symbol"] = symbol
    token_info_written(path, info, form)
    got = run(RUN, here)
    if symbol == "USDC":
        assert got == unedited and got[0] == "ok"
        return
    assert got == ["SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', "
                   "field `symbol`: the token USDC is answered with no symbol%s" % (path, REMEDY)]
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    assert "or of none (its `symbol` null or left out, in JSON or MessagePack): ``%s``" % readme_quote(
        got[2], here / "cache") in readme


CALL_FIELDS = ["timestamp", "block_number", "trace_index", "call_name", "from", "data"]


# The contract's mint, swap and collect take a recipient, so a call of them
# the chain recorded names one; one without (or with null) is refused as a
# call without its zeroForOne is, where it would replay for no wallet.
@pytest.mark.parametrize("form", ["json", "msgpack_maps", "msgpack_arrays"])
@pytest.mark.parametrize("call_name, recipient, why", [
    ("Swap", "missing", "missing field `recipient`"),
    ("Mint", "missing", "missing field `recipient`"),
    ("Collect", "missing", "missing field `recipient`"),
    ("Swap", None, "invalid type: null, expected 20 bytes, represented as a hex string of length 40, an array of u8, "
                   "or raw bytes"),
])
def test_a_recorded_call_without_its_recipient_is_refused_at_the_build_naming_the_call_and_the_row(
        here, form, call_name, recipient, why):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    i = next(i for i, r in enumerate(rows) if r["call_name"] == call_name)
    if recipient == "missing":
        del rows[i]["data"]["recipient"]
    else:
        rows[i]["data"]["recipient"] = recipient
    write_rows(path, rows, form, CALL_FIELDS)
    title = "JSON" if form == "json" else "MessagePack"
    argument = "" if recipient == "missing" else ", argument `recipient`"
    assert run(RUN, here) == [
        "SimulatorBuildError", True, "Error when building simulator: %s codec error: %s (the recorded %s call at "
        "block %d, trace index %d%s, row %d of cache file '%s')%s"
        % (title, why, call_name, rows[i]["block_number"], rows[i]["trace_index"], argument, i + 1, path, REMEDY)]
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    assert ("A recorded Mint, Swap or Collect names its `recipient`, as every call of them the chain records does "
            "(the contract's functions take one): one without it, or with `null`, is refused as a call without its "
            "`zeroForOne` is, naming the call and the row (``missing field `recipient` ``; for `null`, naming the "
            "argument too: ``invalid type: null, expected 20 bytes, represented as a hex string of length 40, an "
            "array of u8, or raw bytes``)") in readme


# The contract's burn takes no recipient: a recorded Burn without one (as
# every source gives it) replays, acting for an address that holds no wallet
# and no position, as one naming such an address of its own does.
@pytest.mark.parametrize("form", ["json", "msgpack_maps", "msgpack_arrays"])
def test_a_recorded_burn_without_recipient_replays_as_a_burn_of_a_stranger(here, form):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    burns = [r for r in rows if r["call_name"] == "Burn"]
    assert burns
    for r in burns:
        r["data"]["recipient"] = "0x" + "5e" * 20
    write_rows(path, rows, form, CALL_FIELDS)
    stranger = run(FULL_RUN, here)
    for r in burns:
        del r["data"]["recipient"]
    write_rows(path, rows, form, CALL_FIELDS)
    assert run(FULL_RUN, here) == stranger
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    assert ("a Burn, whose function takes none, acts for its `recipient` where it names one and otherwise for an "
            "address that holds no wallet") in readme


# ---- an argument, a symbol or a block the chain could not have written -----

def with_a_second_amount(packed_map):
    """A MessagePack map of a call's arguments with `amountSpecified` written
    once more before the others, and the offset of the original key in it."""
    n = packed_map[0] & 0x0F
    assert packed_map[0] & 0xF0 == 0x80 and n < 15
    extra = msgpack.packb("amountSpecified") + msgpack.packb("1")
    spoilt = bytes([0x80 | (n + 1)]) + extra + packed_map[1:]
    return spoilt, 1 + len(extra) + packed_map.index(msgpack.packb("amountSpecified"), 1) - 1


# An argument written twice would replay whichever value the reader kept,
# unseen: refused at the second, as a field written twice in a row is.
@pytest.mark.parametrize("form", ["json", "msgpack_maps", "msgpack_arrays"])
def test_an_argument_written_twice_in_a_recorded_calls_data_is_refused_naming_the_file_the_row_and_the_argument(
        here, form):
    path = entry(here, "uniswap_v3_pool_calls")
    rows = json.loads(data_of(path))
    assert "amountSpecified" in rows[0]["data"]
    if form == "json":
        twice = b'"amountSpecified": "1", "amountSpecified"'
        rewrite(path, data_of(path).replace(b'"amountSpecified"', twice, 1))
        where = position_after(path, twice)
    else:
        write_rows(path, rows, form, CALL_FIELDS)
        packed = data_of(path)
        arguments = msgpack.packb(rows[0]["data"])
        start = packed.index(arguments)
        spoilt, key_at = with_a_second_amount(arguments)
        rewrite(path, packed[:start] + spoilt + packed[start + len(arguments):], b"__DATA(MessagePack)__")
        where = " at byte %d of the data section" % (start + key_at)
    got = run(RUN, here)
    assert got == [
        "SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', row 1, field "
        "`data`: duplicate field `amountSpecified`%s" % (path, where)]
    if form == "json":
        readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
        assert "``" + readme_quote(got[2], here / "cache") + "``" in readme


def single_row_written(path, row, form):
    if form == "json":
        rewrite(path, json.dumps(row, indent=2).encode(), b"__DATA(JSON)__")
    else:
        rewrite(path, msgpack.packb(row), b"__DATA(MessagePack)__")


# No block lies before the first: a negative number is refused where it
# stands, as the databases and the data service refuse it, never read as 0.
@pytest.mark.parametrize("form", ["json", "msgpack"])
@pytest.mark.parametrize("call_name, field", [("uniswap_v3_pool_slot0_data", "block_number"),
                                              ("uniswap_v3_pool_info", "created_at_block")])
def test_a_block_number_below_0_in_slot0_or_the_pools_information_is_refused_naming_the_file_and_the_field(
        here, form, call_name, field):
    path = entry(here, call_name)
    row = json.loads(data_of(path))
    row[field] = -5
    single_row_written(path, row, form)
    if form == "json":
        where = position_after(path, b'"%s": -5' % field.encode())
    else:
        key = msgpack.packb(field)
        where = " at byte %d of the data section" % (data_of(path).index(key) + len(key))
    got = run(RUN, here)
    assert got == [
        "SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', field `%s`: "
        "invalid value: integer `-5`, expected a block number of 0 or more%s" % (path, field, where)]
    if form == "json" and field == "block_number":
        readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
        assert "``" + readme_quote(got[2], here / "cache") + "``" in readme


# A block number that is no whole number is refused saying what one is.
@pytest.mark.parametrize("call_name, field", [("uniswap_v3_pool_slot0_data", "block_number"),
                                              ("uniswap_v3_pool_info", "created_at_block")])
@pytest.mark.parametrize("value, why", [
    (1.5, "invalid type: floating point `1.5`, expected a block number of 0 or more"),
    ("17", 'invalid type: string "17", expected a block number of 0 or more'),
])
def test_a_block_number_that_is_no_whole_number_is_refused_saying_what_a_block_number_is(here, call_name, field,
                                                                                       value, why):
    path = entry(here, call_name)
    row = json.loads(data_of(path))
    row[field] = value
    single_row_written(path, row, "json")
    where = position_after(path, b'"%s": %s' % (field.encode(), json.dumps(value).encode()))
    assert run(RUN, here) == [
        "SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', field `%s`: "
        "%s%s" % (path, field, why, where)]


def test_a_block_number_of_0_in_slot0_and_the_pools_information_builds_the_run_of_the_example(here):
    expected = run(RUN, here)
    for call_name, field in [("uniswap_v3_pool_slot0_data", "block_number"), ("uniswap_v3_pool_info",
                                                                               "created_at_block")]:
        path = entry(here, call_name)
        row = json.loads(data_of(path))
        row[field] = 0
        single_row_written(path, row, "msgpack")
    assert run(RUN, here) == expected and expected[0] == "ok"


DAI = "0x6b175474e89094c44da98b954eedeac495271d0f"
USDC = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"
WETH = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"


# A pool's information names each token by its own symbol: one that the
# token information of that symbol gives to another address is refused at
# the build, naming both files and what to do with the pool's, rather than
# run as another token's pool.
@pytest.mark.parametrize("form", ["json", "msgpack"])
@pytest.mark.parametrize("symbols, side, token, named, holder", [
    # DAI, whose information the data holds, for the USDC address.
    (("DAI", "WETH"), "token0", USDC, "DAI", DAI),
    # USDC's own information, shipped with the example, says another address.
    (("USDC", "USDC"), "token1", WETH, "USDC", USDC),
])
def test_a_pool_information_symbol_that_contradicts_its_token_is_refused_at_the_build_naming_both_files(
        here, form, symbols, side, token, named, holder):
    cache_file_name = readme_cache_file_name()
    dai_line = "token_info(blockchain = Ethereum, descriptor = DAI)"
    dai = json.dumps({"address": DAI, "name": "Dai Stablecoin", "symbol": "DAI", "decimals": 18,
                      "verified": True}).encode()
    (here / "cache" / cache_file_name(dai_line)).write_bytes(
        b"%s\ncount=0, size=%d\n__DATA(JSON)__\n%s" % (dai_line.encode(), len(dai), dai))
    path = entry(here, "uniswap_v3_pool_info")
    row = json.loads(data_of(path))
    row["token0_symbol"], row["token1_symbol"] = symbols
    single_row_written(path, row, form)
    info = here / "cache" / cache_file_name("token_info(blockchain = Ethereum, descriptor = %s)" % named)
    got = run(RUN, here)
    assert got == [
        "SimulatorBuildError", True, "Error when building simulator: Generic error: Cache file '%s', field `%s_symbol`: "
        "the pool's %s %s is named %s, the symbol of the token %s by cache file '%s'; a pool's information names "
        "each token by its own symbol%s" % (path, side, side, token, named, holder, info, REMEDY)]
    if named == "DAI":
        readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
        assert "``" + readme_quote(got[2], here / "cache") + "``" in readme


# A symbol no token_info file holds is held to the token information the
# build reads for the agents' wallets, asked as before: the address that a
# wallet token's answer gives under its own symbol is no other symbol's.
@pytest.mark.parametrize("pool_form, info_form", [("json", "json"), ("msgpack", "msgpack")])
@pytest.mark.parametrize("side, token, named, holder", [
    # DAI for the USDC address, where the cache holds no DAI file at all.
    ("token0", USDC, "DAI", "USDC"),
    # ETH, which no file holds, for the address WETH's answer gives.
    ("token1", WETH, "ETH", "WETH"),
    # USDC's own symbol in another letter case: the run finds a pool's token
    # by its symbol's exact text, so no price would be found for it.
    ("token0", USDC, "usdc", "USDC"),
])
def test_a_pool_information_symbol_without_a_file_that_a_wallet_tokens_answer_contradicts_is_refused_naming_both(
        here, pool_form, info_form, side, token, named, holder):
    cache_file_name = readme_cache_file_name()
    path = entry(here, "uniswap_v3_pool_info")
    row = json.loads(data_of(path))
    row[side + "_symbol"] = named
    single_row_written(path, row, pool_form)
    info = here / "cache" / cache_file_name("token_info(blockchain = Ethereum, descriptor = %s)" % holder)
    single_row_written(info, json.loads(data_of(info)), info_form)
    assert not (here / "cache" / cache_file_name("token_info(blockchain = Ethereum, descriptor = %s)" % named)).exists()
    got = run(RUN, here)
    assert got == [
        "SimulatorBuildError", True, "Error when building simulator: Cache file '%s', field `%s_symbol`: the pool's %s "
        "%s is named %s, and cache file '%s' gives that address the symbol %s; a pool's information names each token "
        "by its own symbol" % (path, side, side, token, named, info, holder)]
    if named == "usdc":
        readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
        assert ("(`usdc` where the answer says `USDC` included: the run finds a token by its symbol's exact text, so "
                "another letter case names another token)") in readme
    if named == "DAI" and pool_form == "json":
        readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
        assert "``" + readme_quote(got[2], here / "cache") + "``" in readme


def test_a_pool_information_symbol_holding_a_slash_is_refused_naming_the_symbol_the_pool_and_the_file(here):
    path = entry(here, "uniswap_v3_pool_info")
    row = json.loads(data_of(path))
    row["token0_symbol"] = "US/DC"
    single_row_written(path, row, "json")
    got = run(RUN, here)
    assert got == [
        "SimulatorBuildError", True, "Error when building simulator: Protocol usdc_weth: the token0 symbol `US/DC` of "
        "its pool information (cache file '%s') is no token symbol: a token symbol is a text of at least one "
        "character without \"/\"%s" % (path, REMEDY)]
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    assert "``" + readme_quote(got[2], here / "cache") + "``" in readme


# The pair's market pool that the data service offers for a spot price is
# named with its symbol when that symbol holds "/", as the README says.
def test_a_market_pool_offered_with_a_symbol_holding_a_slash_is_refused_naming_the_symbol_and_the_pool(here):
    cache_file_name = readme_cache_file_name()
    document = (here / "backtest.yaml").read_text()
    spot = document.split("spot:\n", 1)[1].split("backtest_environment:", 1)[0]
    (here / "backtest.yaml").write_text(document.replace(spot, "  spot_list:\n    - name: WETH/USDC\n"))
    line = "uniswap_v3_token_pair_pools(token0 = WETH, token1 = Some(USDC))"
    market = "0x" + "5a" * 20
    rows = json.dumps([{"pool_address": market, "created_at": "2021-05-04T20:11:07Z", "token0_address": WETH,
                        "token0_symbol": "WE/TH", "token0_decimals": 18, "token1_address": USDC,
                        "token1_symbol": "USDC", "token1_decimals": 6, "fee_tier": 0.05,
                        "evaluated_at": "2024-01-01T00:00:00Z", "total_value_locked_usd": 1.0, "volume_usd": 1.0,
                        "fees_usd": 1.0}]).encode()
    (here / "cache" / cache_file_name(line)).write_bytes(
        b"%s\ncount=0, size=%d\n__DATA(JSON)__\n%s" % (line.encode(), len(rows), rows))
    got = run(RUN, here)
    why = ("the pool %s of the data source has the token0 symbol `WE/TH`, which is no token symbol: a token symbol is "
           "a text of at least one character without \"/\"" % market)
    assert got == ["SimulatorBuilderError", True, "Error when creating builder: Generic error: " + why]
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    assert "(``the pool 0x… of the data source has the token0 symbol `A/B`, which is no token symbol: ...``)" in readme
