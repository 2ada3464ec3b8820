"""The connection-file table is what its generator writes today: every case's
validity and document come from Python's tomllib."""
import importlib.util
import pathlib

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "vediduzo"


def test_connection_file_table_is_reproducible(tmp_path, monkeypatch):
    module_source = importlib.util.spec_from_file_location("gen", FIXTURE_DIR / "connection_files_gen.py")
    gen = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(gen)
    out = tmp_path / "connection_files.json"
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "connection_files.json").read_bytes()
