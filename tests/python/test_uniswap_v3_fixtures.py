"""The pool's generated fixtures are what their generators write today:
regenerating each gives the checked-in files byte for byte."""
import importlib.util
import pathlib

import pytest

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "uniswap_v3"


def load(name):
    info = importlib.util.spec_from_file_location(name, FIXTURE_DIR / f"{name}.py")
    mod = importlib.util.module_from_spec(info)
    info.loader.exec_module(mod)
    return mod


@pytest.mark.parametrize(
    "generator, outputs",
    [
        ("gen_action_schema", {"SCHEMA_OUT": "action_schema.json", "VERDICTS_OUT": "action_payload_verdicts.json"}),
        ("gen_conversions", {"OUT": "conversions.json"}),
        ("gen_custom_pools", {"OUT": "custom_pools.json"}),
    ],
)
def test_fixture_is_reproducible(tmp_path, monkeypatch, generator, outputs):
    gen = load(generator)
    for attr, name in outputs.items():
        monkeypatch.setattr(gen, attr, tmp_path / name)
    gen.main()
    for name in outputs.values():
        assert (tmp_path / name).read_bytes() == (FIXTURE_DIR / name).read_bytes(), name


def _as_json_form(value):
    """A MessagePack tree in the pool's JSON form: unsigned wide integers
    (big-endian bytes) as "0x" and their hexadecimal digits."""
    if isinstance(value, bytes):
        return hex(int.from_bytes(value, "big"))
    if isinstance(value, dict):
        return {str(k): _as_json_form(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_as_json_form(v) for v in value]
    return value


def test_pool_state_msgpack_holds_the_json_tree():
    import json

    import msgpack

    doc = json.loads((FIXTURE_DIR / "pool_state_msgpack.json").read_text(encoding="utf-8"))
    packed = bytes.fromhex(doc["msgpack"])
    tree = msgpack.unpackb(packed, raw=False, strict_map_key=False)
    assert _as_json_form(tree) == json.loads(doc["json"])
    # Python's packer writes the same bytes for the tree it read.
    assert msgpack.packb(tree, use_bin_type=True) == packed
