"""Replaying a list of swaps of one's own: the swaps of a CSV file (a time in
Unix seconds, `buy` or `sell` WETH, and the amount paid in: USDC for a buy,
WETH for a sell) sent to a custom WETH/USDC pool by a Python transaction
generator, each at the block of its time.

The back-test replays only what the data library fetches; any other list of
trades (from a file, another simulator, a model) goes in this way. The
generator `SwapReplay` wakes at the block of the next swap and sends every
swap due by then, in the file's order, from the agent `replayer`'s wallet.

docs/recentring.md walks through it. Like the demo it runs offline from the
demo's result cache."""
import csv
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
DEMO = HERE / "demo"
os.environ.setdefault("VEDIDUZO_CONFIG", str(DEMO / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(DEMO / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

import dur_avivez  # noqa: E402  (the data library reads the variables above at its first call)

SWAPS = HERE / "replay" / "swaps.csv"

# Two hours of a custom pool; the replayer's wallet pays for the swaps, and
# the `replay` section (of the factory below) names the file.
DOCUMENT = f"""
version: 1.0.0
common:
  timestamp_start: 1704067200  # 2024-01-01T00:00:00Z
  timestamp_end: 1704074400    # two hours later
  numeraire: USDC
  block_step_metrics: 25       # an observation every five minutes
agents:
  - name: replayer
    wallet:
      WETH: 100
      USDC: 200000
spot:
  spot_list:
    - name: WETH/USDC
      custom:
        timestamps: [1704067200, 1704074400]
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
              initial_balance: {{amount: 1000, unit: token0}}
    replay:
      file: {str(SWAPS)!r}
"""


def read_swaps(path):
    """The swaps of the file, in its order: (timestamp, the pool's swap
    arguments)."""
    swaps = []
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            side = {"buy": "amount1_in", "sell": "amount0_in"}[row["direction"]]
            swaps.append((int(row["timestamp"]), {side: row["amount"]}))
    return swaps


class SwapReplay:
    """The generator: sends each swap at the block of its time (the last
    block at or before it), and asks to be woken at the next swap's block."""

    def __init__(self, swaps, agent="replayer", pool="weth_usdc"):
        self.swaps = swaps
        self.next_swap = 0     # the first swap not yet sent
        self.agent, self.pool = agent, pool
        self.sent = []         # (block, the swap's index in the file)

    def id(self):
        return "replay"

    def next(self, clock, state, metrics):
        block = clock.current_block()
        time = clock.simulation_time()
        requests = []
        while self.next_swap < len(self.swaps) and time.block_at_timestamp(self.swaps[self.next_swap][0]) <= block:
            _, args = self.swaps[self.next_swap]
            requests.append(dur_avivez.TxRequest.new_random(self.pool, self.agent, {"name": "swap", "args": args}))
            self.sent.append((block, self.next_swap))
            self.next_swap += 1
        if self.next_swap == len(self.swaps):
            return (requests, None)
        return (requests, time.block_at_timestamp(self.swaps[self.next_swap][0]))


class ReplayFactory:
    """Builds the document's `replay` section: `file`, the CSV to replay."""

    def __init__(self):
        self.replay = None

    def id(self):
        return "replay"

    def simulation_schema(self):
        return '{"type": "object", "properties": {"file": {"type": "string"}}, "required": ["file"]}'

    def backtest_schema(self):
        return self.simulation_schema()

    def common_schema(self):
        return '{"type": "object"}'

    def build(self, time, state, common, backtest, section):
        self.replay = SwapReplay(read_swaps(section["file"]))
        return ([], [self.replay])


def build(document=DOCUMENT):
    builder = dur_avivez.SimulatorBuilder.from_yaml(document)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    factory = ReplayFactory()
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(factory))
    return builder.build(), factory


def main():
    simulator, factory = build()
    outputs = simulator.run_to_dict()
    last = {name: series["values"][-1] for name, series in outputs.items()}
    print(f"{len(factory.replay.sent)} swaps of {len(factory.replay.swaps)} sent, "
          f"at {len({block for block, _ in factory.replay.sent})} blocks")
    usdc, weth = (last[f'weth_usdc.total_volume:{{token="{token}"}}'] for token in ("USDC", "WETH"))
    print(f"the pool's price ends at {last['weth_usdc.dex_spot']:.4f}; its volume is "
          f"{usdc:.2f} USDC and {weth:.4f} WETH")


if __name__ == "__main__":
    sys.exit(main())
