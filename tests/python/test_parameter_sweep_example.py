"""The example of many runs at once (examples/parameter_sweep.py) runs its
documents in worker processes, offline from the demo's cache, and each
worker's result is the one the same document gives run here."""
import json
import pathlib
import subprocess
import sys

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "parameter_sweep.py"


def test_the_sweep_runs_in_processes_and_each_result_is_the_documents_own():
    env = offline_env()
    child = subprocess.run([sys.executable, str(EXAMPLE), "2"], capture_output=True, text=True, timeout=300, env=env)
    assert child.returncode == 0, child.stderr
    header, *rows = child.stdout.splitlines()
    assert header.split() == ["USDC", "an", "hour", "last", "price", "provider", "fees", "provider", "holding"]
    printed = {int(row.split()[0]): [float(cell) for cell in row.split()[1:]] for row in rows}
    # A second road: the same documents run one after another in a process
    # of their own, through the example's own functions.
    serial = subprocess.run(
        [sys.executable, "-c", "import json, sys; sys.path.insert(0, sys.argv[1]); import parameter_sweep as s; "
         "print(json.dumps({n: s.run_one(s.document_for(n)) for n in s.SIZES}))", str(EXAMPLE.parent)],
        capture_output=True, text=True, timeout=300, env=env)
    assert serial.returncode == 0, serial.stderr
    expected = json.loads(serial.stdout)
    assert sorted(printed) == sorted(int(n) for n in expected) and len(printed) == 4
    for size, got in expected.items():
        assert printed[int(size)] == [round(got["price"], 4), round(got["fees"], 6), round(got["holding"], 6)]
    # More USDC an hour pushes the pool's price higher.
    prices = [printed[n][0] for n in sorted(printed)]
    assert prices == sorted(prices)
