"""What the data provider's tests share: a connection file for the MariaDB
of the test servers, running a case in a fresh interpreter (the
provider's configuration is fixed by its first use in a process), whose
last printed line is the case's JSON result, and a protocol factory for
such a case to hand its own protocols and generators to the builder."""
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import textwrap
import time
import urllib.request

# The data library's failure without VEDIDUZO_CONFIG, with what to do.
CONFIG_NOT_FOUND = ("Environment variable VEDIDUZO_CONFIG: environment variable not found; set VEDIDUZO_CONFIG to the "
                    "path of a connection file before the process's first data call (README.md, section \"The "
                    "connection file\")")

# The text of a child's protocol factory: it hands the builder the protocols
# and generators it was made with, under its section's name.
FACTORY = r'''
class Factory:
    def __init__(self, name, protocols, generators):
        self.name, self.protocols, self.generators = name, protocols, generators

    def id(self):
        return self.name

    def simulation_schema(self):
        return "{}"

    def backtest_schema(self):
        return "{}"

    def common_schema(self):
        return "{}"

    def build(self, time, state, common, backtest, section):
        return (self.protocols, self.generators)
'''


def offline_env():
    """The environment of a child interpreter that imports this module and
    sets the data library's variables itself, as the examples do."""
    import dur_avivez

    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    return env


ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_cache_file_name():
    """The README's own cache_file_name from "Cache files of your own data",
    run as a user would copy it."""
    section = (ROOT / "README.md").read_text(encoding="utf-8").split("### Cache files of your own data", 1)[1]
    scope = {}
    exec(re.search(r"```python\n(.*?)```", section, re.S).group(1), scope)  # noqa: S102 (the README's own code)
    return scope["cache_file_name"]


READ_BLOCKS = """
import json, os, sys
os.environ.update(VEDIDUZO_CONFIG=sys.argv[1], VEDIDUZO_CACHE_DIR=sys.argv[2], VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
v = dur_avivez.vediduzo
B = v.BlockNumberOrTimestamp
p = v.ViriraveZiriVuziride()
out = []
for begin in range(int(sys.argv[3])):
    try:
        out.append(["ok", p.blocks_from_interval("Ethereum", B.block_number(begin), B.block_number(begin + 1))
                    .move_as_dict()])
    except Exception as e:
        out.append(["err", str(e)])
print(json.dumps(out))
"""


def read_one_block_intervals(cache_dir, count):
    """Blocks [b, b + 1) for b from 0 to count - 1, read from cache_dir under
    Read in a fresh interpreter: ["ok", rows as a dict] or ["err", message]
    for each."""
    done = subprocess.run([sys.executable, "-c", READ_BLOCKS, str(ROOT / "examples" / "backtest" / "connection.toml"),
                           str(cache_dir), str(count)], capture_output=True, text=True, timeout=300,
                          env=offline_env())
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def run(code, env_extra):
    env = dict(os.environ)
    env.update(env_extra)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def mariadb_connection_file(tmp_path, test_servers):
    path = tmp_path / "connection.toml"
    path.write_text("[connection.starrocks]\nhost = \"127.0.0.1\"\nport = %s\nuser = \"reader\"\n"
                    "password = \"reader-pw\"\ndatabase = \"dva_test\"\n" % test_servers["DVA_MARIADB_PORT"])
    return str(path)


def scripted_connection_file(tmp_path, test_servers, database):
    """A connection file for the scripted MySQL-protocol server, its
    connections on `database` (the test's own script and record)."""
    path = tmp_path / "scripted.toml"
    path.write_text("[connection.starrocks]\nhost = \"127.0.0.1\"\nport = %s\nuser = \"reader\"\n"
                    "password = \"reader-pw\"\ndatabase = \"%s\"\n" % (test_servers["DVA_SCRIPTED_MYSQL_PORT"], database))
    return str(path)


def control(env, path, body=None):
    """A call of the scripted GraphQL service's control interface: the JSON
    it answers (a script posted, the requests of a path read)."""
    url = f"http://127.0.0.1:{env['DVA_GRAPHQL_HTTP_PORT']}{path}"
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data)) as r:
        return json.loads(r.read() or b"null")


def interrupted_run(code, env, settle_seconds):
    """Runs `code` in a fresh interpreter, which prints "waiting" before it
    starts the call to interrupt, sends it SIGINT `settle_seconds` later and
    answers its JSON result. Ctrl-C reaches the child even where the tests
    run with SIGINT ignored (a background job), which the child would
    inherit."""
    code = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n" + code
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=env)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(settle_seconds)
        child.send_signal(signal.SIGINT)
        # Well before the service answers or the stall bound ends the wait.
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    return json.loads(out)


def scripted_sql(env, database, statement):
    """A statement on the scripted MySQL-protocol server's `database`: the
    test's own script and record."""
    done = subprocess.run(["mariadb", "--comments", "-N", "-h127.0.0.1", "-P" + env["DVA_SCRIPTED_MYSQL_PORT"],
                           "-ureader", "-preader-pw", "-D" + database, "-e", statement],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return [line for line in done.stdout.split("\n") if line]
