"""A data-set call over GraphQL against services that misbehave: every
failure reaches Python and the call log with its whole chain of causes (the
API key never shown), a dripping or endless answer ends at the bound its
setting gives, and Ctrl-C ends a waiting call at once with KeyboardInterrupt,
the provider staying usable; a one-record answer's member that does not read
is named with the call. Each case runs in a fresh interpreter, since the
provider's configuration and the request bounds are fixed by their first use
in a process; the misbehaving peers are small servers on loopback."""
import json
import os
import socket
import textwrap
import threading
import time
import uuid

import pytest
from provider_support import control, interrupted_run, run
from reference_facts_support import flat

BLOCKS = """
import json, time
import dur_avivez
p = dur_avivez.vediduzo.ViriraveZiriVuziride(%r)
B = dur_avivez.vediduzo.BlockNumberOrTimestamp
def blocks():
    return p.blocks_from_interval("Ethereum", B.block_number(1), B.block_number(1)).move_as_dict()
def attempt(f):
    try:
        return ["ok", f()]
    except Exception as e:
        return [type(e).__name__, str(e)]
"""
PREFIX = "ViriraveZiriVuziride error: Error in blocks_from_interval: Generic error: "
ONE_BLOCK = {"data": {"blocksFromInterval": {"number": [1], "timestamp": ["2023-05-01T00:00:00Z"]}}}


def proxy_file(tmp_path, url, key=None):
    path = tmp_path / "connection.toml"
    path.write_text('[proxy]\nurl = "%s"\n' % url + ('api-key = "%s"\n' % key if key else ""))
    return str(path)


class MisbehavingPeer:
    """Answers every request with `head`, then `piece` every `every` seconds
    until the client goes away."""

    def __init__(self, head, piece, every):
        self.head, self.piece, self.every = head, piece, every
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/graphql" % self.listener.getsockname()[1]

    def serve(self):
        self.listener.settimeout(0.1)
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except (TimeoutError, OSError):
                continue
            with conn:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    request += chunk
                try:
                    conn.sendall(self.head)
                    while not self.stopping:
                        conn.sendall(self.piece)
                        time.sleep(self.every)
                except OSError:
                    pass

    def close(self):
        self.stopping = True
        self.thread.join()
        self.listener.close()


@pytest.mark.parametrize("name,answers,key,tail", [
    ("redirect loop", [{"status": 302, "headers": [["location", "{path}"]]}], None,
     "Failed to send request: Maximum (10) redirects followed"),
    ("file location", [{"status": 302, "headers": [["location", "file:///etc/passwd"]]}], None,
     "Failed to send request: redirect to an invalid location: unsupported URL scheme: file"),
    ("GraphQL errors", [{"status": 200, "headers": [["content-type", "application/json"]],
                         "body": json.dumps({"errors": [{"message": "first"}, {"message": "second"}]})}], None,
     "GraphQL errors returned: <query>:0:0: second: <query>:0:0: first"),
    ("an error quoting the key", [{"status": 200, "headers": [["content-type", "application/json"]],
                                   "body": json.dumps({"errors": [{"message": "bad key s3cret-key"}]})}],
     "s3cret-key", "GraphQL errors returned: <query>:0:0: bad key ***"),
])
def test_a_failed_call_shows_its_whole_chain_in_the_exception_and_the_call_log(graphql_server, tmp_path, name,
                                                                                answers, key, tail):
    rid = uuid.uuid4().hex
    path = f"/t/{rid}"
    for answer in answers:
        answer["headers"] = [[n, v.replace("{path}", path)] for n, v in answer.get("headers", [])]
    control(graphql_server, "/_control/script", {"path": path, "answers": answers})
    config = proxy_file(tmp_path, "http://127.0.0.1:%s%s" % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], path), key)
    log = tmp_path / "calls.log"
    out = run(BLOCKS % config + "print(json.dumps(attempt(blocks)))", {"VEDIDUZO_LOG": str(log)})
    assert out == ["ZadadezeZeziDedidudiDeduz", PREFIX + tail], name
    line = log.read_text()
    assert "-> Failure(" + tail + ")" in line, (name, line)
    assert "s3cret-key" not in line


@pytest.mark.parametrize("name,head,piece,setting,tail", [
    ("a body dripping a byte at a time", b"HTTP/1.1 200 OK\r\ncontent-length: 100000\r\n\r\n", b"x",
     {"VEDIDUZO_HTTP_DEADLINE": "2"},
     "Failed to get response body: the request did not complete within its deadline of 2 s (VEDIDUZO_HTTP_DEADLINE)"),
    ("headers dripping one at a time", b"HTTP/1.1 200 OK\r\n", b"x-drip: 1\r\n",
     {"VEDIDUZO_HTTP_DEADLINE": "2"},
     "Failed to send request: the request did not complete within its deadline of 2 s (VEDIDUZO_HTTP_DEADLINE)"),
    ("an endless chunked body", b"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n",
     b"10000\r\n" + b"x" * 65536 + b"\r\n", {"VEDIDUZO_HTTP_BODY_LIMIT": "1048576"},
     "Failed to get response body: the response body exceeds the limit of 1048576 bytes (VEDIDUZO_HTTP_BODY_LIMIT)"),
])
def test_an_answer_that_never_ends_is_cut_at_the_bound_its_setting_gives(tmp_path, name, head, piece, setting, tail):
    peer = MisbehavingPeer(head, piece, 0.2 if len(piece) < 100 else 0.0)
    try:
        out = run(BLOCKS % proxy_file(tmp_path, peer.url) + "print(json.dumps(attempt(blocks)))", setting)
    finally:
        peer.close()
    assert out == ["ZadadezeZeziDedidudiDeduz", PREFIX + tail], name


def test_ctrl_c_ends_a_waiting_call_with_keyboard_interrupt_and_the_provider_stays_usable(graphql_server, tmp_path):
    rid = uuid.uuid4().hex
    # The first request is answered after a minute (the stall bound is two);
    # the next one at once.
    ok = {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(ONE_BLOCK)}
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [dict(ok, delay=60), ok]})
    config = proxy_file(tmp_path, "http://127.0.0.1:%s/t/%s" % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], rid))
    cache = tmp_path / "cache"
    cache.mkdir()
    code = BLOCKS % config + textwrap.dedent("""
        print("waiting", flush=True)
        try:
            blocks()
            first = "returned"
        except KeyboardInterrupt:
            first = "KeyboardInterrupt"
        print(json.dumps([first, attempt(blocks)]))
    """)
    env = dict(os.environ, VEDIDUZO_CACHE_DIR=str(cache))
    # 1 s: the request is out and its answer awaited.
    assert interrupted_run(code, env, 1.0) == ["KeyboardInterrupt", ["ok", {"number": [1], "timestamp": [1682899200]}]]
    # The interrupted call left no file; the second wrote its result.
    assert len(os.listdir(cache)) == 1, os.listdir(cache)
    assert len(control(graphql_server, f"/_control/requests/{rid}")) == 2


COLUMNS = """
import datetime, json
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
B = v.BlockNumberOrTimestamp
pool = "0x00000000000000000000000000000000000000a1"
calls = {
    "blocks_from_interval": lambda: p.blocks_from_interval("Ethereum", B.block_number(99), B.block_number(100)),
    "uniswap_v3_pool_exchange_rate": lambda: p.uniswap_v3_pool_exchange_rate(pool, B.block_number(99)),
    "uniswap_v3_pool_liquidity_positions": lambda: p.uniswap_v3_pool_liquidity_positions(
        pool, datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)),
}
try:
    print(json.dumps(["ok", len(calls[%r]().move_as_dict())]))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""
T = "2023-04-13T11:00:00Z"
OWNER = "0x" + "0a" * 20


def positions(token_ids, nb_events):
    n = len(token_ids)
    return {"tokenId": token_ids, "owner": [OWNER] * n, "tickLower": [-10] * n, "tickUpper": [10] * n,
            "lpAmount": ["1"] * n, "initialTimestamp": [T] * n, "latestTimestamp": [T] * n, "nbEvent": nb_events}


@pytest.mark.parametrize("call, field, columns, lengths", [
    ("blocks_from_interval", "blocksFromInterval", {"number": [99, 100], "timestamp": [T]},
     "number: 2, timestamp: 1"),
    ("blocks_from_interval", "blocksFromInterval", {"number": [99, 100], "timestamp": []}, "number: 2, timestamp: 0"),
    ("uniswap_v3_pool_exchange_rate", "uniswapV3PoolExchangeRate",
     {"timestamp": [T, T], "blockNumber": [99, 100], "exchangeRate": [1.5]},
     "timestamp: 2, blockNumber: 2, exchangeRate: 1"),
    ("uniswap_v3_pool_exchange_rate", "uniswapV3PoolExchangeRate",
     {"timestamp": [], "blockNumber": [99], "exchangeRate": []}, "timestamp: 0, blockNumber: 1, exchangeRate: 0"),
    ("uniswap_v3_pool_liquidity_positions", "uniswapV3PoolLiquidityPositions", positions([1, 2], [1]),
     "tokenId: 2, owner: 2, tickLower: 2, tickUpper: 2, lpAmount: 2, initialTimestamp: 2, latestTimestamp: 2, "
     "nbEvent: 1"),
    # Columns of one length are an answer, and are cached.
    ("blocks_from_interval", "blocksFromInterval", {"number": [99, 100], "timestamp": [T, T]}, None),
    ("uniswap_v3_pool_liquidity_positions", "uniswapV3PoolLiquidityPositions", positions([1, 2], [1, 1]), None),
])
def test_an_answer_whose_columns_differ_in_length_is_refused_naming_the_call_and_cached_nowhere(
        graphql_server, tmp_path, call, field, columns, lengths):
    rid = uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]],
         "body": json.dumps({"data": {field: columns}})}]})
    config = proxy_file(tmp_path, "http://127.0.0.1:%s/t/%s" % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], rid))
    cache = tmp_path / "cache"
    out = run(COLUMNS % (config, call), {"VEDIDUZO_CACHE_DIR": str(cache), "VEDIDUZO_CACHE_ACTION": "Cache"})
    written = sorted(p.name.split("-")[0] for p in cache.iterdir()) if cache.exists() else []
    if lengths is None:
        assert out[0] == "ok" and written == [call], out
        return
    assert out[0] != "ok", out
    assert "The answer of %s(" % call in out[1], out
    assert out[1].endswith(": its columns differ in length (%s), where each holds one entry per row" % lengths), out
    assert written == []


ONE_RECORD = """
import json
import dur_avivez
p = dur_avivez.vediduzo.ViriraveZiriVuziride(%r)
market = "0x" + "c7" * 20
calls = {
    "compound_v2_market_snapshot": lambda: p.compound_v2_market_snapshot(market, False),
    "uniswap_v3_pool_info": lambda: p.uniswap_v3_pool_info("0x" + "a1" * 20),
    "uniswap_v3_pool_slot0_data": lambda: p.uniswap_v3_pool_slot0_data(
        "0x" + "a1" * 20, dur_avivez.vediduzo.BlockNumberOrTimestamp.block_number(17000000)),
}
try:
    print(json.dumps(["ok", repr(calls[%r]())]))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""
SNAPSHOT = {"timestamp": T, "eventBlockNumber": 17000000, "eventIndex": 4, "underlyingDecimals": 8,
            "underlyingPriceEth": "0.0000001", "underlyingPriceUsd": "1", "cash": "12.5", "exchangeRate": "1",
            "collateralFactor": "1", "reserveFactor": "1", "reserves": "1", "totalSupply": "1", "borrowRate": "1",
            "totalBorrow": "1", "supplyRate": "1", "utilization": "1", "kink": "0.8"}
INFO = {"token0": "0x" + "2" * 40, "token1": "0x" + "1" * 40, "token0Symbol": "USDC", "token1Symbol": "WETH",
        "token0Decimals": 6, "token1Decimals": 18, "createdAtTimestamp": T, "createdAtBlock": 12370650,
        "feeTier": "0.05", "tickSpacing": 10}
SNAPSHOT_CALL = ("compound_v2_market_snapshot(market = Asset { address: 0x" + "c7" * 20 + " }, exclusive_upper_bound "
                 "= false, at = None)")
INFO_CALL = "uniswap_v3_pool_info(contract = Asset { address: 0x" + "a1" * 20 + " })"
SLOT0 = {"timestamp": T, "blockNumber": 16999990, "tick": 200311,
         "sqrtPriceRatioX96": "1771595571142957102961017161607260"}
# Each call's text, and what its method's failure says before the source's
# own words.
ONE_RECORD_CALLS = {
    "compound_v2_market_snapshot": (SNAPSHOT_CALL, "Error in compound_v2_market_snapshot: "),
    "uniswap_v3_pool_info": (INFO_CALL, "Error in uniswap_v3_pool_info: "),
    "uniswap_v3_pool_slot0_data": (
        "uniswap_v3_pool_slot0_data(contract = Asset { address: 0x" + "a1" * 20 + " }, at = "
        "Some(BlockNumber(17000000)))", "Error in uniswap_v3_pool_slot0_data: Generic error: "),
}


# The reader's own words come first; a decimal member they do not name is
# named with the row and the call.
@pytest.mark.parametrize("call, field, record, why", [
    ("compound_v2_market_snapshot", "compoundV2MarketSnapshot", dict(SNAPSHOT, cash="x"),
     "invalid digit found in string (field `cash`, "),
    ("compound_v2_market_snapshot", "compoundV2MarketSnapshot", dict(SNAPSHOT, cash=""),
     "Failed to parse empty string (field `cash`, "),
    ("compound_v2_market_snapshot", "compoundV2MarketSnapshot", dict(SNAPSHOT, kink="0.8%"),
     "invalid digit found in string (field `kink`, "),
    # The block is read before the decimals.
    ("compound_v2_market_snapshot", "compoundV2MarketSnapshot", dict(SNAPSHOT, eventBlockNumber=-1, cash="x"),
     "field `eventBlockNumber`: -1 is below 0 (out of range integral type conversion attempted) ("),
    ("uniswap_v3_pool_info", "uniswapV3PoolInfo", dict(INFO, feeTier="0.05%"),
     "invalid digit found in string (field `feeTier`, "),
    ("uniswap_v3_pool_slot0_data", "uniswapV3PoolSlot0Data", dict(SLOT0, sqrtPriceRatioX96="0x1"),
     "invalid digit found in string (field `sqrtPriceRatioX96`, "),
    ("compound_v2_market_snapshot", "compoundV2MarketSnapshot", SNAPSHOT, None),
])
def test_a_one_record_answer_s_member_that_does_not_read_is_named_with_the_call_and_cached_nowhere(
        graphql_server, tmp_path, call, field, record, why):
    rid = uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]],
         "body": json.dumps({"data": {field: record}})}]})
    config = proxy_file(tmp_path, "http://127.0.0.1:%s/t/%s" % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], rid))
    cache = tmp_path / "cache"
    out = run(ONE_RECORD % (config, call), {"VEDIDUZO_CACHE_DIR": str(cache), "VEDIDUZO_CACHE_ACTION": "Cache"})
    written = [p.name.split("-")[0] for p in cache.iterdir()] if cache.exists() else []
    if why is None:
        assert out[0] == "ok" and written == [call], out
        return
    named, method = ONE_RECORD_CALLS[call]
    assert out == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: %s%srow 1 of the answer to %s)"
                   % (method, why, named)]
    assert written == []


def test_the_pages_quote_a_one_record_answer_s_member_named_with_the_call():
    quoted = "invalid digit found in string (field `cash`, row 1 of the answer to compound_v2_market_snapshot(...))"
    assert '"' + quoted + '"' in flat("README.md")
    api = flat("docs/python-api.md")
    assert '"Error in compound_v2_market_snapshot: ' + quoted + '"' in api
    # A member the reader's words name is not named again.
    assert ('("field `eventBlockNumber`: -1 is below 0 (out of range integral type conversion attempted) (row 1 of the '
            'answer to ...)")') in api
