"""docs/conditions.md's facts held to the module: one exact sharpe_ratio over
a short window, the power's rules and where floating point shows, how deep a
condition nests, how to tell which actions ran, and what a custom variable is."""
import json
import math
import re
import subprocess
import sys
import textwrap

from provider_support import offline_env
from reference_facts_support import DEMO, demo_child, flat, held_conditions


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


NAN = "NaN"  # every comparison with it is false
# What conditions.md says of the power and of floating point: each
# condition and whether it holds, or an expression that is NaN.
POWERS = [
    ("0 ** (0 - 1) = 0", True), ("0 ** 0 = 1", True), ("0 ** 0.5 = 0", True), ("pow(0, 0 - 1) = 0", True),
    ("(0 - 4) ** 0.5 = 0 - 2", True), ("pow(0 - 4, 0.5) = 0 - 2", True), ("sqrt(0 - 4)", NAN),
    ("(0 - 2) ** 3 = 0 - 8", True), ("3 ** -2 = 1 / 9", True),
    ("10 ** -29", NAN), ("2 ** -100", NAN), ("10 ** 29", NAN),
    ("10 ** -28 = 0.0000000000000000000000000001", True), ("2 ** -94 = 0.0000000000000000000000000001", True),
    ("10 ** -27 * 0.01 = 0", True),
    ("current_time = 1 / 365", False), (f"current_time = {1 / 365!r}", True),
    ("2 ** 0.5 = 1.414213562373095", True), (f"sqrt(2) = {2 ** 0.5!r}", True), ("2 ** 0.5 = sqrt(2)", False),
]


def test_the_power_and_floating_point_follow_the_conditions_page():
    conditions = []
    for text, expected in POWERS:
        conditions += [f"{text} = 0", f"{text} >= 0", f"{text} < 0"] if expected == NAN else [text]
    # The run's first block is 11 s before the demo's start: a day after it.
    held = held_conditions(conditions, "pass", 1704067200 - 11 + 86400)
    got = iter(held)
    for text, expected in POWERS:
        if expected == NAN:
            assert [next(got), next(got), next(got)] == [False] * 3, text
        else:
            assert next(got) == expected, text
    page = flat("docs/conditions.md")
    for text in ("`0 ** (0 - 1) = 0` holds", "`(0 - 4) ** 0.5 = 0 - 2` holds", "`10 ** -29` and `2 ** -100` are NaN",
                 "`current_time = 1 / 365` is false", "`current_time = 0.0027397260273972603` holds",
                 "`2 ** 0.5` (1.414213562373095) and `sqrt(2)` (1.4142135623730951) differ in the last digit"):
        assert text in page


# Each form of nesting at the most the conditions page lets through, then
# one more: (condition, parses). The tree counts a value one, a comparison,
# NOT or operator one more, a call two; the reading counts the condition, the
# number side of a comparison (tried at `true` too) and each part inside another.
DEPTHS = [
    (" AND ".join(["weth_usdc.dex_spot > 0"] * 47), True),  # 46 ANDs, a comparison, a value: 48
    (" AND ".join(["weth_usdc.dex_spot > 0"] * 48), False),
    ("(" * 46 + "true" + ")" * 46, True),  # the condition, a number side, 46 parentheses: 48
    ("(" * 47 + "true" + ")" * 47, False),
    ("(" * 46 + "1 > 0" + ")" * 46, True),
    ("(" * 47 + "1 > 0" + ")" * 47, False),
    ("NOT " * 46 + "true", True),
    ("NOT " * 47 + "true", False),
    ("abs(" * 23 + "1" + ")" * 23 + " > 0", True),  # 23 calls of two, a comparison, a value: 48
    ("abs(" * 24 + "1" + ")" * 24 + " > 0", False),
]


def test_each_form_of_nesting_stops_where_the_conditions_page_counts():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        action = doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]
        answers = []
        for condition in %r:
            action["condition"] = condition
            answers.append(refusal(lambda: build(yaml.safe_dump(doc))))
        print(json.dumps(answers))
    """ % [condition for condition, _ in DEPTHS])
    for (condition, parses), refused in zip(DEPTHS, got):
        if parses:
            assert refused is None, (condition[:40], refused)
        else:
            assert refused.startswith("SimulatorBuilderError") and "Expression nested deeper than 48 levels" in refused
    page, readme = flat("docs/conditions.md"), flat("README.md")
    for text in ("So 47 comparisons joined by `AND` (46 `AND`s, a comparison and a value) pass and 48 are refused, "
                 "and 23 calls nested in a comparison (`abs(abs(…abs(1)…)) > 0`) pass and 24 are refused",
                 "So 46 pairs of parentheses around `true` or a comparison, or 46 `NOT`s before it, pass, and 47 are "
                 "refused"):
        assert text in page
    assert ("47 comparisons joined by `AND` pass and 48 are refused, while 46 pairs of parentheses around `true`, or "
            "46 `NOT`s before it, pass and 47 are refused") in readme


# The demo's trader buying every hour; a false condition on one event, a
# swap past its wallet on another. The log is read at its default level.
WHICH_RAN = """
    import json, os, sys, yaml
    import dur_avivez
    here = os.environ["DEMO"]
    doc = yaml.safe_load(open(os.path.join(here, "demo.yaml")).read())
    doc["common"]["block_step_metrics"] = 1
    events = doc["agents"][1]["strategy"]["continuous_events"]
    held = {"timestamp": 1704067200 + 600, "name": "held", "frequency": 300, "actions": [
        {"action_name": "held", "protocol_id": "weth_usdc", "name": "swap", "condition": "false",
         "args": {"amount1_in": 1}}]}
    refused = {"timestamp": 1704067200 + 1200, "name": "refused", "frequency": 300, "actions": [
        {"action_name": "refused", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount0_in": 1000}}]}
    events += [held, refused]
    dur_avivez.activate_log()
    builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    sim = builder.build()
    print("RUN", flush=True)
    out = sim.run_to_dict()
    usdc = out['trader.all.wallet_holdings:{token="USDC"}']
    moved = [t for t, a, b in zip(usdc["block_timestamps"][1:], usdc["values"], usdc["values"][1:]) if a != b]
    print(json.dumps(moved))
"""


def test_only_a_refused_action_leaves_a_line_in_the_log_and_the_wallet_shows_what_ran():
    env = offline_env()
    env.update(DEMO=str(DEMO), VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(DEMO / "cache"),
               VEDIDUZO_CACHE_ACTION="Read", NO_COLOR="1")
    env.pop("DUR_AVIVEZ_LOG", None)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(WHICH_RAN)], capture_output=True, text=True,
                          timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    log = done.stdout.split("RUN\n", 1)[1].splitlines()
    moved = json.loads(log.pop())
    # The trader's 24 hourly buys after the first block move its USDC, at
    # their blocks (each an hour from the first, 11 s before the hour);
    # the held and the refused swaps move nothing.
    assert moved == [1704067189 + hour * 3600 for hour in range(1, 25)]
    # One line for each refused swap (hourly from 20 minutes in: 24), none for the others.
    refusal = re.compile(r" ERROR .*Transaction from 0x[0-9a-fA-F]{40}@weth_usdc could not be executed")
    assert len(log) == 24 and all(refusal.search(line) for line in log), log[:3]
    page = flat("docs/conditions.md")
    assert "No output records which actions ran" in page and "an action that ran has no line at that level" in page
    assert ("as an `ERROR` line naming the sender's address and the protocol (\"Transaction from 0x…@weth_usdc could not "
            "be executed\")") in page
    assert "The outputs record no action" in flat("docs/outputs.md")


def test_a_custom_variable_is_no_metric_a_condition_reads():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][0]["strategy"]["custom_variables"] = [{"name": "x", "value": 1}]
        doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]["condition"] = "provider.variables.x > 0"
        print(json.dumps(refusal(lambda: build(yaml.safe_dump(doc)))))
    """)
    assert got.startswith("SimulatorBuildError")
    assert "Agent provider doesn't possess variable x in 'provider.variables.x'" in got
    assert ("`provider.variables.x` fails the building (\"Agent provider doesn't possess variable x in "
            "'provider.variables.x' ...\")") in flat("docs/conditions.md")
    assert ("no condition can (`provider.variables.x` fails the build: \"Agent provider doesn't possess variable "
            "x ...\")") in flat("docs/document.md")


def test_a_condition_that_cannot_be_evaluated_ends_the_run_with_the_run_methods_class():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][1]["strategy"]["continuous_events"][0]["actions"][0]["condition"] = (
            "ewma of weth_usdc.dex_spot between t=t-hours(1) and t > 0")
        text = yaml.safe_dump(doc)
        print(json.dumps({name: refusal(lambda: call(build(text))) for name, call in [
            ("run", lambda s: s.run()), ("run_with_gil", lambda s: s.run_with_gil()), ("next", lambda s: next(s)),
            ("run_to_dict", lambda s: s.run_to_dict()), ("run_to_json", lambda s: s.run_to_json()),
            ("run_to_csv", lambda s: s.run_to_csv())]}))
    """)
    cause = ("[function ewma not yet implemented, in agents[1].strategy.continuous_events[0].actions[0].condition of "
             "agent trader at block 22149768: ewma of weth_usdc.dex_spot between t=t-hours(1) and t > 0]")
    for name in ("run", "run_with_gil", "next"):
        assert got[name] == "SimulatorError: Error running simulator: Generic error: Generic errors: " + cause, name
    for name in ("run_to_dict", "run_to_json", "run_to_csv"):
        assert got[name] == "SimulatorRunError: Error when running simulator: Generic errors: " + cause, name
    assert ("ends the run with the class the run method raises for a failing block ([python-api.md](python-api.md)): "
            "`SimulatorRunError` from `run_to_dict`, `run_to_json` and `run_to_csv`, `SimulatorError` from `run()`, "
            "`run_with_gil()` and `next(sim)`.") in flat("docs/conditions.md")
