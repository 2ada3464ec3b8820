"""The demo runs offline from its shipped cache, and the README shows the
document it runs."""
import os
import pathlib
import subprocess
import sys

import dur_avivez

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_demo_runs_offline_and_prints_every_metric():
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    module_dir = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    env["PYTHONPATH"] = module_dir
    child = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py")], capture_output=True, text=True,
                           timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[1] == "protocols: weth_usdc"
    assert lines[2].endswith("observations each; first and last values:")
    names = [line.split()[0] for line in lines[3:]]
    assert 'trader.all.wallet_holdings:{token="WETH"}' in names
    assert names == sorted(names)


def test_readme_shows_the_demo_document():
    document = (ROOT / "examples" / "demo" / "demo.yaml").read_text(encoding="utf-8")
    assert "```yaml\n" + document + "```" in (ROOT / "README.md").read_text(encoding="utf-8")


POOL_SIMULATION = """
import copy, os, pathlib, sys
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
builder = dur_avivez.SimulatorBuilder.from_yaml((here / "demo.yaml").read_text())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
sim = builder.build()
assert sim.list_protocols() == ["weth_usdc"]
try:
    sim.get_py_protocol("weth_usdc")
except Exception as e:
    assert type(e).__name__ == "DownCastProtocolError", type(e)
    assert str(e) == "Can't downcast protocol: protocol is not a python protocol ?"
else:
    raise AssertionError("the built-in pool was handed out")
for _ in range(4):
    next(sim)
saved, copied = sim.to_json(), copy.deepcopy(sim)
expected = sim.run_to_json()
assert copied.run_to_json() == expected
assert dur_avivez.Simulator.from_json(saved).run_to_json() == expected
assert '"weth_usdc.dex_spot"' in expected
print("ok")
"""


def test_a_pool_simulation_saves_copies_and_refuses_to_hand_out_its_pool():
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    child = subprocess.run([sys.executable, "-c", POOL_SIMULATION, str(ROOT / "examples" / "demo")],
                           capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "ok"


FAILED_BUILD = """
import os, pathlib, sys
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
document = (here / "demo.yaml").read_text()
builder = dur_avivez.SimulatorBuilder.from_yaml(document)
for _ in range(2):
    try:
        builder.build()
    except Exception as e:
        print(type(e).__name__, str(e))
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
fresh = dur_avivez.SimulatorBuilder.from_yaml(document)
fresh.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
print(builder.build().run_to_json() == fresh.build().run_to_json())
"""


def test_a_failed_build_leaves_the_builder_as_it_was():
    # The pool's kind has no factory until one is added; the builder then
    # builds the same simulation as one that had the factory from the start.
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    child = subprocess.run([sys.executable, "-c", FAILED_BUILD, str(ROOT / "examples" / "demo")],
                           capture_output=True, text=True, timeout=120, env=env)
    assert child.returncode == 0, child.stderr
    refusal = "SimulatorBuildError Error when building simulator: Expected protocol kind uniswap_v3 which does not exist"
    assert child.stdout.splitlines() == [refusal, refusal, "True"]
