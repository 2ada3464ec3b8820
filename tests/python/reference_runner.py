"""Builds and runs documents offline, one after another, and prints what
each gave as one JSON line: {"names": [...], "last": {...}} for a run, or
{"error": "<exception type>: <message>"}.

Run as a child process (the data library reads its variables at its first
call): `python reference_runner.py <documents.json>`, the file holding a
list of YAML texts. Token information comes from the demo's result cache
(WETH and USDC only), read with the cache action Read."""
import json
import math
import os
import pathlib
import sys

DEMO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo"
os.environ.update(VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(DEMO / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")

import dur_avivez  # noqa: E402


def run(text):
    try:
        builder = dur_avivez.SimulatorBuilder.from_yaml(text)
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        result = builder.build().run_to_dict()
    except BaseException as e:  # noqa: B036 (every module error is reported, whatever its class)
        return {"error": f"{type(e).__name__}: {e}"}
    last = {}
    for name, series in result.items():
        values = series["values"]
        last[name] = None if not values or math.isnan(values[-1]) else values[-1]
    return {"names": list(result), "last": last}


def main():
    for text in json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")):
        print(json.dumps(run(text)), flush=True)


if __name__ == "__main__":
    main()
