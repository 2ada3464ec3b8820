"""The module's exceptions cross process boundaries: raised in a worker
(fork, spawn or forkserver), each reaches the parent as an exception of the
same class, told by its name, with the same message, while the classes stay
out of the module's attributes. The oracle is the same failure raised in
the parent process itself."""
import concurrent.futures
import copy
import multiprocessing
import pickle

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


def test_a_name_that_is_none_of_the_modules_classes_is_refused_on_unpickling():
    with pytest.raises(ValueError, match="dur_avivez has no exception class named 'ValueError'"):
        d._rebuild_exception("ValueError", ("x",))


def test_the_references_example_gives_what_it_says():
    with concurrent.futures.ProcessPoolExecutor(1) as pool:
        error = pool.submit(d.SimulatorBuilder.from_json, "{not json").exception()
    assert type(error).__name__ == "JsonError"
    assert str(error) == "Error json: key must be a string at line 1 column 2"
