"""The run-output fixture is what Python's csv and json modules write for its
series: regenerating it gives the checked-in file byte for byte, and each
text reads back to the series it was written from."""
import csv
import importlib.util
import io
import json
import pathlib
from decimal import Decimal

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "simulator"


def load_generator():
    module_source = importlib.util.spec_from_file_location("gen_run_outputs", FIXTURE_DIR / "gen_run_outputs.py")
    mod = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(mod)
    return mod


def test_fixture_is_reproducible(tmp_path, monkeypatch):
    gen = load_generator()
    out = tmp_path / "run_outputs.json"
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "run_outputs.json").read_bytes()


def test_texts_read_back_to_their_series():
    doc = json.loads((FIXTURE_DIR / "run_outputs.json").read_text(encoding="utf-8"))
    series = {s["name"]: {b: v for b, v in s["points"]} for s in doc["series"]}

    rows = list(csv.reader(io.StringIO(doc["csv"], newline="")))
    header, body = rows[0], rows[1:]
    assert header[:2] == ["block_number", "block_timestamp"]
    assert header[2:] == sorted(series, key=str.encode)
    for row in body:
        block = int(row[0])
        for name, cell in zip(header[2:], row[2:]):
            if block not in series[name]:
                assert cell == "<missing>"
            elif series[name][block] is None:
                assert cell == "NaN"
            else:
                assert Decimal(cell) == Decimal(series[name][block])

    parsed = json.loads(doc["json"])
    assert list(parsed) == header[2:]
    for name, lists in parsed.items():
        assert list(lists) == ["block_timestamps", "values"]
        assert len(lists["values"]) == len(series[name])
