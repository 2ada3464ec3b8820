"""What docs/python-api.md says of the exceptions holds: the module's classes
are made on first use and are no attributes of the module, they are caught by
their class name (or by a class once met), each message begins as the
reference's table says, and InternalFaultException is no Exception."""
import pathlib
import re

import pytest

import dur_avivez as d

REFERENCE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python-api.md"

DOCUMENT = """
version: "1.0.0"
agents:
  - {name: alice, wallet: {USDC: 100}, strategy: {}}
common:
  timestamp_start: 1700000000
  timestamp_end: 1700000120
  numeraire: USDC
  block_step_metrics: 1
simulation_environment:
  seed: 1
  tokens_info: {USDC: {decimals: 6}}
  protocols_to_simulate:
    toy: {}
"""


def table_prefixes():
    """Class name -> the message's beginning, from the reference's table."""
    out = {}
    for line in REFERENCE.read_text(encoding="utf-8").splitlines():
        cells = [c.strip() for c in line.split("|")[1:-1]]
        if len(cells) == 3 and cells[0].startswith("`"):
            prefixes = re.findall(r"`([^`]*)`", cells[1])
            for name in re.findall(r"`(\w+)`", cells[0]):
                out[name] = prefixes
    return out


class Toy:
    """A factory of no protocol, kept for its sealed parameters."""

    sealed = None

    def id(self):
        return "toy"

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        return ([], [self])

    def next(self, clock, state, metrics):
        return ([], None)

    def initialize(self, sealed):
        Toy.sealed = sealed
        try:
            d.MetricName(sealed, "no.such.metric.here")
        except Exception as e:
            Toy.micro = e

    def consume(self, sealed, clock):
        return ([], None)


def built():
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(d.ProtocolFactoryAdapter(Toy()))
    return builder.build()


def raised(action):
    try:
        action()
    except Exception as e:
        return e
    raise AssertionError("nothing raised")


class Requesting(Toy):
    """A factory whose generator asks for one request at every block."""

    def __init__(self, request):
        self.request = request

    def next(self, clock, state, metrics):
        return ([self.request], None)


def requesting(request):
    builder = d.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(d.ProtocolFactoryAdapter(Requesting(request)))
    return builder.build()


ADDRESS = "0x" + "11" * 20
USDC = {"USDC": d.TokenMetadata("USD Coin", "USDC", 6)}


def overdrawn():
    wallet = d.Wallet({"USDC": 5}, USDC, [], "a")
    wallet.transfer_to("USDC", -10)
    return wallet


def with_spot(*pairs):
    """The document with custom spot paths for the pairs, each at one price."""
    entries = "".join(f"    - {{name: {pair}, custom: {{timestamps: [1700000000], path: [2]}}}}\n" for pair in pairs)
    return DOCUMENT + "spot:\n  spot_list:\n" + entries


def built_from(document):
    builder = d.SimulatorBuilder.from_yaml(document)
    builder.add_factory(d.ProtocolFactoryAdapter(Toy()))
    return builder.build()


CASES = [
    ("YamlError", lambda: d.SimulatorBuilder.from_yaml("version: [")),
    ("JsonError", lambda: d.SimulatorBuilder.from_json("{")),
    ("JsonError", lambda: d.Simulator.from_json("{")),
    ("SimulatorBuilderError", lambda: d.SimulatorBuilder.from_yaml(DOCUMENT.replace("1700000120", "1600000000")).build()),
    ("SimulatorBuilderError", lambda: built_from(DOCUMENT.replace("alice, wallet: {USDC: 100}, strategy: {}",
                                                                  "alice, strategy: {timed_events: [{timestamp: 1700000000,"
                                                                  " name: e, actions: [{action_name: a, protocol_id: toy,"
                                                                  " condition: '1 <'}]}]}"))),
    # The spot pairs are checked as the simulator is assembled.
    ("SimulatorBuildError", lambda: built_from(with_spot("WETH/DAI"))),
    ("SimulatorBuildError", lambda: built_from(with_spot("WETH/USDC", "WETH/DAI", "DAI/USDC"))),
    ("MicroLanguageError", lambda: (built(), raising(Toy.micro))),
    ("ParseError", lambda: built().get_py_protocol("not an id")),
    ("PyWalletError", lambda: d.Wallet().get_balance_of("USDC")),
    ("DecimalConversionError", lambda: overdrawn().get_balance_of("USDC")),
    ("DecimalConversionError", lambda: dict(overdrawn().holdings)),
    # A request is read when its block runs, by the run method's own class.
    ("SimulatorRunError", lambda: requesting(d.TxRequest("toy", "s", "11" * 20, {"name": "swap"})).run_to_dict()),
    ("SimulatorError", lambda: requesting(d.TxRequest("not an id", "s", ADDRESS, {"name": "swap"})).run()),
    ("SimulatorRunError", lambda: requesting(d.TxRequest("toy", "s", ADDRESS, {"args": {}})).run_to_csv()),
]


def raising(error):
    raise error


@pytest.mark.parametrize("name, action", CASES, ids=[f"{c[0]} {i}" for i, c in enumerate(CASES)])
def test_each_exception_is_told_by_its_class_name_and_begins_as_the_reference_says(name, action):
    error = raised(action)
    assert type(error).__name__ == name, error
    assert type(error).__module__ == "dur_avivez" and type(error).__bases__ == (Exception,)
    assert not hasattr(d, name)
    prefixes = table_prefixes()[name]
    assert any(str(error).startswith(p.rstrip(".").rstrip()) for p in prefixes), (str(error), prefixes)


def test_a_class_once_met_catches_its_later_raises():
    first = raised(lambda: d.SimulatorBuilder.from_yaml("version: ["))
    with pytest.raises(type(first)):
        d.SimulatorBuilder.from_yaml("{{")


def test_internal_fault_is_a_base_exception_that_except_exception_does_not_catch():
    with pytest.raises(BaseException) as info:
        try:
            d.SimulatorBuilder.new()
        except Exception:  # the reference says this does not catch it
            pytest.fail("caught by except Exception")
    assert type(info.value).__name__ == "InternalFaultException"
    assert type(info.value).__bases__ == (BaseException,)
    assert "InternalFaultException" in table_prefixes() or "InternalFaultException" in REFERENCE.read_text()


def test_a_wallet_keeps_what_its_transfers_leave_and_refuses_amounts_past_the_decimals():
    wallet = d.Wallet({"USDC": 5}, USDC, [], "a")
    wallet.transfer_from("USDC", -3)  # a negative take raises the balance
    assert wallet.get_balance_of("USDC") == 8
    wallet.transfer_to("USDC", "0.5")
    assert wallet.get_balance_of_float("USDC") == pytest.approx(8.5e-6)
    assert type(raised(wallet.get_state)).__name__ == "DecimalConversionError"
    with pytest.raises(ValueError, match="decimal value beyond the 96-bit range"):
        wallet.transfer_to("USDC", 10**40)
    with pytest.raises(ValueError, match="decimal value beyond the 96-bit range"):
        d.Wallet({"USDC": 10**40}, USDC, [], "a")


@pytest.mark.parametrize("pairs, why", [
    (("WETH/DAI",), "no pair prices USDC, the numeraire"),
    (("WETH/USDC", "WBTC/DAI"), "no chain of pairs joins WBTC/DAI to WETH/USDC"),
    (("WETH/USDC", "WETH/DAI", "DAI/USDC"), "the pair DAI/USDC closes a cycle"),
    (("WETH/USDC", "WETH/DAI"), None),  # a tree that holds the numeraire builds
])
def test_spot_pairs_that_form_no_single_tree_holding_the_numeraire_fail_the_assembly(pairs, why):
    if why is None:
        built_from(with_spot(*pairs))
        return
    error = raised(lambda: built_from(with_spot(*pairs)))
    assert type(error).__name__ == "SimulatorBuildError"
    assert str(error) == "Error when building simulator: Spot Oracle pairs do not form a single acyclic graph: " + why


def exceptions_example():
    """The first Python example under the reference's "Exceptions"."""
    section = REFERENCE.read_text(encoding="utf-8").split("\n## Exceptions\n", 1)[1]
    return section.split("```python\n", 1)[1].split("```", 1)[0]


def builder_of(factory, document=DOCUMENT):
    builder = d.SimulatorBuilder.from_yaml(document)
    builder.add_factory(d.ProtocolFactoryAdapter(factory))
    return builder


# Each road through the example: the builder it is handed, what it prints
# first, and whether it leaves the outputs.
EXAMPLE_ROADS = [
    ("the build refused", lambda: builder_of(Toy(), DOCUMENT.replace("1700000120", "1600000000")),
     "the document or its assembly was refused: Error when creating builder: ", False),
    ("the build accepted and the run stopped",
     lambda: builder_of(Requesting(d.TxRequest("toy", "s", "11" * 20, {"name": "swap"}))),
     "the run stopped: Error when running simulator: ", False),
    ("the build accepted and the run done", lambda: builder_of(Toy()), "", True),
]


@pytest.mark.parametrize("road, make, printed, outputs", EXAMPLE_ROADS, ids=[r[0] for r in EXAMPLE_ROADS])
def test_the_exceptions_example_runs_on_each_road(capsys, road, make, printed, outputs):
    scope = {"builder": make()}
    exec(exceptions_example(), scope)
    shown = capsys.readouterr().out
    assert shown.startswith(printed) and (shown == "") == (printed == ""), (road, shown)
    assert ("out" in scope) == outputs, road
    if outputs:
        assert isinstance(scope["out"], dict)
