"""Numbers of any length in a result cache: the back-test example's cache
(examples/backtest/cache) with one number replaced, read offline under Read
by the data library's Python call and by the back-test's run, each in a fresh
interpreter. Each gives the value exactly (checked against Python's own int
and decimal digits) or the module's exception, whose message shows an
over-long value by its two ends and its length and stays short."""
import json
import pathlib
import shutil
import struct
import subprocess
import sys

import msgpack
import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "backtest"
POOL = "0x00000000000000000000000000000000000000a1"
N = 100_000
CUT = "\u2026"

CALL = """
import datetime, json, sys
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride()
at = datetime.datetime(2024, 1, 1, 0, 46, 1, tzinfo=datetime.timezone.utc)
try:
    if sys.argv[1] == "positions":
        d = p.uniswap_v3_pool_liquidity_positions("%(pool)s", at).move_as_dict()["lp_amount"][2]
        value = [d.as_tuple().sign, "".join(map(str, d.as_tuple().digits)), d.as_tuple().exponent]
    elif sys.argv[1] == "info":
        d = p.uniswap_v3_pool_info("%(pool)s").to_dict()["fee_tier"]
        value = [d.as_tuple().sign, "".join(map(str, d.as_tuple().digits)), d.as_tuple().exponent]
    else:
        row = p.uniswap_v3_pool_slot0_data("%(pool)s", v.BlockNumberOrTimestamp.block_number(22149999))
        assert row.to_dict()["sqrt_price_ratio_x96"] == row.sqrt_price_ratio_x96
        value = row.sqrt_price_ratio_x96.to_bytes(-(-row.sqrt_price_ratio_x96.bit_length() // 8), "little").hex()
    print(json.dumps(["ok", value]))
except BaseException as e:
    print(json.dumps([type(e).__module__ + "." + type(e).__name__, isinstance(e, Exception), str(e)]))
""" % {"pool": POOL}

RUN = """
import json, sys
import dur_avivez
try:
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    print(json.dumps(["ok", builder.build().run_to_dict()["usdc_weth.liquidity"]["values"]]))
except BaseException as e:
    print(json.dumps([type(e).__module__ + "." + type(e).__name__, isinstance(e, Exception), str(e)]))
"""


def entry(cache, call_name):
    [path] = [p for p in cache.iterdir() if p.name.startswith(call_name + "-")]
    return path


def rewrite(path, body, form=b"JSON"):
    call = path.read_bytes().split(b"\n", 1)[0]
    path.write_bytes(b"\n".join([call, b"count=0, size=%d" % len(body), b"__DATA(" + form + b")__", body]))


def json_body(path):
    return json.loads(path.read_bytes().split(b"\n", 3)[3])


def lp_amount(text):
    def mutate(cache):
        path = entry(cache, "uniswap_v3_pool_liquidity_positions")
        rows = json_body(path)
        rows[2]["lp_amount"] = text  # the position of 150000 around the price
        rewrite(path, json.dumps(rows, indent=2).encode())
    return mutate


def fee_tier(text):
    def mutate(cache):
        path = entry(cache, "uniswap_v3_pool_info")
        info = json_body(path)
        info["fee_tier"] = text
        rewrite(path, json.dumps(info, indent=2).encode())
    return mutate


def digits32(value):
    """The base-2^32 digits, least significant first, in linear time."""
    count = -(-value.bit_length() // 32)
    return list(struct.unpack("<%dI" % count, value.to_bytes(4 * count, "little")))


def slot0_price(value, form):
    def mutate(cache):
        path = entry(cache, "uniswap_v3_pool_slot0_data")
        row = json_body(path)
        row["sqrt_price_ratio_x96"] = value if isinstance(value, list) else digits32(value)
        if form == b"JSON":
            rewrite(path, json.dumps(row, indent=2).encode())
        else:
            rewrite(path, msgpack.packb(list(row.values())), form)
    return mutate


def cut(digits):
    return "%s%s%s (%d digits)" % (digits[:20], CUT, digits[-20:], len(digits))


def read(tmp_path, mutate, call):
    cache = tmp_path / "cache"
    shutil.copytree(EXAMPLE / "cache", cache)
    if mutate:
        mutate(cache)
    env = offline_env()
    env.update(VEDIDUZO_CACHE_ACTION="Read", VEDIDUZO_CONFIG=str(EXAMPLE / "connection.toml"),
               VEDIDUZO_CACHE_DIR=str(cache))
    outcomes = []
    for args in (["-c", CALL, call], ["-c", RUN, str(EXAMPLE / "backtest.yaml")]):
        done = subprocess.run([sys.executable, *args], capture_output=True, text=True, env=env, timeout=120)
        assert done.returncode == 0, done.stderr[-2000:]
        outcomes.append(json.loads(done.stdout))
    return outcomes


@pytest.fixture(scope="module")
def liquidity(tmp_path_factory):
    """The run's liquidity values from the cache as shipped."""
    _, run = read(tmp_path_factory.mktemp("shipped"), None, "positions")
    assert run[0] == "ok", run
    return run[1]


def decimal_text(value):
    """Python's own decimal digits of an int, at any length."""
    cap = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        return str(value)
    finally:
        sys.set_int_max_str_digits(cap)


WIDE = 2 ** (32 * N // 10) - 1  # 10,000 digits of 2^32 - 1
PAST_CAP = 10 ** 4300 + 123456789  # 4,301 digits: one past the interpreter's cap on decimal texts

BUILD_ERROR = "dur_avivez.SimulatorBuildError"
# A refused slot0 price names the pool and the cache file it is kept in (the
# test's copy of the example's cache), and the message ends with what to do
# with the file (read under Read).
SLOT0_KEPT = " (slot0 of the pool usdc_weth, kept in the cache file {cache}/uniswap_v3_pool_slot0_data-"


def outside(price):
    return ("R: sqrt price %d is outside the pool's range [4295128739, 1461446703485210103287273052203988822378723970342)"
            % price) + SLOT0_KEPT
FAILED_CALL = "dur_avivez.ZadadezeZeziDedidudiDeduz"
ZERO_PRICE = "field `sqrt_price_ratio_x96`: invalid value: 0, expected a sqrt price above 0"
# The row of 150000 (the third) refused naming its file and row.
TOO_LARGE = ("Error when building simulator: Generic error: Cache file '{cache}/uniswap_v3_pool_liquidity_positions-"
             "F2E039466B04B6A0', row 3, field `lp_amount`: Uint conversion error: Value is too large for Uint<128> ")
# What a refused file's message ends with under Read.
REMEDY = "; delete the file and make the call under the cache action Cache to have it asked of its source again"


@pytest.mark.parametrize("mutate, call, value, message", [
    pytest.param(lp_amount("1" + "0" * N), "positions", [0, "1" + "0" * N, 0],
                 TOO_LARGE + "(lp_amount %s times 10^12)" % cut("1" + "0" * N) + REMEDY,
                 id="an amount of 1 and 10^5 zeros"),
    pytest.param(lp_amount("150000." + "0" * N), "positions", [0, "15" + "0" * (N + 4), -N], None,
                 id="150000. and 10^5 fraction zeros"),
    pytest.param(lp_amount("7" * N + "x"), "positions", (FAILED_CALL, "invalid digit found in string"),
                 "invalid digit found in string", id="10^5 digits then x"),
    # Read, but beyond the exponents of Python's Decimal.
    pytest.param(lp_amount("12e999999999999999999"), "positions",
                 ("dur_avivez.PyConversionError",
                  "Error python conversion: Failed to convert to Python Decimal: InvalidOperation: "),
                 TOO_LARGE + "(lp_amount 12e+999999999999999999 times 10^12)" + REMEDY,
                 id="an amount past Decimal's exponents"),
    pytest.param(fee_tier("3" * N), "info", [0, "3" * N, 0],
                 "Error when building simulator: fee tier %s is not a 24-bit fee (pool information of the pool "
                 "usdc_weth, cache file '{cache}/uniswap_v3_pool_info-ED4221DCB2C8BA08')" % cut("3" * N) + REMEDY,
                 id="a fee tier of 10^5 digits"),
    pytest.param(slot0_price(WIDE, b"MessagePack"), "slot0", WIDE,
                 "Error when building simulator: sqrt price %s is not a 160-bit integer" % cut(decimal_text(WIDE)) +
                 SLOT0_KEPT, id="a slot0 price of 10^4 32-bit digits in MessagePack"),
    pytest.param(slot0_price(PAST_CAP, b"JSON"), "slot0", PAST_CAP,
                 "Error when building simulator: sqrt price %s is not a 160-bit integer" % cut(decimal_text(PAST_CAP)) +
                 SLOT0_KEPT, id="a slot0 price of 4,301 decimal digits"),
    # Within 160 bits, outside the tick math's [MIN_SQRT_RATIO, MAX_SQRT_RATIO): the pool's "R", then the value,
    # the pool and the file.
    pytest.param(slot0_price(1, b"MessagePack"), "slot0", 1, "Error when building simulator: " + outside(1),
                 id="a slot0 price of 1"),
    pytest.param(slot0_price(4295128738, b"JSON"), "slot0", 4295128738,
                 "Error when building simulator: " + outside(4295128738), id="a slot0 price one below the range"),
    pytest.param(slot0_price(2 ** 160 - 1, b"MessagePack"), "slot0", 2 ** 160 - 1,
                 "Error when building simulator: " + outside(2 ** 160 - 1), id="a slot0 price of 2^160 - 1"),
    # No digits, or only zeros: no price at all, refused at its field as a value of a wrong type is.
    pytest.param(slot0_price([], b"JSON"), "slot0", (FAILED_CALL, ZERO_PRICE), ZERO_PRICE,
                 id="a slot0 price of no digits"),
    pytest.param(slot0_price([0, 0], b"MessagePack"), "slot0", (FAILED_CALL, ZERO_PRICE), ZERO_PRICE,
                 id="a slot0 price of zero digits in MessagePack"),
])
def test_a_number_of_any_length_reads_exactly_or_is_refused_and_shown_cut_short(tmp_path, liquidity, mutate, call,
                                                                                  value, message):
    called, run = read(tmp_path, mutate, call)
    if isinstance(value, tuple):
        # Refused with the module's exception, the value not shown at all.
        assert called[:2] == [value[0], True] and value[1] in called[2] and len(called[2]) < 500, called
    elif isinstance(value, int):
        assert called == ["ok", value.to_bytes(-(-value.bit_length() // 8), "little").hex()]
    else:
        assert called == ["ok", value]
    if message is None:
        # The same amount as shipped: the same run.
        assert run == ["ok", liquidity]
    elif SLOT0_KEPT in message:
        kept = message.format(cache=tmp_path / "cache")
        assert run[:2] == [BUILD_ERROR, True] and run[2].startswith(kept) and run[2].endswith(")" + REMEDY), run
        assert len(run[2].removesuffix(REMEDY)) < 300 + len(str(tmp_path)), run
    elif message.startswith("Error"):
        shown = message.replace("{cache}", str(tmp_path / "cache"))
        assert run == [BUILD_ERROR, True, shown] and len(message.removesuffix(REMEDY)) < 300
    else:
        assert run[:2] == [BUILD_ERROR, True] and message in run[2] and len(run[2]) < 500, run
