"""A document's block_number_end past the block of the latest time a
document may write (the last second of the year 262142, as `timestamp_end`
allows) is refused when the simulator is built, as a saved run to it is
refused by `Simulator.from_json`: every run the module builds saves a state
that restores. The block times come from cache files written by hand, on the
12-second chain from the genesis at 1438269973 s."""
import datetime
import json
import pathlib
import shutil

import pytest

from provider_support import readme_cache_file_name, run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

# The last second of the year 262142 (days from 1970: 10957 to 2000, 650
# cycles of 400 years to 262000, then 143 years with 35 leap days).
LATEST_SECONDS = (10957 + 650 * 146097 + 143 * 365 + 35) * 86400 - 1
LAST_DOCUMENT_BLOCK = (LATEST_SECONDS - 1438269973) // 12

CODE = """
import json, sys
import yaml
import dur_avivez as d
doc = yaml.safe_load(open(sys.argv[1]))
common = doc["common"]
del common["timestamp_start"], common["timestamp_end"]
common.update(block_number_start=1000, block_number_end=int(sys.argv[2]))
for agent in doc["agents"]:
    for event in agent["strategy"].get("timed_events", []) + agent["strategy"].get("continuous_events", []):
        del event["timestamp"]
        event["block_number"] = 1100
doc["spot"]["spot_list"][0]["custom"] = {"timestamps": [1438200000, 1438400000], "path": [2300, 2300]}
builder = d.SimulatorBuilder.from_json(json.dumps(doc))
builder.add_factory(d.implementations.uniswap_v3_pool_factory())
try:
    sim = builder.build()
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
    raise SystemExit
restored = d.Simulator.from_json(sim.to_json())
print(json.dumps(["restored", json.loads(restored.to_json())["inner"]["time"]["stop_block"]]))
"""


def block_times_file(cache, end):
    """The cache file of the block times from block 999 to `end`, holding
    the rows of blocks 999 to 1299."""
    first_line = ("blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(999)), "
                  "end = Some(BlockNumber(%d)), limit = None, offset = None)" % end)
    rows = [{"number": n, "timestamp": datetime.datetime.fromtimestamp(1438269973 + 12 * n, datetime.timezone.utc)
             .strftime("%Y-%m-%dT%H:%M:%SZ")} for n in range(999, 1300)]
    data = json.dumps(rows, indent=2)
    (cache / readme_cache_file_name()(first_line)).write_text(
        f"{first_line}\ncount=0, size={len(data.encode())}\n__DATA(JSON)__\n{data}", encoding="utf-8")


@pytest.mark.parametrize("end", [LAST_DOCUMENT_BLOCK, LAST_DOCUMENT_BLOCK + 1],
                         ids=["the last block a document may name", "the block after it"])
def test_a_document_ending_past_its_block_times_is_refused_at_the_build(tmp_path, end):
    """A run given by block numbers needs the time of every block it asks
    for: block times ending at block 1299 cannot carry a run to the last
    block a document may name, let alone past it, so no run is built whose
    saved state `Simulator.from_json` would refuse."""
    cache = tmp_path / "cache"
    shutil.copytree(DEMO / "cache", cache)
    block_times_file(cache, end)
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(DEMO / "demo.yaml"), str(end)) + CODE
    got = run(code, {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(cache),
                     "VEDIDUZO_CACHE_ACTION": "Read"})
    assert got[0] == "SimulatorBuilderError"
    assert got[1].endswith("': the block times lack block 1300 of the range asked for (blocks 999 to %d); delete the "
                           "file and make the call under the cache action Cache to have it asked of its source again"
                           % end)
