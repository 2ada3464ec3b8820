"""Error texts that reach Python say each thing once: a data-library failure
shown by the error that wraps it, and an exception raised inside nested
simulations."""
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import dur_avivez as d
from test_python_protocols import Factory, Pool, build

ROOT = pathlib.Path(__file__).resolve().parents[2]

# ---------------------------------------------------------------------------
# A data-library failure

MISSING_CACHE = """
import json, os, pathlib, sys
demo, cache = pathlib.Path(sys.argv[1]), sys.argv[2]
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=cache,
                  VEDIDUZO_CACHE_ACTION="Read", VEDIDUZO_LOG=os.path.join(cache, "calls.log"))
import dur_avivez
builder = dur_avivez.SimulatorBuilder.from_yaml((demo / "demo.yaml").read_text())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
try:
    builder.build()
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def test_a_missing_cache_file_is_named_once_in_the_exception_and_the_call_log(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(d.__file__))
    child = subprocess.run([sys.executable, "-c", MISSING_CACHE, str(ROOT / "examples" / "demo"), str(tmp_path)],
                           capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    cls, text = json.loads(child.stdout)
    # "Generic error: " shows the data library's message, which is also the
    # cause it reports: the text holds it once.
    once = (re.escape("Error reading cache file '" + str(tmp_path / "token_info-")) + "[0-9A-F]{16}" +
            re.escape("': No such file or directory (os error 2) token_info(blockchain = Ethereum, descriptor = WETH)"))
    assert cls == "SimulatorBuildError", text
    assert re.fullmatch(re.escape("Error when building simulator: Generic error: ") + once, text), text
    failures = [line for line in (tmp_path / "calls.log").read_text().splitlines() if "Failure(" in line]
    assert failures and all(re.search("Failure\\(" + once, line) for line in failures), failures
    assert all(line.count("Error reading cache file") == 1 for line in failures), failures


# ---------------------------------------------------------------------------
# Nested simulations


class Nesting(Pool):
    """Observes by running a simulation one level less deep; at depth 1 it
    raises ValueError("x")."""

    def __init__(self, depth):
        super().__init__()
        self.depth = depth

    def observe(self, selection, clock, state):
        if self.depth == 1:
            raise ValueError("x")
        run_nested(self.depth - 1)


def run_nested(depth):
    build(Factory(make=lambda: ([Nesting(depth)], []))).run()


def nested_failure(depth):
    with pytest.raises(Exception) as info:
        run_nested(depth)
    return str(info.value)


DEPTHS = [1, 2, 5, 18]


def test_an_error_raised_inside_nested_simulations_grows_by_one_level_s_text_per_level():
    texts = {depth: nested_failure(depth) for depth in DEPTHS}
    step = len(texts[2]) - len(texts[1])
    assert 0 < step < 2_000, texts[2]
    for depth, text in texts.items():
        # Each level adds its own lines once: the length is linear in the depth.
        assert len(text) == len(texts[1]) + (depth - 1) * step, depth
        # The innermost exception is named once, and every level once.
        assert text.count("ValueError: x") == 1, depth
        assert text.count("Error binding: ") == depth, depth
        assert text.startswith("Error running simulator: "), text[:200]
    # The innermost level ends with the frame that raised.
    assert texts[1].endswith('    raise ValueError("x")\n'), texts[1]
