"""activate_log: installs the process-wide subscriber once; run in child
processes so that each test starts from a process without one."""
import json
import os
import re
import shutil
import subprocess
import sys

import yaml

import dur_avivez

ALREADY_SET = (
    "Error setting global default subscriber: "
    "a global default trace dispatcher has already been set"
)
LEVEL_ERROR = (
    'error parsing level filter: expected one of "off", "error", "warn", "info", '
    '"debug", "trace", or a number 0-5'
)
TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z"


def run_child(code, **env_vars):
    env = {k: v for k, v in os.environ.items() if k not in ("DUR_AVIVEZ_LOG", "NO_COLOR")}
    module_dir = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    env.update(env_vars)
    return subprocess.run(
        [sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60
    )


def test_signature_and_doc():
    assert dur_avivez.activate_log.__text_signature__ == "()"
    assert dur_avivez.activate_log.__doc__ is None


def test_second_activation_fails_and_default_filter_writes_nothing():
    child = run_child(
        f"""
import dur_avivez
assert dur_avivez.activate_log() is None
try:
    dur_avivez.activate_log()
except Exception as e:
    assert type(e).__name__ == "SetGlobalDefaultError", type(e)
    assert type(e).__module__ == "dur_avivez", type(e).__module__
    assert str(e) == {ALREADY_SET!r}, str(e)
else:
    raise AssertionError("second activation succeeded")
"""
    )
    assert child.returncode == 0, child.stderr
    # Errors only by default: the INFO activation event is not written.
    assert child.stdout == ""
    assert child.stderr == ""


def test_refused_directive_is_reported_and_the_valid_one_applies():
    child = run_child(
        "import dur_avivez; dur_avivez.activate_log()",
        DUR_AVIVEZ_LOG="bogus=loud,dur_avivez=info",
        NO_COLOR="1",
    )
    assert child.returncode == 0, child.stderr
    assert child.stderr == f"ignoring `bogus=loud`: {LEVEL_ERROR}\n"
    # The activation event describes the filter in force; the import's TRACE
    # event came before any subscriber and is never written.
    assert re.fullmatch(
        TIME + r"  INFO dur_avivez::dur_avivez: log=Activating log with: Subscriber \{\n"
        r"(    .*\n)*\}\n",
        child.stdout,
    ), child.stdout
    assert "            dur_avivez=info,\n" in child.stdout
    assert "Init dur_avivez module" not in child.stdout
    assert "\x1b[" not in child.stdout


def test_colour_unless_no_color_is_non_empty():
    code = "import dur_avivez; dur_avivez.activate_log()"
    coloured = run_child(code, DUR_AVIVEZ_LOG="info", NO_COLOR="")
    assert "\x1b[32mINFO\x1b[0m" in coloured.stdout
    plain = run_child(code, DUR_AVIVEZ_LOG="info", NO_COLOR="yes")
    assert plain.stdout and "\x1b[" not in plain.stdout


# The demo's trader swaps less than one of USDC's smallest units (10^-6): the
# document builds, every swap fails as a swap of 0 and is undone, and the run
# goes on.
FAILING_SWAPS = """
import pathlib
import dur_avivez
here = pathlib.Path({demo!r})
document = (here / "demo.yaml").read_text().replace("amount1_in: 500", "amount1_in: 0.0000001")
assert "amount1_in: 0.0000001" in document
if {activate}:
    dur_avivez.activate_log()
builder = dur_avivez.SimulatorBuilder.from_yaml(document)
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
out = builder.build().run_to_dict()
assert set(out['trader.all.wallet_holdings:{{token="USDC"}}']["values"]) == {{20000.0}}
"""


def test_a_failed_transaction_is_an_error_event_written_only_once_the_log_is_activated():
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo")
    offline = {"VEDIDUZO_CONFIG": os.path.join(demo, "connection.toml"),
               "VEDIDUZO_CACHE_DIR": os.path.join(demo, "cache"), "VEDIDUZO_CACHE_ACTION": "Read"}
    silent = run_child(FAILING_SWAPS.format(demo=demo, activate=False), **offline)
    assert silent.returncode == 0, silent.stderr
    assert silent.stdout == "" and silent.stderr == ""
    # The default filter, errors only, lets every failure through.
    logged = run_child(FAILING_SWAPS.format(demo=demo, activate=True), NO_COLOR="1", **offline)
    assert logged.returncode == 0, logged.stderr
    assert logged.stderr == ""
    lines = logged.stdout.splitlines()
    assert len(lines) == 25  # a swap an hour, from the day's start to its end
    failure = ("ERROR simulator::shared_state: Error during transaction: Transaction from 0x[0-9a-fA-F]{40}@weth_usdc "
               + re.escape("could not be executed. Reverting to the previous block.: AS"))
    for line in lines:
        assert re.fullmatch(TIME + " " + failure, line), line


# The demo's trader buying three times at its first hour: 500 USDC, then more
# than it holds, then 500 again.
REVERTED_ALONE = """
import pathlib
import yaml
import dur_avivez
here = pathlib.Path({demo!r})
document = yaml.safe_load((here / "demo.yaml").read_text())
document["common"]["timestamp_end"] = document["common"]["timestamp_start"] + 600
actions = document["agents"][1]["strategy"]["continuous_events"][0]["actions"]
too_much = dict(actions[0], action_name="too_much", args={{"amount1_in": 1000000}})
actions[:] = [actions[0], too_much, dict(actions[0], action_name="again")]
dur_avivez.activate_log()
builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(document))
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
out = builder.build().run_to_dict()
print("USDC", out['trader.all.wallet_holdings:{{token="USDC"}}']["values"][-1])
"""


def test_reverting_to_the_previous_block_undoes_the_failed_transaction_alone():
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo")
    offline = {"VEDIDUZO_CONFIG": os.path.join(demo, "connection.toml"),
               "VEDIDUZO_CACHE_DIR": os.path.join(demo, "cache"), "VEDIDUZO_CACHE_ACTION": "Read"}
    child = run_child(REVERTED_ALONE.format(demo=demo), NO_COLOR="1", **offline)
    assert child.returncode == 0, child.stderr
    *logged, last = child.stdout.splitlines()
    assert len(logged) == 1
    trader = dur_avivez.TxRequest.new_random("weth_usdc", "trader", None).sender
    assert re.fullmatch(TIME + " " + re.escape(
        f"ERROR simulator::shared_state: Error during transaction: Transaction from {trader}@weth_usdc could not be "
        f"executed. Reverting to the previous block.: Wallet {trader} (USDC) is depleted, ") + ".*", logged[0]), logged
    # The two purchases around it stand: 20,000 USDC less twice 500.
    assert last == "USDC 19000.0"


BACKTEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "backtest")
RUN_BACKTEST = """
import pathlib
import dur_avivez
dur_avivez.activate_log()
builder = dur_avivez.SimulatorBuilder.from_yaml((pathlib.Path({here!r}) / "backtest.yaml").read_text())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
builder.build().run()
"""
MAX_SQRT_RATIO = 1461446703485210103287273052203988822378723970342


def test_a_replayed_recorded_call_that_fails_is_logged_with_its_block_and_trace_index(tmp_path):
    """The back-test example with its first recorded swap (block 22150011,
    trace index 0) given a price limit of 1, which the pool refuses for a
    purchase of token0 ("SPL"), a second refused swap of that block written
    at trace index 3 (its second call: the line names the trace index, not
    the place), and a trader who has 1 WETH to sell 2 from at block
    22150010. The replayed calls' lines name them after the fixed text; the
    agent's keeps the fixed text alone."""
    here = tmp_path / "backtest"
    shutil.copytree(BACKTEST, here)
    [calls] = (here / "cache").glob("uniswap_v3_pool_calls-*")
    head, size, form, data = calls.read_bytes().split(b"\n", 3)
    rows = json.loads(data)
    assert (rows[0]["block_number"], rows[0]["trace_index"], rows[0]["call_name"]) == (22150011, 0, "Swap")
    assert rows[0]["data"]["zeroForOne"] is False and rows[1]["block_number"] != 22150011
    rows[0]["data"]["sqrtPriceLimitX96"] = "1"
    selling = json.loads(json.dumps(rows[0]))
    selling["trace_index"] = 3
    selling["data"].update(zeroForOne=True, sqrtPriceLimitX96=str(MAX_SQRT_RATIO))
    rows.insert(1, selling)
    data = json.dumps(rows, indent=2).encode()
    calls.write_bytes(b"\n".join([head, b"count=0, size=%d" % len(data), form, data]))
    document = yaml.safe_load((here / "backtest.yaml").read_text())
    trader = document["agents"][1]
    trader["wallet"]["WETH"] = 1
    trader["strategy"]["continuous_events"][0]["frequency"] = 1000  # one sale, at block 22150010
    (here / "backtest.yaml").write_text(yaml.safe_dump(document))

    child = run_child(RUN_BACKTEST.format(here=str(here)), NO_COLOR="1", VEDIDUZO_CONFIG=str(here / "connection.toml"),
                      VEDIDUZO_CACHE_DIR=str(here / "cache"), VEDIDUZO_CACHE_ACTION="Read")
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""
    lines = child.stdout.splitlines()
    assert len(lines) == 3, lines
    stamps, texts = zip(*(line.split(" ", 1) for line in lines))
    assert all(re.fullmatch(TIME, stamp) for stamp in stamps), stamps
    seller = dur_avivez.TxRequest.new_random("usdc_weth", "trader", None).sender
    fixed = "ERROR simulator::shared_state: Error during transaction: Transaction from {}@usdc_weth could not be " \
            "executed. Reverting to the previous block."
    assert texts[0].startswith(fixed.format(seller) + f": Wallet {seller} (WETH) is depleted, "), texts[0]
    replayer = "0x0000000000000000000000000000000000005a03"
    assert list(texts[1:]) == [
        fixed.format(replayer) + " (the recorded Swap call at block 22150011, trace index 0): SPL",
        fixed.format(replayer) + " (the recorded Swap call at block 22150011, trace index 3): SPL",
    ]
    # The README quotes the first of them, docs/protocols.md its place.
    root = os.path.join(BACKTEST, "..", "..")
    readme, protocols = (" ".join(open(os.path.join(root, page), encoding="utf-8").read().split())
                         for page in ("README.md", os.path.join("docs", "protocols.md")))
    assert "``" + texts[1].split(": ", 1)[1] + "``" in readme
    assert '(" (the recorded Swap call at block 22150011, trace index 0)"; see Logging in the README)' in protocols
