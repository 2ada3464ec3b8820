"""The token and block cache values are what Python's msgpack and json write:
running the generator again reproduces the checked-in file byte for byte."""
import pathlib
import subprocess
import sys

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "vediduzo"


def test_token_block_rows_are_reproducible():
    done = subprocess.run([sys.executable, str(FIXTURE_DIR / "token_block_rows_gen.py")], capture_output=True,
                          check=True, timeout=120)
    assert done.stdout == (FIXTURE_DIR / "token_block_rows.txt").read_bytes()
