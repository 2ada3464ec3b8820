"""The Compound V2 cache values are what Python's msgpack, json and decimal
write: running the generator again reproduces the checked-in file byte for
byte."""
import pathlib
import subprocess
import sys

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "vediduzo"


def test_compound_v2_rows_are_reproducible():
    done = subprocess.run([sys.executable, str(FIXTURE_DIR / "compound_v2_rows_gen.py")], capture_output=True,
                          check=True, timeout=120)
    assert done.stdout == (FIXTURE_DIR / "compound_v2_rows.txt").read_bytes()
