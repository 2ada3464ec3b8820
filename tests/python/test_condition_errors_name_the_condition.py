"""A condition that fails to build or to evaluate names itself: its error's
text, then the condition's key path in the document, its agent, the block
where it was evaluated (for an error of the run) and its text. A metric of
an agent written without its protocol part says that the name is an
agent's. A simulator read back from a saved state, which keeps no document,
names the agent, event and action. Each case runs the demo (the trader's
hourly swap guarded by the condition) offline in a child process."""
import json
import pathlib
import subprocess
import sys

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = r'''
import json, os, sys
demo = sys.argv[1]
os.environ.update(VEDIDUZO_CONFIG=demo + "/connection.toml", VEDIDUZO_CACHE_DIR=demo + "/cache",
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez as d

DOCUMENT = open(demo + "/demo.yaml").read()


def simulator(condition):
    guarded = "              name: swap\n              condition: '%s'\n" % condition.replace("'", "''")
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT.replace("              name: swap\n", guarded))
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    return builder.build()


def outcome(call):
    try:
        call()
        return ["ran", ""]
    except Exception as e:
        return [type(e).__name__, str(e)]


got = {}
for condition in json.loads(sys.stdin.read()):
    got[condition] = outcome(lambda: simulator(condition).run())
    got["restored: " + condition] = outcome(
        lambda: d.Simulator.from_json(simulator(condition).to_json()).run())
print(json.dumps(got))
'''

PLACE = "agents[1].strategy.continuous_events[0].actions[0].condition of agent trader"
BUILD = "Error when building simulator: "
RUN = "Error running simulator: Generic error: Generic errors: ["
FIRST_BLOCK = 22149768  # the demo's first block, where the hourly swap is first due
WINDOW = "between t=t-hours(1) and t"

# condition: (exception, its exact message)
CASES = {
    "sqrt(1, 2) > 0": ("SimulatorBuildError", BUILD + f"Undefined function sqrt (with 2 arguments), in {PLACE}: "
                       "sqrt(1, 2) > 0"),
    f"median of weth_usdc.dex_spot {WINDOW} > 0": (
        "SimulatorBuildError", BUILD + f"Undefined metric function 'median', in {PLACE}: "
        f"median of weth_usdc.dex_spot {WINDOW} > 0"),
    "nobody.all.net_position > 0": (
        "SimulatorBuildError", BUILD + "Unknown agent nobody in 'nobody.all.net_position' starting at position 0, "
        f"in {PLACE}: nobody.all.net_position > 0"),
    "weth_usdc.dex_spot > 0 AND provider.target > 0": (
        "SimulatorBuildError", BUILD + "Unknown protocol provider in 'provider.target' starting at position 27 "
        "(provider is an agent: its metrics are named provider.all.<metric> or provider.<protocol>.<metric>), "
        f"in {PLACE}: weth_usdc.dex_spot > 0 AND provider.target > 0"),
    f"ewma of weth_usdc.dex_spot {WINDOW} > 0": (
        "SimulatorError", RUN + f"function ewma not yet implemented, in {PLACE} at block {FIRST_BLOCK}: "
        f"ewma of weth_usdc.dex_spot {WINDOW} > 0]"),
    "max of weth_usdc.dex_spot between t=t-days(100000000) and t > 0": (
        "SimulatorError", RUN + f"Time bound out of the date-time range, in {PLACE} at block {FIRST_BLOCK}: "
        "max of weth_usdc.dex_spot between t=t-days(100000000) and t > 0]"),
    "trader.all.pnl > 0": (
        "SimulatorError", RUN + f"Metric name trader.all.pnl does not exist in simulation, in {PLACE} at block "
        f"{FIRST_BLOCK}: trader.all.pnl > 0]"),
    # A long text is cut short: its first and last 20 characters and its length.
    "trader.all.pnl > 0" + " AND 1 < 2" * 20: (
        "SimulatorError", RUN + f"Metric name trader.all.pnl does not exist in simulation, in {PLACE} at block "
        f"{FIRST_BLOCK}: trader.all.pnl > 0 A\u2026 AND 1 < 2 AND 1 < 2 (218 characters)]"),
    # A long name the error quotes is cut short too: a label no mint gave,
    # a function no one defines.
    'provider.weth_usdc.liquidity:{position="' + "l" * 200 + '"} > 0': (
        "SimulatorError", RUN + "Metric name provider.weth_usdc.l\u2026" + "l" * 18 + '"} (242 characters) does not '
        f"exist in simulation, in {PLACE} at block {FIRST_BLOCK}: provider.weth_usdc.l\u2026" + "l" * 14 +
        '"} > 0 (246 characters)]'),
    "f" * 200 + "(1) > 0": (
        "SimulatorBuildError", BUILD + "Undefined function " + "f" * 20 + "\u2026" + "f" * 20 + " (200 characters) "
        f"(with 1 arguments), in {PLACE}: " + "f" * 20 + "\u2026" + "f" * 13 + "(1) > 0 (207 characters)"),
}

# A restored simulator: the agent, event and action, without the text (an
# initialised condition is stored as its tree).
RESTORED = {
    "trader.all.pnl > 0": RUN + "Metric name trader.all.pnl does not exist in simulation, in the condition of agent "
                          f"trader, event buy, action swap at block {FIRST_BLOCK}]",
    'provider.weth_usdc.liquidity:{position="' + "l" * 200 + '"} > 0':
        RUN + "Metric name provider.weth_usdc.l\u2026" + "l" * 18 + '"} (242 characters) does not exist in '
        f"simulation, in the condition of agent trader, event buy, action swap at block {FIRST_BLOCK}]",
}


@pytest.fixture(scope="module")
def outcomes():
    child = subprocess.run([sys.executable, "-c", CHILD, str(DEMO)], input=json.dumps(list(CASES)),
                           capture_output=True, text=True, timeout=300, env=offline_env())
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


@pytest.mark.parametrize("condition", CASES)
def test_a_failing_condition_names_its_place_agent_block_and_text(outcomes, condition):
    assert outcomes[condition] == list(CASES[condition])


@pytest.mark.parametrize("condition", RESTORED)
def test_a_restored_simulator_names_the_agent_event_and_action(outcomes, condition):
    assert outcomes["restored: " + condition] == ["SimulatorError", RESTORED[condition]]


def test_the_conditions_page_says_how_a_condition_is_named():
    text = " ".join((ROOT / "docs" / "conditions.md").read_text(encoding="utf-8").split())
    assert ("function ewma not yet implemented, in agents[1].strategy.continuous_events[0].actions[0].condition of "
            f"agent trader at block {FIRST_BLOCK}: ewma of") in text
    assert "in the condition of agent trader, event buy, action swap at block" in text
    assert "(provider is an agent: its metrics are named provider.all.<metric> or provider.<protocol>.<metric>)" in text
