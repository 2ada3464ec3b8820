"""docs/document.md's facts held to the module: how an unquoted number is
read, which blocks an event of frequency 0 acts at, which names and values
a document may write, and what the outputs hold without every observable."""
from reference_facts_support import demo_child, flat


def test_an_unquoted_number_is_text_to_the_documents_rules_and_a_number_to_a_sections_schema():
    schema_says = '"/initial_state/custom_state/pools/0/symbol_token1": 5: The value must be string'
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
            "pools"][0]["symbol_token1"] = 5
        print(json.dumps([
            refusal(lambda: build(DEMO_TEXT.replace("symbol_token1: USDC", "symbol_token1: 5"))),
            refusal(lambda: from_json(json.dumps(doc))),
            refusal(lambda: build(DEMO_TEXT.replace("symbol_token1: USDC", 'symbol_token1: "5"'))),
            refusal(lambda: build(DEMO_TEXT.replace("numeraire: USDC", "numeraire: 5"))),
        ]))
    """)
    as_yaml, as_json, quoted, numeraire = got
    assert as_yaml.startswith("SimulatorBuildError") and schema_says in as_yaml, as_yaml
    assert schema_says in as_json, as_json
    # Quoted, the schema takes it; the symbol is then looked up, and unknown.
    assert "The value must be string" not in quoted and "descriptor = 5" in quoted, quoted
    # The numeraire is read by the document's own rules: the symbol 5.
    assert "no pair prices 5, the numeraire" in numeraire, numeraire
    page = flat("docs/document.md")
    assert f"`{schema_says}`" in page and "`numeraire: 5` is the symbol `5`" in page


def test_an_event_of_frequency_0_acts_at_the_blocks_the_observations_make_processed():
    got = demo_child("""
        counts = []
        for step in (600, 1):
            text = (DEMO_TEXT.replace("frequency: 300", "frequency: 0").replace("amount1_in: 500", "amount1_in: 1")
                    .replace("block_step_metrics: 600", f"block_step_metrics: {step}"))
            usdc = build(text).run_to_dict()['trader.all.wallet_holdings:{token="USDC"}']["values"]
            counts.append(20000 - usdc[-1])  # one USDC a swap
        print(json.dumps(counts))
    """)
    # Every 600 blocks of a day's 7,200 and the provider's mint an hour in;
    # every block.
    assert got == [13 + 1, 7201]
    page = flat("docs/document.md")
    assert "swaps 14 times in its day at `block_step_metrics: 600` and 7,201 times at `block_step_metrics: 1`" in page


def test_unknown_symbols_repeated_names_padded_exponents_tiny_prices_and_uneven_weights_are_refused():
    got = demo_child("""
        import copy
        base = yaml.safe_load(DEMO_TEXT)

        def tried(change):
            doc = copy.deepcopy(base)
            change(doc)
            return refusal(lambda: build(yaml.safe_dump(doc)))

        def pools(doc):
            return doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]

        def condition(text):
            return lambda doc: doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0].update(condition=text)

        def weights(values):
            entry = {"tick_spacing": 10, "frequency": {"poisson": {"nb_of_users_to_simulate": 1}},
                     "values": {"x": {"discrete": {"weights": values}}}}
            return lambda doc: pools(doc).update(random_generation_params={"pools": [{"pool_name": "weth_usdc",
                                                                                      "a": entry}]})

        print(json.dumps({
            "symbol": tried(lambda doc: doc["agents"][0]["wallet"].update(FOO=1)),
            "agents": tried(lambda doc: doc["agents"].append(copy.deepcopy(doc["agents"][1]))),
            "pools": tried(lambda doc: pools(doc)["initial_state"]["custom_state"]["pools"].append(
                copy.deepcopy(pools(doc)["initial_state"]["custom_state"]["pools"][0]))),
            "1e-6": tried(condition("1e-6 > 0")),
            "1e-06": tried(condition("1e-06 > 0")),
            "1e06": tried(condition("1e06 > 0")),
            "price": tried(lambda doc: doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]["args"].update(
                price_lower="1e-29")),
            "negative weights": tried(weights([-0.5, 1.5])),
            "weights": tried(weights([0.5, 0.6])),
        }))
    """)
    # The token's failed look-up follows the refusal, naming the call.
    assert got["symbol"].startswith("SimulatorBuildError: Error when building simulator: Unknown token symbol FOO")
    assert got["agents"].endswith("Agent already exists trader")
    assert got["pools"].endswith("Protocol weth_usdc already exists")
    assert got["1e-6"] is None and got["negative weights"] is None
    for written in ("1e-06", "1e06"):
        assert got[written].startswith("SimulatorBuilderError") and 'expected one of "*", "**",' in got[written]
    assert repr(0.000001) == "1e-06"
    assert got["price"].startswith("SimulatorBuildError") and "price_lower" in got["price"]
    assert got["weights"].rstrip().endswith("sum of array must equal to 1, is equal to 1.1")
    document, conditions = flat("docs/document.md"), flat("docs/conditions.md")
    for text in ('"Unknown token symbol FOO"', '"Agent already exists trader"', '"Protocol weth_usdc already exists"',
                 '`[-0.5, 1.5]` is accepted, `[0.5, 0.6]` refused with "sum of array must equal to 1, is equal to 1.1"'):
        assert text in document
    assert "`1e-6` is read, but `1e-06` (what Python's `repr` gives for 0.000001) and `1e06` fail" in conditions
    assert "a price below 10⁻²⁸ cannot be written" in flat("docs/actions.md")


def test_without_every_observable_the_outputs_hold_what_an_every_block_events_conditions_read():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["collect_all_observables"] = False
        outputs = [sorted(build(yaml.safe_dump(doc)).run_to_dict())]
        event = doc["agents"][1]["strategy"]["continuous_events"][0]
        event["actions"][0]["condition"] = "trader.weth_usdc.fees_collected < 1 AND weth_usdc.dex_spot > 0"
        event["actions"][0]["args"]["amount1_in"] = 1
        for frequency in (0, 300):
            event["frequency"] = frequency
            out = build(yaml.safe_dump(doc)).run_to_dict()
            outputs.append({name: series["block_timestamps"] for name, series in out.items()})
        print(json.dumps(outputs))
    """)
    plain, every_block, hourly = got
    assert plain == [] and hourly == {}
    fees = "trader.weth_usdc.fees_collected"
    assert sorted(every_block) == sorted([fees, fees + ':{token="WETH"}', fees + ':{token="USDC"}', "weth_usdc.dex_spot"])
    # The observation blocks of the day, every 600 blocks: not the mint's block an hour in.
    for times in every_block.values():
        assert len(times) == 13 and {b - a for a, b in zip(times, times[1:])} == {7200}
    assert "but for the metrics that the conditions of a continuous event of `frequency: 0` read" in \
        flat("docs/document.md")


def test_every_refusal_the_page_quotes_ends_with_the_key_path_of_its_value():
    got = demo_child("""
        import copy
        base = yaml.safe_load(DEMO_TEXT)

        def tried(change):
            doc = copy.deepcopy(base)
            change(doc)
            return refusal(lambda: build(yaml.safe_dump(doc)))

        print(json.dumps([
            tried(lambda doc: doc.update(version="1.0.1")),
            tried(lambda doc: doc["agents"][0]["wallet"].update(USDC=-1)),
            tried(lambda doc: doc["common"].update(block_step_metrics=0)),
            tried(lambda doc: doc["agents"][0]["wallet"].update(DAI=5)),
        ]))
    """)
    version, wallet, step, token = got
    assert version == "YamlError: Error yaml: unknown variant `1.0.1`, expected `1.0.0` (in version)", version
    assert wallet == "SimulatorBuilderError: Error when creating builder: lower than 0 (in agents[0].wallet.USDC)"
    assert step == ("SimulatorBuilderError: Error when creating builder: 0 observes nothing: leave "
                    "block_step_metrics out for its default, or give 1 or more (in common.block_step_metrics)")
    assert token == ("SimulatorBuildError: Error when building simulator: Symbol DAI is not allowed here; a wallet "
                     "may hold USDC, WETH (in agents[0].wallet.DAI)"), token
    page = flat("docs/document.md")
    assert '`version: 1.0.1` gives "unknown variant `1.0.1`, expected `1.0.0` (in version)"' in page
    assert '`USDC: -1` in the first agent: "lower than 0 (in agents[0].wallet.USDC)"' in page
    assert "`0 observes nothing: ... (in common.block_step_metrics)`" in page
    assert "gives `Symbol DAI is not allowed here; a wallet may hold USDC, WETH (in agents[0].wallet.DAI)`." in page
