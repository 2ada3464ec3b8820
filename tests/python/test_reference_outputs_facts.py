"""docs/outputs.md's facts held to the module: the demo's figures in the
CSV and the dictionary, and the block times its series are taken at."""
from reference_facts_support import demo_child, flat

DEMO_START = 1704067200  # the demo's timestamp_start
SPOT = 'common.market_spot:{pair="WETH/USDC"}'


def test_the_demos_first_points_are_its_first_blocks_and_net_position_keeps_its_decimal_in_the_csv():
    got = demo_child("""
        import csv, io
        rows = list(csv.reader(io.StringIO(build(DEMO_TEXT).run_to_csv())))
        out = build(DEMO_TEXT).run_to_dict()
        net = "provider.all.net_position"
        print(json.dumps({"csv": rows[1][rows[0].index(net)], "dict": repr(out[net]["values"][0]),
                          "times": [s["block_timestamps"][0] for s in out.values()], "spot": out[%r]["values"][0]}))
    """ % SPOT)
    assert got["csv"] == "95999.7453703703740" and got["dict"] == "95999.74537037038"
    assert float(got["csv"]) == float(got["dict"])
    # The 12-second chain's blocks from 1438269973: the last at or before the
    # start, and the spot path's straight line (2300 to 2350 over 12 hours) there.
    first = DEMO_START - (DEMO_START - 1438269973) % 12
    assert first == DEMO_START - 11 and set(got["times"]) == {first}
    assert got["spot"] == 2300 + (first - DEMO_START) * 50 / 43200 == 2299.9872685185187
    page = flat("docs/outputs.md")
    assert "`95999.7453703703740` in the CSV where the dictionary holds `95999.74537037038`" in page
    assert ("the demo's first point is at 1704067189, the time of its first block, 11 s before its "
            "`timestamp_start`, and its first `common.market_spot` is 2299.9872685185187") in page
    readme = flat("README.md")
    assert ("the first observation is at the run's first block, the last block at or before `timestamp_start` (11 s "
            "before it), where the spot path gives `common.market_spot` 2299.9872685185187, not 2300") in readme
