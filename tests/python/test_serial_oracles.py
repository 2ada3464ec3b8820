"""The serial layer's oracle fixture is what Python's json and msgpack modules
write today: regenerating it gives the checked-in file byte for byte, and the
documents in it read back to the values their expected texts hold."""
import importlib.util
import json
import pathlib

import msgpack

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "serial"
SCHEMA_FIXTURE_DIR = FIXTURE_DIR.parent / "schema"


def load_generator(directory=FIXTURE_DIR, name="gen_oracles"):
    loader_info = importlib.util.spec_from_file_location(name, directory / (name + ".py"))
    mod = importlib.util.module_from_spec(loader_info)
    loader_info.loader.exec_module(mod)
    return mod


def test_fixture_is_reproducible(tmp_path, monkeypatch):
    gen = load_generator()
    out = tmp_path / "oracle_docs.json"
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "oracle_docs.json").read_bytes()


def test_number_cases_fixture_is_reproducible(tmp_path, monkeypatch):
    gen = load_generator(SCHEMA_FIXTURE_DIR, "make_number_cases")
    out = tmp_path / "number_cases.json"
    monkeypatch.setattr(gen, "OUT", out)
    gen.main()
    assert out.read_bytes() == (SCHEMA_FIXTURE_DIR / "number_cases.json").read_bytes()


def test_expected_texts_hold_the_same_values():
    docs = json.loads((FIXTURE_DIR / "oracle_docs.json").read_text(encoding="utf-8"))
    assert len(docs) >= 400
    for d in docs:
        value = json.loads(d["json"])
        assert json.loads(d["expected"]) == value
        assert json.loads(d["ascii"]) == value
        assert msgpack.unpackb(bytes.fromhex(d["msgpack"]), raw=False, strict_map_key=False) == value
