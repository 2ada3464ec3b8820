"""The data provider's Compound V2 market calls: the seven columns from the
scripted GraphQL service and from the scripted analytical database (through
the result cache under Cache, Read and Verify), the arguments as the service
gets them, the arguments refused before anything is asked, and bytes that are
not UTF-8 from the database. Each case runs in a fresh interpreter, since the
provider's configuration is fixed by its first use."""
import base64
import json
import os
import pathlib
import textwrap
import urllib.request
import uuid

import pytest

from provider_support import run, scripted_sql

COLUMNS = ["timestamp", "block_number", "trace_index", "market_address", "value", "call_name", "data"]
MARKET = "4ddc2d193948926d02f9b1fe9e1daa0718270ed5"


def control(env, path, body=None):
    url = f"http://127.0.0.1:{env['DVA_GRAPHQL_HTTP_PORT']}{path}"
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data)) as r:
        return json.loads(r.read() or b"null")


SERVICE_CALLS = {"data": {"compoundV2MarketCalls": {
    "callName": ["MintCerc20", "MintCeth", "RedeemCerc20"],
    "timestamp": ["2021-01-01T00:00:00.900Z", "1969-12-31T23:59:59.5Z", "2021-01-01T00:00:00Z"],
    "blockNumber": [12376729, 1, 2],
    "traceIndex": [4, 0, 1],
    "from": ["0x" + "1" * 40, "0x" + "2" * 40, "0x" + "3" * 40],
    "marketAddress": ["0x" + MARKET.upper(), "0x" + MARKET, "0x" + MARKET],
    "data": [{"mintAmount": "0x3e8", "b": [1, {"x": None}]}, {}, {"redeemTokens": "0x1"}],
    "value": [None, "0", "115792089237316195423570985008687907853269984665640564039457584007913129639935"],
}}}

CALL = """
import json
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
B = v.BlockNumberOrTimestamp
def attempt(f):
    try:
        return f()
    except Exception as e:
        return [type(e).__name__, str(e)]
"""


def test_market_calls_come_as_seven_columns_and_refuse_bad_arguments_first(graphql_server, tmp_path):
    rid = uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(SERVICE_CALLS)}]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    good = "0x" + MARKET
    code = CALL % str(config) + textwrap.dedent("""
        c = p.compound_v2_market_calls(("0x" + %(m)r.upper(), %(g)r, %(g)r), B.block_number(17000000), limit=True)
        cls = type(c)
        first = c.move_as_dict()
        calls = p.compound_v2_market_calls
        print(json.dumps([cls.__module__ + "." + cls.__name__,
                          [[f.name, f.doc, f.type] for f in cls.describe()], first, c.move_as_dict(),
                          calls.__text_signature__,
                          attempt(lambda: calls(["0X" + "ab" * 20], B.block_number(1))),
                          attempt(lambda: calls(["0x" + "ab" * 19], B.block_number(1))),
                          attempt(lambda: calls(["0x" + "g" + "a" * 39], B.block_number(1))),
                          attempt(lambda: calls([%(g)r, "0x" + "zz"], B.block_number(1))),
                          attempt(lambda: calls(%(g)r, B.block_number(1))),
                          attempt(lambda: calls(5, B.block_number(1))),
                          attempt(lambda: calls([5], B.block_number(1))),
                          attempt(lambda: calls([], 17)),
                          attempt(lambda: calls([], B.block_number(1), limit=-1)),
                          attempt(lambda: calls([], B.block_number(1), offset=2**32)),
                          attempt(lambda: calls([], B.block_number(1), end=5))]))
    """) % {"m": MARKET, "g": good}
    env = dict(SSL_CERT_FILE=graphql_server["DVA_GRAPHQL_CA"], VEDIDUZO_CACHE_DIR=str(tmp_path))
    out = run(code, env)
    assert out[0] == "dur_avivez.CompoundV2MarketCallsRowDataColumns"
    assert out[1] == [["timestamp", None, "Sequence[int]"], ["block_number", None, "Sequence[int]"],
                      ["trace_index", None, "Sequence[int]"], ["market_address", None, "Sequence[str]"],
                      ["value", None, "Sequence[Optional[str]]"], ["call_name", None, "Sequence[str]"],
                      ["data", None, "Sequence[str]"]]
    first = out[2]
    assert list(first) == COLUMNS  # no `from`
    # Whole seconds, the fraction dropped toward the earlier second.
    assert first["timestamp"] == [1609459200, -1, 1609459200]
    assert first["block_number"] == [12376729, 1, 2]
    assert first["trace_index"] == [4, 0, 1]
    assert first["market_address"] == [good] * 3
    assert first["value"] == [None, "0", str(2**256 - 1)]
    assert first["call_name"] == ["MintCerc20", "MintCeth", "RedeemCerc20"]
    # Compact JSON, members in key order, as the service sent them.
    assert first["data"] == ['{"b":[1,{"x":null}],"mintAmount":"0x3e8"}', "{}", '{"redeemTokens":"0x1"}']
    assert out[3] == {k: [] for k in COLUMNS}
    assert out[4] == "($self, markets, begin, end=None, limit=None, offset=None)"
    prefix = "ViriraveZiriVuziride error: Error in compound_v2_market_calls: "
    assert out[5] == ["ZadadezeZeziDedidudiDeduz", prefix + "input string has an invalid prefix"]
    assert out[6] == ["ZadadezeZeziDedidudiDeduz", prefix + "input string has an invalid number of bytes"]
    assert out[7] == ["ZadadezeZeziDedidudiDeduz", prefix + "Invalid byte g at position 0"]
    assert out[8] == ["ZadadezeZeziDedidudiDeduz", prefix + "input string has an invalid number of bytes"]
    assert out[9] == ["TypeError", "argument 'markets': Can't extract `str` to `Vec`"]
    assert out[10] == ["TypeError", "argument 'markets': 'int' object cannot be converted to 'Sequence'"]
    assert out[11] == ["TypeError", "argument 'markets': 'int' object cannot be converted to 'PyString'"]
    assert out[12] == ["TypeError", "argument 'begin': 'int' object cannot be converted to 'BlockNumberOrTimestamp'"]
    assert out[13][0] == "OverflowError" and out[14][0] == "OverflowError"
    assert out[15] == ["TypeError", "argument 'end': 'int' object cannot be converted to 'BlockNumberOrTimestamp'"]
    seen = control(graphql_server, f"/_control/requests/{rid}")
    assert len(seen) == 1  # refused arguments ask nothing
    body = json.loads(base64.b64decode(seen[0]["body_base64"]))
    # A tuple is a list; duplicates and order stay; `True` is the limit 1.
    assert body["variables"] == {"markets": [good] * 3, "begin": "17000000", "end": None, "limit": 1, "offset": None}


DB_CALLS = {"columns": [["call_block_time", "DATETIME"], ["call_block_number", "BIGINT"], ["call_tx_index", "INT"],
                        ["selector", "VARCHAR"], ["from", "VARBINARY"], ["market_address", "VARBINARY"],
                        ["call_data", "VARCHAR"], ["value", "VARCHAR"]],
            "rows": [["2021-01-01 00:00:00.500", 12376729, 4, "a0712d68", {"hex": "11" * 20}, {"hex": MARKET},
                      json.dumps({"mintAmount": "1_000", "minter": "0x1"}), None],
                     ["2021-01-01 00:00:12", 12376730, 0, "1249c58b", {"hex": "11" * 19}, {"hex": MARKET},
                      "{}", "0"],
                     ["2021-01-01 00:00:24", 12376731, 1, "f5e3c462", {"hex": "22" * 20}, {"hex": MARKET},
                      json.dumps({"borrower": "0x" + "AB" * 20, "cTokenCollateral": "0x" + MARKET,
                                  "repayAmount": str(10**30)}), "1000000000000000000000"]]}


def test_market_calls_from_the_database_are_cached_read_back_and_verified_without_a_mismatch(test_servers, tmp_path):
    if "DVA_SCRIPTED_MYSQL_PORT" not in test_servers:
        pytest.skip("the scripted MySQL-protocol server is not running")
    database = "py_market_calls_cached"  # the test's own script on the shared server
    config = tmp_path / "connection.toml"
    config.write_text("[connection.starrocks]\nhost = \"127.0.0.1\"\nport = %s\nuser = \"reader\"\n"
                      "password = \"reader-pw\"\ndatabase = \"%s\"\n" % (test_servers["DVA_SCRIPTED_MYSQL_PORT"], database))
    code = CALL % str(config) + textwrap.dedent("""
        c = p.compound_v2_market_calls(["0x" + %r], B.block_number(12376729), B.block_number(12376731))
        print(json.dumps(c.move_as_dict()))
    """) % MARKET
    expected = {
        "timestamp": [1609459200, 1609459212, 1609459224],
        "block_number": [12376729, 12376730, 12376731],
        "trace_index": [4, 0, 1],
        "market_address": ["0x" + MARKET] * 3,
        "value": [None, "0", "1000000000000000000000"],
        "call_name": ["MintCerc20", "MintCeth", "LiquidateBorrowCerc20"],
        # Normalised whatever notation the database used.
        "data": ['{"mintAmount":"0x3e8"}', "{}",
                 '{"borrower":"0x' + "ab" * 20 + '","cTokenCollateral":"0x' + MARKET + '","repayAmount":"0x'
                 + format(10**30, "x") + '"}'],
    }
    for fmt in ["MessagePack", "JSON"]:
        cache = tmp_path / fmt
        cache.mkdir()
        scripted_sql(test_servers, database, "/*dva:script*/ " + json.dumps(DB_CALLS))
        scripted_sql(test_servers, database, "/*dva:recorded*/")
        sent = []
        for action in ["Cache", "Read", "Verify"]:
            env = dict(VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_FORMAT=fmt, VEDIDUZO_CACHE_ACTION=action)
            assert run(code, env) == expected, (fmt, action)
            sent.append(len(scripted_sql(test_servers, database, "/*dva:recorded*/")))
        # Cache asked once, Read never, Verify once again; the stored rows
        # equal the fresh ones, so no mismatch file was written.
        assert sent == [1, 0, 1], fmt
        files = sorted(os.listdir(cache))
        assert len(files) == 1 and files[0].startswith("compound_v2_market_calls-"), files


def with_cell(answer, column, value):
    """The answer's first row alone, its cell `column` holding `value`."""
    cells = list(answer["rows"][0])
    cells[column] = value
    return dict(answer, rows=[cells])


# The row of the answer that cannot be read, and the call it answers.
IN_ROW_1 = (" (row 1 of the answer to compound_v2_market_calls(markets = [Asset { address: 0x%s }], begin = "
            "BlockNumber(1), end = None, limit = None, offset = None))" % MARKET)


# The bytes FF FE from the database: in an error packet, or in a cell of the
# first row. The call fails with the module's exception, its message UTF-8
# (each invalid sequence shown as U+FFFD), instead of UnicodeDecodeError.
@pytest.mark.parametrize("answer, cause", [
    ({"error": {"code": 1105, "message": {"hex": "41fffe42"}}},
     "error returned from database: 1105 (HY000): A\ufffd\ufffdB"),
    (with_cell(DB_CALLS, 0, {"hex": "fffe"}),
     "error occurred while decoding column 0 (`call_block_time`): invalid date-time \ufffd\ufffd" + IN_ROW_1),
    (with_cell(DB_CALLS, 1, {"hex": "fffe"}),
     "error occurred while decoding column 1 (`call_block_number`): integer \ufffd\ufffd out of range for i64" + IN_ROW_1),
    (with_cell(DB_CALLS, 3, {"hex": "fffe"}),
     "error occurred while decoding column 3 (`selector`): invalid utf-8 sequence of 1 bytes from index 0" + IN_ROW_1),
], ids=["error packet", "datetime column", "number column", "text column"])
def test_bytes_that_are_not_utf8_from_the_database_fail_as_the_module_exception(test_servers, tmp_path, answer, cause):
    # A script a case of its own: the cases may run side by side on the shared server.
    database = "py_market_calls_not_utf8_" + uuid.uuid4().hex[:12]
    port = test_servers["DVA_SCRIPTED_MYSQL_PORT"]
    config = tmp_path / "connection.toml"
    config.write_text("[connection.starrocks]\nhost = \"127.0.0.1\"\nport = %s\nuser = \"reader\"\n"
                      "password = \"reader-pw\"\ndatabase = \"%s\"\n" % (port, database))
    scripted_sql(test_servers, database, "/*dva:script*/ " + json.dumps(answer))
    code = CALL % str(config) + textwrap.dedent("""
        print(json.dumps(attempt(lambda: p.compound_v2_market_calls(["0x" + %r], B.block_number(1)))))
    """) % MARKET
    assert run(code, {}) == ["ZadadezeZeziDedidudiDeduz",
                             "ViriraveZiriVuziride error: Error in compound_v2_market_calls: " + cause]


def test_limit_and_offset_take_any_index_and_refuse_counts_beyond_thirty_two_bits(graphql_server, tmp_path):
    rid = uuid.uuid4().hex
    empty = {"data": {"compoundV2MarketCalls": {k: [] for k in ["callName", "timestamp", "blockNumber", "traceIndex",
                                                                 "from", "marketAddress", "data", "value"]}}}
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(empty)}]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    code = CALL % str(config) + textwrap.dedent("""
        import numpy
        calls = p.compound_v2_market_calls
        first = B.block_number(1)
        print(json.dumps([calls([], first, limit=numpy.int64(4294967295), offset=numpy.uint8(7)).move_as_dict(),
                          attempt(lambda: calls([], first, limit=numpy.int64(-1))),
                          attempt(lambda: calls([], first, offset=4294967296)),
                          attempt(lambda: calls([], first, offset=2**70))[0],
                          attempt(lambda: calls([], first, limit=1.0))[0]]))
    """)
    out = run(code, dict(SSL_CERT_FILE=graphql_server["DVA_GRAPHQL_CA"], VEDIDUZO_CACHE_DIR=str(tmp_path)))
    assert out[0] == {k: [] for k in COLUMNS}
    assert out[1] == out[2] == ["OverflowError", "out of range integral type conversion attempted"]
    assert out[3:] == ["OverflowError", "TypeError"]
    seen = control(graphql_server, f"/_control/requests/{rid}")
    assert len(seen) == 1
    body = json.loads(base64.b64decode(seen[0]["body_base64"]))
    assert (body["variables"]["limit"], body["variables"]["offset"]) == (4294967295, 7)


# A cache file written by hand: a row's `value` written as empty text holds no
# amount and is refused naming the file, in both forms, as an empty amount
# of a recorded pool call is; the row itself reads, as the same file with
# another value text shows (a prefix alone being zero, as in pool calls).
@pytest.mark.parametrize("form", ["JSON", "MessagePack"])
@pytest.mark.parametrize("value, expected", [("0", "0"), ("1_000", "1000"), ("0x", "0"), ("", None)])
def test_a_cached_value_of_empty_text_is_refused_naming_the_file(tmp_path, form, value, expected):
    import msgpack

    from provider_support import readme_cache_file_name

    line = ("compound_v2_market_calls(markets = [Asset { address: 0x%s }], begin = BlockNumber(1), end = None, "
            "limit = None, offset = None)" % MARKET)
    row = {"call_name": "MintCeth", "timestamp": "2021-01-01T00:00:12Z", "block_number": 12376730, "trace_index": 0,
           "from": "0x" + "11" * 20, "market_address": "0x" + MARKET, "data": {}, "value": value}
    data = json.dumps([row]).encode() if form == "JSON" else msgpack.packb([row])
    path = tmp_path / readme_cache_file_name()(line)
    path.write_bytes(b"%s\ncount=0, size=%d\n__DATA(%s)__\n%s" % (line.encode(), len(data), form.encode(), data))
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:9/unused"\n')
    code = CALL % str(config) + textwrap.dedent("""
        print(json.dumps(attempt(lambda: p.compound_v2_market_calls(["0x" + %r], B.block_number(1)).move_as_dict())))
    """) % MARKET
    got = run(code, dict(VEDIDUZO_CACHE_DIR=str(tmp_path), VEDIDUZO_CACHE_ACTION="Read"))
    if expected is not None:
        assert got["value"] == [expected], got
        return
    assert got[0] == "ZadadezeZeziDedidudiDeduz"
    refusal = ("Cache file '%s', row 1, field `value`: invalid value: string \"\", expected an integer of 0 to "
               "2^256-1, as decimal or 0x hexadecimal text" % path)
    assert got[1].startswith("ViriraveZiriVuziride error: Error in compound_v2_market_calls: " + refusal), got[1]
    if form == "JSON":
        readme = " ".join((pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text("utf-8").split())
        assert ("``" + refusal.replace(str(path), "<path>") + " at line ") in readme


# A value text from the service and from the database reads as Python's own
# int() reads base-10 digits, or is refused naming the field, the row and
# the call, and leaves no cache file: the empty text holds no amount on
# these roads as in a cache file (above).
@pytest.mark.parametrize("road", ["service", "database"])
@pytest.mark.parametrize("text", ["", "0", "1_000", "12a"])
def test_a_value_text_from_the_service_or_the_database_reads_as_its_digits_or_is_refused_naming_the_row(
        request, tmp_path, road, text):
    test_servers = request.getfixturevalue("graphql_server" if road == "service" else "test_servers")
    if road == "service":
        rid = uuid.uuid4().hex
        answer = {"data": {"compoundV2MarketCalls": {
            "callName": ["MintCeth", "MintCeth"], "timestamp": ["2021-01-01T00:00:00Z", "2021-01-01T00:00:12Z"],
            "blockNumber": [1, 2], "traceIndex": [0, 0], "from": ["0x" + "1" * 40] * 2,
            "marketAddress": ["0x" + MARKET] * 2, "data": [{}, {}], "value": ["5", text]}}}
        control(test_servers, "/_control/script", {"path": f"/t/{rid}", "answers": [
            {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(answer)}]})
        connection = '[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (test_servers["DVA_GRAPHQL_HTTPS_PORT"], rid)
        env = dict(SSL_CERT_FILE=test_servers["DVA_GRAPHQL_CA"])
        cause = "field `value`: "
    else:
        if "DVA_SCRIPTED_MYSQL_PORT" not in test_servers:
            pytest.skip("the scripted MySQL-protocol server is not running")
        database = "py_market_calls_value_text"
        connection = ("[connection.starrocks]\nhost = \"127.0.0.1\"\nport = %s\nuser = \"reader\"\n"
                      "password = \"reader-pw\"\ndatabase = \"%s\"\n" % (test_servers["DVA_SCRIPTED_MYSQL_PORT"],
                                                                  database))
        rows = [list(DB_CALLS["rows"][1]), list(DB_CALLS["rows"][1])]
        rows[0][7], rows[1][7] = "5", text
        scripted_sql(test_servers, database, "/*dva:script*/ " + json.dumps(dict(DB_CALLS, rows=rows)))
        env = {}
        cause = "error occurred while decoding column 7 (`value`): "
    config = tmp_path / "connection.toml"
    config.write_text(connection)
    cache = tmp_path / "cache"
    cache.mkdir()
    env.update(VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_ACTION="Cache")
    code = CALL % str(config) + textwrap.dedent("""
        print(json.dumps(attempt(lambda: p.compound_v2_market_calls(["0x" + %r], B.block_number(1)).move_as_dict())))
    """) % MARKET
    got = run(code, env)
    try:
        expected = int(text, 10)
    except ValueError:
        expected = None
    if expected is not None:
        assert got["value"] == ["5", str(expected)], got
        assert len(os.listdir(cache)) == 1
        return
    why = "cannot parse integer from empty string" if text == "" else "invalid digit found in string"
    assert got == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in compound_v2_market_calls: "
                   + cause + why + IN_ROW_1.replace("row 1", "row 2")]
    assert os.listdir(cache) == []
    if road == "service" and text == "":
        page = " ".join((pathlib.Path(__file__).resolve().parents[2] / "docs" / "python-api.md").read_text("utf-8").split())
        quoted = got[1].split("ViriraveZiriVuziride error: ", 1)[1].split("(markets", 1)[0]
        assert "``" + quoted + "(...))``, and nothing is cached" in page
