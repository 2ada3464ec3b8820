"""The README's facts held to the module: where the data library runs its
calls, how hand-written cache files are read and refused, which warnings
the log shows, what the install needs and what threads and a fork do."""
import json
import re
import shutil
import socket
import struct
import subprocess
import sys
import textwrap
import threading
import uuid

import pytest

import dur_avivez
from provider_support import CONFIG_NOT_FOUND, FACTORY, control, offline_env, scripted_connection_file, scripted_sql
from reference_facts_support import DEMO, ROOT, child, demo_child, flat


ASK_TOKENS = """
    import json
    import dur_avivez
    provider = dur_avivez.vediduzo.ViriraveZiriVuziride()
    answers = []
    for symbol in ("USDC", "WETH"):
        try:
            answers.append(str(provider.token_info("Ethereum", symbol)))
        except Exception as e:
            answers.append(type(e).__name__ + ": " + str(e))
    print(json.dumps(answers))
"""


def test_a_postgresql_connection_alone_runs_no_call_as_the_readme_opening_says(tmp_path):
    config = tmp_path / "chain.toml"
    config.write_text('[connection.postgres]\nhost = "127.0.0.1"\nport = 1\nuser = "u"\npassword = "p"\n'
                      'database = "d"\n')
    answers = child(ASK_TOKENS, VEDIDUZO_CONFIG=str(config))
    assert all(a.endswith("No matching DB driver for available SQL templates") for a in answers), answers
    opening = flat("README.md").split("## Getting started", 1)[0]
    assert "from an analytical database spoken to over the MySQL protocol or from a GraphQL service" in opening
    assert "a PostgreSQL connection is accepted, but no call runs there" in opening


def test_a_cache_file_of_one_object_is_refused_naming_the_field_or_the_byte_and_no_row(tmp_path):
    usdc, weth = "token_info-1D6F444AC248CC64", "token_info-31BF97ED37F189F2"
    for name in (usdc, weth):
        (tmp_path / name).write_bytes((DEMO / "cache" / name).read_bytes())
    bad_byte = (tmp_path / usdc).read_bytes().replace(b'"USD Coin"', b'"USD \xffoin"')
    (tmp_path / usdc).write_bytes(bad_byte)
    text = (tmp_path / weth).read_bytes()
    digit = text.index(b'"decimals": ') + len(b'"decimals": ')
    (tmp_path / weth).write_bytes(text[:digit] + b"x" + text[digit + 1:])
    answers = child(ASK_TOKENS, VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(tmp_path),
                    VEDIDUZO_CACHE_ACTION="Read")
    # The bad byte's index counts from the data section's first byte.
    index = bad_byte.index(b"\xff") - bad_byte.index(b"__DATA(JSON)__\n") - len(b"__DATA(JSON)__\n")
    assert answers[0].endswith(f"Cache file '{tmp_path / usdc}': invalid utf-8 sequence of 1 bytes from index {index}")
    assert answers[1].endswith(f"Cache file '{tmp_path / weth}', field `decimals`: expected value at line 8 column 15")
    readme = flat("README.md")
    assert "``Cache file '<path>', field `decimals`: expected value at line 8 column 15``" in readme
    assert f"``Cache file '<path>': invalid utf-8 sequence of 1 bytes from index {index}``" in readme


WARNINGS = """
    import json, pickle
    import dur_avivez

    class Refused(dur_avivez.TokenMetadata):
        def __reduce__(self):
            raise TypeError("not this one")

    dur_avivez.activate_log()
    pickle.dumps(dur_avivez.Wallet({"USDC": 5}, {"USDC": Refused("USD Coin", "USDC", 6)}, [], "a"))
    dur_avivez.Wallet({"USDC": 5, "DAI": 3}, {"USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)}, [], "a")
    print(json.dumps("end"))
"""


@pytest.mark.parametrize("level, shown", [(None, False), ("warn", True), ("error", False)])
def test_the_wallets_warnings_show_only_when_the_log_lets_warnings_through(level, shown):
    env = offline_env()
    env.pop("DUR_AVIVEZ_LOG", None)
    env["NO_COLOR"] = "1"
    if level:
        env["DUR_AVIVEZ_LOG"] = level
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(WARNINGS)], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    warnings = ["Wallet of a: metadata object of USDC left out of the pickle, pickle.dumps failed",
                "Wallet of a: holding of DAI dropped, the token has no metadata"]
    assert [w in done.stdout for w in warnings] == [shown, shown], done.stdout
    readme = flat("README.md")
    assert all(f'"{w}"' in readme for w in warnings) and "as `DUR_AVIVEZ_LOG=warn` does" in readme


BACKTEST_LVR = """
    import glob, json, os, sys
    cache, after = sys.argv[1], sys.argv[2]
    if after != "none":
        [path] = [p for p in glob.glob(cache + "/blocks_from_interval-*") if "22150240" in open(p).readline()]
        head, data = open(path).read().split("__DATA(JSON)__\\n", 1)
        rows = json.loads(data) + [{"number": 22150241, "timestamp": after}]
        data = json.dumps(rows)
        open(path, "w").write(head.split("\\n")[0] + f"\\ncount=0, size={len(data.encode())}\\n__DATA(JSON)__\\n" + data)
    import dur_avivez
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(%r).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    out = builder.build().run_to_dict()
    print(json.dumps(out["provider.usdc_weth.loss_versus_rebalancing"]["values"][-2:]))
""" % str(ROOT / "examples" / "backtest" / "backtest.yaml")


def test_a_block_time_after_the_end_block_sets_the_last_observations_loss_versus_rebalancing(tmp_path):
    def last_two(after):
        cache = tmp_path / after.replace(":", "")
        shutil.copytree(ROOT / "examples" / "backtest" / "cache", cache)
        env = offline_env()
        env.update(VEDIDUZO_CONFIG=str(ROOT / "examples" / "backtest" / "connection.toml"),
                   VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_ACTION="Read")
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(BACKTEST_LVR), str(cache), after],
                              capture_output=True, text=True, timeout=300, env=env)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    # The end block is at 01:34:13.
    none, twelve, hour = last_two("none"), last_two("2024-01-01T01:34:25Z"), last_two("2024-01-01T02:34:13Z")
    assert none == twelve and hour[0] == none[0] and hour[1] != none[1]
    assert "the last observation's `loss_versus_rebalancing` runs to that block's time" in flat("README.md")


SPARE_STACK = """
    import json, threading, time
    import dur_avivez

    def mib():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmSize")) / 1024

    seen = {"start": mib()}
    asked, done = threading.Event(), threading.Event()

    def work():
        seen["thread"] = mib()
        try:
            dur_avivez.SimulatorBuilder.from_yaml("version: 1.0.0")
        except Exception:
            pass
        seen["called"] = mib()
        asked.set()
        done.wait()

    threading.stack_size(32768)
    thread = threading.Thread(target=work)
    thread.start()
    asked.wait()
    done.set()
    thread.join()
    # The thread's own storage is let go as the system thread ends, which
    # may come a moment after join() returns.
    for _ in range(500):
        if mib() < seen["called"] - 4:
            break
        time.sleep(0.01)
    seen["joined"] = mib()
    print(json.dumps(seen))
"""


def test_a_small_stack_thread_takes_8_mib_of_address_space_for_its_calls_while_it_lives():
    seen = child(SPARE_STACK)
    assert 7.5 <= seen["called"] - seen["thread"] <= 8.5
    assert abs(seen["joined"] - seen["thread"]) < 0.5
    readme = flat("README.md")
    assert "count about 72 MiB for each such thread while it lives: those 8 MiB, and the 64 MiB arena" in readme


def test_the_module_exceptions_are_no_attributes_as_the_readmes_errors_section_says():
    with pytest.raises(AttributeError):
        try:
            dur_avivez.SimulatorBuilder.from_json("{not json")
        except dur_avivez.JsonError:
            pass
    with pytest.raises(Exception) as info:
        dur_avivez.SimulatorBuilder.from_json("{not json")
    assert type(info.value).__name__ == "JsonError"
    readme = flat("README.md")
    assert "`except dur_avivez.JsonError` itself raises `AttributeError`" in readme
    assert "[docs/python-api.md](docs/python-api.md#exceptions)" in readme


def test_the_readmes_install_facts_follow_the_packages_list_and_the_makefile():
    packages = (ROOT / "scripts" / "packages.txt").read_text(encoding="utf-8")
    module = packages.split("\n[module]\n", 1)[1].split("\n[test]\n", 1)[0]
    assert {"deb git", "deb pkg-config", "deb libssl-dev"} <= set(module.splitlines())
    makefile = (ROOT / "Makefile").read_text(encoding="utf-8")
    # bench needs build, which configures after the whole bootstrap (both groups).
    assert re.search(r"^bench: build$", makefile, re.M) and re.search(r"^build: configure$", makefile, re.M)
    assert re.search(r"^configure: bootstrap$", makefile, re.M)
    assert re.search(r"^bootstrap:\n\t@scripts/bootstrap$", makefile, re.M)
    assert 'requires = ["scikit-build-core' in (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    readme = flat("README.md")
    assert "ccache, git, pkg-config" in readme and "libpq with the OpenSSL headers" in readme
    assert "so it installs the `[test]` group too" in readme
    assert "Both build in an isolated environment, fetching their build packages" in readme


# The demo's document in the working directory, its custom spot path
# replaced by the price process given, if any: its outputs' number, or the
# refusal.
BUILD_HERE = """
    import json, re, sys
    import dur_avivez
    text = open("demo.yaml").read()
    for price in sys.argv[1:]:
        text = re.sub(r"custom:\\n.*\\n.*\\]\\n", lambda _: price + "\\n", text)
    try:
        builder = dur_avivez.SimulatorBuilder.from_yaml(text)
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        print(json.dumps(len(builder.build().run_to_dict())))
    except Exception as e:
        print(json.dumps(type(e).__name__ + ": " + str(e)))
"""


def test_an_install_holds_the_module_alone_and_a_document_outside_the_clone_needs_a_connection_file_and_a_cache(
        tmp_path):
    # What a wheel holds: the module's target, by the one install rule, and no Python package; what it
    # needs besides: dill.
    pyproject = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    assert "wheel.packages = []" in pyproject and 'build.targets = ["dur_avivez"]' in pyproject
    assert re.findall(r"^dependencies = (.*)$", pyproject, re.M) == ['["dill"]']
    # The project's own CMakeLists only: neither a build directory nor .venv, whose packages bring theirs.
    rules = [rule for path in ROOT.glob("**/CMakeLists.txt")
             if not any(part == "build" or part.startswith(".") for part in path.relative_to(ROOT).parts)
             for rule in re.findall(r"^\s*install\((.*)\)\s*$", path.read_text(encoding="utf-8"), re.M)]
    assert rules == ["TARGETS dur_avivez LIBRARY DESTINATION ."]
    # The demo's document outside the clone, with copies of its connection file and cache.
    shutil.copy(DEMO / "demo.yaml", tmp_path)
    shutil.copy(DEMO / "connection.toml", tmp_path)
    shutil.copytree(DEMO / "cache", tmp_path / "cache")
    shutil.copytree(ROOT / "examples" / "config" / "cache", tmp_path / "config_cache")

    def build_here(*price, **variables):
        env = offline_env()
        env.update(variables)
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(BUILD_HERE), *price], capture_output=True,
                              text=True, timeout=300, env=env, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    offline = dict(VEDIDUZO_CONFIG="connection.toml", VEDIDUZO_CACHE_ACTION="Read")
    assert build_here(VEDIDUZO_CACHE_DIR="cache", **offline) > 0
    # A price process asks for the pair's market pool too, which the
    # examples' configuration cache holds and the demo's does not.
    for price in ("gbm: {s0: 2300, mu: 0, vol: 0.5}", "ou: {s0: 2300, mean: 2300, vol: 0.5}",
                  "wgn: {s0: 2300, mean: 2300, vol: 0.01}"):
        assert build_here(price, VEDIDUZO_CACHE_DIR="config_cache", **offline) > 0
        assert build_here(price, VEDIDUZO_CACHE_DIR="cache", **offline).startswith(
            "SimulatorBuilderError: Error when creating builder: Generic error: Error reading cache file "
            "'cache/uniswap_v3_token_pair_pools-")
        assert build_here(price) == ("SimulatorBuilderError: Error when creating builder: Generic error: " +
                                     CONFIG_NOT_FOUND)
    # The examples find what they need beside them, whatever the working directory.
    demo = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py")], capture_output=True, text=True,
                          timeout=300, env=offline_env(), cwd=tmp_path)
    assert demo.returncode == 0 and "protocols: weth_usdc" in demo.stdout, demo.stderr
    assert build_here(VEDIDUZO_CACHE_DIR="cache", VEDIDUZO_CACHE_ACTION="Read") == (
        "SimulatorBuildError: Error when building simulator: " + CONFIG_NOT_FOUND)
    assert build_here(VEDIDUZO_CONFIG="connection.toml").startswith(
        "SimulatorBuildError: Error when building simulator: Generic error: Error in token_info(blockchain = "
        "Ethereum, descriptor = WETH): Failed to send request: ")
    readme = flat("README.md")
    assert ("After an install, run them with the Python of the environment the module went into, without "
            "`PYTHONPATH` (`env/bin/python examples/backtest.py` for an environment `env`)") in readme
    assert ("What is installed is the module alone, with `dill`, which it needs, and no example and no result "
            "cache. A document run outside the clone whose custom pools, or `gbm`, `ou` or `wgn` prices, have the "
            "data library look its tokens up as it is read and built (and, for a price process, the pair's market "
            "pool;") in readme
    assert ("with `examples/demo/connection.toml` and `examples/demo/cache` copied beside it, a document of custom "
            "pools of WETH and USDC runs there with `VEDIDUZO_CONFIG=connection.toml VEDIDUZO_CACHE_DIR=cache "
            "VEDIDUZO_CACHE_ACTION=Read`, and with `examples/config/cache` in place of the demo's, which holds the "
            "WETH/USDC market pool too, so does one of a `gbm`, `ou` or `wgn` price of WETH/USDC.") in readme
    assert ("``Error in token_info(blockchain = Ethereum, descriptor = WETH): Failed to send request: ...``") in readme

def test_a_build_and_a_data_call_start_the_runtime_threads_and_a_forked_child_works_without_them():
    got = demo_child("""
        import glob, multiprocessing, os

        def runtime_threads():
            names = []
            for path in glob.glob("/proc/self/task/*/comm"):
                try:
                    names.append(open(path).read().strip())
                except OSError:
                    pass
            return sorted(name for name in names if name.startswith("dva-runtime-"))

        counts = [len(runtime_threads())]
        first = build(DEMO_TEXT).run_to_dict()
        counts.append(runtime_threads())
        dur_avivez.vediduzo.ViriraveZiriVuziride().token_info("Ethereum", "USDC")
        counts.append(len(runtime_threads()))

        def in_child(_):
            out = build(DEMO_TEXT).run_to_dict()
            token = dur_avivez.vediduzo.ViriraveZiriVuziride().token_info("Ethereum", "WETH")
            return [out == first, token.symbol, len(runtime_threads())]

        with multiprocessing.get_context("fork").Pool(2) as pool:
            children = pool.map(in_child, [0, 1])
        print(json.dumps({"counts": counts, "children": children,
                          "cores": [os.cpu_count(), len(os.sched_getaffinity(0))]}))
    """)
    # One worker per hardware thread: the machine's count, or the process's
    # when the C library counts only the processors it may run on.
    before, after_build, after_call = got["counts"]
    workers = len(after_build)
    assert workers in got["cores"] and workers >= 1
    assert before == 0 and set(after_build) == {f"dva-runtime-{i}" for i in range(workers)}
    assert after_call == 2 * workers
    assert got["children"] == [[True, "WETH", 0]] * 2
    assert "The first `build()` starts one worker thread per hardware thread" in flat("README.md")


# The back-test example from its cache turned into MessagePack files by the
# README's recipe ("array" or "map" rows; "json" leaves the files as they
# are), with one change: what the run gave, or the refusal.
HAND_WRITTEN_BACKTEST = """
    import datetime, glob, hashlib, json, shutil, sys
    import msgpack
    form, change, source, cache, document = sys.argv[1:6]
    shutil.copytree(source, cache)
    for path in glob.glob(cache + "/*"):
        head, data = open(path).read().split("__DATA(JSON)__\\n", 1)
        first, value = head.split("\\n")[0], json.loads(data)
        if change == "timestamp" and first.startswith("uniswap_v3_pool_slot0_data"):
            value["timestamp"] = msgpack.Timestamp.from_datetime(
                datetime.datetime.fromisoformat(value["timestamp"].replace("Z", "+00:00")))
        if change == "outside" and first.startswith("uniswap_v3_pool_calls"):
            early, late = dict(value[0], block_number=22149990), dict(value[0], block_number=22150241)
            value = [early] + value + [late]
        if change == "tick" and first.startswith("uniswap_v3_pool_slot0_data"):
            value["tick"] = 0
        if change == "fee" and first.startswith("uniswap_v3_pool_info"):
            value["fee_tier"] = "0.3"
        if form == "array":
            value = [list(row.values()) for row in value] if isinstance(value, list) else list(value.values())
        if form != "json":
            body = msgpack.packb(value)
            open(path, "wb").write(first.encode() + b"\\ncount=0, size=%d\\n__DATA(MessagePack)__\\n" % len(body) + body)
    import dur_avivez
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(document).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    try:
        out = builder.build().run_to_dict()
    except Exception as e:
        print(json.dumps(type(e).__name__ + ": " + str(e)))
    else:
        print(json.dumps({"digest": hashlib.sha1(json.dumps(out, sort_keys=True).encode()).hexdigest(),
                          "fees": out['usdc_weth.total_fees:{token="USDC"}']["values"][-1]}))
"""


def test_hand_written_messagepack_caches_read_as_the_readme_says(tmp_path):
    example = ROOT / "examples" / "backtest"

    def run(form, change="none"):
        cache = tmp_path / f"{form}-{change}"
        env = offline_env()
        env.update(VEDIDUZO_CONFIG=str(example / "connection.toml"), VEDIDUZO_CACHE_DIR=str(cache),
                   VEDIDUZO_CACHE_ACTION="Read")
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(HAND_WRITTEN_BACKTEST), form, change,
                               str(example / "cache"), str(cache), str(example / "backtest.yaml")],
                              capture_output=True, text=True, timeout=300, env=env)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    as_json = run("json")
    assert run("array") == run("map") == as_json
    for change in ("outside", "tick"):
        assert run("array", change) == as_json, change
    refused = run("map", "timestamp")
    assert refused.startswith("SimulatorBuildError") and "expected an RFC 3339 formatted date and time string" in refused
    # 0.3 % against the file's 0.05 %: six times the fees.
    assert run("map", "fee")["fees"] == pytest.approx(6 * as_json["fees"], rel=1e-3)
    readme = flat("README.md")
    assert "the third exactly `__DATA(MessagePack)__`" in readme
    assert "the pool starts at the tick of slot0's `sqrt_price_ratio_x96` (the file's `tick` is not read)" in readme


def test_the_readme_names_every_example():
    readme = flat("README.md")
    for path in sorted((ROOT / "examples").iterdir()):
        if not path.name.startswith(("_", ".")):
            assert f"`examples/{path.name}{'/' if path.is_dir() else ''}" in readme, path.name


# A GraphQL service of one's own, scripted: each field's answer is set by the
# calls below; `asked` records the fields posted.
SCRIPTED_SERVICE = """
    import http.server, json, os, pathlib, threading
    answers, asked = {}, []

    class Listener(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = json.loads(self.rfile.read(int(self.headers["Content-Length"])))["query"]
            field = next(f for f in answers if f in query)
            asked.append(field)
            answer = json.dumps(answers[field]).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Listener)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    here = pathlib.Path(os.environ["HERE"])
    (here / "connection.toml").write_text('[proxy]\\nurl = "http://127.0.0.1:%d/graphql"\\n' % server.server_port)
    os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                      VEDIDUZO_CACHE_ACTION="Cache", VEDIDUZO_LOG=str(here / "calls.log"))
    import dur_avivez
    POOL_INFO = {"token0": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48",
                 "token1": "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2",
                 "token0Symbol": "USDC", "token1Symbol": "WETH", "token0Decimals": 6, "token1Decimals": 18,
                 "createdAtTimestamp": "2021-05-03T00:00:00Z", "createdAtBlock": 12370000, "feeTier": "0.05",
                 "tickSpacing": 10}
    USDC = {"address": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "name": "USD Coin", "symbol": "USDC",
            "decimals": 6, "verified": True}

    def attempt(call):
        try:
            return repr(call())
        except Exception as e:
            return type(e).__name__ + ": " + str(e)
"""

UNKNOWN_ANSWER_CACHED = """
    p = dur_avivez.vediduzo.ViriraveZiriVuziride()
    answers["tokenInfo"] = {"data": {"tokenInfo": None}}
    first = attempt(lambda: p.token_info("Ethereum", "USDC"))
    [file] = (here / "cache").iterdir()
    data = file.read_bytes().split(b"__DATA(MessagePack)__\\n", 1)[1]
    answers["tokenInfo"] = {"data": {"tokenInfo": USDC}}
    again = attempt(lambda: p.token_info("Ethereum", "USDC"))
    file.unlink()
    removed = attempt(lambda: p.token_info("Ethereum", "USDC"))
    asked_then = list(asked)
    pool = "0x00000000000000000000000000000000000000b1"
    answers["uniswapV3PoolInfo"] = {"data": {}}
    no_field = attempt(lambda: p.uniswap_v3_pool_info(pool))
    answers["uniswapV3PoolInfo"] = {"data": {"uniswapV3PoolInfo": POOL_INFO}}
    pool_again = attempt(lambda: p.uniswap_v3_pool_info(pool))
    answers["uniswapV3PoolInfo"] = {"data": {"uniswapV3PoolInfo": dict(POOL_INFO, extra=1)}}
    extra = attempt(lambda: p.uniswap_v3_pool_info("0x00000000000000000000000000000000000000b2"))
    short = {k: v for k, v in POOL_INFO.items() if k != "tickSpacing"}
    answers["uniswapV3PoolInfo"] = {"data": {"uniswapV3PoolInfo": short}}
    lacking = attempt(lambda: p.uniswap_v3_pool_info("0x00000000000000000000000000000000000000b3"))
    B = dur_avivez.vediduzo.BlockNumberOrTimestamp
    answers["uniswapV3PoolCalls"] = {"data": {}}
    no_calls = attempt(lambda: p.uniswap_v3_pool_calls(pool, B.block_number(1), B.block_number(5)))
    answers["blocksFromInterval"] = {"data": {"blocksFromInterval": {
        "number": [1], "timestamp": ["2023-05-01T00:00:00Z"], "extra": ["x"]}}}
    wide = attempt(lambda: p.blocks_from_interval("Ethereum", B.block_number(1), B.block_number(1)).move_as_dict())
    answers["blocksFromInterval"] = {"data": {"blocksFromInterval": {"number": [2]}}}
    narrow = attempt(lambda: p.blocks_from_interval("Ethereum", B.block_number(2), B.block_number(2)))
    print(json.dumps([first, data.hex(), again, removed, asked_then, no_field, pool_again, extra, lacking, no_calls,
                      wide, narrow]))
"""


def scripted(tmp_path, code):
    env = offline_env()
    env["HERE"] = str(tmp_path)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(SCRIPTED_SERVICE) + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def test_an_unknown_token_or_pool_is_a_cached_nothing_and_an_answer_may_carry_more_fields(tmp_path):
    first, data, again, removed, asked, no_field, pool_again, extra, lacking, no_calls, wide, narrow = scripted(
        tmp_path, UNKNOWN_ANSWER_CACHED)
    assert first.startswith("ZadadezeZeziDedidudiDeduz: ViriraveZiriVuziride error: Error in token_info")
    assert data == "c0"  # MessagePack's nil
    assert again == first and removed.startswith("TokenInfo(address='0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48'")
    assert asked == ["tokenInfo", "tokenInfo"]  # the second call read the file
    assert no_field.startswith("ZadadezeZeziDedidudiDeduz: ViriraveZiriVuziride error: Error in uniswap_v3_pool_info")
    assert pool_again == no_field  # cached as an unknown pool is
    assert extra.startswith("UniswapV3PoolInfo(token0='0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48'")
    assert "missing field `tickSpacing`" in lacking and "missing field `uniswapV3PoolCalls`" in no_calls
    # Columns: one beyond the table's passed over, a missing one named.
    assert wide == "{'number': [1], 'timestamp': [1682899200]}"  # 2023-05-01T00:00:00Z
    assert "Error in blocks_from_interval" in narrow and "missing field `timestamp`" in narrow
    readme = flat("README.md")
    assert ('A token or pool the source does not know is answered "nothing", and that answer is cached as any other '
            "(a file whose data is one byte, MessagePack's nil)") in readme
    assert ("An answer may hold fields and columns beyond the table's; they are passed over. One that lacks a member "
            "of an object, or a column, fails the call naming it (``missing field `tickSpacing` ``)") in readme
    assert ('reads as "nothing" for an object (pool information, a token: the call fails as for an unknown pool or '
            "token), and fails a call of columns (``missing field `uniswapV3PoolCalls` ``)") in readme


BACKTEST_UNDER_CACHE = """
    import shutil
    example = pathlib.Path(os.environ["EXAMPLE"])
    shutil.copytree(example / "cache", here / "cache")
    for path in (here / "cache").iterdir():
        first = path.read_text(encoding="utf-8")
        if first.startswith(("uniswap_v3_pool_info", "token_info(blockchain = Ethereum, descriptor = USDC)")):
            path.unlink()
    answers["uniswapV3PoolInfo"] = {"data": {"uniswapV3PoolInfo": POOL_INFO}}
    answers["tokenInfo"] = {"data": {"tokenInfo": USDC}}
    builder = dur_avivez.SimulatorBuilder.from_yaml((example / "backtest.yaml").read_text())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    builder.build()
    actions = [line.rsplit("[", 1)[1].split()[0] for line in (here / "calls.log").read_text().splitlines()
               if "CALL uniswap_v3_pool_info" in line or "descriptor = USDC" in line]
    print(json.dumps([asked, actions]))
"""


def test_a_backtest_under_cache_asks_the_service_once_for_each_call(tmp_path):
    asked, actions = scripted(tmp_path, BACKTEST_UNDER_CACHE.replace(
        'os.environ["EXAMPLE"]', repr(str(ROOT / "examples" / "backtest"))))
    assert sorted(asked) == ["tokenInfo", "uniswapV3PoolInfo"]
    # Each call twice: the first written, the second read from the file.
    assert actions == ["Write", "Read", "Write", "Read"]
    assert ("Under `Cache` a back-test asks the service once for each call: the second `uniswap_v3_pool_info` of a "
            "pool, and the second `token_info` of a token two agents hold, read the file the first one wrote") in \
        flat("README.md")


def test_under_read_a_token_nothing_knows_is_warned_of_with_the_missing_cache_file():
    code = textwrap.dedent("""
        import yaml, dur_avivez
        dur_avivez.activate_log()
        doc = yaml.safe_load(open("examples/demo/demo.yaml").read())
        doc["agents"].append({"name": "idle", "wallet": {"USDC": 1}})

        class Gift:
            def id(self):
                return "gift"
            def next(self, clock, state, metrics):
                address = state.agent_name_to_addr("idle")
                wallet = state.get_wallet(address)
                wallet.transfer_to("ZZZ", 5)
                state.insert_wallet(address, wallet)
                return ([], None)

        class Factory:
            def id(self):
                return "gift"
            def simulation_schema(self):
                return "{}"
            backtest_schema = common_schema = simulation_schema
            def build(self, *args):
                return ([], [Gift()])

        doc["simulation_environment"]["protocols_to_simulate"]["gift"] = {}
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
        next(iter(builder.build()))
    """)
    env = offline_env()
    env.update(DUR_AVIVEZ_LOG="warn", NO_COLOR="1", VEDIDUZO_CONFIG=str(DEMO / "connection.toml"),
               VEDIDUZO_CACHE_DIR=str(DEMO / "cache"), VEDIDUZO_CACHE_ACTION="Read")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=env, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    warned = [line for line in done.stdout.splitlines() if "token ZZZ is held without metadata" in line]
    assert len(warned) == 1
    assert ("(no pool trades it; Unknown token symbol ZZZ (token_info failed: Generic error: Error reading cache file '"
            + str(DEMO / "cache") + "/token_info-") in warned[0]
    assert "knows no token" not in done.stdout
    assert ("and so does the `WARN` line for a wallet token nothing knows (\"... (no pool trades it; Unknown token "
            "symbol ZZZ (token_info failed: Generic error: Error reading cache file '<path>': ...\")") in flat("README.md")


def test_the_parameter_sweep_takes_its_number_of_workers_as_its_first_argument():
    import ast
    tree = ast.parse((ROOT / "examples" / "parameter_sweep.py").read_text(encoding="utf-8"))
    main = next(node for node in tree.body if isinstance(node, ast.FunctionDef) and node.name == "main")
    pool = next(node for node in ast.walk(main) if isinstance(node, ast.Call)
                and getattr(node.func, "attr", None) == "ProcessPoolExecutor")
    assert [(k.arg, ast.unparse(k.value)) for k in pool.keywords] == [
        ("max_workers", "cores_at_hand() if workers is None else workers")]
    assert [ast.unparse(a) for a in main.args.args] == ["workers"] and ast.unparse(main.args.defaults[0]) == "None"
    guard = tree.body[-1]
    assert ast.unparse(guard.body[0]) == "main(int(sys.argv[1]) if len(sys.argv) > 1 else None)"
    assert ("(its first argument, optional, is the number of worker processes: `examples/parameter_sweep.py 2`; "
            "without it, one per core the process may run on, as its CPU affinity says where the system keeps "
            "one)") in flat("README.md")


# A back-test saved after five observations (current block 22,150,086), then
# restored in fresh processes from the same cache, unedited and with the time
# of one block it had passed moved by a second.
SAVE_AND_RESTORE = """
    import json, os, pathlib, sys
    here = pathlib.Path(sys.argv[1])
    os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                      VEDIDUZO_CACHE_ACTION="Read")
    import dur_avivez as d

    def observed(records):
        return [(o.block, {k: str(v) for k, v in o.observables.items()}) for o in records]

    if sys.argv[2] == "save":
        def build():
            b = d.SimulatorBuilder.from_yaml((here / "backtest.yaml").read_text())
            b.add_factory(d.implementations.uniswap_v3_pool_factory())
            return b.build()
        unbroken = observed(build())
        sim = build()
        before = observed(next(sim) for _ in range(5))
        (here / "saved.json").write_text(sim.to_json())
        print(json.dumps([unbroken, before, json.loads(sim.to_json())["inner"]["current_block"]]))
    else:
        try:
            print(json.dumps(observed(d.Simulator.from_json((here / "saved.json").read_text()))))
        except Exception as e:
            print(json.dumps([type(e).__name__, str(e)]))
"""


def test_a_saved_backtest_is_refused_when_the_cache_now_gives_a_kept_block_another_time(tmp_path):
    here = tmp_path / "backtest"
    shutil.copytree(ROOT / "examples" / "backtest", here)

    def step(name):
        env = offline_env()
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(SAVE_AND_RESTORE), str(here), name],
                              capture_output=True, text=True, timeout=300, env=env)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    unbroken, before, current = step("save")
    assert current == 22150086
    # Unedited, the restored run goes on as the run that was never saved.
    assert [list(o) for o in before] + step("restore") == [list(o) for o in unbroken]
    # A kept block listed twice is refused, as a cache file listing one twice is.
    saved_text = (here / "saved.json").read_text()
    saved = json.loads(saved_text)
    kept = saved["inner"]["time"]["block_provider"]["Vediduzo"]["cache"]
    [at] = [k for k, r in enumerate(kept) if r[0] == 22150010]
    kept.insert(at, list(kept[at]))
    (here / "saved.json").write_text(json.dumps(saved))
    got = step("restore")
    twice = "Error json: block 22150010 is listed twice at line 1 column "
    place = " (in inner.time.block_provider.cache)"
    assert got[0] == "JsonError" and got[1].startswith(twice) and got[1].endswith(place), got
    assert got[1][len(twice):-len(place)].isdigit(), got
    assert ("Kept block times that list a block twice are refused as a cache file listing one twice is (\"" + twice +
            "..." + place + "\")") in flat("README.md")
    assert ("a back-test's kept block times (`time.block_provider.Vediduzo.cache`) listing a block twice, at one time "
            "or two, as a cache file listing one twice is refused (\"" + twice + "..." + place + "\"; rows out of "
            "block order load in block order)") in flat("docs/python-api.md")
    (here / "saved.json").write_text(saved_text)
    [times] = [p for p in (here / "cache").iterdir()
               if p.read_text().startswith("blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber("
                                           "22149999)), end = Some(BlockNumber(22150240))")]
    head, rows = times.read_text().split("__DATA(JSON)__\n")
    rows = json.loads(rows)
    [row] = [r for r in rows if r["number"] == 22150010]
    assert row["timestamp"] == "2024-01-01T00:48:13Z"
    row["timestamp"] = "2024-01-01T00:48:14Z"  # still between its neighbours' 00:48:01 and 00:48:25
    data = json.dumps(rows).encode()
    call = head.split("\n", 1)[0]
    times.write_bytes(b"%s\ncount=0, size=%d\n__DATA(JSON)__\n%s" % (call.encode(), len(data), data))
    refusal = ("Error json: later_block_times: block 22150010 is at 2024-01-01T00:48:14Z in the data library's "
               "block times, where the saved run has 2024-01-01T00:48:13Z")
    got = step("restore")
    assert got[0] == "JsonError" and got[1].startswith(refusal), got
    readme = flat("README.md")
    assert ('refusing with `JsonError` ("Error json: later_block_times: ...") a call that fails or a kept block '
            "whose time the cache now gives otherwise, naming the first such block (\"" +
            refusal.split("later_block_times: ")[1] + "\")") in readme


# The example back-test under `Cache` with one call's file removed, so that
# the scripted service answers it, spoilt as the case says: the answer is
# held to the rule a cache file is, named by its call.
SPOILT_ANSWER = """
    import shutil
    example = pathlib.Path(os.environ["EXAMPLE"])
    shutil.copytree(example / "cache", here / "cache")
    spoil = os.environ["SPOIL"]
    call = {"symbol": "token_info(blockchain = Ethereum, descriptor = USDC)", "recipient": "uniswap_v3_pool_calls",
            "owner": "uniswap_v3_pool_liquidity_positions"}[spoil]
    [path] = [p for p in (here / "cache").iterdir() if p.read_text().startswith(call)]
    rows = json.loads(path.read_text().split("__DATA(JSON)__\\n", 1)[1])
    path.unlink()
    camel = lambda name: name.split("_")[0] + "".join(w.capitalize() for w in name.split("_")[1:])
    columns = lambda rows: {camel(k): [r[k] for r in rows] for k in rows[0]}
    if spoil == "symbol":
        answers["tokenInfo"] = {"data": {"tokenInfo": dict(rows, symbol=None)}}
    elif spoil == "recipient":
        swap = next(r for r in rows if r["call_name"] == "Swap")
        del swap["data"]["recipient"]
        answers["uniswapV3PoolCalls"] = {"data": {"uniswapV3PoolCalls": columns(rows)}}
    else:
        rows.append(dict(rows[-1], lp_amount="1"))  # the last row's owner and range again, with no token
        answers["uniswapV3PoolLiquidityPositions"] = {"data": {"uniswapV3PoolLiquidityPositions": columns(rows)}}
    builder = dur_avivez.SimulatorBuilder.from_yaml((example / "backtest.yaml").read_text())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    print(json.dumps(attempt(builder.build)))
"""


@pytest.mark.parametrize("spoil, refusal", [
    ("symbol", "Generic error: The answer of token_info(blockchain = Ethereum, descriptor = USDC), field `symbol`: "
               "the token USDC is answered with no symbol"),
    ("recipient", "JSON codec error: missing field `recipient` (the recorded Swap call at block 22150011, trace "
                  "index 0, row 1 of the answer to uniswap_v3_pool_calls(contract = Asset { address: "
                  "0x00000000000000000000000000000000000000a1 }, begin = BlockNumber(22150000), end = "
                  "Some(BlockNumber(22150240)), limit = None, offset = None))"),
    ("owner", "Generic error: The answer of uniswap_v3_pool_liquidity_positions(contract = Asset { address: "
              "0x00000000000000000000000000000000000000a1 }, at = Timestamp(2024-01-01T00:46:01Z)), rows 4 and 5, "
              "field `owner`: two positions without a token_id are held by "
              "0x0000000000000000000000000000000000000a04 from tick 198990 to tick 199300, where the pool holds one "
              "position for an owner and a range"),
])
def test_an_answer_of_the_service_is_refused_as_a_cache_file_is_naming_its_call(tmp_path, spoil, refusal):
    code = SPOILT_ANSWER.replace('os.environ["EXAMPLE"]', repr(str(ROOT / "examples" / "backtest")))
    got = scripted(tmp_path, code.replace('os.environ["SPOIL"]', repr(spoil)))
    assert got == "SimulatorBuildError: Error when building simulator: " + refusal
    if spoil == "symbol":
        assert ("An answer a source gives of another symbol or of none is refused alike, named by its call (``The "
                "answer of token_info(blockchain = Ethereum, descriptor = USDC), field `symbol`: ...``)") in flat(
                    "README.md")


# A build whose one data call is the lookup of alice's wallet token USDC:
# the decimals her wallet took, or the refusal, after the debug lines of
# the wallet's log. The source is a listener answering every query with
# `answer` ({"status", "body"}), or unreachable where `answer` is None.
WALLET_LOOKUP = """
    import http.server, json, os, pathlib, sys, threading, textwrap
    here, action, answer = pathlib.Path(sys.argv[1]), sys.argv[2], json.loads(sys.argv[3])

    class Listener(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers["Content-Length"]))
            body = json.dumps(answer["body"]).encode()
            self.send_response(answer["status"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    url = "http://127.0.0.1:9/graphql"  # nothing listens there
    if answer is not None:
        server = http.server.HTTPServer(("127.0.0.1", 0), Listener)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/graphql" % server.server_port
    (here / "connection.toml").write_text('[proxy]\\nurl = "%s"\\n' % url)
    os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                      VEDIDUZO_CACHE_ACTION=action, DUR_AVIVEZ_LOG="simulator::wallet=debug", NO_COLOR="1")
    import dur_avivez
    dur_avivez.activate_log()

    class Factory:
        def id(self):
            return "toy"

        def simulation_schema(self):
            return "{}"

        backtest_schema = common_schema = simulation_schema

        def build(self, *args):
            return ([], [])

    builder = dur_avivez.SimulatorBuilder.from_yaml(textwrap.dedent('''\\
        version: "1.0.0"
        agents: [{name: alice, wallet: {USDC: 100}, strategy: {}}]
        common: {timestamp_start: 1700000000, timestamp_end: 1700000012, numeraire: USDC, block_step_metrics: 1}
        simulation_environment: {protocols_to_simulate: {toy: {}}}
        '''))
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
    try:
        [wallet] = json.loads(builder.build().to_json())["inner"]["shared_state"]["address_book"]["wallets"].values()
        got = wallet["tokens_metadata"]["USDC"]["decimals"]
    except Exception as e:
        got = type(e).__name__ + ": " + str(e)
    sys.stdout.flush()
    print(json.dumps(got))
"""
USDC_ROW = {"address": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "name": "USD Coin", "symbol": "USDC",
            "decimals": 6, "verified": True}


def usdc_answer(**fields):
    return {"status": 200, "body": {"data": {"tokenInfo": dict(USDC_ROW, **fields)}}}


# What the test writes as USDC's cache file in place of the demo's 6
# decimals: 8, or 256, which does not read (None: no file).
HELD = {8: b'"decimals": 8,', 256: b'"decimals":256'}


@pytest.mark.parametrize("action, held, answer, decimals", [
    ("Read", 8, None, 8),  # the file's decimals
    ("Cache", None, None, 6),
    ("Cache", None, {"status": 502, "body": "Bad Gateway"}, 6),
    ("Cache", None, usdc_answer(decimals=256), 6),  # a row that does not read
    ("Cache", None, {"status": 200, "body": {"data": {"tokenInfo": None}}}, 6),  # no such token, cached as nothing
    ("Verify", 8, None, 6),  # the file reads; its decimals are not taken
    ("Verify", 8, usdc_answer(decimals=256), 6),
    ("Verify", 8, usdc_answer(decimals=9), 9),  # the source's answer
    ("Verify", None, usdc_answer(decimals=9), 6),  # no file: the source is not asked
    # A file there that does not read fails the build, but where a source's
    # answer takes its place.
    ("Read", 256, None, "refused"),
    ("Verify", 256, usdc_answer(decimals=9), "refused"),
    ("Cache", 256, None, "refused"),
    ("Cache", 256, usdc_answer(decimals=9), 9),
    ("TryRead", 256, usdc_answer(decimals=9), 9),
])
def test_the_built_in_decimals_stand_in_for_a_wallet_tokens_failed_lookup_under_verify_too(tmp_path, action, held,
                                                                                          answer, decimals):
    (tmp_path / "cache").mkdir()
    usdc = tmp_path / "cache" / "token_info-1D6F444AC248CC64"
    if held is not None:
        usdc.write_bytes((DEMO / "cache" / usdc.name).read_bytes().replace(b'"decimals": 6,', HELD[held]))
        written = usdc.read_bytes()
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(WALLET_LOOKUP), str(tmp_path), action,
                           json.dumps(answer)], capture_output=True, text=True, timeout=120, env=offline_env())
    assert done.returncode == 0, done.stderr
    *log, got = done.stdout.splitlines()
    if decimals == "refused":
        decimals = ("SimulatorBuildError: Error when building simulator: Generic error: Cache file '%s', field "
                    "`decimals`: invalid value: integer `256`, expected u8 at line 8 column 16" % usdc)
    assert json.loads(got) == decimals
    said = [line for line in log if "Failed to fetch token info for USDC, using default values" in line]
    assert len(said) == (decimals == 6) and all(" DEBUG simulator::wallet: " in line for line in said), log
    # A file there is left as it was; where there was none, the one answer
    # written is the source's "no such token", under Cache.
    if held is None:
        assert usdc.exists() == (answer == {"status": 200, "body": {"data": {"tokenInfo": None}}})
    else:
        assert usdc.read_bytes() == written
    readme = flat("README.md")
    assert ("A call whose file cannot be read fails, without asking the source, and so does one whose source cannot be "
            "reached or answers what the reader refuses, even when its file reads. Where the call is the lookup of an "
            "agent's wallet token of built-in decimals (USDC, USDT, WBTC, WETH, ETH, DAI) as a simulation is built, "
            "such a failure gives the wallet those decimals, not the file's, and only a debug line of the log says "
            "so, but for a file that is there and cannot be read, which fails the build naming it") in readme
    assert ("The built-in decimals (USDC, USDT, WBTC, WETH, ETH, DAI) stand in wherever the data library gives the "
            "wallet no answer: where it knows no such token, and where the call fails, but for a file that is there "
            "(below): its file missing under `Read` or `Verify`, its source unreachable or answering an error status "
            "(a 502) or a row that does not read (`\"decimals\": 256`), under `Verify` so too when the token's file "
            "reads (the file's decimals are not taken then). The build goes on, and only the debug line \"Failed to "
            "fetch token info for USDC, using default values\" of the target `simulator::wallet` says so") in readme
    assert ("a `token_info` file that is there but cannot be read (cut short, padded, decimals −1 or 256) fails the "
            "build naming the file, whatever the token, where no answer of the source takes its place (under `Read` "
            "and `Verify`, and under `Cache` and `TryRead` where the source fails too: a source that answers is taken "
            "there, and the file left as it is)") in readme
    assert ("a `token_info` cache file that is there but cannot be read, where no answer of its source takes its "
            "place, or that answers another symbol or none (its `symbol` null or left out), fails the build naming "
            "the file, while a call that fails otherwise (its file missing under `Read` or `Verify`, its source "
            "unreachable or answering a row that does not read, under `Verify` too, though the file reads) is no "
            "answer, and the built-in decimals stand in with only a debug line in the log") in flat("docs/document.md")


def test_under_verify_a_custom_pools_token_lookup_fails_where_its_source_cannot_be_reached(tmp_path):
    shutil.copytree(DEMO / "cache", tmp_path / "cache")
    got = child("""
        import json
        import dur_avivez
        builder = dur_avivez.SimulatorBuilder.from_yaml(open("examples/demo/demo.yaml").read())
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        try:
            builder.build()
            print(json.dumps(None))
        except Exception as e:
            print(json.dumps(type(e).__name__ + ": " + str(e)))
    """, VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(tmp_path / "cache"),
                VEDIDUZO_CACHE_ACTION="Verify")
    # The pool's token0 is asked first, and its file reads.
    assert got.startswith("SimulatorBuildError: Error when building simulator: Generic error: Error in "
                          "token_info(blockchain = Ethereum, descriptor = WETH): Failed to send request: "), got
    assert "a custom pool's lookup of its tokens fails the build." in flat("README.md")


# Two calls of one process to a service of the case, and the first call's
# requests as the service counted them.
TWICE = """
    import json, sys
    import dur_avivez
    provider = dur_avivez.vediduzo.ViriraveZiriVuziride(sys.argv[1])
    B = dur_avivez.vediduzo.BlockNumberOrTimestamp
    answers = []
    for _ in range(2):
        try:
            blocks = provider.blocks_from_interval("Ethereum", B.block_number(1), B.block_number(1))
            answers.append(blocks.move_as_dict())
        except Exception as e:
            answers.append(str(e))
        print(json.dumps(answers), flush=True)
        sys.stdin.readline()  # the test reads the service's count in between
"""


class ResettingPeer:
    """Resets every connection once it has read the request, counting them."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.connections = 0
        threading.Thread(target=self.serve, daemon=True).start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/graphql" % self.listener.getsockname()[1]

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            conn.recv(65536)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)  # ends the waiting accept
        self.listener.close()


ONE_BLOCK = {"status": 200, "body": json.dumps({"data": {"blocksFromInterval": {
    "number": [1], "timestamp": ["2023-05-01T00:00:00Z"]}}})}


@pytest.mark.parametrize("first, failure", [
    ({"status": 429, "headers": [["retry-after", "0"]], "body": "slow down"},
     "Request failed with status: 429 Too Many Requests"),
    ({"status": 502, "body": "Bad Gateway"}, "Request failed with status: 502 Bad Gateway"),
    (None, "Failed to send request: Recv failure: Connection reset by peer"),
])
def test_nothing_is_retried_and_the_same_call_made_again_asks_again(tmp_path, graphql_server, first, failure):
    rid = "readme-no-retry-%s" % uuid.uuid4().hex
    peer = None
    if first is None:
        peer = ResettingPeer()
        url = peer.url
    else:
        control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [first, ONE_BLOCK]})
        url = "http://127.0.0.1:%s/t/%s" % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], rid)
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "%s"\n' % url)
    env = offline_env()
    env["VEDIDUZO_CACHE_DIR"] = str(tmp_path / "cache")
    caller = subprocess.Popen([sys.executable, "-c", textwrap.dedent(TWICE), str(config)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        [once] = json.loads(caller.stdout.readline())
        asked = peer.connections if peer else len(control(graphql_server, f"/_control/requests/{rid}"))
        cached = list((tmp_path / "cache").glob("*"))
        caller.stdin.write("\n")
        caller.stdin.flush()
        again = json.loads(caller.stdout.readline())[1]
        caller.stdin.write("\n")
        caller.stdin.flush()
    finally:
        if peer:
            peer.close()
        assert caller.wait(timeout=120) == 0, caller.stderr.read()
    assert "Error in blocks_from_interval: Generic error: " + failure in once, once
    assert asked == 1 and cached == []
    if peer:
        assert peer.connections == 2 and failure in again
    else:
        assert again == {"number": [1], "timestamp": [1682899200]}
    assert ("Nothing is retried: a GraphQL request answered with an error status, `429 Too Many Requests` with a "
            "`Retry-After` header among them, or a `502 Bad Gateway`, and one whose connection is reset, fail the call "
            "at that first request") in flat("README.md")


# The back-test example from a copy of its cache changed by one case, run in a
# child: its outputs' digest, or the refusal; "log" activates the module's log
# first. The long cases run it over blocks 22150000 to 22210000 (two chunks of
# recorded calls, the example's in the first), stepped every 5,000 blocks.
HAND_WRITTEN_CASE = """
    import datetime, glob, hashlib, json, os, random, shutil, sys, time
    import msgpack
    from provider_support import readme_cache_file_name
    case, source, cache, document = sys.argv[1:5]
    name_of = readme_cache_file_name()
    shutil.copytree(source, cache)

    def read(path):
        head, data = open(path).read().split("__DATA(JSON)__\\n", 1)
        return head.split("\\n")[0], json.loads(data)

    def write(first, value, form="JSON"):
        body = json.dumps(value).encode() if form == "JSON" else msgpack.packb(value)
        with open(os.path.join(cache, name_of(first)), "wb") as f:
            f.write(b"%s\\ncount=0, size=%d\\n__DATA(%s)__\\n" % (first.encode(), len(body), form.encode()) + body)

    def only(pattern):
        [path] = [p for p in glob.glob(os.path.join(cache, pattern)) if os.path.getsize(p) > 1000]
        return path

    CALLS, BLOCKS = only("uniswap_v3_pool_calls-*"), only("blocks_from_interval-*")
    text = open(document).read()
    if case == "block rows shuffled":
        first, rows = read(BLOCKS)
        random.Random(7).shuffle(rows)
        write(first, rows)
    if case == "symbols in another letter case":
        for path in glob.glob(os.path.join(cache, "token_info-*")):
            first, row = read(path)
            write(first, dict(row, symbol={"USDC": "usdc", "WETH": "wEth"}[row["symbol"]]))
    if case.startswith("array rows"):
        for path in glob.glob(os.path.join(cache, "*")):
            first, value = read(path)
            os.remove(path)
            if path == CALLS and case == "array rows, arguments an array":
                value = [dict(row, data=list(row["data"].values())) for row in value]
            value = [list(row.values()) for row in value] if isinstance(value, list) else list(value.values())
            write(first, value, "MessagePack")
    if case in ("first swap refused", "first swap removed"):
        first, rows = read(CALLS)
        if case == "first swap refused":
            rows[0]["data"]["sqrtPriceLimitX96"] = "4295128740"  # the lowest limit, for a swap that raises the price
        write(first, rows if case == "first swap refused" else rows[1:])
    if case.startswith("long"):
        start, end, t = 22150000, 22210000, 1704069961  # t: block 22149999's time
        pool = "contract = Asset { address: 0x00000000000000000000000000000000000000a1 }"
        _, rows = read(CALLS)
        os.remove(CALLS)
        os.remove(BLOCKS)
        at = lambda n: datetime.datetime.fromtimestamp(t + 12 * (n - start + 1), datetime.timezone.utc)
        write("blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(%d)), end = Some(BlockNumber(%d)),"
              " limit = None, offset = None)" % (start - 1, end),
              [[n, at(n).strftime("%Y-%m-%dT%H:%M:%SZ")] for n in range(start - 1, end + 1)], "MessagePack")
        chunk = "uniswap_v3_pool_calls(%s, begin = BlockNumber(%d), end = Some(BlockNumber(%d)), limit = None, offset = None)"
        late = dict(rows[0], block_number=22200005)
        write(chunk % (pool, start, start + 49999), rows + ([late] if case == "long, late swap in both chunks" else []))
        if case != "long, second chunk missing":
            write(chunk % (pool, start + 50000, end), [late] if "late swap" in case else [])
        text = text.replace("block_number_end: 22150240", "block_number_end: %d" % end)
        text = text.replace("[1704069973, 1704072853]", "[1704069973, %d]" % at(end).timestamp())
        text = text.replace("block_step_metrics: 20 ", "block_step_metrics: 5000 ")
    import dur_avivez
    if "log" in sys.argv[5:]:
        dur_avivez.activate_log()
    builder = dur_avivez.SimulatorBuilder.from_yaml(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    steps = []
    try:
        sim = builder.build()
        if case == "long, second chunk missing":
            for step in sim:
                steps.append(step.block)
                time.sleep(1)  # a second apart, as the README's run
        out = sim.run_to_dict()
    except Exception as e:
        print(json.dumps({"steps": steps, "refused": type(e).__name__ + ": " + str(e)}))
    else:
        print(json.dumps({"digest": hashlib.sha1(json.dumps(out, sort_keys=True).encode()).hexdigest()}))
"""


def hand_written_case(tmp_path, case, *flags):
    """What the back-test example gave with its cache changed by `case`, and the child's standard output."""
    example = ROOT / "examples" / "backtest"
    cache = tmp_path / case.replace(" ", "_").replace(",", "")
    env = offline_env()
    env.update(VEDIDUZO_CONFIG=str(example / "connection.toml"), VEDIDUZO_CACHE_DIR=str(cache),
               VEDIDUZO_CACHE_ACTION="Read", NO_COLOR="1")
    env["PYTHONPATH"] += ":" + str(ROOT / "tests" / "python")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(HAND_WRITTEN_CASE), case, str(example / "cache"),
                           str(cache), str(example / "backtest.yaml"), *flags],
                          capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1]), done.stdout


def test_hand_written_block_times_symbols_and_message_pack_arguments_read_as_the_readme_says(tmp_path):
    shipped, _ = hand_written_case(tmp_path, "as shipped")
    for case in ("block rows shuffled", "symbols in another letter case", "array rows, arguments a map"):
        assert hand_written_case(tmp_path, case)[0] == shipped, case
    refused, _ = hand_written_case(tmp_path, "array rows, arguments an array")
    path = str(tmp_path / "array_rows_arguments_an_array" / "uniswap_v3_pool_calls-7446A930216FB276")
    quoted = ("Cache file '<path>', row 1, field `data`: invalid type: sequence, expected a map at byte 80 of the data "
              "section")
    assert refused == {"steps": [], "refused": "SimulatorBuildError: Error when building simulator: Generic error: "
                                               + quoted.replace("<path>", path)}
    readme = flat("README.md")
    assert "``" + quoted + "``" in readme
    assert ("The rows of block times may come in any order: each time is taken for its `number`, and a time is "
            "checked against the time of the block numbered before it") in readme
    assert ("a file of `token_info(blockchain = Ethereum, descriptor = USDC)` answering `\"symbol\": \"usdc\"` is "
            "taken") in readme


def test_a_recorded_call_the_pool_refuses_is_undone_alone_and_said_only_in_the_log(tmp_path):
    refused, logged = hand_written_case(tmp_path, "first swap refused", "log")
    removed, _ = hand_written_case(tmp_path, "first swap removed")
    shipped, _ = hand_written_case(tmp_path, "as shipped")
    assert refused == removed != shipped
    said = [line for line in logged.splitlines() if "ERROR" in line]
    tail = "(the recorded Swap call at block 22150011, trace index 0): SPL"
    assert len(said) == 1 and said[0].endswith(tail), said
    readme = flat("README.md")
    assert "its outputs are those of the file without the row" in readme
    assert "``... " + tail + "``" in readme


def test_recorded_calls_are_read_a_chunk_a_file_ahead_of_the_run_as_the_readme_says(tmp_path):
    late, _ = hand_written_case(tmp_path, "long, late swap")
    # The swap of block 22200005 in the first chunk's file as well is dropped there.
    assert hand_written_case(tmp_path, "long, late swap in both chunks")[0] == late
    assert hand_written_case(tmp_path, "long, second chunk empty")[0] != late
    missing, _ = hand_written_case(tmp_path, "long, second chunk missing")
    # The read starts at the first step and fails at once; the step that fails is the first that looks
    # after it has, the first or the second.
    assert missing["steps"] in ([], [22150000])
    path = tmp_path / "long_second_chunk_missing" / "uniswap_v3_pool_calls-806CE74F731706CF"
    call = ("uniswap_v3_pool_calls(contract = Asset { address: 0x00000000000000000000000000000000000000a1 }, begin = "
            "BlockNumber(22200000), end = Some(BlockNumber(22210000)), limit = None, offset = None)")
    assert missing["refused"] == ("SimulatorError: Error running simulator: Generic error: Generic errors: [Generic "
                                  f"error: Error reading cache file '{path}': No such file or directory (os error 2) "
                                  f"{call}]")
    readme = flat("README.md")
    assert ("begin = BlockNumber(S), end = Some(BlockNumber(S + 49999)), limit = None, offset = None)`, the next "
            "begins at S + 50000, and the last ends at E") in readme
    assert ("(whichever comes after the read, which starts with the first) (\"Error running simulator: Generic error: Generic errors: "
            "[Generic error: Error reading cache file '<path>': No such file or directory (os error 2) "
            "uniswap_v3_pool_calls(... begin = BlockNumber(22200000), end = Some(BlockNumber(22210000)) ...)]\"), "
            "not at block 22200000") in readme
    assert "stepped with `next(sim)` every 5,000 blocks, a second apart, its second chunk's file missing, raises `SimulatorError` at its first or second step" in readme


def _market_calls_file(path, first_line, form, value):
    """The example's recorded lending-market calls with every call's `value`
    written as `value`, in JSON or as MessagePack maps."""
    import msgpack
    rows = [dict(row, value=value) for row in json.loads(first_line[1])]
    data = json.dumps(rows).encode() if form == "JSON" else msgpack.packb(rows, use_bin_type=True)
    name = "MessagePack" if form == "MessagePack" else "JSON"
    path.write_bytes(first_line[0].encode() + b"\ncount=0, size=%d\n__DATA(%s)__\n" % (len(data), name.encode())
                     + data)


# A call's `value` as written -> as Python reads it: the JSON forms in both
# formats, and MessagePack's own 32-byte bin.
MARKET_CALL_VALUES = [("JSON", "1000"), ("JSON", "0x3e8"), ("JSON", 1000), ("MessagePack", "1000"),
                      ("MessagePack", "0x3e8"), ("MessagePack", 1000),
                      ("MessagePack", (1000).to_bytes(32, "big"))]


def _market_call_values_read(cache, form, value):
    """The `value`s of the example's recorded lending-market calls, each
    written as `value` in a file of `form` under `cache`, as Python reads
    them; or the refusal's text."""
    example = ROOT / "examples" / "data_library"
    source = next((example / "cache").glob("compound_v2_market_calls-*"))
    lines = source.read_text().split("\n", 3)
    cache.mkdir()
    _market_calls_file(cache / source.name, (lines[0], lines[3]), form, value)
    return child("""
        import json
        import dur_avivez
        V = dur_avivez.vediduzo
        B = V.BlockNumberOrTimestamp
        try:
            calls = V.ViriraveZiriVuziride().compound_v2_market_calls(
                ["0x" + "0" * 38 + "c1", "0x" + "0" * 38 + "c2"], B.block_number(22150000), B.block_number(22150020))
            print(json.dumps(calls.move_as_dict()["value"]))
        except Exception as e:
            print(json.dumps(str(e)))
    """, VEDIDUZO_CONFIG=str(example / "connection.toml"), VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_ACTION="Read")


def test_a_lending_market_calls_value_reads_alike_from_json_and_message_pack(tmp_path):
    for i, (form, value) in enumerate(MARKET_CALL_VALUES):
        assert _market_call_values_read(tmp_path / str(i), form, value) == ["1000"] * 5, (form, value)
    assert ("A recorded lending-market call's `value` is read alike from both forms: a decimal or `0x` hexadecimal "
            "text, or an integer below 2^64; MessagePack also takes the bin of its 32 bytes, most significant first, "
            "the form the data library writes there.") in flat("README.md")


JUNK = "0x" + "z" * 150
# A call's `value` each form refuses -> what the refusal says after "field `value`: ".
REFUSED_MARKET_CALL_VALUES = [
    ("JSON", -1, "invalid type: integer `-1`, expected an integer of 0 to 2^256-1, as decimal or 0x hexadecimal text"),
    ("MessagePack", -1, "invalid type: integer `-1`, expected 256 bits of binary data in big endian order"),
    ("MessagePack", 1.5, "invalid type: floating point `1.5`, expected 256 bits of binary data in big endian order"),
    ("MessagePack", bytes(33), "invalid length 33, expected 256 bits of binary data in big endian order"),
    ("MessagePack", "0x1" + "0" * 64, 'invalid value: string "0x1' + "0" * 64 + '", expected an integer of 0 to '
     "2^256-1, as decimal or 0x hexadecimal text"),
] + [(form, JUNK, 'invalid value: string "0x' + "z" * 18 + "\u2026" + "z" * 20 + ' (152 characters)", expected an '
      "integer of 0 to 2^256-1, as decimal or 0x hexadecimal text") for form in ("JSON", "MessagePack")]


def test_a_lending_market_calls_value_is_refused_alike_from_json_and_message_pack(tmp_path):
    for i, (form, value, shown) in enumerate(REFUSED_MARKET_CALL_VALUES):
        got = _market_call_values_read(tmp_path / str(i), form, value)
        where = " at line 4 column " if form == "JSON" else " at byte "
        assert ", row 1, field `value`: " + shown + where in got, (form, value, got)


LATE_CONNECTION_FILE = """
    import json, os, sys
    import yaml
    import dur_avivez
    demo = sys.argv[1]

    class Late(Factory):
        def build(self, *args):
            os.environ["VEDIDUZO_CONFIG"] = demo + "/connection.toml"
            return super().build(*args)

    doc = yaml.safe_load(open(demo + "/demo.yaml").read())
    doc["simulation_environment"]["protocols_to_simulate"]["late"] = {}
    answers = []
    for attempt in range(2):
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Late("late", [], [])))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        try:
            builder.build()
            answers.append(None)
        except Exception as e:
            answers.append(type(e).__name__ + ": " + str(e))
    answers.append(os.environ.get("VEDIDUZO_CONFIG") == demo + "/connection.toml")
    print(json.dumps(answers))
"""


def test_a_connection_file_named_after_the_builds_first_data_call_changes_nothing():
    env = offline_env()
    env.update(VEDIDUZO_CACHE_DIR=str(DEMO / "cache"), VEDIDUZO_CACHE_ACTION="Read")
    done = subprocess.run([sys.executable, "-c", FACTORY + textwrap.dedent(LATE_CONNECTION_FILE), str(DEMO)],
                          capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    first, second, set_later = json.loads(done.stdout.splitlines()[-1])
    refused = "SimulatorBuildError: Error when building simulator: " + CONFIG_NOT_FOUND
    # Under Read, with every file the demo needs there: the connection file alone is missing.
    assert first == second == refused and set_later
    assert ("In a simulation the first use is the build's first data call: `VEDIDUZO_CONFIG` set after it (inside a "
            "factory's `build`, or before a second build) changes nothing, and the build fails again with ``" +
            CONFIG_NOT_FOUND + "`` though the variable is now set: only a new process reads it again. The cache action "
            "`Read` needs a connection file too, though it asks no source.") in flat("README.md")
    # The remedy names a section the README has.
    assert "\n### The connection file\n" in (ROOT / "README.md").read_text(encoding="utf-8")


ASK_A_TOKEN = """
    import json, sys
    import dur_avivez
    provider = dur_avivez.vediduzo.ViriraveZiriVuziride(sys.argv[1])
    try:
        provider.token_info("Ethereum", json.loads(sys.argv[2]))
        print(json.dumps(None))
    except Exception as e:
        print(json.dumps(str(e)))
"""


def _ask_a_token(config, symbol):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(ASK_A_TOKEN), config, json.dumps(symbol)],
                          capture_output=True,
                          text=True, timeout=120, env=offline_env())
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_a_value_written_into_a_query_is_escaped_and_a_nul_byte_refused(tmp_path, test_servers):
    if "DVA_SCRIPTED_MYSQL_PORT" not in test_servers:
        pytest.skip("the scripted MySQL-protocol server is not running")
    database = "py_reference_escaping"
    config = scripted_connection_file(tmp_path, test_servers, database)
    scripted_sql(test_servers, database, "/*dva:script*/ " + json.dumps({"columns": [], "rows": []}))
    scripted_sql(test_servers, database, "/*dva:recorded*/")
    assert _ask_a_token(config, "O'B\\x").endswith("the data source knows no token O'B\\x on Ethereum")
    sent = scripted_sql(test_servers, database, "/*dva:recorded*/")
    # The quote doubled, the backslash doubled (and doubled again by the
    # client's batch output, which escapes each backslash it prints).
    assert sent and all("symbol = 'O''B" + "\\" * 4 + "x'" in statement for statement in sent), sent
    nul = _ask_a_token(config, "A\x00B")
    assert nul.endswith("a text holding a NUL byte cannot be written into SQL"), nul
    assert scripted_sql(test_servers, database, "/*dva:recorded*/") == []
    assert ("Each query is a template whose values (a token's symbol, an address, a bound) are written into it as SQL "
            "literals, escaped: a quote is doubled (`O'B` is written `'O''B'`) and, over the MySQL protocol, so is a "
            "backslash; a text holding a NUL byte fails the call (\"a text holding a NUL byte cannot be written into "
            "SQL\").") in flat("README.md")


@pytest.mark.parametrize("body", [{"data": None, "extra": {"b": [1, 2], "a": "x" * 300}},
                                  {"extra": {"b": [1, 2], "a": "x" * 300}}], ids=["data null", "no data"])
def test_an_answer_without_data_is_quoted_as_indented_json_cut_after_100_bytes(tmp_path, graphql_server, body):
    path = "/t/readme-missing-data-%s" % uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": path, "answers": [{"status": 200, "body": json.dumps(body)}]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "http://127.0.0.1:%s%s"\n' % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], path))
    message = _ask_a_token(str(config), "USDC")
    indented = json.dumps(body, indent=2, sort_keys=True)
    assert message.endswith("Query failed: missing data\nRaw response: " + indented[:100] +
                            "\u2026 (truncated; was %d bytes long)" % len(indented)), message
    assert ('Without `data` (or with `data: null`) the message is "Query failed: missing data" and, on the next line, '
            '"Raw response: " and the answer as indented JSON (two spaces a level, members in name order), cut after '
            '100 bytes with "… (truncated; was <n> bytes long)", n the length of the whole indented answer.') in flat(
                "README.md")


def test_an_http_url_sends_the_api_key_in_clear_text(tmp_path, graphql_server):
    rid = "readme-clear-key-%s" % uuid.uuid4().hex
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "body": json.dumps({"data": {"tokenInfo": None}})}]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "http://127.0.0.1:%s/t/%s"\napi-key = "k-clear-1"\n'
                      % (graphql_server["DVA_GRAPHQL_HTTP_PORT"], rid))
    _ask_a_token(str(config), "USDC")
    [request] = control(graphql_server, f"/_control/requests/{rid}")
    # What the plain listener read off the wire, unencrypted.
    assert request["scheme"] == "http" and request["port"] == int(graphql_server["DVA_GRAPHQL_HTTP_PORT"])
    headers = dict(request["headers"])
    assert headers["authorization"] == headers["x-api-key"] == "k-clear-1", headers
    assert ("An `http://` `url` is used as written, without TLS: every query and its answer, and the `api-key` in its "
            "two headers, cross the network in clear text.") in flat("README.md")
