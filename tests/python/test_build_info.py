import inspect
import re

import dur_avivez


def test_version():
    assert dur_avivez.version() == "0.4.0"
    assert dur_avivez.version.__doc__ == "Return the version of the library"
    assert dur_avivez.version.__text_signature__ == "()"


def _check_layout(text, version, features):
    assert not text.endswith("\n")
    lines = text.split("\n")
    assert len(lines) == 11
    assert lines[0] == "-" * 61
    assert re.fullmatch(r"Package semver:     v" + re.escape(version) + r" \[(release|development)\]", lines[1])
    for line in lines[1:]:
        assert len(line) > 20 and line[19] == " " and line[20] != " ", line
    assert re.fullmatch(r"Build timestamp:    \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z", lines[2])
    assert lines[10] == "Features:           " + features
    return lines


def test_full_version_layout():
    text = dur_avivez.full_version()
    lines = _check_layout(text, "0.4.0", "default,evm")
    assert text == dur_avivez.full_version()
    sha = lines[5][20:]
    assert re.fullmatch(r"[0-9a-f]{40}", sha) or sha == "unavailable"
    doc = dur_avivez.full_version.__doc__
    assert doc == "Full version and build info\n\nReturn all build details about the library."
    assert dur_avivez.full_version.__text_signature__ == "()"


def test_vediduzo_full_version():
    _check_layout(dur_avivez.vediduzo.full_version(), "0.10.1", "default")
    assert dur_avivez.vediduzo.full_version.__doc__ is None
    assert str(inspect.signature(dur_avivez.vediduzo.full_version)) == "()"
