"""The data provider's pool-series methods on MariaDB (fixture
uniswap_v3_series): exchange rates, slot0 and liquidity positions. Each case
runs in a fresh interpreter, since the provider's configuration is fixed by
its first use in a process."""
import json
import os

import pytest
from provider_support import mariadb_connection_file, run

POOL = "0x%02x%s%02x"


def pool(i, upper=False):
    text = POOL % (i, "00" * 18, i)
    return "0x" + text[2:].upper() if upper else text


@pytest.fixture()
def config(tmp_path, test_servers):
    return mariadb_connection_file(tmp_path, test_servers)


PROVIDER = """
import datetime
import json
import math
import dur_avivez
V = dur_avivez.vediduzo
p = V.ViriraveZiriVuziride(%r)
B = V.BlockNumberOrTimestamp
def attempt(f):
    try:
        return f()
    except Exception as e:
        return [type(e).__name__, str(e)]
"""


def test_exchange_rates_come_as_columns_of_whole_seconds_and_empty_after_the_move(config, tmp_path):
    out = run(PROVIDER % config + f"""
c = p.uniswap_v3_pool_exchange_rate({pool(0xe1)!r}, B.block_number(150), limit=3)
first = c.move_as_dict()
second = c.move_as_dict()
fields = [[f.name, f.doc, f.type] for f in type(c).describe()]
print(json.dumps([type(c).__name__, list(first.items()), second, fields]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out[3] == [["timestamp", None, "Sequence[int]"], ["block_number", None, "Sequence[int]"],
                      ["exchange_rate", None, "Sequence[float]"]]
    assert out[:3] == ["UniswapV3PoolExchangeRateRowDataColumns",
                   [["timestamp", [1619827200, 1619913600, 1619913612]], ["block_number", [100, 200, 201]],
                    ["exchange_rate", [1.0, 4.0, 9.0]]],
                   {"timestamp": [], "block_number": [], "exchange_rate": []}]


def test_exchange_rate_failures_name_the_method(config, tmp_path):
    bad = "0x" + "0" * 4 + "g" + "0" * 35
    out = run(PROVIDER % config + f"""
print(json.dumps([
    attempt(lambda: p.uniswap_v3_pool_exchange_rate({pool(0xef)!r}, B.block_number(1))),
    attempt(lambda: p.uniswap_v3_pool_exchange_rate({pool(0xe4)!r}, B.block_number(1))),
    attempt(lambda: p.uniswap_v3_pool_exchange_rate("0X" + "0" * 40, B.block_number(1))),
    attempt(lambda: p.uniswap_v3_pool_exchange_rate("0x" + "0" * 39, B.block_number(1))),
    attempt(lambda: p.uniswap_v3_pool_exchange_rate({bad!r}, B.block_number(1))),
    attempt(lambda: p.uniswap_v3_pool_exchange_rate({pool(0xe1)!r}, 1))[0],
    attempt(lambda: p.uniswap_v3_pool_exchange_rate({pool(0xe1)!r}, B.block_number(1), limit=-1))[0],
    attempt(lambda: p.uniswap_v3_pool_exchange_rate({pool(0xe1)!r}, B.block_number(1), limit=2**32))[0],
    p.uniswap_v3_pool_exchange_rate({pool(0xe6)!r}, B.block_number(1), None, 0).move_as_dict(),
]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    prefix = "ViriraveZiriVuziride error: Error in uniswap_v3_pool_exchange_rate"
    assert out[:5] == [
        ["ZadadezeZeziDedidudiDeduz", prefix + ": the data source knows no pool at " + pool(0xef).lower()],
        ["ZadadezeZeziDedidudiDeduz", prefix + ": Generic error: FaillibleIteratorError: error occurred while "
                                               "decoding: cannot parse integer from empty string (row 1 of the answer "
                                               "to uniswap_v3_pool_exchange_rate(contract = Asset { address: %s }, "
                                               "begin = BlockNumber(1), end = None, limit = None, offset = None))"
                                               % pool(0xe4)],
        ["ZadadezeZeziDedidudiDeduz", prefix + ": input string has an invalid prefix"],
        ["ZadadezeZeziDedidudiDeduz", prefix + ": input string has an invalid number of bytes"],
        ["ZadadezeZeziDedidudiDeduz", prefix + ": Invalid byte g at position 4"],
    ]
    assert out[5:] == ["TypeError", "OverflowError", "OverflowError",
                       {"timestamp": [], "block_number": [], "exchange_rate": []}]


def test_slot0_is_a_record_or_none_and_shares_its_cache_file_across_spellings(config, tmp_path):
    out = run(PROVIDER % config + f"""
s = p.uniswap_v3_pool_slot0_data({pool(0xe8)!r}, date=B.block_number(100))
upper = p.uniswap_v3_pool_slot0_data({pool(0xe8, upper=True)!r}, B.block_number(100))
print(json.dumps([repr(s), str(s), list(s.to_dict().items()), s.sqrt_price_ratio_x96 == 2**160 - 1, s.tick,
                  repr(upper) == repr(s),
                  p.uniswap_v3_pool_slot0_data({pool(0xe1)!r}, B.block_number(10)) is None,
                  attempt(lambda: p.uniswap_v3_pool_slot0_data({pool(0xe9)!r}, B.block_number(100))),
                  attempt(lambda: p.uniswap_v3_pool_slot0_data("0x00", B.block_number(100))),
                  attempt(lambda: p.uniswap_v3_pool_slot0_data({pool(0xe8)!r}, 100))[0]]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    text = ("UniswapV3PoolSlot0Data(timestamp=1619827200, block_number=100, tick=-1, "
            "sqrt_price_ratio_x96=1461501637330902918203684832716283019655932542975)")
    assert out == [text, text,
                   [["timestamp", 1619827200], ["block_number", 100], ["tick", -1],
                    ["sqrt_price_ratio_x96", 2**160 - 1]], True, -1, True, True,
                   ["ZadadezeZeziDedidudiDeduz",
                    "ViriraveZiriVuziride error: Error in uniswap_v3_pool_slot0_data: Generic error: "
                    "error occurred while decoding: Missing word[4] as tick (row 1 of the answer to "
                    "uniswap_v3_pool_slot0_data(contract = Asset { address: %s }, at = Some(BlockNumber(100))))"
                    % pool(0xe9)],
                   ["ZadadezeZeziDedidudiDeduz",
                    "ViriraveZiriVuziride error: Error in uniswap_v3_pool_slot0_data: "
                    "input string has an invalid number of bytes"],
                   "TypeError"]
    slot0_files = [f for f in os.listdir(tmp_path) if f.startswith("uniswap_v3_pool_slot0_data-")]
    # e8 once for both spellings and e1; the failed call and the bad address leave no file.
    assert len(slot0_files) == 2


def test_liquidity_positions_give_ten_columns_of_one_length(config, tmp_path):
    out = run(PROVIDER % config + f"""
utc = datetime.timezone.utc
c = p.uniswap_v3_pool_liquidity_positions({pool(0xe2)!r}, datetime.datetime(2021, 5, 2, tzinfo=utc))
d = c.move_as_dict()
print(json.dumps([[f.name for f in type(c).describe()] == list(d) and [f.type for f in c.describe()][6], list(d), [len(v) for v in d.values()], d["token_id"], d["owner"][1:],
                  [math.isnan(x) for x in d["price_lower"] + d["price_upper"]],
                  [str(x) for x in d["lp_amount"]], d["tick_lower"], d["initial_timestamp"], d["nb_event"],
                  list(c.move_as_dict().values()),
                  attempt(lambda: p.uniswap_v3_pool_liquidity_positions({pool(0xe2)!r}, datetime.datetime(2021, 5, 2)))[0],
                  attempt(lambda: p.uniswap_v3_pool_liquidity_positions(
                      "bad", datetime.datetime(2021, 5, 2, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))))]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out.pop(0) == "Sequence[decimal.Decimal]"
    assert out[0] == ["token_id", "owner", "price_lower", "price_upper", "tick_lower", "tick_upper", "lp_amount",
                      "initial_timestamp", "latest_timestamp", "nb_event"]
    assert out[1] == [4] * 10
    assert out[2] == [None, 1, 2, 4]
    assert out[3] == ["0x" + "a" * 40, "0x" + "c" * 40, "0x" + "e" * 40]
    assert out[4] == [True] * 8
    assert out[5] == ["100000000.000000000007", "0.000001234567", "5E-12", "4.0E-11"]
    assert out[6] == [-60, -600, -887220, 60]
    assert out[7] == [1619827200] * 4
    assert out[8] == [1, 4, 5, 1]
    assert out[9] == [[]] * 10
    assert out[10] == "TypeError"
    assert out[11] == ["ValueError", "expected datetime.timezone.utc"]


def test_spot_values_share_the_exchange_rate_calls_file_and_name_their_failures(config, tmp_path):
    out = run(PROVIDER % config + f"""
utc = datetime.timezone.utc
t1 = datetime.datetime(2021, 5, 1, 12, tzinfo=utc)
t3 = datetime.datetime(2021, 5, 2, 0, 0, 5, tzinfo=utc)
times, rates = p.get_spot_values({pool(0xe1)!r}, "+150", limit=3)
same = p.uniswap_v3_pool_exchange_rate({pool(0xe1)!r}, B.block_number(150), None, 3).move_as_dict()
print(json.dumps([[t.isoformat() for t in times], rates, same["exchange_rate"] == rates,
    attempt(lambda: p.get_spot_values({pool(0xef)!r}, "1")),
    attempt(lambda: p.get_spot_values({pool(0xe1)!r}, "-1")),
    attempt(lambda: p.get_spot_values({pool(0xe1)!r}, "")),
    attempt(lambda: p.get_spot_values({pool(0xe1)!r}, "1", "18446744073709551616")),
    attempt(lambda: p.get_spot_values("e1" + "0" * 38, "1")),
    attempt(lambda: p.get_spot_values({pool(0xe1)!r}, "1", limit=2**32))[0],
    p.get_spot_values_at_timestamps({pool(0xe1)!r}, []),
    p.get_spot_values_at_timestamps({pool(0xe1)!r}, [t3, t1, t3]),
    attempt(lambda: p.get_spot_values_at_timestamps({pool(0xe1)!r}, "x"))[0],
    attempt(lambda: p.get_spot_values_at_timestamps({pool(0xe1)!r}, [datetime.datetime(2021, 5, 2)])),
    attempt(lambda: p.get_spot_values_at_timestamps({pool(0xef)!r}, [t1])),
    # A moment at +01:00 is refused before any query, naming the argument.
    attempt(lambda: p.get_spot_values_at_timestamps(
        {pool(0xef)!r}, [t1, datetime.datetime(2021, 5, 2, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))])),
]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    prefix = "ViriraveZiriVuziride error: Error in get_spot_values: "
    assert out[:3] == [["2021-05-01T00:00:00+00:00", "2021-05-02T00:00:00+00:00", "2021-05-02T00:00:12+00:00"],
                       [1.0, 4.0, 9.0], True]
    assert out[3:9] == [
        ["ZadadezeZeziDedidudiDeduz", prefix + "Generic error: No data available for the given pool address"],
        ["ZadadezeZeziDedidudiDeduz", prefix + "Invalid block number: invalid digit found in string"],
        ["ZadadezeZeziDedidudiDeduz", prefix + "Invalid block number: cannot parse integer from empty string"],
        ["ZadadezeZeziDedidudiDeduz", prefix + "Invalid block number: number too large to fit in target type"],
        ["ZadadezeZeziDedidudiDeduz",
         prefix + "Invalid asset address e1" + "0" * 38 + ": input string has an invalid prefix"],
        "OverflowError",
    ]
    assert out[9:12] == [[], [4.0, 1.0, 4.0], "TypeError"]
    assert out[12] == ["TypeError", "argument 'timestamps': expected a datetime with non-None tzinfo"]
    assert out[13] == ["ZadadezeZeziDedidudiDeduz",
                       "ViriraveZiriVuziride error: Error in get_spot_values_at_timestamps: Generic error: "
                       "No data available for the given pool address"]
    assert out[14] == ["TypeError", "argument 'timestamps': expected datetime.timezone.utc"]
    # One file for the spot values and the method with the same arguments, one
    # for the unknown pool, one a window of the moments; none for no moments.
    rate_files = [f for f in os.listdir(tmp_path) if f.startswith("uniswap_v3_pool_exchange_rate-")]
    assert len(rate_files) == 4


SPOT_ARGUMENT_CASES = [
    # (call, what it gives): every argument is read and checked before a query.
    ('p.get_spot_values(POOL, 150)', ["TypeError", "argument 'begin': 'int' object cannot be converted to 'PyString'"]),
    ('p.get_spot_values(POOL, "150", 151)', ["TypeError", "argument 'end': 'int' object cannot be converted to 'PyString'"]),
    ('p.get_spot_values(POOL, "150", "x")', ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in get_spot_values: "
                                            "Invalid block number: invalid digit found in string"]),
    # The address is read first, so a bad one is reported even with a bad begin.
    ('p.get_spot_values("bad", "x")', ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in get_spot_values: "
                                      "Invalid asset address bad: input string has an invalid prefix"]),
    # An out-of-range limit names the argument, like every argument error.
    ('p.get_spot_values(POOL, "150", limit=-1)',
     ["OverflowError", "argument 'limit': out of range integral type conversion attempted"]),
    ('p.get_spot_values(POOL, "150", limit=2**32)',
     ["OverflowError", "argument 'limit': out of range integral type conversion attempted"]),
    ('p.get_spot_values(POOL, "150", limit=2**64)',
     ["OverflowError", "argument 'limit': Python int too large to convert to C long"]),
    ('p.get_spot_values(POOL, "150", limit="1")', ["TypeError", "argument 'limit': 'str' object cannot be converted to 'PyInt'"]),
    # A limit of 0 is a limit, not an absent one.
    ('p.get_spot_values(POOL, "150", limit=0)', [[], []]),
    ('p.get_spot_values(pool_address=POOL, begin="150", end=None, limit=3)[1]', [1.0, 4.0, 9.0]),
    ('p.get_spot_values(POOL)', ["TypeError", "get_spot_values() missing 1 required positional argument: 'begin'"]),
    ('p.get_spot_values_at_timestamps(7, [])', ["TypeError", "argument 'pool_address': 'int' object cannot be converted to 'PyString'"]),
    ('p.get_spot_values_at_timestamps(POOL, [T, "x"])',
     ["TypeError", "argument 'timestamps': 'str' object cannot be converted to 'PyDateTime'"]),
    ('p.get_spot_values_at_timestamps("bad", [])', ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in "
                                                   "get_spot_values_at_timestamps: Invalid asset address bad: "
                                                   "input string has an invalid prefix"]),
]


def test_spot_method_arguments_are_checked_before_any_query(config, tmp_path):
    calls = "[" + ",\n".join("attempt(lambda: %s)" % call for call, _ in SPOT_ARGUMENT_CASES) + "]"
    out = run(PROVIDER % config + f"""
POOL = {pool(0xe1)!r}
T = datetime.datetime(2021, 5, 1, 12, tzinfo=datetime.timezone.utc)
def plain(x):
    return [list(v) for v in x] if isinstance(x, tuple) else x
print(json.dumps([plain(x) for x in {calls}]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    for (call, expected), got in zip(SPOT_ARGUMENT_CASES, out):
        assert got == expected, call
    # Only the two calls that reached the data set left cache files.
    assert len([f for f in os.listdir(tmp_path) if f.startswith("uniswap_v3_pool_exchange_rate-")]) == 2
