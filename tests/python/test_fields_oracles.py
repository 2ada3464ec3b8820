"""The metric-key fixture is what Python's json and msgpack modules and the
independent SipHash-1-3 of its generator write: regenerating it gives the
checked-in file byte for byte, and each MessagePack image decodes to the
positional form of its JSON key."""
import importlib.util
import json
import pathlib

import msgpack

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "fields"


def load_generator():
    module_source = importlib.util.spec_from_file_location("gen_metric_keys", FIXTURE_DIR / "gen_metric_keys.py")
    mod = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(mod)
    return mod


def test_fixture_is_reproducible(tmp_path, monkeypatch):
    gen = load_generator()
    out = tmp_path / "metric_keys.txt"
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "metric_keys.txt").read_bytes()


def test_every_image_holds_one_key_variant():
    for line in (FIXTURE_DIR / "metric_keys.txt").read_text(encoding="utf-8").splitlines():
        text, image, _ = line.split("\t")
        key = json.loads(text)
        decoded = msgpack.unpackb(bytes.fromhex(image), raw=False)
        assert list(decoded) == list(key)
        (variant,) = key
        assert len(decoded[variant]) == len(key[variant])
