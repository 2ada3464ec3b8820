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
