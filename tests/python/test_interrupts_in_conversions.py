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
and unpickling; once for a sweep of real SIGINTs sent at random moments."""
import json
import pathlib
import re
import subprocess
import sys

import pytest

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
    "Wallet": lambda m: m.Wallet(**{Keyword("holdings"): {}, "erc721_tokens": [], "tokens_metadata": {},
                                    "agent_name": "a"}),
    "TokenMetadata": lambda m: m.TokenMetadata(**{Keyword("name"): "USD Coin", "symbol": "USDC", "decimals": 6}),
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
    import dur_avivez as m

    Keyword.raises = raises
    with pytest.raises(BaseException) as raised:
        CONSTRUCTED_BY_KEYWORDS[made](m)
    name = "holdings" if made == "Wallet" else "name"
    assert "%s: %s" % (raised.type.__name__, raised.value) == expected + (name if raises is ValueError else "")
