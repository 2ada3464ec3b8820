"""The data provider's pool methods on MariaDB (fixtures uniswap_v3_pools and
uniswap_v3_token_pair_pools) and on the scripted GraphQL service, and the
engine's pool lookups sharing their cache files: each case runs in a fresh
interpreter, since the provider's configuration is fixed by its first use in
a process."""
import json
import os
import uuid
from decimal import Decimal

import pytest
from provider_support import mariadb_connection_file, run
from test_pool_calls_provider import control


@pytest.fixture()
def config(tmp_path, test_servers):
    return mariadb_connection_file(tmp_path, test_servers)


PROVIDER = """
import json
import os
import dur_avivez
p = dur_avivez.vediduzo.ViriraveZiriVuziride(%r)
def attempt(f):
    try:
        return f()
    except Exception as e:
        return [type(e).__name__, str(e)]
"""

NORMAL_POOL = "0xAB000000000000000000000000000000000000AB"


def test_pool_info_gives_the_pool_its_text_and_dict(config, tmp_path):
    out = run(PROVIDER % config + """
i = p.uniswap_v3_pool_info(contract=%r)
d = i.to_dict()
bare = p.uniswap_v3_pool_info("0x0200000000000000000000000000000000000002")
print(json.dumps([repr(i), str(i), repr(bare), bare.to_dict()["token1_symbol"], list(d.keys()), str(d["fee_tier"]), d["created_at_timestamp"].isoformat(),
                  d["token0_symbol"], d["token1_decimals"], d["tick_spacing"], type(d["fee_tier"]).__name__]))
""" % NORMAL_POOL, {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    # The database divides with four more places than the cast's nine.
    text = ("UniswapV3PoolInfo(token0='0x1111111111111111111111111111111111111111', "
            "token1='0x2222222222222222222222222222222222222222', token0_symbol='WETH', token1_symbol='USDC', "
            "token0_decimals=18, token1_decimals=6, created_at_timestamp=2021-05-04 20:11:07 UTC, "
            "fee_tier=0.3000000000000, tick_spacing=60)")
    assert out[0] == text and out[1] == text
    # Tokens missing from the token table: empty symbols, both quoted alike.
    assert ", token0_symbol='', token1_symbol='', token0_decimals=18, token1_decimals=18, " in out[2]
    assert out[3] == ""
    out = out[:2] + out[4:]
    assert out[2] == ["token0", "token1", "token0_symbol", "token1_symbol", "token0_decimals", "token1_decimals",
                      "created_at_timestamp", "fee_tier", "tick_spacing"]
    assert Decimal(out[3]) == Decimal("0.3") and Decimal(out[3]).as_tuple().exponent == -13
    assert out[4:] == ["2021-05-04T20:11:07+00:00", "WETH", 6, 60, "Decimal"]


def test_pool_info_failures_name_the_method_and_read_the_address_first(config, tmp_path):
    out = run(PROVIDER % config + """
print(json.dumps([
    attempt(lambda: p.uniswap_v3_pool_info("0X" + "ab" * 20)),
    attempt(lambda: p.uniswap_v3_pool_info("0x" + "a" * 39 + "g")),
    attempt(lambda: p.uniswap_v3_pool_info("0x" + "a" * 38)),
    attempt(lambda: p.uniswap_v3_pool_info("0x7f0000000000000000000000000000000000007f")),
    attempt(lambda: p.uniswap_v3_pool_info("0x0600000000000000000000000000000000000006")),
    attempt(lambda: p.uniswap_v3_pool_info(5)),
]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    prefix = "ViriraveZiriVuziride error: Error in uniswap_v3_pool_info"
    assert out[0] == ["ZadadezeZeziDedidudiDeduz", prefix + ": input string has an invalid prefix"]
    assert out[1] == ["ZadadezeZeziDedidudiDeduz", prefix + ": Invalid byte g at position 39"]
    assert out[2] == ["ZadadezeZeziDedidudiDeduz", prefix + ": input string has an invalid number of bytes"]
    assert out[3] == ["ZadadezeZeziDedidudiDeduz",
                      prefix + ": the data source knows no pool at 0x7f0000000000000000000000000000000000007f"]
    assert out[4] == ["ZadadezeZeziDedidudiDeduz",
                      prefix + ": error occurred while decoding column 4 (`IFNULL(t0.decimals, 18)`): integer 256 out "
                               "of range for u8 (row 1 of the answer to uniswap_v3_pool_info(contract = Asset { address: "
                               "0x0600000000000000000000000000000000000006 }))"]
    assert out[5][0] == "TypeError" and out[5][1].startswith("argument 'contract': ")
    # Bad addresses reach no call: only the absent pool left a file (the
    # failing one writes none).
    assert len([f for f in os.listdir(tmp_path) if f.startswith("uniswap_v3_pool_info-")]) == 1


def test_get_univ3_pool_info_picks_the_pair_s_pool_with_most_value_locked(config, tmp_path):
    out = run(PROVIDER % config + """
d = p.get_univ3_pool_info("WETH", "USDC", "0x" + "1" * 40, "0x" + "2" * 40)
print(json.dumps([list(d.items()),
                  attempt(lambda: p.get_univ3_pool_info("WETH", "USDC", "0x12", "0x" + "2" * 40)),
                  attempt(lambda: p.get_univ3_pool_info("WETH", "DAI", "0x" + "1" * 40, "0x" + "8" * 40))]))
""", {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    # Two pools of the pair; the swapped one (0xc2...) holds more; its fee
    # tier 0.05 (percent) is the fraction 0.0005.
    assert out[0] == [["spot", ["WETH", "USDC"]], ["pool_address", "0xc200000000000000000000000000000000000000"],
                      ["fee_tier", float("0.0500000000000") * 0.01], ["TVL", 5000.0],
                      ["protocol_name", "amm_uniswap_v3"], ["calibration_param", "max_tvl"]]
    assert out[1] == ["ZadadezeZeziDedidudiDeduz",
                      "ViriraveZiriVuziride error: Error in get_pool_info: Generic error: Invalid token0 address: 0x12"
                      " (from get_univ3_pool_info)"]
    assert out[2] == ["ZadadezeZeziDedidudiDeduz", "ViriraveZiriVuziride error: Error in get_pool_info: "
                                                   "Generic error: No pools found for the given token pair"
                                                   " (from get_univ3_pool_info)"]


def test_token_pair_pools_come_as_columns_moved_out_once(config, tmp_path):
    out = run(PROVIDER % config + """
cls = None
c = p.uniswap_v3_token_pair_pools("WETH", token1="USDC")
cls = type(c)
first = c.move_as_dict()
second = c.move_as_dict()
alone = p.uniswap_v3_token_pair_pools("SHORT").move_as_dict()
none = p.uniswap_v3_token_pair_pools("SHORT", None).move_as_dict()
print(json.dumps([cls.__name__, [[f.name, f.doc, f.type] for f in cls.describe()], first, second,
                  alone["token0_address"], alone == none,
                  len([f for f in os.listdir(%r) if f.startswith("uniswap_v3_token_pair_pools-")]),
                  attempt(lambda: p.uniswap_v3_token_pair_pools("LONG")),
                  p.uniswap_v3_token_pair_pools("NONE").move_as_dict()["pool_address"]]))
""" % str(tmp_path), {"VEDIDUZO_CACHE_DIR": str(tmp_path)})
    keys = ["pool_address", "created_at", "token0_address", "token0_symbol", "token0_decimals", "token1_address",
            "token1_symbol", "token1_decimals", "fee_tier", "evaluated_at", "total_value_locked_usd", "volume_usd",
            "fees_usd"]
    types = {"token0_decimals": "Sequence[int]", "token1_decimals": "Sequence[int]", "fee_tier": "Sequence[float]",
             "total_value_locked_usd": "Sequence[float]", "volume_usd": "Sequence[float]",
             "fees_usd": "Sequence[float]"}
    assert out[0] == "UniswapV3TokenPairPoolsRowDataColumns"
    assert out[1] == [[k, None, types.get(k, "Sequence[str]")] for k in keys]
    first = out[2]
    assert list(first) == keys
    assert first["pool_address"] == ["0xc1" + "0" * 38, "0xc2" + "0" * 38]
    assert first["created_at"] == ["2021-05-04 20:11:07.123456 UTC", "2021-05-05 00:00:00 UTC"]
    assert first["token0_decimals"] == [18, 6] and first["fee_tier"] == [0.3, 0.05]
    assert first["total_value_locked_usd"] == [1000.5, 5000.0] and first["fees_usd"] == [0.0, 0.0]
    assert all(t.endswith(" UTC") for t in first["evaluated_at"])
    assert out[3] == {k: [] for k in keys}
    assert out[4] == ["0x00" + "5" * 38]
    assert out[5] is True and out[6] == 2  # token1 left out and None: one call, one file
    assert out[7] == ["ZadadezeZeziDedidudiDeduz",
                      "ViriraveZiriVuziride error: Error in uniswap_v3_token_pair_pools: FaillibleIteratorError: "
                      "error occurred while decoding column 5 (`token1`): input string has an invalid number of bytes "
                      "(row 1 of the answer to uniswap_v3_token_pair_pools(token0 = LONG, token1 = None))"]
    assert out[8] == []


# A simulation whose spot price of WETH/USDC follows a process calibrated on
# the pair's pool: building it asks the engine's source for the pair's pools
# and for the chosen pool's information.
SPOT_SIMULATION = """
import json
import dur_avivez
DOCUMENT = '''
version: 1.0.0
common:
  timestamp_start: 1704067200
  timestamp_end: 1704070800
  numeraire: USDC
agents: []
spot:
  spot_list:
    - name: WETH/USDC
      gbm: {s0: 2000, mu: 0.05, vol: 0.6}
simulation_environment:
  seed: 1
'''
try:
    dur_avivez.SimulatorBuilder.from_yaml(DOCUMENT).build()
    print(json.dumps("built"))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""

READ_POOL_FILES = PROVIDER + """
print(json.dumps([repr(p.uniswap_v3_pool_info("0xC200000000000000000000000000000000000000")),
                  p.uniswap_v3_token_pair_pools("WETH", "USDC").move_as_dict()["pool_address"]]))
"""

CHOSEN_POOL = ("UniswapV3PoolInfo(token0='0x2222222222222222222222222222222222222222', "
               "token1='0x1111111111111111111111111111111111111111', token0_symbol='USDC', token1_symbol='WETH', "
               "token0_decimals=6, token1_decimals=18, created_at_timestamp=2021-05-05 00:00:00 UTC, "
               "fee_tier=0.0500000000000, tick_spacing=10)")


def pool_files(cache):
    return sorted(f.split("-")[0] for f in os.listdir(cache))


def test_the_engine_reads_python_s_pool_files_and_python_reads_the_engine_s(config, tmp_path):
    offline = tmp_path / "offline.toml"
    offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    both = ["uniswap_v3_pool_info", "uniswap_v3_token_pair_pools"]

    # The engine writes under Cache; Python, offline, reads under Read.
    by_engine = tmp_path / "by_engine"
    by_engine.mkdir()
    built = run(SPOT_SIMULATION, {"VEDIDUZO_CONFIG": config, "VEDIDUZO_CACHE_DIR": str(by_engine),
                                  "VEDIDUZO_CACHE_ACTION": "Cache"})
    assert built == "built"
    assert pool_files(by_engine) == both
    read = run(READ_POOL_FILES % str(offline), {"VEDIDUZO_CACHE_DIR": str(by_engine), "VEDIDUZO_CACHE_ACTION": "Read"})
    assert read == [CHOSEN_POOL, ["0xc1" + "0" * 38, "0xc2" + "0" * 38]]

    # Python writes under Cache; the engine, offline, builds from those files
    # alone (and cannot without them).
    by_python = tmp_path / "by_python"
    by_python.mkdir()
    offline_read = {"VEDIDUZO_CONFIG": str(offline), "VEDIDUZO_CACHE_DIR": str(by_python),
                    "VEDIDUZO_CACHE_ACTION": "Read"}
    before = run(SPOT_SIMULATION, offline_read)
    written = run(READ_POOL_FILES % config, {"VEDIDUZO_CACHE_DIR": str(by_python), "VEDIDUZO_CACHE_ACTION": "Cache"})
    after = run(SPOT_SIMULATION, offline_read)
    assert before[0] == "SimulatorBuilderError"
    assert "uniswap_v3_token_pair_pools(token0 = WETH, token1 = Some(USDC))" in before[1]
    assert written == read
    assert pool_files(by_python) == both
    assert after == "built"


def test_a_fee_tier_of_nine_places_from_the_service_reaches_python_with_nine_places(graphql_server, tmp_path):
    rid = uuid.uuid4().hex
    answer = {"data": {"uniswapV3PoolInfo": {
        "token0": "0x" + "1" * 40, "token1": "0x" + "2" * 40, "token0Symbol": "WETH", "token1Symbol": None,
        "token0Decimals": 18, "token1Decimals": 6, "createdAtTimestamp": "2021-05-04T20:11:07.250Z",
        "createdAtBlock": 12370624, "feeTier": "0.300000000", "tickSpacing": 60}}}
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(answer)}]})
    service = tmp_path / "service.toml"
    service.write_text('[proxy]\nurl = "https://127.0.0.1:%s/t/%s"\n' % (graphql_server["DVA_GRAPHQL_HTTPS_PORT"], rid))
    out = run(PROVIDER % str(service) + """
i = p.uniswap_v3_pool_info("0x" + "ab" * 20)
d = i.to_dict()
print(json.dumps([repr(i), str(d["fee_tier"]), type(d["fee_tier"]).__module__, d["token1_symbol"]]))
""", {"SSL_CERT_FILE": graphql_server["DVA_GRAPHQL_CA"], "VEDIDUZO_CACHE_DIR": str(tmp_path)})
    assert out[0] == ("UniswapV3PoolInfo(token0='0x1111111111111111111111111111111111111111', "
                      "token1='0x2222222222222222222222222222222222222222', token0_symbol='WETH', token1_symbol='', "
                      "token0_decimals=18, token1_decimals=6, created_at_timestamp=2021-05-04 20:11:07.250 UTC, "
                      "fee_tier=0.300000000, tick_spacing=60)")
    fee = Decimal(out[1])
    assert fee == Decimal("0.3") and fee.as_tuple() == Decimal("0.300000000").as_tuple()
    assert out[2] == "decimal" and out[3] == ""
