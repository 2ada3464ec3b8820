"""The module's front door: what importing dur_avivez registers, in which
order, and how its submodules and classes present themselves."""
import importlib
import subprocess
import sys

import pytest

import dur_avivez


def test_module_doc_and_all_lists_names_in_registration_order():
    assert dur_avivez.__doc__ == (
        "This module is the python Binding API.\n"
        "It's expose every public item available for python."
    )
    names = list(dur_avivez.__all__)
    # Functions come last, after the submodules, in this order.
    assert names[-3:] == ["version", "full_version", "activate_log"]
    assert names.index("vediduzo") < names.index("version")
    for name in names:
        assert hasattr(dur_avivez, name), name
    assert dur_avivez.vediduzo.__all__ == ["BlockNumberOrTimestamp", "full_version", "ViriraveZiriVuziride"]


def test_submodule_is_an_attribute_with_a_bare_name_not_a_loaded_module():
    sub = dur_avivez.vediduzo
    assert sub.__name__ == "vediduzo"
    assert sub.__doc__ == ""
    assert "dur_avivez.vediduzo" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("dur_avivez.vediduzo")
    from dur_avivez import vediduzo  # noqa: F401  (importing the name works)


@pytest.mark.parametrize("name", ["PyWalletError", "FieldDesc", "InternalFaultException", "JsonError"])
def test_exception_types_and_unregistered_classes_are_not_attributes(name):
    with pytest.raises(AttributeError):
        getattr(dur_avivez, name)


def test_second_import_gives_the_same_module_object():
    code = (
        "import sys, dur_avivez\n"
        "first = dur_avivez\n"
        "del sys.modules['dur_avivez']\n"
        "import dur_avivez\n"
        "assert dur_avivez is first\n"
    )
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr


def test_another_interpreter_cannot_import_the_module():
    code = (
        "import dur_avivez, _xxsubinterpreters as sub\n"
        "other = sub.create()\n"
        "try:\n"
        "    sub.run_string(other, 'import dur_avivez')\n"
        "except sub.RunFailedError as e:\n"
        "    print(e)\n"
    )
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "<class 'ImportError'>: sub-interpreters are not supported"
