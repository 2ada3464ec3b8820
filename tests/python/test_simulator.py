"""SimulatorBuilder and Simulator end to end, on documents that need no data
service (a 12-second chain, token decimals given in the document): building,
running, iterating, the three output forms checked against Python's json
and csv, saved state and deep copies, and every failure's exception class."""
import copy
import csv
import datetime
import decimal
import io
import json
import math
import os
import re
import subprocess
import sys

import pytest

import dur_avivez

Builder = dur_avivez.SimulatorBuilder
Simulator = dur_avivez.Simulator

# 1,700,000,000 to 1,700,120,000 on the 12-second chain: 10,000 blocks.
START, END = 1_700_000_000, 1_700_120_000


def document(sections="{}", agents="[]", extra="", end=END):
    return (
        '{"version": "1.0.0", "agents": ' + agents + ', "common": {"timestamp_start": ' + str(START)
        + ', "timestamp_end": ' + str(end) + ', "numeraire": "USDC"' + extra
        + '}, "simulation_environment": {"seed": 1, "tokens_info": {"USDC": {"decimals": 6}, '
        '"WETH": {"decimals": 18}}, "protocols_to_simulate": ' + sections + "}}"
    )


# Only USDC, the numeraire: nothing else is priced, and a wallet token no
# metric can name is refused.
AGENTS = (
    '[{"name": "alice", "wallet": {"USDC": 100}, "strategy": {}},'
    ' {"name": "bob", "wallet": {"USDC": "0.25"}, "strategy": {}}]'
)


def simulator(agents=AGENTS, **kw):
    return Builder.from_json(document(agents=agents, **kw)).build()


# ---------------------------------------------------------------------------
# Failures: one table. Each row: the operation, the exception class's name,
# the exact text (or a prefix ending in "..."), and the class's base.


def _saved():
    return simulator().to_json()


FAILURES = [
    ("trailing text", lambda: Builder.from_json(document() + " x"), "JsonError",
     "Error json: trailing characters at line 1 column ...", Exception),
    ("number document", lambda: Builder.from_json("1"), "JsonError",
     "Error json: invalid type: integer `1`, expected internally tagged enum ConfigFile at line 1 column 1",
     Exception),
    ("no version", lambda: Builder.from_json('{"common": {}}'), "JsonError",
     "Error json: missing field `version`...", Exception),
    ("empty yaml", lambda: Builder.from_yaml(""), "YamlError", "Error yaml: EOF while parsing a value", Exception),
    ("two yaml documents", lambda: Builder.from_yaml(document() + "\n---\n" + document()), "YamlError",
     "Error yaml: deserializing from YAML containing more than one document is not supported", Exception),
    ("new", lambda: Builder.new(), "InternalFaultException", "not implemented", BaseException),
    ("kind without factory", lambda: Builder.from_json(document('{"uniswap_v3": {}}')).build(),
     "SimulatorBuildError",
     "Error when building simulator: Expected protocol kind uniswap_v3 which does not exist", Exception),
    ("wallet balance below zero",
     lambda: Builder.from_json(document(agents='[{"name": "carol", "wallet": {"USDC": -1}, "strategy": {}}]')).build(),
     "SimulatorBuilderError", "Error when creating builder: lower than 0 (in agents[0].wallet.USDC)", Exception),
    ("wallet token nothing prices",
     lambda: Builder.from_json(document(agents='[{"name": "carol", "wallet": {"USDC": 1, "WETH": "1.5"}}]')).build(),
     "SimulatorBuildError", "Error when building simulator: Symbol WETH is not allowed here; a wallet may hold USDC "
     "(in agents[0].wallet.WETH)", Exception),
    ("wallet balance below zero beyond the decimal's range",
     lambda: Builder.from_json(document(agents='[{"name": "carol", "wallet": {"USDC": -1e308}, "strategy": {}}]')).build(),
     "SimulatorBuilderError", "Error when creating builder: lower than 0 (in agents[0].wallet.USDC)", Exception),
    ("interval ending before its start", lambda: Builder.from_json(document(end=START - 12)).build(),
     "SimulatorBuilderError",
     "Error when creating builder: 1699999988 is before timestamp_start 1700000000 (in common.timestamp_end)",
     Exception),
    ("empty saved state", lambda: Simulator.from_json("[]"), "JsonError",
     "Error json: invalid length 0, expected struct PySimulator with 2 elements at line 1 column 2", Exception),
    ("saved state without inner", lambda: Simulator.from_json('{"outer": 1}'), "JsonError",
     "Error json: missing field `inner`...", Exception),
    ("saved state with trailing text", lambda: Simulator.from_json(_saved() + "\nx"), "JsonError",
     "Error json: trailing characters at line 2 column 1", Exception),
    ("protocol id beginning with a digit", lambda: simulator().get_py_protocol("1pool"), "ParseError",
     "Parsing error: ...", Exception),
    ("collect_observables", lambda: simulator().collect_observables([], 0), "InternalFaultException",
     "not implemented", BaseException),
    ("metric image cut short", lambda: dur_avivez.MetricName.deserialize([]), "MsgPackDecodeError",
     "Error decoding msgpack: ...", Exception),
]


@pytest.mark.parametrize("name, action, cls, text, base", FAILURES, ids=[f[0] for f in FAILURES])
def test_failures_raise_their_own_class_with_their_text(name, action, cls, text, base):
    with pytest.raises(base) as first:
        action()
    with pytest.raises(base) as second:
        action()
    err = first.value
    assert type(err).__name__ == cls
    assert type(err).__module__ == "dur_avivez"
    assert type(err).__bases__ == (base,)
    assert type(second.value) is type(err), "a second raise makes a second class"
    assert not hasattr(dur_avivez, cls)
    if text.endswith("..."):
        assert str(err).startswith(text[:-3]), str(err)
    else:
        assert str(err) == text
    assert err.args == (str(err),)


def test_a_wallet_token_a_python_protocol_adds_to_the_metrics_tokens_is_held_and_shown():
    # Nothing prices WETH; the protocol's add_common lets the agents' metrics
    # name it, so the wallet may hold it (net_position still leaves it out).
    import counter_ticker

    class Adding(counter_ticker.Counter):
        def register(self, parameters):
            super().register(parameters)
            parameters.add_common(["WETH"])

    text = counter_ticker.DOCUMENT.replace("{USDC: 100}", '{USDC: 100, WETH: "2.5"}').replace(
        "{USDC: {decimals: 6}}", "{USDC: {decimals: 6}, WETH: {decimals: 18}}")
    builder = Builder.from_yaml(text)
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(counter_ticker.Counting(Adding)))
    run = builder.build().run_to_dict()
    assert run['alice.all.wallet_holdings:{token="WETH"}']["values"][0] == 2.5
    assert run["alice.all.net_position"]["values"][0] == 100


def yaml_with_custom_variables(variables):
    return ("version: 1.0.0\n"
            "common: {timestamp_start: 1700000000, timestamp_end: 1700120000, numeraire: USDC}\n"
            "simulation_environment: {seed: 1}\n"
            "agents:\n"
            "  - name: a\n"
            "    wallet: {USDC: 1}\n"
            "    strategy:\n"
            "      custom_variables:\n" + "".join(f"        - {{name: v{i}, value: {v}}}\n" for i, v in enumerate(variables)))


def nested(levels, item):
    return "[" * levels + item + "]" * levels


# Chained anchors, each nesting 120 levels around an alias of the one before:
# the text nests 126 levels, the value 36,000. The alias on line 10 is the
# first whose copy would go past 128.
CHAINED = yaml_with_custom_variables(
    ["&v0 " + nested(120, "0")] + [f"&v{i} " + nested(120, f"*v{i - 1}") for i in range(1, 300)])
# 50 KB of "0," beside 100 copies of a list of 1,111 nodes made of aliases.
ALIASED = yaml_with_custom_variables(
    ["[" + "0," * 25_000 + "0]", "&a0 [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]", "&a1 [" + ", ".join(["*a0"] * 10) + "]",
     "&a2 [" + ", ".join(["*a1"] * 10) + "]", "[" + ", ".join(["*a2"] * 100) + "]"])

# Each refusal names where it stopped: the copy of the first anchor inside
# the second custom variable's value, 120 lists down (a long place is shown
# cut short), and the twelfth alias of the last value.
HOSTILE_YAML = [
    ("aliases nesting deeper than the text", CHAINED,
     f"YamlError: Error yaml: recursion limit exceeded at line 10 column {CHAINED.splitlines()[9].index('*v0') + 1}"
     " (in agents[0].strategy.c\u2026" "0][0][0][0][0][0][0] (404 characters))"),
    ("aliases copying far more than the text", ALIASED, "YamlError: Error yaml: repetition limit exceeded"
     " (in agents[0].strategy.custom_variables[4].value[11])"),
]

READ_YAML = (
    "import sys, dur_avivez\n"
    "try:\n"
    "    dur_avivez.SimulatorBuilder.from_yaml(sys.stdin.read())\n"
    "    print('read')\n"
    "except Exception as e:\n"
    "    print(f'{type(e).__name__}: {e}')\n"
)


# In a child, so that a crash fails this test alone.
@pytest.mark.parametrize("name, text, outcome", HOSTILE_YAML, ids=[h[0] for h in HOSTILE_YAML])
def test_hostile_yaml_raises_the_modules_exception(name, text, outcome):
    child = subprocess.run([sys.executable, "-c", READ_YAML], input=text, capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == outcome


# A Python value nesting `levels` containers, handed to a simulation as a
# request's arguments (a generator's dict payload) or as a protocol's metric
# parameters, on a Python thread whose stack is 256 KiB: the run, a save and
# a run of the restored state, in a child so that a crash fails this case
# alone. Python's own json and repr take such values on a stack of 128 KiB.
DEEP_PYTHON_VALUE = """\
import sys, threading
sys.path.insert(0, sys.argv[1])
import dur_avivez as d
from test_python_protocols import METRICS_CONFIG, Factory, Gen, Pool, build
road, levels = sys.argv[2], int(sys.argv[3])


def nested(n):
    value = 0
    for _ in range(n):
        value = [value]
    return value


class Sending(Gen):
    def next(self, clock, state, metrics):
        alice = state.agent_name_to_addr("alice")
        payload = {"name": "poke", "args": {"a": nested(levels - 1)}}
        return [d.TxRequest("pool", "gen", alice, payload)], clock.current_block() + 1


class Registering(Pool):
    def register(self, parameters):
        parameters.add_yaml_protocol(METRICS_CONFIG, self.name, [nested(levels)])


def attempt():
    try:
        parts = {"arguments": lambda: ([Pool()], [Sending()]), "parameters": lambda: ([Registering()], [Gen()])}
        sim = build(Factory(make=parts[road]))
        sim.run()
        d.Simulator.from_json(sim.to_json()).run()
        print("ran, saved and restored")
    except Exception as e:
        print(f"{type(e).__name__}: {str(e).splitlines()[0]}")


threading.stack_size(256 << 10)
worker = threading.Thread(target=attempt)
worker.start()
worker.join()
"""
ARGUMENTS_TOO_DEEP = ("SimulatorError: Error running simulator: Generic error: Generic errors: "
                      "[Error python conversion: recursion limit exceeded at `args` in the payload of the request "
                      "from `gen` to `pool`]")
PARAMETERS_TOO_DEEP = "StackBindingError: Error binding: dur_avivez.PyConversionError: Error python conversion: " \
                      "recursion limit exceeded (raised by register of the protocol pool, of class __main__.Registering)"


@pytest.mark.parametrize("road, levels, outcome", [
    ("arguments", 511, "ran, saved and restored"),
    ("arguments", 512, "ran, saved and restored"),
    ("arguments", 513, ARGUMENTS_TOO_DEEP),
    ("parameters", 511, "ran, saved and restored"),
    ("parameters", 512, "ran, saved and restored"),
    ("parameters", 513, PARAMETERS_TOO_DEEP),
])
def test_a_deep_python_value_runs_or_raises_the_modules_exception_on_a_small_thread_stack(road, levels, outcome):
    child = subprocess.run([sys.executable, "-c", DEEP_PYTHON_VALUE, os.path.dirname(__file__), road, str(levels)],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == outcome


ARGUMENT_ERRORS = [
    (lambda: Simulator(), "No constructor defined for Simulator"),
    (lambda: Builder(), "No constructor defined for SimulatorBuilder"),
    (lambda: Builder.from_json(document()).add_factory(42),
     "argument 'factory': 'int' object cannot be converted to 'ProtocolFactoryAdapter'"),
    (lambda: simulator().get_py_protocol(5), "argument 'id': 'int' object cannot be converted to 'PyString'"),
    (lambda: simulator().collect_observables("abc", 0), "argument '_metrics': Can't extract `str` to a sequence"),
    (lambda: simulator().__deepcopy__([]), "argument '_memo': 'list' object cannot be converted to 'PyDict'"),
    (lambda: Builder.from_json(), "from_json() missing 1 required positional argument: 'config'"),
]


@pytest.mark.parametrize("action, text", ARGUMENT_ERRORS)
def test_argument_errors_are_type_errors(action, text):
    with pytest.raises(TypeError) as info:
        action()
    assert str(info.value) == text


# ---------------------------------------------------------------------------
# Module and classes


# name, module, subclassable, text signature, documentation text
CLASS_TABLE = [
    ("ProtocolFactoryAdapter", "dur_avivez", False, "(py_object)", None),
    ("MetricName", "dur_avivez", False, "(parameters, name)", None),
    ("ObservableDescription", "dur_avivez", False, "(protocol_ids, aggregation_targets, aggregation_outputs)", None),
    ("Metrics", "dur_avivez", False, None, "mirror of [`simulator::ObserverOutputs`]"),
    ("Parameters", "dur_avivez", False, None, "mirror of [`simulator::Parameters`]"),
    ("SealedParameters", "dur_avivez", False, None, "mirror of [`simulator::SealedParameters`]"),
    ("MutBuilderSharedState", "dur_avivez", False, None, "mirror of [`simulator::SharedState`]"),
    ("MutSharedState", "duvasimlib", False, None, None),
    ("RefSharedState", "dur_avivez", False, None, None),
    ("RevertibleSharedState", "duvasimlib", False, None, None),
    ("SimulationClock", "dur_avivez", False, None, "mirror of [`simulator::SimulationClock`]"),
    ("SimulationTime", "dur_avivez", False, None, "mirror of [`simulator::SimulationClock`]"),
    ("Simulator", "dur_avivez", False, None, None),
    ("SimulatorBuilder", "dur_avivez", False, None, None),
    ("TxRequest", "dur_avivez", False, "(protocol, source, sender, payload)", "mirror of [`simulator::TxRequest`]"),
    ("LPTokenUniv3", "dur_avivez", False, "(*args, **kwargs)", None),
    ("StateERC721", "dur_avivez", True, "(*args, **kwargs)", None),
    ("TokenMetadata", "dur_avivez", True, "(*args, **kwargs)", None),
    ("WalletState", "dur_avivez", True, None, None),
    ("Wallet", "dur_avivez", True, "(*args, **kwargs)", None),
]


def test_classes_are_registered_in_their_fixed_order_with_their_table_entries():
    names = dur_avivez.__all__
    assert names[:len(CLASS_TABLE)] == [row[0] for row in CLASS_TABLE]
    assert names.index("SimulatorBuilder") < names.index("implementations") < names.index("vediduzo")
    # The classes, then the two submodules and the three functions: 25 names.
    assert names[len(CLASS_TABLE):] == ["implementations", "vediduzo", "version", "full_version", "activate_log"]
    assert len(names) == 25
    assert names[-3:] == ["version", "full_version", "activate_log"]
    for name, module, subclassable, signature, doc in CLASS_TABLE:
        cls = getattr(dur_avivez, name)
        assert cls.__module__ == module, name
        assert cls.__text_signature__ == signature, name
        if doc is not None:
            assert cls.__doc__ == doc, name
        if subclassable:
            type("Sub", (cls,), {})
        else:
            with pytest.raises(TypeError):
                type("Sub", (cls,), {})
    assert dur_avivez.Parameters.__doc__ == "mirror of [`simulator::Parameters`]"
    assert dur_avivez.Metrics.__doc__ == "mirror of [`simulator::ObserverOutputs`]"
    assert dur_avivez.ProtocolFactoryAdapter.__text_signature__ == "(py_object)"
    assert Simulator.run.__doc__ == "Will run all events of the simulation"
    assert Simulator.run.__text_signature__ == "($self)"
    assert Simulator.from_json.__text_signature__ == "(json)"
    assert Builder.from_yaml.__doc__ == "Create a new instance of the simulator builder from a json config file"
    assert Builder.add_factory.__text_signature__ == "($self, factory)"
    with pytest.raises(TypeError):
        type("Sub", (Simulator,), {})


def test_factory_function_returns_a_new_adapter_each_call():
    make = dur_avivez.implementations.uniswap_v3_pool_factory
    assert dur_avivez.implementations.__all__ == ["uniswap_v3_pool_factory"]
    assert dur_avivez.implementations.__name__ == "implementations"
    a, b = make(), make()
    assert type(a) is dur_avivez.ProtocolFactoryAdapter and a is not b


# ---------------------------------------------------------------------------
# Building and running


def test_builder_accepts_trailing_whitespace_and_builds_separate_simulators():
    builder = Builder.from_json(document(agents=AGENTS) + "\n  \r\n\t")
    adapter = dur_avivez.implementations.uniswap_v3_pool_factory()
    builder.add_factory(adapter)
    builder.add_factory(adapter)  # the same adapter twice is kept, and used once
    first, second = builder.build(), builder.build()
    assert first is not second
    assert next(first).block == next(second).block


def test_iteration_yields_one_observation_per_interval_then_run_does_nothing():
    sim = simulator()
    observations = list(sim)
    # The default interval is a hundredth of the run (10,000 blocks).
    blocks = [o.block for o in observations]
    assert len(blocks) == 101
    assert {b - a for a, b in zip(blocks, blocks[1:])} == {100}
    assert sim.run() is None
    assert list(sim) == []


def test_configured_interval_and_a_run_without_periodic_observation():
    assert len(list(simulator(extra=', "block_step_metrics": 2500'))) == 5
    # A run of fewer than 100 blocks observes nothing by default (99 // 100)...
    assert list(simulator(end=START + 12 * 99)) == []
    # ...but an interval of 0, written, is a slip and refused, naming the key.
    with pytest.raises(Exception) as info:
        simulator(extra=', "block_step_metrics": 0')
    assert type(info.value).__name__ == "SimulatorBuilderError"
    assert str(info.value) == ("Error when creating builder: 0 observes nothing: leave block_step_metrics out for its "
                               "default, or give 1 or more (in common.block_step_metrics)")


def test_observation_values_time_and_text():
    first = next(iter(simulator()))
    values = first.observables
    assert values is not first.observables
    assert values['bob.all.wallet_holdings:{token="USDC"}'] == decimal.Decimal("0.25")
    assert all(isinstance(v, decimal.Decimal) for v in values.values())
    assert first.time.tzinfo == datetime.timezone.utc
    # The first block of the run is the last one at or before the start time.
    assert START - 12 < first.time.timestamp() <= START
    text = repr(first)
    assert text.startswith(f"SingleStepObservables(block={first.block}, time=")
    stamp = first.time.strftime("%Y-%m-%dT%H:%M:%SZ")
    assert f"time={stamp}, observables={{" in text
    assert "'bob.all.wallet_holdings:{token=\"USDC\"}': 0.25" in text


def test_get_py_protocol_and_list_protocols_without_protocols():
    sim = simulator()
    assert sim.list_protocols() == []
    assert sim.get_py_protocol("pool") is None
    assert sim.get_py_protocol("0x" + "AB" * 20) is None
    with pytest.raises(TypeError):
        sim.get_py_protocol(1)
    # The flag was given back after the TypeError.
    assert sim.run() is None


# ---------------------------------------------------------------------------
# Outputs against Python's own json and csv

NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?")


def numbers_as_floats(text):
    return NUMBER.sub(lambda m: repr(float(m.group())), text)


def test_run_to_json_is_pythons_indented_json_of_run_to_dict_sorted_by_name():
    as_dict = simulator().run_to_dict()
    text = simulator().run_to_json()
    assert list(as_dict) != sorted(as_dict) or len(as_dict) > 1
    expected = json.dumps({k: as_dict[k] for k in sorted(as_dict)}, indent=2)
    # The base writes numbers its own way (exponents, integral doubles).
    assert numbers_as_floats(text) == numbers_as_floats(expected)
    assert not text.endswith("\n")
    for series in as_dict.values():
        assert len(series["block_timestamps"]) == len(series["values"]) == 101
        assert all(isinstance(t, int) for t in series["block_timestamps"])
        assert all(isinstance(v, float) and not math.isnan(v) for v in series["values"])


def test_run_to_csv_reads_back_with_pythons_csv():
    as_dict = simulator().run_to_dict()
    rows = list(csv.reader(io.StringIO(simulator().run_to_csv(), newline="")))
    header, body = rows[0], rows[1:]
    assert header == ["block_number", "block_timestamp"] + sorted(as_dict)
    assert len(body) == 101
    for i, row in enumerate(body):
        for name, cell in zip(header[2:], row[2:]):
            assert float(cell) == as_dict[name]["values"][i]
            assert int(row[1]) == as_dict[name]["block_timestamps"][i]


def test_outputs_of_a_run_without_metrics():
    assert simulator(agents="[]").run_to_json() == "{}"
    assert simulator(agents="[]").run_to_dict() == {}
    assert simulator(agents="[]").run_to_csv() == "block_number,block_timestamp\n"


# ---------------------------------------------------------------------------
# Saved state and copies


def test_saved_state_and_deep_copy_continue_where_the_source_stood():
    source = simulator()
    for _ in range(7):
        next(source)
    saved = source.to_json()
    assert saved.startswith('{"inner":{"observe_all_interval":100,')
    assert "\n" not in saved
    state = json.loads(saved)
    assert list(state) == ["inner"]
    assert list(state["inner"]) == ["observe_all_interval", "collect_all_observables", "time", "generators",
                                    "mem_pool", "observable_mapping", "shared_state", "current_block",
                                    "aggregations"]
    restored = Simulator.from_json(saved + "\n\n")
    in_array = Simulator.from_json("[" + saved[len('{"inner":'):-1] + "]")
    copied = copy.deepcopy(source)
    expected = source.run_to_json()
    assert source.run_to_json() == "{}"  # the source is at its end
    assert copied.run_to_json() == expected
    assert restored.run_to_json() == expected
    assert in_array.run_to_json() == expected


# ---------------------------------------------------------------------------
# Interrupts

LONG_RUN = (
    "import json, signal, dur_avivez, sys\n"
    "doc = sys.argv[1]\n"
    "sim = dur_avivez.SimulatorBuilder.from_json(doc).build()\n"
    "def interrupt(*_):\n"
    "    raise KeyboardInterrupt\n"
    "signal.signal(signal.SIGALRM, interrupt)\n"
    "signal.setitimer(signal.ITIMER_REAL, 0.2)\n"
    "try:\n"
    "    sim.run()\n"
    "except KeyboardInterrupt:\n"
    "    print('interrupted')\n"
    "print('usable', sim.list_protocols() == [] and sim.to_json().startswith('{\"inner\"'))\n"
)


@pytest.mark.parametrize("interval", [1, 10 ** 12], ids=["observed at every block", "observed at its start alone"])
def test_a_signal_ends_a_long_run_and_leaves_the_simulator_usable(interval):
    # Ten years of blocks; observed at its start alone, the rest of the run
    # is one step, interrupted between its blocks.
    # An agent with an event at every block keeps the run visiting each block.
    busy = AGENTS[:-1] + (', {"name": "bot", "wallet": {}, "strategy": {"continuous_events": [{"timestamp": ' + str(START) + ','
                          ' "name": "tick", "frequency": 1, "actions": []}]}}]')
    doc = document(agents=busy, extra=', "block_step_metrics": %d' % interval, end=START + 10 * 365 * 24 * 3600)
    child = subprocess.run([sys.executable, "-c", LONG_RUN, doc], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:2] == ["interrupted", "usable True"]


# Another thread, started 0.1 s into a run, tries the running simulator and
# then sends the process SIGINT; the simulation holds a Python generator
# (woken at every block) or built-in objects alone.
FROM_ANOTHER_THREAD = (
    "import json, os, signal, sys, threading, dur_avivez\n"
    # A SIGINT ignored by the process that started the tests (a shell's
    # background job) is ignored here too: the run must see it.
    "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
    "class Ticker:\n"
    "    def id(self): return 'ticker'\n"
    "    def next(self, clock, state, metrics): return ([], clock.current_block() + 1)\n"
    "class Factory:\n"
    "    def id(self): return 'ticker'\n"
    "    def simulation_schema(self): return '{}'\n"
    "    backtest_schema = common_schema = simulation_schema\n"
    "    def build(self, time, state, common, backtest, section): return ([], [Ticker()])\n"
    "builder = dur_avivez.SimulatorBuilder.from_json(sys.argv[1])\n"
    "builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))\n"
    "sim = builder.build()\n"
    "seen = []\n"
    "def meanwhile():\n"
    "    try:\n"
    "        sim.to_json()\n"
    "        seen.append('read')\n"
    "    except RuntimeError as e:\n"
    "        seen.append(str(e))\n"
    "    os.kill(os.getpid(), signal.SIGINT)\n"
    "threading.Timer(0.1, meanwhile).start()\n"
    "try:\n"
    "    sim.run_to_dict()\n"
    "    seen.append('finished')\n"
    "except KeyboardInterrupt:\n"
    "    seen.append('interrupted')\n"
    "seen.append(len(sim.run_to_dict()) > 0)\n"
    "print(json.dumps(seen))\n"
)


@pytest.mark.parametrize("sections, outcomes", [
    # The generator's Python lets the thread run mid-run: the simulator is
    # borrowed, and the signal ends the run between blocks, the rest to run.
    ('{"ticker": {}}', [["Already mutably borrowed", "interrupted", True]]),
    # Built-in objects alone: the thread runs once the blocks are done, and
    # the signal comes as the call ends, in it (every output lost) or just
    # after it returned.
    ("{}", [["read", "interrupted", False], ["read", "finished", "interrupted", False]]),
], ids=["with a Python generator", "built-in objects alone"])
def test_another_thread_runs_where_the_run_lets_it_and_its_sigint_ends_the_run(sections, outcomes):
    busy = AGENTS[:-1] + (', {"name": "bot", "wallet": {}, "strategy": {"continuous_events": [{"timestamp": '
                          + str(START) + ', "name": "tick", "frequency": 1, "actions": []}]}}]')
    # Some 4 million blocks, about a second of blocks with nothing to do, so
    # that the run outlasts the other thread's 0.1 s wait.
    doc = document(sections=sections, agents=busy, extra=', "block_step_metrics": 100',
                   end=START + 600 * 24 * 3600)
    child = subprocess.run([sys.executable, "-c", FROM_ANOTHER_THREAD, doc], capture_output=True, text=True,
                           timeout=300)
    assert child.returncode == 0, child.stderr
    assert json.loads(child.stdout) in outcomes



# Two simulations, each with a generator woken at every block that notes its
# simulation's name, run in two threads at once.
TWO_THREADS = (
    "import sys, threading, dur_avivez\n"
    "seen = []\n"
    "class Ticker:\n"
    "    def __init__(self, name): self.name = name\n"
    "    def id(self): return 'ticker'\n"
    "    def next(self, clock, state, metrics):\n"
    "        seen.append(self.name)\n"
    "        return ([], clock.current_block() + 1)\n"
    "class Factory:\n"
    "    def __init__(self, name): self.name = name\n"
    "    def id(self): return 'ticker'\n"
    "    def simulation_schema(self): return '{}'\n"
    "    backtest_schema = common_schema = simulation_schema\n"
    "    def build(self, time, state, common, backtest, section): return ([], [Ticker(self.name)])\n"
    "def built(name):\n"
    "    builder = dur_avivez.SimulatorBuilder.from_json(sys.argv[1])\n"
    "    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory(name)))\n"
    "    return builder.build()\n"
    "sims = {name: built(name) for name in 'ab'}\n"
    "threads = [threading.Thread(target=sims[name].run_to_dict) for name in 'ab']\n"
    "for thread in threads: thread.start()\n"
    "for thread in threads: thread.join()\n"
    "print(seen.count('a'), seen.count('b'), sum(x != y for x, y in zip(seen, seen[1:])))\n"
)


def test_simulations_with_python_objects_in_two_threads_take_turns_for_the_lock():
    doc = document(sections='{"ticker": {}}', extra=', "block_step_metrics": 100', end=START + 20 * 24 * 3600)
    child = subprocess.run([sys.executable, "-c", TWO_THREADS, doc], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    a, b, switches = map(int, child.stdout.split())
    # Both ran every block (20 days of 12 s blocks, and the first), and neither
    # waited for the other to end: the wakings of the two alternate.
    assert a == b == 20 * 24 * 300 + 1
    assert switches > 2, switches


TRACED = (
    "import sys, dur_avivez\n"
    "dur_avivez.activate_log()\n"
    "b = dur_avivez.SimulatorBuilder.from_json(sys.argv[1])\n"
    "s = b.build()\n"
    "s.list_protocols()\n"
    "try:\n"
    "    s.get_py_protocol('1x')\n"
    "except Exception:\n"
    "    pass\n"
    "s.run_with_gil()\n"
)


def test_methods_trace_their_spans_and_results():
    env = dict(__import__("os").environ, DUR_AVIVEZ_LOG="dur_avivez=trace", NO_COLOR="1")
    child = subprocess.run([sys.executable, "-c", TRACED, document()], capture_output=True, text=True,
                           timeout=60, env=env)
    assert child.returncode == 0, child.stderr
    lines = [line.split("Z ", 1)[1] for line in child.stdout.splitlines() if " TRACE " in line]
    assert lines[0].startswith("TRACE from_json: dur_avivez::simulator_builder: return=Ok(")
    assert lines[1].startswith("TRACE build: dur_avivez::simulator_builder: return=Ok(")
    assert lines[2] == "TRACE list_protocols: dur_avivez::simulator: return=Ok([])"
    assert lines[3].startswith('TRACE get_py_protocol: dur_avivez::simulator: return=Err(ParseError("Parsing error: ')
    # The run's span nests inside run_with_gil's.
    assert "TRACE run_with_gil:run: dur_avivez::simulator: return=Ok(None)" in lines
    assert lines[-1] == "TRACE run_with_gil: dur_avivez::simulator: return=Ok(None)"
