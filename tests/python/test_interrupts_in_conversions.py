"""A KeyboardInterrupt or SystemExit raised by any Python code the module
runs while it reads an answer (a user's __index__, __float__, __str__,
__repr__, __lt__, a Sequence's __len__ and __getitem__, a Mapping's
iteration and its class's __hash__ and __eq__, a property, a
__getattribute__, a dict's own keys(), a named tuple's generated
constructor) reaches the caller as itself, never as a
conversion's failure, and the run taken up again (built again, or run again)
ends as the unbroken run: a run stopped part-way goes on from the call whose
answer was being read, asking none before it again.

The simulation and its objects are in interrupted_conversions_run.py, run
in a fresh interpreter that reads the demo's result cache: once for the table
of every place the module reads an answer at (each raising once, each
interrupt, along run_to_dict() and iteration) and a saved state's pickling
and unpickling; once for a sweep of real SIGINTs sent at random moments.
The same holds where a wallet's metadata objects are pickled and unpickled as
a protocol's insert_wallet and get_wallet convert the wallet, and where a
constructor looks a keyword argument up by the keyword's own __eq__."""
import json
import pickle
import pathlib
import re
import subprocess
import sys

import pytest

import dur_avivez as d
from provider_support import offline_env
import interrupted_conversions_run as conversions

HERE = pathlib.Path(__file__).resolve().parent
DEMO = HERE.parents[1] / "examples" / "demo"


def run_child(args):
    env = offline_env()
    env.update(VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(DEMO / "cache"),
               VEDIDUZO_CACHE_ACTION="Read")
    done = subprocess.run([sys.executable, str(HERE / "interrupted_conversions_run.py"), json.dumps(args)],
                          capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def interrupted_reads():
    return run_child({"mode": "table"})


TABLE = [(place, variant, interrupt, road) for place, variant in conversions.CASES
         for interrupt in conversions.INTERRUPTS for road in conversions.ROADS]


@pytest.mark.parametrize("place, variant, interrupt, road", TABLE,
                         ids=["%s-%s-%s" % (c[0], c[2], c[3]) for c in TABLE])
def test_an_interrupt_while_an_answer_is_read_is_raised_as_itself_and_the_run_goes_on(
        interrupted_reads, place, variant, interrupt, road):
    got = interrupted_reads["table"]["%s | %s | %s" % (place, interrupt, road)]
    # The place was reached, its interrupt came out once and as itself (a
    # build interrupted is built again, a run run again), and the run ended
    # as the unbroken one: its outputs, its holdings, and, for the
    # unreadable observation, its failure. The run taken up again asked the
    # call whose answer was read once more, and no other.
    assert got["sprung"], got
    assert got["raised"] == [interrupt], got
    assert got["equal"], got
    assert (got["fault"] is None) == (variant != "unreadable"), got
    assert got["asked_again"] == conversions.asked_again(place, variant), got


@pytest.mark.parametrize("place", conversions.SAVED_CASES)
@pytest.mark.parametrize("interrupt", list(conversions.INTERRUPTS))
def test_an_interrupt_while_a_saved_state_pickles_or_unpickles_is_raised_as_itself(interrupted_reads, place,
                                                                                  interrupt):
    got = interrupted_reads["saved"]["%s | %s" % (place, interrupt)]
    assert got == {"sprung": True, "raised": [interrupt], "equal": True}


def test_sigints_at_random_moments_of_a_run_are_each_one_keyboard_interrupt_and_the_run_goes_on():
    tries = run_child({"mode": "sweep", "tries": 300, "seed": 106})
    wrapped = [r for t in tries for r in t["raised"] if r["type"] != "KeyboardInterrupt"]
    assert wrapped == []
    # Each signal sent is one KeyboardInterrupt (one sent after the run ended
    # is raised by the line after it, as Python raises it anywhere).
    assert [len(t["raised"]) for t in tries] == [int(t["sent"]) for t in tries]
    assert [t for t in tries if not t["equal"]] == []
    # The sweep reaches what it tests: signals within the runs, some of them
    # taken while the module read an answer.
    landed = [r["landed"] for t in tries for r in t["raised"] if not r["after_run"]]
    assert len(landed) >= 100
    assert any(name in conversions.CONVERSION_CODE for name in landed), landed


# The C-API calls that take or drop a pending exception past the module's one
# place (CapturedException::fetch and drop_pending, src/python/errors.cpp),
# where an interrupt among them is held: PyObject_HasAttr drops whatever the
# look-up raised, PyDict_GetItem whatever a key's __eq__ raised.
PAST_THE_ONE_PLACE = re.compile(r"\b(PyErr_Clear|PyErr_Fetch|PyErr_GetRaisedException|PyObject_HasAttr"
                                r"|PyObject_HasAttrString|PyDict_GetItem|PyDict_GetItemString)\s*\(")


def test_the_module_takes_and_drops_python_exceptions_only_where_an_interrupt_is_held():
    src = HERE.parents[1] / "src" / "python"
    found = [f"{path.relative_to(src)}:{n}: {line.strip()}" for path in sorted(src.rglob("*.[ch]pp"))
             if path.name != "errors.cpp"
             for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1)
             if PAST_THE_ONE_PLACE.search(line)]
    assert found == []


class Keyword(str):
    """A keyword that the module's look-up of an argument compares by its
    own __eq__, which raises."""
    raises = None

    def __eq__(self, other):
        raise Keyword.raises

    __hash__ = str.__hash__


CONSTRUCTED_BY_KEYWORDS = {
    "Wallet": lambda: d.Wallet(**{Keyword("holdings"): {}, "erc721_tokens": [], "tokens_metadata": {},
                                  "agent_name": "a"}),
    "TokenMetadata": lambda: d.TokenMetadata(**{Keyword("name"): "USD Coin", "symbol": "USDC", "decimals": 6}),
}


@pytest.mark.parametrize("made", list(CONSTRUCTED_BY_KEYWORDS))
@pytest.mark.parametrize("raises, expected", [
    (KeyboardInterrupt, "KeyboardInterrupt: "),
    (SystemExit, "SystemExit: "),
    # Any other exception is no match, as before: the argument is missing.
    (ValueError, "TypeError: Missing required argument: "),
])
def test_an_interrupt_a_keyword_raises_as_a_constructor_looks_its_argument_up_is_raised_as_itself(made, raises,
                                                                                                 expected):
    Keyword.raises = raises
    with pytest.raises(BaseException) as raised:
        CONSTRUCTED_BY_KEYWORDS[made]()
    name = "holdings" if made == "Wallet" else "name"
    assert "%s: %s" % (raised.type.__name__, raised.value) == expected + (name if raises is ValueError else "")


# A wallet's metadata objects cross into the engine as the bytes of their own
# dumps() or their pickle, and come back by pickle.loads: Python code the
# module runs as a protocol's insert_wallet and get_wallet convert the wallet.
def remade(cls, name, symbol, decimals):
    conversions.spring("get_wallet: pickle.loads")
    return cls(name, symbol, decimals)


class Kept(d.TokenMetadata):
    def __reduce__(self):
        conversions.spring("insert_wallet: pickle.dumps")
        return (remade, (type(self), self.name, self.symbol, self.decimals))


class KeptByItsDumps(Kept):
    def dumps(self):
        conversions.spring("insert_wallet: dumps()")
        return pickle.dumps(self)


WALLET_DOCUMENT = """
version: "1.0.0"
agents:
  - {name: alice, wallet: {USDC: 100}, strategy: {}}
common: {timestamp_start: 1700000000, timestamp_end: 1700000060, numeraire: USDC}
simulation_environment:
  seed: 1
  tokens_info: {USDC: {decimals: 6}}
  protocols_to_simulate:
    keeper: {}
"""


class Keeper:
    """Gives alice's wallet a metadata object of `cls` where it has none, and
    notes the class of the one get_wallet gives back, at each request."""

    def __init__(self, cls):
        self.cls, self.seen = cls, []

    def id(self):
        return "keeper"

    def build_tx_payload(self, source, sender, args):
        return None

    def execute_tx(self, clock, state, request):
        alice = state.agent_name_to_addr("alice")
        wallet = state.get_wallet(alice)
        if wallet.get_py_metadata("USDC") is None:
            kept = self.cls("USD Coin", "USDC", 6)
            state.insert_wallet(alice, type(wallet)(wallet.holdings, {"USDC": kept}, [], "alice"))
        self.seen.append(type(state.get_wallet(alice).get_py_metadata("USDC")).__name__)


class Asks:
    def id(self):
        return "asks"

    def next(self, clock, state, metrics):
        return ([d.TxRequest("keeper", "asks", state.agent_name_to_addr("alice"), 0)], clock.current_block() + 1)


@pytest.mark.parametrize("place, cls", [
    ("insert_wallet: dumps()", KeptByItsDumps),
    ("insert_wallet: pickle.dumps", Kept),
    ("get_wallet: pickle.loads", Kept),
], ids=["dumps", "pickle.dumps", "pickle.loads"])
@pytest.mark.parametrize("raises", [KeyboardInterrupt, SystemExit, ValueError])
def test_an_interrupt_while_a_wallets_metadata_object_is_pickled_or_unpickled_is_raised_as_itself(place, cls, raises):
    def run(armed):
        keeper = Keeper(cls)
        builder = d.SimulatorBuilder.from_yaml(WALLET_DOCUMENT)
        builder.add_factory(d.ProtocolFactoryAdapter(conversions.Factory("keeper", [keeper], [Asks()])))
        sim = builder.build()
        conversions.Trap.place, conversions.Trap.interrupt, conversions.Trap.sprung = armed, raises, False
        raised = []
        while True:
            try:
                sim.run()
                return keeper.seen, raised
            except (KeyboardInterrupt, SystemExit) as e:
                raised.append(type(e).__name__)

    unbroken, _ = run(None)
    seen, raised = run(place)
    assert conversions.Trap.sprung
    if raises is ValueError:
        # Any other failure leaves the object out, with a warning, as before.
        assert raised == [] and seen == ["NoneType"] + unbroken[1:]
    else:
        # The transaction is undone and taken up again: as the unbroken run.
        assert raised == [raises.__name__] and seen == unbroken == [cls.__name__] * 6
