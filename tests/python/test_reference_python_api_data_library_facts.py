"""docs/python-api.md's facts of the data library's calls held to the
module: which accrual a borrow index gives, which positions a moment counts,
what a cache under Read answers, the fields and types of the lending-market
calls, what the SQL and GraphQL roads are sent, and where a snapshot or a
token's decimals are refused."""
import base64
import datetime
import json
import math
import re
import subprocess
import sys
import textwrap
import uuid

import pytest

from provider_support import (control, mariadb_connection_file, offline_env, run, scripted_connection_file,
                              scripted_sql)
from reference_facts_support import ROOT, child, demo_child, flat


def test_a_borrow_index_is_the_last_accrual_before_its_point_and_block_times_keep_or_cut_their_fractions(
        tmp_path, test_servers):
    config = mariadb_connection_file(tmp_path, test_servers)
    out = run("""
        import datetime, json
        import dur_avivez
        V = dur_avivez.vediduzo
        p = V.ViriraveZiriVuziride(%r)
        utc = datetime.timezone.utc
        market = "0xc100000000000000000000000000000000000001"
        index = [p.compound_v2_market_borrow_index(market, "cErc20_evt_AccrueInterest", at_block=b).block_number
                 for b in (200, 201, 300)]
        at = p.compound_v2_market_borrow_index(market, "cErc20_evt_AccrueInterest",
                                               at=datetime.datetime(2021, 5, 2, tzinfo=utc)).block_number
        blocks = p.blocks_from_interval("Ethereum", V.BlockNumberOrTimestamp.block_number(150),
                                        V.BlockNumberOrTimestamp.block_number(150)).move_as_dict()["timestamp"]
        times = p.get_timestamps_from_interval(datetime.datetime(2023, 4, 13, 11, 10, tzinfo=utc),
                                               datetime.datetime(2023, 4, 13, 11, 10, 24, tzinfo=utc))
        print(json.dumps([index, at, blocks, [t.isoformat() for t in times]]))
    """ % config, {"VEDIDUZO_CACHE_DIR": str(tmp_path / "cache")})
    index, at, blocks, times = out
    # The fixture's accruals of that market are at blocks 100, 200 (two) and 300.
    assert index == [100, 200, 200] and at == 100
    half = datetime.datetime(2023, 4, 13, 11, 10, 12, 500000, tzinfo=datetime.timezone.utc)
    assert blocks == [int(half.timestamp())] and half.isoformat() in times
    page = flat("docs/python-api.md")
    assert "`at_block=200` gives an accrual of block 199 or earlier, never one of block 200" in page
    assert "(whole Unix seconds, a fraction of a second cut: a block at 11:10:12.5 reads 11:10:12)" in page
    assert "(11:10:12.5 stays 11:10:12.500000, where `blocks_from_interval` cuts it)" in page


def test_the_liquidity_positions_at_a_time_count_the_events_of_that_time(tmp_path, test_servers):
    config = mariadb_connection_file(tmp_path, test_servers)
    out = run("""
        import datetime, json
        import dur_avivez
        p = dur_avivez.vediduzo.ViriraveZiriVuziride(%r)
        pool = "0xe2000000000000000000000000000000000000e2"
        print(json.dumps([p.uniswap_v3_pool_liquidity_positions(pool, datetime.datetime(
            2021, 5, 1, 0, 0, second, tzinfo=datetime.timezone.utc)).move_as_dict()["token_id"] for second in (11, 12)]))
    """ % config, {"VEDIDUZO_CACHE_DIR": str(tmp_path / "cache")})
    # The fixture's position 3 of that pool is emptied by an event at 00:00:12.
    assert 3 in out[0] and 3 not in out[1]
    assert "The liquidity positions open after the events at or before `timestamp`" in flat("docs/python-api.md")


def test_token_info_under_read_fails_with_the_missing_cache_file():
    got, long = demo_child("""
        v = dur_avivez.vediduzo.ViriraveZiriVuziride()
        print(json.dumps([refusal(lambda: v.token_info("Ethereum", "FOO")),
                          refusal(lambda: v.token_info("Ethereum", "W" * 1_000_000))]))
    """)
    assert got.startswith("ZadadezeZeziDedidudiDeduz: ViriraveZiriVuziride error: Error in token_info: Generic error: "
                          "Error reading cache file '")
    assert got.endswith("': No such file or directory (os error 2) token_info(blockchain = Ethereum, descriptor = FOO)")
    assert ("Under the cache action `Read` the source is never asked: a token without its cache file raises \"Error in "
            "token_info: Generic error: Error reading cache file '<path>': No such file or directory (os error 2) "
            "token_info(blockchain = Ethereum, descriptor = FOO)\" instead") in flat("docs/python-api.md")
    assert ("`token_info` of a token no file holds gives \"Error reading cache file '<path>': No such file or directory "
            "(os error 2) token_info(blockchain = Ethereum, descriptor = FOO)\", never the source's \"the data source "
            "knows no token FOO on Ethereum\"") in flat("README.md")
    # The call of a million-character token: 100 characters from each end.
    call = "token_info(blockchain = Ethereum, descriptor = " + "W" * 1_000_000 + ")"
    assert long.endswith("': No such file or directory (os error 2) " + call[:100] + "\u2026" + call[-100:] +
                         " (1000048 characters)"), long[-400:]
    assert ("A call's text in a message is shown whole up to 1,000 bytes, and a longer one (a token of a million "
            "characters) by its first and last 100 characters and its length") in flat("docs/python-api.md")


# The fields of the lending-market calls as the python-api page lists them,
# with the Python type of each (a row's values, a columns result's describe()).
LENDING_FIELDS = {
    "compound_v2_market_snapshot": [("timestamp", "int"), ("event_block_number", "int"), ("event_index", "int"),
                                    ("underlying_decimals", "int")] + [(name, "Decimal") for name in (
        "underlying_price_eth underlying_price_usd cash exchange_rate collateral_factor reserve_factor reserves "
        "total_supply borrow_rate total_borrow supply_rate utilization multiplier base_rate multiplier_per_block "
        "jump_multiplier_per_block blocks_per_year kink base_rate_per_block").split()],
    "compound_v2_market_list": [(name, "Sequence[str]") for name in (
        "symbol", "underlying_symbol", "market_address", "underlying_address")],
    "compound_v2_market_borrow_index": [("timestamp", "int"), ("block_number", "int"), ("borrow_index", "int")],
    "compound_v2_globals": [("timestamp", "Sequence[int]"), ("close_factor", "Sequence[decimal.Decimal]"),
                            ("liquidation_incentive", "Sequence[decimal.Decimal]")],
    "compound_v2_market_calls": [("timestamp", "Sequence[int]"), ("block_number", "Sequence[int]"),
                                 ("trace_index", "Sequence[int]"), ("market_address", "Sequence[str]"),
                                 ("value", "Sequence[Optional[str]]"), ("call_name", "Sequence[str]"),
                                 ("data", "Sequence[str]")],
}


def test_the_lending_market_calls_give_the_fields_and_types_the_page_lists():
    got = child("""
        import json, os
        import dur_avivez
        V = dur_avivez.vediduzo
        B = V.BlockNumberOrTimestamp
        p = V.ViriraveZiriVuziride()
        C1, C2 = "0x" + "0" * 38 + "c1", "0x" + "0" * 38 + "c2"
        def fields(result):
            if hasattr(type(result), "describe"):
                return [[f.name, f.type] for f in type(result).describe()]
            return [[name, type(value).__name__] for name, value in result.to_dict().items()]
        def refusal(make):
            try:
                make()
            except Exception as e:
                return type(e).__name__ + ": " + str(e)
        print(json.dumps({
            "compound_v2_market_snapshot": fields(p.compound_v2_market_snapshot(C1, False, at_block=22150020)),
            "compound_v2_market_list": fields(p.compound_v2_market_list()),
            "compound_v2_market_borrow_index": fields(p.compound_v2_market_borrow_index(
                C1, "cErc20_evt_AccrueInterest", at_block=22150020)),
            "compound_v2_globals": fields(p.compound_v2_globals(end_block=22150020)),
            "compound_v2_market_calls": fields(p.compound_v2_market_calls(
                [C1, C2], B.block_number(22150000), B.block_number(22150020))),
            "at_block=True": refusal(lambda: p.compound_v2_market_snapshot(C1, False, at_block=True)),
            "exclusive_upper_bound=0": refusal(lambda: p.compound_v2_market_snapshot(C1, 0, at_block=22150020)),
        }))
    """, VEDIDUZO_CONFIG=str(ROOT / "examples" / "data_library" / "connection.toml"),
        VEDIDUZO_CACHE_DIR=str(ROOT / "examples" / "data_library" / "cache"), VEDIDUZO_CACHE_ACTION="Read")
    for call, expected in LENDING_FIELDS.items():
        assert [tuple(f) for f in got[call]] == expected, call
    # The cache files hold each call's sender; the columns leave it out.
    calls_file = next((ROOT / "examples" / "data_library" / "cache").glob("compound_v2_market_calls-*"))
    assert '"from": "0x' in calls_file.read_text()
    # True is the block 1 the missing file's call names.
    assert got["at_block=True"].endswith("exclusive_upper_bound = false, at = Some(BlockNumber(1)))")
    assert got["exclusive_upper_bound=0"] == ("TypeError: argument 'exclusive_upper_bound': 'int' object cannot be "
                                              "converted to 'PyBool'")
    page = flat("docs/python-api.md")
    for call, fields in LENDING_FIELDS.items():
        section = page.split(f"#### `ViriraveZiriVuziride.{call}(", 1)[1].split("####", 1)[0]
        for name, _ in fields:
            assert f"`{name}`" in section, (call, name)
    assert ("`at_block=True` reads as block 1. `exclusive_upper_bound` takes a bool alone: "
            "`exclusive_upper_bound=0` raises `TypeError` (\"argument 'exclusive_upper_bound': 'int' object cannot be "
            "converted to 'PyBool'\").") in page
    assert "The caller (`from`) is not among them, though sources and cache files hold it." in page


def test_a_borrow_indexs_event_type_filters_nothing_and_a_symbol_the_data_lacks_is_empty(tmp_path, test_servers):
    config = mariadb_connection_file(tmp_path, test_servers)
    out = run("""
        import json
        import dur_avivez
        p = dur_avivez.vediduzo.ViriraveZiriVuziride(%r)
        market = "0xc100000000000000000000000000000000000001"
        def index(event_type):
            try:
                return p.compound_v2_market_borrow_index(market, event_type, at_block=300).to_dict()
            except Exception as e:
                return str(e)
        print(json.dumps([{t: index(t) for t in ("cErc20_evt_AccrueInterest", "cErc20Delegator_evt_AccrueInterest",
                                                 "cEther_evt_AccrueInterest", "cEth_evt_AccrueInterest")},
                          p.compound_v2_market_list().move_as_dict()]))
    """ % config, {"VEDIDUZO_CACHE_DIR": str(tmp_path / "cache")})
    indices, listing = out
    # The fixture's cErc20 market 1: the last accrual before block 300 is of block 200.
    rows = [indices.pop(t) for t in ("cErc20_evt_AccrueInterest", "cErc20Delegator_evt_AccrueInterest",
                                     "cEther_evt_AccrueInterest")]
    assert rows[0]["block_number"] == 200 and rows == [rows[0]] * 3
    assert "Invalid event_type" in indices["cEth_evt_AccrueInterest"]
    # Market 3's underlying token is not in the fixture's token table.
    third = listing["market_address"].index("0xc300000000000000000000000000000000000003")
    assert listing["symbol"][third] == listing["underlying_symbol"][third] == ""
    assert listing["underlying_address"][third] == "0xdead00000000000000000000000000000000dead"
    named = [(s, u) for s, u in zip(listing["symbol"], listing["underlying_symbol"]) if u]
    assert named and all(s == "c" + u for s, u in named), listing
    page = flat("docs/python-api.md")
    assert ("Over the databases `event_type` must be one of `cErc20_evt_AccrueInterest`, "
            "`cErc20Delegator_evt_AccrueInterest` and `cEther_evt_AccrueInterest` (another text fails the call), and "
            "it filters nothing: the market's accruals are read whatever its kind, so a cEther type on a cErc20 market "
            "gives the same row.") in page
    assert ("`symbol` (the cToken's; over the databases `c` and the underlying token's symbol), `underlying_symbol`, "
            "`market_address` and `underlying_address`. A symbol the data lacks is `''`: over the databases both of a "
            "market whose underlying token the token table does not hold.") in page


def test_a_graphql_service_is_sent_an_empty_market_list_and_any_event_type_as_given(tmp_path, graphql_server):
    path = "/t/docs-lending-%s" % uuid.uuid4().hex
    no_calls = {name: [] for name in ("callName", "timestamp", "blockNumber", "traceIndex", "from", "marketAddress",
                                      "data", "value")}
    control(graphql_server, "/_control/script", {"path": path, "answers": [
        {"status": 200, "body": json.dumps({"data": {"compoundV2MarketCalls": no_calls}})},
        {"status": 200, "body": json.dumps({"data": {"compoundV2MarketBorrowIndex": None}})}]})
    config = tmp_path / "proxy.toml"
    config.write_text('[proxy]\nurl = "http://127.0.0.1:%s%s"\n' % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], path))
    got = child("""
        import json, sys
        import dur_avivez
        V = dur_avivez.vediduzo
        p = V.ViriraveZiriVuziride(%r)
        calls = p.compound_v2_market_calls([], V.BlockNumberOrTimestamp.block_number(1)).move_as_dict()
        index = p.compound_v2_market_borrow_index("0x" + "c1" * 20, "not an event type", at_block=5)
        print(json.dumps([calls["market_address"], index]))
    """ % str(config), VEDIDUZO_CACHE_DIR=str(tmp_path / "cache"))
    assert got == [[], None]
    sent = [json.loads(base64.b64decode(seen["body_base64"]))["variables"]
            for seen in control(graphql_server, "/_control/requests/" + path.rsplit("/", 1)[1])]
    # No market list asked first, and the event type no database would take.
    assert [v.get("markets") for v in sent] == [[], None]
    assert sent[1]["event_type"] == "not an event type"
    page = flat("docs/python-api.md")
    assert "(another text fails the call)" in page and "A GraphQL service is sent it as given." in page
    assert "and a GraphQL service is sent the empty list." in page


def test_a_token_decimal_beyond_a_byte_is_refused_on_both_roads(tmp_path, test_servers, graphql_server):
    config = mariadb_connection_file(tmp_path, test_servers)
    code = """
        import json, sys
        import dur_avivez
        p = dur_avivez.vediduzo.ViriraveZiriVuziride(sys.argv[1])
        def refusal(make):
            try:
                make()
            except Exception as e:
                return str(e)
        print(json.dumps([refusal(lambda: p.%s) for _ in [0]]))
    """
    # The fixture's token TKD1 has 264 decimals, pool 0x06's token0 256, and market 4's underlying 256.
    for call, shown in [('token_info("Ethereum", "TKD1")', 264),
                        ('uniswap_v3_pool_info("0x0600000000000000000000000000000000000006")', 256),
                        ('compound_v2_market_snapshot("0xc400000000000000000000000000000000000004", False)', 256)]:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code % call), config], capture_output=True,
                              text=True, timeout=120, env=dict(offline_env(), VEDIDUZO_CACHE_DIR=str(tmp_path / call[:9])))
        assert done.returncode == 0, done.stderr
        # The column is named and the answer's row and call follow the cause.
        assert f"`): integer {shown} out of range for u8 (row 1 of the answer to " in json.loads(done.stdout)[0], \
            done.stdout
    path = "/t/docs-decimals-%s" % uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": path, "answers": [{"status": 200, "body": json.dumps(
        {"data": {"tokenInfo": {"address": "0x" + "11" * 20, "name": "W", "symbol": "WIDE", "decimals": 256,
                                "verified": True}}})}]})
    proxy = tmp_path / "proxy.toml"
    proxy.write_text('[proxy]\nurl = "http://127.0.0.1:%s%s"\n' % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], path))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code % 'token_info("Ethereum", "WIDE")'), str(proxy)],
                          capture_output=True, text=True, timeout=120, env=offline_env())
    assert done.returncode == 0, done.stderr
    assert "Failed to deserialize response. Error: invalid value: integer `256`, expected u8" in json.loads(
        done.stdout)[0]
    assert ("a row whose decimals lie beyond is refused, never cut to 8 bits, over the databases with \"integer 256 out "
            "of range for u8\" and from a GraphQL service with \"invalid value: integer `256`, expected u8\".") in flat(
                "docs/python-api.md")


def answer(columns, rows):
    return {"columns": [list(c) for c in columns], "rows": rows}


MARKET_LIST = answer([("symbol", "VARCHAR"), ("underlying_symbol", "VARCHAR"), ("market_address", "VARBINARY"),
                      ("underlying_address", "VARBINARY")],
                     [["cA", "A", {"hex": "c1" * 20}, {"hex": "11" * 20}], ["cB", "B", {"hex": "c2" * 20},
                                                                          {"hex": "22" * 20}]])


ONE_CALL = answer([("ts", "DATETIME"), ("block", "BIGINT"), ("ti", "INT"), ("selector", "VARCHAR"), ("from", "VARBINARY"),
                   ("market_address", "VARBINARY"), ("call_data", "VARCHAR"), ("value", "VARCHAR")],
                  [["2021-01-01 00:00:00", 5, 0, "1249c58b", {"hex": "ab" * 20}, {"hex": "c1" * 20}, "{}", "1000"]])


POOL_INFO = answer([("token0", "VARBINARY"), ("token1", "VARBINARY"), ("s0", "VARCHAR"), ("s1", "VARCHAR"),
                    ("d0", "INT"), ("d1", "INT"), ("created", "DATETIME"), ("block", "BIGINT"), ("fee", "DECIMAL"),
                    ("spacing", "INT"), ("abi", "VARCHAR")],
                   [[{"hex": "11" * 20}, {"hex": "22" * 20}, "A", "B", 18, 18, "2021-01-01 00:00:00", 1, "0.3", 60, ""]])


# Square-root prices and the rate each gives, ((s / 2^96)^2 in floats): 2^607
# is the largest power of two whose rate a float holds.
SQRT_PRICES = [(2**96, 1.0), (2**607, float(2**1022)), (2**608, math.inf), (2**608 - 2**500, math.inf),
               (int("9" * 400), math.inf)]


def test_the_sql_road_asks_every_listed_market_keeps_each_bound_and_rates_a_huge_price_inf(tmp_path, test_servers):
    if "DVA_SCRIPTED_MYSQL_PORT" not in test_servers:
        pytest.skip("the scripted MySQL-protocol server is not running")
    database = "py_reference_sql_road"
    config = scripted_connection_file(tmp_path, test_servers, database)
    rates = answer([("ts", "DATETIME"), ("block", "BIGINT"), ("sqrt", "VARCHAR")],
                   [["2021-01-01 00:00:%02d" % i, 5 + i, str(s)] for i, (s, _) in enumerate(SQRT_PRICES)])
    code = """
        import datetime, json, sys
        import dur_avivez
        V = dur_avivez.vediduzo
        B = V.BlockNumberOrTimestamp
        p = V.ViriraveZiriVuziride(sys.argv[1])
        utc = datetime.timezone.utc
        calls = {
            "calls": lambda: p.compound_v2_market_calls([], B.block_number(1), B.block_number(9)).move_as_dict(),
            "globals": lambda: p.compound_v2_globals(begin_block=100, end=datetime.datetime(2021, 1, 2, tzinfo=utc))
                       .move_as_dict(),
            "rates": lambda: p.uniswap_v3_pool_exchange_rate("0x" + "e1" * 20, B.block_number(5)).move_as_dict(),
        }
        print(json.dumps(calls[sys.argv[2]]()))  # a rate of inf as Infinity
    """
    got, sent = {}, {}
    for what, script in [("calls", [MARKET_LIST, ONE_CALL]), ("globals", [answer([], [])]),
                         ("rates", [POOL_INFO, rates])]:
        scripted_sql(test_servers, database, "/*dva:script*/ " + json.dumps(script))
        scripted_sql(test_servers, database, "/*dva:recorded*/")
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), config, what], capture_output=True,
                              text=True, timeout=120, env=offline_env())
        assert done.returncode == 0, done.stderr
        got[what] = json.loads(done.stdout)
        sent[what] = scripted_sql(test_servers, database, "/*dva:recorded*/")
    # markets=[]: the market list first, then the calls of each listed market.
    assert len(sent["calls"]) == 2 and "FROM ethereum_compoundv2.markets" in sent["calls"][0]
    assert "0x" + "c1" * 20 in sent["calls"][1] and "0x" + "c2" * 20 in sent["calls"][1]
    assert got["calls"]["market_address"] == ["0x" + "c1" * 20] and "from" not in got["calls"]
    # Each side of the globals keeps its own kind of bound.
    (globals_sql,) = sent["globals"]
    assert "evt_block_number >= '100'" in globals_sql and "evt_block_timestamp <= '2021-01-02 00:00:00 UTC'" in globals_sql
    assert "evt_block_timestamp >=" not in globals_sql and "evt_block_number <=" not in globals_sql
    assert got["rates"]["exchange_rate"] == [rate for _, rate in SQRT_PRICES]
    page = flat("docs/python-api.md")
    assert ("`markets=[]` means every listed market: over the databases the market list is read first "
            "(`compound_v2_market_list`'s), and a GraphQL service is sent the empty list.") in page
    assert ("Each bound is a block or a time of its own, both included: `begin_block=100` with a time `end` asks from "
            "block 100 to that time; a side given both a block and a time keeps the block.") in page
    assert ("a square-root price whose rate passes the float range (every one of 2^608 or more, far past the "
            "contract's 160 bits, does) gives `inf`, without an error.") in page


def test_a_snapshot_without_a_row_or_with_a_row_it_cannot_hold_names_the_market_the_bound_and_the_column(
        tmp_path, test_servers):
    config = mariadb_connection_file(tmp_path, test_servers)
    unreachable = tmp_path / "unreachable.toml"
    # Port 1 of the loopback: nothing listens there, so the connection is refused.
    unreachable.write_text(re.sub(r"port = \d+", "port = 1", open(config).read()))
    out = run("""
        import datetime, json
        import dur_avivez
        V = dur_avivez.vediduzo
        p = V.ViriraveZiriVuziride(%r)
        utc = datetime.timezone.utc
        def market(n):
            return "0xc%%d%%s%%02d" %% (n, "0" * 36, n)
        def said(*args):
            try:
                p.compound_v2_market_snapshot(*args)
                return "a row"
            except Exception as e:
                return str(e)
        print(json.dumps([said(market(1), False, 50), said(market(1), True, 100),
                          said(market(1), False, None, datetime.datetime(2021, 4, 30, tzinfo=utc)),
                          said(market(3), False), said(market(9), False, 50), said(market(7), False),
                          said(market(4), False), said(market(1), True, 101)]))
    """ % config, {"VEDIDUZO_CACHE_DIR": str(tmp_path / "cache")})
    prefix = "ViriraveZiriVuziride error: Error in compound_v2_market_snapshot: "
    no_event = prefix + "the data source holds no event of the market "
    within = ": it knows no such market, or none of the market's events lies within that bound"
    # Market 1's first event is at block 100, at midnight of 1 May 2021;
    # market 3 is listed without events, market 9 is not known at all.
    assert out[:5] == [
        no_event + "0xc100000000000000000000000000000000000001 at or before block 50" + within,
        no_event + "0xc100000000000000000000000000000000000001 before block 100" + within,
        no_event + "0xc100000000000000000000000000000000000001 at or before 2021-04-30T00:00:00Z" + within,
        no_event + "0xc300000000000000000000000000000000000003: it knows no such market, or none of its events",
        no_event + "0xc900000000000000000000000000000000000009 at or before block 50" + within]
    call = ("compound_v2_market_snapshot(market = Asset { address: 0xc%d" + "0" * 36 + "%02d }, "
            "exclusive_upper_bound = false, at = None)")
    assert out[5] == prefix + ("error occurred while decoding column 6 (`cash`): unexpected null; try decoding as an "
                               "`Option` (row 1 of the answer to %s)" % (call % (7, 7)))
    assert out[6] == prefix + ("error occurred while decoding column 3 (`underlying_decimals`): integer 256 out of "
                               "range for u8 (row 1 of the answer to %s)" % (call % (4, 4)))
    assert out[7] == "a row"
    page = flat("docs/python-api.md")
    assert '"' + out[0].split("error: ", 1)[1] + '"' in page
    assert ('("before block 50" with `exclusive_upper_bound=True`, the time in RFC 3339 for `at`, and without a bound '
            '"...: it knows no such market, or none of its events")') in page
    assert '"' + out[5].split("error: ", 1)[1] + '"' in page
    readme = flat("README.md")
    assert '"' + out[5].split("compound_v2_market_snapshot: ", 1)[1] + '"' in readme
    refused = run("""
        import json
        import dur_avivez
        try:
            dur_avivez.vediduzo.ViriraveZiriVuziride(%r).compound_v2_market_snapshot("0x" + "c1" * 20, False)
        except Exception as e:
            print(json.dumps(str(e)))
    """ % str(unreachable), {})
    assert refused == prefix + ("error communicating with database: Can't connect to server on '127.0.0.1' (111) "
                                "(the database at 127.0.0.1, port 1)")
    assert '"' + refused.split("compound_v2_market_snapshot: ", 1)[1] + '"' in readme
