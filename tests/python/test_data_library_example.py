"""The data-library example asks every public method of the data provider
once, offline, from its shipped cache, and prints each answer's shape. The
values it prints are the rows the cache writer wrote
(tests/cpp/python/example_caches_test.cpp), read here from the cache files
with Python's json, and hold together as the pool's integer math and the
lending market's identities say."""
import datetime
import decimal
import json
import math
import os
import pathlib
import re
import subprocess
import sys
from fractions import Fraction

import pytest

import dur_avivez
import pool_math_oracle as oracle

ROOT = pathlib.Path(__file__).resolve().parents[2]
CACHE = ROOT / "examples" / "data_library" / "cache"
GENESIS = 1438269973  # the 12-second chain's block 0


def parse_value(text):
    """A printed repr back as its value."""
    return eval(text, {"__builtins__": {}, "datetime": datetime, "Decimal": decimal.Decimal, "nan": math.nan})


def run_offline(args, cwd=None, **variables):
    """A child interpreter's output, with the module and no data-library variables but `variables`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")} | variables
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    child = subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=120, env=env, cwd=cwd)
    assert child.returncode == 0, child.stderr
    return child.stdout


@pytest.fixture(scope="module")
def shapes():
    """Each method the example asked: its call, its kind line and its fields as {name: (type, value)}."""
    # From another directory: the example finds its cache beside itself.
    lines = run_offline([str(ROOT / "examples" / "data_library.py")], cwd="/").splitlines()
    public = [n for n in dir(dur_avivez.vediduzo.ViriraveZiriVuziride) if not n.startswith("_")]
    assert lines[-1] == f"every public method asked: {len(public)} of {len(public)}"
    out = {}
    for line in lines[:-1]:
        if not line.startswith(" "):
            method = line.split("(", 1)[0]
            assert method not in out, f"{method} asked twice"
            out[method] = {"call": line, "kind": None, "fields": {}}
        elif not line.startswith("    "):
            out[method]["kind"] = line.strip()
        else:
            name, rest = line.strip().split(": ", 1)
            type_name, value = rest.split(" = ", 1)
            out[method]["fields"][name] = (type_name, parse_value(value))
    return out


def cached(call):
    """The data of the shipped cache file whose call (its first line) begins with `call`."""
    [text] = [p.read_text(encoding="utf-8") for p in CACHE.iterdir()
              if p.read_text(encoding="utf-8").split("\n", 1)[0].startswith(call)]
    return json.loads(text.split("__DATA(JSON)__\n", 1)[1])


def unix(text):
    return int(datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp())


def base_2_32(digits):
    """An integer stored as its base-2^32 digits, the least significant first."""
    return sum(d << (32 * i) for i, d in enumerate(digits))


def value(shapes, method, field):
    return shapes[method]["fields"][field][1]


# The kind of every method's answer.
KINDS = {
    "blocks_from_interval": "columns BlockInfoColumns, 5 rows; the first:",
    "get_timestamps_from_interval": "list of 5 items; the first:",
    "token_info": "row TokenInfo",
    "all_token_info": "columns AllTokenColumns, 5 rows; the first:",
    "uniswap_v3_pool_info": "row UniswapV3PoolInfo",
    "uniswap_v3_token_pair_pools": "columns UniswapV3TokenPairPoolsRowDataColumns, 2 rows; the first:",
    "get_univ3_pool_info": "dict of 6 entries:",
    "uniswap_v3_pool_slot0_data": "row UniswapV3PoolSlot0Data",
    "uniswap_v3_pool_liquidity_positions": "columns UniswapV3PoolTokenidsRowDataColumns, 4 rows; the first:",
    "uniswap_v3_pool_calls": "columns UniswapV3PoolCallsRowDataColumns, 5 rows; the first:",
    "uniswap_v3_pool_exchange_rate": "columns UniswapV3PoolExchangeRateRowDataColumns, 5 rows; the first:",
    "get_spot_values": "tuple of 2 lists of 5 items; the first item of each:",
    "get_spot_values_at_timestamps": "list of 2 items; the first:",
    "compound_v2_market_list": "columns CompoundV2MarketListRowDataColumns, 3 rows; the first:",
    "compound_v2_market_snapshot": "row CompoundV2MarketSnapshot",
    "compound_v2_market_borrow_index": "row CompoundV2MarketBorrowIndex",
    "compound_v2_globals": "columns CompoundV2GlobalsRowDataColumns, 2 rows; the first:",
    "compound_v2_market_calls": "columns CompoundV2MarketCallsRowDataColumns, 5 rows; the first:",
}


def test_every_public_method_of_the_provider_is_asked_once_and_answers_with_its_kind(shapes):
    public = sorted(n for n in dir(dur_avivez.vediduzo.ViriraveZiriVuziride) if not n.startswith("_"))
    assert sorted(shapes) == public
    assert {method: shape["kind"] for method, shape in shapes.items()} == KINDS
    for method, shape in shapes.items():
        assert shape["fields"], method
        for name, (type_name, v) in shape["fields"].items():
            assert type(v).__name__ == type_name, (method, name)


# A printed value and the same value read from the cache file, as the
# method hands it over (times as Unix seconds or datetimes, decimals as
# decimal.Decimal, amounts as decimal digits, parameters as compact JSON).
BLOCKS = "blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber("
BLOCK_TIMES = "blocks_from_interval(blockchain = Ethereum, begin = Some(Timestamp("
RATES = "uniswap_v3_pool_exchange_rate(contract = Asset { address: 0x00000000000000000000000000000000000000a1 }, "
RATES_BY_BLOCK = RATES + "begin = BlockNumber("
RATES_BY_TIME = RATES + "begin = Timestamp("
CACHED_VALUES = [
    ("blocks_from_interval", "number", lambda: cached(BLOCKS)[0]["number"]),
    ("blocks_from_interval", "timestamp", lambda: unix(cached(BLOCKS)[0]["timestamp"])),
    ("get_timestamps_from_interval", "[0]",
     lambda: datetime.datetime.fromisoformat(cached(BLOCK_TIMES)[0]["timestamp"].replace("Z", "+00:00"))),
    ("token_info", "address", lambda: cached("token_info(")["address"]),
    ("token_info", "decimals", lambda: cached("token_info(")["decimals"]),
    ("all_token_info", "name", lambda: cached("all_token_info(")[0]["name"]),
    ("uniswap_v3_pool_info", "fee_tier", lambda: decimal.Decimal(cached("uniswap_v3_pool_info(")["fee_tier"])),
    ("uniswap_v3_token_pair_pools", "total_value_locked_usd",
     lambda: cached("uniswap_v3_token_pair_pools(token0 = WETH")[0]["total_value_locked_usd"]),
    ("uniswap_v3_pool_slot0_data", "sqrt_price_ratio_x96",
     lambda: base_2_32(cached("uniswap_v3_pool_slot0_data(")["sqrt_price_ratio_x96"])),
    ("uniswap_v3_pool_liquidity_positions", "lp_amount",
     lambda: decimal.Decimal(cached("uniswap_v3_pool_liquidity_positions(")[0]["lp_amount"])),
    ("uniswap_v3_pool_calls", "data", lambda: cached("uniswap_v3_pool_calls(")[0]["data"]),
    ("uniswap_v3_pool_exchange_rate", "block_number", lambda: cached(RATES_BY_BLOCK)[0]["block_number"]),
    ("compound_v2_market_list", "underlying_address",
     lambda: cached("compound_v2_market_list(")[0]["underlying_address"]),
    ("compound_v2_market_snapshot", "utilization",
     lambda: decimal.Decimal(cached("compound_v2_market_snapshot(")["utilization"])),
    # [sign, digits]
    ("compound_v2_market_borrow_index", "borrow_index",
     lambda: base_2_32(cached("compound_v2_market_borrow_index(")["borrow_index"][1])),
    ("compound_v2_globals", "liquidation_incentive",
     lambda: decimal.Decimal(cached("compound_v2_globals(")[0]["liquidation_incentive"])),
    ("compound_v2_market_calls", "value", lambda: str(int(cached("compound_v2_market_calls(")[0]["value"], 16))),
    ("compound_v2_market_calls", "data",
     lambda: json.dumps(cached("compound_v2_market_calls(")[0]["data"], separators=(",", ":"), sort_keys=True)),
]


@pytest.mark.parametrize("method, field, expected", CACHED_VALUES, ids=[f"{m}.{f}" for m, f, _ in CACHED_VALUES])
def test_the_printed_first_row_is_the_cache_writers(shapes, method, field, expected):
    assert value(shapes, method, field) == expected()


def test_a_blocks_time_is_the_twelve_second_chains():
    rows = cached(BLOCKS)
    assert [unix(r["timestamp"]) for r in rows] == [GENESIS + 12 * r["number"] for r in rows]


def test_the_chosen_pool_is_the_pairs_pool_with_the_most_value_locked(shapes):
    rows = cached("uniswap_v3_token_pair_pools(token0 = 0xa0b8")
    best = max(rows, key=lambda r: r["total_value_locked_usd"])
    assert len(rows) == 2 and best is not rows[1]
    assert value(shapes, "get_univ3_pool_info", "pool_address") == best["pool_address"]
    assert value(shapes, "get_univ3_pool_info", "TVL") == best["total_value_locked_usd"]
    # The pool information's fee tier is in percent; the dict's is a fraction.
    assert value(shapes, "get_univ3_pool_info", "fee_tier") == float(cached("uniswap_v3_pool_info(")["fee_tier"]) / 100


def test_the_chosen_pools_dict_holds_the_entries_the_python_api_page_lists(shapes):
    fields = shapes["get_univ3_pool_info"]["fields"]
    assert list(fields) == ["spot", "pool_address", "fee_tier", "TVL", "protocol_name", "calibration_param"]
    assert value(shapes, "get_univ3_pool_info", "spot") == ["USDC", "WETH"]
    assert value(shapes, "get_univ3_pool_info", "fee_tier") == 0.0005
    assert (value(shapes, "get_univ3_pool_info", "protocol_name"), value(shapes, "get_univ3_pool_info", "calibration_param")) \
        == ("amm_uniswap_v3", "max_tvl")
    page = " ".join((ROOT / "docs" / "python-api.md").read_text(encoding="utf-8").split())
    section = page.split("#### `ViriraveZiriVuziride.get_univ3_pool_info(", 1)[1].split("####", 1)[0]
    assert [name for name in re.findall(r"`(\w+)` \(", section) if name in fields] == list(fields)
    assert "0.0005 is a fee of 0.05 %" in section


def test_the_spot_values_are_the_exchange_rate_rows():
    # The spot series is the exchange-rate call's file; at a time, the rate
    # of the last row at or before it (read here from the window's file).
    rows = cached(RATES_BY_TIME)
    moments = [GENESIS + 12 * 22_150_012, GENESIS + 12 * 22_150_015]
    expected = [[r for r in rows if unix(r["timestamp"]) <= t][-1]["exchange_rate"] for t in moments]
    code = ("import datetime, dur_avivez\n"
            "p, pool = dur_avivez.vediduzo.ViriraveZiriVuziride(), '0x00000000000000000000000000000000000000a1'\n"
            f"ts = [datetime.datetime.fromtimestamp(t, datetime.timezone.utc) for t in {moments}]\n"
            "print(repr(p.get_spot_values_at_timestamps(pool, ts)))\n"
            "times, values = p.get_spot_values(pool, '22150000', '22150020')\n"
            "print(repr([int(t.timestamp()) for t in times]), repr(values))\n")
    at_moments, series = run_offline(["-c", code], VEDIDUZO_CONFIG=str(CACHE.parent / "connection.toml"),
                                     VEDIDUZO_CACHE_DIR=str(CACHE), VEDIDUZO_CACHE_ACTION="Read").splitlines()
    assert parse_value(at_moments) == expected
    series_rows = cached(RATES_BY_BLOCK)
    assert series == f"{[unix(r['timestamp']) for r in series_rows]!r} {[r['exchange_rate'] for r in series_rows]!r}"


def test_the_pools_and_the_markets_figures_hold_together(shapes):
    # slot0 is the last swap's price: its tick is the pool's tick at that
    # square-root price, and its rate (WETH a USDC) is the last row's.
    slot0 = {k: v for k, (_, v) in shapes["uniswap_v3_pool_slot0_data"]["fields"].items()}
    sqrt_price = slot0["sqrt_price_ratio_x96"]
    assert oracle.tick_at_sqrt_ratio(sqrt_price) == slot0["tick"]
    last = cached(RATES_BY_BLOCK)[-1]
    assert last["block_number"] == slot0["block_number"]
    assert last["exchange_rate"] == float(Fraction(sqrt_price ** 2, 2 ** 192) / 10 ** 12)
    # The market's utilisation, supply rate and cToken supply.
    m = {k: v for k, (_, v) in shapes["compound_v2_market_snapshot"]["fields"].items()}
    assets = m["cash"] + m["total_borrow"] - m["reserves"]
    assert m["utilization"] == m["total_borrow"] / assets
    assert m["borrow_rate"] == m["base_rate"] + m["utilization"] * m["multiplier"]
    assert m["supply_rate"] == m["utilization"] * m["borrow_rate"] * (1 - m["reserve_factor"])
    assert m["total_supply"] * m["exchange_rate"] == assets


# The data library's addresses without their 0x, asked from the example's
# cache: a contract, pool or market address is refused, a token that may be
# a symbol or an address is read as a symbol (the call shows it unchanged).
BARE = "00000000000000000000000000000000000000"
WITHOUT_0X = f"""
import dur_avivez
v = dur_avivez.vediduzo
p, at = v.ViriraveZiriVuziride(), v.BlockNumberOrTimestamp.block_number
for call in (lambda: p.uniswap_v3_pool_calls("{BARE}a1", at(22150000), at(22150020)),
             lambda: p.compound_v2_market_snapshot("{BARE}c1", False, at_block=22150020),
             lambda: p.compound_v2_market_calls(["{BARE}c1"], at(22150000), at(22150020)),
             lambda: p.get_univ3_pool_info("USDC", "WETH", "{BARE}a1", "0x{BARE}a2"),
             lambda: p.token_info("Ethereum", "{BARE}a1"),
             lambda: p.uniswap_v3_token_pair_pools("{BARE}a1")):
    try:
        call()
    except Exception as e:  # the module's classes are no attributes of it
        print(type(e).__name__, str(e))
"""


def test_an_address_without_0x_is_refused_or_read_as_a_symbol_as_the_python_api_page_says():
    lines = run_offline(["-c", WITHOUT_0X], VEDIDUZO_CONFIG=str(CACHE.parent / "connection.toml"),
                        VEDIDUZO_CACHE_DIR=str(CACHE), VEDIDUZO_CACHE_ACTION="Read").splitlines()
    assert len(lines) == 6
    for line, call in zip(lines, ("uniswap_v3_pool_calls", "compound_v2_market_snapshot", "compound_v2_market_calls")):
        assert line == f"ZadadezeZeziDedidudiDeduz ViriraveZiriVuziride error: Error in {call}: " \
                       "input string has an invalid prefix"
    assert lines[3].endswith(f"Invalid token0 address: {BARE}a1 (from get_univ3_pool_info)")
    # Read as symbols: the calls the cache misses show the text as given.
    assert f"token_info(blockchain = Ethereum, descriptor = {BARE}a1)" in lines[4]
    assert f"uniswap_v3_token_pair_pools(token0 = {BARE}a1, token1 = None)" in lines[5]


def columns_on_the_page(method):
    """The columns docs/python-api.md gives for a method, in its order."""
    page = (ROOT / "docs" / "python-api.md").read_text(encoding="utf-8")
    section = page.split(f"#### `ViriraveZiriVuziride.{method}(", 1)[1].split("\n####", 1)[0]
    paragraph = " ".join(section.split("\n\n", 2)[1].split())
    listed = paragraph.split("as ten columns:" if "ten columns" in paragraph else "as columns", 1)[1]
    listed = re.sub(r"\([^()]*\)", "", listed)  # the asides on a column
    return re.findall(r"`(\w+)`", listed.split(". ", 1)[0])


@pytest.mark.parametrize("method", ["uniswap_v3_pool_liquidity_positions", "uniswap_v3_pool_exchange_rate",
                                    "uniswap_v3_token_pair_pools"])
def test_the_python_api_page_lists_each_data_sets_columns_in_order(shapes, method):
    assert columns_on_the_page(method) == list(shapes[method]["fields"])


def test_positions_have_no_prices_and_the_first_rate_is_the_one_in_force_at_begin(shapes):
    assert math.isnan(value(shapes, "uniswap_v3_pool_liquidity_positions", "price_lower"))
    assert math.isnan(value(shapes, "uniswap_v3_pool_liquidity_positions", "price_upper"))
    # The example asks for the rates from block 22,150,000 on: the first row
    # is the last change before it.
    assert "BlockNumberOrTimestamp.block_number(22150000)" in shapes["uniswap_v3_pool_exchange_rate"]["call"]
    assert value(shapes, "uniswap_v3_pool_exchange_rate", "block_number") < 22150000
