"""What the README says of the cache actions when the source cannot be
reached (a service on a port nobody listens on): under `Cache` nothing is
written though the call log says `Write`, under `Verify` the call fails
though its file reads, and a connection file named after the data library's
first use is not read at all."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO_CACHE = ROOT / "examples" / "demo" / "cache"
USDC_FILE = "token_info-1D6F444AC248CC64"

ASK = """
import sys
import dur_avivez
p = dur_avivez.vediduzo.ViriraveZiriVuziride()
try:
    print(p.token_info("Ethereum", "USDC").symbol)
except Exception as e:
    print(type(e).__name__ + ": " + str(e))
"""


def asked(tmp_path, action, cache, code=ASK):
    config = tmp_path / "unreachable.toml"
    config.write_text('[proxy]\nurl = "http://127.0.0.1:9/graphql"\n', encoding="utf-8")
    env = offline_env()
    env.update(VEDIDUZO_CONFIG=str(config), VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_ACTION=action,
               VEDIDUZO_LOG=str(tmp_path / "calls.log"))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    log = (tmp_path / "calls.log").read_text(encoding="utf-8").splitlines()
    return done.stdout.strip(), [line for line in log if " CALL " in line]


UNREACHABLE = "Failed to connect to 127.0.0.1 port 9"


@pytest.mark.parametrize("action", ["Cache", "Write"])
def test_a_failed_source_writes_nothing_though_the_call_log_says_write(tmp_path, action):
    cache = tmp_path / "cache"
    said, log = asked(tmp_path, action, cache)
    assert said.startswith("ZadadezeZeziDedidudiDeduz: ViriraveZiriVuziride error: Error in token_info: ")
    assert UNREACHABLE in said
    assert not cache.exists() or not any(cache.iterdir())
    [line] = log
    assert line.endswith(f"[Write {cache / USDC_FILE}]") and "-> Failure(" in line


def test_verify_fails_without_its_source_though_the_file_reads(tmp_path):
    cache = tmp_path / "cache"
    shutil.copytree(DEMO_CACHE, cache)
    assert asked(tmp_path, "Read", cache)[0] == "USDC"
    said, log = asked(tmp_path, "Verify", cache)
    assert said.startswith("ZadadezeZeziDedidudiDeduz: ") and UNREACHABLE in said
    assert sorted(p.name for p in cache.iterdir()) == sorted(p.name for p in DEMO_CACHE.iterdir())


LATER_FILE = """
import dur_avivez
v = dur_avivez.vediduzo
first = v.ViriraveZiriVuziride()
later = v.ViriraveZiriVuziride("/nowhere/such/connection.toml")
print(later.token_info("Ethereum", "USDC").symbol)
"""


def test_a_connection_file_named_after_the_first_use_is_not_read(tmp_path):
    said, _ = asked(tmp_path, "Read", DEMO_CACHE, LATER_FILE)
    assert said == "USDC"
    assert not os.path.exists("/nowhere/such/connection.toml")
