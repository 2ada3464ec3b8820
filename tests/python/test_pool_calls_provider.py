"""The data provider's pool calls, answered by the scripted GraphQL service:
the calls as columns, the arguments as the service gets them, the
arguments refused before anything is asked, and a cached call's data as
deep as its reader allows. Each case runs in a fresh interpreter, since the
provider's configuration is fixed by its first use."""
import base64
import datetime
import json
import os
import resource
import subprocess
import sys
import textwrap
import uuid

import msgpack
import pytest
from provider_support import control, interrupted_run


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


# A back-test of one pool over blocks 17,000,000 to 17,000,010, block times
# 12 seconds apart from 1681000000 (2023-04-09T00:26:40Z), and what it asks of
# the data service: the pool's information, its slot0 and positions at the
# block before the start, the block times, and the calls recorded on the pool
# over the run (its first chunk of 50,000 blocks cut at the last block).
POOL = "0xc2" + "0" * 38
TRADER = "0x" + "4" * 40
T0 = 1681000000
BACKTEST = """
import json
import dur_avivez
DOCUMENT = '''
version: 1.0.0
common:
  block_number_start: 17000000
  block_number_end: 17000010
  numeraire: USDC
  collect_all_observables: true
  block_step_metrics: 1
agents: []
spot:
  spot_list:
    - name: WETH/USDC
      custom:
        timestamps: [1681000000, 1682000000]
        path: [2000, 2000]
backtest_environment:
  token_addresses:
    WETH: "0x1111111111111111111111111111111111111111"
    USDC: "0x2222222222222222222222222222222222222222"
  protocols_to_replay:
    uniswap_v3:
      pools:
        - pool_name: weth_usdc
          address: "%s"
'''
try:
    builder = dur_avivez.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    out = builder.build().run_to_dict()
    print(json.dumps(out['weth_usdc.total_volume:{token="WETH"}']["values"]))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
""" % POOL


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


BLOCKS = {"data": {"blocksFromInterval": {"number": list(range(16999999, 17000011)),
                                          "timestamp": [iso(T0 + 12 * i) for i in range(12)]}}}
FIRST_BLOCK = {"data": {"blocksFromInterval": {"number": [16999999], "timestamp": [iso(T0)]}}}
POOL_INFO = {"data": {"uniswapV3PoolInfo": {
    "token0": "0x" + "2" * 40, "token1": "0x" + "1" * 40, "token0Symbol": "USDC", "token1Symbol": "WETH",
    "token0Decimals": 6, "token1Decimals": 18, "createdAtTimestamp": "2021-05-05T00:00:00Z",
    "createdAtBlock": 12370650, "feeTier": "0.05", "tickSpacing": 10}}}
# 2000 USDC a WETH: sqrt(10^12 / 2000) * 2^96.
SLOT0 = {"data": {"uniswapV3PoolSlot0Data": {"timestamp": iso(T0 - 120), "blockNumber": 16999990, "tick": 200311,
                                             "sqrtPriceRatioX96": "1771595571142957102961017161607260"}}}
POSITIONS = {"data": {"uniswapV3PoolLiquidityPositions": {
    "tokenId": [1], "owner": ["0x" + "3" * 40], "tickLower": [-887270], "tickUpper": [887270],
    "lpAmount": ["1000000000000000"], "initialTimestamp": ["2023-01-01T00:00:00Z"],
    "latestTimestamp": ["2023-01-01T00:00:00Z"], "nbEvent": [1]}}}
# One WETH sold for USDC in block 17,000,005.
RECORDED = {"data": {"uniswapV3PoolCalls": {
    "timestamp": [iso(T0 + 12 * 6)], "blockNumber": [17000005], "traceIndex": [0], "callName": ["Swap"],
    "from": [TRADER], "data": [{"recipient": TRADER, "zeroForOne": False, "amountSpecified": "1000000000000000000",
                                "sqrtPriceLimitX96": "1461446703485210103287273052203988822378723970341"}]}}}

# The back-test's call of RECORDED, as its refusals name it.
RECORDED_CALL = ("uniswap_v3_pool_calls(contract = Asset { address: %s }, begin = BlockNumber(17000000), "
                 "end = Some(BlockNumber(17000010)), limit = None, offset = None)" % POOL)

WRITE_POOL_FILES = """
import datetime
import json
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
B = v.BlockNumberOrTimestamp
p.blocks_from_interval("Ethereum", B.block_number(16999999), B.block_number(17000010))
p.blocks_from_interval("Ethereum", B.block_number(16999999), B.block_number(16999999))
p.uniswap_v3_pool_info(%r)
p.uniswap_v3_pool_slot0_data(%r, B.block_number(16999999))
p.uniswap_v3_pool_liquidity_positions(%r, datetime.datetime.fromtimestamp(%d, datetime.timezone.utc))
print(json.dumps("written"))
"""

READ_CALLS = """
import json
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
B = v.BlockNumberOrTimestamp
c = p.uniswap_v3_pool_calls(%r, B.block_number(17000000), end=B.block_number(17000010)).move_as_dict()
print(json.dumps(c))
"""


def scripted_service(graphql_server, tmp_path, name, bodies):
    rid = uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(b)} for b in bodies]})
    config = tmp_path / name
    config.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    return rid, str(config)


def in_process(code, graphql_server, cache, action, config=None):
    env = dict(os.environ, SSL_CERT_FILE=graphql_server["DVA_GRAPHQL_CA"], VEDIDUZO_CACHE_DIR=str(cache),
               VEDIDUZO_CACHE_ACTION=action)
    if config:
        env["VEDIDUZO_CONFIG"] = config
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_a_back_test_replays_the_calls_python_cached_and_python_reads_the_calls_a_back_test_cached(graphql_server,
                                                                                                    tmp_path):
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    by_python, by_backtest = tmp_path / "by_python", tmp_path / "by_backtest"
    by_python.mkdir()
    by_backtest.mkdir()

    # Python caches the pool's data and its recorded calls; the back-test,
    # offline under Read, replays the swap from Python's file.
    _, config = scripted_service(graphql_server, tmp_path, "python.toml",
                                 [BLOCKS, FIRST_BLOCK, POOL_INFO, SLOT0, POSITIONS, RECORDED])
    assert in_process(WRITE_POOL_FILES % (config, POOL, POOL, POOL, T0), graphql_server, by_python, "Cache") == "written"
    for f in os.listdir(by_python):
        (by_backtest / f).write_bytes((by_python / f).read_bytes())  # the pool's data, not its calls
    cached = in_process(READ_CALLS % (config, POOL), graphql_server, by_python, "Cache")
    assert cached["call_name"] == ["Swap"] and cached["block_number"] == [17000005]
    volume = in_process(BACKTEST, graphql_server, by_python, "Read", str(offline))
    assert isinstance(volume[0], float), volume
    # The replayed swap trades one WETH, less the pool's 0.05 % fee, in block
    # 17,000,005 (the sixth observation).
    assert volume[:5] == [0.0] * 5 and volume[5:] == [volume[5]] * 6
    assert abs(volume[5] - 0.9995) < 1e-12

    # The back-test asks the service for its calls and caches them; Python,
    # offline under Read, reads the back-test's file.
    rid, config = scripted_service(graphql_server, tmp_path, "backtest.toml", [RECORDED])
    assert in_process(BACKTEST, graphql_server, by_backtest, "Cache", config) == volume
    seen = control(graphql_server, f"/_control/requests/{rid}")
    assert [json.loads(base64.b64decode(s["body_base64"]))["variables"] for s in seen] == [
        {"contract": POOL, "begin": "17000000", "end": "17000010", "limit": None, "offset": None}]
    assert in_process(READ_CALLS % (str(offline), POOL), graphql_server, by_backtest, "Read") == cached



# A recorded call's data in a MessagePack cache entry, nesting the whole
# entry as deep as its reader allows (1,024 levels) or one level deeper:
# read by the back-test's runtime worker and by Python's own call, each with
# a stack of 512 KiB (the worker's stack is the process's stack limit, 2 MiB
# where that is unlimited).
READ_DEEP = """
import json
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
B = v.BlockNumberOrTimestamp
try:
    calls = p.uniswap_v3_pool_calls(%r, B.block_number(17000000), end=B.block_number(17000010))
    deep, levels = calls.move_as_dict()["data"][0]["deep"], 3
    while isinstance(deep, list):
        deep, levels = deep[0], levels + 1
    print(json.dumps(levels + 1))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def with_deep_member(entry, levels):
    """The calls entry with a member "deep" in its call's data: lists around
    0 that nest the entry `levels` levels deep (the rows, the row and the
    data are three of them, 0 the last); and the byte of its data section
    where a reader one level short of them stops, at the last list."""
    call, _, form, body = entry.split(b"\n", 3)
    rows = msgpack.unpackb(body, raw=False)
    rows[0][5] = dict(sorted({**rows[0][5], "deep": "DEEP"}.items()))
    packed = msgpack.packb(rows, use_bin_type=True)
    at = packed.index(msgpack.packb("DEEP")) + levels - 5
    body = packed.replace(msgpack.packb("DEEP"), b"\x91" * (levels - 4) + b"\x00")
    return b"\n".join([call, b"count=0, size=%d" % len(body), form, body]), at


def on_small_stacks():
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    resource.setrlimit(resource.RLIMIT_STACK, (512 << 10, hard))


# Named with the file, the row and the field where the reader stopped.
TOO_DEEP = "Cache file '{file}', row 1, field `data.deep`: depth limit exceeded at byte {at} of the data section"


@pytest.mark.parametrize("levels, replayed, read", [
    (1023, [0.0] * 5 + [0.9995] * 6, 1023),
    (1024, [0.0] * 5 + [0.9995] * 6, 1024),
    (1025, ["SimulatorBuildError", "Error when building simulator: Generic error: " + TOO_DEEP],
     ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in uniswap_v3_pool_calls: " + TOO_DEEP]),
])
def test_a_cached_calls_data_as_deep_as_its_reader_allows_replays_on_small_stacks_and_deeper_is_refused(
        graphql_server, tmp_path, levels, replayed, read):
    _, config = scripted_service(graphql_server, tmp_path, "python.toml",
                                 [BLOCKS, FIRST_BLOCK, POOL_INFO, SLOT0, POSITIONS, RECORDED])
    assert in_process(WRITE_POOL_FILES % (config, POOL, POOL, POOL, T0), graphql_server, tmp_path, "Cache") == "written"
    assert in_process(READ_CALLS % (config, POOL), graphql_server, tmp_path, "Cache")["call_name"] == ["Swap"]
    [entry] = tmp_path.glob("uniswap_v3_pool_calls-*")
    deep, at = with_deep_member(entry.read_bytes(), levels)
    entry.write_bytes(deep)
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    env = dict(os.environ, VEDIDUZO_CACHE_DIR=str(tmp_path), VEDIDUZO_CACHE_ACTION="Read", VEDIDUZO_CONFIG=str(offline))
    outcomes = []
    for code in (BACKTEST, READ_DEEP % (str(offline), POOL)):
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120,
                              preexec_fn=on_small_stacks)
        assert done.returncode == 0, done.stderr[-2000:]
        outcomes.append(json.loads(done.stdout))
    if levels == 1025:
        replayed, read = ([x.format(file=entry, at=at) for x in expected] for expected in (replayed, read))
    assert outcomes == [pytest.approx(replayed, abs=1e-12) if levels < 1025 else replayed, read]

# An integer of a call's data beyond 64 bits reaches Python as the same float
# whether the call is answered by the service or by a cache file of either
# format, so Verify finds no mismatch.
WIDE = {"data": {"uniswapV3PoolCalls": {
    "timestamp": ["2021-05-05T00:00:00Z"], "blockNumber": [12376729], "traceIndex": [4], "callName": ["Swap"],
    "from": ["0x" + "1" * 40],
    "data": [{"wide": 123456789012345678901234567890, "nested": [-340282366920938463463374607431768211456],
              "fits": 18446744073709551615}],
}}}

READ_WIDE = """
import json
import os
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
c = p.uniswap_v3_pool_calls("0x" + "ef" * 20, v.BlockNumberOrTimestamp.block_number(1))
data = c.move_as_dict()["data"][0]
print(json.dumps([[k, type(x).__name__, repr(x)] for k, x in sorted(data.items())] +
                 [sorted(f for f in os.listdir(%r) if "mismatch" in f)]))
"""


def test_a_wide_integer_of_a_calls_data_answers_alike_fresh_and_cached_so_verify_passes(graphql_server, tmp_path):
    want = [["fits", "int", "18446744073709551615"], ["nested", "list", "[-3.402823669209385e+38]"],
            ["wide", "float", "1.2345678901234568e+29"]]
    for fmt in ["JSON", "MessagePack"]:
        cache = tmp_path / fmt
        cache.mkdir()
        _, config = scripted_service(graphql_server, tmp_path, fmt + ".toml", [WIDE, WIDE])
        env = dict(os.environ, SSL_CERT_FILE=graphql_server["DVA_GRAPHQL_CA"], VEDIDUZO_CACHE_DIR=str(cache),
                   VEDIDUZO_CACHE_FORMAT=fmt)
        answers = []
        for action in ["Cache", "Read", "Verify"]:
            env["VEDIDUZO_CACHE_ACTION"] = action
            done = subprocess.run([sys.executable, "-c", READ_WIDE % (config, str(cache))], capture_output=True,
                                  text=True, env=env, timeout=120)
            assert done.returncode == 0, done.stderr
            answers.append(json.loads(done.stdout))
        for action, answer in zip(["Cache", "Read", "Verify"], answers):
            assert answer == want + [[]], (fmt, action, answer)


def test_ctrl_c_ends_a_back_test_waiting_for_the_calls_its_worker_fetches(graphql_server, tmp_path):
    """The back-test fetches its calls on a worker thread while the building
    simulator waits for them; Ctrl-C during that wait ends the call with
    KeyboardInterrupt long before the service answers."""
    cache = tmp_path / "cache"
    cache.mkdir()
    _, config = scripted_service(graphql_server, tmp_path, "python.toml",
                                 [BLOCKS, FIRST_BLOCK, POOL_INFO, SLOT0, POSITIONS])
    assert in_process(WRITE_POOL_FILES % (config, POOL, POOL, POOL, T0), graphql_server, cache, "Cache") == "written"
    rid = uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(RECORDED),
         "delay": 60}]})
    slow = tmp_path / "slow.toml"
    slow.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    code = BACKTEST.replace("out = builder.build()", "print('waiting', flush=True)\n    out = builder.build()")
    code = code.replace("except Exception as e:",
                        "except KeyboardInterrupt:\n    print(json.dumps('KeyboardInterrupt'))\nexcept Exception as e:")
    env = dict(os.environ, SSL_CERT_FILE=graphql_server["DVA_GRAPHQL_CA"], VEDIDUZO_CACHE_DIR=str(cache),
               VEDIDUZO_CACHE_ACTION="Cache", VEDIDUZO_CONFIG=str(slow))
    # 2 s: the build waits for the calls the worker has asked for.
    assert interrupted_run(code, env, 2.0) == "KeyboardInterrupt"
    assert len(control(graphql_server, f"/_control/requests/{rid}")) == 1


# The swap of RECORDED, its amount written by the service as a JSON integer
# beyond 64 bits.
WIDE_SWAP = json.loads(json.dumps(RECORDED))
WIDE_SWAP["data"]["uniswapV3PoolCalls"]["data"][0]["amountSpecified"] = 19162964957387747001


def test_a_swap_amount_beyond_64_bits_is_refused_by_its_digits_fresh_cached_and_verified(graphql_server, tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir()
    _, config = scripted_service(graphql_server, tmp_path, "python.toml",
                                 [BLOCKS, FIRST_BLOCK, POOL_INFO, SLOT0, POSITIONS])
    assert in_process(WRITE_POOL_FILES % (config, POOL, POOL, POOL, T0), graphql_server, cache, "Cache") == "written"
    _, caching = scripted_service(graphql_server, tmp_path, "caching.toml", [WIDE_SWAP])
    # Verify asks every call again, some of them at once: one answer holds
    # the answers of them all (each query reads its own field; the query of
    # the one block before the start, answered with every block, differs
    # from its file).
    everything = {"data": {k: v for answer in (BLOCKS, POOL_INFO, SLOT0, POSITIONS, WIDE_SWAP)
                           for k, v in answer["data"].items()}}
    _, verifying = scripted_service(graphql_server, tmp_path, "verifying.toml", [everything])
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    call = "(the recorded Swap call at block 17000005, trace index 0, argument `amountSpecified`"
    refusal = ("Error when building simulator: JSON codec error: invalid type: integer `19162964957387747001`, "
               "expected a 256 bit signed integer; one beyond 64 bits is written as a string " + call + ", row 1 of "
               "the answer to " + RECORDED_CALL + ")")
    # The back-test refuses the service's answer by its digits, and does not
    # cache it.
    assert in_process(BACKTEST, graphql_server, cache, "Cache", caching) == ["SimulatorBuildError", refusal]
    assert list(cache.glob("uniswap_v3_pool_calls-*")) == []
    # Python's own call takes the answer and caches it: the file holds the
    # amount as the float the data set reads, read back as that float.
    _, answering = scripted_service(graphql_server, tmp_path, "answering.toml", [WIDE_SWAP])
    fresh = in_process(READ_CALLS % (answering, POOL), graphql_server, cache, "Cache")
    [entry] = cache.glob("uniswap_v3_pool_calls-*")
    cached = in_process(READ_CALLS % (str(offline), POOL), graphql_server, cache, "Read")
    assert cached["data"] == [{**WIDE_SWAP["data"]["uniswapV3PoolCalls"]["data"][0],
                               "amountSpecified": float(19162964957387747001)}]
    assert fresh["data"] == cached["data"]
    # The back-test refuses the file's row, showing that float, under Verify
    # as under Read: before any source is asked, so no mismatch is written.
    said = [in_process(BACKTEST, graphql_server, cache, action, where)
            for action, where in (("Verify", verifying), ("Read", str(offline)))]
    assert said == [
        ["SimulatorBuildError", "Error when building simulator: MessagePack codec error: invalid type: floating point "
         "`19162964957387747000.0`, expected a 256 bit signed integer " + call + ", row 1 of cache file '%s'); delete "
         "the file and make the call under the cache action Cache to have it asked of its source again" % entry]] * 2
    assert [f.name for f in cache.iterdir() if "mismatch" in f.name and "pool_calls" in f.name] == []
