"""The nearest-double vectors are what Python's fractions give today:
regenerating them gives the checked-in file byte for byte."""
import pathlib
import subprocess
import sys

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"


def test_the_vectors_are_reproducible():
    made = subprocess.run([sys.executable, str(FIXTURES / "nearest_double_gen.py")], capture_output=True, text=True,
                          check=True, timeout=300)
    assert made.stdout == (FIXTURES / "nearest_double_vectors.txt").read_text()
