"""A data-set call whose MariaDB goes silent behind a proxy (in the
handshake, after the query, in the middle of the rows) ends at the stall
timeout its setting gives, with the module's exception naming the setting,
while the interpreter's other threads go on running; Ctrl-C ends the wait
with KeyboardInterrupt long before that bound, and the provider stays usable.
A simulation's build and run that wait on a silent peer (the database, or a
GraphQL service that answers late) end the same way, other threads running.
Each case runs in a fresh interpreter, since the provider's configuration and
the stall timeout are fixed by their first use in a process."""
import json
import os
import subprocess
import sys
import textwrap
import time
import uuid

import pytest
from provider_support import control, interrupted_run, run
from stalling_proxy import StallingProxy
from test_token_info_provider import POOL_DOCUMENT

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
    out = ["ok", %s]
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
    port = proxy.port
    try:
        cache = tmp_path / "cache"
        cache.mkdir()
        out, ticks = run(CALL % connection_file(tmp_path, port) + TICKING % "blocks()",
                         {"VEDIDUZO_DB_STALL_TIMEOUT": "2", "VEDIDUZO_CACHE_DIR": str(cache)})
    finally:
        proxy.close()
    # A connection that stalls while it opens names the server it was opening.
    opening = " (the database at 127.0.0.1, port %d)" % port if trigger == b"" else ""
    assert out == [STALLED[0], STALLED[1] + opening]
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


# The engine's road: a simulation's build reads its tokens, and a historical
# price's pool, through the same data library (VEDIDUZO_CONFIG), and starts
# the price's first fetch on a runtime worker, which its run waits for. A
# silent peer ends the build or the run at its bound with the call's own
# error; until then the other threads run.
TOKEN_QUERY_MARK = b"ethereum.erc20_tokens"
RATE_QUERY_MARK = b"ethereum_uniswapv3_1.events"

# An hour of WETH/USDC at the pool the MariaDB fixture knows for the pair.
HISTORICAL_PRICE = """
version: 1.0.0
common:
  timestamp_start: 1704067200
  timestamp_end: 1704070800
  numeraire: USDC
agents: []
spot:
  spot_list:
    - name: WETH/USDC
      historical: {process_start_timestamp: 1704067200}
simulation_environment:
  seed: 1
"""

ENGINE_CALL = """
import json, threading, time
import dur_avivez
builder = dur_avivez.SimulatorBuilder.from_yaml(%r)
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
sim = builder.build() if %r == "run" else None
def call():
    (sim.run if sim else builder.build)()
    return "done"
"""
DB_STALLED = "error communicating with database: no data for 2 s (VEDIDUZO_DB_STALL_TIMEOUT)"
HTTP_LATE = "the request did not complete within its deadline of 2 s (VEDIDUZO_HTTP_DEADLINE)"


def silent_database(servers, tmp_path, mark):
    proxy = StallingProxy(int(servers["DVA_MARIADB_PORT"]), mark, 0)
    return proxy.close, {"VEDIDUZO_CONFIG": connection_file(tmp_path, proxy.port), "VEDIDUZO_DB_STALL_TIMEOUT": "2"}


def late_service(servers, tmp_path, _mark):
    rid = uuid.uuid4().hex
    control(servers, "/_control/script", {"path": f"/t/{rid}", "answers": [{"status": 200, "body": "{}", "delay": 60}]})
    config = tmp_path / "service.toml"
    config.write_text('[proxy]\nurl = "http://127.0.0.1:%s/t/%s"\n' % (servers["DVA_GRAPHQL_HTTP_PORT"], rid))
    return lambda: None, {"VEDIDUZO_CONFIG": str(config), "VEDIDUZO_HTTP_DEADLINE": "2"}


@pytest.mark.parametrize("document, step, road, mark, error, reason", [
    (POOL_DOCUMENT, "build", silent_database, TOKEN_QUERY_MARK, "SimulatorBuildError", DB_STALLED),
    (POOL_DOCUMENT, "build", late_service, None, "SimulatorBuildError", HTTP_LATE),
    (HISTORICAL_PRICE, "run", silent_database, RATE_QUERY_MARK, "SimulatorError", DB_STALLED),
], ids=["a build on a silent database", "a build on a late GraphQL service", "a run on a silent database"])
def test_a_silent_peer_ends_a_simulation_call_at_its_bound_while_other_threads_run(
        test_servers, graphql_server, tmp_path, document, step, road, mark, error, reason):
    close, env = road(dict(test_servers, **graphql_server), tmp_path, mark)
    try:
        out, ticks = run(ENGINE_CALL % (document, step) + TICKING % "call()", dict(env, VEDIDUZO_CACHE_DIR=str(tmp_path)))
    finally:
        close()
    assert out[0] == error and reason in out[1], out
    # A hundred ticks a second while the call waited for most of two seconds;
    # none at all while a wait held the interpreter.
    assert ticks >= 50


# A build whose token query, and a run whose price fetch, goes unanswered.
SILENT_CALLS = [pytest.param(POOL_DOCUMENT, "build", TOKEN_QUERY_MARK, id="a build"),
                pytest.param(HISTORICAL_PRICE, "run", RATE_QUERY_MARK, id="a run")]


@pytest.mark.parametrize("document, step, mark", SILENT_CALLS)
def test_ctrl_c_ends_a_simulation_call_waiting_on_a_silent_database_and_the_interpreter_exits_cleanly(
        test_servers, tmp_path, document, step, mark):
    # Ctrl-C ends the wait with KeyboardInterrupt, which the script catches,
    # and the interpreter then ends as the script does, not killed by the
    # signal.
    proxy = StallingProxy(int(test_servers["DVA_MARIADB_PORT"]), mark, 0)
    code = ENGINE_CALL % (document, step) + textwrap.dedent("""
        print("waiting", flush=True)
        try:
            out = call()
        except KeyboardInterrupt:
            out = "KeyboardInterrupt"
        except Exception as e:
            out = [type(e).__name__, str(e)]
        print(json.dumps(out))
    """)
    env = dict(os.environ, VEDIDUZO_CONFIG=connection_file(tmp_path, proxy.port), VEDIDUZO_CACHE_DIR=str(tmp_path))
    try:
        # 1 s: the query is out and its answer awaited.
        assert interrupted_run(code, env, 1.0) == "KeyboardInterrupt"
    finally:
        proxy.close()


# The script's main thread leaves while a daemon thread's call (`%s`) waits,
# and the interpreter's ending then lasts `%s` seconds: the teardown of a
# module of its own (the main module's globals stay with the waiting thread).
DAEMON_CALL_AT_EXIT = """
import sys, types
class SlowEnd:
    def __del__(self, sleep=time.sleep):
        sleep(%s)
ending = types.ModuleType("ending")
ending.slow = SlowEnd()
sys.modules["ending"] = ending
del ending
threading.Thread(target=%s, daemon=True).start()
time.sleep(1)
print("leaving", flush=True)
sys.exit(3)
"""

# The same, with the last of the exit functions (the first to run) holding
# the interpreter lock in C for some seconds, up to the interpreter's
# finalising: a thread that asks for the lock meanwhile is ended then.
DAEMON_CALL_AT_BUSY_EXIT = """
import atexit, sys
threading.Thread(target=%s, daemon=True).start()
time.sleep(1)
atexit.register(sum, range(300_000_000))
print("leaving", flush=True)
sys.exit(3)
"""


@pytest.mark.parametrize("document, step, mark", SILENT_CALLS)
def test_a_daemon_thread_waiting_on_a_silent_database_leaves_the_interpreter_s_exit_to_the_script(
        test_servers, tmp_path, document, step, mark):
    # The main thread ends while a daemon thread's call waits: the interpreter
    # ends with the script's status, neither kept until the wait's bound nor
    # aborted by the waiting thread, though its ending lasts several of the
    # wait's wakes.
    proxy = StallingProxy(int(test_servers["DVA_MARIADB_PORT"]), mark, 0)
    code = ENGINE_CALL % (document, step) + DAEMON_CALL_AT_EXIT % (0.5, "call")
    env = dict(os.environ, VEDIDUZO_CONFIG=connection_file(tmp_path, proxy.port), VEDIDUZO_CACHE_DIR=str(tmp_path))
    try:
        # Well before the stall timeout of 120 s.
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    finally:
        proxy.close()
    assert (done.returncode, done.stdout) == (3, "leaving\n"), done.stderr


@pytest.mark.parametrize("script, mark", [
    pytest.param(lambda _: ENGINE_CALL % (POOL_DOCUMENT, "build") + DAEMON_CALL_AT_EXIT % (4, "call"),
                 TOKEN_QUERY_MARK, id="a build"),
    pytest.param(lambda _: ENGINE_CALL % (HISTORICAL_PRICE, "run") + DAEMON_CALL_AT_EXIT % (4, "call"),
                 RATE_QUERY_MARK, id="a run"),
    # The data provider lets the lock go for its whole call.
    pytest.param(lambda config: CALL % config + DAEMON_CALL_AT_EXIT % (4, "blocks"), QUERY_MARK,
                 id="a data set's call"),
    pytest.param(lambda _: ENGINE_CALL % (POOL_DOCUMENT, "build") + DAEMON_CALL_AT_BUSY_EXIT % "call",
                 TOKEN_QUERY_MARK, id="a build, before finalising"),
    pytest.param(lambda config: CALL % config + DAEMON_CALL_AT_BUSY_EXIT % "blocks", QUERY_MARK,
                 id="a data set's call, before finalising"),
])
def test_a_daemon_thread_whose_database_wait_ends_as_the_interpreter_ends_leaves_the_exit_to_the_script(
        test_servers, tmp_path, script, mark):
    # The peer hangs up a second into the interpreter's ending of some
    # seconds: the daemon thread's wait ends then, and the thread, which the
    # ending interpreter no longer runs, neither aborts the process nor keeps
    # it.
    proxy = StallingProxy(int(test_servers["DVA_MARIADB_PORT"]), mark, 0)
    config = connection_file(tmp_path, proxy.port)
    code = script(config)
    env = dict(os.environ, VEDIDUZO_CONFIG=config, VEDIDUZO_CACHE_DIR=str(tmp_path))
    script_run = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, env=env)
    try:
        left = script_run.stdout.readline()
        time.sleep(1)
        proxy.close()
        _, errors = script_run.communicate(timeout=60)
    finally:
        script_run.kill()
        proxy.close()
    assert (left, script_run.returncode) == ("leaving\n", 3), errors
