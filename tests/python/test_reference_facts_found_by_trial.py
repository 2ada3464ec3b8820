"""Sentences of the README and docs/ that users checked by trial, held to
the module: where the data library runs its calls, how a cache file of one
object is refused, and the other facts each test names."""
import json
import math
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import dur_avivez
from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"


def flat(path):
    """A page's text with its line breaks and runs of blanks made one blank."""
    return " ".join((ROOT / path).read_text(encoding="utf-8").split())


def child(code, **variables):
    """What a fresh interpreter printed on its last line, read as JSON; the
    data library's variables are fixed by its first use in a process."""
    env = offline_env()
    env.update(variables)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=300, env=env, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


ASK_TOKENS = """
    import json
    import dur_avivez
    provider = dur_avivez.vediduzo.ViriraveZiriVuziride()
    answers = []
    for symbol in ("USDC", "WETH"):
        try:
            answers.append(str(provider.token_info("Ethereum", symbol)))
        except Exception as e:
            answers.append(type(e).__name__ + ": " + str(e))
    print(json.dumps(answers))
"""


def test_a_postgresql_connection_alone_runs_no_call_as_the_readme_opening_says(tmp_path):
    config = tmp_path / "chain.toml"
    config.write_text('[connection.postgres]\nhost = "127.0.0.1"\nport = 1\nuser = "u"\npassword = "p"\n'
                      'database = "d"\n')
    answers = child(ASK_TOKENS, VEDIDUZO_CONFIG=str(config))
    assert all(a.endswith("No matching DB driver for available SQL templates") for a in answers), answers
    opening = flat("README.md").split("## Getting started", 1)[0]
    assert "from an analytical database spoken to over the MySQL protocol or from a GraphQL service" in opening
    assert "a PostgreSQL connection is accepted, but no call runs there" in opening


def test_a_cache_file_of_one_object_is_refused_naming_the_field_or_the_byte_and_no_row(tmp_path):
    usdc, weth = "token_info-1D6F444AC248CC64", "token_info-31BF97ED37F189F2"
    for name in (usdc, weth):
        (tmp_path / name).write_bytes((DEMO / "cache" / name).read_bytes())
    bad_byte = (tmp_path / usdc).read_bytes().replace(b'"USD Coin"', b'"USD \xffoin"')
    (tmp_path / usdc).write_bytes(bad_byte)
    text = (tmp_path / weth).read_bytes()
    digit = text.index(b'"decimals": ') + len(b'"decimals": ')
    (tmp_path / weth).write_bytes(text[:digit] + b"x" + text[digit + 1:])
    answers = child(ASK_TOKENS, VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(tmp_path),
                    VEDIDUZO_CACHE_ACTION="Read")
    # The bad byte's index counts from the data section's first byte.
    index = bad_byte.index(b"\xff") - bad_byte.index(b"__DATA(JSON)__\n") - len(b"__DATA(JSON)__\n")
    assert answers[0].endswith(f"Cache file '{tmp_path / usdc}': invalid utf-8 sequence of 1 bytes from index {index}")
    assert answers[1].endswith(f"Cache file '{tmp_path / weth}', field `decimals`: expected value at line 8 column 15")
    readme = flat("README.md")
    assert "``Cache file '<path>', field `decimals`: expected value at line 8 column 15``" in readme
    assert f"``Cache file '<path>': invalid utf-8 sequence of 1 bytes from index {index}``" in readme



# What a child running against the demo's cache may use: build(text) with the
# built-in pool factory, from_json(text) likewise, refusal(make) as the
# exception's class and text, and the demo's document as DEMO_TEXT.
DEMO_CHILD = """
    import json, math, decimal, pathlib, sys
    import yaml
    import dur_avivez
    DEMO_TEXT = pathlib.Path(%r).read_text(encoding="utf-8")

    def build(text, reader=dur_avivez.SimulatorBuilder.from_yaml):
        builder = reader(text)
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        return builder.build()

    def from_json(text):
        return build(text, dur_avivez.SimulatorBuilder.from_json)

    def refusal(make):
        try:
            make()
        except Exception as e:
            return type(e).__name__ + ": " + str(e)
        return None
""" % str(DEMO / "demo.yaml")


def demo_child(code):
    """What `code`, run beside DEMO_CHILD's helpers against the demo's cache,
    printed last (as JSON)."""
    return child(textwrap.dedent(DEMO_CHILD) + textwrap.dedent(code), VEDIDUZO_CONFIG=str(DEMO / "connection.toml"),
                 VEDIDUZO_CACHE_DIR=str(DEMO / "cache"), VEDIDUZO_CACHE_ACTION="Read")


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


def held_conditions(conditions, doc_changes, at):
    """Which conditions hold at the moment `at` of the demo changed by
    `doc_changes` (a line of Python over `doc`), each guarding a mint of
    its own label."""
    return demo_child(f"""
        doc = yaml.safe_load(DEMO_TEXT)
        {doc_changes}
        conditions = {conditions!r}
        doc["agents"][0]["strategy"]["timed_events"] = [{{"timestamp": {at}, "name": "look", "actions": [
            {{"action_name": f"c{{i}}", "protocol_id": "weth_usdc", "condition": c, "name": "mint",
             "args": {{"tick_lower": -887000 + i, "tick_upper": 887000 - i, "amount": 1, "token_id": f"c{{i}}"}}}}
            for i, c in enumerate(conditions)]}}]
        names = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps([f'provider.weth_usdc.liquidity:{{{{position="c{{i}}"}}}}' in names
                          for i in range(len(conditions))]))
    """)


def test_a_sharpe_ratio_over_three_days_is_the_conditions_pages_exact_case():
    start, day = 1704067200, 86400
    # Daily values 1,000, 1,000 and 1,130: the path is flat around each grid
    # time (the block before the start plus whole days) and every hour's
    # record there.
    path = {"timestamps": [start, start + 2 * day + 600, start + 3 * day - 7200, start + 3 * day + 7200],
            "path": [1000, 1000, 1130, 1130]}
    changes = (f"doc['common'].update(timestamp_end={start + 3 * day + 7200}, block_step_metrics=300); "
               f"doc['spot']['spot_list'][0]['custom'] = {path!r}")
    expected = (1.13 ** (365 / 2) - 1) / (0.13 / math.sqrt(2) * math.sqrt(365))
    assert f"{expected:,.2f}" == "2,768,478,460.48"
    window = 'sharpe_ratio of common.market_spot:{pair="WETH/USDC"} between t=t-days(3) and t'
    conditions = [f"{window} > {expected * (1 - 1e-9):.3f}", f"{window} < {expected * (1 + 1e-9):.3f}"]
    assert held_conditions(conditions, changes, start + 3 * day + 3600) == [True, True]
    assert "a `sharpe_ratio` of 2,768,478,460.48 (about 2.8·10⁹)" in flat("docs/conditions.md")
