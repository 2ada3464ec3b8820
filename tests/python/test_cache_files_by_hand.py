"""Cache files written by hand, as the README's "Cache files of your own
data" says: its function names every cache file the examples ship, and a
file written by its form is read back by the data library."""
import json
import pathlib
import re
import subprocess
import sys

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")


def readme_function():
    section = README.split("### Cache files of your own data", 1)[1]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    scope = {}
    exec(code, scope)  # noqa: S102 (the README's own code)
    return scope["cache_file_name"]


SHIPPED = sorted(path for path in (ROOT / "examples").glob("*/cache/*") if path.is_file())


def test_the_readmes_function_names_every_shipped_cache_file():
    cache_file_name = readme_function()
    assert len(SHIPPED) >= 20
    for path in SHIPPED:
        first_line = path.read_bytes().split(b"\n", 1)[0].decode()
        assert cache_file_name(first_line) == path.name, path


READ_BACK = """
import json, os, sys
os.environ.update(VEDIDUZO_CONFIG=sys.argv[1], VEDIDUZO_CACHE_DIR=sys.argv[2], VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
v = dur_avivez.vediduzo
row = v.ViriraveZiriVuziride().uniswap_v3_pool_slot0_data("0x00000000000000000000000000000000000000b7",
                                                         v.BlockNumberOrTimestamp.block_number(19000000))
print(json.dumps(row.to_dict()))
"""


def test_a_slot0_file_written_by_the_readmes_form_is_read_back(tmp_path):
    cache_file_name = readme_function()
    first_line = ("uniswap_v3_pool_slot0_data(contract = Asset { address: 0x00000000000000000000000000000000000000b7 },"
                  " at = Some(BlockNumber(19000000)))")
    sqrt_price = 1771595571142957102961017161607260  # 2,000 USDC a WETH in a USDC/WETH pool
    words = [(sqrt_price >> (32 * i)) & 0xFFFFFFFF for i in range(4)]
    data = json.dumps({"timestamp": "2024-01-15T08:00:11Z", "block_number": 18999990, "tick": 200311,
                       "sqrt_price_ratio_x96": words}, indent=2)
    (tmp_path / cache_file_name(first_line)).write_text(
        f"{first_line}\ncount=0, size={len(data.encode())}\n__DATA(JSON)__\n{data}", encoding="utf-8")
    config = ROOT / "examples" / "backtest" / "connection.toml"
    done = subprocess.run([sys.executable, "-c", READ_BACK, str(config), str(tmp_path)], capture_output=True,
                          text=True, timeout=120, env=offline_env())
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"timestamp": 1705305611, "block_number": 18999990, "tick": 200311,
                                       "sqrt_price_ratio_x96": sqrt_price}
