"""Every case of the SQL template table still is what Jinja2 renders (the
oracle of the C++ engine), whatever hypothesis version drew the templates."""
import importlib.util
import json
import pathlib


FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "vediduzo"


def load_generator():
    module_source = importlib.util.spec_from_file_location("gen", FIXTURE_DIR / "sql_templates_gen.py")
    gen = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(gen)
    return gen


CASES = json.loads((FIXTURE_DIR / "sql_templates.json").read_text(encoding="utf-8"))


def test_table_holds_outputs_and_both_kinds_of_failure():
    kinds = {c.get("error", "output") for c in CASES}
    assert kinds == {"output", "render", "syntax"}
    assert len(CASES) >= 500


def test_every_case_is_what_jinja2_renders():
    gen = load_generator()
    for c in CASES:
        expected = {k: v for k, v in c.items() if k in ("output", "error", "message")}
        assert gen.render(c["template"], c["context"], c["dialect"]) == expected, c["template"]
