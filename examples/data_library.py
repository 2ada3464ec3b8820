"""Asks every method of the data library's provider, ViriraveZiriVuziride,
once and prints the shape of each answer: its kind (row, columns, list,
dict, tuple or None), its fields with their Python types, and its first row.

It runs offline: every answer comes from the result cache in
examples/data_library/cache (cache action Read), and its connection file
names a service that is never asked. The calls are about the back-test's
USDC/WETH pool (examples/backtest) over blocks 22,150,000 to 22,150,020 of
the 12-second chain, and about three Compound V2 markets over the same
blocks. The pools, the markets and their figures are made up for the
example; only the tokens are the chain's."""
import datetime
import os
import pathlib

HERE = pathlib.Path(__file__).resolve().parent / "data_library"
os.environ.setdefault("VEDIDUZO_CONFIG", str(HERE / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(HERE / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

import dur_avivez  # noqa: E402  (the data library reads the variables above at its first call)

ViriraveZiriVuziride = dur_avivez.vediduzo.ViriraveZiriVuziride
BlockNumberOrTimestamp = dur_avivez.vediduzo.BlockNumberOrTimestamp

POOL = "0x00000000000000000000000000000000000000a1"  # USDC/WETH, 0.05 %
USDC = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"
WETH = "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2"
CUSDC = "0x00000000000000000000000000000000000000c1"
CDAI = "0x00000000000000000000000000000000000000c2"
START, END = 22_150_000, 22_150_020
GENESIS = 1438269973  # the time of block 0 of the 12-second chain


def block_time(number):
    return datetime.datetime.fromtimestamp(GENESIS + 12 * number, datetime.timezone.utc)


class Block:
    """A block bound, shown as it is written."""

    def __init__(self, number):
        self.bound = BlockNumberOrTimestamp.block_number(number)
        self.text = f"BlockNumberOrTimestamp.block_number({number})"


# Each method with its arguments (and keyword arguments), in the order of the
# data sets. Some share a data set's call: get_spot_values makes the
# exchange-rate call before it (one cache file), get_spot_values_at_timestamps
# the exchange-rate call from its first time to 100 seconds after its last,
# and get_univ3_pool_info asks for the pair's pools by address, then for the
# chosen pool's information (the file uniswap_v3_pool_info reads).
CALLS = [
    ("blocks_from_interval", ["Ethereum", Block(START), Block(START + 4)]),
    ("get_timestamps_from_interval", [block_time(START), block_time(START + 4)]),
    ("token_info", ["Ethereum", "USDC"]),
    ("all_token_info", ["Ethereum"]),
    ("uniswap_v3_pool_info", [POOL]),
    ("uniswap_v3_token_pair_pools", ["WETH", "USDC"]),
    ("get_univ3_pool_info", ["USDC", "WETH", USDC, WETH]),
    ("uniswap_v3_pool_slot0_data", [POOL, Block(END)]),
    ("uniswap_v3_pool_liquidity_positions", [POOL, block_time(START)]),
    ("uniswap_v3_pool_calls", [POOL, Block(START), Block(END)]),
    ("uniswap_v3_pool_exchange_rate", [POOL, Block(START), Block(END)]),
    ("get_spot_values", [POOL, str(START), str(END)]),
    ("get_spot_values_at_timestamps", [POOL, [block_time(START + 12), block_time(START + 15)]]),
    ("compound_v2_market_list", []),
    ("compound_v2_market_snapshot", [CUSDC, False], {"at_block": END}),
    ("compound_v2_market_borrow_index", [CUSDC, "cErc20_evt_AccrueInterest"], {"at_block": END}),
    ("compound_v2_globals", [], {"end_block": END}),
    ("compound_v2_market_calls", [[CUSDC, CDAI], Block(START), Block(END)]),
]


def shown(value):
    return value.text if isinstance(value, Block) else repr(value)


def print_fields(pairs):
    for name, value in pairs:
        print(f"    {name}: {type(value).__name__} = {value!r}")


def print_shape(result):
    """The answer's kind, then its fields (or items) with their types and first values."""
    if result is None:
        print("  None")
    elif hasattr(result, "to_dict"):
        print(f"  row {type(result).__name__}")
        print_fields(result.to_dict().items())
    elif hasattr(result, "move_as_dict"):
        name = type(result).__name__
        columns = result.move_as_dict()
        rows = len(next(iter(columns.values()), []))
        print(f"  columns {name}, {rows} rows; the first:")
        print_fields((field, values[0]) for field, values in columns.items())
    elif isinstance(result, dict):
        print(f"  dict of {len(result)} entries:")
        print_fields(result.items())
    elif isinstance(result, tuple):
        print(f"  tuple of {len(result)} lists of {len(result[0])} items; the first item of each:")
        print_fields((f"[{i}]", values[0]) for i, values in enumerate(result))
    else:
        print(f"  list of {len(result)} items; the first:")
        print_fields([("[0]", result[0])])


def main():
    provider = ViriraveZiriVuziride()
    for method, args, *kwargs in CALLS:
        kwargs = kwargs[0] if kwargs else {}
        shown_args = [shown(a) for a in args] + [f"{k}={shown(v)}" for k, v in kwargs.items()]
        print(f"{method}({', '.join(shown_args)})")
        result = getattr(provider, method)(*(a.bound if isinstance(a, Block) else a for a in args), **kwargs)
        print_shape(result)
    public = sorted(name for name in dir(ViriraveZiriVuziride) if not name.startswith("_"))
    missing = sorted(set(public) - {call[0] for call in CALLS})
    if missing:
        raise SystemExit(f"not asked: {', '.join(missing)}")
    print(f"every public method asked: {len(CALLS)} of {len(public)}")


if __name__ == "__main__":
    main()
