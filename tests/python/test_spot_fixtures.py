"""The price-process fixture is what its generator writes from the reference
normals today: regenerating it gives the checked-in file byte for byte."""
import importlib.util
import pathlib

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "spot"


def load_generator(name="gen_process_levels"):
    info = importlib.util.spec_from_file_location(name, FIXTURE_DIR / (name + ".py"))
    mod = importlib.util.module_from_spec(info)
    info.loader.exec_module(mod)
    return mod


def test_process_levels_are_reproducible(tmp_path, monkeypatch):
    gen = load_generator()
    out = tmp_path / "process_levels.txt"
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "process_levels.txt").read_bytes()


def test_first_geometric_level_is_the_known_one():
    lines = (FIXTURE_DIR / "process_levels.txt").read_text().splitlines()
    first = next(line for line in lines if line.startswith("gbm 1 "))
    assert float.fromhex(first.split()[2]) == 2001.188346932882
