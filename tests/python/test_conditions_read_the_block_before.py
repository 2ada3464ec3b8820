"""A condition reads a price as it stood after the block before the one
evaluated, whatever prices the pair: a `custom` path, a `gbm`, `ou` or `wgn`
process (one step a block) or `historical` rates. At a block b whose price
differs from block b - 1's, agents act on conditions placed between the two
prices: those that hold for block b - 1's price swap, those that hold only
for block b's do not, for a plain read and for a window alike. The oracle
is the series the run itself records (every block observed, after its
transactions): block b - 1's value is what a condition at block b reads.

Each price kind runs in a fresh interpreter reading the pools, tokens and
recorded rates from examples/config/cache offline."""
import pathlib

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
CACHE = ROOT / "examples" / "config" / "cache"

CHILD = r'''
import json, sys
import dur_avivez as d

ENTRY, PAIR, END, AT = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
SPOT = 'common.market_spot:{pair="%s"}' % PAIR
DOCUMENT = """
version: 1.0.0
agents:
%s
common: {timestamp_start: 1704067200, timestamp_end: %d, numeraire: USDC, block_step_metrics: 1}
spot:
  spot_list:
%s
simulation_environment:
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - {pool_name: wbtc_usdc, symbol_token0: WBTC, symbol_token1: USDC, fee_tier: 0.003,
               initial_balance: {amount: 10, unit: token0}}
"""


def agent(name, block, condition):
    return ("  - name: %s\n    wallet: {USDC: 1000}\n    strategy:\n      timed_events:\n"
            "        - block_number: %d\n          name: look\n          actions:\n"
            "            - {action_name: buy, protocol_id: wbtc_usdc, name: swap, condition: '%s',"
            " args: {amount1_in: 10}}\n" % (name, block, condition))


def outputs(agents):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT % (agents or "  - {name: idle, wallet: {USDC: 1}}\n", END, ENTRY))
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    sim = builder.build()
    start = json.loads(sim.to_json())["inner"]["time"]["start_block"]
    return start, sim.run_to_dict()


start, probe = outputs("")
series = probe[SPOT]["values"]
# The block evaluated: where the price changes (the first such block after
# the start unless given); the recorded series starts at the start block.
if AT == "first":
    b = start
    before, at = float(sys.argv[5]), series[0]
else:
    b = int(AT) if AT != "change" else start + next(k for k in range(2, len(series)) if series[k] != series[k - 1])
    before, at = series[b - 1 - start], series[b - start]
mid = (before + at) / 2
above, below = "%s > %r" % ("{x}", mid), "%s < %r" % ("{x}", mid)
holds_before, holds_at = (above, below) if before > mid else (below, above)
window = "last_value of %s between t=t-minutes(1) and t" % SPOT
reads = {"plain": SPOT, "window": window}
agents = "".join(agent("%s_%s" % (kind, reading), b, cond.format(x=x))
                 for kind, x in reads.items()
                 for reading, cond in (("before", holds_before), ("at", holds_at)))
_, got = outputs(agents)
swapped = {}
for kind in reads:
    for reading in ("before", "at"):
        usdc = got['%s_%s.all.wallet_holdings:{token="USDC"}' % (kind, reading)]["values"]
        swapped["%s_%s" % (kind, reading)] = usdc[-1] != 1000
print(json.dumps({"block": b - start, "before": before, "at": at, "swapped": swapped,
                  "same prices": got[SPOT]["values"] == series}))
'''

# kind: (spot entries, the pair read, the run's end, the block evaluated)
KINDS = {
    "custom": ("    - name: WBTC/USDC\n      custom: {timestamps: [1704067200, 1704070800], path: [42000, 43200]}\n",
               "WBTC/USDC", 1704070800, "change"),
    "gbm": ("    - name: WBTC/USDC\n      gbm: {s0: 42000, mu: 0.05, vol: 0.6}\n", "WBTC/USDC", 1704070800, "change"),
    "ou": ("    - name: WBTC/USDC\n      OU: {s0: 42000, mean: 0.5, vol: 2000}\n", "WBTC/USDC", 1704070800, "change"),
    "wgn": ("    - name: WBTC/USDC\n      wgn: {s0: 42000, mean: 42000, vol: 0.01}\n", "WBTC/USDC", 1704070800,
            "change"),
    # The recorded rates of UNI/USDC change from 6.4 to 6.55 at block
    # 22153367; the run is the day the result cache holds.
    "historical": ("    - name: WBTC/USDC\n      custom: {timestamps: [1704067200], path: [42000]}\n"
                   "    - name: UNI/USDC\n      historical: {}\n", "UNI/USDC", 1704153600, "22153367"),
}


def child_run(tmp_path, kind, *first_block_level):
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    entry, pair, end, at = KINDS[kind]
    if first_block_level:
        at = "first"
    code = "import sys\nsys.argv[1:] = %r\n" % [entry, pair, str(end), at, *first_block_level] + CHILD
    return run(code, {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(CACHE),
                      "VEDIDUZO_CACHE_ACTION": "Read"})


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_a_condition_reads_the_price_of_the_block_before(tmp_path, kind):
    got = child_run(tmp_path, kind)
    assert got["block"] > 0 and got["before"] != got["at"]
    if kind == "historical":
        assert (got["before"], got["at"]) == (6.4, 6.55)
    assert got["swapped"] == {"plain_before": True, "plain_at": False, "window_before": True, "window_at": False}
    text = " ".join((ROOT / "docs" / "conditions.md").read_text(encoding="utf-8").split())
    assert "before the evaluated block's own step" in text and "a level is the entry's `s0`" in text
    # The conditions change no price: the agents' run records the probe's.
    assert got["same prices"]


def test_at_the_first_block_a_white_noise_condition_reads_the_level_before_its_first_step(tmp_path):
    # Before its first step a white-noise level is its s0: at the run's
    # first block, "as the run started".
    got = child_run(tmp_path, "wgn", "42000")
    assert got["block"] == 0 and got["at"] != 42000.0
    assert got["swapped"] == {"plain_before": True, "plain_at": False, "window_before": True, "window_at": False}
    text = " ".join((ROOT / "docs" / "conditions.md").read_text(encoding="utf-8").split())
    assert "before the evaluated block's own step" in text and "a level is the entry's `s0`" in text
    document = " ".join((ROOT / "docs" / "document.md").read_text(encoding="utf-8").split())
    assert ("`s0` is the level before the first step, read only before the transactions of the run's first "
            "block") in document


# A run observed every 10 blocks: a stochastic level moves only at the
# blocks the run visits, so a condition at a block visited for its event
# alone (start + 15), or at the first block after a state saved at an
# observation block (start + 11), reads the level recorded at start + 10.
# A band of a millionth of a millionth around that level holds only for it;
# so does one around an agent's net position, valued through that level.
SPARSE = r'''
import json, sys
import dur_avivez as d

ENTRY, SPOT = sys.argv[1], 'common.market_spot:{pair="WBTC/USDC"}'
DOCUMENT = """
version: 1.0.0
agents:
%s
common: {timestamp_start: 1704067200, timestamp_end: 1704070800, numeraire: USDC, block_step_metrics: 10}
spot:
  spot_list:
    - name: WBTC/USDC
      %s
simulation_environment:
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - {pool_name: wbtc_usdc, symbol_token0: WBTC, symbol_token1: USDC, fee_tier: 0.003,
               initial_balance: {amount: 10, unit: token0}}
"""


def build(agents):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT % (agents, ENTRY))
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    return builder.build()


WORTH = "worth.all.net_position"


def agents(block, levels, window):
    band = lambda x, level: "%s > %r AND %s < %r" % (x, level * (1 - 1e-12), x, level * (1 + 1e-12))
    reads = {"plain": (SPOT, levels[SPOT]), "worth": (WORTH, levels[WORTH])}
    if window:
        reads["window"] = ("last_value of %s between t=t-minutes(1) and t" % SPOT, levels[SPOT])
    return "".join(
        "  - name: %s\n    wallet: {USDC: 1000, WBTC: 1}\n    strategy:\n      timed_events:\n"
        "        - block_number: %d\n          name: look\n          actions:\n"
        "            - {action_name: buy, protocol_id: wbtc_usdc, name: swap, condition: '%s',"
        " args: {amount1_in: 10}}\n" % (name, block, band(*read)) for name, read in reads.items())


def swapped(outputs):
    held = {key.split(".")[0]: v["values"][-1] for key, v in outputs.items()
            if key.endswith('.all.wallet_holdings:{token="USDC"}')}
    return {name: usdc != 1000 for name, usdc in held.items()}


def level_at(steps, block, metric=SPOT):
    return float(next(step for step in steps if step.block == block).observables[metric])


def levels_at(steps, block):
    return {metric: level_at(steps, block, metric) for metric in (SPOT, WORTH)}


ANY = {SPOT: 1.0, WORTH: 1.0}


start = json.loads(build("  - {name: idle, wallet: {USDC: 1}}\n").to_json())["inner"]["time"]["start_block"]
got = {}
# The event's block, visited for it alone.
steps = list(build(agents(start + 15, ANY, True)))
got["visited for the event"] = swapped(build(agents(start + 15, levels_at(steps, start + 10), True)).run_to_dict())
got["moved after"] = level_at(steps, start + 20) != level_at(steps, start + 10)
# The block after a saved state's block, in the simulator read back.
steps = list(build(agents(start + 11, ANY, False)))
sim = build(agents(start + 11, levels_at(steps, start + 10), False))
next(sim), next(sim)
saved = sim.to_json()
unbroken = sim.run_to_dict()
restored = d.Simulator.from_json(saved).run_to_dict()
got["read back"] = swapped(restored)
got["read back as unbroken"] = json.dumps(restored, default=str) == json.dumps(unbroken, default=str)
print(json.dumps(got))
'''


@pytest.mark.parametrize("kind", ["gbm", "ou", "wgn"])
def test_a_condition_between_observations_or_after_a_saved_state_reads_the_last_step(tmp_path, kind):
    connection = tmp_path / "offline.toml"
    connection.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    entry = KINDS[kind][0].split("\n")[1].strip()
    got = run("import sys\nsys.argv[1:] = %r\n" % [entry] + SPARSE,
              {"VEDIDUZO_CONFIG": str(connection), "VEDIDUZO_CACHE_DIR": str(CACHE), "VEDIDUZO_CACHE_ACTION": "Read"})
    assert got == {"visited for the event": {"plain": True, "window": True, "worth": True}, "moved after": True,
                   "read back": {"plain": True, "worth": True}, "read back as unbroken": True}
