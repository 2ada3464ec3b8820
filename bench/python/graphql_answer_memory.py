"""Peak memory of reading one GraphQL answer into a data set's rows, per byte
of the answer's body. A local HTTP server in this process serves each answer;
a child interpreter makes the data-set call (the default cache action, so
the rows are written to a fresh cache directory as a user's first call
writes them) and reports the growth of its peak resident size (VmHWM, which
starts anew with the child's program, unlike ru_maxrss, which keeps the size
of the process it was forked from) over its resident size just before the
call. The figure to read is "bytes per body byte"; the goal is at most
about 8 on the answers of columns (the first three), and the figure of the
last one times the default body limit is the most a single answer can make
a call take.

The answers:
- small numbers: the blocks query with a `number` column of one-digit
  numbers (two body bytes each, the costliest bytes of a column) and no
  timestamps, 10 MB and 40 MB;
- pool calls: the pool-call query with 1,000,000 calls (about 264 MB), each
  a swap with its arguments as decimal texts;
- a call's data of small numbers: one pool call whose data (a free JSON
  value, kept as a value tree in its row) holds 20,000,000 one-digit numbers
  (40 MB), the costliest bytes an answer can hold, by which the default
  body limit is sized;
and, as a reference, Python's own urllib and json.loads reading the
pool-call answer.

Optional argument: a scale for the answers' sizes (default 1.0)."""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

# The call runs after its set-up, between the two readings of the resident size.
CHILD = """
import time
%(setup)s

def status(field):
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

before = status("VmRSS")
t0 = time.monotonic()
r = %(call)s
seconds = time.monotonic() - t0
peak = status("VmHWM")
print(peak - before, seconds)
"""

PROVIDER = """
import dur_avivez
v = dur_avivez.vediduzo
p = v.ViriraveZiriVuziride(%r)
B = v.BlockNumberOrTimestamp
"""


def small_numbers(size):
    digits = ",".join(str(i % 10) for i in range(size // 2))
    return ('{"data":{"blocksFromInterval":{"number":[%s],"timestamp":[]}}}' % digits).encode()


def call_data_numbers(size):
    digits = ",".join(str(i % 10) for i in range(size // 2))
    return ('{"data":{"uniswapV3PoolCalls":{"timestamp":["2021-05-04T00:00:00Z"],"blockNumber":[12376729],'
            '"traceIndex":[0],"callName":["Swap"],"from":["0x%040x"],"data":[{"a":[%s]}]}}}' % (1, digits)).encode()


def pool_calls(n):
    columns = {"timestamp": [], "blockNumber": [], "traceIndex": [], "callName": [], "from": [], "data": []}
    for i in range(n):
        columns["timestamp"].append("2021-05-%02dT%02d:%02d:%02dZ" % (4 + i // 86400 % 20, i // 3600 % 24,
                                                                       i // 60 % 60, i % 60))
        columns["blockNumber"].append(12376729 + i // 3)
        columns["traceIndex"].append(i % 7)
        columns["callName"].append("Swap")
        columns["from"].append("0x%040x" % (0xE592427A0AECE92DE3EDEE1F18E0157C05861564 + i % 1000))
        columns["data"].append({
            "recipient": "0x%040x" % (0x68B3465833FB72A70ECDF485E0E4C7BD8665FC45 + i % 5000),
            "zeroForOne": i % 2 == 0,
            "amountSpecified": str(-1234567890123456789 - i * 7919),
            "sqrtPriceLimitX96": str(1000000000000000000000000 + i),
            "data": "0x",
        })
    return json.dumps({"data": {"uniswapV3PoolCalls": columns}}, separators=(",", ":")).encode()


class Answers(http.server.BaseHTTPRequestHandler):
    bodies = {}

    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length", 0)))
        body = self.bodies[self.path]
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def child(code, env):
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=1800)
    if done.returncode != 0:
        sys.exit(done.stderr)
    growth, seconds = done.stdout.split()
    return int(growth), float(seconds)


def report(name, body, growth, seconds):
    print(f"{name:28} body {len(body) / 1e6:8.1f} MB  peak growth {growth / 1e6:8.1f} MB  "
          f"{growth / len(body):6.2f} bytes per body byte  {seconds:6.2f} s", flush=True)


def main():
    scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answers)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    blocks = 'p.blocks_from_interval("Ethereum", B.block_number(1), B.block_number(2))'
    calls = 'p.uniswap_v3_pool_calls("0x" + "ab" * 20, B.block_number(1))'
    cases = [
        ("small numbers, 10 MB", "/numbers10", small_numbers(int(10_000_000 * scale)), blocks),
        ("small numbers, 40 MB", "/numbers40", small_numbers(int(40_000_000 * scale)), blocks),
        ("1,000,000 pool calls", "/calls", pool_calls(int(1_000_000 * scale)), calls),
        ("a call's data of numbers", "/data", call_data_numbers(int(40_000_000 * scale)), calls),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, path, body, call in cases:
            Answers.bodies[path] = body
            config = os.path.join(tmp, path.strip("/") + ".toml")
            with open(config, "w", encoding="utf-8") as f:
                f.write('[proxy]\nurl = "%s%s"\n' % (base, path))
            cache = os.path.join(tmp, "cache" + path.replace("/", "-"))
            os.mkdir(cache)
            env = dict(os.environ, VEDIDUZO_CACHE_DIR=cache)
            report(name, body, *child(CHILD % {"setup": PROVIDER % config, "call": call}, env))
        reference = 'json.loads(urllib.request.urlopen(urllib.request.Request(%r, data=b"{}")).read())' % (
            base + "/calls")
        report("urllib + json.loads", Answers.bodies["/calls"],
               *child(CHILD % {"setup": "import json, urllib.request", "call": reference}, dict(os.environ)))
    server.shutdown()


if __name__ == "__main__":
    main()
