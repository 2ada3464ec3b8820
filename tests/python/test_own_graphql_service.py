"""A GraphQL service of one's own, as the README's "A service of your own"
says: each call of its table posts a query whose field, arguments and
variables are the table's, and asks for the fields the table lists."""
import json
import pathlib
import re
import subprocess
import sys

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")

# Each call of the table made once, against a listener that records the
# bodies and answers with an error.
RECORDING = """
import datetime, http.server, json, os, threading
bodies = []
class Listener(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        bodies.append(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
        answer = json.dumps({"errors": [{"message": "recorded"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Listener)
threading.Thread(target=server.serve_forever, daemon=True).start()
config = os.path.join(os.environ["HERE"], "connection.toml")
with open(config, "w") as f:
    f.write('[proxy]\\nurl = "http://127.0.0.1:%d/graphql"\\n' % server.server_port)
import dur_avivez
v = dur_avivez.vediduzo
B = v.BlockNumberOrTimestamp
p = v.ViriraveZiriVuziride(config)
pool = "0x00000000000000000000000000000000000000a1"
new_year = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
calls = {
    "blocks_from_interval": lambda: p.blocks_from_interval("Ethereum", B.block_number(22150000), B.timestamp(new_year)),
    "token_info": lambda: p.token_info("Ethereum", "USDC"),
    "uniswap_v3_pool_info": lambda: p.uniswap_v3_pool_info(pool),
    "uniswap_v3_pool_slot0_data": lambda: p.uniswap_v3_pool_slot0_data(pool, B.block_number(22150000)),
    "uniswap_v3_pool_liquidity_positions": lambda: p.uniswap_v3_pool_liquidity_positions(pool, new_year),
    "uniswap_v3_pool_calls": lambda: p.uniswap_v3_pool_calls(pool, B.block_number(22150000)),
    "uniswap_v3_pool_exchange_rate": lambda: p.uniswap_v3_pool_exchange_rate(pool, B.block_number(22150000)),
}
sent = {}
for name, call in calls.items():
    before = len(bodies)
    try:
        call()
    except Exception as e:
        assert "recorded" in str(e), e
    sent[name] = bodies[before:]
print(json.dumps(sent))
"""


def table():
    section = README.split("### A service of your own", 1)[1].split("\n#", 1)[0]
    rows = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("| `") and len(cells) == 3:
            field, arguments = re.fullmatch(r"`(\w+)\((.*)\)`", cells[1]).groups()
            rows[cells[0].strip("`")] = (field, dict(a.split(": ") for a in arguments.split(", ")),
                                         re.findall(r"`(\w+)`", cells[2]))
    return rows


def test_each_call_of_the_readmes_table_sends_the_query_the_table_gives(tmp_path):
    env = offline_env()
    env["HERE"] = str(tmp_path)
    done = subprocess.run([sys.executable, "-c", RECORDING], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    sent = json.loads(done.stdout)
    rows = table()
    assert sorted(rows) == sorted(sent)
    for name, (field, arguments, answered) in rows.items():
        assert len(sent[name]) == 1, name
        body = sent[name][0]
        assert sorted(body) == ["query", "variables"]
        query = " ".join(body["query"].split())
        call = re.search(field + r"\((.*?)\) \{(.*?)\}", query)
        assert call, (name, query)
        assert dict(a.split(": ") for a in call.group(1).split(", ")) == arguments, name
        assert sorted("$" + v for v in body["variables"]) == sorted(arguments.values()), name
        assert call.group(2).split() == [a for a in answered if a not in ("null",)], name
        if "_blockchain" in body["variables"]:
            assert body["variables"]["_blockchain"] == "Ethereum"
    # The forms the README gives for the variables.
    assert sent["blocks_from_interval"][0]["variables"] == {
        "_blockchain": "Ethereum", "begin": "22150000", "end": "2024-01-01 00:00:00 UTC", "limit": None,
        "offset": None}
    assert sent["uniswap_v3_pool_calls"][0]["variables"]["end"] is None
