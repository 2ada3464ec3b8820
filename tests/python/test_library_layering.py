"""The libraries under src/ form one order (DVA_LIBRARY_ORDER in
src/CMakeLists.txt, then python): each includes only its own headers and those
of libraries before it, and declares as DEPS exactly the libraries it includes,
so an upward include fails here even though every library compiles against the
whole of src/. Inside uniswap_v3 the folders keep an order of their own."""
import re
import sys
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/([^"]+)"', re.MULTILINE)

# Inside uniswap_v3, each folder includes only itself and the folders before it;
# pool_data_source.hpp (what the pool asks of the data library) sits after the actions, as a
# recorded call's row may carry its raw action.
UNISWAP_V3_FOLDERS = ["math", "pool", "actions", "pool_data_source", "metrics", "generators", "protocol", "factory"]


def library_order():
    text = (SRC / "CMakeLists.txt").read_text(encoding="utf-8")
    names = re.search(r"set\(DVA_LIBRARY_ORDER([^)]*)\)", text).group(1).split()
    return names + ["python"]


def declared_deps(lib):
    text = (SRC / lib / "CMakeLists.txt").read_text(encoding="utf-8")
    call = re.search(r"dva_library\(\s*" + lib + r"\b([^)]*)\)", text)
    words = call.group(1).split()
    if "DEPS" not in words:
        return set()
    deps = words[words.index("DEPS") + 1:]
    return set(deps[:deps.index("LINK")] if "LINK" in deps else deps)


def includes(folder):
    """(file, line number, first path component, rest) of every project include."""
    found = []
    for path in sorted(folder.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h", ".in"):
            continue
        text = path.read_text(encoding="utf-8")
        for m in INCLUDE.finditer(text):
            found.append((path.relative_to(SRC), text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2)))
    return found


ORDER = library_order()


def upward(lib):
    earlier = set(ORDER[: ORDER.index(lib) + 1])
    return [f"{f}:{n}: {top}/{rest}" for f, n, top, rest in includes(SRC / lib) if top in ORDER and top not in earlier]


@pytest.mark.parametrize("lib", ORDER)
def test_a_library_includes_only_itself_and_earlier_libraries(lib):
    assert upward(lib) == []


def used_libraries(lib):
    return {top for _, _, top, _ in includes(SRC / lib) if top in ORDER and top != lib}


@pytest.mark.parametrize("lib", [lib for lib in ORDER if lib != "python"])
def test_a_library_declares_exactly_the_libraries_it_includes(lib):
    assert declared_deps(lib) == used_libraries(lib)


def test_every_library_folder_is_in_the_order():
    folders = {p.parent.name for p in SRC.glob("*/CMakeLists.txt")}
    assert folders == set(ORDER)


def uniswap_v3_folder(rest):
    return rest.split("/")[0].split(".")[0]


def test_uniswap_v3_folders_include_only_themselves_and_earlier_folders():
    root = SRC / "uniswap_v3"
    parts = {uniswap_v3_folder(p.name) for p in root.iterdir() if p.suffix in ("", ".hpp", ".cpp")}
    assert parts == set(UNISWAP_V3_FOLDERS)
    wrong = []
    for f, n, top, rest in includes(root):
        if top != "uniswap_v3":
            continue
        here = UNISWAP_V3_FOLDERS.index(uniswap_v3_folder(str(f.relative_to("uniswap_v3"))))
        if UNISWAP_V3_FOLDERS.index(uniswap_v3_folder(rest)) > here:
            wrong.append(f"{f}:{n}: uniswap_v3/{rest}")
    assert wrong == []


@pytest.mark.parametrize(
    "lib, include, upward_found",
    [
        ("clock", "engine/keys.hpp", True),  # a later library
        ("clock", "wallet/wallet.hpp", False),  # an earlier one
        ("clock", "clock/simulation_time.hpp", False),  # its own
        ("base", "generated/build_info.hpp", False),  # not a library
    ],
)
def test_the_order_check_finds_an_upward_include(tmp_path, monkeypatch, lib, include, upward_found):
    """The scan itself, on a one-file tree: a later library's header is found."""
    (tmp_path / lib).mkdir()
    (tmp_path / lib / "probe.cpp").write_text(f'#include <vector>\n#include "{include}"\n', encoding="utf-8")
    monkeypatch.setattr(sys.modules[__name__], "SRC", tmp_path)
    assert bool(upward(lib)) == upward_found


@pytest.mark.parametrize(
    "call, include, matches",
    [
        ("dva_library(fields DEPS core)", "core/identifier.hpp", True),
        ("dva_library(fields DEPS core LINK Threads::Threads)", "core/identifier.hpp", True),  # LINK is not a library
        ("dva_library(fields)", "fields/keys.hpp", True),  # its own headers need no DEPS
        ("dva_library(fields)", "core/identifier.hpp", False),  # an include not declared
        ("dva_library(fields DEPS core wallet)", "core/identifier.hpp", False),  # a library declared, never included
        ("dva_library(fields DEPS core)", "wallet/wallet.hpp", False),  # another library than the one declared
    ],
)
def test_the_deps_check_finds_a_mismatch(tmp_path, monkeypatch, call, include, matches):
    """The DEPS check itself, on a one-library tree."""
    (tmp_path / "fields").mkdir()
    (tmp_path / "fields" / "CMakeLists.txt").write_text(call + "\n", encoding="utf-8")
    (tmp_path / "fields" / "probe.cpp").write_text(f'#include "{include}"\n', encoding="utf-8")
    monkeypatch.setattr(sys.modules[__name__], "SRC", tmp_path)
    assert (declared_deps("fields") == used_libraries("fields")) == matches
