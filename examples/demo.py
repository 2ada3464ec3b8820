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

import dur_avivez  # noqa: E402  (the data library reads the variables above)


def main():
    builder = dur_avivez.SimulatorBuilder.from_yaml((HERE / "demo.yaml").read_text(encoding="utf-8"))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    simulator = builder.build()
    print("dur_avivez", dur_avivez.version())
    print("protocols:", ", ".join(simulator.list_protocols()))
    outputs = simulator.run_to_dict()
    width = max(len(name) for name in outputs)
    points = len(next(iter(outputs.values()))["values"])
    print(f"{len(outputs)} metrics, {points} observations each; first and last values:")
    for name in sorted(outputs):
        values = outputs[name]["values"]
        print(f"  {name:<{width}}  {values[0]:>18.6f}  {values[-1]:>18.6f}")


if __name__ == "__main__":
    main()
