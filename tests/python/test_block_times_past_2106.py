"""A run whose block times reach 2^32 seconds (2106-02-07T06:28:16Z) or lie
beyond runs on: the pool keeps its oracle's block times modulo 2^32, as the
contract does, and only their differences count. The same run moved by a
whole number of 12-second blocks from 2024 gives every metric the same
value, whether it crosses the wrap or lies wholly past it.

Each run is a child interpreter reading the demo's token cache offline."""
import json
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = r'''
import json, sys
import dur_avivez as d

SHIFT = int(sys.argv[1])
START = 1704067200 + SHIFT
DOCUMENT = """
version: 1.0.0
common:
  timestamp_start: %d
  timestamp_end: %d
  numeraire: USDC
  block_step_metrics: 5
agents:
  - name: trader
    wallet: {USDC: 5000, WETH: 1}
    strategy:
      timed_events:
        - {timestamp: %d, name: open, actions: [{action_name: mint, protocol_id: weth_usdc, name: mint,
           args: {price_lower: 2000, price_upper: 2600, amount0: 0.5}}]}
        - {timestamp: %d, name: buy, actions: [{action_name: swap, protocol_id: weth_usdc, name: swap,
           args: {amount1_in: 3000}}]}
        - {timestamp: %d, name: sell, actions: [{action_name: swap, protocol_id: weth_usdc, name: swap,
           args: {amount0_in: 1}}]}
spot:
  spot_list:
    - name: WETH/USDC
      custom:
        timestamps: [%d, %d]
        path: [2300, 2300]
simulation_environment:
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - pool_name: weth_usdc
              symbol_token0: WETH
              symbol_token1: USDC
              fee_tier: 0.003
              initial_balance: {amount: 1000, unit: token0}
""" % (START, START + 110, START + 15, START + 50, START + 85, START, START + 86400)
builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
out = builder.build().run_to_dict()
print(json.dumps({k: [s["block_timestamps"], s["values"]] for k, s in out.items()}))
'''

WRAP = 2 ** 32
FIRST_BLOCK = 1704067189  # the block time of the run's first block in 2024


def blocks_to(t):
    """The shift, in whole 12-second blocks, that brings the run's first
    block to the last block time at or before t."""
    return (t - FIRST_BLOCK) // 12 * 12


SHIFTS = {
    "the wrap falls between the mint and the first swap": blocks_to(WRAP - 20),
    "the wrap falls on the run's first block": blocks_to(WRAP + 11),
    "wholly past the wrap": blocks_to(WRAP + 10 ** 6),
    "past the second wrap": blocks_to(2 * WRAP + 10 ** 6),
}


def child(shift, tmp_path):
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    code = "import sys\nsys.argv[1:] = [%r]\n" % str(shift) + CHILD
    return run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
                      "VEDIDUZO_CACHE_ACTION": "Read"})


@pytest.fixture(scope="module")
def in_2024(tmp_path_factory):
    return child(0, tmp_path_factory.mktemp("in_2024"))


@pytest.mark.parametrize("case", sorted(SHIFTS))
def test_a_run_past_2106_gives_the_values_of_the_same_run_in_2024(case, in_2024, tmp_path):
    shift = SHIFTS[case]
    assert shift % 12 == 0
    moved = child(shift, tmp_path)
    assert sorted(moved) == sorted(in_2024)
    times = moved["weth_usdc.current_tick"][0]
    assert times == [t + shift for t in in_2024["weth_usdc.current_tick"][0]]
    assert max(times) >= WRAP
    for name, (_, values) in in_2024.items():
        assert moved[name][1] == values, name
    # The swaps moved the pool.
    assert len(set(in_2024["weth_usdc.current_tick"][1])) > 1
