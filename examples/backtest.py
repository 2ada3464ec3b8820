"""Runs the back-test of examples/backtest/backtest.yaml and prints what it
replays and its metrics.

It runs offline: the data library reads the block times, the pool's state
at the block before the start, its recorded calls and the tokens' information
from the result cache in examples/backtest/cache (cache action Read), and
its connection file names a service that is never asked."""
import collections
import os
import pathlib

HERE = pathlib.Path(__file__).resolve().parent / "backtest"
os.environ.setdefault("VEDIDUZO_CONFIG", str(HERE / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(HERE / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

import dur_avivez  # noqa: E402  (the data library reads the variables above at its first call)
from metrics_table import print_first_and_last  # noqa: E402

# The replayed pool and the run's blocks, as the document names them.
POOL = "0x00000000000000000000000000000000000000a1"
START, END = 22150000, 22150240


def recorded_calls():
    """The calls the back-test replays, asked of the data library from
    Python: the same cached call, so the same cache file."""
    provider = dur_avivez.vediduzo.ViriraveZiriVuziride()
    block = dur_avivez.vediduzo.BlockNumberOrTimestamp.block_number
    return provider.uniswap_v3_pool_calls(POOL, block(START), end=block(END)).move_as_dict()


def main():
    builder = dur_avivez.SimulatorBuilder.from_yaml((HERE / "backtest.yaml").read_text(encoding="utf-8"))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    simulator = builder.build()
    print("dur_avivez", dur_avivez.version())
    print("protocols:", ", ".join(simulator.list_protocols()))
    calls = recorded_calls()
    kinds = collections.Counter(calls["call_name"])
    print(f"recorded calls on {POOL} over blocks {START} to {END}: {len(calls['call_name'])} "
          f"({', '.join(f'{n} {name}' for name, n in sorted(kinds.items()))})")
    print_first_and_last(simulator.run_to_dict())


if __name__ == "__main__":
    main()
