"""Baseline for bench/cpp/vediduzo_cache.cpp: Python's msgpack.unpackb and
json.loads on data sections shaped like the benchmark's (10,000 exchange-rate
rows: timestamp text, block number, float), decode only, best of 20."""
import json
import time

import msgpack

rows = []
for i in range(10000):
    frac = ["", ".250", ".500", ".750"][i % 4]
    t = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(1600000000 + 12 * i)) + frac + "Z"
    rows.append([t, 17_000_000 + i, 1800.0 + i * 0.123456789])
packed = msgpack.packb(rows)
text = json.dumps([{"timestamp": t, "block_number": b, "exchange_rate": r} for t, b, r in rows], indent=2)


def best(f, data):
    times = []
    for _ in range(20):
        start = time.perf_counter()
        f(data)
        times.append(time.perf_counter() - start)
    return min(times) * 1000


print(f"msgpack.unpackb: {best(msgpack.unpackb, packed):.2f} ms ({len(packed)} bytes)")
print(f"json.loads:      {best(json.loads, text):.2f} ms ({len(text)} bytes)")
