"""Block times from JSON cache files written here, row by row in the
writer's form or changed as a hand or a broken copy might change them
(keys in another order or escaped, blanks anywhere, a key that is almost a
field's, a field given twice or missing, a value out of range, a row that is
not an object, a comma too many or too few, the bad row first, inside or
last), read back by the data library under Read and by Python's json
module with the rows' own rules: the same numbers and times, or a failure
naming the first bad row."""
import calendar
import datetime
import json
import random
import re

from provider_support import read_one_block_intervals, readme_cache_file_name


# One row's text, changed or not, and whether it is still a good row: a row
# is changed by replacing the text of its writer's form.
def writer_row(number, stamp, pretty):
    if pretty:
        return '{\n    "number": %d,\n    "timestamp": "%s"\n  }' % (number, stamp)
    return '{"number":%d,"timestamp":"%s"}' % (number, stamp)


CHANGES = [
    # (from, to) on the compact form; the oracle decides what each gives.
    None,
    ('"number":', '"number" :'),
    ('"number":', '\n"number"\t:\r\n '),
    ('"number":', '"\\u006eumber":'),
    ('"number":', '"numbe":'),
    ('"number":', '"numberx":'),
    ('"number":', '"numbe":1,"number":'),
    ('"timestamp":', '"timestamp" :'),
    ('"timestamp":', '"timestampx":'),
    ('"timestamp":', '"timestam":'),
    ('"timestamp":', '"x":"y","timestamp":'),
    ('"timestamp":', '"number":3,"timestamp":'),
    ('{"number":', '{"timestamp":"2024-01-01T00:00:00Z","number":'),
    ('{', '{"timestamp":"2024-01-01T00:00:00Z",'),
    ('"number":NUM,', ''),
    (',"timestamp":"STAMP"', ''),
    ('"number":NUM,"timestamp":"STAMP"', '"timestamp":"STAMP","number":NUM'),
    ('"number":NUM', '"number":-NUM'),
    ('"number":NUM', '"number":"NUM"'),
    ('"number":NUM', '"number":NUM.0'),
    ('"number":NUM', '"number":18446744073709551615'),
    ('"number":NUM', '"number":18446744073709551616'),
    ('"number":NUM', '"number":true'),
    ('STAMP', '2023-02-30T00:00:00Z'),
    ('Z"', '+02:00"'),
    ('"STAMP"', '"\\u0032STAMP"'),
    ('"STAMP"', 'null'),
]


def change(row, number, stamp, what):
    if what is None:
        return row
    old, new = (s.replace("NUM", str(number)).replace("STAMP", stamp) for s in what)
    assert old in row, (old, row)
    return row.replace(old, new, 1)


def unix_seconds(text):
    """RFC 3339 with whole seconds, as the rows hold times; None if not."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|[+-]\d\d:\d\d)", text)
    if not m:
        return None
    try:
        when = datetime.datetime(*map(int, m.groups()[:6]))
    except ValueError:
        return None
    seconds = calendar.timegm(when.timetuple())
    zone = m.group(7)
    if zone != "Z":
        sign = 1 if zone[0] == "+" else -1
        seconds -= sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return seconds


def oracle(text):
    """("ok", numbers, times) or ("err", the 1-based number of the first bad row)."""
    try:
        # "-0" is the float -0.0 to the module's reader.
        rows = json.loads(text, object_pairs_hook=lambda pairs: pairs,
                          parse_int=lambda s: -0.0 if s == "-0" else int(s))
    except json.JSONDecodeError:
        return None  # the texts here are made so that only their rows can be bad
    numbers, times = [], []
    for k, row in enumerate(rows, 1):
        if not isinstance(row, list):
            return ("err", k)
        fields = {}
        for key, value in row:
            if key in ("number", "timestamp"):
                if key in fields:
                    return ("err", k)
                fields[key] = value
        number, stamp = fields.get("number"), fields.get("timestamp")
        if type(number) is not int or not 0 <= number < 1 << 64:
            return ("err", k)
        seconds = unix_seconds(stamp) if isinstance(stamp, str) else None
        if seconds is None:
            return ("err", k)
        numbers.append(number)
        times.append(seconds)
    return ("ok", numbers, times)


def test_json_block_rows_read_as_pythons_json_module_and_the_rows_rules_read_them(tmp_path):
    name_of = readme_cache_file_name()
    rng = random.Random(72)
    cases = []
    for k in range(400):
        n = rng.randrange(0, 6)
        pretty = rng.random() < 0.3
        rows, expected_rows = [], []
        for _ in range(n):
            number = rng.choice([0, 1, 7, 17150001, rng.randrange(1 << 64)])
            when = datetime.datetime(2015, 7, 30) + datetime.timedelta(seconds=rng.randrange(400_000_000))
            stamp = when.strftime("%Y-%m-%dT%H:%M:%SZ")
            # Most rows as written; one in four changed.
            what = rng.choice(CHANGES) if rng.random() < 0.25 else None
            row = writer_row(number, stamp, pretty) if what is None else change(writer_row(number, stamp, False),
                                                                              number, stamp, what)
            rows.append(row)
        separators = [rng.choice([",", ", ", ",\n  ", " ,\n", "\n,"]) for _ in rows]
        text = "[" + "".join(row + (separators[i] if i + 1 < len(rows) else "") for i, row in enumerate(rows)) + "]"
        expected = oracle(text)
        # A syntax fault after a row: a comma too many or too few.
        if rows and rng.random() < 0.1:
            at = rng.randrange(len(rows))
            good = oracle("[" + ",".join(rows[:at + 1]) + "]")
            if good[0] == "ok":
                if at + 1 < len(rows):
                    text = "[" + ",".join(rows[:at + 1]) + " " + ",".join(rows[at + 1:]) + "]"
                else:
                    text = "[" + ",".join(rows) + ",]"
                expected = ("err", at + 2)
        assert expected is not None, text
        begin = len(cases)
        line = (f"blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber({begin})), "
                f"end = Some(BlockNumber({begin + 1})), limit = None, offset = None)")
        data = text.encode()
        (tmp_path / name_of(line)).write_bytes(
            line.encode() + b"\ncount=0, size=%d\n__DATA(JSON)__\n" % len(data) + data)
        cases.append((text, expected))
    read = read_one_block_intervals(tmp_path, len(cases))
    kinds = {"ok": 0, "err": 0}
    for (text, expected), got in zip(cases, read, strict=True):
        kinds[expected[0]] += 1
        if expected[0] == "ok":
            assert got == ["ok", {"number": expected[1], "timestamp": expected[2]}], text
        else:
            assert got[0] == "err", text
            assert re.search(r"row (\d+)", got[1]).group(1) == str(expected[1]), (text, got[1])
    assert kinds["ok"] > 100 and kinds["err"] > 100, kinds
