"""The configuration section schemas' oracle cases are what Python's jsonschema
says today: regenerating them from the checked-in schemas gives the
checked-in file byte for byte."""
import importlib.util
import pathlib
import shutil

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config"


def load_generator():
    module_source = importlib.util.spec_from_file_location("make_schema_cases", FIXTURE_DIR / "make_schema_cases.py")
    mod = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(mod)
    return mod


def test_schema_cases_are_reproducible(tmp_path):
    shutil.copytree(FIXTURE_DIR / "schemas", tmp_path / "schemas")
    load_generator().main(tmp_path)
    assert (tmp_path / "cases.json").read_bytes() == (FIXTURE_DIR / "cases.json").read_bytes()
