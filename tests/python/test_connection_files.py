"""The connection-file table is what its generator writes today: every case's
validity and document come from Python's tomllib; a hostile file fails the
provider's construction with a clear text."""
import importlib.util
import json
import pathlib
import subprocess
import sys
import textwrap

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
               "recursion limit exceeded: the document may nest 128 levels or more at line 1 column 254")
    assert json.loads(done.stdout) == [["ZadadezeZeziDedidudiDeduz", message]] * 2
