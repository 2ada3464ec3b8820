"""MetricName: read from its MessagePack image, compared and hashed by value,
pickled as that image. The fixture tests/fixtures/fields/metric_keys.txt
(written by gen_metric_keys.py: JSON form, MessagePack hex, Python hash)
is the oracle."""
import json
import pathlib
import pickle
import subprocess
import sys

import msgpack
import pytest

import dur_avivez

FIXTURE = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "fields" / "metric_keys.txt"
ROWS = [line.split("\t") for line in FIXTURE.read_text(encoding="utf-8").splitlines() if line]
MetricName = dur_avivez.MetricName


def metric(row):
    return MetricName.deserialize(bytes.fromhex(row[1]))


@pytest.mark.parametrize("row", ROWS, ids=[r[0][:60] for r in ROWS])
def test_image_hash_and_pickle_match_the_fixture(row):
    m = metric(row)
    assert hash(m) == int(row[2])
    func, (image,) = m.__reduce__()
    assert func == MetricName.deserialize
    assert isinstance(image, list) and bytes(image).hex() == row[1]
    # Python's msgpack reads the image as the variant name over its members.
    decoded = msgpack.unpackb(bytes(image), raw=False)
    assert list(decoded) == list(json.loads(row[0]))
    back = pickle.loads(pickle.dumps(m))
    assert back == m and hash(back) == hash(m) and str(back) == str(m)
    # The same key written by Python's msgpack with named members reads alike.
    assert MetricName.deserialize(msgpack.packb(json.loads(row[0]))) == m


def test_hash_is_the_same_in_another_process():
    hexes = [r[1] for r in ROWS]
    code = (
        "import dur_avivez, sys\n"
        "for h in sys.argv[1:]:\n"
        "    print(hash(dur_avivez.MetricName.deserialize(bytes.fromhex(h))))\n"
    )
    child = subprocess.run([sys.executable, "-c", code, *hexes], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == [r[2] for r in ROWS]


def test_base_field_image_starts_with_the_variant_map():
    m = metric(ROWS[0])
    image = bytes(m.__reduce__()[1][0])
    assert image[0] == 0x81
    assert image[1:11] == b"\xa9BaseField"
    assert image[11] == 0x91


def test_deserialize_takes_any_sequence_of_byte_values():
    image = bytes.fromhex(ROWS[0][1])
    forms = [image, bytearray(image), list(image), tuple(image)]
    assert all(MetricName.deserialize(f) == metric(ROWS[0]) for f in forms)
    assert MetricName.deserialize(data=image) == metric(ROWS[0])
    # Bytes after the value are not looked at.
    assert MetricName.deserialize(image + b"\xc1") == metric(ROWS[0])


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("item, reason", [
    (1.5, "'float' object cannot be converted to 'PyInt'"),
    ("a", "'str' object cannot be converted to 'PyInt'"),
    (Index(3), "'Index' object cannot be converted to 'PyInt'"),  # only ints are byte values
    (256, "out of range integral type conversion attempted"),
    (-1, "out of range integral type conversion attempted"),
    (2**70, "out of range integral type conversion attempted"),  # beyond 64 bits: the same text
    (-(2**70), "out of range integral type conversion attempted"),
])
def test_deserialize_refuses_an_item_that_is_no_byte_value(item, reason):
    with pytest.raises(TypeError) as info:
        MetricName.deserialize([item])
    assert str(info.value) == "argument 'data': " + reason


def test_comparisons_other_than_equality_are_not_implemented():
    a, b = metric(ROWS[0]), metric(ROWS[1])
    assert a == metric(ROWS[0]) and a != b
    assert (a == 5) is False and (a != 5) is True
    with pytest.raises(TypeError):
        a < a  # noqa: B015
    assert len({a, metric(ROWS[0]), b}) == 2


def test_class_identity():
    assert MetricName.__module__ == "dur_avivez"
    assert MetricName.__text_signature__ == "(parameters, name)"
    assert MetricName.deserialize.__text_signature__ == "(data)"
    assert MetricName.__reduce__.__text_signature__ == "($self)"
