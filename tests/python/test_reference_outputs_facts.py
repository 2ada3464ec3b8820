"""docs/outputs.md's facts held to the module: the demo's figures in the
CSV and the dictionary, and the block times its series are taken at."""
import decimal
import fractions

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


def test_a_balance_is_shown_as_the_double_nearest_it_in_every_form():
    got = demo_child("""
        import csv, io
        name = 'trader.all.wallet_holdings:{token="WETH"}'
        sim = build(DEMO_TEXT)
        steps = [str(step.observables[name]) for step in sim if name in step.observables]
        wallets = json.loads(sim.to_json())["inner"]["shared_state"]["address_book"]["wallets"]
        rows = list(csv.reader(io.StringIO(build(DEMO_TEXT).run_to_csv())))
        print(json.dumps({"wei": [w["holdings"]["WETH"]["value"] for w in wallets.values()
                                  if w["agent_name"] == "trader"], "step": steps[-1],
                          "dict": repr(build(DEMO_TEXT).run_to_dict()[name]["values"][-1]),
                          "json": json.loads(build(DEMO_TEXT).run_to_json())[name]["values"][-1],
                          "csv": rows[-1][rows[0].index(name)]}))
    """)
    # The trader's wallet as the run's end saves it.
    [wei] = map(int, got["wei"])
    assert wei == 15393406805012754419
    shown = repr(float(fractions.Fraction(wei, 10**18)))
    assert shown == "15.393406805012754" and decimal.Decimal(shown) != decimal.Decimal(wei) / 10**18
    assert got["step"] == got["dict"] == got["csv"] == shown and got["json"] == float(shown), got
    assert ("(the demo's trader ends holding 15,393,406,805,012,754,419 wei of WETH, and its last "
            "`wallet_holdings:{token=\"WETH\"}` point is `15.393406805012754`)") in flat("docs/outputs.md")


def test_an_empty_run_gives_the_empty_dictionary_the_empty_object_and_the_csv_header_alone():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["collect_all_observables"] = False
        kept_none = yaml.safe_dump(doc)
        ended = build(DEMO_TEXT)
        ended.run()
        print(json.dumps({road: [repr(sim().run_to_dict()), sim().run_to_json(), sim().run_to_csv()] for road, sim in [
            ("no observation kept", lambda: build(kept_none)), ("already at its end", lambda: ended)]}))
    """)
    for road, forms in got.items():
        assert forms == ["{}", "{}", "block_number,block_timestamp\n"], (road, forms)
    page = flat("docs/outputs.md")
    for said in ("A run that keeps no observation (with `collect_all_observables: false` and no condition that keeps "
                 "a metric, or one already at its end) gives the empty dictionary `{}`.",
                 "An empty run gives `{}`, the text of the empty object.",
                 "An empty run gives the header alone, `block_number,block_timestamp` and a line feed: no row, and no "
                 "metric column."):
        assert said in page, said
