"""A time Python's datetime cannot hold (before the year 1 or after 9999) is
refused where the row holding it is read, for each data set whose rows give
Python datetimes (a pool information's `created_at_timestamp`, the block
times of get_timestamps_from_interval, the exchange rates' times of
get_spot_values), whichever road gave it: the data service's answer or the
database's is refused naming its call and is not cached; a cache file, JSON
or MessagePack, is refused naming the file and what to do with it, under
Cache and Read alike, and is left as it was. No call raises the
interpreter's own ValueError. The years' first and last instants read.
Each call is a fresh interpreter (test_pool_calls_provider.in_process)."""
import datetime
import json
import uuid

import msgpack
import pytest
from provider_support import scripted_connection_file, scripted_sql
from reference_facts_support import flat

from test_pool_calls_provider import (BACKTEST, POOL, POOL_INFO, T0, in_process, iso, scripted_service)
from test_cache_keeps_what_its_reader_takes import GOOD, python_writes

PYTHON = """
import datetime
import json
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
UTC = datetime.timezone.utc
try:
    print(json.dumps(%s))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""
START = datetime.datetime.fromtimestamp(T0, datetime.timezone.utc)
END = datetime.datetime.fromtimestamp(T0 + 12, datetime.timezone.utc)
RANGE = ("blocks_from_interval(blockchain = Ethereum, begin = Some(Timestamp(%s)), end = Some(Timestamp(%s)), "
         "limit = None, offset = None)" % (iso(T0), iso(T0 + 12)))
RATES = ("uniswap_v3_pool_exchange_rate(contract = Asset { address: %s }, begin = BlockNumber(17000000), "
         "end = Some(BlockNumber(17000001)), limit = None, offset = None)" % POOL)
INFO = "uniswap_v3_pool_info(contract = Asset { address: %s })" % POOL


def pool_information(time):
    return {"data": {"uniswapV3PoolInfo": dict(POOL_INFO["data"]["uniswapV3PoolInfo"], createdAtTimestamp=time)}}


def block_times(time):
    return {"data": {"blocksFromInterval": {"number": [17000000, 17000001], "timestamp": [iso(T0), time]}}}


def exchange_rates(time):
    return {"data": {"uniswapV3PoolExchangeRate": {"timestamp": [iso(T0), time], "blockNumber": [17000000, 17000001],
                                                   "exchangeRate": [2000.0, 2001.0]}}}


# Each data set: its answer holding a time (in its second row where it has
# rows), the Python call that gives that time as a datetime, what a refusal
# of it says before the place, the call and the row and field named.
DATA_SETS = {
    "pool information": (
        pool_information, 'p.uniswap_v3_pool_info(%r).to_dict()["created_at_timestamp"].isoformat()' % POOL,
        "Error in uniswap_v3_pool_info: ", INFO, "field `created_at_timestamp`"),
    "block times": (
        block_times, "[t.isoformat() for t in p.get_timestamps_from_interval(datetime.datetime.fromtimestamp(%d, UTC), "
                     "datetime.datetime.fromtimestamp(%d, UTC))][1]" % (T0, T0 + 12),
        "Error in get_timestamps_from_interval: Generic error: ", RANGE, "row 2, field `timestamp`"),
    "exchange rates": (
        exchange_rates, '[t.isoformat() for t in p.get_spot_values(%r, "17000000", "17000001")[0]][1]' % POOL,
        "Error in get_spot_values: Generic error: ", RATES, "row 2, field `timestamp`"),
}
OUTSIDE = {
    "year -1": "-0001-01-01T00:00:00Z",
    "the last second of year 0": "0000-12-31T23:59:59Z",
    "year 10000": "+10000-01-01T00:00:00Z",
}
# The first and last instants Python's datetime holds, as it writes them.
INSIDE = {
    "0001-01-01T00:00:00Z": "0001-01-01T00:00:00+00:00",
    "9999-12-31T23:59:59.999999Z": "9999-12-31T23:59:59.999999+00:00",
}
ERROR = "ZadadezeZeziDedidudiDeduz"
PREFIX = "ViriraveZiriVuziride error: "
WHY = " is outside the years 1 to 9999 that Python's datetime holds"
ASKED_AGAIN = "; delete the file and the call is asked of its source again"
UNDER_CACHE = "; delete the file and make the call under the cache action Cache to have it asked of its source again"


@pytest.mark.parametrize("data_set", list(DATA_SETS))
@pytest.mark.parametrize("time", list(OUTSIDE) + list(INSIDE))
def test_a_service_s_time_python_cannot_hold_is_refused_naming_the_call_and_not_cached(graphql_server, tmp_path,
                                                                                        data_set, time):
    answer, python, method, call, field = DATA_SETS[data_set]
    cache = tmp_path / "cache"
    cache.mkdir()
    _, config = scripted_service(graphql_server, tmp_path, "service.toml", [answer(OUTSIDE.get(time, time))])
    got = in_process(PYTHON % (config, python), graphql_server, cache, "Cache")
    if time in INSIDE:
        assert got == INSIDE[time]
        assert len(list(cache.iterdir())) == 1
        return
    assert got == [ERROR, PREFIX + method + "The answer of " + call + ", " + field + ": " + OUTSIDE[time] + WHY]
    assert list(cache.iterdir()) == []


def with_time(path, old, new, form):
    """The cache file at `path` with the time `old` of its data written as
    `new`, in the file's form, its size mended."""
    first, _, third, data = path.read_bytes().split(b"\n", 3)
    pack = (lambda t: json.dumps(t).encode()) if form == "JSON" else msgpack.packb
    assert data.count(pack(old)) == 1
    data = data.replace(pack(old), pack(new))
    path.write_bytes(b"%s\ncount=0, size=%d\n%s\n" % (first, len(data), third) + data)


@pytest.mark.parametrize("data_set", list(DATA_SETS))
@pytest.mark.parametrize("form, action, remedy", [("JSON", "Cache", ASKED_AGAIN), ("MessagePack", "Read", UNDER_CACHE)])
def test_a_file_s_time_python_cannot_hold_is_refused_naming_the_file_and_what_to_do(graphql_server, tmp_path,
                                                                                     monkeypatch, data_set, form,
                                                                                     action, remedy):
    answer, python, method, _, field = DATA_SETS[data_set]
    good = "2021-05-05T00:00:00Z"
    cache = tmp_path / "cache"
    cache.mkdir()
    monkeypatch.setenv("VEDIDUZO_CACHE_FORMAT", form)
    _, config = scripted_service(graphql_server, tmp_path, "service.toml", [answer(good)])
    assert in_process(PYTHON % (config, python), graphql_server, cache, "Cache") == "2021-05-05T00:00:00+00:00"
    [path] = cache.iterdir()
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    for time in OUTSIDE.values():
        with_time(path, good, time, form)
        before = path.read_bytes()
        got = in_process(PYTHON % (str(offline), python), graphql_server, cache, action)
        assert got == [ERROR, PREFIX + method + "Cache file '%s', %s: %s%s%s" % (path, field, time, WHY, remedy)]
        assert path.read_bytes() == before
        good = time


def test_a_back_test_refuses_a_pool_created_at_a_time_python_cannot_hold_from_the_service_and_the_file(
        graphql_server, tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir()
    others = ["range", "first", "slot0", "positions", "dai"]
    python_writes(graphql_server, tmp_path, cache, others, [GOOD[c] for c in others])
    before = sorted(cache.iterdir())
    _, config = scripted_service(graphql_server, tmp_path, "bad.toml", [pool_information("-0001-01-01T00:00:00Z")])
    refused = "Error when building simulator: Generic error: %s, field `created_at_timestamp`: -0001-01-01T00:00:00Z" + WHY
    got = in_process(BACKTEST, graphql_server, cache, "Cache", config)
    assert got == ["SimulatorBuildError", refused % ("The answer of " + INFO)]
    assert sorted(cache.iterdir()) == before
    # A file of the good answer, edited by hand.
    python_writes(graphql_server, tmp_path, cache, ["info"], [GOOD["info"]])
    [path] = [f for f in cache.iterdir() if f.name.startswith("uniswap_v3_pool_info-")]
    with_time(path, "2021-05-05T00:00:00Z", "-0001-01-01T00:00:00Z", "MessagePack")
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    got = in_process(BACKTEST, graphql_server, cache, "Read", str(offline))
    assert got == ["SimulatorBuildError", refused % ("Cache file '%s'" % path) + UNDER_CACHE]


def test_a_database_s_block_time_python_cannot_hold_is_refused_naming_the_call_and_not_cached(graphql_server,
                                                                                                test_servers,
                                                                                                tmp_path):
    database = "python_times_" + uuid.uuid4().hex[:12]
    config = scripted_connection_file(tmp_path, test_servers, database)
    rows = [[17000000, START.strftime("%Y-%m-%d %H:%M:%S")], [17000001, "0000-12-31 23:59:59"]]
    scripted_sql(test_servers, database, "/*dva:script*/ " + json.dumps(
        {"columns": [["number", "BIGINT"], ["timestamp", "DATETIME"]], "rows": rows}))
    cache = tmp_path / "cache"
    cache.mkdir()
    _, python, method, call, field = DATA_SETS["block times"]
    got = in_process(PYTHON % (config, python), graphql_server, cache, "Cache")
    assert got == [ERROR, PREFIX + method + "The answer of " + call + ", " + field + ": 0000-12-31T23:59:59Z" + WHY]
    assert list(cache.iterdir()) == []


def test_the_pages_say_which_times_are_refused_and_quote_the_refusal():
    refusal = ("Cache file '<path>', field `created_at_timestamp`: -0001-01-01T00:00:00Z" + WHY)
    assert "``" + refusal + "``" in flat("README.md")
    api = flat("docs/python-api.md")
    assert "Python's datetime holds the years 1 to 9999" in api
    assert '"Error in uniswap_v3_pool_info: ' + refusal + ASKED_AGAIN + '"' in api
