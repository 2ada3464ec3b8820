"""docs/document.md's facts held to the module: how an unquoted number is
read, which blocks an event of frequency 0 acts at, which names and values
a document may write, what the outputs hold without every observable, what
an offline run needs in its cache, and how a custom pool's liquidity is
computed."""
import decimal
import json
import math
import os
import re
import subprocess
import sys
import textwrap

import pytest

from provider_support import mariadb_connection_file, offline_env
from reference_facts_support import ROOT, child, demo_child, flat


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
            refusal(lambda: build(DEMO_TEXT.replace("pool_name: weth_usdc", "pool_name: 0x12"))),
            refusal(lambda: build(DEMO_TEXT.replace("pool_name: weth_usdc", "pool_name: '0x12'"))),
        ]))
    """)
    as_yaml, as_json, quoted, numeraire, bare_address, quoted_address = got
    assert as_yaml.startswith("SimulatorBuildError") and schema_says in as_yaml, as_yaml
    assert schema_says in as_json, as_json
    # Quoted, the schema takes it; the symbol is then looked up, and unknown.
    assert "The value must be string" not in quoted and "descriptor = 5" in quoted, quoted
    # The numeraire is read by the document's own rules: the symbol 5.
    assert "no pair prices 5, the numeraire" in numeraire, numeraire
    # YAML reads a bare 0x12 as a hexadecimal integer.
    import yaml
    assert yaml.safe_load("pool_name: 0x12") == {"pool_name": 18}
    bare_says = '"/initial_state/custom_state/pools/0/pool_name": 18: The value must be string'
    assert bare_address.startswith("SimulatorBuildError") and bare_says in bare_address, bare_address
    assert quoted_address == ("SimulatorBuildError: Error when building simulator: Invalid JSON after validation: The "
                              "address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) (in "
                              "initial_state.custom_state.pools[0].pool_name)"), quoted_address
    page = flat("docs/document.md")
    assert f"`{schema_says}`" in page and "`numeraire: 5` is the symbol `5`" in page
    assert ("a pool's `pool_name: '0x12'` \"The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) "
            "(in initial_state.custom_state.pools[0].pool_name)\". Quote such a name in YAML: a bare `pool_name: 0x12` "
            f"is the integer 18, refused as no text (`closest: {bare_says}`).") in page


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
    assert got["weights"].endswith("sum of array must equal to 1, is equal to 1.1 (in "
                                   "random_generation_params.pools[0].a.values.x.discrete.weights)")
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


# The demo run offline from a copy of its cache, with files added from
# examples/config/cache or written by hand, and one change to its document:
# "built" or the refusal.
OFFLINE = """
    import json, os, shutil, sys, yaml
    from provider_support import readme_cache_file_name
    change, adds, cache, examples = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3], sys.argv[4]
    shutil.copytree(os.path.join(examples, "demo", "cache"), cache)
    config_cache = os.path.join(examples, "config", "cache")
    for name in os.listdir(config_cache):
        first = open(os.path.join(config_cache, name), encoding="utf-8").readline()
        if any(first.startswith(add) for add in adds):
            shutil.copy(os.path.join(config_cache, name), cache)
    if "token_info" in adds:
        first = "token_info(blockchain = Ethereum, descriptor = DAI)"
        data = json.dumps({"address": "0x6b175474e89094c44da98b954eedeac495271d0f", "name": "Dai Stablecoin",
                           "symbol": "DAI", "decimals": 18, "verified": True})
        with open(os.path.join(cache, readme_cache_file_name()(first)), "w", encoding="utf-8") as f:
            f.write(first + "\\ncount=0, size=%d\\n__DATA(JSON)__\\n" % len(data.encode()) + data)
    os.environ.update(VEDIDUZO_CACHE_DIR=cache, VEDIDUZO_CACHE_ACTION="Read",
                      VEDIDUZO_CONFIG=os.path.join(examples, "demo", "connection.toml"))
    import dur_avivez
    doc = yaml.safe_load(open(os.path.join(examples, "demo", "demo.yaml")).read())
    spots = doc["spot"]["spot_list"]
    if change == "gbm":
        spots[0] = {"name": "WETH/USDC", "gbm": {"s0": 0.0005, "mu": 0, "vol": 0.5}}
    elif change == "historical":
        spots[0] = {"name": "WETH/USDC"}
    else:
        spots.append({"name": "DAI/USDC", "custom": {"timestamps": [1704067200, 1704153600], "path": [1, 1]}})
    if change == "dai pool":
        doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
            "pools"].append({"pool_name": "dai_usdc", "symbol_token0": "DAI", "symbol_token1": "USDC",
                             "fee_tier": 0.0005, "initial_balance": {"amount": 1000, "unit": "token0"}})
    if change == "dai wallet":
        doc["agents"][0]["wallet"]["DAI"] = 5
    if change == "foo wallet":
        doc["agents"][0]["wallet"]["FOO"] = 5
    builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    try:
        builder.build()
        print(json.dumps("built"))
    except Exception as e:
        print(json.dumps(type(e).__name__ + ": " + str(e)))
"""


@pytest.mark.parametrize("change, adds, expected", [
    ("gbm", [], "SimulatorBuilderError: Error when creating builder: Generic error: Error reading cache file '{cache}/"
                "uniswap_v3_token_pair_pools-"),
    ("gbm", ["uniswap_v3_token_pair_pools"], "SimulatorBuilderError: Error when creating builder: Generic error: "
                                             "Error reading cache file '{cache}/uniswap_v3_pool_info-"),
    ("gbm", ["uniswap_v3_token_pair_pools", "uniswap_v3_pool_info"], "built"),
    ("historical", [], "SimulatorBuilderError: Error when creating builder: Generic error: Error reading cache file "
                       "'{cache}/uniswap_v3_token_pair_pools-"),
    ("dai pool", [], "SimulatorBuildError: Error when building simulator: Generic error: Error reading cache file "
                     "'{cache}/token_info-"),
    ("dai pool", ["token_info"], "built"),
    ("dai wallet", [], "built"),  # the built-in decimals serve a wallet
    ("foo wallet", [], "SimulatorBuildError: Error when building simulator: Unknown token symbol FOO (token_info failed: "
                       "Generic error: Error reading cache file '{cache}/token_info-"),
])
def test_an_offline_price_process_needs_its_pair_pool_lookup_and_a_custom_pool_its_tokens_information(
        tmp_path, change, adds, expected):
    env = offline_env()
    env["PYTHONPATH"] += os.pathsep + str(ROOT / "tests" / "python")
    cache = tmp_path / "cache"
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(OFFLINE), change, json.dumps(adds), str(cache),
                           str(ROOT / "examples")], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout.splitlines()[-1]).startswith(expected.format(cache=cache))
    page = flat("docs/document.md")
    assert ("`uniswap_v3_token_pair_pools` of the pair and `uniswap_v3_pool_info` of its pools (as in "
            "`examples/config/cache`, which the demo's cache lacks); without them the build fails under `Read` with "
            "`SimulatorBuilderError`, naming the missing file") in page
    assert ("offline a pool of a token whose `token_info` the cache lacks (DAI, in the shipped caches) fails the build "
            "under `Read` (`SimulatorBuildError`, naming the missing file)") in page
    assert "its first line `token_info(blockchain = Ethereum, descriptor = DAI)`" in page
    assert "`SimulatorBuildError` for what the pools and agents ask" in flat("docs/python-api.md")
    assert "a custom pool's tokens and a wallet token's `token_info`" in flat("docs/python-api.md")


def test_a_custom_pools_starting_liquidity_is_computed_in_floating_point():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"] = []
        doc["spot"]["spot_list"][0]["custom"]["path"] = [2300, 2300, 2300]
        def pool(value):  # the pool's own record, wherever the saved state holds it
            if isinstance(value, dict):
                if "UniswapV3State" in value:
                    return value["UniswapV3State"]
                value = list(value.values())
            for item in value if isinstance(value, list) else []:
                found = pool(item)
                if found:
                    return found

        liquidity = []
        for amount in (1000, 1e-10):
            doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
                "pools"][0]["initial_balance"]["amount"] = amount
            liquidity.append(pool(json.loads(build(yaml.safe_dump(doc)).to_json()))["liquidity"])
        print(json.dumps(liquidity))
    """)
    got, small = got
    # WETH (18) and USDC (6): L = 1000 · √2300 · 10^12 of the pool's own units.
    assert int(got, 16) == round(10.0**12 * (1000 * math.sqrt(2300.0))) == 47958315233127192
    # 10^-10 WETH: 4795.83..., to the nearest unit.
    assert int(small, 16) == 4796
    assert math.isqrt(2300 * 10**30) == 47958315233127195
    assert "1000 WETH at a flat 2300 gives 47958315233127192, where ⌊1000·√2300·10^12⌋ is 47958315233127195" in \
        flat("docs/document.md")


def test_a_key_written_twice_and_a_spot_entrys_section_under_no_kind_are_refused_as_the_page_says():
    got = demo_child("""
        wallet = "      WETH: 10\\n      USDC: 20000\\n"
        custom = "      custom:\\n"
        assert DEMO_TEXT.count(wallet) == 1 and DEMO_TEXT.count(custom) == 1
        print(json.dumps({
            "twice": refusal(lambda: build(DEMO_TEXT.replace(wallet, wallet + "      WETH: 99\\n"))),
            "custon": refusal(lambda: build(DEMO_TEXT.replace(custom, "      custon:\\n"))),
            "note": refusal(lambda: build(DEMO_TEXT.replace(custom, "      note: made up\\n" + custom))),
        }))
    """)
    twice = "duplicate field `WETH` (in agents[1].wallet)"
    custon = ("the entry of WETH/USDC holds a map under custon, which names no price kind: write wgn, gbm, ou, custom "
              "or historical for a price kind; only a note holding a plain value is skipped (in spot.spot_list[0].custon)")
    assert got["twice"] == "YamlError: Error yaml: " + twice, got["twice"]
    assert got["custon"] == "YamlError: Error yaml: " + custon, got["custon"]
    assert got["note"] is None, got["note"]
    page = flat("docs/document.md")
    assert f'`wallet: {{WETH: 10, USDC: 20000, WETH: 99}}` in the second agent gives "{twice}"' in page
    assert "`custon: {timestamps: ..., path: ...}` gives" in page and f'"{custon}"' in page
    assert "keys that name nothing and hold a plain value (`note: ...`) are skipped" in page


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


def test_gbm_and_ou_start_at_s0_exactly_wgn_draws_at_once_and_historical_rates_are_the_caches_doubles():
    from fractions import Fraction
    config = ROOT / "examples" / "config"
    got = child("""
        import json, yaml
        import dur_avivez
        doc = yaml.safe_load(open("examples/demo/demo.yaml").read())
        doc["agents"] = []
        doc["common"].update(timestamp_end=1704067200 + 120, block_step_metrics=1)
        def markets(entries, start=None):
            doc["spot"]["spot_list"] = entries
            if start:  # the day the cache's rates were asked for
                doc["common"].update(timestamp_end=1704153600, block_step_metrics=start)
            builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
            builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
            return [{k: str(v) for k, v in step.observables.items() if "market_spot" in k} for step in builder.build()]
        out = {kind: markets([{"name": "WETH/USDC", kind: {"s0": 0.0005, "mean" if kind != "gbm" else "mu": 0.0005,
                                                            "vol": 0.5}}])
               for kind in ("gbm", "ou", "wgn")}
        out["tiny"] = markets([{"name": "WETH/USDC", "gbm": {"s0": "0.0000000000000000000000012345", "vol": 0.5}}])
        out["historical"] = markets([{"name": "WETH/USDC", "custom": {"timestamps": [1704067200], "path": [2300]}},
                                     {"name": "UNI/USDC"}], start=3599)
        print(json.dumps(out))
    """, VEDIDUZO_CONFIG=str(ROOT / "examples" / "demo" / "connection.toml"), VEDIDUZO_CACHE_DIR=str(config / "cache"),
                VEDIDUZO_CACHE_ACTION="Read")
    pool_order = 'common.market_spot:{pair="USDC/WETH"}'
    # The pair's market pool lists USDC first: its level is the USDC/WETH price.
    assert got["gbm"][0][pool_order] == got["ou"][0][pool_order] == "0.0005"
    assert got["gbm"][1][pool_order] != "0.0005" and got["ou"][1][pool_order] != "0.0005"
    assert got["wgn"][0][pool_order] != "0.0005"
    # The inverse of a level: the double nearest 1 / the level's double.
    for kind in ("gbm", "ou"):
        for step in got[kind]:
            level = float(step[pool_order])
            assert float(step['common.market_spot:{pair="WETH/USDC"}']) == float(1 / Fraction(level))
    # A level of 1.2345·10^-24 keeps 5 significant digits.
    assert [step[pool_order] for step in got["tiny"][:2]] == ["1.2345E-24", "1.2350E-24"]
    # The cache file's rates for UNI/USDC: 6.4 until block 22153367, then 6.55, observed there.
    rates = [float(step['common.market_spot:{pair="UNI/USDC"}']) for step in got["historical"]]
    inverses = [float(step['common.market_spot:{pair="USDC/UNI"}']) for step in got["historical"]]
    assert 6.55 in rates and inverses == [float(1 / Fraction(r)) for r in rates]
    page = flat("docs/document.md")
    assert ("The first step of `gbm` and `ou`, at the run's first block, has no time (D is 0), so the level there is "
            "exactly `s0`; `wgn`'s first value is already a draw.") in page
    assert ("a level or price below 10^-13 keeps fewer than 16 significant digits, and one below 10^-28 reads 0 "
            "or 10^-28") in page
    assert ("The same holds for the levels of `gbm` and `ou` entries, which are doubles, and for `historical` rates, "
            "which are the doubles the data library's cache holds") in flat("docs/metrics.md")
    assert ("a `gbm` level of 1.2345·10^-24 keeps 5: with `vol: 0.5` it reads 1.2350·10^-24 a block later"
            in flat("docs/metrics.md"))


def _at(value, path):
    """The value a key path of a message names ("agents[0].wallet.USDC"),
    walked by hand through the document as Python holds it."""
    for part in re.findall(r'[^.\[\]]+|\[\d+\]', path):
        value = value[int(part[1:-1])] if part.startswith("[") else value[part]
    return value


POOL_SECTION = ("simulation_environment", "protocols_to_simulate", "uniswap_v3")


def _pool(doc):
    return doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
        "pools"][0]


def _generation(doc):
    entry = {"tick_spacing": 10, "frequency": {"poisson": {"nb_of_users_to_simulate": 1}},
             "values": {"x": {"discrete": {"weights": [0.5, 0.6]}}}}
    doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["random_generation_params"] = {
        "pools": [{"pool_name": "weth_usdc", "a": entry}]}


def _backtest(doc):
    del doc["simulation_environment"]
    doc["backtest_environment"] = {"token_addresses": {"WE/TH": "0x" + "00" * 19 + "01"}}


# A refusal of each section of the demo's document: (change, the rule's
# text, the key path the message ends with, the section the path starts in,
# the value the path names).
EVERY_SECTION = {
    "version": (lambda d: d.update(version="1.0.1"), "unknown variant `1.0.1`, expected `1.0.0`", "version", (),
                "1.0.1"),
    "common, a count": (lambda d: d["common"].update(block_step_metrics=-1),
                        "(as Timestamp: invalid value: integer `-1`, expected a whole number, 0 or more)",
                        "common.block_step_metrics", (), -1),
    "common, a mandatory token": (lambda d: d["common"].update(mandatory_tokens=["DAI"]),
                                  "Missing mandatory token DAI", "common.mandatory_tokens[0]", (), "DAI"),
    "agents, a name": (lambda d: d["agents"][0].update(name="1a"),
                       '"1a" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/', "agents[0].name", (), "1a"),
    "agents, a custom variable": (
        lambda d: d["agents"][0]["strategy"].update(custom_variables=[{"name": "1v", "value": 1}]),
        '"1v" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/', "agents[0].strategy.custom_variables[0].name", (),
        "1v"),
    "version, of control characters": (
        lambda d: d.update(version="\x1b[31mRED\x1b[0m"),
        "unknown variant `\\u{1b}[31mRED\\u{1b}[0m`, expected `1.0.0`", "version", (), "\x1b[31mRED\x1b[0m"),
    "agents, a wallet amount": (lambda d: d["agents"][0]["wallet"].update(USDC=-1), "lower than 0",
                                "agents[0].wallet.USDC", (), -1),
    "agents, a wallet symbol": (lambda d: d["agents"][0]["wallet"].update({"WE/TH": 1}),
                                '"WE/TH" does not match pattern /^[^/]+$/', "agents[0].wallet", (), None),
    "events, a protocol": (
        lambda d: d["agents"][0]["strategy"]["timed_events"][0]["actions"][0].update(protocol_id="1a"),
        '(as Timestamp: "1a" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/)',
        "agents[0].strategy.timed_events[0].actions[0].protocol_id", (), "1a"),
    "events, a frequency": (
        lambda d: d["agents"][1]["strategy"]["continuous_events"][0].update(frequency=-5),
        "(as Timestamp: invalid value: integer `-5`, expected a whole number of blocks, 0 or more)",
        "agents[1].strategy.continuous_events[0].frequency", (), -5),
    "spot, a pair priced twice": (
        lambda d: d["spot"]["spot_list"].append({"name": "WETH/USDC", "custom": {"timestamps": [1704067200],
                                                                                "path": [2300]}}),
        "Duplicate processes: WETH/USDC configured more than once, in either orientation", "spot.spot_list[1].name",
        (), "WETH/USDC"),
    "spot, a custom path of two lengths": (
        lambda d: d["spot"]["spot_list"][0]["custom"].update(path=[2300, 2350]),
        "Spot error: Timestamps length (3) and path length (2) do not match", "spot.spot_list[0].custom", (), None),
    "spot, a level below 0": (
        lambda d: d["spot"]["spot_list"].__setitem__(0, {"name": "WETH/USDC", "gbm": {"s0": -1, "mu": 0, "vol": 1}}),
        "lower than 0", "spot.spot_list[0].gbm.s0", (), -1),
    "a pool's amount": (lambda d: _pool(d)["initial_balance"].update(amount=-1), "lower than 0",
                        "initial_state.custom_state.pools[0].initial_balance.amount", POOL_SECTION, -1),
    "a pool's name": (lambda d: _pool(d).update(pool_name="0x12"),
                      "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)",
                      "initial_state.custom_state.pools[0].pool_name", POOL_SECTION, "0x12"),
    "a pool's generated values": (_generation, "sum of array must equal to 1, is equal to 1.1",
                                  "random_generation_params.pools[0].a.values.x.discrete.weights", POOL_SECTION,
                                  [0.5, 0.6]),
    "a back-test's token": (_backtest, '"WE/TH" does not match pattern /^[^/]+$/',
                            "backtest_environment.token_addresses", (), None),
}


def test_every_section_refuses_a_value_with_its_rule_its_text_and_its_key_path():
    import yaml
    base = yaml.safe_load((ROOT / "examples" / "demo" / "demo.yaml").read_text(encoding="utf-8"))
    docs = {}
    for name, (change, rule, path, section, value) in EVERY_SECTION.items():
        doc = json.loads(json.dumps(base))
        change(doc)
        # The place is a key of the document as written, holding the value changed.
        named = _at(_at(doc, ".".join(section)) if section else doc, path)
        assert value is None or named == value, (name, named)
        docs[name] = doc
    docs["both"] = dict(json.loads(json.dumps(base)), backtest_environment={})
    got = demo_child("""
        docs = json.loads(%r)
        print(json.dumps({name: [refusal(lambda: build(yaml.safe_dump(doc))),
                                 refusal(lambda: from_json(json.dumps(doc)))] for name, doc in docs.items()}))
    """ % json.dumps(docs))
    for name, (_, rule, path, _, _) in EVERY_SECTION.items():
        for text in got[name]:
            assert text is not None and rule in text and text.endswith(f" (in {path})"), (name, text)
            assert "\n" not in text and "[0]: " not in text and "TokenSymbol" not in text, (name, text)
    # Both environments: named in the order each form writes them.
    as_yaml, as_json = got["both"]
    assert as_yaml == ("YamlError: Error yaml: found both `backtest_environment` and `simulation_environment`, "
                       "expected one of them"), as_yaml
    assert as_json.startswith("JsonError: Error json: found both `simulation_environment` and `backtest_environment`, "
                              "expected one of them"), as_json
    page = flat("docs/document.md")
    assert "Every refusal of a value ends with where the value stands, as the key path of the document" in page
    assert "A name, symbol or address that breaks its rule is refused with the rule, the text and where it stands" in page
    for quoted in ('`"1a" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ (in agents[0].name)`',
                   '`"1v" does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/ (in '
                   'agents[0].strategy.custom_variables[0].name)`',
                   '`version: "\\e[31mRED\\e[0m"` gives "unknown variant `\\u{1b}[31mRED\\u{1b}[0m`, expected '
                   '`1.0.0` (in version)"',
                   '`"WE/TH" does not match pattern /^[^/]+$/ (in agents[0].wallet)`',
                   '/^[a-zA-Z_][a-zA-Z0-9_]*$/) (in agents[0].strategy.timed_events[0].actions[0].protocol_id)`',
                   '"Duplicate processes: WETH/USDC configured more than once, in either orientation (in '
                   'spot.spot_list[1].name)"',
                   '"Missing mandatory token DAI (in common.mandatory_tokens[0])"',
                   '"lower than 0 (in initial_state.custom_state.pools[0].initial_balance.amount)"',
                   '1.1 (in random_generation_params.pools[0].a.values.x.discrete.weights)"',
                   '"Spot error: Timestamps length (3) and path length (2) do not match (in spot.spot_list[0].custom)"',
                   '"found both `simulation_environment` and `backtest_environment`, expected one of them"',
                   "expected a whole number, 0 or more) (in common.block_step_metrics)``"):
        assert quoted in page, quoted


def _shortest(written):
    """The fewest digits that read back as the double a number reads as,
    as the module writes them ("1e30", "1.5e30")."""
    return repr(float(written)).replace("e+", "e")


# fee_tier as written -> as a refusal shows it: a fraction or an exponent is
# read as a double first, a whole number beyond 64 bits keeps its digits.
FEES_BEYOND_A_DECIMAL = {
    "1.0e+30": _shortest("1.0e+30"),
    "1E30": _shortest("1E30"),
    "123456789012345678901234567890.0": _shortest("123456789012345678901234567890.0"),
    "123456789012345678901234567890": "123456789012345678901234567890",
}


def test_a_number_beyond_a_decimal_is_shown_as_the_page_says_in_yaml_and_json():
    assert _shortest("1.0e+30") == "1e30" and _shortest("123456789012345678901234567890.0") == "1.2345678901234568e29"
    got = demo_child("""
        import re
        def forms(change):
            doc = yaml.safe_load(DEMO_TEXT)
            change(doc, 0.123456789)
            as_json = json.dumps(doc).replace("0.123456789", WRITTEN)
            as_yaml = yaml.safe_dump(doc).replace("0.123456789", WRITTEN)
            return [refusal(lambda: build(as_yaml)), refusal(lambda: from_json(as_json))]
        def fee(doc, x):
            doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
                "pools"][0]["fee_tier"] = x
        out = {}
        for WRITTEN in %r:
            out["fee_tier " + WRITTEN] = forms(fee)
        WRITTEN = "1.0e+30"
        out["gas_fee"] = forms(lambda doc, x: doc["common"].update(gas_fee=x))
        print(json.dumps(out))
    """ % list(FEES_BEYOND_A_DECIMAL))
    for written, shown in FEES_BEYOND_A_DECIMAL.items():
        for text in got["fee_tier " + written]:
            assert text.startswith("SimulatorBuildError") and (
                f"fee NaN is not a 24-bit integer (the fee_tier is written as {shown}, beyond the 28 digits a "
                "decimal holds) (in initial_state.custom_state.pools[0], pool weth_usdc)") in text, (written, text)
    as_yaml, as_json = got["gas_fee"]
    assert as_yaml.rstrip().endswith(
        "note: common.gas_fee is written as 1.0e+30, beyond the 28 digits a decimal holds, and reads as NaN"), as_yaml
    assert as_json.rstrip().endswith(
        "note: common.gas_fee is written as 1e30, beyond the 28 digits a decimal holds, and reads as NaN"), as_json
    page = flat("docs/document.md")
    assert ("a fee beyond the 28 digits a decimal holds is shown as the double it reads as, in the fewest digits that "
            "read back as it, whichever way it was written (`1.0e+30`, `1E30` and `1e30` all give \"fee NaN is not a "
            "24-bit integer (the fee_tier is written as 1e30, beyond the 28 digits a decimal holds)\"), and a whole "
            "number beyond 64 bits with its digits as written.") in page
    assert ("the refusal ends with the number, as written in YAML and, in JSON, as a pool's `fee_tier` is shown "
            "(`1.0e+30` gives \"note: common.gas_fee is written as 1.0e+30, beyond the 28 digits a decimal holds, and "
            "reads as NaN\" in YAML, \"... written as 1e30, ...\" in JSON).") in page


def test_a_wallet_amount_of_minus_zero_is_held_as_0_as_the_page_says():
    got = demo_child("""
        held = {}
        for text in ("-0", "-0.0", "-0E5"):
            doc = yaml.safe_load(DEMO_TEXT)
            doc["agents"][1]["wallet"]["USDC"] = text
            state = json.loads(build(yaml.safe_dump(doc)).to_json())["inner"]["shared_state"]["address_book"]
            held[text] = state["wallets"][state["agent_addrs"]["trader"]]["holdings"]["USDC"]["value"]
        print(json.dumps(held))
    """)
    assert ('A zero written with a minus sign (`"-0"`, `"-0.0"`, `"-0E5"`) is held as 0, as a saved state or a '
            'Python `Wallet` holds it') in flat("docs/document.md")
    assert all(not v.startswith("-") and float(v) == 0 for v in got.values()), got


def test_a_long_value_is_quoted_by_its_ends_and_its_length():
    got = demo_child("""
        letters, digits = "a" * 10**6, "9" * 10**6
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][1]["strategy"]["continuous_events"][0]["actions"][0]["args"]["amount1_in"] = "x" * 150
        print(json.dumps([
            refusal(lambda: build(DEMO_TEXT.replace("numeraire: USDC", "numeraire: " + letters))),
            refusal(lambda: build(DEMO_TEXT.replace("numeraire: USDC", "numeraire: " + digits))),
            refusal(lambda: build(DEMO_TEXT.replace("numeraire: USDC", "numeraire: " + "A" * 100))),
            refusal(lambda: build(yaml.safe_dump(doc))),
        ]))
    """)
    letters, digits, hundred, action = got
    # The ends and the length, written out by hand.
    quoted = "no pair prices " + "a" * 20 + "\u2026" + "a" * 20 + " (1000000 characters), the numeraire"
    assert quoted in letters and len(letters) < 300, letters
    assert "no pair prices " + "9" * 20 + "\u2026" + "9" * 20 + " (1000000 digits), the numeraire" in digits
    # 100 characters are written whole.
    assert "no pair prices " + "A" * 100 + ", the numeraire" in hundred, hundred
    # The action is quoted with its 150-character amount cut.
    assert '"amount1_in":"' + "x" * 20 + "\u2026" + "x" * 20 + ' (150 characters)"' in action, action
    page = flat("docs/document.md")
    assert f'gives "{quoted}" ("digits" for a value of digits alone), and an action quoted in its refusal' in page


def _fee_shown(fee):
    """The millionths a refusal shows for a fee: the fee times 10^6 in
    doubles, its shortest digits written out with zeros and ".0"."""
    return format(decimal.Decimal(repr(float(fee) * 1e6)), "f") + ".0"


@pytest.mark.parametrize("fee", [2**70, 10**25])
def test_a_whole_fee_a_decimal_holds_is_shown_in_millionths_as_the_double_it_comes_to(fee):
    assert _fee_shown(2**70) == "1180591620717411300000000000.0"
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
            "pools"][0]["fee_tier"] = %d
        print(json.dumps([refusal(lambda: build(yaml.safe_dump(doc))), refusal(lambda: from_json(json.dumps(doc)))]))
    """ % fee)
    for text in got:
        assert text == (f"SimulatorBuildError: Error when building simulator: fee {_fee_shown(fee)} is not a 24-bit "
                        "integer (in initial_state.custom_state.pools[0], pool weth_usdc)"), text
    assert ('A fee a decimal holds, a whole number beyond 64 bits among them, is shown in millionths: the fee as a '
            'double, times 10^6 in doubles, in the product\'s fewest digits then zeros: `fee_tier: '
            '1180591620717411303424` (2^70) gives "fee 1180591620717411300000000000.0 is not a 24-bit integer", and '
            '10^25 "fee 10000000000000001000000000000000.0 ..." (one above 10^31 in its seventeenth digit, where the '
            'double nearest 10^31 shows 10000000000000000000000000000000).') in flat("docs/document.md")
    assert _fee_shown(10**25) == "10000000000000001000000000000000.0"
    # The product is rounded in doubles: the double of the exact millionths differs.
    assert format(decimal.Decimal(repr(float(10**31))), "f") == "10000000000000000000000000000000"


BLOCK_END_BEYOND_THE_DATA = """
    import json, os, sys, yaml
    import dur_avivez
    doc = yaml.safe_load(open(sys.argv[1]).read())
    common = doc["common"]
    del common["timestamp_start"], common["timestamp_end"]
    common.update(block_number_start=int(sys.argv[2]), block_number_end=900000000000)
    # The readers take the document: a refusal of it would end this child.
    dur_avivez.SimulatorBuilder.from_json(json.dumps(doc))
    builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    try:
        builder.build()
        print(json.dumps(None))
    except Exception as e:
        print(json.dumps(type(e).__name__ + ": " + str(e)))
"""


def test_a_block_number_end_past_the_data_is_refused_for_the_blocks_the_answer_lacks(tmp_path, test_servers):
    demo = ROOT / "examples" / "demo"

    def refusal(start, **variables):
        env = offline_env()
        env.update(variables)
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(BLOCK_END_BEYOND_THE_DATA),
                               str(demo / "demo.yaml"), str(start)], capture_output=True, text=True, timeout=300,
                              env=env)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    # The test database holds a few block times, none near the end asked.
    lacking = refusal(201, VEDIDUZO_CONFIG=mariadb_connection_file(tmp_path, test_servers))
    assert lacking.startswith("SimulatorBuilderError: Error when creating builder: ") and re.search(
        r"the block times lack block \d+ of the range asked for \(blocks 200 to 900000000000\)$", lacking), lacking
    missing = refusal(22149768, VEDIDUZO_CONFIG=str(demo / "connection.toml"), VEDIDUZO_CACHE_DIR=str(demo / "cache"),
                      VEDIDUZO_CACHE_ACTION="Read")
    assert missing.startswith("SimulatorBuilderError: Error when creating builder: Generic error: Error reading cache "
                              "file '") and missing.endswith(
        "': No such file or directory (os error 2) blocks_from_interval(blockchain = Ethereum, begin = "
        "Some(BlockNumber(22149767)), end = Some(BlockNumber(900000000000)), limit = None, offset = None)"), missing
    page = flat("docs/document.md")
    assert ("A `block_number_end` past the blocks the data holds is refused as any block the data library's answer "
            "lacks (below): `SimulatorBuilder.build()` raises `SimulatorBuilderError` (\"Error when creating builder: "
            "...\"), while `from_yaml` and `from_json`, which take the document, do not. The text ends ``... the block "
            "times lack block <b> of the range asked for (blocks <start − 1> to <end>)``, or under the cache action "
            "`Read` names the missing file of that range (``Error reading cache file '<path>': No such file or "
            "directory (os error 2) blocks_from_interval(...)``).") in page
    assert "8210266876799" not in page
