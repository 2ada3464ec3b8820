"""Runs the simulation of examples/demo/demo.yaml and prints its metrics.

It runs offline: the data library reads the pool's token information from
the result cache in examples/demo/cache (cache action Read), and its
connection file names a service that is never asked."""
import os
import pathlib

HERE = pathlib.Path(__file__).resolve().parent / "demo"
os.environ.setdefault("VEDIDUZO_CONFIG", str(HERE / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(HERE / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

import dur_avivez  # noqa: E402  (the data library reads the variables above at its first call)
from metrics_table import print_first_and_last  # noqa: E402


def main():
    builder = dur_avivez.SimulatorBuilder.from_yaml((HERE / "demo.yaml").read_text(encoding="utf-8"))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    simulator = builder.build()
    print("dur_avivez", dur_avivez.version())
    print("protocols:", ", ".join(simulator.list_protocols()))
    print_first_and_last(simulator.run_to_dict())


if __name__ == "__main__":
    main()
