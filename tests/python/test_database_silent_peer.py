"""A data-set call whose MariaDB goes silent behind a proxy (in the
handshake, after the query, in the middle of the rows) ends at the stall
timeout its setting gives, with the module's exception naming the setting,
while the interpreter's other threads go on running; Ctrl-C ends the wait
with KeyboardInterrupt long before that bound, and the provider stays usable.
Each case runs in a fresh interpreter, since the provider's configuration and
the stall timeout are fixed by their first use in a process."""
import json
import os
import textwrap

import pytest
from provider_support import interrupted_run, run
from stalling_proxy import StallingProxy
from test_token_info_provider import SIMULATION

# The data set's query, and not the edition probe before it, names this table.
QUERY_MARK = b"ethereum.blocks"
CALL = """
import json, threading, time
import dur_avivez
p = dur_avivez.vediduzo.ViriraveZiriVuziride(%r)
B = dur_avivez.vediduzo.BlockNumberOrTimestamp
def blocks():
    return len(p.blocks_from_interval("Ethereum", B.block_number(99), B.block_number(200)).move_as_dict()["number"])
"""
TICKING = """
ticks = 0
def tick():
    global ticks
    while True:
        time.sleep(0.01)
        ticks += 1
threading.Thread(target=tick, daemon=True).start()
time.sleep(0.2)
before = ticks
try:
    out = ["ok", blocks()]
except Exception as e:
    out = [type(e).__name__, str(e)]
print(json.dumps([out, ticks - before]))
"""
STALLED = ["ZadadezeZeziDedidudiDeduz",
           "ViriraveZiriVuziride error: Error in blocks_from_interval: Generic error: "
           "error communicating with database: no data for 2 s (VEDIDUZO_DB_STALL_TIMEOUT)"]


def connection_file(tmp_path, port):
    path = tmp_path / "connection.toml"
    path.write_text("[connection.starrocks]\nhost = \"127.0.0.1\"\nport = %d\nuser = \"reader\"\n"
                    "password = \"reader-pw\"\ndatabase = \"dva_test\"\n" % port)
    return str(path)


@pytest.mark.parametrize("trigger, budget", [
    (b"", 20),           # in the handshake
    (QUERY_MARK, 0),     # the query sent, no answer
    (QUERY_MARK, 1000),  # in the middle of the rows
], ids=["in the handshake", "after the query", "in the middle of the rows"])
def test_a_silent_database_ends_the_call_at_the_stall_timeout_while_other_threads_run(test_servers, tmp_path,
                                                                                       trigger, budget):
    proxy = StallingProxy(int(test_servers["DVA_MARIADB_PORT"]), trigger, budget)
    try:
        cache = tmp_path / "cache"
        cache.mkdir()
        out, ticks = run(CALL % connection_file(tmp_path, proxy.port) + TICKING,
                         {"VEDIDUZO_DB_STALL_TIMEOUT": "2", "VEDIDUZO_CACHE_DIR": str(cache)})
    finally:
        proxy.close()
    assert out == STALLED
    # A hundred ticks a second while the call waited at least two seconds;
    # none at all while a wait held the interpreter.
    assert ticks >= 50


def test_ctrl_c_ends_a_silent_database_wait_with_keyboard_interrupt_and_the_provider_stays_usable(
        test_servers, tmp_path):
    # The first query of the data set goes unanswered; the next is answered.
    proxy = StallingProxy(int(test_servers["DVA_MARIADB_PORT"]), QUERY_MARK, 0, silent_connections=1)
    cache = tmp_path / "cache"
    cache.mkdir()
    code = CALL % connection_file(tmp_path, proxy.port) + textwrap.dedent("""
        print("waiting", flush=True)
        start = time.monotonic()
        try:
            blocks()
            first = "returned"
        except KeyboardInterrupt:
            first = "KeyboardInterrupt"
        took = time.monotonic() - start
        try:
            second = ["ok", blocks()]
        except Exception as e:
            second = [type(e).__name__, str(e)]
        print(json.dumps([first, took, second]))
    """)
    try:
        # 1 s: the query is out and its answer awaited.
        first, took, second = interrupted_run(code, dict(os.environ, VEDIDUZO_CACHE_DIR=str(cache)), 1.0)
    finally:
        proxy.close()
    assert (first, second) == ("KeyboardInterrupt", ["ok", 102])
    # Well before the stall timeout of 120 s.
    assert took < 20


# The engine's road: a simulation's build reads its tokens through the same
# pool (VEDIDUZO_CONFIG), with the interpreter lock held; a silent peer there
# ends the build too, at the stall timeout, with the build's own error.
TOKEN_QUERY_MARK = b"ethereum.erc20_tokens"


def test_a_silent_database_ends_a_simulation_build_at_the_stall_timeout(test_servers, tmp_path):
    proxy = StallingProxy(int(test_servers["DVA_MARIADB_PORT"]), TOKEN_QUERY_MARK, 0)
    try:
        out = run(SIMULATION, {"VEDIDUZO_CONFIG": connection_file(tmp_path, proxy.port),
                             "VEDIDUZO_DB_STALL_TIMEOUT": "2", "VEDIDUZO_CACHE_DIR": str(tmp_path)})
    finally:
        proxy.close()
    assert out[0] == "SimulatorBuildError", out
    assert "error communicating with database: no data for 2 s (VEDIDUZO_DB_STALL_TIMEOUT)" in out[1], out



def test_ctrl_c_ends_a_simulation_build_waiting_on_a_silent_database_and_the_interpreter_exits_cleanly(
        test_servers, tmp_path):
    # The build's token query goes unanswered; Ctrl-C ends its wait with
    # KeyboardInterrupt, which the script catches, and the interpreter then
    # ends as the script does, not killed by the signal.
    proxy = StallingProxy(int(test_servers["DVA_MARIADB_PORT"]), TOKEN_QUERY_MARK, 0)
    code = SIMULATION.replace("sim = builder.build()", "print('waiting', flush=True)\n    sim = builder.build()")
    code = code.replace("except Exception as e:",
                        "except KeyboardInterrupt:\n    print(json.dumps('KeyboardInterrupt'))\nexcept Exception as e:")
    env = dict(os.environ, VEDIDUZO_CONFIG=connection_file(tmp_path, proxy.port), VEDIDUZO_CACHE_DIR=str(tmp_path))
    try:
        # 1 s: the token query is out and its answer awaited.
        assert interrupted_run(code, env, 1.0) == "KeyboardInterrupt"
    finally:
        proxy.close()
