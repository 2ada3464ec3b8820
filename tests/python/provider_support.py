"""What the data provider's tests share: a connection file for the MariaDB
of the test servers, and running a case in a fresh interpreter (the
provider's configuration is fixed by its first use in a process), whose
last printed line is the case's JSON result."""
import json
import os
import subprocess
import sys
import textwrap
import urllib.request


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


def control(env, path, body=None):
    """A call of the scripted GraphQL service's control interface: the JSON
    it answers (a script posted, the requests of a path read)."""
    url = f"http://127.0.0.1:{env['DVA_GRAPHQL_HTTP_PORT']}{path}"
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data)) as r:
        return json.loads(r.read() or b"null")
