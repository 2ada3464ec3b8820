"""The module's exceptions cross process boundaries: raised in a worker
(fork, spawn or forkserver), each reaches the parent as an exception of the
same class, told by its name, with the same message, while the classes stay
out of the module's attributes. The oracle is the same failure raised in
the parent process itself."""
import concurrent.futures
import copy
import multiprocessing
import pickle
import subprocess
import sys

import pytest

import dur_avivez as d


def run_failing_mid_run():
    """A run whose generator raises at its fourth block."""
    from test_python_protocols import Factory, FailsOnce, Pool, build
    return build(Factory(make=lambda: ([Pool()], [FailsOnce()]))).run_to_dict()


def json_failure():
    return d.SimulatorBuilder.from_json("{not json")


def builder_failure():
    from test_python_api_exceptions import DOCUMENT
    return d.SimulatorBuilder.from_yaml(DOCUMENT.replace("1700000120", "1600000000")).build()


def internal_fault():
    return d.SimulatorBuilder.new()


FAILURES = {
    "JsonError": json_failure,
    "SimulatorBuilderError": builder_failure,
    "SimulatorRunError": run_failing_mid_run,
    "InternalFaultException": internal_fault,
}


def fail(name):
    """Runs the failure named by its class (a worker's job)."""
    return FAILURES[name]()


def raised_here(name):
    try:
        fail(name)
    except BaseException as e:  # InternalFaultException is no Exception
        return e
    raise AssertionError("nothing raised")


@pytest.mark.parametrize("name", FAILURES)
def test_an_exception_pickles_at_every_protocol_and_copies_to_its_own_class_and_message(name):
    error = raised_here(name)
    assert type(error).__name__ == name
    copies = [pickle.loads(pickle.dumps(error, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]
    for back in copies + [copy.copy(error), copy.deepcopy(error)]:
        assert type(back) is type(error)
        assert back.args == error.args
        assert str(back) == str(error)


def test_notes_added_to_an_exception_pickle_with_it():
    error = raised_here("JsonError")
    error.add_note("while reading the study's document")
    back = pickle.loads(pickle.dumps(error))
    assert back.__notes__ == ["while reading the study's document"]


# A class of the user's, importable by its name as pickle wants.
OwnJsonError = type("OwnJsonError", (type(raised_here("JsonError")),), {"__module__": __name__})


METHODS = [m for m in ("fork", "spawn", "forkserver") if m in multiprocessing.get_all_start_methods()]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("name", FAILURES)
def test_an_exception_raised_in_a_worker_reaches_the_parent_with_its_class_and_message(method, name):
    expected = raised_here(name)
    context = multiprocessing.get_context(method)
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        got = pool.submit(fail, name).exception(timeout=120)
    assert type(got).__name__ == name
    # In the parent, the class is the one the parent's own raises use.
    assert type(got) is type(expected)
    assert str(got) == str(expected)
    with pytest.raises(AttributeError):
        getattr(d, name)


@pytest.mark.parametrize("method", METHODS)
def test_a_pool_worker_hands_back_the_exception_with_its_message(method):
    expected = raised_here("SimulatorRunError")
    with multiprocessing.get_context(method).Pool(1) as pool:
        with pytest.raises(Exception) as info:
            pool.apply(fail, ("SimulatorRunError",))
    assert type(info.value) is type(expected)
    assert str(info.value) == str(expected)
    with pytest.raises(AttributeError):
        d.SimulatorRunError


READ_IN_A_FRESH_PROCESS = """\
import pickle, sys
error = pickle.loads(sys.stdin.buffer.read())
print(repr((type(error).__module__, type(error).__name__, error.args, error.__dict__)))
"""


@pytest.mark.parametrize("name", FAILURES)
def test_a_process_that_never_made_the_class_reads_the_exception_with_its_arguments_and_notes(name):
    # The reading process only unpickles: importing the module and making
    # the class are the pickle's own doing.
    error = type(raised_here(name))("first", 2)
    error.add_note("a note")
    child = subprocess.run([sys.executable, "-c", READ_IN_A_FRESH_PROCESS], input=pickle.dumps(error),
                           capture_output=True, timeout=120)
    assert child.returncode == 0, child.stderr.decode()[-2000:]
    assert child.stdout.decode().strip() == repr(("dur_avivez", name, ("first", 2), {"__notes__": ["a note"]}))


def test_a_subclass_defined_in_python_pickles_as_any_class_of_its_own():
    class_ = type(raised_here("JsonError"))
    back = pickle.loads(pickle.dumps(OwnJsonError("mine", 3)))
    assert (type(back), back.args, type(back).__mro__[1]) == (OwnJsonError, ("mine", 3), class_)


def reference_classes():
    from test_python_api_exceptions import table_prefixes
    return sorted(table_prefixes()) + ["InternalFaultException"]


@pytest.mark.parametrize("name", reference_classes())
def test_every_class_the_reference_lists_is_rebuilt_by_its_name_and_pickles_to_itself(name):
    error = d._rebuild_exception(name, ("a message",))
    assert (type(error).__module__, type(error).__name__, error.args) == ("dur_avivez", name, ("a message",))
    back = pickle.loads(pickle.dumps(error))
    assert type(back) is type(error) and back.args == error.args


def test_a_name_that_is_none_of_the_modules_classes_is_refused_on_unpickling():
    with pytest.raises(ValueError, match="dur_avivez has no exception class named 'ValueError'"):
        d._rebuild_exception("ValueError", ("x",))


@pytest.mark.parametrize("name", ["N" * 98, "N" * 99, "N" * 10_000_000, "é" * 200])
def test_a_long_name_is_quoted_cut_short_with_the_length_of_its_repr(name):
    # Oracle: repr() of the name, its first and last 20 characters around
    # "…" and its length once it passes 100 characters.
    shown = repr(name)
    if len(shown) > 100:
        shown = shown[:20] + "\u2026" + shown[-20:] + " (%d characters)" % len(shown)
    with pytest.raises(ValueError) as info:
        d._rebuild_exception(name, ("x",))
    assert str(info.value) == "dur_avivez has no exception class named " + shown


def test_the_references_example_gives_what_it_says():
    with concurrent.futures.ProcessPoolExecutor(1) as pool:
        error = pool.submit(d.SimulatorBuilder.from_json, "{not json").exception()
    assert type(error).__name__ == "JsonError"
    assert str(error) == "Error json: key must be a string at line 1 column 2"


def test_the_reconstructor_is_the_modules_one_private_name_and_no_attribute_is_an_exception_class():
    for name in FAILURES:
        raised_here(name)  # every class made
    private = [n for n in dir(d) if n.startswith("_") and not n.startswith("__")]
    assert private == ["_rebuild_exception"]
    assert "_rebuild_exception" not in d.__all__
    assert not [n for n in dir(d) if isinstance(getattr(d, n), type) and issubclass(getattr(d, n), BaseException)]
