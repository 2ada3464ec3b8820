"""The connection-file table is what its generator writes today: every case's
validity and document come from Python's tomllib; a hostile file fails the
provider's construction with a clear text."""
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

FIXTURE_DIR = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "vediduzo"


def test_connection_file_table_is_reproducible(tmp_path, monkeypatch):
    module_source = importlib.util.spec_from_file_location("gen", FIXTURE_DIR / "connection_files_gen.py")
    gen = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(gen)
    out = tmp_path / "connection_files.json"
    monkeypatch.setattr(gen, "OUT", str(out))
    gen.main()
    assert out.read_bytes() == (FIXTURE_DIR / "connection_files.json").read_bytes()


def test_a_connection_file_nested_too_deep_is_refused_and_the_failure_kept(tmp_path):
    """A dotted key of 100,000 parts is refused with the place it passes the
    bound, not a crash; the first load's failure stays the process's answer,
    also for a later, good file."""
    deep = tmp_path / "deep.toml"
    deep.write_text("x." * 100_000 + "y = 1\n")
    good = tmp_path / "good.toml"
    good.write_text('[proxy]\nurl = "https://a.example"\n')
    code = textwrap.dedent("""
    import json
    import dur_avivez
    out = []
    for path in [%r, %r]:
        try:
            dur_avivez.vediduzo.ViriraveZiriVuziride(path)
            out.append("ok")
        except Exception as e:
            out.append([type(e).__name__, str(e)])
    print(json.dumps(out))
    """ % (str(deep), str(good)))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    message = ("ViriraveZiriVuziride error: Error initializing ViriraveZiriVuziride: Vediduzo error: "
               "recursion limit exceeded: the document may nest 128 levels or more at line 1 column 254"
               " (in the connection file %s)" % json.dumps(str(deep)))
    assert json.loads(done.stdout) == [["ZadadezeZeziDedidudiDeduz", message]] * 2


FIRST_USE = """
import json, sys
import dur_avivez
try:
    dur_avivez.vediduzo.ViriraveZiriVuziride(sys.argv[1])
    print(json.dumps("ok"))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def first_use(path, **env):
    """What the data library's first use in a fresh process says of this
    connection file, with only these cache settings set."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    environment.update(env)
    done = subprocess.run([sys.executable, "-c", FIRST_USE, str(path)], capture_output=True, text=True,
                          timeout=120, env=environment)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


PREFIX = "ViriraveZiriVuziride error: Error initializing ViriraveZiriVuziride: Vediduzo error: "


@pytest.mark.parametrize("name, text, env, error", [
    ("a missing file names its path", None, {},
     "No such file or directory (os error 2) (reading the connection file {path})"),
    ("both routes name the tables", '[proxy]\nurl = "https://a.example"\n[connection.starrocks]\nhost = "h"\n', {},
     "wanted exactly 1 element, more than 1 element (the file's top level holds `proxy` and `connection`; "
     "it takes one of `proxy` and `connection`) (in the connection file {path})"),
    ("an unknown key names the file", '[proxy]\nurl = "https://a.example"\nurll = 1\n', {},
     "unknown field `urll`, expected `url` or `api-key` at line 3 column 1 (in the connection file {path})"),
    ("an action in lower case is taken", '[proxy]\nurl = "https://a.example"\n',
     {"VEDIDUZO_CACHE_ACTION": "tryread", "VEDIDUZO_CACHE_FORMAT": "json"}, None),
    ("a misspelt action is refused", '[proxy]\nurl = "https://a.example"\n',
     {"VEDIDUZO_CACHE_ACTION": "Raed", "VEDIDUZO_CACHE_DIR": "c"},
     "VEDIDUZO_CACHE_ACTION is 'Raed', which is none of Cache, Write, Read, TryRead, Verify (in any letter case)"),
    ("a misspelt format is refused", '[proxy]\nurl = "https://a.example"\n',
     {"VEDIDUZO_CACHE_FORMAT": "msgpack"},
     "VEDIDUZO_CACHE_FORMAT is 'msgpack', which is none of JSON, MessagePack (in any letter case)"),
    ("Read without a cache folder is refused", '[proxy]\nurl = "https://a.example"\n',
     {"VEDIDUZO_CACHE_ACTION": "read", "VEDIDUZO_CACHE_DIRECTORY": "c"},
     "VEDIDUZO_CACHE_ACTION is Read, which needs cache files, but VEDIDUZO_CACHE_DIR is unset: "
     "set it to the cache folder"),
])
def test_the_first_use_names_what_it_cannot_use(tmp_path, name, text, env, error):
    path = tmp_path / "connection.toml"
    if text is not None:
        path.write_text(text)
    got = first_use(path, **env)
    if error is None:
        assert got == "ok", name
    else:
        assert got == ["ZadadezeZeziDedidudiDeduz", PREFIX + error.format(path=json.dumps(str(path)))], name
