"""A document's wallet amounts are held in each token's smallest units,
floor(10^d * amount): digits finer than a smallest unit are cut, as an
action's amounts are, and the count is exact up to 2^96 - 1 units. The
expected counts are worked out here with Python's decimal and int; the
held ones are read from the built simulator's saved wallets, and the
first observation of wallet_holdings shows the same amount in whole
tokens. (Amounts of 2^96 units or more are refused: see
test_build_errors_name_what_fails.py.)

The builds run in a child interpreter reading the demo's cache offline."""
import decimal
import json
import pathlib
import subprocess
import sys

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = r"""
import copy, json, os, pathlib, sys
import yaml
demo = pathlib.Path(sys.argv[1])
os.environ.update(VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=str(demo / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez
base = yaml.safe_load((demo / "demo.yaml").read_text())
out = {}
for name, (token, amount) in json.loads(sys.stdin.read()).items():
    doc = copy.deepcopy(base)
    # The provider acts an hour in: the first observation shows its wallet as written.
    doc["agents"][0]["wallet"][token] = amount
    builder = dur_avivez.SimulatorBuilder.from_json(json.dumps(doc))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    sim = builder.build()
    wallets = json.loads(sim.to_json())["inner"]["shared_state"]["address_book"]["wallets"]
    held = [w["holdings"][token]["value"] for w in wallets.values() if w["agent_name"] == "provider"]
    series = sim.run_to_dict()['provider.all.wallet_holdings:{token="%s"}' % token]
    out[name] = [held, series["values"][0]]
print(json.dumps(out))
"""

DECIMALS = {"WETH": 18, "USDC": 6}

# name: (token, the amount as the document writes it)
AMOUNTS = {
    "finer than a smallest unit": ("USDC", "10000.1234567"),
    "a smallest unit more than a whole token": ("WETH", "1.000000000000000001"),
    "less than a smallest unit": ("WETH", "0.0000000000000000009"),
    "a number written unquoted": ("USDC", 25000.5),
    "the largest whole amount held exactly": ("WETH", 79228162514),
    "2^96 - 1 wei": ("WETH", "79228162514.264337593543950335"),
}


def units(token, amount):
    """floor(10^d * amount), in Python's decimal with room for every digit."""
    with decimal.localcontext() as context:
        context.prec = 100
        return int((decimal.Decimal(str(amount)) * 10 ** DECIMALS[token]).to_integral_value(decimal.ROUND_FLOOR))


@pytest.fixture(scope="module")
def held():
    child = subprocess.run([sys.executable, "-c", CHILD, str(DEMO)], input=json.dumps(AMOUNTS), capture_output=True,
                           text=True, timeout=300, env=offline_env())
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


@pytest.mark.parametrize("name", AMOUNTS)
def test_a_wallet_amount_is_held_in_whole_smallest_units(held, name):
    token, amount = AMOUNTS[name]
    [text], first = held[name]
    expected = units(token, amount)
    assert expected < 2**96
    # The saved count is the whole number of units (a count that needed no
    # cut may keep the written amount's scale: "25000500000.0").
    assert decimal.Decimal(text) == expected, text
    assert first == pytest.approx(expected / 10 ** DECIMALS[token], rel=1e-15)
