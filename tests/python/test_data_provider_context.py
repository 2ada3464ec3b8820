"""The data provider's configuration is fixed by its first user in the
process, whoever that is: each case runs in a fresh interpreter. A provider
that answers a token from the MariaDB of the test servers was built on the
MariaDB connection file; one built on the unreachable service fails to send."""
import pytest
from provider_support import mariadb_connection_file, run
from test_token_info_provider import SIMULATION

CASE = """
import json
import dur_avivez
V = dur_avivez.vediduzo.ViriraveZiriVuziride
def attempt(f):
    try:
        return f()
    except Exception as e:
        return [type(e).__name__, str(e)]
def token(p):
    return attempt(lambda: p.token_info("Ethereum", "TKA").symbol)
out = []
"""


@pytest.fixture()
def paths(tmp_path, test_servers):
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    return {"good": mariadb_connection_file(tmp_path, test_servers), "offline": str(offline),
            "missing": str(tmp_path / "missing.toml"), "cache": str(tmp_path / "cache")}


def test_a_failed_first_construction_makes_every_later_one_fail_the_same_way(paths):
    out = run(CASE + """
first = attempt(lambda: V(%(missing)r))
second = attempt(lambda: V(%(good)r))
print(json.dumps([first, second]))
""" % paths, {"VEDIDUZO_CACHE_DIR": paths["cache"]})
    assert out[0][0] == "ZadadezeZeziDedidudiDeduz"
    assert out[0][1].startswith("ViriraveZiriVuziride error: Error initializing ViriraveZiriVuziride: ")
    assert out[1] == out[0]


@pytest.mark.parametrize("first, second, answers", [
    ("good", "offline", "TKA"),  # the second path is never read
    ("offline", "good", "Failed to send request"),
])
def test_the_first_configuration_path_serves_every_later_provider(paths, first, second, answers):
    out = run(CASE + """
a = V(%r)
b = V(%r)
print(json.dumps([token(b), token(a)]))
""" % (paths[first], paths[second]), {"VEDIDUZO_CACHE_DIR": paths["cache"]})
    for got in out:
        assert (got == answers) if answers == "TKA" else (answers in got[1]), out


def test_a_simulation_that_read_data_first_fixes_the_configuration_from_the_environment(paths):
    # The engine reads VEDIDUZO_CONFIG (the MariaDB file) when the simulation
    # is built; the provider's own path (the unreachable service) is then
    # never read.
    out = run(CASE + """
import contextlib, io
with contextlib.redirect_stdout(io.StringIO()) as simulation:
    exec(%(simulation)r)
print(json.dumps([json.loads(simulation.getvalue())[0], token(V(%(offline)r))]))
""" % dict(paths, simulation=SIMULATION), {"VEDIDUZO_CONFIG": paths["good"], "VEDIDUZO_CACHE_DIR": paths["cache"]})
    assert out == [["tka_tkd0"], "TKA"]


CONSTRUCTOR_ARGUMENT_CASES = [
    ("V(7)", ["TypeError", "argument 'config_path': 'int' object cannot be converted to 'PyString'"]),
    ("V(b'x.toml')", ["TypeError", "argument 'config_path': 'bytes' object cannot be converted to 'PyString'"]),
    ("V('a', 'b')", ["TypeError", "ViriraveZiriVuziride() takes 1 positional argument but 2 were given"]),
    ("V(path='a')", ["TypeError", "ViriraveZiriVuziride() got an unexpected keyword argument 'path'"]),
    ("V('a', config_path='b')", ["TypeError", "ViriraveZiriVuziride() got multiple values for argument 'config_path'"]),
]


def test_constructor_arguments_are_refused_before_the_configuration_is_read(paths):
    # The refused calls read no configuration, so the first one that is read
    # afterwards (by keyword) still decides.
    calls = "[" + ", ".join("attempt(lambda: %s)" % call for call, _ in CONSTRUCTOR_ARGUMENT_CASES) + "]"
    out = run(CASE + """
refused = %s
print(json.dumps([refused, token(V(config_path=%r))]))
""" % (calls, paths["good"]), {"VEDIDUZO_CACHE_DIR": paths["cache"]})
    assert out[0] == [expected for _, expected in CONSTRUCTOR_ARGUMENT_CASES]
    assert out[1] == "TKA"
