"""Builds and runs documents offline, one after another, and prints what
each gave as one JSON line: {"names": [...], "last": {...}} for a run, or
{"error": "<exception type>: <message>"}.

Run as a child process (the data library reads its variables at its first
call): `python reference_runner.py <documents.json>`, the file holding a
list of YAML texts, or of {"text": ..., "forms": true} for a document whose
JSON and CSV forms are wanted too: {"json_keys": [...], "csv": [rows]}. Token information comes from the demo's result cache
(WETH and USDC only), read with the cache action Read."""
import csv
import io
import json
import math
import os
import pathlib
import sys

DEMO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo"
os.environ.update(VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(DEMO / "cache"),
                  VEDIDUZO_CACHE_ACTION="Read")

import dur_avivez  # noqa: E402


def build(text):
    builder = dur_avivez.SimulatorBuilder.from_yaml(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()


def run(text, forms=False):
    try:
        result = build(text).run_to_dict()
        if forms:
            json_keys = list(json.loads(build(text).run_to_json()))
            rows = list(csv.reader(io.StringIO(build(text).run_to_csv())))
    except BaseException as e:  # noqa: B036 (every module error is reported, whatever its class)
        return {"error": f"{type(e).__name__}: {e}"}
    last = {}
    for name, series in result.items():
        values = series["values"]
        last[name] = None if not values or math.isnan(values[-1]) else values[-1]
    out = {"names": list(result), "last": last, "series": result}
    if forms:
        out.update(json_keys=json_keys, csv=rows)
    return out


def main():
    for item in json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")):
        got = run(item) if isinstance(item, str) else run(item["text"], item.get("forms", False))
        print(json.dumps(got), flush=True)


if __name__ == "__main__":
    main()
