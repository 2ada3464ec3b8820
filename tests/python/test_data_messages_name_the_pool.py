"""A back-test's data messages name the pool's call, or the cache file with
what to do with it: an answer of no pool information ("Pool not found:
..."), no slot0 at the block before the start ("No slot0 data found for
block_number ..."), and a recorded call its reader refuses (a call recorded
twice, an argument that does not read, a Swap without `recipient`, an amount
beyond its bits). The same fault of two pools gives two texts, each naming
its pool's call. The scripted GraphQL service gives every answer in one
body, each query reading its own member; each run is a fresh interpreter
(test_pool_calls_provider.in_process). An answer of no pool from the
database is named alike."""
import copy
import uuid

import pytest
from provider_support import scripted_connection_file
from reference_facts_support import flat

from test_cache_keeps_what_its_reader_takes import GOOD, python_writes
from test_pool_calls_provider import (BACKTEST, BLOCKS, POOL, POOL_INFO, POSITIONS, RECORDED, SLOT0, in_process,
                                      scripted_service)

OTHER = "0xc3" + "0" * 38
EVERYTHING = {k: v for answer in (BLOCKS, POOL_INFO, SLOT0, POSITIONS, RECORDED) for k, v in answer["data"].items()}
BUILD = "Error when building simulator: "
ASKED_AGAIN = "; delete the file and the call is asked of its source again"
UNDER_CACHE = "; delete the file and make the call under the cache action Cache to have it asked of its source again"


def info_call(pool):
    return "uniswap_v3_pool_info(contract = Asset { address: %s })" % pool


def slot0_call(pool):
    return "uniswap_v3_pool_slot0_data(contract = Asset { address: %s }, at = Some(BlockNumber(16999999)))" % pool


def calls_call(pool):
    return ("uniswap_v3_pool_calls(contract = Asset { address: %s }, begin = BlockNumber(17000000), "
            "end = Some(BlockNumber(17000010)), limit = None, offset = None)" % pool)


def back_test(graphql_server, tmp_path, pool, data, cache, action="Cache", form="MessagePack", name="service"):
    """The back-test of `pool`, the service answering `data` to every query:
    its volumes, or its refusal."""
    _, config = scripted_service(graphql_server, tmp_path, name + ".toml", [{"data": data}])
    code = BACKTEST.replace(POOL, pool).replace("import json\n", "import json, os\nos.environ['VEDIDUZO_CACHE_FORMAT'] "
                                                                 "= %r\n" % form, 1)
    return in_process(code, graphql_server, cache, action, config)


def file_of(cache, call):
    [path] = [f for f in cache.iterdir() if f.read_bytes().split(b"\n", 1)[0].decode() == call]
    return path


@pytest.mark.parametrize("answer", [{"uniswapV3PoolInfo": None}, {}], ids=["null", "no member"])
@pytest.mark.parametrize("form, action, remedy", [("JSON", "Cache", ASKED_AGAIN), ("MessagePack", "Read", UNDER_CACHE)])
def test_no_pool_information_names_its_call_then_its_cached_file_and_what_to_do(graphql_server, tmp_path, answer,
                                                                                  form, action, remedy):
    data = dict(EVERYTHING)
    del data["uniswapV3PoolInfo"]
    data.update(answer)
    said = []
    for pool in (POOL, OTHER):
        cache = tmp_path / pool
        cache.mkdir()
        fresh = back_test(graphql_server, tmp_path, pool, data, cache, "Cache", form)
        asset = "Asset { address: %s }" % pool
        assert fresh == ["SimulatorBuildError", BUILD + "Pool not found: %s in the answer to %s" % (asset, info_call(pool))]
        # "Nothing" is an answer: cached, it fails every later run from its
        # file, until the file is deleted.
        path = file_of(cache, info_call(pool))
        assert path.read_bytes().split(b"\n")[2] == b"__DATA(%s)__" % form.encode()
        again = back_test(graphql_server, tmp_path, pool, EVERYTHING, cache, action, form, "mended")
        assert again == ["SimulatorBuildError",
                         BUILD + "Pool not found: %s in cache file '%s'%s" % (asset, path, remedy)]
        said.append(fresh[1])
    assert said[0] != said[1]


def test_a_database_s_answer_of_no_pool_names_its_call_then_its_file(graphql_server, test_servers, tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir()
    others = ["range", "first", "slot0", "positions"]
    python_writes(graphql_server, tmp_path, cache, others, [GOOD[c] for c in others])
    # The scripted database answers no row to every query.
    config = scripted_connection_file(tmp_path, test_servers, "no_pool_" + uuid.uuid4().hex[:12])
    asset = "Asset { address: %s }" % POOL
    assert in_process(BACKTEST, graphql_server, cache, "Cache", config) == [
        "SimulatorBuildError", BUILD + "Pool not found: %s in the answer to %s" % (asset, info_call(POOL))]
    assert in_process(BACKTEST, graphql_server, cache, "Cache", config) == [
        "SimulatorBuildError",
        BUILD + "Pool not found: %s in cache file '%s'%s" % (asset, file_of(cache, info_call(POOL)), ASKED_AGAIN)]


def recorded(change):
    answer = copy.deepcopy(RECORDED["data"])
    calls = answer["uniswapV3PoolCalls"]
    change(calls)
    return answer


def twice(calls):
    for key in calls:
        calls[key] = calls[key] * 2


def without_recipient(calls):
    del calls["data"][0]["recipient"]


def as_mint_of(amount):
    def change(calls):
        calls["callName"] = ["Mint"]
        calls["data"] = [{"recipient": "0x" + "4" * 40, "amount": amount, "tickLower": "-10", "tickUpper": "10"}]
    return change


def amount_of(amount):
    def change(calls):
        calls["data"][0]["amountSpecified"] = amount
    return change


ROW = " (the recorded {name} call at block 17000005, trace index 0{argument}, row 1 of the answer to {call})"
# A refused answer of recorded calls, and what the refusal says of it
# ({call}: the pool's call).
REFUSED_CALLS = {
    "a call recorded twice": (
        twice, "Generic error: The answer of {call}, rows 1 and 2: two recorded calls of block 17000005 have trace "
               "index 0"),
    "an argument that does not read": (
        amount_of("12abc"), "JSON codec error: digit 10 is out of range for base 10" + ROW.format(
            name="Swap", argument=", argument `amountSpecified`", call="{call}")),
    "a Swap without its recipient": (
        without_recipient, "JSON codec error: missing field `recipient`" + ROW.format(
            name="Swap", argument="", call="{call}")),
    "a Mint amount of 2^128": (
        as_mint_of(str(2**128)), 'JSON codec error: invalid value: string "%d", expected a 16 byte hex string: the '
                                 'value is beyond 128 bits' % 2**128 + ROW.format(
                                     name="Mint", argument=", argument `amount`", call="{call}")),
}


@pytest.mark.parametrize("case", list(REFUSED_CALLS))
def test_a_refused_recorded_call_names_the_pool_s_call(graphql_server, tmp_path, case):
    change, refusal = REFUSED_CALLS[case]
    said = []
    for pool in (POOL, OTHER):
        cache = tmp_path / pool
        cache.mkdir()
        got = back_test(graphql_server, tmp_path, pool, dict(EVERYTHING, **recorded(change)), cache)
        assert got == ["SimulatorBuildError", BUILD + refusal.replace("{call}", calls_call(pool))]
        assert not [f for f in cache.iterdir() if f.name.startswith("uniswap_v3_pool_calls-")]
        said.append(got[1])
    assert said[0] != said[1]


def test_no_slot0_names_the_pool_s_call_and_is_not_cached(graphql_server, tmp_path):
    said = []
    for pool in (POOL, OTHER):
        cache = tmp_path / pool
        cache.mkdir()
        got = back_test(graphql_server, tmp_path, pool, dict(EVERYTHING, uniswapV3PoolSlot0Data=None), cache)
        assert got == ["SimulatorBuildError", BUILD + "Vediduzo error: No slot0 data found for block_number 16999999 "
                       "in the answer to " + slot0_call(pool)]
        assert not [f for f in cache.iterdir() if f.name.startswith("uniswap_v3_pool_slot0_data-")]
        said.append(got[1])
    assert said[0] != said[1]


def test_the_readme_quotes_these_messages_as_the_runs_above_give_them():
    readme = flat("README.md")
    anywhere = "Asset { address: 0x… }"
    assert ("``Pool not found: %s in the answer to uniswap_v3_pool_info(contract = %s)``, then from the file ``Pool "
            "not found: %s in cache file '<path>'%s``" % (anywhere, anywhere, anywhere, ASKED_AGAIN)) in readme
    assert ("No slot0 data found for block_number <B> in the answer to uniswap_v3_pool_slot0_data(contract = %s, "
            "at = Some(BlockNumber(<B>)))" % anywhere) in readme
    assert ("argument `amountSpecified`, row 1 of the answer to " + calls_call("0x…").replace("17000000", "22150000")
            .replace("17000010", "22150240") + ")``") in readme
    assert "``The answer of uniswap_v3_pool_calls(...), rows 3 and 4: two recorded calls of block ...``" in readme
    assert ('``invalid value: string "%d", expected a 16 byte hex string: the value is beyond 128 bits``' % 2**128
            in readme)
