"""docs/python-api.md names every public class, function and method the module
and its submodules offer (the data provider's data-set methods among them),
and names no member they do not have: the reference is held to the module by
introspection, so that neither can drift from the other. Its first example
runs as written."""
import os
import pathlib
import re
import subprocess
import sys
import types

import pytest

import dur_avivez

ROOT = pathlib.Path(__file__).resolve().parents[2]
REFERENCE = ROOT / "docs" / "python-api.md"
SUBMODULES = ("implementations", "vediduzo")


def documented_names():
    """Every dotted name written in a code span of the reference, without its
    argument list: `Simulator.run()` gives "Simulator.run"."""
    names = set()
    for span in re.findall(r"`([^`\n]+)`", REFERENCE.read_text(encoding="utf-8")):
        found = re.match(r"[A-Za-z_][\w.]*", span)
        if found:
            names.add(found.group(0).rstrip("."))
    return names


def public(obj):
    return sorted(name for name in dir(obj) if not name.startswith("_"))


def offered_classes():
    """(written name, class) of every class the module and its submodules offer."""
    out = [(name, getattr(dur_avivez, name)) for name in public(dur_avivez)
           if isinstance(getattr(dur_avivez, name), type)]
    for sub in SUBMODULES:
        module = getattr(dur_avivez, sub)
        out += [(name, getattr(module, name)) for name in public(module) if isinstance(getattr(module, name), type)]
    return out


def offered_functions():
    out = [f"dur_avivez.{name}" for name in public(dur_avivez)
           if isinstance(getattr(dur_avivez, name), types.BuiltinFunctionType)]
    for sub in SUBMODULES:
        module = getattr(dur_avivez, sub)
        out += [f"dur_avivez.{sub}.{name}" for name in public(module)
                if isinstance(getattr(module, name), types.BuiltinFunctionType)]
    return out


def test_the_module_offers_what_the_reference_is_checked_against():
    classes = dict(offered_classes())
    # A broken introspection would pass every check below vacuously.
    assert {"Simulator", "SimulatorBuilder", "Wallet", "ViriraveZiriVuziride"} <= set(classes)
    assert len(public(classes["ViriraveZiriVuziride"])) >= 16
    assert "dur_avivez.activate_log" in offered_functions()


def test_the_reference_names_every_public_class_and_function():
    names = documented_names()
    missing = [name for name, _ in offered_classes() if name not in names]
    missing += [name for name in offered_functions() if name not in names]
    assert missing == [], f"docs/python-api.md names none of: {missing}"


def test_the_reference_names_every_public_method_and_attribute_of_every_class():
    names = documented_names()
    missing = [f"{name}.{member}" for name, cls in offered_classes() for member in public(cls)
               if f"{name}.{member}" not in names]
    assert missing == [], f"docs/python-api.md names none of: {missing}"


def test_every_data_set_method_of_the_provider_is_named():
    provider = dur_avivez.vediduzo.ViriraveZiriVuziride
    names = documented_names()
    methods = [m for m in public(provider) if callable(getattr(provider, m))]
    assert [m for m in methods if f"ViriraveZiriVuziride.{m}" not in names] == []


def resolves(name):
    """Whether a dotted name from the module down ("dur_avivez.vediduzo.x") is there."""
    obj = dur_avivez
    for part in name.split(".")[1:]:
        if not hasattr(obj, part):
            return False
        obj = getattr(obj, part)
    return True


def test_the_reference_names_no_member_a_class_or_module_does_not_have():
    classes = dict(offered_classes())
    stale = []
    for name in documented_names():
        head, _, member = name.partition(".")
        if head in classes and member and not hasattr(classes[head], member.split(".")[0]):
            stale.append(name)
        if head == "dur_avivez" and not resolves(name):
            stale.append(name)
    assert stale == [], f"docs/python-api.md names members the module does not have: {stale}"


@pytest.mark.parametrize("name", ["SimulatorBuilderError", "SimulatorBuildError", "SimulatorRunError",
                                  "SimulatorError", "YamlError", "JsonError", "MicroLanguageError",
                                  "ZadadezeZeziDedidudiDeduz", "InternalFaultException"])
def test_the_reference_names_the_exceptions_a_user_catches(name):
    assert name in documented_names()


def test_the_references_first_example_runs_offline_from_the_repository_root():
    code = re.search(r"```python\n(.*?)```", REFERENCE.read_text(encoding="utf-8"), re.S).group(1)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEDIDUZO_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(dur_avivez.__file__))
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env,
                           cwd=ROOT)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    # A day observed every 600 blocks: the start block's observation and twelve more.
    assert len(lines) == 13 and int(lines[-1].split()[0]) - int(lines[0].split()[0]) == 7200
