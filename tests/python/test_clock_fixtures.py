"""The synthetic chain's block-time fixture is what Python's datetime gives:
regenerating it reproduces the checked-in file byte for byte."""
import importlib.util
import pathlib

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "clock"


def test_block_times_are_reproducible(tmp_path, monkeypatch):
    module_source = importlib.util.spec_from_file_location("block_times_gen", FIXTURE_DIR / "block_times_gen.py")
    gen = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(gen)
    out = tmp_path / "block_times.txt"
    monkeypatch.setattr(gen, "OUT", out)
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "block_times.txt").read_bytes()
