"""A back-test whose recorded calls can be had neither from the cache nor from
the source says which call (and so which blocks) and which cache file would
have answered: at the build, and in a run restored in a process whose cache
lacks a later chunk. The back-test example's cache, without its recorded
calls, and its connection file, whose service is never reachable."""
import json
import pathlib
import shutil
import subprocess
import sys

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "backtest"

CHILD = """
import json, os, pathlib, sys
import dur_avivez
mode, state_file = sys.argv[1], sys.argv[2]
try:
    if mode == "save":
        b = dur_avivez.SimulatorBuilder.from_yaml(pathlib.Path(sys.argv[3]).read_text())
        b.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        s = b.build()
        next(s)
        pathlib.Path(state_file).write_text(s.to_json())
        print(json.dumps("saved"))
    elif mode == "build":
        b = dur_avivez.SimulatorBuilder.from_yaml(pathlib.Path(sys.argv[3]).read_text())
        b.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        b.build()
        print(json.dumps("built"))
    else:
        s = dur_avivez.Simulator.from_json(pathlib.Path(state_file).read_text())
        for _ in s:
            pass
        print(json.dumps("ran"))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""

CALL = ("uniswap_v3_pool_calls(contract = Asset { address: 0x00000000000000000000000000000000000000a1 }, "
        "begin = BlockNumber(%d), end = Some(BlockNumber(22150240)), limit = None, offset = None)")


def child(mode, state, cache, action=None):
    env = offline_env()
    env.update(VEDIDUZO_CONFIG=str(EXAMPLE / "connection.toml"), VEDIDUZO_CACHE_DIR=str(cache))
    if action:
        env["VEDIDUZO_CACHE_ACTION"] = action
    done = subprocess.run([sys.executable, "-c", CHILD, mode, str(state), str(EXAMPLE / "backtest.yaml")],
                          capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture()
def cache_without_calls(tmp_path):
    cache = tmp_path / "cache"
    shutil.copytree(EXAMPLE / "cache", cache)
    for f in cache.glob("uniswap_v3_pool_calls-*"):
        f.unlink()
    return cache


@pytest.mark.parametrize("road, action, error", [
    # The source cannot be reached: the call and the file it looked for are
    # said before the source's failure.
    ("build", None, "Error when building simulator: Generic error: Cannot get the recorded calls {call} "
                    "(cache file '{file}'): Failed to send request: Failed to connect to 127.0.0.1 port 9"),
    # A read of the missing file says both already, and is left as it was.
    ("build", "Read", "Error when building simulator: Generic error: Error reading cache file '{file}': "
                      "No such file or directory (os error 2) {call}"),
    ("restored", None, "Error running simulator: Generic error: Generic errors: [Generic error: Cannot get the "
                       "recorded calls {call} (cache file '{file}')\n\nCaused by:\n    0: Failed to send request\n"
                       "    1: Failed to connect to 127.0.0.1 port 9"),
    ("restored", "Read", "Error running simulator: Generic error: Generic errors: [Generic error: Error reading "
                         "cache file '{file}': No such file or directory (os error 2) {call}]"),
])
def test_recorded_calls_that_cannot_be_had_name_the_call_and_the_cache_file(tmp_path, cache_without_calls, road,
                                                                           action, error):
    state = tmp_path / "state.json"
    if road == "build":
        got = child("build", state, cache_without_calls, action)
        first = 22150000
    else:
        # Saved after the first observation with every call queued; the
        # state is then made to hold fewer, those below block 22150100 as
        # its cache's end, so that the restored run asks for the chunk from
        # that block on, as a run longer than one chunk does.
        assert child("save", state, EXAMPLE / "cache", "Read") == "saved"
        saved = json.loads(state.read_text())
        [generator] = [g["VediduzoHistoricalGenerator"] for g in saved["inner"]["generators"]
                       if "VediduzoHistoricalGenerator" in g]
        assert generator["cache"]["cached_up_to"] == 22150241
        generator["cache"]["cached_up_to"] = 22150100
        generator["values"] = [call for call in generator["values"] if call[0] < 22150100]
        state.write_text(json.dumps(saved))
        got = child("restore", state, cache_without_calls, action)
        first = 22150100
    # The shipped file of the whole range bears the first name; the second is
    # the hash of the later chunk's argument text.
    file = cache_without_calls / ("uniswap_v3_pool_calls-" + ("7446A930216FB276" if first == 22150000
                                                              else "50C484C72A526670"))
    assert got[0] == {"build": "SimulatorBuildError", "restored": "SimulatorError"}[road]
    assert got[1].startswith(error.format(call=CALL % first, file=file)), got[1]
