"""The data provider's token and block methods on MariaDB (fixtures
wide_erc20_tokens, ethereum_blocks) and the scripted GraphQL service:
each case runs in a fresh interpreter, since the provider's configuration
is fixed by its first use in a process."""
import json
import os
import subprocess
import sys
import textwrap
import uuid

import pytest
from provider_support import CONFIG_NOT_FOUND, mariadb_connection_file, run
from test_pool_calls_provider import control


@pytest.fixture()
def config(tmp_path, test_servers):
    return mariadb_connection_file(tmp_path, test_servers)


PROVIDER = """
import json
import dur_avivez
ViriraveZiriVuziride = dur_avivez.vediduzo.ViriraveZiriVuziride
p = ViriraveZiriVuziride(%r)
def attempt(f):
    try:
        return f()
    except Exception as e:
        return [type(e).__name__, str(e)]
"""


def test_token_info_gives_the_token_its_text_and_dict(config, tmp_path):
    out = run(PROVIDER % config + """
t = p.token_info("Ethereum", token="0xA1000000000000000000000000000000000000A1")
d = t.to_dict()
print(json.dumps([repr(t), str(t), list(d.items()), d is not t.to_dict(), type(t).__name__]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    text = ("TokenInfo(address='0xa1000000000000000000000000000000000000a1', name='Token A', symbol='TKA', "
            "decimals=18, verified=True)")
    assert out == [text, text, [["address", "0xa1000000000000000000000000000000000000a1"], ["name", "Token A"],
                                ["symbol", "TKA"], ["decimals", 18], ["verified", True]], True, "TokenInfo"]


def test_token_info_failures_name_the_method(config, tmp_path):
    out = run(PROVIDER % config + """
print(json.dumps([
    attempt(lambda: p.token_info("ethereum", "TKA")),
    attempt(lambda: p.token_info("Ethereum", 5)),
    attempt(lambda: p.token_info("Ethereum", "NO SUCH TOKEN")),
    attempt(lambda: p.token_info("Ethereum", "TKD1")),
    attempt(lambda: p.all_token_info(" Ethereum")),
    attempt(lambda: type(p.token_info("Ethereum", "TKA"))()),
    attempt(lambda: p.all_token_info("Ethereum")),
]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out[0] == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in token_info: "
                                                   "Cannot convert string 'ethereum' into Blockchain id"]
    assert out[1][0] == "TypeError" and out[1][1].startswith("argument 'token': ")
    assert out[2] == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in token_info: the data source "
                                                   "knows no token NO SUCH TOKEN on Ethereum"]
    assert out[3] == ["ZadadezeZeziDedidudiDeduz",
                      "ViriraveZiriVuziride error: Error in token_info: Generic error: "
                      "error occurred while decoding column 3 (`decimals`): integer 264 out of range for u8 (row 1 of "
                      "the answer to token_info(blockchain = Ethereum, descriptor = TKD1))"]
    assert out[4] == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in all_token_info: "
                                                   "Cannot convert string ' Ethereum' into Blockchain id"]
    assert out[5] == ["TypeError", "No constructor defined for TokenInfo"]
    # One token among all that cannot be read (the table's first, a 21-byte
    # address) is named by its row and symbol.
    assert out[6] == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in all_token_info: Generic error: "
                      "error occurred while decoding column 0 (`address`): input string has an invalid number of bytes "
                      "(token row 1, symbol \"LONG\")"]
    # Refused arguments reach no call, and a failed one writes no file: the
    # absent token and TKA left one file each.
    assert len([f for f in os.listdir(tmp_path) if f.startswith("token_info-")]) == 2


def test_a_cache_file_answers_under_read_without_a_database(config, tmp_path):
    written = run(PROVIDER % config + """
print(json.dumps(repr(p.token_info("Ethereum", "TKA"))))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path), "VEDIDUZO_CACHE_FORMAT": "JSON"})
    offline = tmp_path / "offline.toml"
    offline.write_text("[connection]\n")
    read = run(PROVIDER % str(offline) + """
print(json.dumps([repr(p.token_info("Ethereum", "TKA")), attempt(lambda: p.all_token_info("Ethereum"))]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path), "VEDIDUZO_CACHE_ACTION": "Read"})
    assert read[0] == written
    assert read[1][0] == "ZadadezeZeziDedidudiDeduz"
    assert read[1][1].startswith("ViriraveZiriVuziride error: Error in all_token_info: Generic error: "
                                 "Error reading cache file '" + str(tmp_path / "all_token_info-27A5F8116E9CD878"))


def test_all_token_info_columns_move_out_once(config, tmp_path):
    data = json.dumps([
        {"address": "0x" + "AB" * 20, "name": None, "symbol": "X", "decimals": 255, "verified": True},
        {"address": "00" * 20, "name": "it's", "symbol": None, "decimals": 0, "verified": False},
    ])
    (tmp_path / "all_token_info-27A5F8116E9CD878").write_text(
        "all_token_info(blockchain = Ethereum)\ncount=0, size=%d\n__DATA(JSON)__\n%s" % (len(data), data))
    out = run(PROVIDER % config + """
c = p.all_token_info(blockchain="Ethereum")
print(json.dumps([list(c.move_as_dict().items()), c.move_as_dict(), attempt(lambda: type(c)()),
                  [(f.name, f.doc, f.type) for f in type(c).describe()] == [(f.name, f.doc, f.type) for f in c.describe()],
                  [(f.name, f.doc, f.type) for f in c.describe()]]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path), "VEDIDUZO_CACHE_ACTION": "Read"})
    assert out[0] == [["address", ["0x" + "ab" * 20, "0x" + "00" * 20]], ["name", ["", "it's"]], ["symbol", ["X", ""]],
                      ["decimals", [255, 0]], ["verified", [True, False]]]
    assert out[1] == {"address": [], "name": [], "symbol": [], "decimals": [], "verified": []}
    assert out[2] == ["TypeError", "No constructor defined for AllTokenColumns"]
    assert out[3] is True
    assert out[4] == [["address", None, "Sequence[str]"], ["name", None, "Sequence[str]"],
                      ["symbol", None, "Sequence[str]"], ["decimals", None, "Sequence[int]"],
                      ["verified", None, "Sequence[bool]"]]


def test_a_missing_configuration_is_reported_at_construction(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "VEDIDUZO_CONFIG"}
    code = textwrap.dedent("""
    import json
    import dur_avivez
    ViriraveZiriVuziride = dur_avivez.vediduzo.ViriraveZiriVuziride
    out = []
    for path in [None, %r]:
        try:
            ViriraveZiriVuziride(path) if path else ViriraveZiriVuziride()
            out.append("ok")
        except Exception as e:
            out.append([type(e).__name__, str(e)])
    print(json.dumps(out))
    """ % str(tmp_path / "c.toml"))
    (tmp_path / "c.toml").write_text('[proxy]\nurl = "https://a.example"\n')
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    message = "ViriraveZiriVuziride error: Error initializing ViriraveZiriVuziride: " + CONFIG_NOT_FOUND
    assert json.loads(done.stdout) == [["ZadadezeZeziDedidudiDeduz", message]] * 2


def test_blocks_from_interval_gives_numbers_and_whole_seconds(config, tmp_path):
    out = run(PROVIDER % config + """
from datetime import datetime, timezone, timedelta
B = dur_avivez.vediduzo.BlockNumberOrTimestamp
c = p.blocks_from_interval("Ethereum", B.block_number(150), end=B.block_number(151))
utc = timezone.utc
times = p.get_timestamps_from_interval(datetime(2023, 4, 13, 11, 10, tzinfo=utc),
                                       timestamp_end=datetime(2023, 4, 13, 11, 10, 24, tzinfo=utc))
print(json.dumps([
    c.move_as_dict(), c.move_as_dict(),
    [t.isoformat() for t in times],
    len(p.blocks_from_interval("Ethereum", B.timestamp(datetime(2023, 4, 13, 11, 10, 24, tzinfo=utc))).move_as_dict()["number"]),
    attempt(lambda: p.blocks_from_interval("Ethereum", 150)),
    attempt(lambda: p.blocks_from_interval("ethereum", B.block_number(1), None)),
    attempt(lambda: p.get_timestamps_from_interval(datetime(2023, 4, 13), datetime(2023, 4, 14, tzinfo=utc))),
    attempt(lambda: p.get_timestamps_from_interval(datetime(2023, 4, 13, tzinfo=utc),
                                                   datetime(2023, 4, 14, tzinfo=timezone(timedelta(hours=1))))),
    attempt(lambda: B.timestamp("2023-04-13")),
    attempt(lambda: B.block_number(-1)[0]),
    attempt(lambda: B()),
    B.__module__,
]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    from datetime import datetime, timezone
    whole = int(datetime(2023, 4, 13, 11, 10, 12, tzinfo=timezone.utc).timestamp())
    assert out[0] == {"number": [150, 151], "timestamp": [whole, whole + 12]}
    assert out[1] == {"number": [], "timestamp": []}
    assert out[2] == ["2023-04-13T11:10:00+00:00", "2023-04-13T11:10:12.500000+00:00", "2023-04-13T11:10:24+00:00"]
    # Blocks 151 to 200 and 300 to 305 but 302 and 303.
    assert out[3] == 50 + 4
    assert out[4] == ["TypeError", "argument 'begin': 'int' object cannot be converted to 'BlockNumberOrTimestamp'"]
    assert out[5] == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in blocks_from_interval: "
                                                   "Cannot convert string 'ethereum' into Blockchain id"]
    assert out[6] == ["TypeError", "argument 'timestamp_start': expected a datetime with non-None tzinfo"]
    assert out[7] == ["ValueError", "expected datetime.timezone.utc"]
    assert out[8][0] == "TypeError" and out[8][1].startswith("argument 't': ")
    assert out[9] == ["OverflowError", "can't convert negative int to unsigned"]
    assert out[10] == ["TypeError", "No constructor defined for BlockNumberOrTimestamp"]
    assert out[11] == "rivavezavi"


def test_columns_classes_describe_their_columns(config):
    out = run(PROVIDER % config + """
B = dur_avivez.vediduzo.BlockNumberOrTimestamp
blocks = p.blocks_from_interval("Ethereum", B.block_number(150), B.block_number(150))
fields = {"BlockInfoColumns": [(f.name, f.doc, f.type) for f in type(blocks).describe()]}
first, second = type(blocks).describe(), blocks.describe()
print(json.dumps([fields, first is not second, [f.name for f in first] == [f.name for f in second],
                  type(first[0]).__qualname__, type(first[0]).__module__, attempt(lambda: type(first[0])()),
                  attempt(lambda: setattr(first[0], "name", "x")),
                  type(blocks).describe.__doc__.splitlines()[9:13]]))
""", {})
    assert out[0] == {"BlockInfoColumns": [["number", None, "Sequence[int]"], ["timestamp", None, "Sequence[int]"]]}
    assert out[1:5] == [True, True, "FieldDesc", "dur_avivez"]
    assert out[5] == ["TypeError", "No constructor defined for FieldDesc"]
    assert out[6][0] == "AttributeError"
    assert out[7] == ["```python", ">>> import rivavezavi", ">>> fields = rivavezavi.BlockInfoColumns.describe()",
                      '>>> print("\\n".join(f"{f.name} ({f.type}): {f.doc}" for f in fields))']


def test_block_times_from_the_service_keep_whole_seconds_rounded_down(graphql_server, tmp_path):
    # The service's block time text, and the whole second the columns hold:
    # a fraction always falls to the earlier second, before 1970 too.
    cases = [
        ("2023-05-01T00:00:00.700Z", 1682899200),
        ("2023-05-01T00:00:00Z", 1682899200),
        ("2023-04-30T23:59:59.999999Z", 1682899199),
        ("1969-12-31T23:59:59.5Z", -1),
    ]
    rid = uuid.uuid4().hex
    lists = {"number": list(range(1, len(cases) + 1)), "timestamp": [text for text, _ in cases]}
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]],
         "body": json.dumps({"data": {"blocksFromInterval": lists}})}]})
    config = tmp_path / "connection.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    out = run(PROVIDER % str(config) + """
B = dur_avivez.vediduzo.BlockNumberOrTimestamp
print(json.dumps(p.blocks_from_interval("Ethereum", B.block_number(1), B.block_number(4)).move_as_dict()))
""", {"SSL_CERT_FILE": graphql_server["DVA_GRAPHQL_CA"], "VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out == {"number": [1, 2, 3, 4], "timestamp": [whole for _, whole in cases]}


# An hour of a TKA/TKD0 pool: neither token is in the engine's built-in
# table, so the pool and the wallet learn their decimals from the data
# library's token files alone.
POOL_DOCUMENT = """
version: 1.0.0
common:
  timestamp_start: 1704067200
  timestamp_end: 1704070800
  numeraire: TKD0
agents:
  - name: trader
    wallet:
      TKA: 10
      TKD0: 20000
    strategy:
      continuous_events:
        - timestamp: 1704067200
          name: buy
          frequency: 300
          actions:
            - action_name: swap
              protocol_id: tka_tkd0
              name: swap
              args:
                amount1_in: 5
spot:
  spot_list:
    - name: TKA/TKD0
      custom:
        timestamps: [1704067200, 1704070800]
        path: [2000, 2010]
simulation_environment:
  seed: 1
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - pool_name: tka_tkd0
              symbol_token0: TKA
              symbol_token1: TKD0
              fee_tier: 0.003
              initial_balance: {amount: 100, unit: token0}
"""

SIMULATION = """
import json
import dur_avivez
try:
    builder = dur_avivez.SimulatorBuilder.from_yaml(%r)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    sim = builder.build()
    print(json.dumps([sim.list_protocols(), sorted(n for n in sim.run_to_dict() if "TKA" in n)]))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
""" % POOL_DOCUMENT


def test_a_simulation_under_read_uses_the_token_files_python_wrote(config, tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir()
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    read = {"VEDIDUZO_CONFIG": str(offline), "VEDIDUZO_CACHE_DIR": str(cache), "VEDIDUZO_CACHE_ACTION": "Read"}
    before = run(SIMULATION, read)
    written = run(PROVIDER % config + """
print(json.dumps([repr(p.token_info("Ethereum", s)) for s in ("TKA", "TKD0")]))
""", {"VEDIDUZO_CACHE_DIR": str(cache), "VEDIDUZO_CACHE_ACTION": "Cache"})
    after = run(SIMULATION, read)
    assert before[0] == "SimulatorBuildError" and "token_info(blockchain = Ethereum, descriptor = TKA)" in before[1]
    assert [w.split("symbol=")[1].split(",")[0] for w in written] == ["'TKA'", "'TKD0'"]
    assert sorted(f.split("-")[0] for f in os.listdir(cache)) == ["token_info", "token_info"]
    assert after[0] == ["tka_tkd0"], after
    assert 'trader.all.wallet_holdings:{token="TKA"}' in after[1], after
