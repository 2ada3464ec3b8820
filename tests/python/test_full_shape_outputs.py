"""Runs give exactly the outputs stored beside their generators in
tests/fixtures/simulator: every CSV text, every dictionary key in its order,
every timestamp and every value's bits. The full-shape run (one pool, 100
agents swapping, every metric at every block; the run-loop benchmarks'
document, cut short) is full_shape_outputs.txt.xz; the run of agents holding
positions that swaps move the price through (fees, impermanent loss, loss
versus rebalancing of every position, at every block and every seventh) is
position_outputs.txt.xz. Each fixture's generator wrote it; the same
generator, run in a fresh interpreter (the data library's settings are fixed
by their first use), writes the text compared here."""
import lzma
import os
import pathlib
import subprocess
import sys

import pytest

import dur_avivez

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "simulator"


def first_difference(expected, got):
    """Where two texts of some megabytes part: the line, the field and a few
    fields from there on, so that a failure stays readable."""
    for number, (e, g) in enumerate(zip(expected, got), start=1):
        if e != g:
            e_fields, g_fields = e.split(","), g.split(",")
            at = next((i for i, (a, b) in enumerate(zip(e_fields, g_fields)) if a != b),
                      min(len(e_fields), len(g_fields)))
            return (f"line {number}, field {at}: expected {e_fields[at:at + 3]!r}, got {g_fields[at:at + 3]!r}"
                    f" (the line starts {e[:60]!r})")
    if len(expected) != len(got):
        return f"{len(got)} lines, expected {len(expected)}"
    return None


@pytest.mark.parametrize("name", ["full_shape_outputs", "position_outputs"])
def test_runs_give_their_stored_outputs_bit_for_bit(tmp_path, name):
    out = tmp_path / "outputs.txt"
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    child = subprocess.run([sys.executable, str(FIXTURE_DIR / f"gen_{name}.py"), "--text", str(out)],
                           capture_output=True, text=True, timeout=600, env=env)
    assert child.returncode == 0, child.stderr
    expected = lzma.decompress((FIXTURE_DIR / f"{name}.txt.xz").read_bytes()).decode("utf-8")
    got = out.read_text(encoding="utf-8")
    assert first_difference(expected.split("\n"), got.split("\n")) is None

