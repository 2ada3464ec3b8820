"""Many runs at once: the demo's day run for several sizes of the trader's
hourly purchase, each run in a process of its own.

A run holds the interpreter lock from start to end, so threads run
simulations one after another; processes run them side by side. What crosses
to a worker is text (the document), and what comes back is plain Python
(floats): `run_one` needs nothing else, so it maps unchanged onto a
cluster's executor for runs that outgrow one machine: Dask's
`Client.submit(run_one, text)` gives a future read with `result()` as here,
and Ray's `ray.remote(run_one).remote(text)` one read with `ray.get`. A
simulator part-way through travels the same way, as the text of
`Simulator.to_json()`.

Like the demo it runs offline from the demo's result cache (each worker
reads the same variables, set before it starts)."""
import concurrent.futures
import os
import pathlib
import sys

import yaml

DEMO = pathlib.Path(__file__).resolve().parent / "demo"
os.environ.setdefault("VEDIDUZO_CONFIG", str(DEMO / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(DEMO / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

# The purchase sizes to try, in USDC an hour.
SIZES = [100, 500, 2000, 5000]


def document_for(size):
    """The demo's document with the trader buying `size` USDC of WETH an hour."""
    doc = yaml.safe_load((DEMO / "demo.yaml").read_text(encoding="utf-8"))
    trader = next(agent for agent in doc["agents"] if agent["name"] == "trader")
    trader["strategy"]["continuous_events"][0]["actions"][0]["args"]["amount1_in"] = size
    return yaml.safe_dump(doc)


def run_one(text):
    """Runs one document and returns what the sweep compares: the pool's
    last price and the liquidity provider's fees and holding, in USDC."""
    import dur_avivez  # in the worker: the module is imported where it runs

    builder = dur_avivez.SimulatorBuilder.from_yaml(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    outputs = builder.build().run_to_dict()
    last = {name: series["values"][-1] for name, series in outputs.items()}
    return {"price": last["weth_usdc.dex_spot"], "fees": last["provider.all.total_fees"],
            "holding": last["provider.all.total_holding"]}


def main(workers=None):
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        futures = {size: pool.submit(run_one, document_for(size)) for size in SIZES}
        results = {size: future.result() for size, future in futures.items()}
    print(f"{'USDC an hour':>12}  {'last price':>12}  {'provider fees':>14}  {'provider holding':>17}")
    for size, got in results.items():
        print(f"{size:>12}  {got['price']:>12.4f}  {got['fees']:>14.6f}  {got['holding']:>17.6f}")
    return results


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else None)
