"""Many runs at once: a Monte Carlo study of the demo's liquidity provider,
each run in a process of its own, over a price path drawn for that run.

A document's `seed` changes nothing: every run of one document gives the
same price paths. So the paths are drawn here, in Python, one per run from
a seeded generator (a geometric Brownian motion sampled every hour), and
each is written into its run's document as a `custom` spot path. A trader
keeps the pool near that path: every 25 blocks it buys WETH while the pool's
price is below the market spot and sells while it is above.

A run holds the interpreter lock while the engine works, so simulations in
threads take turns, as long together as one after another; processes run them
side by side. What crosses
to a worker is text (the document, as JSON), and what comes back is plain
Python (floats): `run_one` needs nothing else, so it maps unchanged onto a
cluster's executor for runs that outgrow one machine: Dask's
`Client.submit(run_one, text)` gives a future read with `result()` as here,
and Ray's `ray.remote(run_one).remote(text)` one read with `ray.get`. A
simulator part-way through travels the same way, as the text of
`Simulator.to_json()`.

It needs the module alone (`make demo` builds it) and Python's standard
library. Like the demo it runs offline from the demo's result cache (each
worker reads the same variables, set before it starts)."""
import concurrent.futures
import json
import math
import os
import pathlib
import random
import statistics
import sys

DEMO = pathlib.Path(__file__).resolve().parent / "demo"
os.environ.setdefault("VEDIDUZO_CONFIG", str(DEMO / "connection.toml"))
os.environ.setdefault("VEDIDUZO_CACHE_DIR", str(DEMO / "cache"))
os.environ.setdefault("VEDIDUZO_CACHE_ACTION", "Read")

START = 1704067200  # 2024-01-01T00:00:00Z
END = START + 86400  # a day later
STEP = 3600  # a point of the path every hour
S0 = 2300.0  # USDC a WETH at the start
VOLATILITY = 0.8  # a year's volatility of the path
SEEDS = range(8)  # one run, and one path, per seed
SPOT = 'common.market_spot:{pair="WETH/USDC"}'
# The trader's rule: buy WETH while the pool is cheaper than the market, sell
# while it is dearer.
BELOW = f"weth_usdc.dex_spot < {SPOT}"
ABOVE = f"weth_usdc.dex_spot > {SPOT}"


def price_path(seed):
    """The hourly points of a path: timestamps and USDC a WETH."""
    draw = random.Random(seed)
    years = STEP / (365 * 86400)
    timestamps, prices = [START], [S0]
    while timestamps[-1] < END:
        shock = draw.gauss(0.0, 1.0)
        prices.append(prices[-1] * math.exp(-VOLATILITY ** 2 / 2 * years + VOLATILITY * math.sqrt(years) * shock))
        timestamps.append(timestamps[-1] + STEP)
    return timestamps, prices


def document_for(seed):
    """The demo's day with the path of `seed` and a trader that follows it."""
    timestamps, prices = price_path(seed)

    def trade(name, condition, args):
        return {"action_name": name, "protocol_id": "weth_usdc", "condition": condition, "name": "swap",
                "args": args}

    return json.dumps({
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": END, "numeraire": "USDC",
                   "block_step_metrics": 600},
        "agents": [
            {"name": "provider", "wallet": {"WETH": 20, "USDC": 50000},
             "strategy": {"timed_events": [{"timestamp": START, "name": "open", "actions": [
                 {"action_name": "mint", "protocol_id": "weth_usdc", "name": "mint",
                  "args": {"price_lower": 1800, "price_upper": 2900, "amount0": 10}}]}]}},
            {"name": "trader", "wallet": {"WETH": 100, "USDC": 250000},
             "strategy": {"continuous_events": [{"timestamp": START + 60, "name": "follow", "frequency": 25,
                                                 "actions": [trade("buy", BELOW, {"amount1_in": 1000}),
                                                             trade("sell", ABOVE, {"amount0_in": 0.4})]}]}},
        ],
        "spot": {"spot_list": [{"name": "WETH/USDC", "custom": {"timestamps": timestamps, "path": prices}}]},
        "simulation_environment": {"protocols_to_simulate": {"uniswap_v3": {"initial_state": {"custom_state": {
            "pools": [{"pool_name": "weth_usdc", "symbol_token0": "WETH", "symbol_token1": "USDC",
                       "fee_tier": 0.003, "initial_balance": {"amount": 1000, "unit": "token0"}}]}}}}},
    })


def run_one(text):
    """Runs one document and returns what the study compares: the market's
    and the pool's last price, and the liquidity provider's fees and holding,
    in USDC."""
    import dur_avivez  # in the worker: the module is imported where it runs

    builder = dur_avivez.SimulatorBuilder.from_json(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    outputs = builder.build().run_to_dict()
    last = {name: series["values"][-1] for name, series in outputs.items()}
    return {"market": last[SPOT], "pool": last["weth_usdc.dex_spot"], "fees": last["provider.all.total_fees"],
            "holding": last["provider.all.total_holding"]}


def cores_at_hand():
    """The cores this process may run on: its CPU affinity where the system
    keeps one (as `taskset` or a container's CPU set narrows it), else every
    core of the machine."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def main(workers=None):
    """Runs every seed's document in `workers` processes (by default one per
    core at hand) and prints a row per seed and the holdings' summary."""
    with concurrent.futures.ProcessPoolExecutor(max_workers=cores_at_hand() if workers is None else workers) as pool:
        futures = {seed: pool.submit(run_one, document_for(seed)) for seed in SEEDS}
        results = {seed: future.result() for seed, future in futures.items()}
    print(f"{'seed':>4}  {'market price':>12}  {'pool price':>12}  {'provider fees':>14}  {'provider holding':>17}")
    for seed, got in results.items():
        print(f"{seed:>4}  {got['market']:>12.4f}  {got['pool']:>12.4f}  {got['fees']:>14.6f}  {got['holding']:>17.6f}")
    holdings = [got["holding"] for got in results.values()]
    print(f"holding: mean {statistics.mean(holdings):.6f}, standard deviation {statistics.stdev(holdings):.6f}")
    return results


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else None)
