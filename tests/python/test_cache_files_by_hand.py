"""Cache files written by hand, as the README's "Cache files of your own
data" says: its function names every cache file the examples ship, and a
file written by its form is read back by the data library."""
import json
import math
import pathlib
import re
import shutil
import subprocess
import sys

import pytest
from provider_support import offline_env, readme_cache_file_name

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")


SHIPPED = sorted(path for path in (ROOT / "examples").glob("*/cache/*") if path.is_file())


def test_the_readmes_function_names_every_shipped_cache_file():
    cache_file_name = readme_cache_file_name()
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
    cache_file_name = readme_cache_file_name()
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


SEVEN_DECIMALS = """
import json, os, sys
os.environ.update(VEDIDUZO_CONFIG=sys.argv[1], VEDIDUZO_CACHE_DIR=sys.argv[2], VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
document = '''
version: 1.0.0
common: {timestamp_start: 1704067200, timestamp_end: 1704070800, numeraire: USD7, block_step_metrics: 50}
agents:
  - name: provider
    wallet: {WETH: 100, USD7: 1000000}
    strategy:
      timed_events:
        - timestamp: 1704067200
          name: open
          actions:
            - {action_name: open, protocol_id: pool, name: mint,
               args: {tick_lower: -887270, tick_upper: 887270, amount: 1000}}
spot:
  spot_list:
    - {name: WETH/USD7, custom: {timestamps: [1704067200, 1704070800], path: [2300, 2300]}}
simulation_environment:
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - {pool_name: pool, symbol_token0: WETH, symbol_token1: USD7, fee_tier: 0.003,
               initial_balance: {amount: 1000, unit: token0}}
'''
builder = dur_avivez.SimulatorBuilder.from_yaml(document)
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
out = builder.build().run_to_dict()
print(json.dumps({name: series["values"][-1] for name, series in out.items()}))
"""


def test_a_token_of_seven_decimals_written_by_hand_gives_liquidity_in_units_of_a_half_power_of_ten(tmp_path):
    cache_file_name = readme_cache_file_name()
    demo = ROOT / "examples" / "demo"
    for path in (demo / "cache").iterdir():
        (tmp_path / path.name).write_bytes(path.read_bytes())
    first_line = "token_info(blockchain = Ethereum, descriptor = USD7)"
    data = json.dumps({"address": "0x" + "77" * 20, "name": "Seven", "symbol": "USD7", "decimals": 7,
                       "verified": True}, indent=2)
    (tmp_path / cache_file_name(first_line)).write_text(
        f"{first_line}\ncount=0, size={len(data.encode())}\n__DATA(JSON)__\n{data}", encoding="utf-8")
    done = subprocess.run([sys.executable, "-c", SEVEN_DECIMALS, str(demo / "connection.toml"), str(tmp_path)],
                          capture_output=True, text=True, timeout=120, env=offline_env())
    assert done.returncode == 0, done.stderr
    last = json.loads(done.stdout)
    # Liquidity 1,000 in units of 10^((18 + 7) / 2) = 10^12.5 over the whole
    # range takes L / sqrt(P) of WETH, P in the tokens' smallest units
    # (2,300 x 10^(7 - 18)), minus what lies beyond the top tick.
    liquidity, price = 1000 * 10**12.5, 2300 * 10.0 ** (7 - 18)
    top = 1.0001 ** (887270 / 2)
    weth = liquidity * (1 / math.sqrt(price) - 1 / top) / 1e18
    held = last['provider.pool.token_amount:{token="WETH"}']
    assert held == pytest.approx(weth, rel=1e-3)
    assert 100 - last['provider.all.wallet_holdings:{token="WETH"}'] == pytest.approx(weth, rel=1e-3)


MISSING = """
import os, sys
os.environ.update(VEDIDUZO_CONFIG=sys.argv[1], VEDIDUZO_CACHE_DIR=sys.argv[2], VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
v = dur_avivez.vediduzo
try:
    v.ViriraveZiriVuziride().uniswap_v3_pool_slot0_data("0x00000000000000000000000000000000000000a1",
                                                        v.BlockNumberOrTimestamp.block_number(22149999))
except Exception as e:
    print(e)
"""


def test_a_missing_file_under_read_names_the_file_and_the_call_as_the_readme_quotes(tmp_path):
    section = " ".join(README.split("### Cache files of your own data", 1)[1].split())
    quoted = re.search(r'call \("(Error reading cache file .*?)"\)', section).group(1)
    config = ROOT / "examples" / "backtest" / "connection.toml"
    empty = tmp_path  # a directory of no cache files
    done = subprocess.run([sys.executable, "-c", MISSING, str(config), str(empty)], capture_output=True, text=True,
                          timeout=120, env=offline_env())
    assert done.returncode == 0, done.stderr
    said = done.stdout.strip()
    before, after = quoted.replace("<dir>", str(empty)).split("...")
    assert before in said and said.endswith(after), (quoted, said)
    # The file it looked for is the one the back-test example ships under that name.
    assert (ROOT / "examples" / "backtest" / "cache" / "uniswap_v3_pool_slot0_data-62CD60078DE8D374").is_file()


BUILD = """
import os, pathlib, sys
here = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(here / "connection.toml"), VEDIDUZO_CACHE_DIR=str(here / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
builder = dur_avivez.SimulatorBuilder.from_yaml((here / "backtest.yaml").read_text())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
try:
    builder.build()
    print("built")
except Exception as e:
    print(type(e).__name__, e)
"""

POOL_INFO = "uniswap_v3_pool_info(contract = Asset { address: 0x00000000000000000000000000000000000000a1 })"


def token_info_line(symbol):
    return "token_info(blockchain = Ethereum, descriptor = %s)" % symbol


@pytest.mark.parametrize("first_line, member, decimals, expected", [
    # The pool's information says 2 where USDC's says 6: a wallet of 250,000
    # USDC would hold 2,500,000,000 in the pool's units.
    (POOL_INFO, "token0_decimals", 2,
     "SimulatorBuildError Error when building simulator: Agent provider: token USDC has 6 decimals by cache file '{token_info}', and 2 by the pool usdc_weth (cache "
     "file '{pool_info}'); a wallet and the pools that trade its token must count it in one unit"),
    (token_info_line("WETH"), "decimals", 8,
     "SimulatorBuildError Error when building simulator: Agent provider: token WETH has 8 decimals by cache file '{token_info}', and 18 by the pool usdc_weth (cache "
     "file '{pool_info}'); a wallet and the pools that trade its token must count it in one unit"),
    (token_info_line("USDC"), "decimals", 6, "built"),
], ids=["pool information", "token information", "agreeing"])
def test_a_wallet_tokens_decimals_that_disagree_with_the_pools_information_are_refused_naming_both_files(
        tmp_path, first_line, member, decimals, expected):
    cache_file_name = readme_cache_file_name()
    here = tmp_path / "backtest"
    shutil.copytree(ROOT / "examples" / "backtest", here)
    path = here / "cache" / cache_file_name(first_line)
    row = json.loads(path.read_bytes().split(b"\n", 3)[3])
    row[member] = decimals
    data = json.dumps(row, indent=2)
    path.write_text(f"{first_line}\ncount=0, size={len(data.encode())}\n__DATA(JSON)__\n{data}", encoding="utf-8")
    token = "USDC" if first_line == POOL_INFO else first_line.split("= ")[-1][:-1]
    done = subprocess.run([sys.executable, "-c", BUILD, str(here)], capture_output=True, text=True, timeout=120,
                          env=offline_env())
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == expected.format(
        token_info=here / "cache" / cache_file_name(token_info_line(token)),
        pool_info=here / "cache" / cache_file_name(POOL_INFO))


def test_the_readme_quotes_the_refusal_of_a_wallet_tokens_decimals():
    said = " ".join(README.split())
    expected = ("Agent provider: token USDC has 6 decimals by cache file '<path>', and 2 by the pool usdc_weth (cache "
                "file '<path>'); a wallet and the pools that trade its token must count it in one unit")
    assert "``" + expected + "``" in said
