"""The data provider's pool calls, answered by the scripted GraphQL service:
the calls as columns, the arguments as the service gets them, and the
arguments refused before anything is asked. Each case runs in a fresh
interpreter, since the provider's configuration is fixed by its first use."""
import base64
import json
import os
import subprocess
import sys
import textwrap
import urllib.request
import uuid


def control(env, path, body=None):
    url = f"http://127.0.0.1:{env['DVA_GRAPHQL_HTTP_PORT']}{path}"
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data)) as r:
        return json.loads(r.read() or b"null")


CALLS = {"data": {"uniswapV3PoolCalls": {
    "timestamp": ["2021-05-05T00:00:00.9Z", "1969-12-31T23:59:59.5Z"],
    "blockNumber": [12376729, 9223372036854775807],
    "traceIndex": [4, 0],
    "callName": ["Mint", "Swap"],
    "from": ["0x" + "A" * 40, "0x" + "1" * 40],
    "data": [{"tickUpper": "10", "amount": "5"},
             {"zeroForOne": True, "big": 18446744073709551615, "neg": -3, "f": 1.5, "n": None, "l": [1, {"x": "y"}]}],
}}}


def test_pool_calls_come_as_columns_and_refuse_bad_arguments_first(graphql_server, tmp_path):
    rid = uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(CALLS)}]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    code = textwrap.dedent("""
        import json
        import dur_avivez
        v = dur_avivez.vediduzo
        p = v.ViriraveZiriVuziride(%r)
        def attempt(f):
            try:
                return f()
            except Exception as e:
                return [type(e).__name__, str(e)]
        B = v.BlockNumberOrTimestamp
        c = p.uniswap_v3_pool_calls("0x" + "Ab" * 20, B.block_number(17000000), limit=0)
        cls = type(c)
        first = c.move_as_dict()
        print(json.dumps([cls.__name__, [[f.name, f.doc, f.type] for f in cls.describe()], first, c.move_as_dict(),
                          attempt(lambda: p.uniswap_v3_pool_calls("0X" + "ab" * 20, B.block_number(1))),
                          attempt(lambda: p.uniswap_v3_pool_calls("0x" + "ab" * 20, B.block_number(1), limit=2**32)),
                          attempt(lambda: p.uniswap_v3_pool_calls("0x" + "ab" * 20, B.block_number(1), offset=-1)),
                          attempt(lambda: p.uniswap_v3_pool_calls("0x" + "ab" * 20, 17))]))
    """) % str(config)
    env = dict(os.environ, SSL_CERT_FILE=graphql_server["DVA_GRAPHQL_CA"], VEDIDUZO_CACHE_DIR=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert out[0] == "UniswapV3PoolCallsRowDataColumns"
    assert out[1] == [["timestamp", None, "Sequence[int]"], ["block_number", None, "Sequence[int]"],
                      ["trace_index", None, "Sequence[int]"], ["call_name", None, "Sequence[str]"],
                      ["from", None, "Sequence[PyWallet]"], ["data", None, "Sequence[PyJsonMap]"]]
    first = out[2]
    assert list(first) == ["timestamp", "block_number", "trace_index", "call_name", "from", "data"]
    # Whole seconds, the fraction dropped toward the earlier second.
    assert first["timestamp"] == [1620172800, -1]
    assert first["block_number"] == [12376729, 9223372036854775807]
    assert first["from"] == ["0x" + "a" * 40, "0x" + "1" * 40]
    assert first["data"][0] == {"amount": "5", "tickUpper": "10"}
    assert list(first["data"][1]) == ["big", "f", "l", "n", "neg", "zeroForOne"]
    assert first["data"][1]["big"] == 18446744073709551615 and first["data"][1]["l"] == [1, {"x": "y"}]
    assert out[3] == {k: [] for k in first}
    assert out[4] == ["ZadadezeZeziDedidudiDeduz",
                      "ViriraveZiriVuziride error: Error in uniswap_v3_pool_calls: input string has an invalid prefix"]
    assert out[5][0] == "OverflowError" and out[6][0] == "OverflowError"
    assert out[7][0] == "TypeError" and out[7][1].startswith("argument 'begin': ")
    seen = control(graphql_server, f"/_control/requests/{rid}")
    assert len(seen) == 1  # refused arguments ask nothing
    body = json.loads(base64.b64decode(seen[0]["body_base64"]))
    assert body["variables"] == {"contract": "0x" + "ab" * 20, "begin": "17000000", "end": None, "limit": 0,
                                 "offset": None}


def test_end_left_out_and_end_none_are_one_call_and_an_empty_answer_gives_six_empty_columns(graphql_server,
                                                                                              tmp_path):
    rid = uuid.uuid4().hex
    empty = {"data": {"uniswapV3PoolCalls": {k: [] for k in CALLS["data"]["uniswapV3PoolCalls"]}}}
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(empty)}]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    code = textwrap.dedent("""
        import json
        import os
        import dur_avivez
        v = dur_avivez.vediduzo
        p = v.ViriraveZiriVuziride(%r)
        B = v.BlockNumberOrTimestamp
        contract = "0x" + "cd" * 20
        files = lambda: sorted(f for f in os.listdir(%r) if f.startswith("uniswap_v3_pool_calls-"))
        left_out = p.uniswap_v3_pool_calls(contract, B.block_number(5)).move_as_dict()
        after_one = files()
        as_none = p.uniswap_v3_pool_calls(contract, B.block_number(5), end=None).move_as_dict()
        after_none = files()
        bounded = p.uniswap_v3_pool_calls(contract, B.block_number(5), end=B.block_number(9)).move_as_dict()
        print(json.dumps([left_out, as_none, bounded, after_one, after_none, files()]))
    """) % (str(config), str(tmp_path))
    env = dict(os.environ, SSL_CERT_FILE=graphql_server["DVA_GRAPHQL_CA"], VEDIDUZO_CACHE_DIR=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    left_out, as_none, bounded, after_one, after_none, after_bounded = json.loads(done.stdout)
    six = {k: [] for k in ["timestamp", "block_number", "trace_index", "call_name", "from", "data"]}
    assert left_out == six and as_none == six and bounded == six
    # The cache file is named by the call text: `end=None` reuses the file of
    # `end` left out, and a real bound is a call of its own.
    assert len(after_one) == 1 and after_none == after_one
    assert len(after_bounded) == 2
    seen = control(graphql_server, f"/_control/requests/{rid}")
    assert [json.loads(base64.b64decode(s["body_base64"]))["variables"]["end"] for s in seen] == [None, "9"]
