"""A cache keeps only what its reader takes: a back-test against the scripted
GraphQL service, which first gives an answer the back-test refuses (block
times lacking a block, listing one twice, going back in time or empty; the
block before the start, asked alone, answered by no row; a pool information
naming its token by another token's symbol (whether the pool's loader or a
spot price's discovery of its market pool asks first), by none or by a text
holding "/", or whose fee tier or tick spacing no pool has; a slot0 of none,
or of a price outside the pool's range; positions the chain could not have
written, or whose liquidity the pool's fields cannot hold; a recorded call
whose argument is a float or text that is no integer,
or one call recorded twice), then is mended. The refused answer fails the run and leaves no
file; the mended service's answer runs as the unbroken back-test does (the
replayed volume of test_pool_calls_provider, hand-computed there) and is
written, and read back offline the file gives the same run. A file that a
Python method wrote of such an answer (Python takes it) fails the back-test
naming the file and what to do, in either form, under Cache and Read alike.
The block times come from the scripted MySQL-protocol server too. Each run
is a fresh interpreter (test_pool_calls_provider.in_process)."""
import copy
import datetime
import json
import os
import pathlib
import uuid

import pytest
from provider_support import scripted_connection_file, scripted_sql

from test_pool_calls_provider import (BACKTEST, BLOCKS, FIRST_BLOCK, POOL, POOL_INFO, POSITIONS, RECORDED,
                                      RECORDED_CALL, SLOT0, T0, in_process, iso, scripted_service)

# Python's calls of the back-test's data, by what they ask.
PYTHON_CALLS = {
    "range": 'p.blocks_from_interval("Ethereum", B.block_number(16999999), B.block_number(17000010))',
    "first": 'p.blocks_from_interval("Ethereum", B.block_number(16999999), B.block_number(16999999))',
    "info": "p.uniswap_v3_pool_info(%r)" % POOL,
    "slot0": "p.uniswap_v3_pool_slot0_data(%r, B.block_number(16999999))" % POOL,
    "positions": "p.uniswap_v3_pool_liquidity_positions(%r, datetime.datetime.fromtimestamp(%d, datetime.timezone.utc))"
                 % (POOL, T0),
    "calls": "p.uniswap_v3_pool_calls(%r, B.block_number(17000000), end=B.block_number(17000010))" % POOL,
    # Not the back-test's: the token whose symbol a bad pool information
    # gives the pool's USDC.
    "dai": 'p.token_info("Ethereum", "DAI")',
}
DAI = "0x" + "6b" * 20
GOOD = {"range": BLOCKS, "first": FIRST_BLOCK, "info": POOL_INFO, "slot0": SLOT0, "positions": POSITIONS,
        "calls": RECORDED, "dai": {"data": {"tokenInfo": {"address": DAI, "name": "Dai", "symbol": "DAI",
                                                           "decimals": 18, "verified": True}}}}
PYTHON = """
import datetime
import json
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
B = v.BlockNumberOrTimestamp
%s
print(json.dumps("written"))
"""

RANGE = ("blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(16999999)), "
         "end = Some(BlockNumber(17000010)), limit = None, offset = None)")
FIRST = ("blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(16999999)), "
         "end = Some(BlockNumber(16999999)), limit = None, offset = None)")
INFO = "uniswap_v3_pool_info(contract = Asset { address: %s })" % POOL
AT_T0 = datetime.datetime.fromtimestamp(T0, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
POSITIONS_CALL = ("uniswap_v3_pool_liquidity_positions(contract = Asset { address: %s }, at = Timestamp(%s))"
                  % (POOL, AT_T0))
SLOT0_CALL = "uniswap_v3_pool_slot0_data(contract = Asset { address: %s }, at = Some(BlockNumber(16999999)))" % POOL


def blocks(numbers, times):
    return {"data": {"blocksFromInterval": {"number": numbers, "timestamp": [iso(t) for t in times]}}}


def recorded_twice():
    answer = copy.deepcopy(RECORDED)
    calls = answer["data"]["uniswapV3PoolCalls"]
    for key in calls:
        calls[key] = calls[key] * 2
    return answer


def pool_info_with(**fields):
    answer = copy.deepcopy(POOL_INFO)
    answer["data"]["uniswapV3PoolInfo"].update(fields)
    return answer


def slot0_priced(price):
    answer = copy.deepcopy(SLOT0)
    answer["data"]["uniswapV3PoolSlot0Data"]["sqrtPriceRatioX96"] = str(price)
    return answer


def positions_with(**columns):
    answer = copy.deepcopy(POSITIONS)
    answer["data"]["uniswapV3PoolLiquidityPositions"].update(columns)
    return answer


# The most liquidity one position can hold, 2^127 - 1, in whole-token scale
# (times 10^((6 + 18) div 2) it is the raw liquidity): two of them sum at
# their lower tick to a liquidity_net beyond the signed 128 bits it is kept in.
MOST = "170141183460469231731687303.715884105727"
TWO_MOST = 2 * (2**127 - 1)


def recorded_with(amount):
    answer = copy.deepcopy(RECORDED)
    answer["data"]["uniswapV3PoolCalls"]["data"][0]["amountSpecified"] = amount
    return answer


NUMBERS = list(range(16999999, 17000011))
TIMES = [T0 + 12 * i for i in range(12)]
# RECORDED replayed: one WETH sold, less the pool's 0.05 % fee, in block
# 17,000,005 (the sixth observation).
REPLAYED = [0.0] * 5 + [0.9995] * 6

BAD = {
    "block times lacking a block": ("range", blocks(NUMBERS[:5] + NUMBERS[6:], TIMES[:5] + TIMES[6:])),
    "block times listing one twice": ("range", blocks(NUMBERS[:6] + NUMBERS[5:], TIMES[:6] + TIMES[5:])),
    "block times going back in time": ("range", blocks(NUMBERS, TIMES[:5] + [T0] + TIMES[6:])),
    "no block times": ("range", blocks([], [])),
    "no row for the block before the start": ("first", blocks([], [])),
    "another block's row for the block before the start": ("first", blocks([17000000], [T0 + 12])),
    "a pool's token named by another token's symbol": ("info", pool_info_with(token0Symbol="DAI")),
    "a pool information without a token symbol": ("info", pool_info_with(token0Symbol=None)),
    "a pool's token symbol holding a slash": ("info", pool_info_with(token1Symbol="WE/TH")),
    # 1677.7216 % is 16,777,216 hundredths of a basis point: 2^24.
    "a fee tier beyond 24 bits": ("info", pool_info_with(feeTier="1677.7216")),
    "a tick spacing beyond 24 bits": ("info", pool_info_with(tickSpacing=2**23)),
    # Within 24 bits, but no setting of a pool: a fee of 10^6 hundredths of a
    # basis point, a spacing of 0.
    "a fee tier of 100 percent": ("info", pool_info_with(feeTier="100")),
    "a tick spacing of 0": ("info", pool_info_with(tickSpacing=0)),
    "a slot0 of none": ("slot0", {"data": {"uniswapV3PoolSlot0Data": None}}),
    "a slot0 price of 2^160": ("slot0", slot0_priced(2**160)),
    "a slot0 price below the pool's range": ("slot0", slot0_priced(1)),
    "positions with reversed ticks": ("positions", positions_with(tickLower=[887270], tickUpper=[-887270])),
    "positions whose liquidity the pool cannot hold": ("positions", positions_with(
        tokenId=[1, 2], owner=["0x" + "3" * 40] * 2, tickLower=[-887270] * 2, tickUpper=[887270] * 2,
        lpAmount=[MOST] * 2, initialTimestamp=["2023-01-01T00:00:00Z"] * 2,
        latestTimestamp=["2023-01-01T00:00:00Z"] * 2, nbEvent=[1, 1])),
    "a recorded argument that is a float": ("calls", recorded_with(12.5)),
    "a recorded argument that is no integer": ("calls", recorded_with("12abc")),
    "a call recorded twice": ("calls", recorded_twice()),
}
# What each refusal says of the source's answer, and of a file (whose path
# and remedy follow it): hand-written from the README.
BUILDER = "Error when creating builder: Generic error: "
BUILD = "Error when building simulator: "
NO_TOKEN_SYMBOL = 'a token symbol is a text of at least one character without "/"'
# [MIN_SQRT_RATIO, MAX_SQRT_RATIO): the prices of the ticks -887272 and 887272.
SQRT_RANGE = "[4295128739, 1461446703485210103287273052203988822378723970342)"
REFUSED = {
    "block times lacking a block": (
        "SimulatorBuilderError", BUILDER + "The answer of " + RANGE + ": the block times lack block 17000004 of the "
        "range asked for (blocks 16999999 to 17000010)",
        BUILDER + "Cache file '{file}': the block times lack block 17000004 of the range asked for (blocks 16999999 "
        "to 17000010){remedy}"),
    "block times listing one twice": (
        "SimulatorBuilderError", BUILDER + "The answer of " + RANGE + ": block 17000004 is listed twice",
        BUILDER + "Cache file '{file}': block 17000004 is listed twice{remedy}"),
    "block times going back in time": (
        "SimulatorBuilderError", BUILDER + "The answer of " + RANGE + ": block times are not in ascending order at "
        "block 17000004",
        BUILDER + "Cache file '{file}': block times are not in ascending order at block 17000004{remedy}"),
    "no block times": (
        "SimulatorBuilderError", BUILDER + "The answer of " + RANGE + ": the block times lack block 16999999 of the "
        "range asked for (blocks 16999999 to 17000010)",
        BUILDER + "Cache file '{file}': the block times lack block 16999999 of the range asked for (blocks 16999999 "
        "to 17000010){remedy}"),
    "no row for the block before the start": (
        "SimulatorBuildError", BUILD + "Generic error: The answer of " + FIRST + ": the block times lack block "
        "16999999, the one block asked for",
        BUILD + "Generic error: Cache file '{file}': the block times lack block 16999999, the one block asked "
        "for{remedy}"),
    "another block's row for the block before the start": (
        "SimulatorBuildError", BUILD + "Generic error: The answer of " + FIRST + ": the block times lack block "
        "16999999, the one block asked for",
        BUILD + "Generic error: Cache file '{file}': the block times lack block 16999999, the one block asked "
        "for{remedy}"),
    "a pool's token named by another token's symbol": (
        "SimulatorBuildError", BUILD + "Generic error: The answer of " + INFO + ", field `token0_symbol`: the pool's "
        "token0 0x" + "2" * 40 + " is named DAI, the symbol of the token " + DAI + " by cache file '{dai}'; a pool's "
        "information names each token by its own symbol",
        BUILD + "Generic error: Cache file '{file}', field `token0_symbol`: the pool's token0 0x" + "2" * 40 + " is "
        "named DAI, the symbol of the token " + DAI + " by cache file '{dai}'; a pool's information names each token "
        "by its own symbol{remedy}"),
    "positions with reversed ticks": (
        "SimulatorBuildError", BUILD + "Generic error: The answer of " + POSITIONS_CALL + ", row 1, field "
        "`tick_lower`: tick_lower 887270 is not below tick_upper -887270",
        BUILD + "Generic error: Cache file '{file}', row 1, field `tick_lower`: tick_lower 887270 is not below "
        "tick_upper -887270{remedy}"),
    "positions whose liquidity the pool cannot hold": (
        "SimulatorBuildError", BUILD + "Generic error: The answer of " + POSITIONS_CALL + ": Pool " + POOL + ": "
        "Liquidity sum error: liquidity_net at tick -887270 sums to %d: Value is too large for Int<128>" % TWO_MOST,
        BUILD + "Generic error: Cache file '{file}': Pool " + POOL + ": Liquidity sum error: liquidity_net at tick "
        "-887270 sums to %d: Value is too large for Int<128>{remedy}" % TWO_MOST),
    "a pool information without a token symbol": (
        "SimulatorBuildError", BUILD + "Protocol weth_usdc info has no token0 symbol (" + INFO + ")",
        BUILD + "Protocol weth_usdc info has no token0 symbol (cache file '{file}'){remedy}"),
    "a pool's token symbol holding a slash": (
        "SimulatorBuildError", BUILD + "Protocol weth_usdc: the token1 symbol `WE/TH` of its pool information (" + INFO
        + ") is no token symbol: " + NO_TOKEN_SYMBOL,
        BUILD + "Protocol weth_usdc: the token1 symbol `WE/TH` of its pool information (cache file '{file}') is no "
        "token symbol: " + NO_TOKEN_SYMBOL + "{remedy}"),
    "a fee tier beyond 24 bits": (
        "SimulatorBuildError", BUILD + "fee tier 1677.7216 is fee 16777216, not a 24-bit fee (pool information of the "
        "pool weth_usdc, " + INFO + ")",
        BUILD + "fee tier 1677.7216 is fee 16777216, not a 24-bit fee (pool information of the pool weth_usdc, cache "
        "file '{file}'){remedy}"),
    "a tick spacing beyond 24 bits": (
        "SimulatorBuildError", BUILD + "tick spacing 8388608 is not a 24-bit integer (pool information of the pool "
        "weth_usdc, " + INFO + ")",
        BUILD + "tick spacing 8388608 is not a 24-bit integer (pool information of the pool weth_usdc, cache file "
        "'{file}'){remedy}"),
    "a fee tier of 100 percent": (
        "SimulatorBuildError", BUILD + "fee must be below 1000000 hundredths of a basis point, got 1000000 (pool "
        "information of the pool weth_usdc, " + INFO + ")",
        BUILD + "fee must be below 1000000 hundredths of a basis point, got 1000000 (pool information of the pool "
        "weth_usdc, cache file '{file}'){remedy}"),
    "a tick spacing of 0": (
        "SimulatorBuildError", BUILD + "tick spacing must be positive, got 0 (pool information of the pool weth_usdc, "
        + INFO + ")",
        BUILD + "tick spacing must be positive, got 0 (pool information of the pool weth_usdc, cache file "
        "'{file}'){remedy}"),
    "a slot0 price of 2^160": (
        "SimulatorBuildError", BUILD + "sqrt price %d is not a 160-bit integer (slot0 of the pool weth_usdc)" % 2**160,
        BUILD + "sqrt price %d is not a 160-bit integer (slot0 of the pool weth_usdc, kept in the cache file "
        "{file}){remedy}" % 2**160),
    "a slot0 price below the pool's range": (
        "SimulatorBuildError", BUILD + "R: sqrt price 1 is outside the pool's range " + SQRT_RANGE + " (slot0 of the "
        "pool weth_usdc)",
        BUILD + "R: sqrt price 1 is outside the pool's range " + SQRT_RANGE + " (slot0 of the pool weth_usdc, kept in "
        "the cache file {file}){remedy}"),
    "a slot0 of none": (
        "SimulatorBuildError", BUILD + "Vediduzo error: No slot0 data found for block_number 16999999 in the answer "
        "to " + SLOT0_CALL,
        BUILD + "Vediduzo error: No slot0 data found for block_number 16999999 in cache file '{file}'{remedy}"),
    "a recorded argument that is a float": (
        "SimulatorBuildError", BUILD + "{form} codec error: invalid type: floating point `12.5`, expected a 256 bit "
        "signed integer (the recorded Swap call at block 17000005, trace index 0, argument `amountSpecified`{row})",
        None),
    "a recorded argument that is no integer": (
        "SimulatorBuildError", BUILD + "{form} codec error: digit 10 is out of range for base 10 (the recorded Swap "
        "call at block 17000005, trace index 0, argument `amountSpecified`{row})", None),
    "a call recorded twice": (
        "SimulatorBuildError", BUILD + "Generic error: The answer of " + RECORDED_CALL + ", rows 1 and 2: two "
        "recorded calls of block 17000005 have trace index 0",
        BUILD + "Generic error: Cache file '{file}', rows 1 and 2: two recorded calls of block 17000005 have trace "
        "index 0{remedy}"),
}
ASKED_AGAIN = "; delete the file and the call is asked of its source again"
UNDER_CACHE = "; delete the file and make the call under the cache action Cache to have it asked of its source again"


def refusal_matches(case, got, file=None, remedy="", form="JSON", cache=None):
    """Whether `got` is the case's refusal, of the source's answer (file
    None) or of the file. A recorded call's names the call or the file after
    its row."""
    kind, fresh, of_file = REFUSED[case]
    dai = str(file_of(cache, "dai")) if cache is not None and "{dai}" in fresh else ""

    def filled(text, **values):
        # Not str.format: the calls' texts hold braces of their own.
        for key, value in dict(values, form=form, dai=dai).items():
            text = text.replace("{%s}" % key, value)
        return text
    if file is None:
        return got == [kind, filled(fresh, row=", row 1 of the answer to " + RECORDED_CALL)]
    if of_file is None:
        return got == [kind, filled(fresh, row=", row 1 of cache file '%s'" % file) + remedy]
    return got == [kind, filled(of_file, file=file, remedy=remedy)]


def python_writes(graphql_server, tmp_path, cache, calls, answers):
    _, config = scripted_service(graphql_server, tmp_path, "python.toml", answers)
    code = PYTHON % (config, "\n".join(PYTHON_CALLS[c] for c in calls))
    assert in_process(code, graphql_server, cache, "Cache") == "written"


def file_of(cache, call):
    """The cache file of Python's call `call`: the file whose first line is
    the call the back-test makes."""
    first_lines = {"range": RANGE, "first": FIRST, "info": INFO, "slot0": "uniswap_v3_pool_slot0_data(",
                   "positions": POSITIONS_CALL, "calls": "uniswap_v3_pool_calls(",
                   "dai": "token_info(blockchain = Ethereum, descriptor = DAI)"}
    found = [f for f in cache.iterdir() if f.read_bytes().split(b"\n", 1)[0].decode().startswith(first_lines[call])]
    assert len(found) == 1, found
    return found[0]


@pytest.mark.parametrize("case", list(BAD))
def test_an_answer_the_back_test_refuses_is_not_cached_and_the_mended_answer_is(graphql_server, tmp_path, case):
    call, bad = BAD[case]
    cache = tmp_path / "cache"
    cache.mkdir()
    # The back-test's other calls cached first, so that the service is asked
    # the case's call and, once it gets that far, the recorded calls.
    others = [c for c in ("range", "first", "info", "slot0", "positions", "dai") if c != call]
    python_writes(graphql_server, tmp_path, cache, others, [GOOD[c] for c in others])
    before = sorted(os.listdir(cache))

    _, config = scripted_service(graphql_server, tmp_path, "bad.toml", [bad])
    got = in_process(BACKTEST, graphql_server, cache, "Cache", config)
    assert refusal_matches(case, got, cache=cache), got
    assert sorted(os.listdir(cache)) == before

    # Mended, the service answers the call well, then the recorded calls.
    mended = [GOOD[call]] + ([RECORDED] if call != "calls" else [])
    _, config = scripted_service(graphql_server, tmp_path, "mended.toml", mended)
    assert in_process(BACKTEST, graphql_server, cache, "Cache", config) == pytest.approx(REPLAYED, abs=1e-12)
    written = set(os.listdir(cache)) - set(before)
    assert {f.split("-")[0] for f in written} == {
        "range": {"blocks_from_interval", "uniswap_v3_pool_calls"},
        "first": {"blocks_from_interval", "uniswap_v3_pool_calls"},
        "info": {"uniswap_v3_pool_info", "uniswap_v3_pool_calls"},
        "slot0": {"uniswap_v3_pool_slot0_data", "uniswap_v3_pool_calls"},
        "positions": {"uniswap_v3_pool_liquidity_positions", "uniswap_v3_pool_calls"},
        "calls": {"uniswap_v3_pool_calls"}}[call]

    # Read back offline, the files give the same run.
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    assert in_process(BACKTEST, graphql_server, cache, "Read", str(offline)) == pytest.approx(REPLAYED, abs=1e-12)


@pytest.mark.parametrize("case", list(BAD))
@pytest.mark.parametrize("form, action, remedy", [("JSON", "Cache", ASKED_AGAIN), ("MessagePack", "Read", UNDER_CACHE)])
def test_a_file_the_back_test_refuses_is_named_with_what_to_do(graphql_server, tmp_path, monkeypatch, case, form,
                                                                 action, remedy):
    call, bad = BAD[case]
    cache = tmp_path / "cache"
    cache.mkdir()
    monkeypatch.setenv("VEDIDUZO_CACHE_FORMAT", form)
    # Python takes the answer as the service gives it, and caches it beside
    # the back-test's other data.
    calls = ["range", "first", "info", "slot0", "positions", "calls", "dai"]
    python_writes(graphql_server, tmp_path, cache, calls, [bad if c == call else GOOD[c] for c in calls])
    refused = file_of(cache, call)
    before = refused.read_bytes()
    # The back-test asks no source: the service it is given is none.
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    got = in_process(BACKTEST, graphql_server, cache, action, str(offline))
    assert refusal_matches(case, got, str(refused), remedy, form, cache), got
    assert refused.read_bytes() == before


def test_the_pages_say_the_rule_and_what_a_refused_files_message_ends_with():
    root = pathlib.Path(__file__).resolve().parents[2]
    readme = " ".join((root / "README.md").read_text(encoding="utf-8").split())
    assert "A cache keeps only what its reader takes" in readme
    assert "``" + UNDER_CACHE + "``" in readme
    assert ("``Vediduzo error: No slot0 data found for block_number 22149999 in cache file '<path>'" + ASKED_AGAIN
            + "``") in readme
    # The fee and the price the README quotes are the cases' above, said of
    # a file.
    for case in ("a fee tier beyond 24 bits", "a slot0 price below the pool's range"):
        quoted = REFUSED[case][2].removeprefix(BUILD).replace("weth_usdc", "usdc_weth").replace("{remedy}", "")
        assert "``" + quoted.replace("{file}", "<path>") + "``" in readme, case
    # The sum the README quotes is the case's above.
    assert ("``Cache file '<path>': Pool 0x…: Liquidity sum error: liquidity_net at tick -887270 sums to %d: Value "
            "is too large for Int<128>``" % TWO_MOST) in readme
    api = " ".join((root / "docs" / "python-api.md").read_text(encoding="utf-8").split())
    assert "A cache keeps only what its reader takes" in api and "``..." + ASKED_AGAIN + "``" in api


def scripted_block_rows(test_servers, database, numbers, times):
    rows = [[n, datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")]
            for n, t in zip(numbers, times)]
    script = {"columns": [["number", "BIGINT"], ["timestamp", "DATETIME"]], "rows": rows}
    scripted_sql(test_servers, database, "/*dva:script*/ " + json.dumps(script))


def test_a_database_answer_the_back_test_refuses_is_not_cached_either(graphql_server, test_servers, tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir()
    others = ["first", "info", "slot0", "positions", "calls"]
    python_writes(graphql_server, tmp_path, cache, others, [GOOD[c] for c in others])
    before = sorted(os.listdir(cache))
    database = "reader_takes_" + uuid.uuid4().hex[:12]
    config = scripted_connection_file(tmp_path, test_servers, database)
    # The database's block times lack block 17,000,004; mended, they are whole.
    scripted_block_rows(test_servers, database, NUMBERS[:5] + NUMBERS[6:], TIMES[:5] + TIMES[6:])
    got = in_process(BACKTEST, graphql_server, cache, "Cache", config)
    assert refusal_matches("block times lacking a block", got), got
    assert sorted(os.listdir(cache)) == before
    scripted_block_rows(test_servers, database, NUMBERS, TIMES)
    assert in_process(BACKTEST, graphql_server, cache, "Cache", config) == pytest.approx(REPLAYED, abs=1e-12)
    assert [f for f in os.listdir(cache) if f not in before] == [file_of(cache, "range").name]


# The back-test with a wallet of USDC, whose information the run asks.
WITH_A_WALLET = BACKTEST.replace("agents: []", "agents:\n  - name: holder\n    wallet: {USDC: 1000}\n"
                                 "    strategy: {timed_events: []}")
USDC_INFO = {"address": "0x" + "2" * 40, "name": "USD Coin", "symbol": "USDC", "decimals": 6, "verified": True}
USDC_CALL = "token_info(blockchain = Ethereum, descriptor = USDC)"


@pytest.mark.parametrize("symbol, why", [
    ("USDT", "is answered with the symbol USDT"),
    (None, "is answered with no symbol"),
])
def test_a_token_information_of_another_symbol_is_not_cached_and_the_mended_answer_is(graphql_server, tmp_path,
                                                                                        symbol, why):
    cache = tmp_path / "cache"
    cache.mkdir()
    calls = ["range", "first", "info", "slot0", "positions", "calls"]
    python_writes(graphql_server, tmp_path, cache, calls, [GOOD[c] for c in calls])
    before = sorted(os.listdir(cache))

    bad = {"data": {"tokenInfo": dict(USDC_INFO, symbol=symbol)}}
    _, config = scripted_service(graphql_server, tmp_path, "bad.toml", [bad])
    got = in_process(WITH_A_WALLET, graphql_server, cache, "Cache", config)
    assert got == ["SimulatorBuildError", "Error when building simulator: Generic error: The answer of " + USDC_CALL
                   + ", field `symbol`: the token USDC " + why], got
    assert sorted(os.listdir(cache)) == before

    # Mended, the service's answer is written, and read back offline.
    _, config = scripted_service(graphql_server, tmp_path, "mended.toml", [{"data": {"tokenInfo": USDC_INFO}}])
    assert in_process(WITH_A_WALLET, graphql_server, cache, "Cache", config) == pytest.approx(REPLAYED, abs=1e-12)
    written = [f for f in cache.iterdir() if f.name not in before]
    assert [f.read_bytes().split(b"\n", 1)[0].decode() for f in written] == [USDC_CALL]
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    assert in_process(WITH_A_WALLET, graphql_server, cache, "Read", str(offline)) == pytest.approx(REPLAYED,
                                                                                                    abs=1e-12)



# The back-test priced by the recorded rates of the pair's market pool,
# which the data service offers as the back-test's own pool: the spot
# price's discovery asks that pool's information at the build, before the
# pool's loader reads it. The rates, and the offer, cached by Python.
PAIR_POOLS = {"data": {"uniswapV3TokenPairPools": {
    "poolAddress": [POOL], "createdAt": ["2021-05-05T00:00:00Z"], "token0Address": ["0x" + "2" * 40],
    "token0Symbol": ["USDC"], "token0Decimals": [6], "token1Address": ["0x" + "1" * 40], "token1Symbol": ["WETH"],
    "token1Decimals": [18], "feeTier": [0.05], "evaluatedAt": ["2024-01-01T00:00:00Z"], "totalValueLockedUsd": [1.0],
    "volumeUsd": [1.0], "feesUsd": [1.0]}}}
RATES = {"data": {"uniswapV3PoolExchangeRate": {"timestamp": [iso(t) for t in TIMES], "blockNumber": NUMBERS,
                                                "exchangeRate": [2000.0] * len(NUMBERS)}}}
PYTHON_CALLS.update(pairs='p.uniswap_v3_token_pair_pools("WETH", "USDC")',
                    rates="p.uniswap_v3_pool_exchange_rate(%r, B.block_number(16999999), "
                          "end=B.block_number(17000010))" % POOL)
GOOD.update(pairs=PAIR_POOLS, rates=RATES)
CUSTOM_SPOT = "      custom:\n        timestamps: [1681000000, 1682000000]\n        path: [2000, 2000]\n"
WITH_A_MARKET_SPOT = BACKTEST.replace(CUSTOM_SPOT, "")


def test_a_pool_information_a_spot_price_asks_is_read_as_the_back_test_reads_it(graphql_server, tmp_path):
    assert CUSTOM_SPOT in BACKTEST
    cache = tmp_path / "cache"
    cache.mkdir()
    others = ["range", "first", "slot0", "positions", "calls", "dai", "pairs", "rates"]
    python_writes(graphql_server, tmp_path, cache, others, [GOOD[c] for c in others])
    before = sorted(os.listdir(cache))

    _, config = scripted_service(graphql_server, tmp_path, "bad.toml", [pool_info_with(token0Symbol="DAI")])
    got = in_process(WITH_A_MARKET_SPOT, graphql_server, cache, "Cache", config)
    _, fresh, _ = REFUSED["a pool's token named by another token's symbol"]
    assert got == ["SimulatorBuilderError", fresh.replace(BUILD, "Error when creating builder: ").replace(
        "{dai}", str(file_of(cache, "dai")))], got
    assert sorted(os.listdir(cache)) == before

    _, config = scripted_service(graphql_server, tmp_path, "mended.toml", [POOL_INFO])
    assert in_process(WITH_A_MARKET_SPOT, graphql_server, cache, "Cache", config) == pytest.approx(REPLAYED,
                                                                                                   abs=1e-12)
    assert [f.name for f in cache.iterdir() if f.name not in before] == [file_of(cache, "info").name]
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    assert in_process(WITH_A_MARKET_SPOT, graphql_server, cache, "Read", str(offline)) == pytest.approx(
        REPLAYED, abs=1e-12)
    readme = " ".join((pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8").split())
    assert ("A `historical` spot price reads the information of its pair's market pool alike, and refuses it as the "
            "builder is made (`SimulatorBuilderError`).") in readme


@pytest.mark.parametrize("case", ["a fee tier beyond 24 bits", "a tick spacing of 0"])
def test_a_pool_information_a_spot_price_cached_is_refused_by_the_pool_as_its_file(graphql_server, tmp_path, case):
    """The discovery reads no pool's fee or spacing: what it cached of the
    pool information, the pool's loader refuses as the file it reads."""
    cache = tmp_path / "cache"
    cache.mkdir()
    others = ["range", "first", "slot0", "positions", "calls", "pairs", "rates"]
    python_writes(graphql_server, tmp_path, cache, others, [GOOD[c] for c in others])
    _, config = scripted_service(graphql_server, tmp_path, "bad.toml", [BAD[case][1]])
    got = in_process(WITH_A_MARKET_SPOT, graphql_server, cache, "Cache", config)
    assert refusal_matches(case, got, str(file_of(cache, "info")), ASKED_AGAIN, cache=cache), got
