"""The data provider's Compound V2 market snapshot, market list and borrow
index on MariaDB (fixture compound_v2_markets), and its globals from the
scripted GraphQL service. Python's decimal is the oracle of the decimal
attributes. Each case runs in a fresh interpreter, since the provider's
configuration is fixed by its first use in a process."""
import base64
import decimal
import json
import os
import uuid

import pytest
from provider_support import control, mariadb_connection_file, run


def market(n, upper=False):
    text = "c%d%s%02d" % (n, "0" * 36, n)
    return "0x" + (text.upper() if upper else text)


@pytest.fixture()
def config(tmp_path, test_servers):
    return mariadb_connection_file(tmp_path, test_servers)


PROVIDER = """
import datetime
import decimal
import json
import dur_avivez
V = dur_avivez.vediduzo
p = V.ViriraveZiriVuziride(%r)
utc = datetime.timezone.utc
def attempt(f):
    try:
        return f()
    except Exception as e:
        return [type(e).__name__, str(e)]
"""

SNAPSHOT_FIELDS = [
    "timestamp", "event_block_number", "event_index", "underlying_decimals", "underlying_price_eth",
    "underlying_price_usd", "cash", "exchange_rate", "collateral_factor", "reserve_factor", "reserves",
    "total_supply", "borrow_rate", "total_borrow", "supply_rate", "utilization", "multiplier", "base_rate",
    "multiplier_per_block", "jump_multiplier_per_block", "blocks_per_year", "kink", "base_rate_per_block"]


def test_a_snapshot_carries_the_databases_decimals_exactly_and_none_for_absent_rates(config, tmp_path):
    out = run(PROVIDER % config + f"""
import numpy
first = p.compound_v2_market_snapshot({market(1)!r}, numpy.bool_(True), at_block=200)
latest = p.compound_v2_market_snapshot({market(1, upper=True)!r}, exclusive_upper_bound=False)
d = first.to_dict()
print(json.dumps([type(first).__name__, repr(first), str(first) == repr(first), list(d),
                  {{k: str(v) if isinstance(v, decimal.Decimal) else v for k, v in d.items()}},
                  [type(getattr(first, f)).__name__ for f in {SNAPSHOT_FIELDS!r}],
                  first.cash is not first.cash and first.cash == first.cash,
                  latest.to_dict()["multiplier"], repr(latest).endswith(", base_rate_per_block=None)"),
                  latest.timestamp, latest.event_index]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out[0] == "CompoundV2MarketSnapshot"
    assert out[3] == SNAPSHOT_FIELDS
    values = out[4]
    assert values["timestamp"] == 1619827200 and values["event_block_number"] == 100
    assert values["event_index"] == 0 and values["underlying_decimals"] == 18
    # The database's DECIMAL(38,18) texts, read by Python's decimal.
    assert decimal.Decimal(values["cash"]) == decimal.Decimal("12345678901234567890.123456789012345678")
    assert values["cash"] == "12345678901234567890.123456789012345678"
    assert values["underlying_price_eth"] == "1.50000000000E-7"
    assert decimal.Decimal(values["underlying_price_eth"]).as_tuple().exponent == -18
    assert values["blocks_per_year"] == "2102400"
    assert out[5] == ["int"] * 4 + ["Decimal"] * 19
    assert out[2] is True and out[6] is True
    assert out[1].startswith("CompoundV2MarketSnapshot(timestamp=1619827200, event_block_number=100, event_index=0, "
                             "underlying_decimals=18, underlying_price_eth=1.50000000000E-7, ")
    assert ", blocks_per_year=Some(BigDecimal { sign: Plus, scale: 0, limbs: [2102400] }), " in out[1]
    assert out[7:] == [None, True, 1619913600, 3]


def test_snapshot_arguments_are_checked_before_any_query_and_a_block_wins_over_a_time(config, tmp_path):
    out = run(PROVIDER % config + f"""
noon = datetime.datetime(2021, 5, 2, tzinfo=utc)
both = p.compound_v2_market_snapshot({market(1)!r}, True, 200, noon)
print(json.dumps([both.event_block_number,
                  attempt(lambda: p.compound_v2_market_snapshot({market(3)!r}, False)),
                  attempt(lambda: p.compound_v2_market_snapshot("0X" + "c" * 40, False)),
                  attempt(lambda: p.compound_v2_market_snapshot("0x" + "c" * 39, False)),
                  attempt(lambda: p.compound_v2_market_snapshot("0xg" + "c" * 39, False)),
                  attempt(lambda: p.compound_v2_market_snapshot({market(4)!r}, False))[1],
                  attempt(lambda: p.compound_v2_market_snapshot({market(1)!r}, 1))[0],
                  attempt(lambda: p.compound_v2_market_snapshot({market(1)!r}, False, at_block=-1))[0],
                  attempt(lambda: p.compound_v2_market_snapshot({market(1)!r}, False, 1, datetime.datetime(2021, 5, 2))),
                  attempt(lambda: p.compound_v2_market_snapshot({market(1)!r}, False,
                      at=datetime.datetime(2021, 5, 2, tzinfo=datetime.timezone(datetime.timedelta(hours=1))))),
                  p.compound_v2_market_snapshot({market(1)!r}, True, at=noon).event_block_number]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    prefix = "ViriraveZiriVuziride error: Error in compound_v2_market_snapshot"
    assert out[0] == 100
    assert out[1] == ["ZadadezeZeziDedidudiDeduz", prefix + ": the data source holds no event of the market "
                      + market(3) + ": it knows no such market, or none of its events"]
    assert out[2] == ["ZadadezeZeziDedidudiDeduz", prefix + ": input string has an invalid prefix"]
    assert out[3] == ["ZadadezeZeziDedidudiDeduz", prefix + ": input string has an invalid number of bytes"]
    assert out[4] == ["ZadadezeZeziDedidudiDeduz", prefix + ": Invalid byte g at position 0"]
    assert out[5].startswith(prefix + ": error occurred while decoding column 3 (`underlying_decimals`): ")
    assert out[6:8] == ["TypeError", "OverflowError"]
    assert out[8][0] == "TypeError" and out[8][1] == "argument 'at': expected a datetime with non-None tzinfo"
    assert out[9] == ["ValueError", "expected datetime.timezone.utc"]
    assert out[10] == 100
    files = sorted(f for f in os.listdir(tmp_path) if f.startswith("compound_v2_market_snapshot-"))
    # The block alone names the call with both arguments; the time alone, no
    # market and the undecodable market 4 are further files or none.
    assert len(files) == 3


def test_the_market_list_comes_as_four_text_columns_emptied_by_the_move(config, tmp_path):
    out = run(PROVIDER % config + """
c = p.compound_v2_market_list()
first = c.move_as_dict()
print(json.dumps([type(c).__name__, [[f.name, f.doc, f.type] for f in type(c).describe()],
                  [f.name for f in c.describe()], list(first.items()), c.move_as_dict(),
                  [type(c).__module__, hasattr(dur_avivez, type(c).__name__), hasattr(V, type(c).__name__)],
                  attempt(lambda: type(c)())]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out[5] == ["dur_avivez", False, False]
    assert out[6] == ["TypeError", "No constructor defined for CompoundV2MarketListRowDataColumns"]
    assert out[0] == "CompoundV2MarketListRowDataColumns"
    names = ["symbol", "underlying_symbol", "market_address", "underlying_address"]
    assert out[1] == [[n, None, "Sequence[str]"] for n in names]
    assert out[2] == names
    assert out[3] == [["symbol", ["cWETH", "cUSDC", ""]], ["underlying_symbol", ["WETH", "USDC", ""]],
                      ["market_address", [market(1), market(2), market(3)]],
                      ["underlying_address", ["0x" + "1" * 40, "0x" + "2" * 40,
                                              "0xdead00000000000000000000000000000000dead"]]]
    assert out[4] == {n: [] for n in names}
    with open(tmp_path / "compound_v2_market_list-30406EA523C53DEF", "rb") as f:
        assert f.read().startswith(b"compound_v2_market_list()\ncount=0, size=")


def test_reading_a_missing_market_list_file_names_the_method(config, tmp_path):
    out = run(PROVIDER % config + """
print(json.dumps(attempt(lambda: p.compound_v2_market_list())))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path), "VEDIDUZO_CACHE_ACTION": "Read"})
    assert out[0] == "ZadadezeZeziDedidudiDeduz"
    assert out[1].startswith("ViriraveZiriVuziride error: Error in compound_v2_market_list: Error reading cache file '")


def test_a_borrow_index_is_an_exact_int_or_none(config, tmp_path):
    out = run(PROVIDER % config + f"""
b = p.compound_v2_market_borrow_index({market(1)!r}, "cErc20_evt_AccrueInterest", at_block=300)
print(json.dumps([type(b).__name__, repr(b), str(b), list(b.to_dict().items()), b.borrow_index == 123456789012345678901234567890,
                  p.compound_v2_market_borrow_index({market(1)!r}, "cEther_evt_AccrueInterest", 100) is None,
                  attempt(lambda: p.compound_v2_market_borrow_index({market(1)!r}, "AccrueInterest")),
                  attempt(lambda: p.compound_v2_market_borrow_index("0x" + "c" * 38, "cEther_evt_AccrueInterest")),
                  attempt(lambda: p.compound_v2_market_borrow_index({market(1)!r}, 5))[0]]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    text = "CompoundV2MarketBorrowIndex(timestamp=1619913600, block_number=200, borrow_index=123456789012345678901234567890)"
    assert out[:4] == ["CompoundV2MarketBorrowIndex", text, text,
                       [["timestamp", 1619913600], ["block_number", 200], ["borrow_index", 123456789012345678901234567890]]]
    assert out[4:6] == [True, True]
    prefix = "ViriraveZiriVuziride error: Error in compound_v2_market_borrow_index: "
    assert out[6] == ["ZadadezeZeziDedidudiDeduz", prefix + "Invalid event_type; should be one of cErc20_evt_AccrueInterest, "
                      "cErc20Delegator_evt_AccrueInterest, cEther_evt_AccrueInterest"]
    assert out[7] == ["ZadadezeZeziDedidudiDeduz", prefix + "input string has an invalid number of bytes"]
    assert out[8] == "TypeError"


GLOBALS = {"data": {"compoundV2Globals": {
    "timestamp": ["2021-05-01T00:00:00.9Z", "2021-05-02T00:00:00Z"],
    "closeFactor": ["0.500000000000000000", "0.5"],
    "liquidationIncentive": ["1.080000000000000000", "1E-7"],
}}}


def test_globals_keep_their_decimals_scale_and_send_a_block_over_a_time(graphql_server, tmp_path):
    rid = uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(GLOBALS)}]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    out = run(PROVIDER % str(config) + """
c = p.compound_v2_globals(begin_block=100, begin=datetime.datetime(2021, 1, 1, tzinfo=utc),
                          end=datetime.datetime(2021, 6, 1, 0, 0, 0, 250000, tzinfo=utc))
d = c.move_as_dict()
print(json.dumps([type(c).__name__, [[f.name, f.type] for f in c.describe()], d["timestamp"],
                  [str(x) for x in d["close_factor"] + d["liquidation_incentive"]],
                  [type(x).__name__ for x in d["close_factor"]], list(c.move_as_dict().values()),
                  attempt(lambda: p.compound_v2_globals(begin=5))[0]]))
""", {"SSL_CERT_FILE": graphql_server["DVA_GRAPHQL_CA"], "VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out[0] == "CompoundV2GlobalsRowDataColumns"
    assert out[1] == [["timestamp", "Sequence[int]"], ["close_factor", "Sequence[decimal.Decimal]"],
                      ["liquidation_incentive", "Sequence[decimal.Decimal]"]]
    assert out[2] == [1619827200, 1619913600]
    assert out[3] == ["0.500000000000000000", "0.5", "1.080000000000000000", "1E-7"]
    assert decimal.Decimal(out[3][0]).as_tuple().exponent == -18
    assert out[4] == ["Decimal", "Decimal"]
    assert out[5] == [[], [], []]
    assert out[6] == "TypeError"
    seen = control(graphql_server, f"/_control/requests/{rid}")
    assert len(seen) == 1
    body = json.loads(base64.b64decode(seen[0]["body_base64"]))
    assert body["variables"] == {"begin": "100", "end": "2021-06-01 00:00:00.250 UTC"}


def test_a_market_without_events_is_a_logged_success_and_verifies_from_its_file(config, tmp_path):
    log = tmp_path / "calls.log"
    code = PROVIDER % config + f"""
print(json.dumps([attempt(lambda: p.compound_v2_market_snapshot({market(3)!r}, False)),
                  p.compound_v2_market_snapshot({market(1)!r}, False).event_index,
                  p.compound_v2_market_borrow_index({market(1)!r}, "cEther_evt_AccrueInterest", 1) is None]))
"""
    (tmp_path / "cache").mkdir()
    for action in ["Cache", "Verify"]:
        out = run(code, {"VEDIDUZO_CACHE_DIR": str(tmp_path / "cache"), "VEDIDUZO_CACHE_ACTION": action,
                         "VEDIDUZO_CACHE_FORMAT": "MessagePack", "VEDIDUZO_LOG": str(log)})
        assert out == [["ZadadezeZeziDedidudiDeduz",
                        "ViriraveZiriVuziride error: Error in compound_v2_market_snapshot: the data source holds no "
                        "event of the market %s: it knows no such market, or none of its events" % market(3)], 3,
                       True]
    lines = log.read_text().splitlines()
    empty = f"CALL compound_v2_market_snapshot(market = Asset {{ address: {market(3)} }}, " \
            "exclusive_upper_bound = false, at = None) -> Success in "
    results = [line for line in lines if ": CALL " in line]
    assert len(results) == 6
    assert empty in results[0] and " [Write " in results[0]
    assert empty in results[3] and " [Read " in results[3]
    # Verify found every fresh answer equal to the one read back.
    assert all(" [Read " in line for line in results[3:])
    assert not [f for f in os.listdir(tmp_path / "cache") if "mismatch" in f]


@pytest.mark.parametrize("fmt", ["JSON", "MessagePack"])
def test_the_database_data_sets_answer_alike_when_cached_read_back_and_verified(config, tmp_path, fmt):
    log = tmp_path / "calls.log"
    code = PROVIDER % config + f"""
print(json.dumps([repr(p.compound_v2_market_snapshot({market(1)!r}, False, at_block=200)),
                  attempt(lambda: p.compound_v2_market_snapshot({market(3)!r}, True)),
                  p.compound_v2_market_list().move_as_dict(),
                  repr(p.compound_v2_market_borrow_index({market(1)!r}, "cErc20_evt_AccrueInterest", at_block=300)),
                  p.compound_v2_market_borrow_index({market(1)!r}, "cEther_evt_AccrueInterest", 1) is None]))
"""
    (tmp_path / "cache").mkdir()
    outs = [run(code, {"VEDIDUZO_CACHE_DIR": str(tmp_path / "cache"), "VEDIDUZO_CACHE_ACTION": action,
                       "VEDIDUZO_CACHE_FORMAT": fmt, "VEDIDUZO_LOG": str(log)})
            for action in ["Cache", "Read", "Verify"]]
    assert outs[0] == outs[1] == outs[2]
    assert outs[0][0].startswith("CompoundV2MarketSnapshot(timestamp=") and outs[0][4] is True
    results = [line for line in log.read_text().splitlines() if ": CALL " in line]
    assert len(results) == 15
    # Written by Cache, answered from the files by Read, and found equal by Verify.
    assert all(" [Write " in line for line in results[:5]), results[:5]
    assert all(" [Read " in line for line in results[5:]), results[5:]
    assert not [f for f in os.listdir(tmp_path / "cache") if "mismatch" in f]


def test_globals_from_the_service_are_cached_read_back_and_verified_alike(graphql_server, tmp_path):
    rid = uuid.uuid4().hex
    answer = {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(GLOBALS)}
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [answer, answer]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    log = tmp_path / "calls.log"
    code = PROVIDER % str(config) + """
d = p.compound_v2_globals(begin_block=100).move_as_dict()
print(json.dumps({k: [str(x) for x in v] for k, v in d.items()}))
"""
    (tmp_path / "cache").mkdir()
    outs = [run(code, {"SSL_CERT_FILE": graphql_server["DVA_GRAPHQL_CA"], "VEDIDUZO_CACHE_DIR": str(tmp_path / "cache"),
                       "VEDIDUZO_CACHE_ACTION": action, "VEDIDUZO_LOG": str(log)})
            for action in ["Cache", "Read", "Verify"]]
    assert outs[0] == outs[1] == outs[2]
    assert outs[0]["close_factor"] == ["0.500000000000000000", "0.5"]
    results = [line for line in log.read_text().splitlines() if ": CALL " in line]
    assert [" [Write " in results[0], " [Read " in results[1], " [Read " in results[2]] == [True] * 3
    # Read asked the service nothing.
    assert len(control(graphql_server, f"/_control/requests/{rid}")) == 2


def test_row_attributes_are_documented_by_the_empty_text(config, tmp_path):
    out = run(PROVIDER % config + f"""
s = p.compound_v2_market_snapshot({market(1)!r}, False)
b = p.compound_v2_market_borrow_index({market(1)!r}, "cErc20_evt_AccrueInterest")
print(json.dumps([[getattr(type(o), name).__doc__ for name in names]
                  for o, names in [(s, {SNAPSHOT_FIELDS!r}), (b, ["timestamp", "block_number", "borrow_index"])]]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out == [[""] * 23, [""] * 3]
