"""The condition language's oracle fixtures are what their generators write
today: regenerating each gives the checked-in file byte for byte."""
import importlib.util
import pathlib

import pytest

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "microlang"


def load(name):
    module_source = importlib.util.spec_from_file_location(name, FIXTURE_DIR / f"{name}.py")
    mod = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(mod)
    return mod


@pytest.mark.parametrize("generator,fixture", [("scalar_function_gen", "scalar_function_vectors.txt"), ("signature_gen", "signature_vectors.txt"),
                                                ("metric_function_gen", "metric_function_vectors.json")])
def test_fixture_is_reproducible(tmp_path, monkeypatch, generator, fixture):
    gen = load(generator)
    out = tmp_path / fixture
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / fixture).read_bytes()
