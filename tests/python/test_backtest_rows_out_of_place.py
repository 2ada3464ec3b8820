"""A back-test over recorded rows a source gives out of place: block rows
whose times go back, a block number no block can have, a stop time before
every block the service knows, no known time for the block before the start
(a file Python wrote, which the back-test refuses naming it),
a recorded call before the start, and recorded calls out of block order. Each
case runs the back-test of test_pool_calls_provider in a fresh interpreter
against the scripted GraphQL service (with the pool's own data cached by
Python first where the case gets that far) and checks what the user gets: the
error's class and text, or the replayed volume."""
import copy

import pytest

from test_pool_calls_provider import (BACKTEST, BLOCKS, FIRST_BLOCK, POOL, POOL_INFO, POSITIONS, RECORDED, SLOT0,
                                      T0, WRITE_POOL_FILES, in_process, iso, scripted_service)


def blocks(numbers, times):
    return {"data": {"blocksFromInterval": {"number": numbers, "timestamp": [iso(t) for t in times]}}}


def recorded_at(*numbers):
    """RECORDED's swap, once in each of the blocks."""
    answer = copy.deepcopy(RECORDED)
    calls = answer["data"]["uniswapV3PoolCalls"]
    for key in calls:
        calls[key] = calls[key] * len(numbers)
    calls["blockNumber"] = list(numbers)
    return answer


# The chain of BLOCKS, 16,999,999 to 17,000,010, with block 17,000,004 at the
# time of the first one.
BACKWARDS = blocks(list(range(16999999, 17000011)), [T0 + 12 * i if i != 5 else T0 for i in range(12)])
# The run bounded by times, 12 s and 120 s after block 16,999,999.
BY_TIME = BACKTEST.replace("  block_number_start: 17000000\n  block_number_end: 17000010\n",
                           "  timestamp_start: %d\n  timestamp_end: %d\n" % (T0 + 12, T0 + 120))
NO_BLOCK = blocks([], [])
# RECORDED replayed: one WETH sold, less the pool's 0.05 % fee, in block
# 17,000,005 (the sixth observation).
REPLAYED = [0.0] * 5 + [0.9995] * 6
# The same swap in blocks 17,000,005 and 17,000,007, both replayed.
REPLAYED_TWICE = [0.0] * 5 + [0.9995] * 2 + [1.999] * 4


@pytest.mark.parametrize("code, cached, answers, expected", [
    # Answered by the service, not read from a file: the answer is named by
    # its call.
    pytest.param(BACKTEST, None, [BACKWARDS],
                 ["SimulatorBuilderError", "Error when creating builder: Generic error: The answer of "
                  "blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(16999999)), end = "
                  "Some(BlockNumber(17000010)), limit = None, offset = None): block times are not in ascending order "
                  "at block 17000004"],
                 id="block times that go back"),
    pytest.param(BACKTEST, None, [blocks([n for n in range(16999999, 17000011) if n != 17000004],
                                         [T0 + 12 * i for i in range(12) if i != 5])],
                 ["SimulatorBuilderError", "Error when creating builder: Generic error: The answer of "
                  "blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(16999999)), end = "
                  "Some(BlockNumber(17000010)), limit = None, offset = None): the block times lack block 17000004 of "
                  "the range asked for (blocks 16999999 to 17000010)"],
                 id="block times that lack a block"),
    pytest.param(BACKTEST, None, [blocks([-1] + list(range(17000000, 17000011)), [T0 + 12 * i for i in range(12)])],
                 ["SimulatorBuilderError", "Error when creating builder: Generic error: field `number`: -1 is below 0 "
                  "(out of range integral type conversion attempted) (row 1 of the answer to blocks_from_interval("
                  "blockchain = Ethereum, begin = Some(BlockNumber(16999999)), end = Some(BlockNumber(17000010)), "
                  "limit = None, offset = None))"],
                 id="a negative block number"),
    pytest.param(BY_TIME, None, [blocks(list(range(17000100, 17000110)), [T0 + 1200 + 12 * i for i in range(10)])],
                 ["SimulatorBuilderError",
                  "Error when creating builder: Cannot get the stop block: Cannot retrieve block info before first "
                  "known block"],
                 id="every block after the stop time"),
    pytest.param(BACKTEST, [BLOCKS, NO_BLOCK, POOL_INFO, SLOT0, POSITIONS], [],
                 ["SimulatorBuildError", "Error when building simulator: Generic error: Cache file '{file}': the "
                  "block times lack block 16999999, the one block asked for; delete the file and the call is asked "
                  "of its source again"],
                 id="no time for the block before the start"),
    # The call before the start is none of the run's; it does not hold back
    # the swap after it.
    pytest.param(BACKTEST, [BLOCKS, FIRST_BLOCK, POOL_INFO, SLOT0, POSITIONS], [recorded_at(16999000, 17000005)],
                 REPLAYED, id="a recorded call before the start"),
    # The service gives the later block first; the earlier one is still
    # replayed, at its own block.
    pytest.param(BACKTEST, [BLOCKS, FIRST_BLOCK, POOL_INFO, SLOT0, POSITIONS], [recorded_at(17000007, 17000005)],
                 REPLAYED_TWICE, id="recorded calls out of block order"),
])
def test_a_back_test_over_rows_out_of_place(graphql_server, tmp_path, code, cached, answers, expected):
    if cached:
        _, config = scripted_service(graphql_server, tmp_path, "python.toml", cached)
        assert in_process(WRITE_POOL_FILES % (config, POOL, POOL, POOL, T0), graphql_server, tmp_path,
                          "Cache") == "written"
    _, config = scripted_service(graphql_server, tmp_path, "backtest.toml", answers)
    got = in_process(code, graphql_server, tmp_path, "Cache", config)
    if expected not in (REPLAYED, REPLAYED_TWICE) and "{file}" in expected[1]:
        # The file Python wrote of the block before the start, alone.
        [file] = [f for f in tmp_path.iterdir() if f.name.startswith("blocks_from_interval-") and
                  b"end = Some(BlockNumber(16999999))" in f.read_bytes().split(b"\n", 1)[0]]
        expected = [expected[0], expected[1].format(file=file)]
    assert got == (pytest.approx(expected, abs=1e-12) if expected in (REPLAYED, REPLAYED_TWICE) else expected)
